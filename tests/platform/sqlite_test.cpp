/*
 * Checks that a lock conflict is recognised by SQLite's numeric result code and not by the error
 * text. One test feeds codes straight to is_lock_conflict, the other provokes failures between two
 * connections to the same database file. There the code is read from the connection right after
 * each failing call, before another call on it can replace it.
 */
#include "platform/sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "test_support.h"

namespace {

using platform::sqlite::Connection;
using platform::sqlite::is_lock_conflict;

TEST(SqliteLockConflict, ToldByTheResultCode) {
  // Extended codes keep their primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
  // 255 is 5, SQLITE_BUSY. SQLITE_IOERR_LOCK has a lock in its name only, its primary code being
  // SQLITE_IOERR.
  struct Case {
    int code;
    bool conflict;
  } cases[] = {
      {SQLITE_BUSY, true},          {SQLITE_BUSY_RECOVERY, true},  {SQLITE_BUSY_SNAPSHOT, true},
      {SQLITE_BUSY_TIMEOUT, true},  {SQLITE_LOCKED, true},         {SQLITE_LOCKED_SHAREDCACHE, true},
      {SQLITE_LOCKED_VTAB, true},   {SQLITE_OK, false},            {SQLITE_ERROR, false},
      {SQLITE_CONSTRAINT, false},   {SQLITE_CONSTRAINT_TRIGGER, false}, {SQLITE_IOERR_LOCK, false},
      {SQLITE_READONLY, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_lock_conflict(c.code), c.conflict) << c.code;
}

Connection open(const std::filesystem::path& p) {
  auto c = Connection::open(p.native());
  if (!c) throw std::runtime_error(c.error());
  return std::move(c).value();
}

TEST(SqliteLockConflict, LastErrorCodeOfARealConflictAndOfALookAlike) {
  testing_support::TempDir dir;
  const auto db = dir / "t.sqlite";
  Connection holder = open(db);
  ASSERT_TRUE(holder.execute_batch("CREATE TABLE t (x);"
                                   "CREATE TABLE u (x);"
                                   "CREATE TRIGGER no_u BEFORE INSERT ON u "
                                   "BEGIN SELECT RAISE(ABORT, 'database is locked'); END;")
                  .ok());
  Connection other = open(db);
  // With no timeout a blocked write fails at once. Waiting would be pointless, since the holder
  // commits later on this same thread.
  ASSERT_TRUE(other.set_busy_timeout(0).ok());

  // A trigger's message that reads like a lock is not one.
  auto fake = other.execute_batch("INSERT INTO u VALUES (1)");
  ASSERT_FALSE(fake.ok());
  EXPECT_EQ(fake.error(), "database is locked");
  EXPECT_EQ(other.last_error_code(), SQLITE_CONSTRAINT_TRIGGER);
  EXPECT_FALSE(is_lock_conflict(other.last_error_code()));

  // A write while another connection holds the write lock is one, whether
  // it fails in a batch or in a prepared statement.
  ASSERT_TRUE(holder.execute_batch("BEGIN IMMEDIATE").ok());
  auto batch = other.execute_batch("INSERT INTO t VALUES (1)");
  ASSERT_FALSE(batch.ok());
  EXPECT_TRUE(is_lock_conflict(other.last_error_code())) << other.last_error_code();
  // Preparing succeeds despite the held write lock; the conflict appears when the statement runs.
  auto st = other.prepare("INSERT INTO t VALUES (2)");
  ASSERT_TRUE(st.ok()) << st.error();
  ASSERT_FALSE(st->run().ok());
  EXPECT_TRUE(is_lock_conflict(other.last_error_code())) << other.last_error_code();
  ASSERT_TRUE(holder.execute_batch("COMMIT").ok());
}

}  // namespace
