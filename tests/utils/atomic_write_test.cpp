#include "utils/atomic_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <thread>

#include "platform/fs.h"
#include "test_support.h"

using testing_support::read_file;
using testing_support::TempDir;
using utils::atomic_write::atomic_write;
using utils::atomic_write::temp_path_for;

namespace {

TEST(AtomicWrite, TemporaryNames) {
  struct Case {
    const char* target;
    const char* tmp;
  } cases[] = {
      {"/d/config.json", "/d/config.tmp"},
      {"/d/archive.tar.gz", "/d/archive.tar.tmp"},
      {"/d/notes", "/d/notes.tmp"},
      {"/d/.hidden", "/d/.hidden.tmp"},
      {"plain.json", "plain.tmp"},
  };
  for (const auto& c : cases) EXPECT_EQ(temp_path_for(c.target).string(), c.tmp);
}

TEST(AtomicWrite, CreatesFoldersReplacesWholeContentAndLeavesNoTemp) {
  TempDir dir;
  auto target = dir / "a/b/c/a.json";
  ASSERT_TRUE(atomic_write(target, "first, longer content").ok());
  EXPECT_EQ(read_file(target), "first, longer content");
  ASSERT_TRUE(atomic_write(target, "short").ok());
  EXPECT_EQ(read_file(target), "short");
  EXPECT_FALSE(std::filesystem::exists(dir / "a/b/c/a.tmp"));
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
  EXPECT_FALSE(std::filesystem::exists(dir / "file" / "sub"));

  // A folder where the target should be: the rename fails and the temp is removed.
  std::filesystem::create_directories(dir / "target.json" / "inner");
  auto rename = atomic_write(dir / "target.json", "z");
  ASSERT_FALSE(rename.ok());
  EXPECT_EQ(rename.error().rfind("Rename " + (dir / "target.tmp").string() + " -> " +
                                     (dir / "target.json").string() + ": ",
                                 0),
            0u)
      << rename.error();
  EXPECT_NE(rename.error().find("(os error "), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "target.tmp"));
}

// The temporary file cannot be created (a folder without write permission;
// refused through the test seam, as permissions do not stop root). The
// target keeps its content.
TEST(AtomicWrite, UnwritableFolder) {
  TempDir dir;
  testing_support::write_file(dir / "ro" / "x.json", "before");
  const std::string want = "Create temp file " + (dir / "ro" / "x.tmp").string() + ": Permission denied (os error 13)";
  {
    platform::fs::testing::ScopedPathFailure refused(dir / "ro" / "x.tmp", EACCES);
    auto r = atomic_write(dir / "ro" / "x.json", "x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), want);
  }
  EXPECT_EQ(read_file(dir / "ro" / "x.json"), "before");
  if (geteuid() != 0) {  // the real refusal, where permissions apply
    ::chmod((dir / "ro").c_str(), 0555);
    auto r = atomic_write(dir / "ro" / "x.json", "x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), want);
  }
}

// Links in the target's or the temporary file's place are replaced, never
// written through: the files they point to keep their content.
TEST(AtomicWrite, LinksAreReplacedNotWrittenThrough) {
  TempDir dir;
  testing_support::write_file(dir / "outside" / "target", "target outside");
  testing_support::write_file(dir / "outside" / "temp", "temp outside");
  std::filesystem::create_directories(dir / "d");
  std::filesystem::create_symlink(dir / "outside" / "target", dir / "d" / "x.json");
  std::filesystem::create_symlink(dir / "outside" / "temp", dir / "d" / "x.tmp");
  ASSERT_TRUE(atomic_write(dir / "d" / "x.json", "new").ok());
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "d" / "x.json"));
  EXPECT_EQ(read_file(dir / "d" / "x.json"), "new");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "d" / "x.tmp")));
  EXPECT_EQ(read_file(dir / "outside" / "target"), "target outside");
  EXPECT_EQ(read_file(dir / "outside" / "temp"), "temp outside");
}

// Two targets that share a temporary file, written at the same time from
// many threads: each ends holding one complete content of its own.
TEST(AtomicWrite, ConcurrentWritersOfOneTemporaryFileTakeTurns) {
  TempDir dir;
  auto a = dir / "same.json";
  auto b = dir / "same.txt";
  std::string big_a(200000, 'a'), big_b(100000, 'b');
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 20; ++k) {
        bool ok = (i % 2 ? atomic_write(a, big_a) : atomic_write(b, big_b)).ok();
        if (!ok) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(read_file(a), big_a);
  EXPECT_EQ(read_file(b), big_b);
  EXPECT_FALSE(std::filesystem::exists(dir / "same.tmp"));
}

}  // namespace
