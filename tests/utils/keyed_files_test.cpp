/*
 * Checks how keys become file names and how the file behind a key is replaced, read and removed.
 * The ReplacingWrite tests share a fixture with one target in a fresh folder, so listing that
 * folder reveals a temporary or moved-aside file left behind. Failing writes and renames are
 * forced through ScopedFileFaults, which makes the error texts and the fallback steps repeatable.
 * The last test sets the app data folder first, since key_file_path builds its paths under it.
 */
#include "utils/keyed_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"
#include "vector_db/vector_db.h"

namespace {

namespace fs = std::filesystem;
namespace kf = utils::keyed_files;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// The safe stem merges keys, as files of earlier versions expect; a distinct
// stem that is not the key itself carries a short hash of the key, so that
// the keys the safe stem merges keep files of their own.
TEST(FileStems, Mapping) {
  // A safe stem holds at most 180 characters, counted after replacement. This key fits whole, the
  // one with "tail" added is cut back to it, and 179 x's followed by a two-byte character and "zz"
  // end in a single "_" at place 180.
  const std::string x180(180, 'x');
  const struct {
    // A key with "_" gets a hash in its distinct stem even when the safe stem equals the key. Used
    // bare, a key spelled a_b_2e7336dc8eba would name the same file as the key a.b.
    std::string key, safe, distinct;
  } cases[] = {
      {"Doc-42", "Doc-42", "Doc-42"},
      {"unknown", "unknown", "unknown"},
      {x180, x180, x180},
      {"a.b", "a_b", "a_b_2e7336dc8eba"},
      {"a_b", "a_b", "a_b_648fa9b31bc7"},
      {"a b", "a_b", "a_b_c8687a08aa5d"},
      {"../x", "___x", "___x_d6b96a97d147"},
      {"a/b\\c", "a_b_c", ""},
      {"r\xC3\xA9sum\xC3\xA9", "r_sum_", ""},  // one "_" per character, not per byte
      {"", "unknown", "unknown_e3b0c44298fc"},
      {x180 + "tail", x180, x180 + "_92812d50d388"},
      {std::string(179, 'x') + "\xC3\xA9zz", std::string(179, 'x') + "_", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kf::safe_file_stem(c.key), c.safe) << c.key;
    // An empty distinct in the table means that only the safe stem is checked for that key.
    if (!c.distinct.empty()) EXPECT_EQ(kf::distinct_file_stem(c.key), c.distinct) << c.key;
  }
}

// Names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // A directory iterator promises no order, and the callers compare with a fixed list.
  std::sort(out.begin(), out.end());
  return out;
}

// GoogleTest builds a new fixture object for each test, so each starts with an empty folder. The
// target does not exist until the test creates it.
class ReplacingWrite : public ::testing::Test {
 protected:
  fs::path target() const { return tmp_ / "doc.json"; }
  TempDir tmp_;
};

TEST_F(ReplacingWrite, WritesAndReplacesLeavingNothingElse) {
  ASSERT_TRUE(kf::write_replacing(target(), "first", "store"));
  ASSERT_TRUE(kf::write_replacing(target(), "second", "store"));
  EXPECT_EQ(read_file(target()), "second");
  EXPECT_EQ(names_in(tmp_.path()), std::vector<std::string>{"doc.json"});
}

