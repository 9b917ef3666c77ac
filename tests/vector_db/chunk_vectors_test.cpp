// Vectors kept apart from the chunk rows: every writer's rows have them
// moved, a library written with them in the rows is moved over in batches,
// and every reader answers alike before, during and after the move.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <fstream>
#include <map>
#include <random>

#include "support.h"
#include "vector_db/chunk_vectors.h"
#include "vector_db/cosine.h"
#include "vector_db/storage.h"

namespace {

namespace storage = vector_db::storage;
namespace chunk_vectors = vector_db::chunk_vectors;
using vector_db::VectorChunk;
namespace fs = std::filesystem;

std::vector<std::uint32_t> bits_of(const std::vector<float>& v) {
  std::vector<std::uint32_t> out;
  for (float f : v) out.push_back(std::bit_cast<std::uint32_t>(f));
  return out;
}

std::string blob_literal(const std::vector<float>& v) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "x'";
  for (float f : v) {
    const std::uint32_t b = std::bit_cast<std::uint32_t>(f);
    for (int i = 0; i < 4; ++i) {
      const unsigned byte = (b >> (8 * i)) & 0xff;
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out + "'";
}

// A library as the previous version wrote it: the tables as they were, no
// kept vectors, each row holding its own vector.
struct OldLibrary {
  fs::path db;
  std::vector<std::string> ids;                   // in storage order
  std::map<std::string, std::vector<float>> vectors;
};

OldLibrary old_library(const fs::path& db, int rows, unsigned seed) {
  OldLibrary lib{db, {}, {}};
  {
    chunk_vectors::ScopedNoBackgroundMigration held;
    if (!storage::init_db(db)) throw std::runtime_error("init_db");
  }
  vtest::exec(db, std::string(chunk_vectors::kDropAll) + "DELETE FROM library_kv;");
  std::mt19937 rng(seed);
  std::string sql = "BEGIN;";
  for (int i = 0; i < rows; ++i) {
    const std::string id = "c" + std::to_string(i);
    std::vector<float> v = vtest::unit_vector(8, rng);
    if (i % 37 == 5) v.clear();      // a chunk stored without a vector
    if (i % 41 == 7) v.resize(7);    // one of another length
    lib.ids.push_back(id);
    lib.vectors[id] = v;
    sql += "INSERT INTO vector_chunks (id, document_id, content, page_number, chunk_index, embedding, start_index, "
           "end_index) VALUES ('" + id + "', 'd" + std::to_string(i % 9) + "', 'text of " + id + "', 1, " +
           std::to_string(i) + ", " + (v.empty() ? std::string("x''") : blob_literal(v)) + ", 0, 0);";
  }
  vtest::exec(db, sql + "COMMIT;");
  return lib;
}

// What a scan of the rows in storage order keeps: the best `top_k` by
// cosine, ties to the earlier slot, within the first `cap` rows.
std::vector<std::string> expected_best(const OldLibrary& lib, const std::vector<float>& q, std::size_t top_k,
                                       std::size_t cap) {
  vector_db::CosineQuery cosine(q);
  std::vector<std::pair<float, std::string>> kept;
  for (std::size_t i = 0; i < lib.ids.size() && i < cap; ++i) {
    const float s = cosine.score(lib.vectors.at(lib.ids[i]));
    if (kept.size() < top_k) {
      kept.emplace_back(s, lib.ids[i]);
      continue;
    }
    std::size_t lowest = 0;
    for (std::size_t k = 1; k < kept.size(); ++k) {
      if (kept[k].first < kept[lowest].first) lowest = k;
    }
    if (s > kept[lowest].first) kept[lowest] = {s, lib.ids[i]};
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> out;
  for (auto& k : kept) out.push_back(k.second);
  return out;
}

// Every reader of vectors gives the stored vectors and the scan's answers.
void expect_reads_alike(const OldLibrary& lib, const std::string& when) {
  SCOPED_TRACE(when);
  vector_db::ChunkMap map;
  ASSERT_TRUE(storage::load_from_db(lib.db, map).ok());
  ASSERT_EQ(map.chunks.size(), lib.ids.size());
  for (const auto& [id, v] : lib.vectors) EXPECT_EQ(bits_of(map.chunks.at(id).embedding), bits_of(v)) << id;

  std::vector<storage::ScoredChunk> hits;
  for (const auto& id : lib.ids) hits.push_back({0.0f, vtest::make_chunk(id, "d", {})});
  ASSERT_TRUE(storage::hydrate_vector_chunk_embeddings(lib.db, hits).ok());
  for (const auto& [score, c] : hits) EXPECT_EQ(bits_of(c.embedding), bits_of(lib.vectors.at(c.id))) << c.id;

  std::mt19937 rng(11);
  for (int i = 0; i < 4; ++i) {
    const std::vector<float> q = vtest::unit_vector(8, rng);
    for (std::size_t top_k : {std::size_t{1}, std::size_t{7}, lib.ids.size() + 3}) {
      for (std::optional<std::uint64_t> cap : {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{50}}) {
        auto got = storage::semantic_search_sqlite_streaming_inner(lib.db, q, top_k, cap);
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(vtest::ids_of(*got), expected_best(lib, q, top_k, cap ? *cap : lib.ids.size()))
            << "top_k " << top_k << (cap ? " capped" : "");
        for (const auto& c : *got) EXPECT_EQ(bits_of(c.embedding), bits_of(lib.vectors.at(c.id)));
      }
    }
  }
}

std::int64_t rows_holding_vectors(const fs::path& db) {
  return vtest::query_int(db, "SELECT COUNT(*) FROM vector_chunks WHERE length(embedding) > 0");
}

TEST(ChunkVectors, AnOldLibraryIsMovedOverAndReadsAlikeAtEveryStep) {
  chunk_vectors::ScopedNoBackgroundMigration held;
  vtest::TempDir tmp;
  OldLibrary lib = old_library(tmp.path() / "vector_db_old.sqlite", 260, 5);
  expect_reads_alike(lib, "before the move");
  auto conn = storage::get_connection(lib.db).value();
  EXPECT_FALSE(chunk_vectors::all_apart(conn));
  EXPECT_EQ(rows_holding_vectors(lib.db), 253);  // every row but the seven without a vector

  // One batch, then stopped: the first rows are moved, the rest are not.
  ASSERT_TRUE(chunk_vectors::migrate(lib.db, 100, 1).ok());
  EXPECT_FALSE(chunk_vectors::all_apart(conn));
  EXPECT_EQ(vtest::query_text(lib.db, "SELECT value FROM library_kv WHERE key = 'chunk_vectors_upto'"), "100");
  EXPECT_EQ(vtest::query_int(lib.db, "SELECT COUNT(*) FROM vector_chunks WHERE rowid <= 100 AND length(embedding) > 0"),
            0);
  EXPECT_EQ(vtest::query_int(lib.db, "SELECT COUNT(*) FROM vector_chunks WHERE rowid > 100 AND length(embedding) = 0"),
            4);
  expect_reads_alike(lib, "part way");

  // A failing batch (another writer holds the lock) changes nothing.
  {
    storage::testing::ScopedTimingOverride no_wait(0, [](std::chrono::milliseconds) {});
    auto holder = vtest::open_raw(lib.db);
    ASSERT_TRUE(holder.execute_batch("BEGIN IMMEDIATE").ok());
    auto failed = chunk_vectors::migrate(lib.db, 100);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().rfind("chunk vectors begin: ", 0), 0u) << failed.error();
    ASSERT_TRUE(holder.execute_batch("ROLLBACK").ok());
  }
  EXPECT_EQ(vtest::query_text(lib.db, "SELECT value FROM library_kv WHERE key = 'chunk_vectors_upto'"), "100");
  expect_reads_alike(lib, "after a failed batch");

  // The rest, in batches; then every vector is kept apart and rows hold none.
  ASSERT_TRUE(chunk_vectors::migrate(lib.db, 70).ok());
  EXPECT_TRUE(chunk_vectors::all_apart(conn));
  EXPECT_EQ(rows_holding_vectors(lib.db), 0);
  EXPECT_EQ(vtest::query_int(lib.db, "SELECT COUNT(*) FROM vector_chunk_vectors"), 260);
  expect_reads_alike(lib, "moved");
  ASSERT_TRUE(chunk_vectors::migrate(lib.db).ok()) << "a second move finds nothing to do";
  expect_reads_alike(lib, "moved twice");
}

TEST(ChunkVectors, EveryWriteKeepsTheVectorsApartAndDeletesTakeThemAlong) {
  chunk_vectors::ScopedNoBackgroundMigration held;
  vtest::TempDir tmp;
  OldLibrary lib = old_library(tmp.path() / "vector_db_lib.sqlite", 40, 9);
  ASSERT_TRUE(chunk_vectors::migrate(lib.db, 15, 1).ok());
  std::mt19937 rng(4);

  // Written part way through the move, by each kind of writer: the batch
  // writer (a new row and a replaced one), the document writer, and SQL of
  // another program.
  vector_db::ChunkMap map;
  std::vector<VectorChunk> batch = {vtest::make_chunk("n1", "dn", vtest::unit_vector(8, rng)),
                                    vtest::make_chunk("c3", "d3", vtest::unit_vector(8, rng))};
  ASSERT_TRUE(storage::store_chunks(lib.db, map, batch, false).ok());
  { std::ofstream(tmp.path() / "paper.pdf") << "%PDF-1.4\n"; }
  std::vector<VectorChunk> doc = {vtest::make_chunk("p1", "paper", vtest::unit_vector(8, rng), 1, 0),
                                  vtest::make_chunk("p2", "paper", vtest::unit_vector(8, rng), 1, 1)};
  auto stored = storage::replace_document_atomically(lib.db, tmp.path(), "paper", tmp.path() / "paper.pdf", "Paper", 1,
                                                    {"fp", 1, 0}, doc, "full text");
  ASSERT_TRUE(stored.ok()) << stored.error();
  const std::vector<float> raw = vtest::unit_vector(8, rng);
  vtest::exec(lib.db, "INSERT INTO vector_chunks (id, document_id, content, page_number, chunk_index, embedding) "
                      "VALUES ('raw', 'r', 'by hand', 1, 0, " + blob_literal(raw) + ")");
  for (const auto& c : batch) lib.vectors[c.id] = c.embedding;
  for (const auto& c : doc) lib.vectors[c.id] = c.embedding;
  lib.vectors["raw"] = raw;
  // The replaced row moves to the end of the storage order.
  lib.ids.erase(std::find(lib.ids.begin(), lib.ids.end(), "c3"));
  for (const char* id : {"n1", "c3", "p1", "p2", "raw"}) lib.ids.push_back(id);
  EXPECT_EQ(vtest::query_int(lib.db, "SELECT COUNT(*) FROM vector_chunks WHERE id IN ('n1', 'c3', 'p1', 'p2', 'raw') "
                                     "AND length(embedding) > 0"),
            0);
  expect_reads_alike(lib, "written part way");

  // Replacing the document and deleting rows take their kept vectors along.
  ASSERT_TRUE(storage::replace_document_atomically(lib.db, tmp.path(), "paper", tmp.path() / "paper.pdf", "Paper", 1,
                                                   {"fp", 1, 0}, {}, "full text")
                  .ok());
  vtest::exec(lib.db, "DELETE FROM vector_chunks WHERE id IN ('c20', 'raw')");
  for (const char* id : {"p1", "p2", "c20", "raw"}) {
    lib.ids.erase(std::find(lib.ids.begin(), lib.ids.end(), id));
    lib.vectors.erase(id);
  }
  ASSERT_TRUE(chunk_vectors::migrate(lib.db).ok());
  EXPECT_EQ(vtest::query_int(lib.db, "SELECT COUNT(*) FROM vector_chunk_vectors"),
            static_cast<std::int64_t>(lib.ids.size()));
  EXPECT_EQ(vtest::query_int(lib.db, "SELECT COUNT(*) FROM vector_chunk_vectors WHERE chunk_rowid NOT IN "
                                     "(SELECT rowid FROM vector_chunks)"),
            0);
  expect_reads_alike(lib, "after deletes");

  // Emptying the library empties the kept vectors; a new library starts apart.
  ASSERT_TRUE(storage::clear(lib.db, map).ok());
  ASSERT_TRUE(storage::init_db(lib.db).ok());
  auto conn = storage::get_connection(lib.db).value();
  EXPECT_TRUE(chunk_vectors::all_apart(conn));
  EXPECT_EQ(vtest::query_int(lib.db, "SELECT COUNT(*) FROM vector_chunk_vectors"), 0);
}

TEST(ChunkVectors, AChunkCountFollowsEveryCommitOfAnyConnection) {
  vtest::TempDir tmp;
  const fs::path db = tmp.path() / "vector_db_count.sqlite";
  vector_db::ChunkMap map;
  ASSERT_TRUE(storage::store_chunks(db, map, {vtest::make_chunk("a", "d", {1.0f})}, false).ok());
  auto conn = storage::get_connection(db).value();
  EXPECT_EQ(storage::count_vector_chunks_cached(conn, db).value(), 1u);
  // Commits of another connection, back to back: each is seen, whatever
  // the file's size and times say.
  for (int i = 0; i < 20; ++i) {
    vtest::exec(db, "INSERT INTO vector_chunks (id, document_id, content, page_number, chunk_index, embedding) "
                    "VALUES ('x" + std::to_string(i) + "', 'd', 't', 1, 0, x'')");
    EXPECT_EQ(storage::count_vector_chunks_cached(conn, db).value(), static_cast<std::uint64_t>(i + 2));
    vtest::exec(db, "DELETE FROM vector_chunks WHERE id = 'x" + std::to_string(i) + "'");
    EXPECT_EQ(storage::count_vector_chunks_cached(conn, db).value(), static_cast<std::uint64_t>(i + 1));
    vtest::exec(db, "INSERT INTO vector_chunks (id, document_id, content, page_number, chunk_index, embedding) "
                    "VALUES ('x" + std::to_string(i) + "', 'd', 't', 1, 0, x'')");
    EXPECT_EQ(storage::count_vector_chunks_cached(conn, db).value(), static_cast<std::uint64_t>(i + 2));
  }
}

}  // namespace


TEST(ChunkVectors, AScanSplitInRangesAnswersAsOneScanTiesIncluded) {
  vtest::TempDir tmp;
  const fs::path db = tmp.path() / "vector_db_split.sqlite";
  ASSERT_TRUE(storage::init_db(db).ok());
  // Rows whose vectors come mostly from four, so that scores tie often;
  // some random, some empty, some of another length (scoring 0).
  std::mt19937 rng(23);
  std::vector<std::vector<float>> pool;
  for (int i = 0; i < 4; ++i) pool.push_back(vtest::unit_vector(8, rng));
  OldLibrary lib{db, {}, {}};
  std::string sql = "BEGIN;";
  for (int i = 0; i < 700; ++i) {
    const std::string id = "s" + std::to_string(i);
    std::vector<float> v = i % 3 == 0 ? vtest::unit_vector(8, rng) : pool[static_cast<std::size_t>(i) % 4];
    if (i % 37 == 5) v.clear();
    if (i % 41 == 7) v.resize(7);
    sql += "INSERT INTO vector_chunks (id, document_id, content, page_number, chunk_index, embedding, start_index, "
           "end_index) VALUES ('" + id + "', 'd', 'text', 1, " + std::to_string(i) + ", " +
           (v.empty() ? std::string("x''") : blob_literal(v)) + ", 0, 0);";
    if (i % 11 == 3) continue;  // deleted below: a gap in the rowids
    lib.ids.push_back(id);
    lib.vectors[id] = v;
  }
  vtest::exec(db, sql + "DELETE FROM vector_chunks WHERE (chunk_index % 11) = 3; COMMIT;");
  // Vectors whose rows are gone (left by a writer that did not take them
  // along): one in a gap, one past every row. They match the best query exactly.
  vtest::exec(db, "INSERT INTO vector_chunk_vectors (chunk_rowid, embedding) VALUES (15, " + blob_literal(pool[0]) +
                      "), (5000, " + blob_literal(pool[0]) + ")");
  auto conn = storage::get_connection(db).value();
  ASSERT_TRUE(chunk_vectors::all_apart(conn));

  const std::vector<std::vector<float>> queries = {pool[0], pool[1], vtest::unit_vector(8, rng),
                                                   vtest::unit_vector(8, rng)};
  const std::size_t sizes[] = {1, 3, 10, 60, lib.ids.size() + 5};
  for (const auto& q : queries) {
    for (std::size_t top_k : sizes) {
      auto one = storage::semantic_search_sqlite_streaming_inner(db, q, top_k, std::nullopt, 1);
      ASSERT_TRUE(one.ok()) << one.error();
      EXPECT_EQ(vtest::ids_of(*one), expected_best(lib, q, top_k, lib.ids.size())) << "top_k " << top_k;
      for (std::size_t ranges : {2, 3, 7, 64}) {
        const auto before = storage::split_scans_answered();
        auto split = storage::semantic_search_sqlite_streaming_inner(db, q, top_k, std::nullopt, ranges);
        EXPECT_EQ(storage::split_scans_answered(), before + 1) << "the ranges answered";
        EXPECT_EQ(vtest::answer_json(split), vtest::answer_json(one)) << "top_k " << top_k << " in " << ranges;
      }
    }
  }

  // A row cap that may cut the scan short, or a score that is not a number,
  // leaves the answer to one scan.
  struct Case {
    const char* name;
    std::optional<std::uint64_t> cap;
    const char* sql;
  };
  const Case fallbacks[] = {
      {"capped", 300, ""},
      {"not a number", std::nullopt,
       "INSERT INTO vector_chunks (id, document_id, content, page_number, chunk_index, embedding) "
       "VALUES ('nan', 'd', 'text', 1, 0, x'0000c07f0000c07f0000c07f0000c07f0000c07f0000c07f0000c07f0000c07f')"},
  };
  for (const Case& c : fallbacks) {
    if (*c.sql) vtest::exec(db, c.sql);
    for (std::size_t top_k : sizes) {
      auto one = storage::semantic_search_sqlite_streaming_inner(db, queries[2], top_k, c.cap, 1);
      const auto before = storage::split_scans_answered();
      auto split = storage::semantic_search_sqlite_streaming_inner(db, queries[2], top_k, c.cap, 4);
      EXPECT_EQ(storage::split_scans_answered(), before) << c.name;
      EXPECT_EQ(vtest::answer_json(split), vtest::answer_json(one)) << c.name << " top_k " << top_k;
    }
  }
}
