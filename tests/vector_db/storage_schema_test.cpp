// Library database: schema and upgrades, connections, settings, counts,
// the memory threshold and clearing.

#include <gtest/gtest.h>

#include "calls_at_once.h"
#include "support.h"
#include "vector_db/candidate_cache.h"
#include "vector_db/chunk_terms.h"
#include "vector_db/storage.h"

namespace {

namespace fs = std::filesystem;
namespace storage = vector_db::storage;
using vtest::TempDir;

// "name type notnull default" for every column of a table.
std::vector<std::string> columns(const fs::path& db, const std::string& table) {
  auto c = vtest::open_raw(db);
  auto st = c.prepare("SELECT name, type, \"notnull\", dflt_value FROM pragma_table_info('" + table + "')");
  std::vector<std::string> out;
  while (*st->step()) {
    // dflt_value holds the default as SQL text and is NULL when there is none. A default of 0 thus
    // prints as "0" and stays distinct from "-", as in "start_index INTEGER 1 0".
    std::string d = st->column_type(3) == platform::sqlite::ValueType::Null ? "-" : std::string(st->column_text(3));
    out.push_back(std::string(st->column_text(0)) + " " + std::string(st->column_text(1)) + " " +
                  std::to_string(st->column_int64(2)) + " " + d);
  }
  return out;
}

TEST(LibrarySchema, FreshFileHasTheFourTablesAndTheIndex) {
  TempDir dir;
  fs::path db = dir / "vector_db_lib.sqlite";
  ASSERT_TRUE(storage::init_db(db).ok());
  ASSERT_TRUE(storage::init_db(db).ok()) << "a second run changes nothing and fails nothing";

  // The order of the strings counts: a column moved within the table fails this. In a fresh table
  // the two offsets are NOT NULL and stand before the context columns; an upgraded table has them
  // nullable and last.
  EXPECT_EQ(columns(db, "vector_chunks"),
            (std::vector<std::string>{"id TEXT 0 -", "document_id TEXT 1 -", "content TEXT 1 -",
                                      "page_number INTEGER 1 -", "chunk_index INTEGER 1 -",
                                      "embedding BLOB 1 -", "start_index INTEGER 1 0", "end_index INTEGER 1 0",
                                      "context_before TEXT 0 -", "context_after TEXT 0 -"}));
  EXPECT_EQ(columns(db, "document_metadata"),
            (std::vector<std::string>{"document_id TEXT 0 -", "file_path TEXT 1 -", "title TEXT 0 -",
                                      "total_pages INTEGER 0 -", "file_fingerprint TEXT 0 -",
                                      "file_size INTEGER 0 -", "file_mtime_ms INTEGER 0 -"}));
  EXPECT_EQ(columns(db, "library_kv"), (std::vector<std::string>{"key TEXT 0 -", "value TEXT 1 -"}));
  EXPECT_EQ(columns(db, "document_full_text"),
            (std::vector<std::string>{"document_id TEXT 0 -", "full_text TEXT 1 -"}));
  // SQLite keeps the statement's text but drops IF NOT EXISTS, so this compares the rest of the
  // definition character for character, spacing included.
  EXPECT_EQ(vtest::query_text(db, "SELECT sql FROM sqlite_master WHERE name = 'idx_document_metadata_file_path'"),
            "CREATE INDEX idx_document_metadata_file_path ON document_metadata(file_path)");
  // Replacing, removing and numbering documents look chunks up by document,
  // not by reading every chunk of the library.
  EXPECT_EQ(vtest::query_text(db, "SELECT sql FROM sqlite_master WHERE name = 'idx_vector_chunks_document_id'"),
            "CREATE INDEX idx_vector_chunks_document_id ON vector_chunks(document_id)");
  auto conn = vtest::open_raw(db);
  // EXPLAIN QUERY PLAN only describes the statement, so nothing is deleted and the table may be
  // empty. Its fourth column is the readable step, which names the index the step uses.
  auto st = conn.prepare("EXPLAIN QUERY PLAN DELETE FROM vector_chunks WHERE document_id = 'd1'");
  ASSERT_TRUE(st.ok());
  std::string details;
  while (*st->step()) details += std::string(st->column_text(3)) + ";";
  EXPECT_NE(details.find("idx_vector_chunks_document_id"), std::string::npos) << details;
}

// A library file of an earlier version: two tables without the later
// columns, one row in each.
constexpr const char* kOlderLayout =
    "CREATE TABLE vector_chunks (id TEXT PRIMARY KEY, document_id TEXT NOT NULL, content TEXT NOT NULL, "
    "page_number INTEGER NOT NULL, chunk_index INTEGER NOT NULL, embedding BLOB NOT NULL, "
    "context_before TEXT, context_after TEXT);"
    "CREATE TABLE document_metadata (document_id TEXT PRIMARY KEY, file_path TEXT NOT NULL, "
    "title TEXT, total_pages INTEGER);"
    "INSERT INTO vector_chunks VALUES ('c1', 'd1', 'old text', 2, 0, x'0000803f', NULL, NULL);"
    "INSERT INTO document_metadata VALUES ('d1', '/lib/a.pdf', 'Old', 3);";

// Every schema object of a file with its definition, in name order.
std::vector<std::string> schema_of(const fs::path& db) {
  auto c = vtest::open_raw(db);
  // Indexes that SQLite makes itself, such as those behind a TEXT primary key, have a NULL sql.
  // Without ifnull the whole concatenation would be NULL for them. Sorting by name makes two
  // snapshots comparable whatever order the objects were made in.
  auto st = c.prepare("SELECT type || ' ' || name || ': ' || ifnull(sql, '') FROM sqlite_master ORDER BY name");
  std::vector<std::string> out;
  while (*st->step()) out.emplace_back(st->column_text(0));
  return out;
}

TEST(LibrarySchema, OlderLayoutGainsTheMissingColumns) {
  TempDir dir;
  fs::path db = dir / "old.sqlite";
  vtest::exec(db, kOlderLayout);
  ASSERT_TRUE(storage::init_db(db).ok());

  auto vc = columns(db, "vector_chunks");
  // ADD COLUMN can only append, so the offsets come after context_after here, start_index before
  // end_index. They are nullable with default 0, unlike in a fresh table, so code reading columns
  // by position would not fit both layouts.
  EXPECT_EQ(vc.back(), "end_index INTEGER 0 0");
  EXPECT_EQ(vc[vc.size() - 2], "start_index INTEGER 0 0");
  auto dm = columns(db, "document_metadata");
  EXPECT_EQ(std::vector<std::string>(dm.end() - 3, dm.end()),
            (std::vector<std::string>{"file_fingerprint TEXT 0 -", "file_size INTEGER 0 -",
                                      "file_mtime_ms INTEGER 0 -"}));
  // The row from before the upgrade takes the default for both columns. Had either stayed NULL,
  // the concatenation would be NULL instead of "0,0".
  EXPECT_EQ(vtest::query_text(db, "SELECT start_index || ',' || end_index FROM vector_chunks"), "0,0");
  // File size, time and fingerprint have no default, so the old document has NULL in all three,
  // which marks them as unknown rather than zero.
  EXPECT_EQ(vtest::query_int(db,
                             "SELECT COUNT(*) FROM document_metadata WHERE file_fingerprint IS NULL AND "
                             "file_size IS NULL AND file_mtime_ms IS NULL"),
            1);
  EXPECT_EQ(vtest::query_int(db, "SELECT COUNT(*) FROM sqlite_master WHERE name IN "
                                 "('library_kv', 'document_full_text', 'idx_document_metadata_file_path')"),
            3);

  // The upgraded file is read like any other: the old row loads with offsets 0.
  vector_db::ChunkMap map;
  ASSERT_TRUE(storage::load_from_db(db, map).ok());
  ASSERT_EQ(map.chunks.size(), 1u);
  EXPECT_EQ(map.chunks.at("c1").start_index, 0u);
  // The four blob bytes x'0000803f' are one little-endian float, 1.0, so the old row loads as a
  // vector of one dimension.
  EXPECT_EQ(map.chunks.at("c1").embedding, std::vector<float>{1.0f});
}

// A table holding the name of the file path index makes the set-up fail at
// that index, after the tables (and on an older file the columns) before it.
TEST(LibrarySchema, AFailurePartWayLeavesTheFileAsItWas) {
  struct Case {
    const char* label;
    std::string arrange;
  } cases[] = {
      {"new file", ""},
      {"older file", kOlderLayout},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    fs::path db = dir / "lib.sqlite";
    // Tables and indexes share one namespace in SQLite, so this table blocks the index of that
    // name. For the new file it is the only object; for the older file it joins the two tables
    // already there.
    vtest::exec(db, c.arrange + "CREATE TABLE idx_document_metadata_file_path (x);");
    // Taken after the blocking table is made, so that table belongs to the expected state as well.
    const auto before = schema_of(db);

    auto r = storage::init_db(db);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              "Failed to create document_metadata file path index: there is already a table named "
              "idx_document_metadata_file_path");
    // Equal snapshots mean that the tables and columns made before the failing index were undone
    // with it, so the set-up must run as one transaction.
    EXPECT_EQ(schema_of(db), before);

    // With the obstacle gone the same file must complete. Both cases end with the same column
    // counts: the older file's 8 chunk columns plus 2 make 10, and its 4 metadata columns plus 3
    // make 7.
    vtest::exec(db, "DROP TABLE idx_document_metadata_file_path");
    ASSERT_TRUE(storage::init_db(db).ok());
    EXPECT_EQ(columns(db, "vector_chunks").size(), 10u);
    EXPECT_EQ(columns(db, "document_metadata").size(), 7u);
    EXPECT_EQ(vtest::query_int(db, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('library_kv', "
                                   "'document_full_text', 'idx_document_metadata_file_path', "
                                   "'idx_vector_chunks_document_id')"),
              4);
  }
}

// While an import holds the write lock, a set-up with nothing to do must not
// wait for it; one that has work takes the lock first. Waiting is switched
// off, so either would show at once as "database is locked".
TEST(LibrarySchema, OnlyASetUpWithWorkTakesTheWriteLock) {
  struct Case {
    const char* label;
    const char* arrange;  // run on a current file
    const char* expected_error;  // empty: success
  } cases[] = {
      {"current file", "", ""},
      {"file without the chunk index", "DROP INDEX idx_vector_chunks_document_id;",
       "Failed to create table: database is locked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    fs::path db = dir / "lib.sqlite";
    ASSERT_TRUE(storage::init_db(db).ok());
    vtest::exec(db, c.arrange);
    auto holder = vtest::open_raw(db);
    // BEGIN IMMEDIATE takes the write lock at once, and the insert leaves an uncommitted row to
    // look for below. The holder must stay open until the ROLLBACK, or the lock would be gone
    // before init_db runs.
    ASSERT_TRUE(holder.execute_batch("BEGIN IMMEDIATE; INSERT INTO library_kv VALUES ('k', 'v');").ok());
    {
      // Must exist before init_db is called; it lasts to the end of the inner block, so it also
      // covers the key read below.
      storage::testing::ScopedTimingOverride no_wait(0, nullptr);
      auto r = storage::init_db(db);
      if (*c.expected_error == '\0') {
        EXPECT_TRUE(r.ok()) << r.error();
        // In WAL mode a reader works beside the writer and sees the last committed state. The read
        // therefore succeeds without the lock, and 'k' is still absent.
        auto kv = storage::get_library_kv(db, "k");
        ASSERT_TRUE(kv.ok()) << kv.error();
        EXPECT_FALSE(kv->has_value()) << "the holder's row is not committed";
      } else {
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.expected_error);
      }
    }
    ASSERT_TRUE(holder.execute_batch("ROLLBACK").ok());
  }
}

// Several openers of one new file at once (a second process starting with
// the first): each waits for the other's set-up and none fails.
TEST(LibrarySchema, OpenersOfANewFileAtOnceAllSucceed) {
  for (int round = 0; round < 5; ++round) {
    TempDir dir;
    const fs::path db = dir / "lib.sqlite";
    constexpr int kOpeners = 6;
    // Each call returns its error text, or an empty string on success, so the expected result is
    // six empty strings and a mismatch shows which opener failed and why.
    const auto errors = testing_support::results_of_calls_at_once(kOpeners, [&](int) {
      auto r = storage::init_db(db);
      return r ? std::string() : r.error();
    });
    EXPECT_EQ(errors, std::vector<std::string>(kOpeners)) << "round " << round;
    EXPECT_EQ(columns(db, "vector_chunks").size(), 10u);
    // The six are the four tables and the indexes on file path and document id. SQLite's own
    // indexes drop out through their NULL sql, and the terms and vectors objects through their
    // name prefixes.
    EXPECT_EQ(vtest::query_int(db, "SELECT COUNT(*) FROM sqlite_master WHERE sql IS NOT NULL AND "
                                   "name NOT LIKE 'vector_chunk_terms%' AND name NOT LIKE 'vector_chunk_vectors%'"),
              6);
    // The kept vectors: their table and its three triggers, made once.
    EXPECT_EQ(vtest::query_int(db, "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'vector_chunk_vectors%'"), 4);
    // A new library has its terms index from the start.
    EXPECT_EQ(vtest::query_int(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = '" +
                                       std::string(vector_db::chunk_terms::kTable) + "'"),
              1);
  }
}

TEST(LibrarySchema, WithoutAPathNothingIsOpened) {
  vector_db::ChunkMap map;
  // The map starts with one chunk so that the clear at the end has something to remove even though
  // there is no file.
  map.chunks.insert_or_assign("x", vtest::make_chunk("x", "d", {1.0f}));
  EXPECT_TRUE(storage::init_db(std::nullopt).ok());
  auto kv = storage::get_library_kv(std::nullopt, "k");
  ASSERT_TRUE(kv.ok());
  EXPECT_FALSE(kv->has_value());
  // The setters report success although nothing is stored, so success alone does not prove that a
  // value was kept.
  EXPECT_TRUE(storage::set_library_kv(std::nullopt, "k", "v").ok());
  EXPECT_TRUE(storage::set_library_root(std::nullopt, "/r").ok());
  EXPECT_FALSE(storage::read_library_root(std::nullopt).has_value());
  // Unlike the calls above, this one has to hand back a connection, so a missing path is an error.
  // The message ends with the path, which is empty here.
  auto conn = storage::get_connection(std::nullopt);
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error(), "Invalid path: ");
  EXPECT_TRUE(storage::clear(std::nullopt, map).ok());
  EXPECT_TRUE(map.chunks.empty());
}

