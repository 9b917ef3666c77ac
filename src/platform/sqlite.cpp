/*
 * Wraps SQLite's C handles in move-only owners and turns its result codes into Result values that
 * carry the error text. A Connection opens the database and prepares Statements. A Statement keeps
 * the raw database handle only to fetch error texts, so moving the Connection object does not
 * disturb it. The usual order is prepare, bind, step, read columns, then reset before binding
 * again; run covers statements whose rows are not wanted. A Transaction points at the Connection
 * object itself, which must stay in place and outlive it. The encode and decode functions at the
 * end need no database.
 */
#include "platform/sqlite.h"

#include <sqlite3.h>

#include <bit>
#include <cstring>
#include <limits>

namespace platform::sqlite {

// The float conversions below copy or bit-cast the in-memory form of a float, so they are right
// only if that form is the four-byte IEEE 754 one.
static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559,
              "vectors are stored as IEEE 754 single-precision values");

const char* value_type_name(ValueType t) {
  switch (t) {
    case ValueType::Null: return "Null";
    case ValueType::Integer: return "Integer";
    case ValueType::Real: return "Real";
    case ValueType::Text: return "Text";
    case ValueType::Blob: return "Blob";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "Null";
}

namespace {
// Returns a copy, because SQLite owns the message and may overwrite it on the next call on the
// handle. Without a handle or a message, the general text for the code stands in.
std::string errmsg(sqlite3* db, int rc) {
  if (db != nullptr) {
    const char* m = sqlite3_errmsg(db);
    if (m != nullptr && *m != '\0') return m;
  }
  return sqlite3_errstr(rc);
}
}  // namespace

// ------------------------------------------------------------------ Connection

Result<Connection> Connection::open(std::string_view path) {
  // c_str() hands SQLite a NUL-terminated string, so a path such as "a", NUL, "b" would otherwise
  // open the file "a".
  if (auto nul = path.find('\0'); nul != std::string_view::npos) {
    return err("path contains a NUL byte at position " + std::to_string(nul));
  }
  std::string p(path);
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(p.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle that holds the message and must be closed. The
    // text is copied first, since closing frees it.
    std::string m = errmsg(db, rc);
    sqlite3_close_v2(db);
    return err(std::move(m));
  }
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

Connection::Connection(Connection&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }

// The handle already held is closed before the new one is taken, or it would leak. The self-check
// keeps a self-move from closing the very handle it should keep.
Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = other.db_;
    other.db_ = nullptr;
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  if (db_ != nullptr) {
    // close_v2 defers the close until every statement is finalised, so a
    // statement outliving its connection cannot leave a dangling handle.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

Result<void> Connection::execute_batch(std::string_view sql) {
  if (db_ == nullptr) return err("connection is closed");
  // sqlite3_exec reads up to a NUL, which a string_view does not promise, hence the copy.
  std::string s(sql);
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, s.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    // SQLite allocates msg, so it is copied and then freed here. It can be null on failure, in
    // which case the handle's own message is used; freeing null does nothing.
    std::string m = msg != nullptr ? std::string(msg) : errmsg(db_, rc);
    sqlite3_free(msg);
    return err(std::move(m));
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  if (db_ == nullptr) return err("connection is closed");
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) {
    std::string m = errmsg(db_, rc);
    sqlite3_finalize(stmt);
    return err(std::move(m));
  }
  // Empty text, blank space or a lone comment compiles without an error but gives no statement.
  // Reporting it here means a Statement from prepare always holds a real handle.
  if (stmt == nullptr) return err("statement holds no SQL");
  return Statement(stmt, db_);
}

// SQLite sleeps and retries for up to this long when a lock is held before it reports busy. Zero
// or less turns the waiting off.
Result<void> Connection::set_busy_timeout(int milliseconds) {
  if (db_ == nullptr) return err("connection is closed");
  int rc = sqlite3_busy_timeout(db_, milliseconds);
  if (rc != SQLITE_OK) return err(errmsg(db_, rc));
  return {};
}

Result<void> Connection::pragma_update(std::string_view name, std::string_view value) {
  std::string sql = "PRAGMA ";
  sql.append(name);
  sql.append(" = '");
  for (char c : value) {
    if (c == '\'') sql.push_back('\'');
    sql.push_back(c);
  }
  sql.push_back('\'');
  auto st = prepare(sql);
  if (!st) return st.take_error();
  return st->run();
}

Result<std::optional<std::string>> Connection::query_text(std::string_view sql) {
  auto st = prepare(sql);
  if (!st) return st.take_error();
  auto row = st->step();
  if (!row) return row.take_error();
  // The type is read before the text, since asking for text may convert the value and leave its
  // type undefined. An INTEGER 5 comes back as "5"; only NULL or a missing row is absent.
  if (!*row || st->column_type(0) == ValueType::Null) return std::optional<std::string>{};
  // Copied into a string because the view points into the statement, which is finalised on return.
  return std::optional<std::string>(std::string(st->column_text(0)));
}

// Stricter than query_text: a missing row, a NULL and a value that is not an INTEGER are all
// errors. Rows after the first are not read.
Result<std::int64_t> Connection::query_int64(std::string_view sql) {
  auto st = prepare(sql);
  if (!st) return st.take_error();
  auto row = st->step();
  if (!row) return row.take_error();
  if (!*row) return err("Query returned no rows");
  return st->get_int64(0);
}

std::int64_t Connection::changes() const { return db_ ? sqlite3_changes64(db_) : 0; }
std::int64_t Connection::last_insert_rowid() const { return db_ ? sqlite3_last_insert_rowid(db_) : 0; }

// SQLite leaves autocommit mode at BEGIN and returns to it on COMMIT or ROLLBACK, and also when an
// error makes it roll back by itself. This therefore reports the real state, which
// Transaction::rollback depends on.
bool Connection::in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

bool Connection::file_has_moved() const {
  if (db_ == nullptr) return true;
  int moved = 0;
  // The file layer compares the open file with what the path names now.
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK) return true;
  return moved != 0;
}

std::string Connection::last_error() const { return db_ ? sqlite3_errmsg(db_) : "connection is closed"; }

int Connection::last_error_code() const { return db_ ? sqlite3_extended_errcode(db_) : SQLITE_MISUSE; }

bool is_lock_conflict(int code) {
  // An extended code keeps its primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517
  // & 0xFF is 5, SQLITE_BUSY.
  const int primary = code & 0xFF;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// ------------------------------------------------------------------- Statement

Statement::Statement(Statement&& other) noexcept : stmt_(other.stmt_), db_(other.db_) {
  other.stmt_ = nullptr;
  other.db_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // Frees the statement held so far. Finalising null does nothing, so empty and moved-from
    // objects need no check here or in the destructor.
    sqlite3_finalize(stmt_);
    stmt_ = other.stmt_;
    db_ = other.db_;
    other.stmt_ = nullptr;
    other.db_ = nullptr;
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }
int Statement::column_count() const { return sqlite3_column_count(stmt_); }

namespace {
// Shared ending of the bind calls. An index outside the statement's parameters fails here, and so
// does binding after a step without a reset in between.
Result<void> bind_rc(sqlite3* db, int rc) {
  if (rc != SQLITE_OK) return err(errmsg(db, rc));
  return {};
}
}  // namespace

Result<void> Statement::bind_text(int index, std::string_view value) {
  // A zero-length text still needs a non-null pointer, or SQLite binds NULL.
  const char* p = value.data() != nullptr ? value.data() : "";
  return bind_rc(db_, sqlite3_bind_text64(stmt_, index, p, value.size(), SQLITE_TRANSIENT,
                                          SQLITE_UTF8));
}

Result<void> Statement::bind_int64(int index, std::int64_t value) {
  return bind_rc(db_, sqlite3_bind_int64(stmt_, index, value));
}

Result<void> Statement::bind_double(int index, double value) {
  return bind_rc(db_, sqlite3_bind_double(stmt_, index, value));
}

Result<void> Statement::bind_blob(int index, std::span<const std::byte> value) {
  // An empty span may have a null data pointer, which SQLite would bind as NULL. A zero-length
  // zeroblob keeps an empty BLOB distinct from NULL.
  if (value.empty()) return bind_rc(db_, sqlite3_bind_zeroblob(stmt_, index, 0));
  return bind_rc(db_, sqlite3_bind_blob64(stmt_, index, value.data(), value.size(),
                                          SQLITE_TRANSIENT));
}

// SQLITE_STATIC makes SQLite keep the pointer itself. run() rewinds without clearing bindings, so
// the bytes must remain valid after it too, until reset(), a new binding or destruction.
Result<void> Statement::bind_text_unowned(int index, std::string_view value) {
  const char* p = value.data() != nullptr ? value.data() : "";
  return bind_rc(db_, sqlite3_bind_text64(stmt_, index, p, value.size(), SQLITE_STATIC, SQLITE_UTF8));
}

Result<void> Statement::bind_blob_unowned(int index, std::span<const std::byte> value) {
  if (value.empty()) return bind_rc(db_, sqlite3_bind_zeroblob(stmt_, index, 0));
  return bind_rc(db_, sqlite3_bind_blob64(stmt_, index, value.data(), value.size(), SQLITE_STATIC));
}

Result<void> Statement::bind_null(int index) { return bind_rc(db_, sqlite3_bind_null(stmt_, index)); }

Result<void> Statement::bind_optional_text(int index, const std::optional<std::string>& value) {
  if (!value) return bind_null(index);
  return bind_text(index, *value);
}

Result<void> Statement::bind_optional_int64(int index, std::optional<std::int64_t> value) {
  if (!value) return bind_null(index);
  return bind_int64(index, *value);
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return err(errmsg(db_, rc));
}

Result<void> Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) {
      // The message is already copied into r, so rewinding cannot lose it. The rewind ends the
      // execution and lets the statement be bound and run again.
      sqlite3_reset(stmt_);
      return r.take_error();
    }
    if (!*r) break;
  }
  // Parameters keep their values here, so a second run() repeats the statement with the same
  // bindings unless some are replaced.
  sqlite3_reset(stmt_);
  return {};
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  // sqlite3_reset alone keeps the bindings. Once cleared, a parameter not bound again reads as
  // NULL instead of carrying over the previous value.
  sqlite3_clear_bindings(stmt_);
}

