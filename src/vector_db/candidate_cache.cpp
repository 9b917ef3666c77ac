/*
 * Saves a search's ranked chunks as a JSON list of compact records in a SQLite table and turns
 * such a list back into full chunks later. Storing checks the generation, the import flag and the
 * chunk rows in one transaction, inserts the list under a hash key, then trims the table. Loading
 * selects by column values rather than by that key, parses the JSON and looks up the live chunk
 * rows. Both sides compare the caller's generation with the number in library_kv, so a writer must
 * bump it in the same transaction as its change. The state kept in the process is a mutex-guarded
 * set of paths whose schema was made. Database failures come back mostly as errors, while a stale
 * or absent pool is a plain miss or false.
 */
#include "vector_db/candidate_cache.h"

#include <chrono>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <set>
#include <unordered_map>

#include "platform/crypto.h"
#include "platform/fs.h"
#include "platform/json.h"
#include "platform/sqlite.h"
#include "platform/text.h"
#include "utils/sqlite_conn.h"
#include "vector_db/chunk_vectors.h"
#include "vector_db/library_paths.h"
#include "vector_db/storage.h"
#include "vector_db/storage_internal.h"
#include "vector_db/utils.h"

namespace vector_db::candidate_cache {

using platform::err;
using platform::Result;
using platform::sqlite::Connection;
using platform::sqlite::Statement;
using platform::sqlite::Transaction;

namespace {

// Runs again on databases that already have these tables, so each statement must stay repeatable.
// The OR IGNORE matters most: a plain replace would set an existing generation back to 0 and make
// old pools look current.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS library_kv (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
INSERT OR IGNORE INTO library_kv (key, value) VALUES ('index_generation', '0');
CREATE TABLE IF NOT EXISTS retrieval_candidate_cache (
  cache_key TEXT PRIMARY KEY,
  index_generation INTEGER NOT NULL,
  normalized_query TEXT NOT NULL,
  strict_common_word_match INTEGER NOT NULL,
  retrieval_algorithm_version TEXT NOT NULL,
  embedding_model_version TEXT NOT NULL,
  candidate_depth INTEGER NOT NULL,
  payload_json TEXT NOT NULL,
  payload_bytes INTEGER NOT NULL,
  is_complete INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  last_accessed_at INTEGER NOT NULL,
  schema_version INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_retrieval_candidate_cache_lru
  ON retrieval_candidate_cache(last_accessed_at);
CREATE INDEX IF NOT EXISTS idx_retrieval_candidate_cache_generation
  ON retrieval_candidate_cache(index_generation);
)";

constexpr const char* kReadGeneration = "SELECT value FROM library_kv WHERE key = 'index_generation'";

// Paths that had the schema made in this process.
struct SchemaReady {
  // Guards `paths`; it is held for one lookup or insert, not while the schema runs. Two threads
  // may therefore both run the schema for one path, which the repeatable statements allow.
  std::mutex lock;
  std::set<std::filesystem::path> paths;
};
SchemaReady& schema_ready_paths() {
  // Allocated once and never freed, so code that runs during static destruction at exit still
  // finds a live mutex and set.
  static auto* s = new SchemaReady();
  return *s;
}

bool is_schema_ready(const std::filesystem::path& p) {
  auto& s = schema_ready_paths();
  std::lock_guard lock(s.lock);
  // Paths compare by spelling, so a relative and an absolute path to one file count as two
  // entries; the cost is one more run of the schema.
  return s.paths.count(p) > 0;
}

void mark_schema_ready(const std::filesystem::path& p) {
  auto& s = schema_ready_paths();
  std::lock_guard lock(s.lock);
  s.paths.insert(p);
}

// SQLite integers are signed 64-bit. A plain cast of a value above 2^63-1 would come out negative
// and break comparisons such as candidate_depth >= ?7; here it becomes 2^63-1. Stored values and
// query parameters both pass through here, so they still match each other.
std::int64_t clamp_i64(std::uint64_t v) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(v > kMax ? kMax : v);
}

// Reading is strict: a stored value that is not a number is an error here, whereas the bump
// replaces it with 1.
Result<std::uint64_t> parse_generation(const std::string& text) {
  auto v = storage::parse_u64_decimal(text);
  if (!v) {
    return err("candidate cache invalid generation: " + platform::fs::debug_quote(text) +
               " is not an unsigned 64-bit decimal number");
  }
  return *v;
}

Result<bool> vector_chunks_table_exists(Connection& conn) {
  auto n = conn.query_int64(
      "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'vector_chunks'");
  if (!n) return n.take_error();
  return *n > 0;
}

// A payload that does not parse is reported as an error, not as a miss, so a caller can tell
// damage from absence.
Result<std::vector<CompactCandidate>> parse_payload(std::string_view payload) {
  auto doc = platform::json::parse(payload);
  if (!doc) return err("candidate cache corrupt payload: " + doc.error());
  auto list = platform::json::decode<std::vector<CompactCandidate>>(*doc);
  if (!list) return err("candidate cache corrupt payload: " + list.error());
  return std::move(list).value();
}

}  // namespace

