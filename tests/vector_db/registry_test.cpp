// The library registry: start-up registration, the selection and its file,
// listing, creation, the deleted set, the stale-flag clean-up and the warm-up.

#include <gtest/gtest.h>

#include <cerrno>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "platform/fs.h"
#include "registry_support.h"
#include "vector_db/storage.h"
#include "vector_db/vector_db.h"

namespace {

namespace fs = std::filesystem;
namespace vdb = vector_db;
using testing_strings = std::vector<std::string>;
using vtest::RegistryTest;
using vtest::ScopedEnv;

// Reads in binary mode so that comparisons see the stored bytes unchanged. A missing file also
// gives "", so a test that must tell "absent" from "empty" checks existence separately.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Truncates whatever was there, and the stream closes on return, so a following init() finds the
// complete text. A failed write is not reported here.
void write_text(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// Records a non-fatal failure and falls back to an empty list, because the ASSERT macros cannot be
// used in a function that returns a value.
testing_strings registered() {
  auto r = vdb::list_registered_libraries();
  EXPECT_TRUE(r.ok());
  return r.ok() ? *r : testing_strings{};
}

// Gives the selection in its own order, duplicates included; callers sort it themselves where the
// order does not matter.
testing_strings selected() {
  auto r = vdb::get_selected_libraries();
  EXPECT_TRUE(r.ok());
  return r.ok() ? *r : testing_strings{};
}

using InitVectorDb = RegistryTest;

TEST_F(InitVectorDb, RegistersTheLegacyFileAsDefaultAndEachLibraryFileWithoutOpeningAny) {
  write_text(legacy(), "");  // an empty file: opening it would give it a -wal beside it
  write_text(lib_db("papers"), "");
  write_text(lib_db("my lib"), "");
  write_text(lib_db("default"), "");  // shadowed by the legacy file
  // Nothing stands between the prefix and the suffix, so this file yields no library name. By
  // contrast "vector_db_my lib.sqlite" yields "my lib".
  write_text(data() / "vector_db_.sqlite", "");
  // Carries the prefix but does not end in ".sqlite", so SQLite's side files are not taken for
  // libraries.
  write_text(data() / "vector_db_x.sqlite-wal", "");
  write_text(data() / "notes.sqlite", "");
  write_text(data() / "selected_libraries.json", "[\"papers\"]");

  std::string err = init();

  // The data directory is derived from the parent of the path handed to init_vector_db; no other
  // call sets it in this test.
  EXPECT_EQ(app::get_app_data_dir(), data());
  // Compared without sorting, so the listing itself has to come back in sorted order, whatever
  // order the directory scan had.
  EXPECT_EQ(registered(), (testing_strings{"default", "my lib", "papers"}));
  EXPECT_EQ(vdb::get_library_db_path("default"), legacy());
  EXPECT_EQ(vdb::get_library_db_path("my lib"), lib_db("my lib"));
  // Lookup by name is case-sensitive, unlike the deleted set, which folds "Default" to "default".
  EXPECT_EQ(vdb::get_library_db_path("Default"), std::nullopt);
  EXPECT_FALSE(fs::exists(fs::path(legacy().string() + "-wal"))) << "no database is opened at start-up";
  EXPECT_EQ(fs::file_size(legacy()), 0u);

  // Directory order is not fixed: compare the lines as a set.
  std::vector<std::string> lines;
  std::stringstream ss(err);
  for (std::string line; std::getline(ss, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  // Exactly four lines: the shadowed default file, the nameless file, the -wal file and
  // notes.sqlite must not produce one of their own.
  EXPECT_EQ(lines, (testing_strings{
                       "[init_vector_db] Found library file: vector_db_my lib.sqlite -> library name: my lib "
                       "(lazy load)",
                       "[init_vector_db] Found library file: vector_db_papers.sqlite -> library name: papers "
                       "(lazy load)",
                       "[init_vector_db] Found old database file, registering default library (lazy load)",
                       "[init_vector_db] Restored selected libraries from disk: [\"papers\"]",
                   }));
  EXPECT_EQ(selected(), (testing_strings{"papers"}));
}

TEST_F(InitVectorDb, WithoutLibrariesLeavesEverythingEmpty) {
  // "ghost" is not registered, so the stored selection restores nothing, and with no libraries the
  // automatic selection has nothing to pick either. The exact comparison of init()'s output also
  // rules out a line for either step.
  write_text(data() / "selected_libraries.json", "[\"ghost\"]");
  EXPECT_EQ(init(), "[init_vector_db] No old database file found, not creating default library\n");
  EXPECT_TRUE(registered().empty());
  EXPECT_TRUE(selected().empty());

  ::testing::internal::CaptureStderr();
  // An empty selection is a success for the warm-up, not an error; it prints the skip line and
  // returns.
  EXPECT_TRUE(vdb::warmup_libraries_sync().ok());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[warmup_libraries_sync] no libraries selected, skip (0ms)\n");
}

TEST_F(InitVectorDb, APathWithoutParentIsRefused) {
  // In std::filesystem the parent of "/" is "/" itself, while a bare file name has an empty
  // parent. Testing parent_path() for emptiness would therefore miss "/" and wrongly refuse the
  // bare name that the next test accepts.
  for (const char* p : {"", "/"}) {
    auto r = vdb::init_vector_db(p);
    ASSERT_FALSE(r.ok()) << p;
    EXPECT_EQ(r.error(), "Invalid db path");
  }
}

// A bare file name has the empty path as its parent: that is the data
// directory, and listing it fails, so only the legacy file is registered.
TEST_F(InitVectorDb, ABareFileNameListsNoDirectory) {
  write_text(legacy(), "");
  write_text(lib_db("papers"), "");
  // The working directory belongs to the whole process, so it is remembered here and put back
  // before the first ASSERT, which could otherwise leave the test early and strand later tests in
  // a temporary directory.
  const fs::path before = fs::current_path();
  fs::current_path(data());
  ::testing::internal::CaptureStderr();
  auto r = vdb::init_vector_db("vector_db.sqlite");
  std::string err = ::testing::internal::GetCapturedStderr();
  fs::current_path(before);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(app::get_app_data_dir(), fs::path());
  EXPECT_EQ(registered(), (testing_strings{"default"}));
  EXPECT_EQ(err.find("Found library file"), std::string::npos) << err;
}

// What the persisted selection restores, and when every library is selected.
TEST_F(InitVectorDb, SelectionRestoreAndAutoSelection) {
  // One stored file and its expected outcome. An empty `want` stands for the fallback, in which
  // both "a" and "b" end up selected.
  struct Case {
    const char* name;
    std::optional<std::string> file;  // absent: no file
    testing_strings want;             // empty: every registered library
    bool restored_line;
  } cases[] = {
      {"order and duplicates kept", "[\"b\", \"a\", \"b\"]", {"b", "a", "b"}, true},
      {"unknown names dropped", "[\"zz\", \"a\"]", {"a"}, true},
      {"only unknown names", "[\"gone\", \"Gone\"]", {}, false},
      {"no file", std::nullopt, {}, false},
      {"not an array", "{\"a\": 1}", {}, false},
      {"not strings", "[\"a\", 1]", {}, false},
      {"malformed", "[\"a\"", {}, false},
      {"empty array", "[]", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once per test, not once per case. Without this reset the selection of the
    // previous case would still be in memory, and a selection already there suppresses the
    // automatic one.
    vdb::testing::reset_registry();
    // The "no file" case needs the file of the case before it gone; removing a missing file is not
    // an error.
    fs::remove(data() / "selected_libraries.json");
    write_text(lib_db("a"), "");
    write_text(lib_db("b"), "");
    if (c.file) write_text(data() / "selected_libraries.json", *c.file);

    std::string err = init();

    testing_strings got = selected();
    if (c.want.empty()) {
      // The order of an automatic selection is not fixed by this test, so the names are sorted
      // first. For the same reason the log check below stops at the opening quote of the list.
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, (testing_strings{"a", "b"}));
      EXPECT_NE(err.find("[init_vector_db] No libraries selected; auto-selecting all: [\""), std::string::npos)
          << err;
    } else {
      EXPECT_EQ(got, c.want);
      EXPECT_NE(err.find("[init_vector_db] Restored selected libraries from disk: " + vdb::debug_list(c.want) +
                         "\n"),
                std::string::npos)
          << err;
    }
    // The line appears only when at least one stored name survives: "zz", "a" restores "a" and
    // prints it, while "gone", "Gone" leaves nothing and goes on to the automatic selection.
    EXPECT_EQ(err.find("Restored") != std::string::npos, c.restored_line);
    // The automatic selection is not written back.
    if (c.file) {
      // Even a malformed or outdated file stays byte for byte as it was; start-up reads it but
      // does not repair it.
      EXPECT_EQ(read_text(data() / "selected_libraries.json"), *c.file);
    } else {
      EXPECT_FALSE(fs::exists(data() / "selected_libraries.json"));
    }
  }
}

// A FIFO or a device where the selection file belongs is not read (start-up
// would wait or fill memory): it counts as no stored selection, and saying so.
TEST_F(InitVectorDb, SpecialFileInPlaceOfTheSelectionIsNotRead) {
  const fs::path file = data() / "selected_libraries.json";
  for (const auto& c : testing_support::kSpecialFiles) {
    SCOPED_TRACE(c.name);
    vdb::testing::reset_registry();
    // From the second case on, a regular file saved at the end of the previous case stands here,
    // and the special file has to take its place.
    fs::remove(file);
    write_text(lib_db("a"), "");
    c.make(file);
    // Opening a FIFO for reading normally blocks until a writer appears, so init() runs under a
    // time limit instead of hanging the whole test run.
    std::string err = testing_support::within(std::chrono::seconds(60), [&] { return init(); });
    EXPECT_NE(err.find("[init_vector_db] Could not read selected_libraries.json: not a regular file\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(selected(), (testing_strings{"a"}));
    // Saving a selection puts a real file in its place.
    ASSERT_TRUE(vdb::set_selected_libraries({"a"}).ok());
    // symlink_status does not follow links, so a symbolic link that merely points at a regular
    // file would not pass.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    EXPECT_EQ(read_text(file), "[\n  \"a\"\n]");
  }
}

TEST_F(InitVectorDb, AnExistingSelectionIsKeptWhenNothingIsStored) {
  write_text(lib_db("a"), "");
  write_text(lib_db("b"), "");
  init();
  ASSERT_TRUE(vdb::set_selected_libraries({"b"}).ok());
  // With the file gone, only the selection in memory can explain the result. The registry is
  // deliberately not reset before the second init().
  fs::remove(data() / "selected_libraries.json");
  std::string err = init();
  EXPECT_EQ(selected(), (testing_strings{"b"}));
  EXPECT_EQ(err.find("auto-selecting"), std::string::npos) << err;
}

// The starting state is a helper to be called rather than part of SetUp, because some tests here
// need other libraries and one needs a registry without a data directory.
class Selection : public RegistryTest {
 protected:
  // Libraries "a" and "b", "a" selected and stored; the selection file.
  fs::path start_with_a_selected() {
    write_text(lib_db("a"), "");
    write_text(lib_db("b"), "");
    // Must come after the files are written and before the selection: start-up registers what it
    // finds on disk, and selecting an unregistered name is refused.
    init();
    // Narrows the automatic selection of both libraries to "a" and creates the file, which
    // start-up alone does not do.
    EXPECT_TRUE(vdb::set_selected_libraries({"a"}).ok());
    return data() / "selected_libraries.json";
  }
};

TEST_F(Selection, SetWritesTheFileByteForByte) {
  write_text(lib_db("papers"), "");
  write_text(lib_db("b"), "");
  init();
  const fs::path file = data() / "selected_libraries.json";

  ASSERT_TRUE(vdb::set_selected_libraries({"papers"}).ok());
  // The format is fixed: two-space indentation, one name per line and no newline at the end.
  EXPECT_EQ(read_text(file), "[\n  \"papers\"\n]");

  ASSERT_TRUE(vdb::set_selected_libraries({"b", "papers", "b"}).ok());
  // Order and duplicates are stored as given, neither sorted nor merged.
  EXPECT_EQ(read_text(file), "[\n  \"b\",\n  \"papers\",\n  \"b\"\n]");
  EXPECT_EQ(selected(), (testing_strings{"b", "papers", "b"}));

  // Clearing the selection is allowed and stored as "[]". It lasts for the running process, but a
  // fresh start treats an empty array as nothing stored and selects every library.
  ASSERT_TRUE(vdb::set_selected_libraries({}).ok());
  EXPECT_EQ(read_text(file), "[]");
  EXPECT_TRUE(selected().empty());
}

// The file is replaced whole, never truncated and rewritten in place: a
// reader (or a kill) between the two would find it empty, and the next
// start would then select every library. A second name for the old file
// shows the difference: it keeps the old bytes.
TEST_F(Selection, SetReplacesTheFileInsteadOfRewritingIt) {
  const fs::path file = start_with_a_selected();
  fs::create_hard_link(file, data() / "old-selection");

  ASSERT_TRUE(vdb::set_selected_libraries({"b"}).ok());
  EXPECT_EQ(read_text(file), "[\n  \"b\"\n]");
  EXPECT_EQ(read_text(data() / "old-selection"), "[\n  \"a\"\n]");
  EXPECT_FALSE(fs::exists(data() / "selected_libraries.tmp"));
}

TEST_F(Selection, AFailedWriteKeepsTheStoredSelection) {
  const fs::path file = start_with_a_selected();
  // The temporary file cannot be made.
  platform::fs::testing::ScopedPathFailure refused(file, EACCES,
                                                   platform::fs::testing::ScopedPathFailure::Scope::TemporaryOf);
  auto r = vdb::set_selected_libraries({"b"});
  ASSERT_FALSE(r.ok());
  // The temporary name has a variable part between ".selected_libraries.json." and ".tmp", so the
  // message is checked from both ends instead of as a whole.
  EXPECT_TRUE(r.error().starts_with("Write selected libraries: Create temp file " +
                                    (data() / ".selected_libraries.json.").string()))
      << r.error();
  EXPECT_TRUE(r.error().ends_with(".tmp: Permission denied (os error 13)")) << r.error();
  // The failure comes before the rename, so the stored file still holds the previous selection.
  EXPECT_EQ(read_text(file), "[\n  \"a\"\n]");
}

TEST_F(Selection, AnUnknownNameChangesNothing) {
  write_text(lib_db("papers"), "");
  init();
  ASSERT_TRUE(vdb::set_selected_libraries({"papers"}).ok());
  // "papers" is valid, but the list is accepted or refused as a whole. The error names the first
  // unknown entry, "Papers", although "other" is unknown too.
  auto r = vdb::set_selected_libraries({"papers", "Papers", "other"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Library 'Papers' does not exist");
  EXPECT_EQ(selected(), (testing_strings{"papers"}));
  EXPECT_EQ(read_text(data() / "selected_libraries.json"), "[\n  \"papers\"\n]");
}

TEST_F(Selection, AFailedWriteKeepsTheNewSelectionInMemory) {
  write_text(lib_db("papers"), "");
  init();
  // Made only after init(), so start-up does not meet it. The temporary file can still be written;
  // the step that fails is the final rename, since a file cannot replace a directory.
  fs::create_directory(data() / "selected_libraries.json");  // cannot be replaced
  auto r = vdb::set_selected_libraries({"papers"});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("Write selected libraries: Rename " + (data() / ".selected_libraries.json.").string()))
      << r.error();
  EXPECT_TRUE(r.error().ends_with(".tmp -> " + (data() / "selected_libraries.json").string() +
                                  ": Is a directory (os error 21)"))
      << r.error();
  std::size_t entries = 0;
  // Each comparison adds 0 or 1, so the sum counts the leftover ".tmp" entries.
  for (const auto& e : fs::directory_iterator(data())) entries += e.path().filename().string().ends_with(".tmp");
  EXPECT_EQ(entries, 0u) << "the temporary file is removed";
  EXPECT_EQ(selected(), (testing_strings{"papers"}));
}

TEST_F(Selection, PersistWithoutDataDirectory) {
  // No init() ran and SetUp cleared the registry, so there is no data directory. That "a" is not
  // registered plays no part in the error.
  auto r = vdb::persist_selected_libraries({"a"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "App data directory not set");
}

TEST_F(Selection, TraceLinesFollowTheSwitchAtEveryCall) {
  write_text(lib_db("a b"), "");
  init();
  {
    // The value is accepted with surrounding blanks and in mixed case, so it is trimmed and
    // compared without regard to case.
    ScopedEnv on("VORELLE_DEBUG_LIBRARY_SELECTION", " Yes ");
    ::testing::internal::CaptureStderr();
    // The count in the trace is the length of the list, so the same name given twice is reported
    // as 2.
    ASSERT_TRUE(vdb::set_selected_libraries({"a b", "a b"}).ok());
    (void)vdb::get_selected_libraries();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[library_selection] set_selected_paper_libraries (2): [\"a b\", \"a b\"]\n"
              "[library_selection] get_selected_paper_libraries -> 2 lib(s): [\"a b\", \"a b\"]\n");
  }
  // "on" and "y" look affirmative but leave the trace off; only particular words enable it.
  for (const char* off : {"0", "on", "", "y"}) {
    // The registry is not initialised again between values, so the switch cannot be cached at
    // start-up or on first use.
    ScopedEnv env("VORELLE_DEBUG_LIBRARY_SELECTION", off);
    ::testing::internal::CaptureStderr();
    (void)vdb::get_selected_libraries();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << off;
  }
}

using Registry = RegistryTest;

TEST_F(Registry, ListLibrariesJoinsRegisteredNamesAndFilesOnDisk) {
  write_text(legacy(), "");
  init();
  ASSERT_TRUE(vdb::create_library("zeta").ok());
  write_text(lib_db("alpha"), "");  // after start-up: on disk, not registered
  // A file without a name between prefix and suffix is skipped by this listing as well as by
  // start-up.
  write_text(data() / "vector_db_.sqlite", "");
  auto all = vdb::list_libraries();
  ASSERT_TRUE(all.ok());
  // "zeta" is both registered and on disk yet appears once, "alpha" comes from the disk alone, and
  // the joined list is sorted.
  EXPECT_EQ(*all, (testing_strings{"alpha", "default", "zeta"}));
  EXPECT_EQ(registered(), (testing_strings{"default", "zeta"}));
}

TEST_F(Registry, ListingAndCreationNeedTheDataDirectory) {
  // Without init() there is no directory to scan or create in, and both calls report that instead
  // of falling back to the working directory.
  auto all = vdb::list_libraries();
  ASSERT_FALSE(all.ok());
  EXPECT_EQ(all.error(), "App data directory not set");
  auto made = vdb::create_library("papers");
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error(), "App data directory not set");
}

TEST_F(Registry, CreateMakesTheSchemaAndRegistersWithoutSelecting) {
  init();
  // The blanks belong to the name: they are kept in the registry key and in the file name, not
  // trimmed.
  ASSERT_TRUE(vdb::create_library(" spaced ").ok());
  EXPECT_EQ(registered(), (testing_strings{" spaced "}));
  EXPECT_EQ(vdb::get_library_db_path(" spaced "), lib_db(" spaced "));
  // Counts the four expected tables in SQLite's own catalogue, so a missing one gives less than 4.
  EXPECT_EQ(vtest::query_int(lib_db(" spaced "),
                             "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('vector_chunks', "
                             "'document_metadata', 'library_kv', 'document_full_text')"),
            4);
  // Nothing was selected at start-up either, as the directory was empty. A caller that wants the
  // new library searched has to select it.
  EXPECT_TRUE(selected().empty());
}

TEST_F(Registry, CreatingARegisteredNameTouchesNothing) {
  init();
  ASSERT_TRUE(vdb::create_library("papers").ok());
  // A copy of the handle, kept to compare its chunk map with the registry's after the second
  // creation.
  vdb::VectorDB before = vdb::get_vector_db_manager()->libraries.at("papers");
  // Deleting the file behind the registry's back makes a repeated creation visible: had the second
  // call run the schema set-up again, the file would be back.
  fs::remove(lib_db("papers"));
  ASSERT_TRUE(vdb::create_library("papers").ok());
  EXPECT_FALSE(fs::exists(lib_db("papers"))) << "the file is not made again";
  // The same handle: it still shares the chunk map of the first one.
  EXPECT_EQ(&vdb::get_vector_db_manager()->libraries.at("papers").chunks(), &before.chunks());
}

TEST_F(Registry, CreateTakesTheNameOutOfTheDeletedSet) {
  init();
  // Marking needs no existing library, so the name can be in the deleted set before anything
  // called "papers" was created.
  vdb::mark_library_deleted("papers");
  ASSERT_TRUE(vdb::is_library_deleted("papers"));
  ASSERT_TRUE(vdb::create_library("papers").ok());
  EXPECT_FALSE(vdb::is_library_deleted("papers"));
}

TEST_F(Registry, CreateRefusesNamesThatWouldReachAnotherPath) {
  init();
  // The explicit length 5 keeps the NUL and the "x" after it. Without it the string would end at
  // "nul", which is an acceptable name.
  for (const std::string& name : testing_strings{"../escape", "a/b", "a\\b", "a..b", "..", ".", "tab\there",
                                                "line\nbreak", std::string("nul\0x", 5), "del\x7f"}) {
    auto r = vdb::create_library(name);
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error(), "Invalid library name for path: " + name);
  }
  EXPECT_TRUE(registered().empty());
  // Outside the data directory a climbing name lands beside it. Only that
  // level is looked at: the folders below it belong to tests running at the
  // same time, which may well hold an "escape" of their own.
  std::vector<std::string> entries;
  for (const auto& e : fs::directory_iterator(data().parent_path())) {
    if (e.path().filename().string().find("escape") != std::string::npos) entries.push_back(e.path());
  }
  EXPECT_TRUE(entries.empty());
  // The refusal comes before any file is made, so no partial database or folder remains.
  EXPECT_TRUE(fs::is_empty(data()));
  // Other scripts, blanks and dots inside are fine.
  for (const std::string& name : testing_strings{"Bibliothèque", "論文", "a.b", "v1.2 notes"}) {
    EXPECT_TRUE(vdb::create_library(name).ok()) << name;
    EXPECT_TRUE(fs::exists(lib_db(name))) << name;
  }
}

TEST_F(Registry, LibraryDataDir) {
  init();
  struct Case {
    std::string name;
    std::string want;  // a path below data()/libraries, or the error
  } cases[] = {
      {" padded ", (data() / "libraries" / " padded ").string()},
      {"   ", "Library name cannot be empty"},
      {"", "Library name cannot be empty"},
      {"a..b", "Invalid library name for path: a..b"},
      {"a/b", "Invalid library name for path: a/b"},
      {"a\\b", "Invalid library name for path: a\\b"},
  };
  // A name of blanks alone counts as empty, while " padded " passes and keeps its blanks in the
  // path. Trimming is used only to judge emptiness.
  for (const auto& c : cases) {
    auto r = vdb::get_library_data_dir(c.name);
    EXPECT_EQ(r.ok() ? r->string() : r.error(), c.want) << c.name;
  }
  // The call only works out the path; creating the folder is left to whoever writes into it.
  EXPECT_FALSE(fs::exists(data() / "libraries"));
}

TEST_F(Registry, DeletedSetUsesTheCanonicalDefault) {
  EXPECT_EQ(vdb::canonical_library_name_for_deletion("DeFaUlT"), "default");
  // Only the exact word in any case is folded. A leading blank makes it a different name, which is
  // returned unchanged.
  EXPECT_EQ(vdb::canonical_library_name_for_deletion(" default"), " default");
  vdb::mark_library_deleted("DEFAULT");
  EXPECT_TRUE(vdb::is_library_deleted("default"));
  EXPECT_TRUE(vdb::is_library_deleted("Default"));
  // Names other than the default keep their case, so marking "Papers" does not hide a library
  // called "papers".
  vdb::mark_library_deleted("Papers");
  EXPECT_TRUE(vdb::is_library_deleted("Papers"));
  EXPECT_FALSE(vdb::is_library_deleted("papers"));
}

TEST_F(Registry, GetVectorDbSharesTheDefaultHandleOrGivesAnInMemoryOne) {
  init();
  // The data directory is empty, so no default library is registered and the call falls back to a
  // database without a path.
  auto fresh = vdb::get_vector_db();
  EXPECT_FALSE(fresh->db.db_path().has_value());
  auto count = fresh->db.count();
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 0u);
  EXPECT_NE(vdb::get_vector_db().get(), fresh.get()) << "a new holder on every call";

  make_library(legacy(), 3);
  // A second start-up without a reset picks up the legacy file that now exists and registers it as
  // "default".
  init();
  auto holder = vdb::get_vector_db();
  ASSERT_EQ(holder->db.db_path(), legacy());
  // Loads through the copy in the holder. Start-up only registered the file, so the registry's
  // chunk map is still empty until this call.
  ASSERT_TRUE(holder->db.ensure_loaded().ok());
  // The registry's handle sees what the copy loaded.
  const auto& registry_handle = vdb::get_vector_db_manager()->libraries.at("default");
  // The chunk map is shared between handles, so it is read under its own lock, in shared mode
  // because nothing is changed.
  std::shared_lock lock(registry_handle.chunks().lock);
  EXPECT_EQ(registry_handle.chunks().chunks.size(), 3u);
}

using StaleFlags = RegistryTest;

TEST_F(StaleFlags, ClearsTheFlagsThatInterruptedImportsLeft) {
  make_library(lib_db("papers"), 0);
  make_library(lib_db("notes"), 0);
  make_library(lib_db("gone"), 0);
  make_library(legacy(), 0);
  for (const char* n : {"papers", "gone"}) ASSERT_TRUE(vdb::storage::set_folder_import_in_progress(lib_db(n), true).ok());
  // A value other than "1", written through the general key-value call, to show that the clean-up
  // compares the text exactly and not just for presence.
  ASSERT_TRUE(vdb::storage::set_library_kv(lib_db("notes"), "folder_import_in_progress", "yes").ok());
  ASSERT_TRUE(vdb::storage::set_folder_import_in_progress(legacy(), true).ok());
  init();
  // Marked after init(), so "gone" is registered like the others and is passed over because of the
  // deleted set, not because it is unknown.
  vdb::mark_library_deleted("gone");

  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(vdb::clear_stale_folder_import_flags_on_startup().ok());
  // The whole output is compared: "default" comes before "papers", and neither "gone" nor "notes"
  // gets a line.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[vector_db] cleared stale folder_import_in_progress for \"default\"\n"
            "[vector_db] cleared stale folder_import_in_progress for \"papers\"\n");

  // The dereference unwraps the result and leaves an optional, where nullopt means the key has no
  // value. A cleared flag is thus removed, not set to "0".
  auto flag = [](const fs::path& db) { return *vdb::storage::get_library_kv(db, "folder_import_in_progress"); };
  EXPECT_EQ(flag(lib_db("papers")), std::nullopt);
  EXPECT_EQ(flag(legacy()), std::nullopt);
  EXPECT_EQ(flag(lib_db("gone")), "1") << "a deleted library is left alone";
  EXPECT_EQ(flag(lib_db("notes")), "yes") << "only exactly \"1\" is a stale flag";
}

TEST_F(StaleFlags, AnyCaseOfDefaultReachesTheLegacyLibrary) {
  make_library(legacy(), 0);
  ASSERT_TRUE(vdb::storage::set_folder_import_in_progress(legacy(), true).ok());
  init();
  ::testing::internal::CaptureStderr();
  // The name is folded to find the library, but the log line repeats it as the caller wrote it.
  ASSERT_TRUE(vdb::clear_folder_import_in_progress_if_set("DEFAULT").ok());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[vector_db] cleared stale folder_import_in_progress for \"DEFAULT\"\n");
  EXPECT_EQ(*vdb::storage::get_library_kv(legacy(), "folder_import_in_progress"), std::nullopt);
  // Unregistered: nothing to do, nothing created.
  EXPECT_TRUE(vdb::clear_folder_import_in_progress_if_set("nowhere").ok());
  EXPECT_FALSE(fs::exists(lib_db("nowhere")));
}

using Warmup = RegistryTest;

// Replaces the milliseconds of the warm-up lines ("12ms") by "Nms".
std::string without_times(const std::string& s) {
  // Walks the text in runs of digits: j ends one past the run that starts at i. For "in 12ms" the
  // run "12" is followed by "ms", so "N" is written and the scan resumes at "ms", giving "in Nms".
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
    // j may equal the size of the string here, which compare accepts; it then sees an empty rest
    // and reports a difference.
    if (j > i && s.compare(j, 2, "ms") == 0) {
      out += "N";
    } else {
      out.append(s, i, j - i);
      // With no digit at i the append above copied nothing, so one character is taken and j moved
      // on; otherwise the loop would never advance. A digit run without "ms" is copied whole and
      // unchanged.
      if (j == i) out += s[j++];
    }
    i = j;
  }
  return out;
}

TEST_F(Warmup, LoadsTheSelectedLibrariesInSelectionOrder) {
  // With a limit of 10, the 11 chunks of "large" exceed it and stay on disk, while the 4 of
  // "small" are loaded into memory.
  ScopedEnv threshold("VORELLE_VECTOR_CHUNKS_MEMORY_MAX", "10");
  make_library(lib_db("small"), 4);
  make_library(lib_db("large"), 11);
  make_library(lib_db("unselected"), 2);
  write_text(lib_db("broken"), "this is not a database");
  init();
  // "broken" must still be registered at this point, since selecting an unknown name is refused.
  // It could be registered at all because start-up does not open the files.
  ASSERT_TRUE(vdb::set_selected_libraries({"large", "small", "broken"}).ok());
  vdb::get_vector_db_manager()->libraries.erase("broken");  // selected but no longer registered: passed over

  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(vdb::warmup_libraries_sync().ok());
  std::string err = without_times(::testing::internal::GetCapturedStderr());

  // rfind with position 0 tests for a prefix. The announcement lists the selection as stored,
  // including the name that is no longer registered.
  EXPECT_EQ(err.rfind("[warmup_libraries_sync] loading libraries: [\"large\", \"small\", \"broken\"]\n", 0), 0u)
      << err;
  EXPECT_NE(err.find("[warmup_libraries_sync] loaded library \"large\" in Nms disk_only_index=true\n"),
            std::string::npos)
      << err;
  // The finishing line must follow directly after "small", which shows both that "small" came last
  // and that "broken" printed nothing.
  EXPECT_NE(err.find("[warmup_libraries_sync] loaded library \"small\" in Nms disk_only_index=false\n"
                     "[warmup_libraries_sync] finished in Nms total\n"),
            std::string::npos)
      << err;
  auto& libs = vdb::get_vector_db_manager()->libraries;
  EXPECT_EQ(libs.at("small").chunks().chunks.size(), 4u);
  EXPECT_TRUE(libs.at("large").disk_only());
  // A library kept on disk counts as loaded although its chunk map stays empty, so an empty map
  // alone does not mean that loading was skipped.
  EXPECT_TRUE(libs.at("large").chunks().chunks.empty());
  EXPECT_TRUE(libs.at("unselected").chunks().chunks.empty());
}

TEST_F(Warmup, AFailingLibraryIsReportedAndTheRestGoOn) {
  // These bytes are not an SQLite database, which only shows when the library is loaded. Unlike in
  // the test above, it stays registered, so the warm-up really tries it.
  write_text(lib_db("broken"), std::string(4096, 'x'));
  make_library(lib_db("ok"), 2);
  init();
  ASSERT_TRUE(vdb::set_selected_libraries({"broken", "ok"}).ok());
  ::testing::internal::CaptureStderr();
  // A library that cannot be loaded does not fail the warm-up as a whole; the caller learns of it
  // only from the log line.
  ASSERT_TRUE(vdb::warmup_libraries_sync().ok());
  std::string err = without_times(::testing::internal::GetCapturedStderr());
  EXPECT_NE(err.find("[warmup_libraries_sync] ensure_loaded(\"broken\") failed in Nms: "), std::string::npos) << err;
  EXPECT_NE(err.find("[warmup_libraries_sync] loaded library \"ok\" in Nms disk_only_index=false\n"),
            std::string::npos)
      << err;
  // "ok" stands after "broken" in the selection, so its two chunks in memory show that the loop
  // went on past the failure.
  EXPECT_EQ(vdb::get_vector_db_manager()->libraries.at("ok").chunks().chunks.size(), 2u);
}

}  // namespace
