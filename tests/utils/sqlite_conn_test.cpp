/*
 * Tests how SQLite files are created, opened and removed. Creation must put a complete database at
 * a free path or leave the folder as it was, also when several callers race. Opening applies
 * common settings and names the step that failed. Removal takes the database with its -wal and
 * -shm files and retries busy ones; most of its tests pass in a fake set of operations that
 * scripts errors and records sleeps and checkpoints, so long retry runs finish without waiting.
 */
#include "utils/sqlite_conn.h"

#include "calls_at_once.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using utils::sqlite_conn::RemoveOps;

using TempDir = testing_support::TempDir;

// The stream is a temporary, so it is closed and the file written before the next statement runs.
// The removal tests need only a file under the name, not a database.
void touch(const fs::path& p) { std::ofstream(p) << "x"; }

// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  // Directory iteration has no fixed order, so sorting is what lets whole listings be compared. A
  // full listing also exposes leftover staging, -wal or -shm files.
  std::sort(names.begin(), names.end());
  return names;
}

// Set-up step for the creation tests. Its single row makes a count of 1 mean that the whole batch
// ran, and ran once.
platform::Result<void> make_notes(platform::sqlite::Connection& conn) {
  return conn.execute_batch("CREATE TABLE notes (x); INSERT INTO notes VALUES (1);");
}

// Fails only after the table exists, so there is real work to throw away.
platform::Result<void> fail_half_way(platform::sqlite::Connection& conn) {
  if (auto r = conn.execute_batch("CREATE TABLE notes (x)"); !r) return r;
  return platform::err("set-up failed");
}

std::int64_t notes_in(const fs::path& db) {
  auto conn = utils::sqlite_conn::open_configured(db);
  // Throws because the ASSERT macros work only in functions that return void.
  if (!conn) throw std::runtime_error(conn.error());
  return conn->query_int64("SELECT count(*) FROM notes").value();
}

TEST(CreateNewFileStaged, ANewFileArrivesWholeAndAlone) {
  TempDir dir;
  const fs::path db = dir / "new.sqlite";
  ASSERT_TRUE(utils::sqlite_conn::create_new_file_staged(db, &make_notes));
  // An exact listing: neither a staging file nor a -wal or -shm file may remain beside the new
  // database.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"new.sqlite"});
  EXPECT_EQ(notes_in(db), 1);
  auto conn = utils::sqlite_conn::open_configured(db);
  ASSERT_TRUE(conn.ok()) << conn.error();
  EXPECT_EQ(conn->query_text("PRAGMA journal_mode").value(), std::optional<std::string>("wal"));
  // The value 2 is FULL. The setting belongs to a connection and is not stored in the file, so
  // this checks what a later opener gets.
  EXPECT_EQ(conn->query_int64("PRAGMA synchronous").value(), 2) << "syncing is off only while the file is built";
}

TEST(CreateNewFileStaged, WhatStandsAtThePathIsLeftAlone) {
  TempDir dir;
  const fs::path db = dir / "kept.sqlite";
  {
    // The inner block closes this connection before the folder is listed. Closing the last
    // connection folds the WAL into the database and removes the side files.
    auto conn = utils::sqlite_conn::open_configured(db);
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn->execute_batch("CREATE TABLE mine (x)").ok());
  }
  const fs::path link = dir / "link.sqlite";
  // A link to nowhere is the hard case: a check that follows links reports that nothing exists
  // there, yet the name is taken.
  fs::create_symlink(dir / "nowhere.sqlite", link);
  for (const fs::path& p : {db, link}) {
    SCOPED_TRACE(p.string());
    EXPECT_FALSE(utils::sqlite_conn::create_new_file_staged(p, &make_notes));
  }
  // "nowhere.sqlite" is absent, so the database was not created through the link either.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"kept.sqlite", "link.sqlite"}));
  auto conn = utils::sqlite_conn::open_configured(db);
  // The failed call must not have run its set-up step inside the existing database.
  EXPECT_EQ(conn->query_int64("SELECT count(*) FROM sqlite_master WHERE name = 'notes'").value(), 0);
  EXPECT_FALSE(utils::sqlite_conn::create_new_file_staged(dir / "no/such/dir/x.sqlite", &make_notes));
}

TEST(CreateNewFileStaged, AFailedSetUpLeavesNothingBehind) {
  TempDir dir;
  // The table was already created when the step failed, so the empty listing below shows that the
  // half-built file was removed.
  EXPECT_FALSE(utils::sqlite_conn::create_new_file_staged(dir / "new.sqlite", &fail_half_way));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
}

