// The writing view's search cache files, in this process over a temporary
// data directory.

#include "writing_assistant/search_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "command_call.h"
#include "test_support.h"
#include "vector_db/vector_db.h"

namespace {

namespace fs = std::filesystem;
using testing_support::call_fails;
using testing_support::call_ok;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Gives the text as a JSON string with its quotes. It serves both for arguments and for expected
// replies, so keys with a NUL or with accented letters need no escaping by hand.
std::string quoted(const std::string& s) {
  std::string out;
  platform::json::write_string(out, s);
  return out;
}

// Names in a folder (links included), sorted.
std::vector<std::string> names_in(const fs::path& dir) {
  // Looks at one level only. The order of a directory iterator is not specified, hence the sort.
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// GoogleTest builds a new fixture for each test, so every test begins with two fresh temporary
// folders. The data directory is a setting of the whole process, which is why SetUp must point it
// at this test's folder before any command runs.
class WritingSearchCache : public ::testing::Test {
 protected:
  void SetUp() override { app::set_app_data_dir(tmp_.path()); }
  // Only names the path. The commands create the folder themselves, and some tests depend on it
  // not being there yet.
  fs::path root() const { return tmp_ / "writing_search_results_cache"; }
  fs::path recommended() const { return root() / "recommended"; }
  // Arguments for the commands that derive a file name from a key.
  std::string key_args(const std::string& key) { return "{\"libraryKey\":" + quoted(key) + "}"; }
  // Arguments for the commands that take the file name itself and have to check it.
  std::string file_args(const std::string& name) { return "{\"fileName\":" + quoted(name) + "}"; }
  TempDir tmp_;
  TempDir outside_;  // what links point to; must stay untouched
};

TEST_F(WritingSearchCache, RecommendedFilesPerLibraryKey) {
  // A key with no file answers null and is not an error.
  EXPECT_EQ(call_ok("read_writing_recommended_search_cache", key_args("lib")), "null");
  EXPECT_TRUE(fs::is_directory(recommended()));  // made on the way

  // Longer than a file name may use of a key: the first 180 characters are kept and a suffix tells
  // such keys apart.
  const std::string x300(300, 'x');
  // A key that needs no change keeps its plain name. Other characters become underscores and a
  // suffix is added, so that "a b" and "a_b" do not share a file. "a_b" gets a suffix too,
  // although nothing in it was replaced. The two bytes of the accented letter give one underscore,
  // not two, and an empty key is filed under "unknown".
  const struct {
    std::string key;
    std::string file;
  } cases[] = {
      {"lib-1", "lib-1.json"},
      {"a b", "a_b_c8687a08aa5d.json"},
      {"a_b", "a_b_648fa9b31bc7.json"},
      {"", "unknown_e3b0c44298fc.json"},
      {"dir/caf\xC3\xA9", "dir_caf__4c732c49d7b4.json"},
      {x300, std::string(180, 'x') + "_0d4e2ca9e9cb.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // The payload holds the expected file name, so a value stored under the wrong key would show
    // in the read below.
    EXPECT_EQ(call_ok("write_writing_recommended_search_cache",
                      "{\"libraryKey\":" + quoted(c.key) + ",\"payload\":" + quoted("p:" + c.file) + "}"),
              "null");
    EXPECT_EQ(read_file(recommended() / c.file), "p:" + c.file);
    EXPECT_EQ(call_ok("read_writing_recommended_search_cache", key_args(c.key)), quoted("p:" + c.file));
  }
  // A rewrite replaces the key's file and leaves no temporary file; "a b"
  // keeps its own.
  call_ok("write_writing_recommended_search_cache", R"({"libraryKey":"a_b","payload":"again"})");
  EXPECT_EQ(call_ok("read_writing_recommended_search_cache", key_args("a_b")), "\"again\"");
  EXPECT_EQ(call_ok("read_writing_recommended_search_cache", key_args("a b")), quoted("p:a_b_c8687a08aa5d.json"));
  // Six keys were written, so a seventh name would be a leftover.
  EXPECT_EQ(names_in(recommended()).size(), 6u);

  // A file named as earlier versions named it answers for the keys of that
  // name that have no file of their own, and goes with the key's removal.
  write_file(recommended() / "a_b.json", "earlier");
  // "a.b" was never written, and its plain name is also a_b, so the older file answers for it.
  EXPECT_EQ(call_ok("read_writing_recommended_search_cache", key_args("a.b")), "\"earlier\"");
  // Removes two files, the key's own and the older a_b.json. If the older one stayed, the next
  // read of "a b" would answer "earlier" instead of null.
  EXPECT_EQ(call_ok("delete_writing_recommended_search_cache", key_args("a b")), "null");
  EXPECT_FALSE(fs::exists(recommended() / "a_b_c8687a08aa5d.json"));
  EXPECT_FALSE(fs::exists(recommended() / "a_b.json"));
  EXPECT_EQ(call_ok("read_writing_recommended_search_cache", key_args("a b")), "null");
  // "a_b" shares the plain name but has a file of its own, which the removal leaves alone.
  EXPECT_EQ(call_ok("read_writing_recommended_search_cache", key_args("a_b")), "\"again\"");
  EXPECT_EQ(call_ok("delete_writing_recommended_search_cache", key_args("a b")), "null");  // missing: fine
  // The key "f" maps to just this path, so the delete really meets the folder.
  fs::create_directories(recommended() / "f.json");
  EXPECT_EQ(call_ok("delete_writing_recommended_search_cache", key_args("f")), "null");
  EXPECT_TRUE(fs::is_directory(recommended() / "f.json"));  // a folder is no cache file
}

TEST_F(WritingSearchCache, LinksAreReplacedOrRemovedNeverFollowedToTheirTargets) {
  write_file(outside_ / "target.json", "outside");
  fs::create_directories(recommended());
  // Writing through this link would change the file outside; the write has to put a regular file
  // in its place.
  fs::create_symlink(outside_ / "target.json", recommended() / "w.json");
  call_ok("write_writing_recommended_search_cache", R"({"libraryKey":"w","payload":"new"})");
  EXPECT_FALSE(fs::is_symlink(recommended() / "w.json"));
  EXPECT_EQ(read_file(recommended() / "w.json"), "new");

  // One link for each of the three delete commands, in the place where that command looks.
  fs::create_symlink(outside_ / "target.json", recommended() / "d.json");
  fs::create_symlink(outside_ / "target.json", root() / "legacy.json");
  fs::create_symlink(outside_ / "target.json", root() / "named.json");
  call_ok("delete_writing_recommended_search_cache", key_args("d"));
  call_ok("delete_legacy_writing_search_results_cache", key_args("legacy"));
  call_ok("delete_writing_search_cache_root_json_file", file_args("named.json"));
  // symlink_status looks at the link itself. A plain exists follows it and would also answer false
  // for a link left behind with its target gone.
  for (const fs::path& p : {recommended() / "d.json", root() / "legacy.json", root() / "named.json"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p;
  // Checked once at the end, which covers the write and the three removals.
  EXPECT_EQ(read_file(outside_ / "target.json"), "outside");
}

TEST_F(WritingSearchCache, LegacyFlatFiles) {
  EXPECT_EQ(call_ok("read_legacy_writing_search_results_cache", key_args("lib 1")), "null");
  // These files lie directly in the root, and "lib 1" becomes lib_1.json without a suffix.
  write_file(root() / "lib_1.json", "[1]");
  EXPECT_EQ(call_ok("read_legacy_writing_search_results_cache", key_args("lib 1")), "\"[1]\"");
  // The byte FF cannot occur in UTF-8. A damaged file gives an error with its path, not the null
  // of a missing one.
  write_file(root() / "bad.json", "\xFF");
  EXPECT_EQ(call_fails("read_legacy_writing_search_results_cache", key_args("bad")),
            "read legacy cache " + (root() / "bad.json").string() + ": stream did not contain valid UTF-8");
  EXPECT_EQ(call_ok("delete_legacy_writing_search_results_cache", key_args("lib 1")), "null");
  EXPECT_FALSE(fs::exists(root() / "lib_1.json"));
  EXPECT_EQ(call_ok("delete_legacy_writing_search_results_cache", key_args("lib 1")), "null");
}

TEST_F(WritingSearchCache, RootFileNames) {
  // The name is checked before the extension, so an empty name is invalid rather than lacking
  // .json. Two dots in a row are refused even without a slash, and .json must be in lower case.
  // The name with a NUL is given its length of 11, since a plain C string would end after the "a".
  const struct {
    std::string name;
    std::string error;
  } cases[] = {
      {"x..json", "invalid cache file name"},
      {"../x.json", "invalid cache file name"},
      {"a/b.json", "invalid cache file name"},
      {"a\\b.json", "invalid cache file name"},
      {"", "invalid cache file name"},
      {std::string("a\0.txt.json", 11), "invalid cache file name"},
      {"notes.txt", "expected .json"},
      {"x.JSON", "expected .json"},
  };
  // Reading and deleting must refuse the same names with the same words.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call_fails("read_writing_search_cache_root_json_file", file_args(c.name)), c.error);
    EXPECT_EQ(call_fails("delete_writing_search_cache_root_json_file", file_args(c.name)), c.error);
  }
  EXPECT_FALSE(fs::exists(root()));  // refused before any folder was made

  EXPECT_EQ(call_ok("read_writing_search_cache_root_json_file", file_args("r.json")), "null");
  // Nothing stands before the extension, yet the name is accepted. std::filesystem sees no
  // extension in ".json", so a check built on extension() would refuse it.
  write_file(root() / ".json", "dot");
  write_file(root() / "r.json", "root");
  EXPECT_EQ(call_ok("read_writing_search_cache_root_json_file", file_args(".json")), "\"dot\"");
  EXPECT_EQ(call_ok("read_writing_search_cache_root_json_file", file_args("r.json")), "\"root\"");
  EXPECT_EQ(call_ok("delete_writing_search_cache_root_json_file", file_args("r.json")), "null");
  EXPECT_EQ(call_ok("read_writing_search_cache_root_json_file", file_args("r.json")), "null");
}

TEST_F(WritingSearchCache, ListingTheRoot) {
  for (const char* name : {"b.json", "B.json", "a.json", "upper.JSON", "notes.txt", "recommended/in.json",
                           "manual/in.json"}) {
    write_file(root() / name, "x");
  }
  // A folder with a fitting name, which must not be listed.
  fs::create_directories(root() / "folder.json");
  write_file(outside_ / "t", "x");
  fs::create_symlink(outside_ / "t", root() / "link.json");
  // Sorted by byte value, so "B.json" comes before "a.json". The link is listed because it leads
  // to a regular file; files in subfolders are not.
  EXPECT_EQ(call_ok("list_writing_search_cache_root_json_files", "{}"), R"(["B.json","a.json","b.json","link.json"])");
}

TEST_F(WritingSearchCache, ClearingLeavesAnEmptyRecommendedFolderAndNothingOutsideIsTouched) {
  for (const char* name : {"legacy.json", "other.json", "recommended/r.json", "manual/m.json", "deep/a/b.json"}) {
    write_file(root() / name, "x");
  }
  write_file(outside_ / "keep" / "k.json", "keep");
  // A removal that went through this link would delete k.json outside.
  fs::create_symlink(outside_ / "keep", root() / "linked-folder");
  fs::create_symlink(outside_ / "keep" / "k.json", root() / "linked.json");
  EXPECT_EQ(call_ok("clear_writing_search_results_cache_all", "{}"), "null");
  // Everything else in the root goes, whatever its name or depth, and the recommended folder is
  // there afterwards, ready for use.
  EXPECT_EQ(names_in(root()), std::vector<std::string>{"recommended"});
  EXPECT_TRUE(names_in(recommended()).empty());
  EXPECT_EQ(read_file(outside_ / "keep" / "k.json"), "keep");

  // A root that is itself a link: the link goes, the folder it points to stays.
  fs::remove_all(root());
  fs::create_symlink(outside_ / "keep", root());
  EXPECT_EQ(call_ok("clear_writing_search_results_cache_all", "{}"), "null");
  // The root is a real folder again, so later writes stay inside the data directory.
  EXPECT_FALSE(fs::is_symlink(root()));
  EXPECT_EQ(names_in(root()), std::vector<std::string>{"recommended"});
  EXPECT_EQ(read_file(outside_ / "keep" / "k.json"), "keep");
}

TEST_F(WritingSearchCache, AbandonedManualFiles) {
  // The reply is the number of files removed, and a missing folder counts as none.
  EXPECT_EQ(call_ok("delete_abandoned_manual_writing_search_cache_files", "{}"), "0");
  write_file(root() / "manual" / "a.json", "a");
  write_file(root() / "manual" / "b", "b");
  write_file(root() / "manual" / "sub" / "c.json", "c");
  write_file(outside_ / "out.json", "outside");
  fs::create_symlink(outside_ / "out.json", root() / "manual" / "link.json");
  // Three are a.json, b and the link: the extension does not matter, and the link counts as one
  // entry while its target stays. The subfolder and its file are neither counted nor removed.
  EXPECT_EQ(call_ok("delete_abandoned_manual_writing_search_cache_files", "{}"), "3");
  EXPECT_EQ(names_in(root() / "manual"), std::vector<std::string>{"sub"});
  EXPECT_EQ(read_file(root() / "manual" / "sub" / "c.json"), "c");
  EXPECT_EQ(read_file(outside_ / "out.json"), "outside");

  // A `manual` that links out of the cache is not emptied.
  fs::remove_all(root() / "manual");
  write_file(outside_ / "elsewhere" / "e.json", "e");
  // The folder itself is now the link, so e.json would look like an ordinary file in it.
  fs::create_symlink(outside_ / "elsewhere", root() / "manual");
  EXPECT_EQ(call_ok("delete_abandoned_manual_writing_search_cache_files", "{}"), "0");
  EXPECT_EQ(read_file(outside_ / "elsewhere" / "e.json"), "e");
}

TEST_F(WritingSearchCache, FolderFailures) {
  // A plain file in the folder's place makes creating the folder fail.
  write_file(root(), "a file where the cache folder should be");
  const std::string e = call_fails("list_writing_search_cache_root_json_files", "{}");
  // rfind from position 0 tests whether the message starts with this text. The rest comes from the
  // failure itself and is left open.
  EXPECT_EQ(e.rfind("create writing_search_results_cache: ", 0), 0u) << e;
  // The file has to go first, or the recommended path could not be made below it.
  fs::remove(root());
  write_file(recommended(), "a file where the folder should be");
  const std::string r = call_fails("read_writing_recommended_search_cache", key_args("k"));
  EXPECT_EQ(r.rfind("create recommended dir: ", 0), 0u) << r;
}

}  // namespace
