// The preview PDF cache and the LaTeX and PDF file writes, through the
// command table.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "command_call.h"
#include "latex/preview_files.h"
#include "platform/base64.h"
#include "platform/json.h"
#include "test_support.h"
#include "vector_db/vector_db.h"

namespace {

namespace fs = std::filesystem;
namespace pv = latex::preview_files;
using testing_support::call_fails;
using testing_support::call_ok;

std::string q(const fs::path& p) { return platform::json::to_compact(platform::json::Value(p.string())); }

class PreviewFiles : public ::testing::Test {
 protected:
  void SetUp() override { app::set_app_data_dir(tmp_.path() / "data"); }
  fs::path cache() const { return tmp_.path() / "data" / "preview-pdf-cache"; }
  testing_support::TempDir tmp_;
};

TEST_F(PreviewFiles, CacheFileNames) {
  EXPECT_EQ(pv::preview_pdf_file_name(std::string("doc/1 x")), "doc_1_x.pdf");
  EXPECT_EQ(pv::preview_pdf_file_name(std::string("doc 1/x")), "doc_1_x.pdf");
  EXPECT_EQ(pv::preview_pdf_file_name(std::string("é-Z9_")), "_-Z9_.pdf") << "one _ per character";
  EXPECT_EQ(pv::preview_pdf_file_name(std::string("")), "anon-" + std::to_string(::getpid()) + ".pdf");
  EXPECT_EQ(pv::preview_pdf_file_name(std::nullopt), "anon-" + std::to_string(::getpid()) + ".pdf");
}

TEST_F(PreviewFiles, PersistReplacesTheDocumentsFile) {
  auto first = pv::persist_preview_pdf(std::string("d1"), "one");
  auto second = pv::persist_preview_pdf(std::string("d1"), "two!");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, cache() / "d1.pdf");
  EXPECT_EQ(testing_support::read_file(*second), "two!");
  EXPECT_EQ(std::distance(fs::directory_iterator(cache()), fs::directory_iterator()), 1);
  // The longest ids whose cache file fits a file name are written too: the
  // temporary file's name fits wherever the final one does.
  for (std::size_t len : {239u, 251u}) {
    auto long_id = pv::persist_preview_pdf(std::string(len, 'i'), "pdf");
    ASSERT_TRUE(long_id) << len << ": " << long_id.error();
    EXPECT_EQ(long_id->filename().string().size(), len + 4);
  }
}

TEST_F(PreviewFiles, ReadAndCopyAcceptOnlyCachedPdfs) {
  const fs::path pdf = *pv::persist_preview_pdf(std::string("d"), std::string("%P\0\xff", 4));
  EXPECT_EQ(call_ok("read_preview_pdf_bytes", "{\"path\":" + q(pdf) + "}"), "[37,80,0,255]");
  // Through ".." inside the cache, still the same file.
  EXPECT_EQ(call_ok("read_preview_pdf_bytes", "{\"path\":" + q(cache() / ".." / "preview-pdf-cache" / "d.pdf") + "}"),
            "[37,80,0,255]");

  testing_support::write_file(tmp_.path() / "outside.pdf", "x");
  testing_support::write_file(cache() / "upper.PDF", "x");
  fs::create_symlink(tmp_.path() / "outside.pdf", cache() / "link.pdf");
  struct Case {
    fs::path path;
    const char* error;
  } cases[] = {
      {tmp_.path() / "outside.pdf", "Preview PDF path outside cache dir"},
      {cache() / ".." / ".." / "outside.pdf", "Preview PDF path outside cache dir"},
      {cache() / "link.pdf", "Preview PDF path outside cache dir"},
      {cache() / "upper.PDF", "Preview PDF path must end with .pdf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call_fails("read_preview_pdf_bytes", "{\"path\":" + q(c.path) + "}"), c.error) << c.path;
  }
  EXPECT_TRUE(call_fails("read_preview_pdf_bytes", "{\"path\":" + q(cache() / "none.pdf") + "}")
                  .starts_with("Invalid preview PDF path: "));

  const fs::path dest = tmp_.path() / "out" / "copy.pdf";
  fs::create_directories(dest.parent_path());
  EXPECT_EQ(call_ok("copy_preview_pdf_to_path", "{\"srcPath\":" + q(pdf) + ",\"destPath\":" + q(dest) + "}"), "null");
  EXPECT_EQ(testing_support::read_file(dest), std::string("%P\0\xff", 4));
  EXPECT_EQ(call_fails("copy_preview_pdf_to_path", "{\"srcPath\":" + q(pdf) + ",\"destPath\":\"rel.pdf\"}"),
            "Export path must be absolute");
}