TEST(CreateNewFileStaged, OpenersAtOnceGetOneWholeFile) {
  TempDir dir;
  const fs::path db = dir / "new.sqlite";
  const auto made = testing_support::results_of_calls_at_once(
      6, [&](int) { return utils::sqlite_conn::create_new_file_staged(db, &make_notes) ? "made" : ""; });
  // One caller wins and the other five get an error; finding the file already made does not count
  // as success.
  EXPECT_EQ(std::count(made.begin(), made.end(), "made"), 1);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"new.sqlite"});
  // A single row shows that the losers did not add theirs to the winner's file.
  EXPECT_EQ(notes_in(db), 1);
}

TEST(OpenConfigured, FreshPathGetsTheCommonSettings) {
  TempDir dir;
  fs::path db = dir / "fresh.sqlite";
  auto conn = utils::sqlite_conn::open_configured(db);
  ASSERT_TRUE(conn.ok()) << conn.error();
  EXPECT_TRUE(fs::exists(db));
  EXPECT_EQ(conn->query_text("PRAGMA journal_mode").value(), std::optional<std::string>("wal"));
  EXPECT_EQ(conn->query_int64("PRAGMA busy_timeout").value(), 5000);
  // SQLite normally leaves foreign keys off for each new connection, so every open has to switch
  // them on.
  EXPECT_EQ(conn->query_int64("PRAGMA foreign_keys").value(), 1);
}

TEST(OpenConfigured, OpenFailuresNameTheContext) {
  TempDir dir;
  auto missing_dir = utils::sqlite_conn::open_configured(dir / "no/such/dir/x.sqlite");
  ASSERT_FALSE(missing_dir.ok());
  EXPECT_EQ(missing_dir.error(), "Failed to open database: unable to open database file");

  // C strings end at the first NUL, so passing this path on unchecked would open a file named "a".
  // The last check of this test makes sure no such file appeared.
  std::string with_nul = (dir / "a").string() + std::string(1, '\0') + "b";
  auto nul = utils::sqlite_conn::open_configured(fs::path(with_nul));
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error().rfind("Failed to open database: ", 0), 0u) << nul.error();
  EXPECT_FALSE(fs::exists(dir / "a"));
}

TEST(OpenConfigured, ConfigurationFailureClosesAndSaysSo) {
  // A file that is not a database opens (SQLite reads lazily) but the first
  // pragma fails.
  TempDir dir;
  fs::path bogus = dir / "bogus.sqlite";
  // 4096 bytes without the SQLite header: long enough to be read as a page, but not a database.
  std::ofstream(bogus) << std::string(4096, 'z');
  auto conn = utils::sqlite_conn::open_configured(bogus);
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error(), "Failed to configure database: file is not a database");
}

// Remove operations that fail on chosen files and record every call.
struct FakeFs {
  // Indexed by call number, with the last entry repeating. {EBUSY, EBUSY, EBUSY, 0} fails three
  // times and then removes the file; {EBUSY} fails for good. A path without a script is removed at
  // the first call.
  std::map<fs::path, std::vector<int>> scripted;  // errno per call; 0 = remove for real
  std::map<fs::path, int> calls;
  std::vector<std::chrono::milliseconds> sleeps;
  // Each entry is the number of sleeps made when a checkpoint ran, so 2 means after the second
  // sleep, just ahead of the third attempt.
  std::vector<std::size_t> checkpoints_before_attempt;  // attempt = sleeps so far
  bool pretend_only = false;  // report success without removing

  // The returned operations point back to this object, so it must stay alive and in place for as
  // long as they are used.
  RemoveOps ops() {
    RemoveOps o;
    o.remove_file = [this](const fs::path& p) -> std::error_code {
      // Counts the call and yields its zero-based number, which selects the script entry below.
      int n = calls[p]++;
      auto it = scripted.find(p);
      if (it != scripted.end() && !it->second.empty()) {
        // The index is capped at the last entry: with one entry, call 40 (n = 39) still reads
        // entry 0.
        int code = it->second[std::min<std::size_t>(n, it->second.size() - 1)];
        if (code != 0) return {code, std::system_category()};
      }
      if (pretend_only) return {};
      if (::unlink(p.c_str()) != 0) return {errno, std::system_category()};
      return {};
    };
    // Records the pause without taking it; 39 pauses of 250 ms would otherwise cost almost 10
    // seconds.
    o.sleep = [this](std::chrono::milliseconds d) { sleeps.push_back(d); };
    o.checkpoint = [this](const fs::path&) { checkpoints_before_attempt.push_back(sleeps.size()); };
    return o;
  }
};