// ------------------------------------------------------------ records

void write_json(std::string& out, const CompactCandidate& c) {
  // These names must match the list in decode_json, where every field is required. After a change
  // to the record, raise kSchemaVersion: the load filters on it, so payloads of the old shape are
  // no longer selected.
  platform::json::ObjectWriter(out)
      .field("id", c.id)
      .field("document_id", c.document_id)
      .field("page_number", c.page_number)
      .field("chunk_index", c.chunk_index)
      .field("rank", c.rank)
      .field("start_index", c.start_index)
      .field("end_index", c.end_index)
      .end();
}

// The unnamed pointer carries no data; its type tells overloads of this function apart, since the
// return type alone cannot.
Result<CompactCandidate> decode_json(const platform::json::Value& v, CompactCandidate*) {
  platform::json::RecordReader r("struct CompactCandidate", {"id", "document_id", "page_number", "chunk_index",
                                                             "rank", "start_index", "end_index"});
  if (auto x = r.read(v); !x) return x.take_error();
  CompactCandidate c;
  Result<void> x;
  // The numbers are positions in the name list given to the reader above, so inserting or
  // reordering a name means renumbering these calls.
  if (!(x = r.required(0, c.id))) return x.take_error();
  if (!(x = r.required(1, c.document_id))) return x.take_error();
  if (!(x = r.required(2, c.page_number))) return x.take_error();
  if (!(x = r.required(3, c.chunk_index))) return x.take_error();
  if (!(x = r.required(4, c.rank))) return x.take_error();
  if (!(x = r.required(5, c.start_index))) return x.take_error();
  if (!(x = r.required(6, c.end_index))) return x.take_error();
  return c;
}

// ------------------------------------------------------------ switches, keys

bool enabled() {
  const char* raw = std::getenv("VORELLE_PER_LIBRARY_CANDIDATE_CACHE");
  // An unset variable, or one that is not valid UTF-8, leaves the cache on. Other unknown words do
  // too: " OFF " turns it off, "no" does not.
  if (raw == nullptr || !platform::text::is_valid_utf8(raw)) return true;
  std::string_view v = platform::text::trim(raw);
  return !(platform::text::equals_ignore_ascii_case(v, "false") || platform::text::equals_ignore_ascii_case(v, "off") ||
           v == "0");
}

std::string normalize_query(std::string_view query) { return utils::lower_full(utils::normalize_whitespace_collapse(query)); }

// Expects a query that already went through normalize_query. The key decides what a store
// replaces: the same generation, query, strictness and depth overwrite one row, while another
// depth gets a row of its own.
std::string key_for(std::uint64_t generation, std::string_view normalized_query, bool strict, std::uint64_t depth) {
  std::string text;
  const std::string_view fields[] = {"2", kRetrievalAlgorithmVersion, kEmbeddingModelVersion};
  for (std::string_view f : fields) {
    text += f;
    // The NUL is pushed as a character because appending the literal "\0" would add nothing. It
    // keeps neighbouring fields apart: without it, generation 1, strict, depth 10 and generation
    // 11, strict, depth 0 would both read "1110".
    text.push_back('\0');
  }
  text += std::to_string(generation);
  text.push_back('\0');
  text += strict ? "1" : "0";
  text.push_back('\0');
  text += std::to_string(depth);
  text.push_back('\0');
  // The query goes last because it is the one free-form field; whatever bytes it holds, it cannot
  // run into a field behind it.
  text += normalized_query;
  return platform::crypto::sha256_hex(text);
}

std::string single_flight_identity(const std::filesystem::path& db_path, std::uint64_t generation,
                                   std::string_view query, bool strict, std::uint64_t depth) {
  // Normalizes the query itself, so callers pass the raw text, and "Foo  bar" and "foo bar" give
  // the same name.
  return library_paths::path_to_text_lossy(db_path) + ":" + key_for(generation, normalize_query(query), strict, depth);
}