TEST(LibrarySchema, ConnectionsUseTheCommonSettings) {
  TempDir dir;
  auto conn = storage::get_connection(dir / "c.sqlite");
  ASSERT_TRUE(conn.ok()) << conn.error();
  EXPECT_EQ(*conn->query_text("PRAGMA journal_mode"), "wal");
  // WAL mode is recorded in the file, but the busy timeout and foreign key enforcement belong to a
  // connection and have to be set again on each open.
  EXPECT_EQ(*conn->query_int64("PRAGMA busy_timeout"), 5000);
  EXPECT_EQ(*conn->query_int64("PRAGMA foreign_keys"), 1);

  // SQLite creates a missing file but not a missing folder, so the open itself fails.
  auto bad = storage::get_connection(dir / "missing/dir/c.sqlite");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "unable to open database file");
  EXPECT_EQ(storage::init_db(dir / "missing/dir/c.sqlite").error(),
            "Failed to open database: unable to open database file");
}

TEST(LibraryKv, ValuesAndTheRoot) {
  TempDir dir;
  fs::path db = dir / "kv.sqlite";
  auto absent = storage::get_library_kv(db, "never_set");
  ASSERT_TRUE(absent.ok()) << absent.error();
  EXPECT_FALSE(absent->has_value());
  EXPECT_TRUE(fs::exists(db)) << "reading a key creates the file with the schema";

  ASSERT_TRUE(storage::set_library_kv(db, "import_document_id_prefix", "first").ok());
  ASSERT_TRUE(storage::set_library_kv(db, "import_document_id_prefix", "second").ok());
  // The outer * unwraps the result and leaves an optional, which keeps "no such key" apart from a
  // failed read. The count below shows that the second set replaced the row instead of adding one.
  EXPECT_EQ(*storage::get_library_kv(db, "import_document_id_prefix"), std::optional<std::string>("second"));
  EXPECT_EQ(vtest::query_int(db, "SELECT COUNT(*) FROM library_kv WHERE key = 'import_document_id_prefix'"), 1);

  EXPECT_FALSE(storage::read_library_root(db).has_value());
  ASSERT_TRUE(storage::set_library_root(db, "/Users/ana/Papers Ω").ok());
  EXPECT_EQ(storage::read_library_root(db), std::optional<std::string>("/Users/ana/Papers Ω"));
  // The root is returned as a plain optional, so a file that cannot be opened looks the same to
  // the caller as a root that was never set.
  EXPECT_FALSE(storage::read_library_root(dir / "missing/dir/x.sqlite").has_value());
}

