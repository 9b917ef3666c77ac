#include "platform/fs.h"

#include <gtest/gtest.h>

#include <set>

#include "test_support.h"

namespace {

TEST(DebugQuote, EscapesQuotesBackslashesControlsAndBadBytes) {
  struct Case {
    std::string in;
    const char* out;
  } cases[] = {
      {"plain name", "\"plain name\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\tnl\ncr\r", "\"tab\\tnl\\ncr\\r\""},
      {std::string("nul\0x", 5), "\"nul\\0x\""},
      {"\x01\x7f", "\"\\u{1}\\u{7f}\""},
      {"c1\xc2\x85", "\"c1\\u{85}\""},          // NEL, a C1 control
      {"caf\xc3\xa9 \xe4\xb8\xad", "\"caf\xc3\xa9 \xe4\xb8\xad\""},
      {"bad\xff", "\"bad\\xFF\""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::fs::debug_quote(c.in), c.out) << c.out;
}

namespace fs = std::filesystem;
using platform::fs::FinalLink;
using testing_support::within;

// What may stand where a file is expected, and what a whole-file read makes
// of it. Every read runs under a time limit: a FIFO or a device must be
// refused, never waited on or read without end.
TEST(ReadRegularFile, OnlyRegularFilesWithinTheLimit) {
  testing_support::TempDir dir;
  testing_support::write_file(dir / "f.bin", std::string("a\0b", 3));
  testing_support::write_file(dir / "sixteen", std::string(16, 'x'));
  testing_support::write_file(dir / "empty", "");
  testing_support::make_fifo(dir / "fifo");
  fs::create_symlink("/dev/zero", dir / "zero");
  fs::create_symlink(dir / "fifo", dir / "fifo-link");
  fs::create_symlink(dir / "f.bin", dir / "link");
  fs::create_directory(dir / "folder");

  const std::string kNotRegular = "not a regular file";
  struct Case {
    const char* name;
    fs::path path;
    std::uint64_t limit;
    FinalLink link;
    std::string content;  // when `error` is empty
    std::string error;
  } cases[] = {
      {"regular", dir / "f.bin", 3, FinalLink::Follow, std::string("a\0b", 3), ""},
      {"empty", dir / "empty", 0, FinalLink::Follow, "", ""},
      {"exactly the limit", dir / "sixteen", 16, FinalLink::Follow, std::string(16, 'x'), ""},
      {"one byte over", dir / "sixteen", 15, FinalLink::Follow, "", "file is larger than 15 bytes"},
      {"missing", dir / "none", 100, FinalLink::Follow, "", "No such file or directory (os error 2)"},
      {"folder", dir / "folder", 100, FinalLink::Follow, "", "Is a directory (os error 21)"},
      {"FIFO without a writer", dir / "fifo", 100, FinalLink::Follow, "", kNotRegular},
      {"link to a FIFO", dir / "fifo-link", 100, FinalLink::Follow, "", kNotRegular},
      {"link to /dev/zero", dir / "zero", platform::fs::kNoSizeLimit, FinalLink::Follow, "", kNotRegular},
      {"link followed", dir / "link", 100, FinalLink::Follow, std::string("a\0b", 3), ""},
      {"link refused", dir / "link", 100, FinalLink::Refuse, "", "Too many levels of symbolic links (os error 40)"},
      // The kernel's files report no size: the limit holds while reading.
      {"file that reports no size", "/proc/self/status", 16, FinalLink::Follow, "", "file is larger than 16 bytes"},
  };
  for (const auto& c : cases) {
    auto r = within(std::chrono::seconds(60),
                    [&] { return platform::fs::read_regular_file(c.path, c.limit, c.link); });
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
      EXPECT_EQ(*r, c.content) << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
    }
  }
}

// An open file carries the metadata of what was opened, whatever the path
// names a moment later.
TEST(OpenRegularFile, MetadataComesFromTheOpenFile) {
  testing_support::TempDir dir;
  testing_support::write_file(dir / "a.pdf", "12345");
  auto f = platform::fs::open_regular_file(dir / "a.pdf");
  ASSERT_TRUE(f.ok()) << f.error();
  const auto before = platform::fs::metadata(dir / "a.pdf").value();
  fs::remove(dir / "a.pdf");
  testing_support::make_fifo(dir / "a.pdf");
  EXPECT_TRUE(f->metadata().regular);
  EXPECT_EQ(f->metadata().size, 5u);
  EXPECT_EQ(f->metadata().inode, before.inode);
  char buf[8];
  EXPECT_EQ(::read(f->fd(), buf, sizeof buf), 5);
  auto fifo = within(std::chrono::seconds(60), [&] { return platform::fs::open_regular_file(dir / "a.pdf"); });
  ASSERT_FALSE(fifo.ok());
  EXPECT_EQ(fifo.error(), "not a regular file");
}

TEST(ReadRegularFile, TextMustBeUtf8) {
  testing_support::TempDir dir;
  testing_support::write_file(dir / "ok.json", "{\"a\":\"\xC3\xA9\"}");
  testing_support::write_file(dir / "latin1.json", "{\"a\":\"\xE9\"}");
  EXPECT_EQ(platform::fs::read_text_file(dir / "ok.json", 100).value(), "{\"a\":\"\xC3\xA9\"}");
  auto bad = platform::fs::read_text_file(dir / "latin1.json", 100);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "stream did not contain valid UTF-8");
}

