// Library deletion: what leaves the registry, the selection and the disk,
// in which order, what the result says, and how failures end the call.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <map>

#include "platform/fs.h"
#include "registry_support.h"
#include "utils/sqlite_conn.h"
#include "vector_db/vector_db.h"

namespace {

namespace fs = std::filesystem;
namespace vdb = vector_db;
using Names = std::vector<std::string>;

// Fixture that hands the deletion its own removal callback. Database files go through that
// callback, so a test can see each attempt and make chosen ones fail. The data directory and the
// abstracts file are deleted without it, so tests check those on disk.
class DeleteLibrary : public vtest::RegistryTest {
 protected:
  // Runs the deletion with a removal that records every path and fails for
  // the paths in `fail` (with the message given); the others are removed
  // for real. Standard error is kept in `err`.
  platform::Result<vdb::DeleteLibraryResult> run(const std::string& name,
                                                 std::map<fs::path, std::string> fail = {}) {
    // Lets one test call run() repeatedly and judge each call alone.
    removal_calls.clear();
    ::testing::internal::CaptureStderr();
    // The path is recorded before the failure is decided, so refused removals show up in
    // removal_calls too.
    auto r = vdb::delete_library(name, [&](const fs::path& p) -> platform::Result<void> {
      removal_calls.push_back(p.string());
      if (auto it = fail.find(p); it != fail.end()) return platform::err(it->second);
      return utils::sqlite_conn::remove_sqlite_db_tree(p);
    });
    // The capture ends before the result is returned, so it is closed for failed deletions as
    // well.
    err = ::testing::internal::GetCapturedStderr();
    return r;
  }
  // Dereferences the result unchecked, so it suits only tests in which the selection can be read.
  Names selected() { return *vdb::get_selected_libraries(); }
  std::string json(const vdb::DeleteLibraryResult& r) {
    std::string out;
    vdb::write_json(out, r);
    return out;
  }
  // The stream is a temporary that closes at the end of the statement, so the file is complete on
  // disk before the next step.
  void write(const fs::path& p, const std::string& text = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }

