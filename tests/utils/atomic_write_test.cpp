#include "utils/atomic_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <set>
#include <thread>

#include "platform/fs.h"
#include "test_support.h"

using testing_support::read_file;
using testing_support::TempDir;
using utils::atomic_write::atomic_write;

namespace {

namespace fs = std::filesystem;

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(AtomicWrite, CreatesFoldersReplacesWholeContentAndLeavesNoTemp) {
  TempDir dir;
  auto target = dir / "a/b/c/a.json";
  ASSERT_TRUE(atomic_write(target, "first, longer content").ok());
  EXPECT_EQ(read_file(target), "first, longer content");
  ASSERT_TRUE(atomic_write(target, "short").ok());
  EXPECT_EQ(read_file(target), "short");
  EXPECT_EQ(names_in(dir / "a/b/c"), std::set<std::string>{"a.json"});
}

// Whatever the user keeps beside the target under the names a fixed
// temporary name would take is never opened, truncated or consumed.
TEST(AtomicWrite, NeighboursOfTheTargetAreLeftAlone) {
  TempDir dir;
  testing_support::write_file(dir / "report.tmp", "the user's own notes");
  fs::create_directories(dir / "data.tmp" / "inner");
  testing_support::make_fifo(dir / "notes.tmp");
  ASSERT_TRUE(testing_support::within(std::chrono::seconds(60), [&] {
    return atomic_write(dir / "report.docx", "docx").ok() && atomic_write(dir / "data.json", "{}").ok() &&
           atomic_write(dir / "notes", "text").ok();
  }));
  EXPECT_EQ(read_file(dir / "report.tmp"), "the user's own notes");
  EXPECT_TRUE(fs::is_directory(dir / "data.tmp" / "inner"));
  EXPECT_TRUE(fs::is_fifo(dir / "notes.tmp"));
  EXPECT_EQ(read_file(dir / "report.docx"), "docx");
  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{"report.tmp", "report.docx", "data.tmp", "data.json", "notes.tmp", "notes"}));
}

TEST(AtomicWrite, ReplacedFileKeepsItsModeANewOneTakesTheUmask) {
  TempDir dir;
  testing_support::write_file(dir / "private.pdf", "old");
  ASSERT_EQ(::chmod((dir / "private.pdf").c_str(), 0600), 0);
  testing_support::write_file(dir / "shared.tex", "old");
  ASSERT_EQ(::chmod((dir / "shared.tex").c_str(), 0664), 0);
  ASSERT_TRUE(atomic_write(dir / "private.pdf", "new").ok());
  ASSERT_TRUE(atomic_write(dir / "shared.tex", "new").ok());
  EXPECT_EQ(mode_of(dir / "private.pdf"), 0600u);
  EXPECT_EQ(mode_of(dir / "shared.tex"), 0664u);

  const mode_t mask = ::umask(022);
  ASSERT_TRUE(atomic_write(dir / "fresh.pdf", "new").ok());
  ::umask(mask);
  EXPECT_EQ(mode_of(dir / "fresh.pdf"), 0644u);
}

// The name of the temporary file fits wherever the target's name fits: a
// target name of the system's whole 255 bytes is written.
TEST(AtomicWrite, LongestNamesAreWritten) {
  TempDir dir;
  for (std::size_t len : {240u, 251u, 255u}) {
    const fs::path target = dir / std::string(len, 'n');
    ASSERT_TRUE(atomic_write(target, "x").ok()) << len;
    EXPECT_EQ(read_file(target), "x");
  }
  // A name of multi-byte characters is cut on a character boundary.
  std::string wide;
  while (wide.size() + 2 <= 254) wide += "\xC3\xA9";
  ASSERT_TRUE(atomic_write(dir / (wide + "x"), "y").ok());
  EXPECT_EQ(names_in(dir.path()).size(), 4u);
}

TEST(AtomicWrite, Failures) {
  TempDir dir;
  auto root = atomic_write("/", "x");
  ASSERT_FALSE(root.ok());
  EXPECT_EQ(root.error(), "Invalid path (no parent): /");
  EXPECT_FALSE(atomic_write("", "x").ok());

  testing_support::write_file(dir / "file", "x");
  auto under_file = atomic_write(dir / "file" / "sub" / "t.json", "y");
  ASSERT_FALSE(under_file.ok());
  EXPECT_EQ(under_file.error(),
            "Create dir " + (dir / "file" / "sub").string() + ": Not a directory (os error 20)");
  EXPECT_FALSE(fs::exists(dir / "file" / "sub"));

  // A folder at the target: the rename fails and the temporary file goes.
  fs::create_directories(dir / "folder.json" / "inner");
  auto folder = atomic_write(dir / "folder.json", "z");
  ASSERT_FALSE(folder.ok());
  EXPECT_TRUE(folder.error().starts_with("Rename " + (dir / ".folder.json.").string())) << folder.error();
  EXPECT_TRUE(folder.error().ends_with(".tmp -> " + (dir / "folder.json").string() + ": Is a directory (os error 21)"))
      << folder.error();
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"file", "folder.json"}));
}