TEST(LibraryKv, KeyTextIsBoundNotSpliced) {
  TempDir dir;
  fs::path db = dir / "kv.sqlite";
  // Spliced into a statement, the quote would end the literal and the DROP TABLE would run. Bound,
  // it is an ordinary key that reads back under the same text.
  const std::string hostile = "x'); DROP TABLE vector_chunks; --";
  ASSERT_TRUE(storage::set_library_kv(db, hostile, "v").ok());
  EXPECT_EQ(*storage::get_library_kv(db, hostile), std::optional<std::string>("v"));
  EXPECT_EQ(vtest::query_int(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'vector_chunks'"), 1);
}

TEST(CountVectorChunks, MissingFileIsZeroAndStaysMissing) {
  TempDir dir;
  fs::path db = dir / "none.sqlite";
  auto n = storage::count_vector_chunks(db);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 0u);
  // Counting must not create the file, whereas reading a key does.
  EXPECT_FALSE(fs::exists(db));

  fs::path lib = dir / "lib.sqlite";
  vector_db::ChunkMap map;
  std::vector<vector_db::VectorChunk> batch;
  for (int i = 0; i < 7; ++i) batch.push_back(vtest::make_chunk("c" + std::to_string(i), "d", {0.5f}));
  ASSERT_TRUE(storage::store_chunks(lib, map, batch, false).ok());
  EXPECT_EQ(*storage::count_vector_chunks(lib), 7u);
}

TEST(MemoryThreshold, EnvironmentValues) {
  // Accepted are decimal digits with an optional leading plus and a value from 1 to 2^64-1; the
  // rest falls back to 50000. Zero, spaces, a minus, a suffix or a separator all fall back. The
  // limit is on the value, not the length: 21 digits that amount to 7 give 7, while
  // 18446744073709551616, one above the maximum, gives 50000.
  struct Case {
    const char* value;  // nullptr: unset
    std::uint64_t expected;
  } cases[] = {
      {nullptr, 50000},   {"0", 50000},    {"+1200", 1200},         {"1200", 1200},
      {" 1200", 50000},   {"1200 ", 50000}, {"-5", 50000},          {"12k", 50000},
      {"", 50000},        {"+", 50000},     {"1_200", 50000},       {"000000000000000000007", 7},
      {"18446744073709551615", 18446744073709551615ull},             {"18446744073709551616", 50000},
      {"123456789012345678901234567890", 50000},                     {"+0", 50000},
  };
  for (const auto& c : cases) {
    vtest::ScopedEnv env("VORELLE_VECTOR_CHUNKS_MEMORY_MAX", c.value);
    EXPECT_EQ(storage::max_vector_chunks_memory_threshold(), c.expected) << (c.value ? c.value : "(unset)");
  }
}

TEST(ClearLibrary, EmptiesEveryTableAndDropsTheCandidateCache) {
  TempDir dir;
  fs::path db = dir / "lib.sqlite";
  vector_db::ChunkMap map;
  // Stores the chunk in the file and in the map, so the clear has both to empty.
  ASSERT_TRUE(storage::store_chunks(db, map, {vtest::make_chunk("a", "d1", {1.0f, 0.0f})}, true).ok());
  vtest::exec(db,
              "INSERT INTO document_full_text VALUES ('d1', 'text');"
              "INSERT INTO document_metadata (document_id, file_path) VALUES ('d1', 'a.pdf');"
              "INSERT INTO library_kv VALUES ('library_root', '/lib'), ('next_document_suffix', '4');"
              "CREATE TABLE retrieval_candidate_cache (k TEXT);");
  ASSERT_EQ(map.chunks.size(), 1u);

  ASSERT_TRUE(storage::clear(db, map).ok());
  EXPECT_TRUE(map.chunks.empty());
  for (const char* t : {"vector_chunks", "document_full_text", "document_metadata", "library_kv"}) {
    EXPECT_EQ(vtest::query_int(db, std::string("SELECT COUNT(*) FROM ") + t), 0) << t;
  }
  // The cache table is dropped, not just emptied, so its entry in sqlite_master must be gone too.
  EXPECT_EQ(vtest::query_int(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'retrieval_candidate_cache'"), 0);

  // The library behaves as a new one: the next bump stores 1.
  auto conn = storage::get_connection(db);
  ASSERT_TRUE(conn.ok());
  auto g = vector_db::candidate_cache::bump_index_generation_in_transaction(*conn);
  ASSERT_TRUE(g.ok()) << g.error();
  EXPECT_EQ(*g, 1u);
  EXPECT_EQ(*conn->query_text("SELECT value FROM library_kv WHERE key = 'index_generation'"), "1");
}

TEST(ClearLibrary, FileWithoutTablesFailsAfterEmptyingTheMap) {
  TempDir dir;
  fs::path db = dir / "vector_db.sqlite";
  // Makes a file that exists but lacks the library's tables. clear does not set up the schema
  // first, so its first missing table surfaces as the error.
  vtest::exec(db, "CREATE TABLE unrelated (x)");
  vector_db::ChunkMap map;
  map.chunks.insert_or_assign("x", vtest::make_chunk("x", "d", {1.0f}));
  auto r = storage::clear(db, map);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to clear database: no such table: vector_chunks");
  // The map is emptied even when the file part fails, so after an error the caller must not expect
  // the chunks still to be in memory.
  EXPECT_TRUE(map.chunks.empty());
}

TEST(IndexGeneration, BumpsFromTheStoredValue) {
  // A missing or unreadable value counts as 0, so the bump gives 1. The counter may reach 2^64-1,
  // but the next bump is an error instead of a wrap to 0, which would repeat earlier generations.
  struct Case {
    const char* stored;  // nullptr: no row
    std::string expected_value;
    std::string expected_error;
  } cases[] = {
      {nullptr, "1", ""},
      {"41", "42", ""},
      {"not a number", "1", ""},
      {"18446744073709551614", "18446744073709551615", ""},
      {"18446744073709551615", "", "candidate cache index generation exhausted"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    fs::path db = dir / "g.sqlite";
    ASSERT_TRUE(storage::init_db(db).ok());
    if (c.stored) {
      vtest::exec(db, std::string("INSERT INTO library_kv VALUES ('index_generation', '") + c.stored + "')");
    }
    auto conn = storage::get_connection(db);
    auto g = vector_db::candidate_cache::bump_index_generation_in_transaction(*conn);
    if (c.expected_error.empty()) {
      ASSERT_TRUE(g.ok()) << g.error();
      EXPECT_EQ(std::to_string(*g), c.expected_value);
      // The new value has to be in the table as well as in the return value, since the next bump
      // starts from the stored text.
      EXPECT_EQ(*conn->query_text("SELECT value FROM library_kv WHERE key = 'index_generation'"),
                c.expected_value);
    } else {
      ASSERT_FALSE(g.ok());
      EXPECT_EQ(g.error(), c.expected_error);
    }
  }
}

}  // namespace
