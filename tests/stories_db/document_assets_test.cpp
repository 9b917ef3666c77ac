// Document images in this process, over a temporary data directory, with a
// recording clipboard.

#include "stories_db/document_assets.h"

#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "command_call.h"
#include "platform/base64.h"
#include "platform/desktop.h"
#include "platform/image_codec.h"
#include "test_support.h"
#include "vector_db/vector_db.h"

namespace {

namespace fs = std::filesystem;
namespace da = stories_db::document_assets;
using testing_support::call_command;
using testing_support::call_fails;
using testing_support::call_ok;
using testing_support::read_file;
using testing_support::write_file;

std::string json_text(const std::string& s) {
  std::string out;
  platform::json::write_string(out, s);
  return out;
}

class DocumentAssets : public ::testing::Test {
 protected:
  void SetUp() override { app::set_app_data_dir(tmp_.path()); }
  // An answer such as assets/x.png stands for the file x.png in this folder, so the tests drop the
  // 7 characters of "assets/" to find it on disk.
  fs::path images(const std::string& doc) const { return tmp_ / "assets" / "images" / doc; }
  const fs::path& root() const { return tmp_.path(); }

  // The JSON answer of #117 for raw bytes.
  shell::Answer save(const std::string& doc, const std::string& name, const std::string& bytes) {
    return call_command("save_document_asset_base64", R"({"documentId":)" + json_text(doc) + R"(,"requestedName":)" +
                                                          json_text(name) + R"(,"base64Data":)" +
                                                          json_text(platform::base64::encode(bytes)) + "}");
  }
  shell::Answer with_path(const std::string& command, const std::string& doc, const std::string& relative) {
    return call_command(command, R"({"documentId":)" + json_text(doc) + R"(,"relativePath":)" + json_text(relative) + "}");
  }

  testing_support::TempDir tmp_;
};

TEST_F(DocumentAssets, SavedNamesAreCleanedAndNeverReused) {
  // The rows run in order against one document, so each answer depends on the names saved before
  // it. In "My Figure (1).png" the space and both parentheses become "_", one for one. When a name
  // is taken, a number starting at 2 goes in front of the last extension, hence archive.tar_2.gz.
  // The two bytes of an accented letter become a single "_", so replacement works by character and
  // not by byte.
  const struct {
    const char* requested;
    const char* answer;
  } cases[] = {
      {"My Figure (1).png", "assets/My_Figure__1_.png"},
      {"My Figure (1).png", "assets/My_Figure__1__2.png"},
      {"My Figure (1).png", "assets/My_Figure__1__3.png"},
      {"r\xC3\xA9sum\xC3\xA9.jpg", "assets/r_sum_.jpg"},
      {".hidden", "assets/.hidden"},
      {".hidden", "assets/.hidden_2"},  // a leading dot is part of the stem
      {"archive.tar.gz", "assets/archive.tar.gz"},
      {"archive.tar.gz", "assets/archive.tar_2.gz"},
      {"notes", "assets/notes"},
      {"notes", "assets/notes_2"},
      {"", "assets/file_2"},  // no name at all is numbered like a taken one
      // A dot after a dot becomes "_": every reader refuses a name holding
      // "..", so an image saved under one could never be read back.
      {"..", "assets/._"},
      {"a..b...png", "assets/a._b._.png"},
      {"a.", "assets/a."},
      {"a.", "assets/a_2"},  // an empty extension is left off
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested);
    const std::string bytes = "bytes " + std::to_string(i++);
    shell::Answer a = save("doc", c.requested, bytes);
    ASSERT_TRUE(a.ok) << a.body;
    EXPECT_EQ(a.body, json_text(c.answer));
    EXPECT_EQ(read_file(images("doc") / std::string(c.answer).substr(7)), bytes);
  }
}

