#pragma once
// A thin RAII layer over SQLite: connections, prepared statements with typed
// binding and column reads, transactions, and the little-endian float BLOB
// form that vectors are stored in. Errors are SQLite's own texts.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace platform::sqlite {

// The storage class of a column value.
enum class ValueType { Null, Integer, Real, Text, Blob };

// "Null", "Integer", "Real", "Text", "Blob".
const char* value_type_name(ValueType t);

class Statement;

class Connection {
 public:
  // Opens read-write, creating the file when missing, with URI file names and
  // without a per-connection mutex (one thread uses a connection at a time).
  // A path holding a NUL byte fails without opening anything.
  static Result<Connection> open(std::string_view path);

  Connection() = default;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  bool is_open() const { return db_ != nullptr; }
  void close();

  // Runs one or more statements separated by semicolons, each committing by
  // itself outside a transaction; stops at the first failure.
  Result<void> execute_batch(std::string_view sql);

  Result<Statement> prepare(std::string_view sql);

  Result<void> set_busy_timeout(int milliseconds);

  // PRAGMA name = value, reading and dropping any row the pragma answers
  // (journal_mode answers the new mode).
  Result<void> pragma_update(std::string_view name, std::string_view value);

  // The first column of the first row of a query without parameters, as text;
  // absent when there is no row or the value is NULL.
  Result<std::optional<std::string>> query_text(std::string_view sql);
  Result<std::int64_t> query_int64(std::string_view sql);

  std::int64_t changes() const;
  // The rowid of the row the last successful INSERT on this connection made.
  std::int64_t last_insert_rowid() const;
  bool in_transaction() const;
  // Whether the main database file this connection opened is no longer at
  // its path: removed, or another file put in its place. A closed connection
  // answers true.
  bool file_has_moved() const;
  std::string last_error() const;
  // SQLite's extended result code of the last failed call on this
  // connection or its statements: read it right after the failure, before
  // another call on the connection.
  int last_error_code() const;

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  int parameter_count() const;
  int column_count() const;

  // Parameters are numbered from 1. Text and BLOB values are copied.
  Result<void> bind_text(int index, std::string_view value);
  Result<void> bind_int64(int index, std::int64_t value);
  Result<void> bind_double(int index, double value);
  Result<void> bind_blob(int index, std::span<const std::byte> value);
  Result<void> bind_null(int index);
  // Without a copy: the bytes must stay unchanged until the statement is
  // reset, re-bound or dropped.
  Result<void> bind_text_unowned(int index, std::string_view value);
  Result<void> bind_blob_unowned(int index, std::span<const std::byte> value);
  Result<void> bind_optional_text(int index, const std::optional<std::string>& value);
  Result<void> bind_optional_int64(int index, std::optional<std::int64_t> value);

  // Advances to the next row: true when a row is available, false when done.
  Result<bool> step();
  // Steps until the statement is done, dropping any rows.
  Result<void> run();
  // Rewinds the statement and clears its bindings for the next use.
  void reset();

  // Raw column access on the current row (no conversions beyond SQLite's).
  ValueType column_type(int index) const;
  std::int64_t column_int64(int index) const;
  double column_double(int index) const;
  // Valid until the next step, reset or read of the same column in another form.
  std::string_view column_text(int index) const;
  std::span<const std::byte> column_blob(int index) const;
  std::string column_name(int index) const;

  // Checked reads: the value must have the stated type, else an error naming
  // the column ("Invalid column type Null at index: 3, name: page_number").
  Result<std::string> get_text(int index) const;
  Result<std::optional<std::string>> get_optional_text(int index) const;
  Result<std::int64_t> get_int64(int index) const;
  Result<std::optional<std::int64_t>> get_optional_int64(int index) const;
  // An INTEGER in the unsigned 32-bit range ("Integer -1 out of range at index 3").
  Result<std::uint32_t> get_u32(int index) const;
  Result<std::optional<std::uint32_t>> get_optional_u32(int index) const;
  Result<std::span<const std::byte>> get_blob(int index) const;

  // A non-negative INTEGER, or 0 for anything else (NULL, negative, text).
  std::uint64_t get_u64_or_zero(int index) const;

  // The type error text that the checked reads produce.
  std::string invalid_type_message(int index) const;

 private:
  friend class Connection;
  Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
};

// A transaction that rolls back when it is dropped without a commit.
class Transaction {
 public:
  enum class Kind { Deferred, Immediate };

  // Runs "BEGIN DEFERRED" or "BEGIN IMMEDIATE".
  static Result<Transaction> begin(Connection& conn, Kind kind);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // "COMMIT". On failure the transaction is rolled back (a failure of that
  // rollback is ignored) and the commit's error is returned.
  Result<void> commit();
  // "ROLLBACK", ignoring a failure.
  void rollback();

 private:
  explicit Transaction(Connection* conn) : conn_(conn) {}
  Connection* conn_ = nullptr;
};

// Whether a result code, primary or extended, reports that another
// connection holds a lock (SQLITE_BUSY, SQLITE_LOCKED and their forms): the
// conflicts worth waiting out. Tell them by code, never by message text.
bool is_lock_conflict(int code);

// The BLOB form of a float vector: each value's four IEEE 754 single-precision
// bytes in little-endian order, nothing before, between or after them.
std::vector<std::byte> encode_f32_le(std::span<const float> values);
void encode_f32_le_into(std::span<const float> values, std::vector<std::byte>& out);
// Each complete group of four bytes is one value; a shorter tail is ignored.
std::vector<float> decode_f32_le(std::span<const std::byte> bytes);
void decode_f32_le_into(std::span<const std::byte> bytes, std::vector<float>& out);

}  // namespace platform::sqlite