TEST(RemoveSqliteDbTree, NothingThereSucceedsAtOnce) {
  TempDir dir;
  FakeFs f;
  ASSERT_TRUE(utils::sqlite_conn::remove_sqlite_db_tree(dir / "none.sqlite", f.ops()).ok());
  // Absent files are skipped before the remove operation is called, not tried and forgiven.
  EXPECT_TRUE(f.calls.empty());
  EXPECT_TRUE(f.sleeps.empty());
  EXPECT_FALSE(fs::exists(dir / "none.sqlite"));
}

TEST(RemoveSqliteDbTree, OnlyShmIsRemovedInTheFirstAttempt) {
  TempDir dir;
  fs::path db = dir / "lib.sqlite";
  touch(dir / "lib.sqlite-shm");
  FakeFs f;
  ASSERT_TRUE(utils::sqlite_conn::remove_sqlite_db_tree(db, f.ops()).ok());
  EXPECT_FALSE(fs::exists(dir / "lib.sqlite-shm"));
  // The map holds one entry per path, so this says that only the -shm file was tried, not the two
  // missing ones.
  EXPECT_EQ(f.calls.size(), 1u);
  EXPECT_TRUE(f.sleeps.empty());
}

TEST(RemoveSqliteDbTree, RemovesALiveWalDatabaseWithTheRealOperations) {
  TempDir dir;
  fs::path db = dir / "live.sqlite";
  auto conn = utils::sqlite_conn::open_configured(db);
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(conn->execute_batch("CREATE TABLE t(x); INSERT INTO t VALUES (1);").ok());
  // The connection is still open, so its write keeps the -wal file in place. Linux allows the
  // removal of files that are in use.
  ASSERT_TRUE(fs::exists(dir / "live.sqlite-wal"));
  ASSERT_TRUE(utils::sqlite_conn::remove_sqlite_db_tree(db).ok());
  for (const char* n : {"live.sqlite", "live.sqlite-wal", "live.sqlite-shm"}) {
    EXPECT_FALSE(fs::exists(dir / n)) << n;
  }
}

TEST(RemoveSqliteDbTree, RetriesABusyFileUntilItLetsGo) {
  TempDir dir;
  fs::path db = dir / "busy.sqlite";
  touch(db);
  touch(dir / "busy.sqlite-wal");
  FakeFs f;
  f.scripted[db] = {EBUSY, EBUSY, EBUSY, 0};
  ASSERT_TRUE(utils::sqlite_conn::remove_sqlite_db_tree(db, f.ops()).ok());
  EXPECT_EQ(f.calls[db], 4);
  // The -wal file goes in the first attempt and is not visited again.
  EXPECT_EQ(f.calls[dir / "busy.sqlite-wal"], 1);
  // Four attempts have three pauses between them, each of 250 ms.
  EXPECT_EQ(f.sleeps, std::vector<std::chrono::milliseconds>(3, std::chrono::milliseconds(250)));
  EXPECT_EQ(f.checkpoints_before_attempt, std::vector<std::size_t>{2});
  EXPECT_FALSE(fs::exists(db));
}

TEST(RemoveSqliteDbTree, GivesUpAfterFortyAttemptsNamingTheLastBusyFile) {
  TempDir dir;
  fs::path db = dir / "held.sqlite";
  touch(db);
  FakeFs f;
  // The single entry repeats, so the file stays busy through every attempt.
  f.scripted[db] = {EBUSY};
  auto r = utils::sqlite_conn::remove_sqlite_db_tree(db, f.ops());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to delete database file \"" + db.string() +
                           "\": Device or resource busy (os error 16)");
  EXPECT_EQ(f.calls[db], 40);
  // One less than the attempts: there is no pause after the last failure.
  EXPECT_EQ(f.sleeps.size(), 39u);
  // In a full run checkpoints are made only twice, after 2 and after 12 pauses, and not before
  // every attempt.
  EXPECT_EQ(f.checkpoints_before_attempt, (std::vector<std::size_t>{2, 12}));
  EXPECT_TRUE(fs::exists(db));
}