TEST_F(PreviewFiles, WriteLatex) {
  const fs::path target = tmp_.path() / "a.TEX";
  EXPECT_EQ(call_ok("write_latex_to_path", "{\"path\":" + q(target) + ",\"source\":\"\\\\x\"}"), "null");
  EXPECT_EQ(testing_support::read_file(target), "\\x");
  EXPECT_EQ(call_fails("write_latex_to_path", "{\"path\":\"a.txt\",\"source\":\"x\"}"),
            "Export path must be absolute");
  EXPECT_EQ(call_fails("write_latex_to_path", "{\"path\":" + q(tmp_.path() / "a.txt") + ",\"source\":\"x\"}"),
            "LaTeX export path must end with .tex");
  EXPECT_EQ(call_fails("write_latex_to_path", "{\"path\":" + q(tmp_.path() / "b.tex") + ",\"source\":\" \\n \"}"),
            "No content to export");
  EXPECT_FALSE(fs::exists(tmp_.path() / "b.tex"));
}

TEST_F(PreviewFiles, WritePdf) {
  const fs::path target = tmp_.path() / "out.bin";
  EXPECT_EQ(call_ok("write_pdf_to_path", "{\"path\":" + q(target) + ",\"pdfBase64\":\"JVBERg==\"}"), "null");
  EXPECT_EQ(testing_support::read_file(target), "%PDF");
  EXPECT_TRUE(call_fails("write_pdf_to_path", "{\"path\":" + q(target) + ",\"pdfBase64\":\"JVBERg\"}")
                  .starts_with("Invalid PDF base64: "));
  EXPECT_TRUE(call_fails("write_pdf_to_path", "{\"path\":" + q(tmp_.path() / "no" / "x.pdf") + ",\"pdfBase64\":\"\"}")
                  .starts_with("Failed to resolve path"));
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The three writes of a user's file, each with the arguments that write
// `target`.
struct UserWrite {
  const char* command;
  std::function<std::string(const fs::path& target)> args;
  const char* failure;  // the context of the write's own failures
};

std::vector<UserWrite> user_writes(const fs::path& cached_pdf) {
  return {
      {"write_latex_to_path", [](const fs::path& t) { return "{\"path\":" + q(t) + ",\"source\":\"\\\\x\"}"; },
       "Failed to write LaTeX file: "},
      {"write_pdf_to_path", [](const fs::path& t) { return "{\"path\":" + q(t) + ",\"pdfBase64\":\"JVBERg==\"}"; },
       "Failed to write PDF: "},
      {"copy_preview_pdf_to_path",
       [cached_pdf](const fs::path& t) { return "{\"srcPath\":" + q(cached_pdf) + ",\"destPath\":" + q(t) + "}"; },
       "Failed to copy PDF: "},
  };
}

// Targets a user's folder may hold: nothing of them is followed blindly, and
// nothing blocks the thread that reads requests.
TEST_F(PreviewFiles, HostileTargets) {
  const fs::path pdf = *pv::persist_preview_pdf(std::string("d"), "%PDF");
  const fs::path out = tmp_.path() / "out";
  const fs::path ssh = tmp_.path() / "home" / ".ssh";
  fs::create_directories(out);
  fs::create_directories(ssh);
  for (const UserWrite& w : user_writes(pdf)) {
    SCOPED_TRACE(w.command);
    // A FIFO is refused without being opened.
    const fs::path fifo = out / (std::string(w.command) + ".tex");
    testing_support::make_fifo(fifo);
    const std::string fifo_error = testing_support::within(std::chrono::seconds(60), [&] {
      return call_fails(w.command, w.args(fifo));
    });
    EXPECT_EQ(fifo_error, w.failure + ("Not a regular file: " + fifo.string()));

    // A link that leads nowhere yet is judged by where the write would land.
    const fs::path link = out / (std::string("innocent-") + w.command + ".tex");
    fs::create_symlink(ssh / "authorized_keys.tex", link);
    EXPECT_EQ(call_fails(w.command, w.args(link)),
              "Export to this location is not allowed: " + (ssh / "authorized_keys.tex").string());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_empty(ssh));

    // A link to a file of the user's is written through to that file, the
    // link staying.
    const fs::path real = out / (std::string("real-") + w.command + ".tex");
    const fs::path alias = out / (std::string("alias-") + w.command + ".tex");
    testing_support::write_file(real, "old");
    fs::create_symlink(real, alias);
    EXPECT_EQ(call_ok(w.command, w.args(alias)), "null");
    EXPECT_TRUE(fs::is_symlink(alias));
    EXPECT_NE(testing_support::read_file(real), "old");
  }
}