TEST_F(DocumentAssets, Base64Argument) {
  // Blanks, tabs and line breaks around the data are trimmed; the refused cases show that a blank
  // inside it is not.
  EXPECT_EQ(call_ok("save_document_asset_base64",
                    R"({"documentId":"d","requestedName":"a.png","base64Data":" \n aGk= \t\n"})"),
            R"("assets/a.png")");
  EXPECT_EQ(read_file(images("d") / "a.png"), "hi");
  // 58 is the code of the colon in "data:", at offset 4, so a data URL prefix is not stripped. 32
  // is the blank at offset 2. "aGk" lacks its final "=", and padding is required.
  const struct {
    const char* data;
    const char* error;
  } refused[] = {
      {"data:image/png;base64,aGk=", "Invalid base64: Invalid symbol 58, offset 4."},
      {"aGk", "Invalid base64: Invalid padding"},
      {"aG k=", "Invalid base64: Invalid symbol 32, offset 2."},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(call_fails("save_document_asset_base64",
                         std::string(R"({"documentId":"e","requestedName":"b.png","base64Data":)") + json_text(r.data) +
                             "}"),
              r.error);
  }
  EXPECT_FALSE(fs::exists(images("e")));  // nothing written, not even the folder
}

TEST_F(DocumentAssets, DocumentIdsThatCouldLeaveTheFolderAreRefusedEverywhere) {
  // The source file exists and its path is absolute with an image extension, so the document id is
  // the only reason left to refuse save_document_asset.
  const std::string png = tmp_.path().string() + "/p.png";
  write_file(png, "x");
  for (const std::string id : {"../x", "a/b", "a\\b", ""}) {
    SCOPED_TRACE(id);
    const std::string doc = R"({"documentId":)" + json_text(id);
    const std::pair<const char*, std::string> calls[] = {
        {"list_document_assets", doc + "}"},
        {"save_document_asset", doc + R"(,"sourcePath":)" + json_text(png) + "}"},
        {"save_document_asset_base64", doc + R"(,"requestedName":"a.png","base64Data":"aGk="})"},
        // The id is checked before the relative path.
        {"delete_document_asset", doc + R"(,"relativePath":"../../etc"})"},
        {"read_document_asset_as_base64", doc + R"(,"relativePath":"assets/a.png"})"},
        {"copy_document_asset_image_to_clipboard", doc + R"(,"relativePath":"assets/a.png"})"},
    };
    for (const auto& [name, args] : calls) EXPECT_EQ(call_fails(name, args), "Invalid document id") << name;
    EXPECT_EQ(da::copy_document_assets_to(id, root() / "out").error(), "Invalid document id");
  }
  // The refusal comes before a folder is created, even for the calls that would write.
  EXPECT_FALSE(fs::exists(root() / "assets"));
  EXPECT_FALSE(fs::exists(root() / "x"));
}

