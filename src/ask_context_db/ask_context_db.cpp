/*
 * Keeps chat sessions and their messages in a SQLite file and reads them back as records. An
 * operation leases a connection through open_and_set_up, prepares a statement, binds its values,
 * and either runs it or gathers the rows with collect. Writes that store a time take it once from
 * checked_now before their first statement, so the columns they fill agree. Failures travel back
 * as Result errors that add context to the cause. The lease must outlive the statements and the
 * transaction made on its connection, which the order of the local variables ensures.
 */
#include "ask_context_db/ask_context_db.h"

#include <atomic>
#include <chrono>
#include <string_view>
#include <utility>

#include "platform/json.h"
#include "platform/sqlite.h"
#include "utils/sqlite_conn.h"

namespace ask_context_db {

using platform::err;
using platform::Result;
using platform::json::ObjectWriter;
using platform::sqlite::Connection;
using platform::sqlite::Statement;
using platform::sqlite::Transaction;

namespace {

// IF NOT EXISTS lets the batch run again on a file that already has the tables, but it does not
// alter a table whose columns differ. SQLite enforces the foreign key and its cascade only on a
// connection with foreign_keys switched on, which this batch does not do itself. The TEXT primary
// keys leave the implicit rowid in place, and the list queries sort by it, so WITHOUT ROWID would
// break them.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS chat_sessions (
  id TEXT PRIMARY KEY,
  title TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS chat_messages (
  id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL,
  role TEXT NOT NULL CHECK (role IN ('user','assistant')),
  content TEXT NOT NULL,
  mention_items_json TEXT,
  created_at INTEGER NOT NULL,
  FOREIGN KEY (session_id) REFERENCES chat_sessions(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_chat_messages_session_id ON chat_messages(session_id);
CREATE INDEX IF NOT EXISTS idx_chat_sessions_updated_at ON chat_sessions(updated_at DESC);
)sql";

// Null means the system clock. It is atomic because one thread may replace the source while
// another is reading the time.
std::atomic<TimeSource> g_time_source{nullptr};

Result<void> set_up(Connection& conn) {
  if (auto r = conn.execute_batch(kSchema); !r) return err("Failed to create ask_with_context schema: " + r.error());
  return {};
}

// The connection kept between operations, the schema applied when the
// process opens the file. Never destroyed: an operation on a detached thread
// may still hold a lease when the process ends.
Result<utils::sqlite_conn::ConnectionLease> open_and_set_up() {
  // A function-local static is initialised once even if several threads make the first call
  // together, and the raw pointer means no destructor is registered for exit.
  static auto* kept = new utils::sqlite_conn::KeptConnection(&set_up);
  return kept->lease_in_app_data_dir(kFileName);
}

// Turns a clock before the epoch into an error, so the calling write stops before it stores
// anything. Zero is accepted; -1, one millisecond before 1970, is refused.
Result<std::int64_t> checked_now() {
  const std::int64_t now = now_millis();
  if (now < 0) return err("SystemTime error: the system clock is set before 1970-01-01 00:00:00 UTC");
  return now;
}

// Runs a statement that answers no rows, after binding its texts in order.
Result<void> run_with_texts(Connection& conn, std::string_view sql, std::initializer_list<std::string_view> texts) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return stmt.take_error();
  // SQLite numbers parameters from 1, so the order of the list must follow the ?N in the SQL:
  // {title, session_id} fills ?1 and ?2.
  int i = 1;
  for (std::string_view t : texts) {
    if (auto r = stmt->bind_text(i++, t); !r) return r;
  }
  return stmt->run();
}

// Steps through every row, reading each with `read`; the first failure drops
// what was read ("Row error: {cause}").
template <class Row, class Read>
Result<std::vector<Row>> collect(Statement& stmt, Read read) {
  std::vector<Row> rows;
  for (;;) {
    // Two different outcomes are tested here: a failed Result is an error, while a successful
    // false means the rows are finished.
    auto more = stmt.step();
    if (!more) return err("Row error: " + more.error());
    if (!*more) return rows;
    // The row has to be read before the next step, which moves the statement on to other column
    // values.
    auto row = read(stmt);
    if (!row) return err("Row error: " + row.error());
    rows.push_back(std::move(row).value());
  }
}

// The column numbers follow the SELECT list in list_chat_sessions, so the two must change
// together. Only the title may be NULL.
Result<ChatSessionRow> read_session(const Statement& s) {
  ChatSessionRow row;
  auto id = s.get_text(0);
  if (!id) return id.take_error();
  auto title = s.get_optional_text(1);
  if (!title) return title.take_error();
  auto created = s.get_int64(2);
  if (!created) return created.take_error();
  auto updated = s.get_int64(3);
  if (!updated) return updated.take_error();
  row.id = std::move(*id);
  row.title = std::move(*title);
  row.created_at = *created;
  row.updated_at = *updated;
  return row;
}

Result<ChatMessageRow> read_message(const Statement& s) {
  ChatMessageRow row;
  // Columns 0 to 3 land in these fields by position, matching the SELECT list in
  // get_chat_session_messages; the loop bound must equal the array's length.
  std::string* texts[] = {&row.id, &row.session_id, &row.role, &row.content};
  for (int i = 0; i < 4; ++i) {
    auto t = s.get_text(i);
    if (!t) return t.take_error();
    *texts[i] = std::move(*t);
  }
  auto mention = s.get_optional_text(4);
  if (!mention) return mention.take_error();
  auto created = s.get_int64(5);
  if (!created) return created.take_error();
  row.mention_items_json = std::move(*mention);
  row.created_at = *created;
  return row;
}

}  // namespace

void write_json(std::string& out, const ChatSessionRow& v) {
  ObjectWriter(out)
      .field("id", v.id)
      .nullable("title", v.title)
      .field("created_at", v.created_at)
      .field("updated_at", v.updated_at)
      .end();
}

// Unlike the session title, which stays in the object as null, absent mention data drops its key
// altogether.
void write_json(std::string& out, const ChatMessageRow& v) {
  ObjectWriter(out)
      .field("id", v.id)
      .field("session_id", v.session_id)
      .field("role", v.role)
      .field("content", v.content)
      .omittable("mention_items_json", v.mention_items_json)
      .field("created_at", v.created_at)
      .end();
}

std::int64_t now_millis() {
  // The acquire load pairs with the release store in set_time_source, so whatever the setter wrote
  // before installing the source is visible when it is called.
  if (TimeSource source = g_time_source.load(std::memory_order_acquire)) return source();
  // floor rounds towards the past: half a millisecond before the epoch becomes -1, which
  // checked_now refuses, where a truncating cast would give 0.
  return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void set_time_source(TimeSource source) { g_time_source.store(source, std::memory_order_release); }

// Opens a connection of its own, outside the kept one, and does not run set_up, so the caller
// cannot count on the tables being there.
Result<Connection> get_connection() { return utils::sqlite_conn::open_in_app_data_dir(kFileName); }

Result<std::vector<ChatSessionRow>> list_chat_sessions() {
  auto lease = open_and_set_up();
  if (!lease) return lease.take_error();
  // The reference points into the lease and is valid only while the lease lives. The statement is
  // declared later and is therefore destroyed first.
  Connection& conn = **lease;
  // rowid breaks ties between sessions active in the same millisecond: the
  // later created comes first.
  auto stmt = conn.prepare(
      "SELECT id, title, created_at, updated_at FROM chat_sessions ORDER BY updated_at DESC, rowid DESC");
  if (!stmt) return err("Failed to prepare list_chat_sessions: " + stmt.error());
  return collect<ChatSessionRow>(*stmt, read_session);
}

Result<std::vector<ChatMessageRow>> get_chat_session_messages(const std::string& session_id) {
  auto lease = open_and_set_up();
  if (!lease) return lease.take_error();
  Connection& conn = **lease;
  // rowid keeps messages of the same millisecond in the order appended.
  auto stmt = conn.prepare(
      "SELECT id, session_id, role, content, mention_items_json, created_at FROM chat_messages "
      "WHERE session_id = ?1 ORDER BY created_at ASC, rowid ASC");
  if (!stmt) return err("Failed to prepare get_chat_session_messages: " + stmt.error());
  if (auto r = stmt->bind_text(1, session_id); !r) return err("Failed to query get_chat_session_messages: " + r.error());
  return collect<ChatMessageRow>(*stmt, read_message);
}

Result<void> create_chat_session(const std::string& id, const std::optional<std::string>& title) {
  auto lease = open_and_set_up();
  if (!lease) return lease.take_error();
  Connection& conn = **lease;
  auto now = checked_now();
  if (!now) return now.take_error();
  // Collecting the prepare, bind and run steps in one lambda gives their failures a single exit,
  // where the prefix is added once.
  auto insert = [&]() -> Result<void> {
    auto stmt = conn.prepare(
        "INSERT INTO chat_sessions (id, title, created_at, updated_at) VALUES (?1, ?2, ?3, ?3)");
    if (!stmt) return stmt.take_error();
    if (auto r = stmt->bind_text(1, id); !r) return r;
    if (auto r = stmt->bind_text(2, title.value_or("")); !r) return r;
    // ?3 appears twice in the statement, so a new session starts with created_at equal to
    // updated_at.
    if (auto r = stmt->bind_int64(3, *now); !r) return r;
    // A duplicate id violates the primary key and fails here; the existing session is left as it
    // was.
    return stmt->run();
  };
  if (auto r = insert(); !r) return err("Failed to create_chat_session: " + r.error());
  return {};
}

Result<void> append_chat_message(const std::string& id, const std::string& session_id, const std::string& role,
                                 const std::string& content, const std::optional<std::string>& mention_items_json) {
  auto lease = open_and_set_up();
  if (!lease) return lease.take_error();
  Connection& conn = **lease;
  auto now = checked_now();
  if (!now) return now.take_error();
  // A deferred transaction takes no lock at BEGIN. The write lock is requested by the INSERT, so a
  // busy database shows up as a failure there.
  auto tx = Transaction::begin(conn, Transaction::Kind::Deferred);
  if (!tx) return err("Failed to begin append_chat_message transaction: " + tx.error());
  // Dropping `tx` on any failure below rolls both writes back.
  auto insert = [&]() -> Result<void> {
    auto stmt = conn.prepare(
        "INSERT INTO chat_messages (id, session_id, role, content, mention_items_json, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    if (!stmt) return stmt.take_error();
    int i = 1;
    for (const std::string* t : {&id, &session_id, &role, &content}) {
      if (auto r = stmt->bind_text(i++, *t); !r) return r;
    }
    if (auto r = stmt->bind_optional_text(5, mention_items_json); !r) return r;
    if (auto r = stmt->bind_int64(6, *now); !r) return r;
    return stmt->run();
  };
  if (auto r = insert(); !r) return err("Failed to append_chat_message: " + r.error());
  // Uses the same time as the message, so updated_at equals its created_at. An UPDATE that matches
  // no row still succeeds, so this step does not detect an unknown session; that is left to the
  // foreign key on the INSERT.
  auto touch = [&]() -> Result<void> {
    auto stmt = conn.prepare("UPDATE chat_sessions SET updated_at = ?1 WHERE id = ?2");
    if (!stmt) return stmt.take_error();
    if (auto r = stmt->bind_int64(1, *now); !r) return r;
    if (auto r = stmt->bind_text(2, session_id); !r) return r;
    return stmt->run();
  };
  if (auto r = touch(); !r) return err("Failed to update session updated_at: " + r.error());
  // Both statements belong to their lambdas and are already destroyed when the commit runs.
  if (auto r = tx->commit(); !r) return err("Failed to commit append_chat_message: " + r.error());
  return {};
}

Result<void> update_chat_session_title(const std::string& session_id, const std::string& title) {
  auto lease = open_and_set_up();
  if (!lease) return lease.take_error();
  Connection& conn = **lease;
  if (auto r = run_with_texts(conn, "UPDATE chat_sessions SET title = ?1 WHERE id = ?2", {title, session_id}); !r) {
    return err("Failed to update_chat_session_title: " + r.error());
  }
  return {};
}

Result<void> delete_chat_session(const std::string& session_id) {
  auto lease = open_and_set_up();
  if (!lease) return lease.take_error();
  Connection& conn = **lease;
  // Names only the session row; its messages go through the cascade declared in the schema.
  if (auto r = run_with_texts(conn, "DELETE FROM chat_sessions WHERE id = ?1", {session_id}); !r) {
    return err("Failed to delete_chat_session: " + r.error());
  }
  return {};
}

}  // namespace ask_context_db