// The user's file keeps its mode when replaced; a new one gets the user's
// usual mode (the umask's), also when it is a copy of a cached PDF.
TEST_F(PreviewFiles, WrittenFilesTakeTheUsersModes) {
  const mode_t mask = ::umask(022);
  const fs::path pdf = *pv::persist_preview_pdf(std::string("d"), "%PDF");
  EXPECT_EQ(mode_of(pdf), 0644u);
  for (const UserWrite& w : user_writes(pdf)) {
    SCOPED_TRACE(w.command);
    const fs::path fresh = tmp_.path() / (std::string("fresh-") + w.command + ".tex");
    const fs::path kept = tmp_.path() / (std::string("kept-") + w.command + ".tex");
    testing_support::write_file(kept, "old");
    ASSERT_EQ(::chmod(kept.c_str(), 0600), 0);
    EXPECT_EQ(call_ok(w.command, w.args(fresh)), "null");
    EXPECT_EQ(call_ok(w.command, w.args(kept)), "null");
    EXPECT_EQ(mode_of(fresh), 0644u);
    EXPECT_EQ(mode_of(kept), 0600u);
  }
  ::umask(mask);
}

// The program is killed (SIGKILL) at points of a write chosen by what can be
// seen of it in the folder: before anything, once a new file appears, when
// it is a third and two thirds written, once the target changes, and not at
// all. Each time the target holds its old content or the new one, never
// less.
TEST(UserFileWrites, AKilledWriteLeavesTheOldOrTheNewContent) {
  testing_support::TempDir tmp;
  const fs::path home = tmp / "home";
  const fs::path out = tmp / "out";
  fs::create_directories(out);
  const std::string old_content(2 << 20, 'o');
  std::string new_content = "%PDF-1.4 new\n";
  new_content.resize(8 << 20, 'n');
  const fs::path cached = home / "Vorelle" / "preview-pdf-cache" / "doc.pdf";
  testing_support::write_file(cached, new_content);
  const fs::path target = out / "paper.tex";

  struct Command {
    const char* name;
    std::string args;
  };
  const Command commands[] = {
      {"write_latex_to_path",
       "{\"path\":" + q(target) + ",\"source\":" + platform::json::to_compact(platform::json::Value(new_content)) + "}"},
      {"write_pdf_to_path", "{\"path\":" + q(target) + ",\"pdfBase64\":\"" + platform::base64::encode(new_content) + "\"}"},
      {"copy_preview_pdf_to_path", "{\"srcPath\":" + q(cached) + ",\"destPath\":" + q(target) + "}"},
  };
  // What can be seen of the write, and whether to kill now.
  struct Seen {
    std::uintmax_t largest_new = 0;  // the largest file in the folder other than the target
    bool new_file = false;
    bool target_changed = false;
  };
  const std::function<bool(const Seen&)> kill_when[] = {
      [](const Seen&) { return true; },
      [](const Seen& s) { return s.new_file || s.target_changed; },
      [&](const Seen& s) { return s.largest_new >= new_content.size() / 3 || s.target_changed; },
      [&](const Seen& s) { return s.largest_new >= 2 * new_content.size() / 3 || s.target_changed; },
      [](const Seen& s) { return s.target_changed; },
      nullptr,
  };
  for (const Command& c : commands) {
    testing_support::write_file(tmp / "args.json", c.args);
    for (std::size_t k = 0; k < std::size(kill_when); ++k) {
      SCOPED_TRACE(std::string(c.name) + " kill point " + std::to_string(k));
      testing_support::write_file(target, old_content);
      struct stat before {};
      ASSERT_EQ(::stat(target.c_str(), &before), 0);
      testing_support::Child writer("exec env XDG_CONFIG_HOME=" + testing_support::sh_quote(home.string()) + " " +
                                    VORELLE_TEST_BIN + " invoke " + c.name + " @" +
                                    testing_support::sh_quote((tmp / "args.json").string()));
      if (kill_when[k]) {
        ASSERT_TRUE(testing_support::eventually([&] {
          Seen seen;
          for (const auto& e : fs::directory_iterator(out)) {
            std::error_code ec;
            if (e.path() == target) continue;
            seen.new_file = true;
            seen.largest_new = std::max(seen.largest_new, fs::file_size(e.path(), ec));
          }
          struct stat now {};
          seen.target_changed = ::stat(target.c_str(), &now) != 0 || now.st_ino != before.st_ino ||
                                now.st_size != before.st_size || now.st_mtim.tv_nsec != before.st_mtim.tv_nsec;
          // A write that is over is a point to kill at too.
          return kill_when[k](seen) || testing_support::process_ended(writer.pid());
        }, std::chrono::seconds(120)));
        ::kill(writer.pid(), SIGKILL);
      }
      const auto done = writer.finish();
      const std::string now = testing_support::read_file(target);
      EXPECT_TRUE(now == old_content || now == new_content) << "target of " << now.size() << " bytes";
      if (!kill_when[k]) EXPECT_EQ(now.size(), new_content.size()) << done.out << done.err;
      // What a kill left of the write is hidden and never the target.
      for (const auto& e : fs::directory_iterator(out)) {
        if (e.path() != target) {
          EXPECT_TRUE(e.path().filename().string().starts_with(".paper.tex.")) << e.path();
          fs::remove(e.path());
        }
      }
    }
  }
}

}  // namespace