TEST_F(DocumentAssets, RelativePaths) {
  ASSERT_TRUE(save("d", "a.png", "A").ok);
  const std::string bad_path = "Invalid relative path; must be like assets/filename.png";
  // Two checks run one after the other and are told apart by their messages: the first refuses a
  // different prefix, a ".." or an empty path, the second looks at the file name that is left.
  // Repeated prefixes and slashes are dropped, so assets/assets/a.png reads a.png, while
  // assets/sub/a.png still has a folder in it and fails the second check.
  const struct {
    const char* relative;
    std::string outcome;  // the base64 of "A", or the error
  } cases[] = {
      {"assets/a.png", "QQ=="},
      {"assets//a.png", "QQ=="},
      {"assets/assets/a.png", "QQ=="},
      {"images/a.png", bad_path},
      {"assets/../a.png", bad_path},
      {"", bad_path},
      {"assets/", "Invalid asset path"},
      {"/assets/a.png", "Invalid asset path"},   // passes the path check, not the name check
      {"assets\\a.png", "Invalid asset path"},
      {"assets/sub/a.png", "Invalid asset path"},
      {"assets/missing.png", "Failed to read asset: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    shell::Answer a = with_path("read_document_asset_as_base64", "d", c.relative);
    // A success carries JSON and a failure carries the bare message, so the quotes also tell the
    // two apart.
    EXPECT_EQ(a.body, a.ok ? json_text(c.outcome) : c.outcome);
  }
}

TEST_F(DocumentAssets, Delete) {
  ASSERT_TRUE(save("d", "a.png", "A").ok);
  fs::create_directory(images("d") / "sub.png");
  // Deleting is repeatable: a missing file or a folder answers null like a real removal, so
  // success does not prove that something was removed. Only a malformed path is an error here.
  const struct {
    const char* relative;
    bool ok;
    const char* error;
  } cases[] = {
      {"assets/missing.png", true, ""},
      {"assets/sub.png", true, ""},  // a folder is left alone
      {"images/a.png", false, "Invalid relative path; must be like assets/filename.png"},
      {"assets/", false, "Invalid asset path"},
      {"assets/a.png", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    shell::Answer a = with_path("delete_document_asset", "d", c.relative);
    EXPECT_EQ(a.ok, c.ok);
    EXPECT_EQ(a.body, c.ok ? "null" : c.error);
  }
  EXPECT_FALSE(fs::exists(images("d") / "a.png"));
  EXPECT_TRUE(fs::is_directory(images("d") / "sub.png"));
}

TEST_F(DocumentAssets, ListSortsByBytesAndSkipsFolders) {
  EXPECT_EQ(call_ok("list_document_assets", R"({"documentId":"none"})"), "[]");
  EXPECT_FALSE(fs::exists(images("none")));
  // In byte order "B" (0x42) comes before "a" (0x61) and "a" before "b"; the files are written in
  // a different order.
  for (const char* n : {"b.png", "B.png", "a.png"}) write_file(images("d") / n, n);
  fs::create_directory(images("d") / "A-folder");
  // Links are judged by their target: link.png leads to a file and is listed, dangling.png leads
  // nowhere and is left out without an error.
  fs::create_symlink(images("d") / "a.png", images("d") / "link.png");
  fs::create_symlink(images("d") / "gone.png", images("d") / "dangling.png");
  EXPECT_EQ(call_ok("list_document_assets", R"({"documentId":"d"})"),
            R"([{"name":"B.png","relative_path":"assets/B.png"},{"name":"a.png","relative_path":"assets/a.png"},)"
            R"({"name":"b.png","relative_path":"assets/b.png"},{"name":"link.png","relative_path":"assets/link.png"}])");
}

TEST_F(DocumentAssets, PickedFilesMustBeImages) {
  write_file(root() / "pick" / "photo.PNG", "png bytes");
  write_file(root() / "pick" / "secrets.txt", "do not copy");
  // A link that looks like an image but leads to a text file.
  fs::create_symlink(root() / "pick" / "secrets.txt", root() / "pick" / "looks.png");
  // The extension is compared without regard to case, and the saved name keeps its capitals. For a
  // link the extension of the target counts, so looks.png is refused as .txt. The last path leads
  // to a valid image and is refused all the same, for its "..".
  const struct {
    std::string source;
    std::string outcome;
    bool ok;
  } cases[] = {
      {(root() / "pick" / "photo.PNG").string(), "assets/photo.PNG", true},
      {(root() / "pick" / "secrets.txt").string(), "Unsupported image type: .txt", false},
      {(root() / "pick" / "looks.png").string(), "Unsupported image type: .txt", false},
      {"pick/photo.PNG", "Image path must be absolute", false},
      {(root() / "pick" / ".." / "pick" / "photo.PNG").string(), "Path traversal is not allowed", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    shell::Answer a = call_command("save_document_asset", R"({"documentId":"d","sourcePath":)" + json_text(c.source) + "}");
    EXPECT_EQ(a.ok, c.ok);
    EXPECT_EQ(a.body, c.ok ? json_text(c.outcome) : c.outcome);
  }
  EXPECT_EQ(read_file(images("d") / "photo.PNG"), "png bytes");
  EXPECT_EQ(call_ok("list_document_assets", R"({"documentId":"d"})"),
            R"([{"name":"photo.PNG","relative_path":"assets/photo.PNG"}])");
}

TEST_F(DocumentAssets, TwoWritersOfOneNameGetTwoFiles) {
  constexpr int kPerThread = 25;
  // Each thread appends only to its own vector, so no lock is needed; the main thread reads them
  // after the joins.
  std::vector<std::string> answers[2];
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        auto r = da::save_document_asset_bytes("d", "same.png", "writer " + std::to_string(t) + " #" + std::to_string(i));
        answers[t].push_back(r ? *r : "error: " + r.error());
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> distinct;
  for (int t = 0; t < 2; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      const std::string& rel = answers[t][i];
      ASSERT_EQ(rel.rfind("assets/same", 0), 0u) << rel;
      distinct.insert(rel);
      // Each answer names the file holding exactly what that call wrote.
      EXPECT_EQ(read_file(images("d") / rel.substr(7)), "writer " + std::to_string(t) + " #" + std::to_string(i));
    }
  }
  // Both threads ask for one name 25 times, so 50 different answers are needed. Picking a free
  // name and claiming it must therefore act as one step, or two writers could pick the same one.
  EXPECT_EQ(distinct.size(), 2u * kPerThread);
}

TEST_F(DocumentAssets, AFailedWriteLeavesNoPartialFile) {
  // Files of this process may grow to 1 KiB for the length of this test.
  struct rlimit old_limit;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // The default action of SIGXFSZ ends the process. With the signal ignored, a write past the
  // limit fails with EFBIG instead, the error 27 expected below.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  // Only the soft limit is lowered, since a process without privileges could not raise the hard
  // limit again.
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // With 4096 bytes against a limit of 1024, the file can be created and partly written before the
  // error. The limit and the handler are put back before the result is checked, because a fatal
  // assertion would return and leave them in force for later tests.
  auto r = da::save_document_asset_bytes("d", "big.png", std::string(4096, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to write asset: File too large (os error 27)");
  EXPECT_TRUE(fs::is_directory(images("d")));  // the folder stays
  EXPECT_TRUE(fs::is_empty(images("d")));
}

TEST_F(DocumentAssets, CopyForACompilationAddsHyphenAliases) {
  EXPECT_TRUE(da::copy_document_assets_to("empty", root() / "job0"));
  EXPECT_FALSE(fs::exists(root() / "job0"));

  // A name with an underscore is also copied under the same name with a hyphen, so fig_1.png gives
  // fig-1.png too. a_b.png would give a-b.png, but that is a file of its own and must keep its
  // bytes.
  write_file(images("d") / "fig_1.png", "one");
  write_file(images("d") / "plain.png", "plain");
  write_file(images("d") / "a_b.png", "alias source");
  write_file(images("d") / "a-b.png", "real a-b");  // a real file of the alias name wins
  fs::create_directory(images("d") / "sub_dir");
  const fs::path out = root() / "job" / "assets";
  ASSERT_TRUE(da::copy_document_assets_to("d", root() / "job"));
  EXPECT_EQ(read_file(out / "fig_1.png"), "one");
  EXPECT_EQ(read_file(out / "fig-1.png"), "one");
  EXPECT_EQ(read_file(out / "plain.png"), "plain");
  EXPECT_EQ(read_file(out / "a-b.png"), "real a-b");
  EXPECT_FALSE(fs::exists(out / "sub_dir"));
  EXPECT_FALSE(fs::exists(out / "sub-dir"));

  // A second run replaces the images and leaves existing aliases alone.
  write_file(images("d") / "fig_1.png", "two");
  ASSERT_TRUE(da::copy_document_assets_to("d", root() / "job"));
  EXPECT_EQ(read_file(out / "fig_1.png"), "two");
  // The alias still holds the old bytes, so it is a copy that does not follow its source; a fresh
  // target folder is needed to get current aliases.
  EXPECT_EQ(read_file(out / "fig-1.png"), "one");
  EXPECT_EQ(read_file(out / "a-b.png"), "real a-b");
}

// ------------------------------------------------------------------ clipboard

std::string png_base64(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgba) {
  // A pixel takes four bytes, so rgba must hold w * h * 4 of them; encode_png gets a bare pointer
  // and cannot check the length.
  auto png = platform::image::encode_png({rgba.data(), w, h});
  EXPECT_TRUE(png) << png.error();
  return platform::base64::encode(*png);
}

TEST_F(DocumentAssets, ImagesReachTheClipboardAsRgba) {
  platform::desktop::testing::ScopedFakeClipboard clipboard;
  // Two pixels, the second half transparent, so a lost alpha channel would show. The sizes 2x1 and
  // 1x2 take the same number of bytes, so swapped width and height would show too.
  const std::vector<std::uint8_t> rgba = {255, 0, 0, 255, 0, 0, 255, 128};
  EXPECT_EQ(call_ok("copy_image_base64_to_clipboard", R"({"base64Data":" )" + png_base64(2, 1, rgba) + R"(\n"})"),
            "null");
  ASSERT_TRUE(save("d", "fig.png", *platform::base64::decode(png_base64(1, 2, {1, 2, 3, 4, 5, 6, 7, 8}))).ok);
  EXPECT_EQ(call_ok("copy_document_asset_image_to_clipboard", R"({"documentId":"d","relativePath":"assets/fig.png"})"),
            "null");
  const auto got = clipboard.images();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].width, 2u);
  EXPECT_EQ(got[0].height, 1u);
  EXPECT_EQ(got[0].rgba, rgba);
  EXPECT_EQ(got[1].width, 1u);
  EXPECT_EQ(got[1].height, 2u);
  EXPECT_EQ(got[1].rgba, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(DocumentAssets, ClipboardFailures) {
  platform::desktop::testing::ScopedFakeClipboard clipboard;
  const std::string png = png_base64(1, 1, {0, 0, 0, 255});
  // The name passes for an image but the bytes are text: saving raw bytes does not look at them,
  // and the decoder goes by content, not by extension.
  ASSERT_TRUE(save("d", "notes.png", "plain text").ok);

  EXPECT_EQ(call_fails("copy_image_base64_to_clipboard", R"({"base64Data":"aGVsbG8="})"),
            "decode image: unsupported image format");
  EXPECT_EQ(call_fails("copy_document_asset_image_to_clipboard", R"({"documentId":"d","relativePath":"assets/notes.png"})"),
            "decode image: unsupported image format");
  EXPECT_EQ(call_fails("copy_image_base64_to_clipboard", R"({"base64Data":"data:image/png;base64,aGk="})"),
            "Invalid base64: Invalid symbol 58, offset 4.");
  EXPECT_EQ(clipboard.opens(), 0);  // nothing reached the clipboard

  EXPECT_TRUE(call_command("copy_image_base64_to_clipboard", R"({"base64Data":")" + png + "\"}").ok);
  clipboard.fail_write("Error: target image/png not available");
  EXPECT_EQ(call_fails("copy_image_base64_to_clipboard", R"({"base64Data":")" + png + "\"}"),
            "clipboard write: Error: target image/png not available");
  // Opening and writing fail with different prefixes, "clipboard: " and "clipboard write: ", and
  // neither failure adds an image.
  clipboard.fail_open(platform::desktop::kNoClipboardTool);
  EXPECT_EQ(call_fails("copy_image_base64_to_clipboard", R"({"base64Data":")" + png + "\"}"),
            "clipboard: no clipboard tool (wl-copy for Wayland or xclip for X11)");
  EXPECT_EQ(clipboard.images().size(), 1u);
}

}  // namespace