ValueType Statement::column_type(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER: return ValueType::Integer;
    case SQLITE_FLOAT: return ValueType::Real;
    case SQLITE_TEXT: return ValueType::Text;
    case SQLITE_BLOB: return ValueType::Blob;
    default: return ValueType::Null;
  }
}

std::int64_t Statement::column_int64(int index) const { return sqlite3_column_int64(stmt_, index); }
double Statement::column_double(int index) const { return sqlite3_column_double(stmt_, index); }

std::string_view Statement::column_text(int index) const {
  const unsigned char* p = sqlite3_column_text(stmt_, index);
  // The length is asked for after the text, because column_text may convert the value and the byte
  // count must describe the converted form.
  int n = sqlite3_column_bytes(stmt_, index);
  if (p == nullptr) return {};
  return {reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)};
}

std::span<const std::byte> Statement::column_blob(int index) const {
  const void* p = sqlite3_column_blob(stmt_, index);
  int n = sqlite3_column_bytes(stmt_, index);
  // SQLite gives a null pointer for a zero-length BLOB as well as for NULL, so both read as an
  // empty span here. Check column_type to tell them apart, as get_blob does.
  if (p == nullptr || n <= 0) return {};
  return {static_cast<const std::byte*>(p), static_cast<std::size_t>(n)};
}

