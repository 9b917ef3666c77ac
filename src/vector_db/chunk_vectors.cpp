#include "vector_db/chunk_vectors.h"

#include <atomic>

#include "platform/fs.h"
#include "platform/sqlite.h"
#include "vector_db/file_jobs.h"
#include "vector_db/storage.h"
#include "vector_db/storage_internal.h"

namespace vector_db::chunk_vectors {

using platform::Result;
using platform::err;
using platform::sqlite::Connection;
using platform::sqlite::Transaction;

namespace {

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS vector_chunk_vectors (chunk_rowid INTEGER PRIMARY KEY, embedding BLOB NOT NULL)";

// A row's vector moves out as the row is written, whoever writes it. The
// update trigger does not fire for the emptying update itself (its vector
// is empty), so it ends there.
constexpr const char* kCreateTriggers =
    "CREATE TRIGGER IF NOT EXISTS vector_chunk_vectors_insert AFTER INSERT ON vector_chunks BEGIN "
    "INSERT OR REPLACE INTO vector_chunk_vectors (chunk_rowid, embedding) VALUES (new.rowid, new.embedding); "
    "UPDATE vector_chunks SET embedding = X'' WHERE rowid = new.rowid AND length(new.embedding) > 0; "
    "END;"
    "CREATE TRIGGER IF NOT EXISTS vector_chunk_vectors_update AFTER UPDATE OF embedding ON vector_chunks "
    "WHEN length(new.embedding) > 0 BEGIN "
    "INSERT OR REPLACE INTO vector_chunk_vectors (chunk_rowid, embedding) VALUES (new.rowid, new.embedding); "
    "UPDATE vector_chunks SET embedding = X'' WHERE rowid = new.rowid; "
    "END;"
    "CREATE TRIGGER IF NOT EXISTS vector_chunk_vectors_delete AFTER DELETE ON vector_chunks BEGIN "
    "DELETE FROM vector_chunk_vectors WHERE chunk_rowid = old.rowid; "
    "END;";

std::optional<std::string> read_kv(Connection& conn, const char* key) {
  auto st = conn.prepare("SELECT value FROM library_kv WHERE key = ?1");
  if (!st || !st->bind_text(1, key)) return std::nullopt;
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  auto v = st->get_text(0);
  if (!v) return std::nullopt;
  return std::move(*v);
}

Result<void> write_kv(Connection& conn, const char* key, const std::string& value) {
  auto st = conn.prepare("INSERT OR REPLACE INTO library_kv (key, value) VALUES (?1, ?2)");
  if (!st) return st.take_error();
  if (auto r = st->bind_text(1, key); !r) return r;
  if (auto r = st->bind_text(2, value); !r) return r;
  return st->run();
}

std::int64_t read_upto(Connection& conn) {
  auto v = read_kv(conn, kUptoKey);
  if (!v) return 0;
  auto n = storage::parse_u64_decimal(*v);
  if (!n || *n > static_cast<std::uint64_t>(INT64_MAX)) return 0;
  return static_cast<std::int64_t>(*n);
}

Result<void> mark_all_apart(Connection& conn, std::int64_t upto) {
  if (auto r = write_kv(conn, kUptoKey, std::to_string(upto)); !r) return r;
  return write_kv(conn, kApartKey, "1");
}

}  // namespace

const char* const kDropAll =
    "DROP TRIGGER IF EXISTS vector_chunk_vectors_insert;"
    "DROP TRIGGER IF EXISTS vector_chunk_vectors_update;"
    "DROP TRIGGER IF EXISTS vector_chunk_vectors_delete;"
    "DROP TABLE IF EXISTS vector_chunk_vectors;";

namespace {
// Rows kept by something other than a table (a view) have no rowid to key
// their vectors by; they keep them in their own column.
bool rows_are_a_table(Connection& conn) {
  auto n = conn.query_int64("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'vector_chunks'");
  return n && *n == 1;
}
}  // namespace

bool is_set_up(Connection& conn) {
  auto n = conn.query_int64(
      "SELECT COUNT(*) FROM sqlite_master WHERE (type = 'table' AND name = 'vector_chunk_vectors') OR "
      "(type = 'trigger' AND name IN ('vector_chunk_vectors_insert', 'vector_chunk_vectors_update', "
      "'vector_chunk_vectors_delete'))");
  return (n && *n == 4) || !rows_are_a_table(conn);
}

const char* vector_of_row(Connection& conn) {
  auto n = conn.query_int64("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'vector_chunk_vectors'");
  return n && *n == 1 ? kVectorOfRow : "c.embedding";
}

Result<void> set_up(Connection& conn) {
  if (!rows_are_a_table(conn)) return {};
  const bool was_set_up = is_set_up(conn);
  if (auto r = conn.execute_batch(kCreateTable); !r) return r;
  if (auto r = conn.execute_batch(kCreateTriggers); !r) return r;
  if (auto r = conn.execute_batch(storage::kCreateLibraryKv); !r) return r;
  if (was_set_up) return {};
  // Without rows nothing is left to move; rows written from now on move as
  // they are written. Such a library says nothing of it: no key reads as
  // moved, so a new library's settings stay empty.
  auto any = conn.query_int64("SELECT EXISTS (SELECT 1 FROM vector_chunks)");
  if (!any) return any.take_error();
  if (*any == 0) {
    if (auto v = read_kv(conn, kApartKey); v && *v != "1") return mark_all_apart(conn, 0);
    return {};
  }
  // Rows that were written while the triggers were missing (a first
  // opening, or a rows table made anew by another program) are moved from
  // the start. Kept vectors are worth keeping only if some row relies on
  // them; otherwise they belong to rows that are gone.
  if (auto r = write_kv(conn, kApartKey, "0"); !r) return r;
  if (auto r = write_kv(conn, kUptoKey, "0"); !r) return r;
  auto kept = conn.query_int64("SELECT EXISTS (SELECT 1 FROM vector_chunk_vectors)");
  if (!kept) return kept.take_error();
  if (*kept != 0) {
    auto relied_on = conn.query_int64("SELECT EXISTS (SELECT 1 FROM vector_chunks WHERE length(embedding) = 0)");
    if (!relied_on) return relied_on.take_error();
    if (*relied_on == 0) return conn.execute_batch("DELETE FROM vector_chunk_vectors");
  }
  return {};
}

bool all_apart(Connection& conn) {
  auto table = conn.query_int64(
      "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'vector_chunk_vectors'");
  if (!table || *table != 1) return false;
  auto v = read_kv(conn, kApartKey);
  return !v || *v == "1";
}

Result<void> migrate(const std::filesystem::path& db_path, std::size_t batch_rows, std::size_t max_batches) {
  if (!platform::fs::metadata_readable(db_path)) return {};
  auto conn = storage::get_existing_connection(db_path);
  if (!conn) return err("chunk vectors open: " + conn.error());
  if (batch_rows == 0) batch_rows = 1;
  for (std::size_t batch = 0; batch < max_batches; ++batch) {
    auto tx = Transaction::begin(*conn, Transaction::Kind::Immediate);
    if (!tx) return err("chunk vectors begin: " + tx.error());
    auto has_chunks =
        conn->query_int64("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'vector_chunks'");
    if (!has_chunks || *has_chunks == 0) return {};
    if (!is_set_up(*conn)) {
      if (auto r = set_up(*conn); !r) return err("chunk vectors set up: " + r.error());
    }
    if (all_apart(*conn)) return tx->commit();
    const std::int64_t upto = read_upto(*conn);
    // The last rowid of this batch: the batch_rows-th row past the watermark, or the last row.
    auto end = conn->prepare(
        "SELECT COALESCE((SELECT rowid FROM vector_chunks WHERE rowid > ?1 ORDER BY rowid LIMIT 1 OFFSET ?2), "
        "(SELECT MAX(rowid) FROM vector_chunks), 0)");
    if (!end) return err("chunk vectors read: " + end.error());
    (void)end->bind_int64(1, upto);
    (void)end->bind_int64(2, static_cast<std::int64_t>(batch_rows - 1));
    auto row = end->step();
    if (!row || !*row) return err("chunk vectors read: " + (row ? std::string("no row") : row.error()));
    const std::int64_t last = end->column_int64(0);
    auto top_row = conn->query_int64("SELECT COALESCE(MAX(rowid), 0) FROM vector_chunks");
    if (!top_row) return err("chunk vectors read: " + top_row.error());
    const std::int64_t top = *top_row;
    end = platform::sqlite::Statement();
    if (last > upto) {
      // The update trigger moves each vector; rows with an empty vector get an empty entry.
      for (const char* sql :
           {"INSERT OR IGNORE INTO vector_chunk_vectors (chunk_rowid, embedding) SELECT rowid, X'' FROM "
            "vector_chunks WHERE rowid > ?1 AND rowid <= ?2 AND length(embedding) = 0",
            "UPDATE vector_chunks SET embedding = embedding WHERE rowid > ?1 AND rowid <= ?2 AND "
            "length(embedding) > 0"}) {
        auto st = conn->prepare(sql);
        if (!st) return err("chunk vectors move: " + st.error());
        (void)st->bind_int64(1, upto);
        (void)st->bind_int64(2, last);
        if (auto r = st->run(); !r) return err("chunk vectors move: " + r.error());
      }
    }
    const bool done = last >= top;
    if (auto r = done ? mark_all_apart(*conn, last) : write_kv(*conn, kUptoKey, std::to_string(last)); !r) {
      return err("chunk vectors watermark: " + r.error());
    }
    if (auto r = tx->commit(); !r) return err("chunk vectors commit: " + r.error());
    if (done) return {};
  }
  return {};
}

namespace {
std::atomic<int> g_background_paused{0};
}  // namespace

ScopedNoBackgroundMigration::ScopedNoBackgroundMigration() { ++g_background_paused; }
ScopedNoBackgroundMigration::~ScopedNoBackgroundMigration() { --g_background_paused; }

void schedule_migration(const std::filesystem::path& db_path) {
  if (g_background_paused.load() > 0) return;
  file_jobs::run_once_per_file("chunk-vectors", "[vector_db] chunk vectors: ", db_path,
                               [](const std::filesystem::path& p) { return migrate(p); });
}

}  // namespace vector_db::chunk_vectors