TEST(Metadata, KindSizeAndCause) {
  testing_support::TempDir dir;
  testing_support::write_file(dir / "five", "12345");
  fs::create_symlink(dir / "five", dir / "link");
  auto m = platform::fs::metadata(dir / "link");
  ASSERT_TRUE(m.ok());
  EXPECT_TRUE(m->regular);
  EXPECT_FALSE(m->directory);
  EXPECT_EQ(m->size, 5u);
  EXPECT_TRUE(platform::fs::metadata(dir.path())->directory);
  auto missing = platform::fs::metadata(dir / "none");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(platform::fs::metadata_readable(dir / "none"));
  fs::create_symlink(dir / "none", dir / "dangling");
  EXPECT_FALSE(platform::fs::metadata_readable(dir / "dangling")) << "links are followed";
}

// Work folders: a held one stays while its holder lives; one whose holder
// ended (the marker there, the lock free) is removed; anything else that
// only looks alike stays.
TEST(TempDirectory, OnlyFoldersWhoseHolderEndedAreSwept) {
  testing_support::TempDir tmp;
  testing_support::ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
  auto held = platform::fs::TempDirectory::create_held("sweep_");
  ASSERT_TRUE(held.ok()) << held.error();
  EXPECT_TRUE(std::filesystem::exists(held->path() / platform::fs::kInUseMarker));

  auto make = [&](const std::string& name, bool marker) {
    std::filesystem::create_directories(tmp / name);
    if (marker) testing_support::write_file(tmp / name / platform::fs::kInUseMarker, "");
  };
  make("sweep_Ab12Cd", true);             // its holder ended
  make("sweep_Zz99yy", false);            // no marker: another kind of folder
  make("sweep_long123", true);            // not six characters
  make("other_Ab12Cd", true);             // another prefix
  std::filesystem::create_directory_symlink(tmp / "other_Ab12Cd", tmp / "sweep_LinkAa");
  EXPECT_EQ(platform::fs::remove_stale_temp_directories("sweep_"), 1u);
  std::set<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(tmp.path())) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{held->path().filename().string(), "sweep_Zz99yy", "sweep_long123",
                                          "other_Ab12Cd", "sweep_LinkAa"}));
  EXPECT_TRUE(std::filesystem::exists(held->path() / platform::fs::kInUseMarker));

  const std::filesystem::path gone = held->path();
  { platform::fs::TempDirectory ending = std::move(*held); }  // the holder's own end removes it
  EXPECT_FALSE(std::filesystem::exists(gone));
}

}  // namespace