  // Paths in the order they were tried. Like err, it describes only the latest run().
  Names removal_calls;
  std::string err;
};

TEST_F(DeleteLibrary, RemovesEverythingOfTheLibraryAndReportsItInOrder) {
  make_library(lib_db("papers"), 3);
  make_library(lib_db("keep"), 1);
  write(data() / "libraries" / "papers" / "info.json", "{}");
  write(data() / "libraries" / "papers" / "figures" / "d1" / "manifest.json", "{}");
  write(data() / "libraries" / "keep" / "info.json", "{}");
  write(data() / "abstracts_papers.json", "{}");
  init();
  // The name is passed twice, and no occurrence may be left afterwards.
  ASSERT_TRUE(vdb::set_selected_libraries({"papers", "keep", "papers"}).ok());
  // Another holder keeps a copy; it stays usable after the deletion.
  vdb::VectorDB copy = vdb::get_vector_db_manager()->libraries.at("papers");
  ASSERT_TRUE(copy.ensure_loaded().ok());  // leaves -wal and -shm beside the file

  auto r = run("papers");
  ASSERT_TRUE(r.ok()) << r.error();

  const std::string db = lib_db("papers").string();
  const std::string dir = (data() / "libraries" / "papers").string();
  const std::string abstracts = (data() / "abstracts_papers.json").string();
  EXPECT_TRUE(r->removed_from_manager);
  // The order is part of the contract: database, data directory, abstracts file.
  EXPECT_EQ(r->deleted_paths, (Names{db, dir, abstracts}));
  EXPECT_EQ(json(*r), "{\"removed_from_manager\":true,\"deleted_paths\":[\"" + db + "\",\"" + dir + "\",\"" +
                          abstracts + "\"]}");
  EXPECT_EQ(removal_calls, (Names{db})) << "the registry's path equals the library file: tried once";
  // The loaded copy left side files, which must go together with the main file.
  for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_FALSE(fs::exists(db + suffix)) << suffix;
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_FALSE(fs::exists(abstracts));
  EXPECT_TRUE(fs::exists(lib_db("keep")));
  EXPECT_TRUE(fs::exists(data() / "libraries" / "keep" / "info.json"));

  EXPECT_EQ(*vdb::list_registered_libraries(), (Names{"keep"}));
  EXPECT_EQ(selected(), (Names{"keep"}));
  // The selection lives in memory and in a file, and both must have lost the name.
  EXPECT_EQ(vtest::read_text(data() / "selected_libraries.json"), "[\n  \"keep\"\n]");
  EXPECT_TRUE(vdb::is_library_deleted("papers"));
  // The copy answers from what it has already loaded, so its three chunks outlive the files.
  EXPECT_EQ(copy.chunks().chunks.size(), 3u);

  // Comparing the whole output also fixes the order of the steps: registry, selection, database,
  // data directory, abstracts file.
  EXPECT_EQ(err,
            "[delete_library] START library_name=\"papers\"\n"
            "[delete_library] db_path_from_manager=\"" + db + "\"\n"
            "[delete_library] removed_from_manager=true\n"
            "[delete_library] removed from selected_libraries\n"
            "[delete_library] OK deleted sqlite tree: " + db + "\n"
            "[delete_library] OK deleted library data dir: " + dir + "\n"
            "[delete_library] OK deleted legacy abstracts: " + abstracts + "\n"
            "[delete_library] DONE deleted_paths_count=3\n");
}

TEST_F(DeleteLibrary, ALibraryWithoutAnythingStillRewritesTheSelection) {
  init();
  // Written after init(), so the name stands in the selection file with no library behind it.
  write(data() / "selected_libraries.json", "[\"ghost\"]");
  auto r = run("ghost");
  ASSERT_TRUE(r.ok()) << r.error();
  // Finding nothing to delete is a success with an empty list, not an error.
  EXPECT_EQ(json(*r), "{\"removed_from_manager\":false,\"deleted_paths\":[]}");
  EXPECT_EQ(vtest::read_text(data() / "selected_libraries.json"), "[]");
  const std::string db = lib_db("ghost").string();
  EXPECT_EQ(err,
            "[delete_library] START library_name=\"ghost\"\n"
            "[delete_library] db_path_from_manager=None (library not in manager or no path)\n"
            "[delete_library] removed_from_manager=false\n"
            "[delete_library] removed from selected_libraries\n"
            "[delete_library] SKIP sqlite not present: \"" + db + "\"\n"
            "[delete_library] SKIP library data dir not present: \"" +
                (data() / "libraries" / "ghost").string() + "\"\n"
            "[delete_library] SKIP legacy abstracts not present: \"" +
                (data() / "abstracts_ghost.json").string() + "\"\n"
            "[delete_library] DONE deleted_paths_count=0\n");
}

TEST_F(DeleteLibrary, AnyCaseOfDefaultRemovesTheLegacyLibrary) {
  make_library(legacy(), 1);
  make_library(lib_db("other"), 1);
  write(data() / "libraries" / "default" / "info.json");
  write(data() / "abstracts_default.json");
  init();
  ASSERT_TRUE(vdb::set_selected_libraries({"default", "other", "default"}).ok());

  // The capitalised spelling must reach the entry, the selection and the files that are all named
  // "default".
  auto r = run("Default");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->removed_from_manager);
  // The registry's path is tried first, then the regular library file. The second does not exist
  // here, so it is tried but missing from deleted_paths.
  EXPECT_EQ(removal_calls, (Names{legacy().string(), lib_db("default").string()}));
  EXPECT_EQ(r->deleted_paths, (Names{legacy().string(), (data() / "libraries" / "default").string(),
                                     (data() / "abstracts_default.json").string()}));
  EXPECT_EQ(selected(), (Names{"other"}));
  // The deletion mark is found through a third spelling, neither the one registered nor the one
  // passed to run().
  EXPECT_TRUE(vdb::is_library_deleted("DEFAULT"));
  EXPECT_FALSE(fs::exists(legacy()));
}