std::uint64_t now_epoch_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A system clock set before 1970 gives a negative count, which would wrap to a huge unsigned
  // number; it becomes 0.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// ------------------------------------------------------------ connections, generation

Result<Connection> open_raw(const std::filesystem::path& db_path) {
  ::utils::sqlite_conn::OpenStage stage = ::utils::sqlite_conn::OpenStage::Open;
  // `stage` starts as Open and is passed by pointer so that a failure tells which step it came
  // from; the error prefix below is chosen from it.
  auto conn = ::utils::sqlite_conn::open_with_common_settings(db_path.native(), &stage);
  if (!conn) {
    return err((stage == ::utils::sqlite_conn::OpenStage::Open ? "candidate cache open: " : "candidate cache configure: ") +
               conn.error());
  }
  return conn;
}

Result<Connection> open_for_read(const std::filesystem::path& db_path) {
  auto conn = open_raw(db_path);
  // The failed connection is tested first and returned with its error; a path already marked skips
  // the schema.
  if (!conn || is_schema_ready(db_path)) return conn;
  if (auto r = conn->execute_batch(kSchema); !r) return err("candidate cache schema: " + r.error());
  // Marked only after the schema succeeded, so a failed attempt is tried again at the next open.
  mark_schema_ready(db_path);
  return conn;
}

Result<std::uint64_t> read_index_generation_from_connection(Connection& conn) {
  auto value = conn.query_text(kReadGeneration);
  if (!value) return err("candidate cache read generation: " + value.error());
  // The outer result covers a failed query and the inner optional a missing row. The missing row
  // is an error here, since the schema seeds it.
  if (!*value) return err("candidate cache read generation: Query returned no rows");
  return parse_generation(**value);
}

Result<std::uint64_t> bump_index_generation_in_transaction(Connection& conn) {
  // The row must exist before the UPDATE below, which would otherwise match nothing and succeed
  // without storing the new generation.
  if (auto r = conn.execute_batch(
          "INSERT OR IGNORE INTO library_kv (key, value) VALUES ('index_generation', '0')");
      !r) {
    return err("candidate cache initialize generation: " + r.error());
  }
  auto value = conn.query_text(kReadGeneration);
  if (!value) return err("candidate cache read generation for bump: " + value.error());

  std::optional<std::uint64_t> current;
  // An unreadable value leaves `current` empty and `next` at 1. So "7" becomes 8, "0" becomes 1
  // and "abc" becomes 1.
  if (*value) current = storage::parse_u64_decimal(**value);
  std::uint64_t next = 1;
  if (current) {
    // Adding one to the largest value would wrap to 0 and start reusing old generation numbers, so
    // the bump fails instead.
    if (*current == std::numeric_limits<std::uint64_t>::max()) {
      return err("candidate cache index generation exhausted");
    }
    next = *current + 1;
  }
  auto st = conn.prepare("UPDATE library_kv SET value = ?1 WHERE key = 'index_generation'");
  if (!st) return err("candidate cache bump generation: " + st.error());
  if (auto r = st->bind_text(1, std::to_string(next)); !r) {
    return err("candidate cache bump generation: " + r.error());
  }
  if (auto r = st->run(); !r) return err("candidate cache bump generation: " + r.error());
  return next;
}

// ------------------------------------------------------------ load

Result<std::optional<std::vector<VectorChunk>>> load_candidate_pool(const std::filesystem::path& db_path,
                                                                    std::uint64_t generation, std::string_view query,
                                                                    bool strict, std::uint64_t min_depth) {
  auto conn = open_for_read(db_path);
  if (!conn) return conn.take_error();
  // The pool lookup and the hydration share this connection, and either may end in a miss.
  auto candidates = load_compact_pool(*conn, generation, query, strict, min_depth);
  if (!candidates) return candidates.take_error();
  if (!*candidates) return std::optional<std::vector<VectorChunk>>{};
  return hydrate_compact_candidates(*conn, **candidates);
}

