// Library database: schema, connections, key-value settings, counts, clear,
// and the folder-import flag.

#include "vector_db/storage.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "platform/fs.h"
#include "platform/text.h"
#include "utils/sqlite_conn.h"
#include "vector_db/chunk_terms.h"
#include "vector_db/chunk_vectors.h"
#include "vector_db/connection_cache.h"
#include "vector_db/library_paths.h"
#include "vector_db/storage_internal.h"

namespace vector_db::storage {

using platform::Result;
using platform::err;
using platform::sqlite::Connection;
using platform::sqlite::Transaction;

namespace {

constexpr const char* kCreateVectorChunks =
    "CREATE TABLE IF NOT EXISTS vector_chunks ("
    "id TEXT PRIMARY KEY, "
    "document_id TEXT NOT NULL, "
    "content TEXT NOT NULL, "
    "page_number INTEGER NOT NULL, "
    "chunk_index INTEGER NOT NULL, "
    "embedding BLOB NOT NULL, "
    "start_index INTEGER NOT NULL DEFAULT 0, "
    "end_index INTEGER NOT NULL DEFAULT 0, "
    "context_before TEXT, "
    "context_after TEXT)";

constexpr const char* kCreateDocumentMetadata =
    "CREATE TABLE IF NOT EXISTS document_metadata ("
    "document_id TEXT PRIMARY KEY, "
    "file_path TEXT NOT NULL, "
    "title TEXT, "
    "total_pages INTEGER, "
    "file_fingerprint TEXT, "
    "file_size INTEGER, "
    "file_mtime_ms INTEGER)";

constexpr const char* kUpgradeColumns[] = {
    "ALTER TABLE vector_chunks ADD COLUMN start_index INTEGER DEFAULT 0",
    "ALTER TABLE vector_chunks ADD COLUMN end_index INTEGER DEFAULT 0",
    "ALTER TABLE document_metadata ADD COLUMN file_fingerprint TEXT",
    "ALTER TABLE document_metadata ADD COLUMN file_size INTEGER",
    "ALTER TABLE document_metadata ADD COLUMN file_mtime_ms INTEGER",
};

constexpr const char* kCreateFilePathIndex =
    "CREATE INDEX IF NOT EXISTS idx_document_metadata_file_path ON document_metadata(file_path)";

// A document's chunks are found by its id when it is replaced or removed and
// when ids are reserved; without the index each of those reads every chunk
// of the library, vectors included.
constexpr const char* kCreateChunkDocumentIndex =
    "CREATE INDEX IF NOT EXISTS idx_vector_chunks_document_id ON vector_chunks(document_id)";

constexpr const char* kCreateDocumentFullText =
    "CREATE TABLE IF NOT EXISTS document_full_text ("
    "document_id TEXT PRIMARY KEY, "
    "full_text TEXT NOT NULL)";

// ---- test seams
std::atomic<int> g_busy_timeout_override{-1};
std::mutex g_sleep_mutex;
std::function<void(std::chrono::milliseconds)>& sleep_override() {
  static auto* f = new std::function<void(std::chrono::milliseconds)>();
  return *f;
}

void pause_for(std::chrono::milliseconds d) {
  std::function<void(std::chrono::milliseconds)> f;
  {
    std::lock_guard lock(g_sleep_mutex);
    f = sleep_override();
  }
  if (f) {
    f(d);
  } else {
    std::this_thread::sleep_for(d);
  }
}

}  // namespace

const char* const kCreateLibraryKv =
    "CREATE TABLE IF NOT EXISTS library_kv (key TEXT PRIMARY KEY, value TEXT NOT NULL)";

std::string path_text(const std::filesystem::path& p) { return library_paths::path_to_text_lossy(p); }

std::optional<std::uint64_t> parse_u64_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

namespace {
Result<Connection> open_library_file(std::string_view name) {
  auto conn = utils::sqlite_conn::open_with_common_settings(name);
  if (!conn) return conn;
  // A row that INSERT OR REPLACE takes out takes its kept vector with it.
  if (auto r = conn->execute_batch("PRAGMA recursive_triggers = ON"); !r) return r.take_error();
  if (int ms = g_busy_timeout_override.load(); ms >= 0) {
    if (auto r = conn->set_busy_timeout(ms); !r) return r.take_error();
  }
  return conn;
}

// A file name as an SQLite URI that opens the file only when it exists.
std::string existing_file_uri(const std::filesystem::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : path.native()) {
    if (std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri + "?mode=rw";
}
}  // namespace

Result<Connection> get_connection(const DbPath& db_path) {
  if (!db_path) return err("Invalid path: ");
  return open_library_file(db_path->native());
}

Result<Connection> get_existing_connection(const std::filesystem::path& db_path) {
  return open_library_file(existing_file_uri(db_path));
}

namespace {

// Whether the file already holds every table, index and column the set-up
// makes. Most calls find it so and then take no write lock: a reader never
// waits behind an import's transaction for a set-up with nothing to do.
bool schema_is_current(Connection& conn) {
  auto n = conn.query_int64(
      "SELECT (SELECT COUNT(*) FROM sqlite_master WHERE "
      "(type = 'table' AND name IN ('vector_chunks', 'document_metadata', 'library_kv', 'document_full_text')) OR "
      "(type = 'index' AND name IN ('idx_document_metadata_file_path', 'idx_vector_chunks_document_id')))"
      " + (SELECT COUNT(*) FROM pragma_table_info('vector_chunks') WHERE name IN ('start_index', 'end_index'))"
      " + (SELECT COUNT(*) FROM pragma_table_info('document_metadata') WHERE name IN "
      "('file_fingerprint', 'file_size', 'file_mtime_ms'))");
  return n && *n == 11 && chunk_vectors::is_set_up(conn);
}

// The tables, columns and indexes, made or added where missing. The whole
// set-up is one transaction: one commit (and its syncs) instead of one per
// statement, and a failure part-way leaves the file as it was. Immediate, so
// a second opener of a new file waits for the first (busy timeout) and then
// finds the tables made.
Result<void> set_up_schema(Connection& conn) {
  if (schema_is_current(conn)) return {};
  auto tx = Transaction::begin(conn, Transaction::Kind::Immediate);
  if (!tx) return err("Failed to create table: " + tx.error());
  if (auto r = conn.execute_batch(kCreateVectorChunks); !r) {
    return err("Failed to create table: " + r.error());
  }
  if (auto r = conn.execute_batch(kCreateDocumentMetadata); !r) {
    return err("Failed to create document_metadata table: " + r.error());
  }
  // Files of earlier versions lack these columns; on a current file each
  // statement fails because the column exists, which is expected.
  for (const char* sql : kUpgradeColumns) (void)conn.execute_batch(sql);
  if (auto r = conn.execute_batch(kCreateFilePathIndex); !r) {
    return err("Failed to create document_metadata file path index: " + r.error());
  }
  // Only a speed-up: a file on which it cannot be made still works.
  (void)conn.execute_batch(kCreateChunkDocumentIndex);
  if (auto r = conn.execute_batch(kCreateLibraryKv); !r) {
    return err("Failed to create library_kv table: " + r.error());
  }
  if (auto r = conn.execute_batch(kCreateDocumentFullText); !r) {
    return err("Failed to create document_full_text table: " + r.error());
  }
  // A new library keeps its terms index from its first chunk on; an older
  // one with chunks gets it from chunk_terms::build.
  if (auto n = conn.query_int64("SELECT COUNT(*) FROM vector_chunks"); n && *n == 0 && !chunk_terms::table_exists(conn)) {
    if (auto r = chunk_terms::create_table(conn); !r) return err("Failed to create table: " + r.error());
  }
  if (auto r = chunk_vectors::set_up(conn); !r) return err("Failed to create table: " + r.error());
  if (auto r = tx->commit(); !r) return err("Failed to create table: " + r.error());
  return {};
}

}  // namespace

Result<void> init_db(const DbPath& db_path) {
  if (!db_path) return {};
  // A new library's file is built whole beside its path and moved in; the
  // open below then finds it current.
  (void)utils::sqlite_conn::create_new_file_staged(*db_path, &set_up_schema);
  auto conn = get_connection(db_path);
  if (!conn) return err("Failed to open database: " + conn.error());
  return set_up_schema(*conn);
}

namespace {
// Steps 2 to 4 shared by the key-value accessors: schema, connection, table.
Result<Connection> open_for_kv(const DbPath& db_path) {
  if (auto r = init_db(db_path); !r) return r.take_error();
  auto conn = get_connection(db_path);
  if (!conn) return err("Failed to open database: " + conn.error());
  if (auto r = conn->execute_batch(kCreateLibraryKv); !r) return err("library_kv: " + r.error());
  return conn;
}

Result<void> write_kv(const DbPath& db_path, const char* sql, std::span<const std::string_view> values,
                      const char* context) {
  if (!db_path) return {};
  auto conn = open_for_kv(db_path);
  if (!conn) return conn.take_error();
  auto st = conn->prepare(sql);
  if (!st) return err(context + st.error());
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (auto r = st->bind_text(static_cast<int>(i + 1), values[i]); !r) return err(context + r.error());
  }
  if (auto r = st->run(); !r) return err(context + r.error());
  return {};
}
}  // namespace

Result<std::optional<std::string>> get_library_kv(const DbPath& db_path, std::string_view key) {
  if (!db_path) return std::optional<std::string>{};
  auto conn = open_for_kv(db_path);
  if (!conn) return conn.take_error();
  return get_library_kv(*conn, key);
}

Result<std::optional<std::string>> get_library_kv(Connection& conn, std::string_view key) {
  auto fail = [](const std::string& cause) { return err("get_library_kv: " + cause); };
  auto st = conn.prepare("SELECT value FROM library_kv WHERE key = ?1");
  if (!st) return fail(st.error());
  if (auto r = st->bind_text(1, key); !r) return fail(r.error());
  auto row = st->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::string>{};
  auto v = st->get_text(0);
  if (!v) return fail(v.error());
  return std::optional<std::string>(std::move(*v));
}

Result<void> set_library_kv(const DbPath& db_path, std::string_view key, std::string_view value) {
  std::string_view values[] = {key, value};
  return write_kv(db_path, "INSERT OR REPLACE INTO library_kv (key, value) VALUES (?1, ?2)", values,
                  "set_library_kv: ");
}

Result<void> set_library_root(const DbPath& db_path, std::string_view root) {
  std::string_view values[] = {root};
  return write_kv(db_path, "INSERT OR REPLACE INTO library_kv (key, value) VALUES ('library_root', ?1)",
                  values, "set library_root: ");
}

std::optional<std::string> read_library_root(const DbPath& db_path) {
  auto conn = get_connection(db_path);
  if (!conn) return std::nullopt;
  return read_library_root(*conn);
}

std::optional<std::string> read_library_root(Connection& conn) {
  if (!conn.execute_batch(kCreateLibraryKv)) return std::nullopt;
  auto v = conn.query_text("SELECT value FROM library_kv WHERE key = 'library_root'");
  if (!v) return std::nullopt;
  return *v;
}

Result<std::uint64_t> count_vector_chunks(const std::filesystem::path& db_path) {
  if (!platform::fs::metadata_readable(db_path)) return std::uint64_t{0};
  if (auto r = init_db(db_path); !r) return r.take_error();
  auto conn = get_connection(db_path);
  if (!conn) return err("count_vector_chunks: " + conn.error());
  return count_vector_chunks(*conn);
}

std::uint64_t count_vector_chunks(Connection& conn) {
  auto n = conn.query_int64("SELECT COUNT(*) FROM vector_chunks");
  if (!n || *n < 0) return 0;
  return static_cast<std::uint64_t>(*n);
}

Result<std::uint64_t> count_vector_chunks_cached(Connection& conn, const std::filesystem::path& db_path) {
  // Every commit, of this process or another, moves the commit mark; it is
  // read before counting, so a commit in between only makes the next call
  // count again.
  struct Counted {
    connection_cache::CommitMark mark;
    std::uint64_t count = 0;
  };
  static std::mutex lock;
  static auto* counted = new std::map<std::filesystem::path, Counted>();
  const auto mark = connection_cache::commit_mark(db_path);
  if (mark) {
    std::lock_guard held(lock);
    if (auto it = counted->find(db_path); it != counted->end() && it->second.mark == *mark) return it->second.count;
  }
  const std::uint64_t count = count_vector_chunks(conn);
  if (mark) {
    std::lock_guard held(lock);
    (*counted)[db_path] = Counted{*mark, count};
  }
  return count;
}

std::uint64_t max_vector_chunks_memory_threshold() {
  const char* v = std::getenv("VORELLE_VECTOR_CHUNKS_MEMORY_MAX");
  if (v == nullptr || !platform::text::is_valid_utf8(v)) return kDefaultVectorChunksMemoryMax;
  auto n = parse_u64_decimal(v);
  if (!n || *n == 0) return kDefaultVectorChunksMemoryMax;
  return *n;
}

Result<void> clear(const DbPath& db_path, ChunkMap& chunks) {
  {
    std::unique_lock lock(chunks.lock);
    chunks.chunks.clear();
  }
  if (!db_path) return {};
  auto conn = get_connection(db_path);
  if (!conn) return err("Failed to open database: " + conn.error());
  // One transaction: rows never stay behind without their kept vectors. The
  // vectors go first, as a table: with their triggers gone the rows empty
  // at once instead of one by one.
  auto tx = Transaction::begin(*conn, Transaction::Kind::Immediate);
  if (!tx) return err("Failed to clear database: " + tx.error());
  if (auto r = conn->execute_batch(std::string(chunk_vectors::kDropAll) +
                                   "DELETE FROM vector_chunks;"
                                   "DELETE FROM document_full_text;"
                                   "DELETE FROM document_metadata;"
                                   "DELETE FROM library_kv;"
                                   "DROP TABLE IF EXISTS retrieval_candidate_cache;" +
                                   chunk_terms::drop_tables_sql());
      !r) {
    return err("Failed to clear database: " + r.error());
  }
  if (auto r = tx->commit(); !r) return err("Failed to clear database: " + r.error());
  return {};
}

Result<void> set_folder_import_in_progress(const DbPath& db_path, bool in_progress) {
  if (in_progress) return set_library_kv(db_path, "folder_import_in_progress", "1");
  if (!db_path) return {};
  if (auto r = init_db(db_path); !r) return r;

  constexpr int kAttempts = 4;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    std::string cause;
    bool locked = false;
    {
      auto conn = get_connection(db_path);
      if (!conn) return err("Failed to open database: " + conn.error());
      if (auto r = conn->execute_batch(kCreateLibraryKv); !r) return err("library_kv: " + r.error());
      auto st = conn->prepare("DELETE FROM library_kv WHERE key = ?1");
      Result<void> r = st ? st->bind_text(1, "folder_import_in_progress") : st.take_error();
      if (r) r = st->run();
      if (r) return {};
      cause = r.error();
      locked = platform::sqlite::is_lock_conflict(conn->last_error_code());
    }  // the connection closes before any pause
    if (!locked || attempt == kAttempts) return err("delete_library_kv: " + cause);
    pause_for(std::chrono::milliseconds(50 * attempt));
  }
  return {};
}

namespace testing {
ScopedTimingOverride::ScopedTimingOverride(int busy_timeout_ms,
                                           std::function<void(std::chrono::milliseconds)> sleep) {
  g_busy_timeout_override.store(busy_timeout_ms);
  std::lock_guard lock(g_sleep_mutex);
  sleep_override() = std::move(sleep);
}
ScopedTimingOverride::~ScopedTimingOverride() {
  g_busy_timeout_override.store(-1);
  std::lock_guard lock(g_sleep_mutex);
  sleep_override() = nullptr;
}
}  // namespace testing

}  // namespace vector_db::storage
