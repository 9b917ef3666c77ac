#pragma once
// The vectors of a library's chunks, kept apart from the rows that hold
// their texts, so that reading texts never drags 1.5 KB of floats along and
// reading vectors never drags texts along.
//
// `vector_chunk_vectors` holds one vector per `vector_chunks` row, keyed by
// the row's rowid (its storage order). Triggers on `vector_chunks` keep it:
// a row inserted (or its `embedding` updated) by any writer has its vector
// moved into the side table in the same statement, and the row keeps an
// empty `embedding`; a deleted row takes its vector with it. Writers go on
// writing rows as they always did.
//
// A row's vector is its own `embedding` when that is not empty (a row from
// before the side table), else its side entry (an empty vector when it has
// none). Libraries from before the side table are moved over by `migrate`,
// in batches of rows in rowid order, each batch in its own transaction:
// stopping anywhere leaves every row readable as above. `library_kv` key
// "chunk_vectors_apart" is "0" while rows are left to move, and
// "chunk_vectors_upto" says how far it got; once every row is moved (or
// when the side table was made before the first row) a scan of all vectors
// reads the side table alone.

#include <cstdint>
#include <filesystem>
#include <limits>

#include "platform/result.h"

namespace platform::sqlite {
class Connection;
}

namespace vector_db::chunk_vectors {

inline constexpr const char* kTable = "vector_chunk_vectors";
inline constexpr const char* kUptoKey = "chunk_vectors_upto";
inline constexpr const char* kApartKey = "chunk_vectors_apart";

// The vector of the `vector_chunks` row aliased `c`, as an SQL expression.
inline constexpr const char* kVectorOfRow =
    "CASE WHEN length(c.embedding) > 0 THEN c.embedding ELSE COALESCE((SELECT v.embedding FROM "
    "vector_chunk_vectors v WHERE v.chunk_rowid = c.rowid), c.embedding) END AS embedding";

// kVectorOfRow when the file keeps vectors apart, else the row's own column.
const char* vector_of_row(platform::sqlite::Connection& conn);

// The side table and its triggers, made where missing; in a transaction the
// caller holds the write lock of. A library without rows is marked moved.
platform::Result<void> set_up(platform::sqlite::Connection& conn);
// Whether the side table and its three triggers are all there (or the rows
// are not a table, and have none).
bool is_set_up(platform::sqlite::Connection& conn);
// Statements that take the side table and its triggers out (run before the
// rows are emptied, so that emptying them stays one truncation).
extern const char* const kDropAll;

// Whether every row's vector is in the side table.
bool all_apart(platform::sqlite::Connection& conn);

// Moves the vectors of the rows still holding theirs into the side table,
// `batch_rows` rows a transaction, at most `max_batches` batches. A missing
// file is no error; the file is never created.
platform::Result<void> migrate(const std::filesystem::path& db_path, std::size_t batch_rows = 2000,
                               std::size_t max_batches = std::numeric_limits<std::size_t>::max());

// `migrate` on a thread of its own, once at a time per file; failures are logged.
void schedule_migration(const std::filesystem::path& db_path);

// While it lives, `schedule_migration` starts nothing (tests that hold a
// library in one form).
class ScopedNoBackgroundMigration {
 public:
  ScopedNoBackgroundMigration();
  ~ScopedNoBackgroundMigration();
  ScopedNoBackgroundMigration(const ScopedNoBackgroundMigration&) = delete;
  ScopedNoBackgroundMigration& operator=(const ScopedNoBackgroundMigration&) = delete;
};

}  // namespace vector_db::chunk_vectors