// A FIFO at the target is never opened: a file of the system's own takes
// its place; a user's file there (an export) is refused, as is a folder.
TEST(AtomicWrite, SpecialFilesAtTheTarget) {
  TempDir dir;
  testing_support::make_fifo(dir / "state.json");
  auto own = testing_support::within(std::chrono::seconds(60), [&] { return atomic_write(dir / "state.json", "{}"); });
  ASSERT_TRUE(own.ok()) << own.error();
  EXPECT_EQ(read_file(dir / "state.json"), "{}");

  testing_support::make_fifo(dir / "export.pdf");
  fs::create_directories(dir / "folder.pdf");
  for (const char* name : {"export.pdf", "folder.pdf"}) {
    auto r = testing_support::within(std::chrono::seconds(60),
                                     [&] { return utils::atomic_write::replace_user_file(dir / name, "z"); });
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error(), "Not a regular file: " + (dir / name).string());
  }
  EXPECT_TRUE(fs::is_fifo(dir / "export.pdf"));
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"state.json", "export.pdf", "folder.pdf"}));
}

// The temporary file cannot be created (a folder without write permission;
// refused through the test seam, as permissions do not stop root). The
// target keeps its content and nothing is left behind.
TEST(AtomicWrite, UnwritableFolder) {
  TempDir dir;
  testing_support::write_file(dir / "ro" / "x.json", "before");
  const std::string start = "Create temp file " + (dir / "ro" / ".x.json.").string();
  const std::string end = ".tmp: Permission denied (os error 13)";
  {
    platform::fs::testing::ScopedPathFailure refused(dir / "ro", EACCES,
                                                     platform::fs::testing::ScopedPathFailure::Scope::Inside);
    auto r = atomic_write(dir / "ro" / "x.json", "x");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with(start) && r.error().ends_with(end)) << r.error();
  }
  EXPECT_EQ(read_file(dir / "ro" / "x.json"), "before");
  if (geteuid() != 0) {  // the real refusal, where permissions apply
    ::chmod((dir / "ro").c_str(), 0555);
    auto r = atomic_write(dir / "ro" / "x.json", "x");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with(start) && r.error().ends_with(end)) << r.error();
  }
  EXPECT_EQ(names_in(dir / "ro"), std::set<std::string>{"x.json"});
}

// A link in the target's place is replaced, never written through: the file
// it points to keeps its content.
TEST(AtomicWrite, LinksAreReplacedNotWrittenThrough) {
  TempDir dir;
  testing_support::write_file(dir / "outside" / "target", "target outside");
  fs::create_directories(dir / "d");
  fs::create_symlink(dir / "outside" / "target", dir / "d" / "x.json");
  fs::create_symlink(dir / "outside" / "missing", dir / "d" / "y.json");
  ASSERT_TRUE(atomic_write(dir / "d" / "x.json", "new").ok());
  ASSERT_TRUE(atomic_write(dir / "d" / "y.json", "new").ok());
  for (const char* name : {"x.json", "y.json"}) {
    EXPECT_FALSE(fs::is_symlink(dir / "d" / name));
    EXPECT_EQ(read_file(dir / "d" / name), "new");
  }
  EXPECT_EQ(read_file(dir / "outside" / "target"), "target outside");
  EXPECT_FALSE(fs::exists(dir / "outside" / "missing"));
}

// Many writers of one target at once (threads here; processes alike, since
// nothing is shared but the target): every write succeeds and the target
// always holds one complete content.
TEST(AtomicWrite, ConcurrentWritersOfOneTarget) {
  TempDir dir;
  const auto target = dir / "domain_labels.json";
  const std::string contents[2] = {std::string(200000, 'a'), std::string(100000, 'b')};
  ASSERT_TRUE(atomic_write(target, contents[0]).ok());
  std::atomic<int> failures{0}, torn{0};
  std::atomic<bool> writing{true};
  std::thread reader([&] {
    while (writing) {
      const std::string now = read_file(target);
      if (now != contents[0] && now != contents[1]) ++torn;
    }
  });
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 20; ++k)
        if (!atomic_write(target, contents[i % 2]).ok()) ++failures;
    });
  }
  for (auto& t : threads) t.join();
  writing = false;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"domain_labels.json"});
}

}  // namespace