std::string Statement::column_name(int index) const {
  const char* n = sqlite3_column_name(stmt_, index);
  return n ? n : "";
}

std::string Statement::invalid_type_message(int index) const {
  return "Invalid column type " + std::string(value_type_name(column_type(index))) +
         " at index: " + std::to_string(index) + ", name: " + column_name(index);
}

// Checks the stored type before reading, because column_text would convert: an INTEGER 5 is an
// error here, not "5". The other checked reads follow the same pattern.
Result<std::string> Statement::get_text(int index) const {
  if (column_type(index) != ValueType::Text) return err(invalid_type_message(index));
  return std::string(column_text(index));
}

Result<std::optional<std::string>> Statement::get_optional_text(int index) const {
  auto t = column_type(index);
  if (t == ValueType::Null) return std::optional<std::string>{};
  if (t != ValueType::Text) return err(invalid_type_message(index));
  return std::optional<std::string>(std::string(column_text(index)));
}

Result<std::int64_t> Statement::get_int64(int index) const {
  if (column_type(index) != ValueType::Integer) return err(invalid_type_message(index));
  return column_int64(index);
}

Result<std::optional<std::int64_t>> Statement::get_optional_int64(int index) const {
  auto t = column_type(index);
  if (t == ValueType::Null) return std::optional<std::int64_t>{};
  if (t != ValueType::Integer) return err(invalid_type_message(index));
  return std::optional<std::int64_t>(column_int64(index));
}