Result<std::optional<std::vector<CompactCandidate>>> load_compact_pool(Connection& conn, std::uint64_t generation,
                                                                       std::string_view query, bool strict,
                                                                       std::uint64_t min_depth) {
  using Pool = std::optional<std::vector<CompactCandidate>>;
  auto now = read_index_generation_from_connection(conn);
  if (!now) return now.take_error();
  // A cheap early miss: the caller's generation is already out of date, so the query need not be
  // normalized or the table searched.
  if (*now != generation) return Pool{};

  std::string payload;
  {
    // Picks the smallest pool that is deep enough: with depths 50 and 200 stored and a min_depth
    // of 100, the 200 one is read. It is returned whole, so the caller cuts it to the length it
    // needs. The generation is compared again inside the statement, as text, so that the row, the
    // generation and the import flag are judged on one snapshot.
    auto st = conn.prepare(
        "SELECT payload_json FROM retrieval_candidate_cache "
        "WHERE index_generation = ?1 AND is_complete = 1 AND schema_version = ?2 AND normalized_query = ?3 "
        "AND strict_common_word_match = ?4 AND retrieval_algorithm_version = ?5 AND embedding_model_version = ?6 "
        "AND candidate_depth >= ?7 "
        "AND (SELECT value FROM library_kv WHERE key = 'index_generation') = ?8 "
        "AND NOT EXISTS (SELECT 1 FROM library_kv WHERE key = 'folder_import_in_progress' AND value = '1') "
        "ORDER BY candidate_depth ASC LIMIT 1");
    if (!st) return err("candidate cache read: " + st.error());
    const std::string normalized = normalize_query(query);
    const std::string generation_text = std::to_string(generation);
    Result<void> b;
    // The || chain stops at the first bind that fails, and `b` then holds that error.
    if (!(b = st->bind_int64(1, clamp_i64(generation))) || !(b = st->bind_int64(2, kSchemaVersion)) ||
        !(b = st->bind_text(3, normalized)) || !(b = st->bind_int64(4, strict ? 1 : 0)) ||
        !(b = st->bind_text(5, kRetrievalAlgorithmVersion)) || !(b = st->bind_text(6, kEmbeddingModelVersion)) ||
        !(b = st->bind_int64(7, clamp_i64(min_depth))) || !(b = st->bind_text(8, generation_text))) {
      return err("candidate cache read: " + b.error());
    }
    auto row = st->step();
    if (!row) return err("candidate cache read: " + row.error());
    if (!*row) return Pool{};
    auto text = st->get_text(0);
    if (!text) return err("candidate cache read: " + text.error());
    // The text is moved out so that the statement can end with this block. On a connection with no
    // open transaction, a SELECT still in progress would hold its read snapshot, and the
    // generation read below could then miss a bump made meanwhile.
    payload = std::move(*text);
  }
  auto candidates = parse_payload(payload);
  if (!candidates) return candidates.take_error();
  auto again = read_index_generation_from_connection(conn);
  if (!again) return again.take_error();
  // Catches a change committed while the payload was being read and parsed.
  if (*again != generation) return Pool{};
  return Pool(std::move(*candidates));
}