// Each case fails some renames (numbered from 1 in the order they happen)
// after a first rename over the old file failed, as on systems that refuse
// to rename over an existing file.
TEST_F(ReplacingWrite, FallbackWhenRenamingOverTheOldFileFails) {
  const std::string path = target().string();
  // With an old file the renames run: 1 new over old, 2 old aside, 3 new into place, 4 old put
  // back. Failing {1} ends in success at 3; {1, 3} goes on to 4, which restores the old content;
  // {1, 2} stops with the old file never moved. Without an old file there is nothing to move
  // aside, so the error of rename 1 is the one reported.
  const struct {
    const char* what;
    bool old_file;
    std::vector<int> failing;  // rename numbers that fail with EXDEV
    bool ok;
    std::string error;
    std::string content;  // of the target afterwards
  } cases[] = {
      {"the old file moves aside and the new one takes its place", true, {1}, true, "", "new"},
      {"the second rename fails too: the old file is put back", true, {1, 3}, false,
       "replace store " + path + ": Invalid cross-device link (os error 18)", "old"},
      {"the old file cannot be moved aside", true, {1, 2}, false,
       "remove old store " + path + ": Invalid cross-device link (os error 18)", "old"},
      {"no old file: the first cause is reported", false, {1}, false,
       "replace store " + path + ": Invalid cross-device link (os error 18)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case left, and does nothing if the target is absent.
    fs::remove(target());
    if (c.old_file) write_file(target(), "old");
    int n = 0;
    // The first hook is for writes and stays null, so the temporary file is written normally. The
    // second is asked before each rename: an errno value makes it fail with that error, 0 lets it
    // go ahead. It refers to n and c, so it must not outlive this round of the loop.
    kf::testing::ScopedFileFaults faults({nullptr, [&](const fs::path&, const fs::path&) {
                                            ++n;
                                            return std::find(c.failing.begin(), c.failing.end(), n) != c.failing.end()
                                                       ? EXDEV
                                                       : 0;
                                          }});
    auto r = kf::write_replacing(target(), "new", "store");
    EXPECT_EQ(r.ok(), c.ok);
    if (!c.ok) EXPECT_EQ(r.error(), c.error);
    // Empty content stands for no target at all, not for an empty file.
    if (c.content.empty()) {
      EXPECT_FALSE(fs::exists(target()));
      EXPECT_TRUE(names_in(tmp_.path()).empty());
    } else {
      EXPECT_EQ(read_file(target()), c.content);
      // No temporary file and no moved-aside file stays behind.
      EXPECT_EQ(names_in(tmp_.path()), std::vector<std::string>{"doc.json"});
    }
  }
}

TEST_F(ReplacingWrite, AFailedWriteRemovesItsTemporaryFile) {
  write_file(target(), "old");
  // The write fails before any rename is tried, so the old file is never touched; only the
  // temporary file has to be cleaned up.
  kf::testing::ScopedFileFaults faults({[](const fs::path&) { return ENOSPC; }, nullptr});
  auto r = kf::write_replacing(target(), "new", "store");
  ASSERT_FALSE(r);
  // The part of the temporary name between ".doc.json." and ".tmp" is not fixed, so the message is
  // checked by its two ends. Searching backwards from position 0 can match only at the start.
  EXPECT_EQ(r.error().rfind("write store " + (tmp_ / ".doc.json.").string(), 0), 0u) << r.error();
  EXPECT_TRUE(r.error().ends_with(".tmp: No space left on device (os error 28)")) << r.error();
  EXPECT_EQ(read_file(target()), "old");
  EXPECT_EQ(names_in(tmp_.path()), std::vector<std::string>{"doc.json"});
}

// A missing file and a folder both give success without a value, while an empty file gives an
// empty string, so callers can tell "nothing stored" from "stored empty". Content that is not
// valid UTF-8 is an error; the byte 0xFF never occurs in UTF-8.
TEST_F(ReplacingWrite, ReadsBackText) {
  EXPECT_EQ(kf::read_text_if_present(target(), "store").value(), std::nullopt);
  fs::create_directory(target());  // a folder is no file
  EXPECT_EQ(kf::read_text_if_present(target(), "store").value(), std::nullopt);
  fs::remove(target());
  write_file(target(), "");
  EXPECT_EQ(kf::read_text_if_present(target(), "store").value(), std::optional<std::string>(""));
  write_file(target(), "ok \xE2\x9C\x93");
  EXPECT_EQ(kf::read_text_if_present(target(), "store").value(), std::optional<std::string>("ok \xE2\x9C\x93"));
  write_file(target(), "bad \xFF");
  auto r = kf::read_text_if_present(target(), "store");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "read store " + target().string() + ": stream did not contain valid UTF-8");
}

// The value tells whether something was removed, so an absent target and a folder both answer
// false without being errors.
TEST_F(ReplacingWrite, RemovesFilesAndLinksButNeverTheirTargets) {
  EXPECT_EQ(kf::remove_if_present(target(), "store").value(), false);
  write_file(target(), "x");
  EXPECT_EQ(kf::remove_if_present(target(), "store").value(), true);
  EXPECT_FALSE(fs::exists(target()));
  fs::create_directory(target());  // a folder is left alone
  EXPECT_EQ(kf::remove_if_present(target(), "store").value(), false);
  EXPECT_TRUE(fs::is_directory(target()));
  fs::remove(target());
  TempDir outside;
  write_file(outside / "kept.json", "kept");
  fs::create_symlink(outside / "kept.json", target());
  EXPECT_EQ(kf::remove_if_present(target(), "store").value(), true);
  // symlink_status looks at the link itself; a plain exists would follow it to the file outside.
  EXPECT_FALSE(fs::exists(fs::symlink_status(target())));
  EXPECT_EQ(read_file(outside / "kept.json"), "kept");
}

TEST(KeyFilePath, FolderInTheDataDirectory) {
  TempDir tmp;
  app::set_app_data_dir(tmp.path());
  // Asking for a path also creates the store's folder, but not the file. Both stem kinds share the
  // folder and differ in the file name alone.
  auto p = kf::key_file_path("some_store", "a.b", kf::Stems::Safe);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(*p, tmp / "some_store" / "a_b.json");
  EXPECT_TRUE(fs::is_directory(tmp / "some_store"));
  auto distinct = kf::key_file_path("some_store", "a.b", kf::Stems::Distinct);
  ASSERT_TRUE(distinct) << distinct.error();
  EXPECT_EQ(*distinct, tmp / "some_store" / "a_b_2e7336dc8eba.json");

  // A regular file under the store's name keeps the folder from being created. The error starts
  // with the store's name, not with the full path.
  write_file(tmp / "blocked", "a file where the folder belongs");
  auto blocked = kf::key_file_path("blocked", "x", kf::Stems::Distinct);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().rfind("create blocked: ", 0), 0u) << blocked.error();
}

}  // namespace