Result<std::uint32_t> Statement::get_u32(int index) const {
  if (column_type(index) != ValueType::Integer) return err(invalid_type_message(index));
  std::int64_t v = column_int64(index);
  // Compared as 64-bit values before narrowing: 4294967295 passes, while 4294967296 would wrap to
  // 0 if it were cast unchecked.
  if (v < 0 || v > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
    return err("Integer " + std::to_string(v) + " out of range at index " + std::to_string(index));
  }
  return static_cast<std::uint32_t>(v);
}

Result<std::optional<std::uint32_t>> Statement::get_optional_u32(int index) const {
  if (column_type(index) == ValueType::Null) return std::optional<std::uint32_t>{};
  auto v = get_u32(index);
  if (!v) return v.take_error();
  return std::optional<std::uint32_t>(*v);
}

// The span points into SQLite's memory and is not a copy, so use it before the statement is
// stepped, reset or destroyed. An empty BLOB is a success, NULL an error.
Result<std::span<const std::byte>> Statement::get_blob(int index) const {
  if (column_type(index) != ValueType::Blob) return err(invalid_type_message(index));
  return column_blob(index);
}

std::uint64_t Statement::get_u64_or_zero(int index) const {
  if (column_type(index) != ValueType::Integer) return 0;
  std::int64_t v = column_int64(index);
  return v < 0 ? 0 : static_cast<std::uint64_t>(v);
}

// ----------------------------------------------------------------- Transaction

Result<Transaction> Transaction::begin(Connection& conn, Kind kind) {
  auto r = conn.execute_batch(kind == Kind::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
  if (!r) return r.take_error();
  return Transaction(&conn);
}

Transaction::Transaction(Transaction&& other) noexcept : conn_(other.conn_) { other.conn_ = nullptr; }

Transaction::~Transaction() { rollback(); }

Result<void> Transaction::commit() {
  if (conn_ == nullptr) return err("transaction is not active");
  auto r = conn_->execute_batch("COMMIT");
  if (!r) {
    // A COMMIT that fails, for instance because the database is busy, can leave the transaction
    // open. Rolling back closes it, and r already holds the commit's message.
    rollback();
    return r;
  }
  // Marks the transaction as finished, so the destructor does nothing and a second commit reports
  // an error.
  conn_ = nullptr;
  return {};
}

void Transaction::rollback() {
  if (conn_ == nullptr) return;
  // SQLite may already have rolled back after a serious error, and a ROLLBACK outside a
  // transaction would fail.
  if (conn_->in_transaction()) (void)conn_->execute_batch("ROLLBACK");
  conn_ = nullptr;
}

// ------------------------------------------------------------------ BLOB forms

void encode_f32_le_into(std::span<const float> values, std::vector<std::byte>& out) {
  out.resize(values.size() * 4);
  if constexpr (std::endian::native == std::endian::little) {
    // Empty vectors and spans may hold null pointers, which memcpy must not be given even for zero
    // bytes.
    if (!values.empty()) std::memcpy(out.data(), values.data(), out.size());
  } else {
    for (std::size_t i = 0; i < values.size(); ++i) {
      auto bits = std::bit_cast<std::uint32_t>(values[i]);
      for (int b = 0; b < 4; ++b) out[i * 4 + b] = static_cast<std::byte>((bits >> (8 * b)) & 0xff);
    }
  }
}

std::vector<std::byte> encode_f32_le(std::span<const float> values) {
  std::vector<std::byte> out;
  encode_f32_le_into(values, out);
  return out;
}

void decode_f32_le_into(std::span<const std::byte> bytes, std::vector<float>& out) {
  // Integer division drops an incomplete tail: 10 bytes give n = 2, and the last two bytes are not
  // read.
  std::size_t n = bytes.size() / 4;
  out.resize(n);
  if constexpr (std::endian::native == std::endian::little) {
    // Copying bytes, rather than viewing them as floats, works whatever the alignment of the
    // source, which for a column's BLOB is not promised.
    if (n > 0) std::memcpy(out.data(), bytes.data(), n * 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      std::uint32_t bits = 0;
      for (int b = 0; b < 4; ++b) bits |= std::uint32_t(std::to_integer<std::uint8_t>(bytes[i * 4 + b])) << (8 * b);
      out[i] = std::bit_cast<float>(bits);
    }
  }
}

std::vector<float> decode_f32_le(std::span<const std::byte> bytes) {
  std::vector<float> out;
  decode_f32_le_into(bytes, out);
  return out;
}

}  // namespace platform::sqlite