Result<std::optional<std::vector<VectorChunk>>> hydrate_compact_candidates(
    Connection& conn, const std::vector<CompactCandidate>& candidates, bool with_embeddings) {
  using Pool = std::optional<std::vector<VectorChunk>>;
  // An empty pool is a valid answer, a search without hits, and differs from a miss. Returning
  // here also keeps the code below from working on nothing.
  if (candidates.empty()) return Pool(std::vector<VectorChunk>{});
  auto exists = vector_chunks_table_exists(conn);
  // Without a chunk table, or when the lookup for it fails, the chunks carry just the ids and
  // positions from the pool; text and embedding stay at their defaults, even with
  // `with_embeddings`.
  if (!exists || !*exists) {
    std::vector<VectorChunk> out;
    for (const auto& c : candidates) {
      VectorChunk v;
      v.id = c.id;
      v.document_id = c.document_id;
      v.page_number = c.page_number;
      v.chunk_index = c.chunk_index;
      v.start_index = c.start_index;
      v.end_index = c.end_index;
      out.push_back(std::move(v));
    }
    return Pool(std::move(out));
  }
  std::unordered_map<std::string, VectorChunk> rows;
  for (std::size_t start = 0; start < candidates.size(); start += kHydrateBatch) {
    // Batches bound the number of placeholders in one statement, which SQLite limits. With
    // kHydrateBatch at 400, 1000 candidates make batches of 400, 400 and 200.
    const std::size_t n = std::min(kHydrateBatch, candidates.size() - start);
    std::string sql =
        "SELECT c.id, c.document_id, c.content, c.page_number, c.chunk_index, c.start_index, c.end_index, "
        "c.context_before, c.context_after";
    // The vector expression must stay last in the select list, because it is read by its position
    // below.
    if (with_embeddings) sql += std::string(", ") + chunk_vectors::vector_of_row(conn);
    sql += " FROM vector_chunks c WHERE c.id IN (";
    for (std::size_t i = 0; i < n; ++i) sql += i == 0 ? "?" : ",?";
    sql += ")";
    auto st = conn.prepare(sql);
    if (!st) return err("candidate cache hydrate prepare: " + st.error());
    for (std::size_t i = 0; i < n; ++i) {
      // SQLite numbers parameters from 1, the loop from 0.
      if (auto r = st->bind_text(static_cast<int>(i + 1), candidates[start + i].id); !r) {
        return err("candidate cache hydrate query: " + r.error());
      }
    }
    for (;;) {
      auto row = st->step();
      if (!row) return err("candidate cache hydrate row: " + row.error());
      if (!*row) break;
      VectorChunk v;
      // Columns count from 0: start_index is 5, context_before is 7 and the optional vector is 9.
      // A change to the select list must be carried over to these numbers.
      if (auto r = storage::read_chunk_fields(*st, v, 5, 7); !r) return err("candidate cache hydrate row: " + r.error());
      if (with_embeddings) {
        auto blob = st->get_blob(9);
        if (!blob) return err("candidate cache hydrate row: " + blob.error());
        v.embedding = storage::decode_embedding_blob(*blob);
      }
      // The id is copied first because `v` is moved in the same call; a key that referred to v.id
      // could be read after the move.
      std::string key = v.id;
      rows.insert_or_assign(std::move(key), std::move(v));
    }
  }
  std::vector<VectorChunk> out;
  out.reserve(candidates.size());
  // An IN query promises no row order, so the ranking is restored by walking the candidates. One
  // missing row turns the whole pool into a miss, since a shortened list would no longer be the
  // stored result.
  for (const auto& c : candidates) {
    auto it = rows.find(c.id);
    if (it == rows.end()) return Pool{};  // changed since the pool was stored
    // Copied rather than moved, so an id that occurs twice in the pool yields two full chunks.
    out.push_back(it->second);
  }
  return Pool(std::move(out));
}

// ------------------------------------------------------------ store

Result<bool> store_candidate_pool(const std::filesystem::path& db_path, std::uint64_t generation,
                                  std::string_view query, bool strict, std::uint64_t depth,
                                  const std::vector<VectorChunk>& chunks) {
  auto conn = open_raw(db_path);
  if (!conn) return conn.take_error();
  // Runs whether or not the path is marked, so the tables exist before the transaction reads the
  // generation.
  if (auto r = conn->execute_batch(kSchema); !r) return err("candidate cache schema: " + r.error());
  mark_schema_ready(db_path);
  {
    // Every early return below rolls the transaction back.
    auto tx = Transaction::begin(*conn, Transaction::Kind::Deferred);
    if (!tx) return err("candidate cache begin write: " + tx.error());

    auto now = read_index_generation_from_connection(*conn);
    if (!now) return now.take_error();
    if (*now != generation) return false;

    auto importing = conn->query_text("SELECT value FROM library_kv WHERE key = 'folder_import_in_progress'");
    if (!importing) return err("candidate cache read import state: " + importing.error());
    // No such row means that no import is running; only the exact value "1" blocks the store.
    if (*importing && **importing == "1") return false;

    auto exists = vector_chunks_table_exists(*conn);
    // The check needs a chunk table. When there is none, or the lookup for it fails, the pool is
    // stored unchecked, matching the reduced form that hydration gives in that case.
    if (!chunks.empty() && exists && *exists) {
      auto st = conn->prepare("SELECT 1 FROM vector_chunks WHERE id = ?1 LIMIT 1");
      if (!st) return err("candidate cache prepare chunk validation: " + st.error());
      for (const auto& c : chunks) {
        // A stepped SQLite statement must be reset before it can be bound again, so this comes
        // first in each round.
        st->reset();
        if (auto r = st->bind_text(1, c.id); !r) return err("candidate cache validate chunk: " + r.error());
        auto row = st->step();
        if (!row) return err("candidate cache validate chunk: " + row.error());
        if (!*row) return false;
      }
    }

    const std::string normalized = normalize_query(query);
    const std::string key = key_for(generation, normalized, strict, depth);
    std::vector<CompactCandidate> compact;
    compact.reserve(chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      const auto& c = chunks[i];
      // The values follow the field order of CompactCandidate. `rank` is the place in the caller's
      // list, from 0, so `chunks` must arrive already ranked; hydration goes by the order of the
      // array and does not read `rank`.
      compact.push_back({c.id, c.document_id, c.page_number, c.chunk_index, i, c.start_index, c.end_index});
    }
    std::string payload;
    platform::json::encode(payload, compact);

    // The cache key is the primary key, so storing the same pool again replaces the row and renews
    // its times. Both times are bound from ?10 and start equal. payload_bytes holds the JSON's
    // length, which enforce_capacity sums.
    auto st = conn->prepare(
        "INSERT OR REPLACE INTO retrieval_candidate_cache (cache_key, index_generation, normalized_query, "
        "strict_common_word_match, retrieval_algorithm_version, embedding_model_version, candidate_depth, "
        "payload_json, payload_bytes, is_complete, created_at, last_accessed_at, schema_version) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 1, ?10, ?10, ?11)");
    if (!st) return err("candidate cache insert: " + st.error());
    Result<void> b;
    if (!(b = st->bind_text(1, key)) || !(b = st->bind_int64(2, clamp_i64(generation))) ||
        !(b = st->bind_text(3, normalized)) || !(b = st->bind_int64(4, strict ? 1 : 0)) ||
        !(b = st->bind_text(5, kRetrievalAlgorithmVersion)) || !(b = st->bind_text(6, kEmbeddingModelVersion)) ||
        !(b = st->bind_int64(7, clamp_i64(depth))) || !(b = st->bind_text(8, payload)) ||
        !(b = st->bind_int64(9, clamp_i64(payload.size()))) || !(b = st->bind_int64(10, clamp_i64(now_epoch_seconds()))) ||
        !(b = st->bind_int64(11, kSchemaVersion)) || !(b = st->run())) {
      return err("candidate cache insert: " + b.error());
    }
    if (auto r = tx->commit(); !r) return err("candidate cache commit: " + r.error());
  }
  // Trimming comes after the commit and outside the transaction. If it fails, the caller gets an
  // error although the pool is already stored.
  if (auto r = enforce_capacity(*conn, generation); !r) return r.take_error();
  return true;
}