TEST(RemoveSqliteDbTree, StopsAtOnceOnAnErrorThatIsNotRetryable) {
  TempDir dir;
  fs::path db = dir / "denied.sqlite";
  touch(db);
  touch(dir / "denied.sqlite-wal");
  FakeFs f;
  f.scripted[db] = {EACCES};
  auto r = utils::sqlite_conn::remove_sqlite_db_tree(db, f.ops());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to delete database file \"" + db.string() +
                           "\": Permission denied (os error 13)");
  EXPECT_EQ(f.calls[db], 1);
  // The main file is tried first and its error ends the run, so the -wal file is left untouched.
  // count() is used because operator[] would add the entry.
  EXPECT_EQ(f.calls.count(dir / "denied.sqlite-wal"), 0u);
  EXPECT_TRUE(f.sleeps.empty());
}

TEST(RemoveSqliteDbTree, FilesThatNeverDisappearEndWithStillPresent) {
  TempDir dir;
  fs::path db = dir / "ghost.sqlite";
  touch(db);
  FakeFs f;
  // Removal reports success while the file stays. The function must look at the disk again and not
  // rely on the return value.
  f.pretend_only = true;
  auto r = utils::sqlite_conn::remove_sqlite_db_tree(db, f.ops());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to delete database file \"" + db.string() + "\": still present after retries");
  EXPECT_EQ(f.sleeps.size(), 39u);
}

TEST(RemoveSqliteDbTree, NoCheckpointOnceTheMainFileIsGone) {
  TempDir dir;
  fs::path db = dir / "half.sqlite";
  touch(db);
  touch(dir / "half.sqlite-wal");
  FakeFs f;
  // Three failures carry the run past the second pause, where a checkpoint would be due; the main
  // file went in the first attempt, so none may run.
  f.scripted[dir / "half.sqlite-wal"] = {EBUSY, EBUSY, EBUSY, 0};
  ASSERT_TRUE(utils::sqlite_conn::remove_sqlite_db_tree(db, f.ops()).ok());
  EXPECT_TRUE(f.checkpoints_before_attempt.empty());
  EXPECT_EQ(f.sleeps.size(), 3u);
}

TEST(RemoveSqliteDbTree, RealCheckpointOfAMissingOrBrokenFileIsHarmless) {
  TempDir dir;
  auto ops = utils::sqlite_conn::default_remove_ops();
  ops.checkpoint(dir / "absent.sqlite");
  // SQLite by default creates a missing file on opening, so a careless checkpoint would bring back
  // a database that was just removed.
  EXPECT_FALSE(fs::exists(dir / "absent.sqlite")) << "a checkpoint never creates the database";
  std::ofstream(dir / "junk.sqlite") << "not a database";
  // Nothing is checked afterwards: the checkpoint reports no result, and the test passes if the
  // call returns normally.
  ops.checkpoint(dir / "junk.sqlite");
}

TEST(RemoveSqliteDbTree, RetryableErrors) {
  // Either the code or the text can make an error retryable. Rows with an empty text are decided
  // by the code alone, rows with code 1 by the text alone, and codes 13 and 2 with their usual
  // texts stay final.
  struct Case {
    int code;
    std::string text;
    bool retry;
  } cases[] = {
      {5, "", true},   {16, "", true},  {26, "", true},  {32, "", true},  {33, "", true},
      {13, "Permission denied (os error 13)", false},
      {2, "No such file or directory (os error 2)", false},
      {1, "The process cannot access the file because it is being used by another process", true},
      {1, "Access is denied", true},
      {1, "something (os error 32)", true},
      {1, "文件正被另一个进程使用", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utils::sqlite_conn::is_retryable_remove_error({c.code, std::system_category()}, c.text), c.retry)
        << c.code << " " << c.text;
  }
}

TEST(RemoveSqliteDbTree, QuotedPathEscapes) {
  EXPECT_EQ(utils::sqlite_conn::quoted_path("/a/b c.sqlite"), "\"/a/b c.sqlite\"");
  // Quotes, backslashes, newlines and tabs get a backslash escape, so the path stays on one line
  // of the error message.
  EXPECT_EQ(utils::sqlite_conn::quoted_path("/a\"q\\b\n\t"), "\"/a\\\"q\\\\b\\n\\t\"");
  // Other control characters are written as their code in hex, while printable letters outside
  // ASCII are kept.
  EXPECT_EQ(utils::sqlite_conn::quoted_path("/é\x01"), "\"/é\\u{1}\"");
}

}  // namespace