TEST_F(DeleteLibrary, DefaultAlsoDropsEverySpellingFromTheSelection) {
  init();
  for (const char* n : {"default", "DEFAULT", "papers"}) ASSERT_TRUE(vdb::create_library(n).ok());
  // The two spellings stand on either side of "papers", so both ends of the list must be cleaned
  // while the middle stays.
  ASSERT_TRUE(vdb::set_selected_libraries({"DEFAULT", "papers", "default"}).ok());
  auto r = run("default");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(selected(), (Names{"papers"}));
  EXPECT_EQ(*vdb::list_registered_libraries(), (Names{"DEFAULT", "papers"})) << "only the canonical entry goes";
  // Its library file and the legacy path are both tried.
  EXPECT_EQ(removal_calls, (Names{lib_db("default").string(), legacy().string()}));
}

// No "default" entry exists here, so the deletion has to find the entry by the exact name given.
TEST_F(DeleteLibrary, UpperCaseDefaultRegisteredUnderItsOwnName) {
  init();
  ASSERT_TRUE(vdb::create_library("DEFAULT").ok());
  auto r = run("DEFAULT");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->removed_from_manager);
  EXPECT_TRUE(vdb::list_registered_libraries()->empty());
}

TEST_F(DeleteLibrary, FailureOfTheRegistrysOwnFileIsReportedAfterTheOthersWereTried) {
  make_library(legacy(), 1);
  init();
  ASSERT_TRUE(vdb::set_selected_libraries({"default"}).ok());
  write(data() / "libraries" / "default" / "info.json");
  // Built in the test and injected through the callback, so the check below shows that the cause
  // reaches the caller unchanged.
  const std::string busy = "Failed to delete database file \"" + legacy().string() + "\": still present after retries";
  // Created after init(), so the registry still holds the legacy path and this file is the
  // additional one.
  make_library(lib_db("default"), 0);

  auto r = run("default", {{legacy(), busy}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), busy);
  EXPECT_EQ(removal_calls, (Names{legacy().string(), lib_db("default").string()}));
  EXPECT_FALSE(fs::exists(lib_db("default"))) << "the other file was still removed";
  EXPECT_TRUE(fs::exists(data() / "libraries" / "default")) << "nothing after the database files runs";
  // The registry entry and the selection in memory are already gone when the removal fails, and
  // they are not restored.
  EXPECT_TRUE(vdb::list_registered_libraries()->empty());
  EXPECT_TRUE(selected().empty());
  EXPECT_EQ(vtest::read_text(data() / "selected_libraries.json"), "[\n  \"default\"\n]")
      << "the selection file is written only at the end";
}

TEST_F(DeleteLibrary, FailureOfAnotherDatabaseFileIsOnlyAWarning) {
  make_library(legacy(), 1);
  make_library(lib_db("default"), 0);
  // Both files exist at this point and the registry takes the legacy one. That makes the other
  // file's failure a warning instead of the error of the previous test.
  init();
  auto r = run("default", {{lib_db("default"), "boom"}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->deleted_paths, (Names{legacy().string()}));
  // Searches for one line only, since err also holds the lines of the other steps.
  EXPECT_NE(err.find("[delete_library] WARN sqlite remove failed: \"" + lib_db("default").string() + "\" boom\n"),
            std::string::npos)
      << err;
}

// A data directory whose removal is refused (a folder inside it without
// write permission; refused through the test seam, as permissions do not
// stop root) ends the call with the cause.
TEST_F(DeleteLibrary, DataDirectoryThatCannotBeRemoved) {
  init();
  const fs::path dir = data() / "libraries" / "locked";
  write(dir / "inner" / "f.txt");
  const std::string want =
      "Failed to delete library data dir \"" + dir.string() + "\": Permission denied (os error 13)";
  {
    // Limited to this block, so the simulated refusal is over before the real one is tried below.
    platform::fs::testing::ScopedPathFailure refused(dir, EACCES);
    auto r = run("locked");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), want);
  }
  EXPECT_TRUE(fs::exists(dir / "inner" / "f.txt"));
  if (::geteuid() != 0) {  // the real refusal, where permissions apply
    // Without write permission on the inner folder its file cannot be unlinked, while read and
    // execute still let the removal list it.
    fs::permissions(dir / "inner", fs::perms::owner_read | fs::perms::owner_exec);
    auto r = run("locked");
    // Restored before the assertions, because a failing ASSERT leaves the test at once and would
    // leave a folder that cannot be cleaned up.
    fs::permissions(dir / "inner", fs::perms::owner_all);
    ASSERT_FALSE(r.ok());
    // The message names the data directory, although the refusal happened one level deeper.
    EXPECT_EQ(r.error(), want);
  }
}