Result<void> enforce_capacity(Connection& conn, std::uint64_t generation) {
  {
    // Each pool whose generation differs from the argument goes, whether older or newer, so
    // callers must pass the current one. The value is clamped the same way as when it was stored.
    auto st = conn.prepare("DELETE FROM retrieval_candidate_cache WHERE index_generation <> ?1");
    if (!st) return err("candidate cache remove stale generations: " + st.error());
    Result<void> r;
    if (!(r = st->bind_int64(1, clamp_i64(generation))) || !(r = st->run())) {
      return err("candidate cache remove stale generations: " + r.error());
    }
  }
  for (;;) {
    std::int64_t rows = 0, bytes = 0;
    {
      // SUM over an empty table is NULL, which COALESCE turns into 0 so that it reads as an
      // integer.
      auto st = conn.prepare("SELECT COUNT(*), COALESCE(SUM(payload_bytes), 0) FROM retrieval_candidate_cache");
      if (!st) return err("candidate cache capacity query: " + st.error());
      auto row = st->step();
      if (!row) return err("candidate cache capacity query: " + row.error());
      auto r = st->get_int64(0);
      if (!r) return err("candidate cache capacity query: " + r.error());
      rows = *r;
      auto b = st->get_int64(1);
      if (!b) return err("candidate cache capacity query: " + b.error());
      bytes = *b;
    }
    // Both limits are inclusive: 2000 rows may stay, while 2001 lose 32 and end at 1969. Rows are
    // counted afresh in each round because payload sizes differ. A single pool above the byte
    // limit does not survive, not even one just stored.
    if (rows <= kMaxRows && bytes <= kMaxPayloadBytes) return {};
    auto evicted = conn.execute_batch(
        "DELETE FROM retrieval_candidate_cache WHERE cache_key IN (SELECT cache_key FROM "
        "retrieval_candidate_cache ORDER BY created_at ASC, last_accessed_at ASC LIMIT 32)");
    if (!evicted) return err("candidate cache LRU delete: " + evicted.error());
    // Ends the loop when a delete removed nothing; otherwise it would repeat forever with the same
    // totals.
    if (conn.changes() == 0) return {};
  }
}

namespace testing {
// Clears just the memory of this process; tables in the files stay, and the next open_for_read
// runs the schema over them again.
void reset_schema_ready_paths() {
  auto& s = schema_ready_paths();
  std::lock_guard lock(s.lock);
  s.paths.clear();
}
}  // namespace testing

}  // namespace vector_db::candidate_cache