// Names that would lead the removals elsewhere are refused before anything
// happens, unless a library of that name really exists.
TEST_F(DeleteLibrary, PathChangingNamesAreRefusedUpFront) {
  make_library(lib_db("keep"), 1);
  // A bystander beside the libraries that must survive every refused name.
  write(data() / "outside.sqlite");
  init();
  ASSERT_TRUE(vdb::set_selected_libraries({"keep"}).ok());
  // The name with a NUL byte needs its explicit length, as a plain literal would end at "ke".
  for (const std::string& name :
       Names{"../keep", "a/b", "a\\b", "x..y", "..", std::string("ke\0ep", 5), "../../etc/passwd"}) {
    auto r = run(name);
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error(), "Invalid library name for path: " + name);
    EXPECT_TRUE(removal_calls.empty()) << name;
    // A refused name leaves no trace: no deletion mark and not even the START line.
    EXPECT_FALSE(vdb::is_library_deleted(name)) << name;
    EXPECT_EQ(err, "") << name;
  }
  EXPECT_EQ(selected(), (Names{"keep"}));
  EXPECT_TRUE(fs::exists(lib_db("keep")));
  EXPECT_TRUE(fs::exists(data() / "outside.sqlite"));
}

TEST_F(DeleteLibrary, AnOlderLibraryWithAnOddNameStaysDeletable) {
  // Written by an older version: the name holds a backslash and two dots.
  const std::string name = "a\\b..c";
  make_library(lib_db(name), 1);
  init();
  ASSERT_EQ(*vdb::list_registered_libraries(), (Names{name}));
  auto r = run(name);
  // The database goes; the data directory name is refused as before.
  EXPECT_FALSE(fs::exists(lib_db(name)));
  ASSERT_FALSE(r.ok());
  // The prefix stands twice because this refusal comes from the data directory step, after the
  // database is gone. A name refused up front carries it once.
  EXPECT_EQ(r.error(), "Invalid library name for path: Invalid library name for path: " + name);
  EXPECT_TRUE(vdb::list_registered_libraries()->empty());

  // Only on disk (not registered): still accepted.
  vdb::testing::reset_registry();
  app::set_app_data_dir(data());
  make_library(lib_db(name), 1);
  auto again = run(name);
  // The data directory step still fails, so the vanished database file is what shows that the name
  // was accepted.
  ASSERT_FALSE(again.ok());
  EXPECT_FALSE(fs::exists(lib_db(name)));
}

TEST_F(DeleteLibrary, DotNeverRemovesTheFolderOfAllLibraries) {
  write(data() / "libraries" / "papers" / "info.json");
  write(lib_db("."));  // "vector_db_..sqlite" of an older version
  init();
  // Joined to the libraries folder, "." is that folder itself, so going on would delete the data
  // of every library. The doubled prefix shows that the data directory step refused it.
  auto r = run(".");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Invalid library name for path: Invalid library name for path: .");
  EXPECT_TRUE(fs::exists(data() / "libraries" / "papers" / "info.json"));
}

TEST_F(DeleteLibrary, WithoutDataDirectory) {
  // init() is not called, so no data directory is known.
  auto r = run("papers");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "App data directory not set");
  EXPECT_TRUE(vdb::is_library_deleted("papers")) << "marked before the directory is needed";
}

TEST_F(DeleteLibrary, CreatingTheNameAgainGivesANewEmptyLibrary) {
  make_library(lib_db("papers"), 2);
  init();
  ASSERT_TRUE(run("papers").ok());
  ASSERT_TRUE(vdb::create_library("papers").ok());
  // Creating the library clears the mark left by the deletion; otherwise the new library would
  // still count as deleted.
  EXPECT_FALSE(vdb::is_library_deleted("papers"));
  // The two old chunks must not come back under the reused name.
  EXPECT_EQ(*vdb::get_vector_db_manager()->libraries.at("papers").count(), 0u);
}

}  // namespace
