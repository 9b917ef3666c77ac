// Disk readers: the row scan, the streaming semantic search, hydration and
// the single-document reads.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "support.h"
#include "vector_db/storage.h"

namespace {

namespace fs = std::filesystem;
using vtest::ids_of;
namespace storage = vector_db::storage;
using vtest::TempDir;

// A vector at `angle` radians from (1, 0): cosine against (1, 0) is cos(angle).
std::vector<float> at_cos(float cosine) { return {cosine, std::sqrt(1.0f - cosine * cosine)}; }

// Writes chunks to the file and throws the in-memory map away, so that what the tests read
// afterwards comes from disk. A failed ASSERT leaves only this helper; the calling test is marked
// as failed but runs on.
void store(const fs::path& db, std::vector<vector_db::VectorChunk> batch) {
  vector_db::ChunkMap scratch;
  auto r = storage::store_chunks(db, scratch, std::move(batch), false);
  ASSERT_TRUE(r.ok()) << r.error();
}

// A library that does not exist yet reads as an empty one. SQLite creates a missing file when it
// opens it in its default mode, so the last check shows that none of the three readers did that.
TEST(DiskScans, MissingFileGivesEmptyResultsAndCreatesNothing) {
  TempDir dir;
  fs::path db = dir / "none.sqlite";
  int calls = 0;
  ASSERT_TRUE(storage::for_each_vector_chunk_no_embedding(db, [&](vector_db::VectorChunk) {
                ++calls;
                return storage::ScanControl::Continue;
              }).ok());
  EXPECT_EQ(calls, 0);
  auto found = storage::semantic_search_sqlite_streaming_inner(db, std::vector<float>{1.0f}, 5, std::nullopt);
  ASSERT_TRUE(found.ok());
  EXPECT_TRUE(found->empty());
  std::vector<storage::ScoredChunk> hits = {{0.5f, vtest::make_chunk("a", "d", {})}};
  ASSERT_TRUE(storage::hydrate_vector_chunk_embeddings(db, hits).ok());
  EXPECT_TRUE(hits[0].second.embedding.empty());
  EXPECT_FALSE(fs::exists(db));
}

TEST(DiskScans, RowScanStreamsRecordsWithoutVectorsAndStopsOnRequest) {
  TempDir dir;
  fs::path db = dir / "lib.sqlite";
  auto first = vtest::make_chunk("a", "d1", {1.0f, 2.0f}, 4, 0);
  first.context_before = "before";
  store(db, {first, vtest::make_chunk("b", "d1", {1.0f}), vtest::make_chunk("c", "d2", {1.0f})});

  std::vector<vector_db::VectorChunk> seen;
  ASSERT_TRUE(storage::for_each_vector_chunk_no_embedding(db, [&](vector_db::VectorChunk c) {
                seen.push_back(std::move(c));
                // The row for which Stop is returned has already been delivered. The scan
                // therefore yields a and b, and c never reaches the callback.
                return seen.size() == 2 ? storage::ScanControl::Stop : storage::ScanControl::Continue;
              }).ok());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].id, "a");
  EXPECT_EQ(seen[0].page_number, 4u);
  EXPECT_EQ(seen[0].context_before, std::optional<std::string>("before"));
  // The vector is stored but left out of this scan, so an empty embedding here does not mean that
  // the chunk has none.
  EXPECT_TRUE(seen[0].embedding.empty());
  EXPECT_FALSE(seen[0].formatted_segments.has_value());
  EXPECT_FALSE(seen[0].file_path.has_value());
}

TEST(DiskScans, BadOffsetsReadAsZeroAndABadPageEndsTheScan) {
  TempDir dir;
  fs::path db = dir / "lib.sqlite";
  // The offsets of an upgraded file admit NULL.
  vtest::exec(db, "CREATE TABLE vector_chunks (id TEXT PRIMARY KEY, document_id TEXT NOT NULL, "
                  "content TEXT NOT NULL, page_number INTEGER NOT NULL, chunk_index INTEGER NOT NULL, "
                  "embedding BLOB NOT NULL, context_before TEXT, context_after TEXT)");
  // The table made by hand lacks start_index and end_index. init_db adds them to the existing
  // table, and the update below can then set one of them to NULL.
  ASSERT_TRUE(storage::init_db(db).ok());
  store(db, {vtest::make_chunk("a", "d", {1.0f})});
  vtest::exec(db, "UPDATE vector_chunks SET start_index = NULL, end_index = -3");
  std::vector<vector_db::VectorChunk> seen;
  auto collect = [&](vector_db::VectorChunk c) {
    seen.push_back(std::move(c));
    return storage::ScanControl::Continue;
  };
  ASSERT_TRUE(storage::for_each_vector_chunk_no_embedding(db, collect).ok());
  ASSERT_EQ(seen.size(), 1u);
  // Neither NULL nor -3 is a usable offset. Both become 0 and the row is still delivered, since a
  // bad offset does not spoil the rest of the record.
  EXPECT_EQ(seen[0].start_index, 0u);
  EXPECT_EQ(seen[0].end_index, 0u);

  // 5000000000 is more than 4294967295, the largest 32-bit unsigned value. Cut to 32 bits it would
  // pass for page 705032704, so the readers report an error instead. Index 3 is the position of
  // page_number, counted from 0.
  vtest::exec(db, "UPDATE vector_chunks SET page_number = 5000000000");
  auto scan = storage::for_each_vector_chunk_no_embedding(db, collect);
  ASSERT_FALSE(scan.ok());
  EXPECT_EQ(scan.error(), "Integer 5000000000 out of range at index 3");
  auto search = storage::semantic_search_sqlite_streaming_inner(db, std::vector<float>{1.0f}, 3, std::nullopt);
  ASSERT_FALSE(search.ok());
  EXPECT_EQ(search.error(), "Integer 5000000000 out of range at index 3");
}

// Scores are cosines against (1, 0). zero_vector, short and empty all score 0 and keep the order
// in which they were stored, ahead of negative with -1. short holds {1.0}, which would be a
// perfect match if only the shared length were compared; a vector of another length scores 0
// instead.
TEST(StreamingSearch, BestFirstWithZeroScoresIncluded) {
  TempDir dir;
  fs::path db = dir / "lib.sqlite";
  store(db, {
                vtest::make_chunk("mid", "d", at_cos(0.5f)),
                vtest::make_chunk("zero_vector", "d", {0.0f, 0.0f}),
                vtest::make_chunk("best", "d", at_cos(0.9f)),
                vtest::make_chunk("short", "d", {1.0f}),
                vtest::make_chunk("negative", "d", {-1.0f, 0.0f}),
                vtest::make_chunk("empty", "d", {}),
            });
  std::vector<float> q = {1.0f, 0.0f};
  auto all = storage::semantic_search_sqlite_streaming_inner(db, q, 10, std::nullopt);
  ASSERT_TRUE(all.ok()) << all.error();
  EXPECT_EQ(ids_of(*all), (std::vector<std::string>{"best", "mid", "zero_vector", "short", "empty", "negative"}));
  EXPECT_EQ((*all)[0].embedding, at_cos(0.9f)) << "records carry their vectors";
  EXPECT_EQ((*all)[0].content, "content of best");

  auto none = storage::semantic_search_sqlite_streaming_inner(db, q, 0, std::nullopt);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  // A query of length zero has no direction, so each row scores 0, and with a limit of 2 the first
  // two rows read are kept.
  auto zero_query = storage::semantic_search_sqlite_streaming_inner(db, std::vector<float>{0.0f, 0.0f}, 2, std::nullopt);
  ASSERT_TRUE(zero_query.ok());
  EXPECT_EQ(ids_of(*zero_query), (std::vector<std::string>{"mid", "zero_vector"})) << "all score 0: the first two stay";
}

TEST(StreamingSearch, TiesKeepSlotOrderAndTheLowestEarliestSlotIsReplaced) {
  TempDir dir;
  fs::path db = dir / "lib.sqlite";
  store(db, {vtest::make_chunk("r1", "d", at_cos(0.5f)), vtest::make_chunk("r2", "d", at_cos(0.5f)),
             vtest::make_chunk("r3", "d", at_cos(0.7f))});
  // With two places, r1 and r2 fill them at 0.5 each. r3 at 0.7 beats the lowest score, and of the
  // two equal ones the earlier place is given up, so r1 goes and r2 stays.
  auto top2 = storage::semantic_search_sqlite_streaming_inner(db, std::vector<float>{1.0f, 0.0f}, 2, std::nullopt);
  ASSERT_TRUE(top2.ok());
  EXPECT_EQ(ids_of(*top2), (std::vector<std::string>{"r3", "r2"}));

  // An equal score never displaces a kept row.
  store(db, {vtest::make_chunk("r4", "d", at_cos(0.7f))});
  // r4 ties with r3 at 0.7 but beats r2 at 0.5, so it takes r2's place. r3 stays in front because
  // equal scores keep their slot order.
  auto again = storage::semantic_search_sqlite_streaming_inner(db, std::vector<float>{1.0f, 0.0f}, 2, std::nullopt);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(ids_of(*again), (std::vector<std::string>{"r3", "r4"}));
}

TEST(StreamingSearch, NaNScoresDoNotBreakTheSort) {
  TempDir dir;
  fs::path db = dir / "lib.sqlite";
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The NaN row is stored between the two others, so it is compared with both. The limit of 5 is
  // larger than the number of rows, so none of them can be dropped for lack of room.
  store(db, {vtest::make_chunk("low", "d", at_cos(0.1f)), vtest::make_chunk("nan", "d", {nan, 0.0f}),
             vtest::make_chunk("high", "d", at_cos(0.8f))});
  auto r = storage::semantic_search_sqlite_streaming_inner(db, std::vector<float>{1.0f, 0.0f}, 5, std::nullopt);
  ASSERT_TRUE(r.ok());
  // A NaN score compares with nothing, so no single order is right; the
  // sort must still finish and keep every row.
  auto ids = ids_of(*r);
  // Sorted by name, so that only the set of rows is checked and not their order.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"high", "low", "nan"}));
}

TEST(StreamingSearch, VectorLengthsAndRowCap) {
  TempDir dir;
  fs::path db = dir / "lib.sqlite";
  std::vector<float> q(384, 0.0f);
  q[0] = 1.0f;
  std::vector<float> v383(383, 0.0f);
  v383[0] = 1.0f;
  store(db, {vtest::make_chunk("v383", "d", v383), vtest::make_chunk("v384", "d", q)});
  // A BLOB of 1537 bytes decodes to 384 floats.
  vtest::exec(db, "UPDATE vector_chunk_vectors SET embedding = CAST(embedding || x'aa' AS BLOB) WHERE chunk_rowid = "
                  "(SELECT rowid FROM vector_chunks WHERE id = 'v384')");
  // 1537 bytes are 384 floats of 4 bytes and one byte left over, which is ignored. v383 is stored
  // first and would tie at 1.0 if compared over its own length. It scores 0 for its different
  // length, so v384 wins the only place.
  auto r = storage::semantic_search_sqlite_streaming_inner(db, q, 1, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(ids_of(*r), std::vector<std::string>{"v384"});
  EXPECT_EQ((*r)[0].embedding.size(), 384u);

  // The last argument limits the rows read, not the results returned. v384 would score better but
  // comes second in the file and is never looked at.
  auto capped = storage::semantic_search_sqlite_streaming_inner(db, q, 5, 1);
  ASSERT_TRUE(capped.ok());
  EXPECT_EQ(ids_of(*capped), std::vector<std::string>{"v383"}) << "only the first row is read";

  // The table is rebuilt by hand with a column that admits NULL. A NULL vector is an error and
  // ends the search, unlike the empty vector above, which merely scores 0.
  vtest::exec(db, "CREATE TABLE loose (x); DROP TABLE vector_chunks; "
                  "CREATE TABLE vector_chunks (id TEXT, document_id TEXT, content TEXT, page_number INTEGER, "
                  "chunk_index INTEGER, embedding BLOB, start_index INTEGER, end_index INTEGER, "
                  "context_before TEXT, context_after TEXT);"
                  "INSERT INTO vector_chunks VALUES ('n', 'd', 'c', 1, 0, NULL, 0, 0, NULL, NULL);");
  auto null_vector = storage::semantic_search_sqlite_streaming_inner(db, q, 5, std::nullopt);
  ASSERT_FALSE(null_vector.ok());
  EXPECT_EQ(null_vector.error(), "Invalid column type Null at index: 5, name: embedding");
}

TEST(Hydration, FillsEmptyVectorsInBatches) {
  TempDir dir;
  fs::path db = dir / "lib.sqlite";
  std::vector<vector_db::VectorChunk> batch;
  // Each chunk gets a vector of its own, {i, 1}, so a vector assigned to the wrong hit would show.
  // The second element keeps even the first chunk from being a zero vector.
  for (int i = 0; i < 401; ++i) batch.push_back(vtest::make_chunk("c" + std::to_string(i), "d", {float(i), 1.0f}));
  store(db, batch);

  std::vector<storage::ScoredChunk> hits;
  for (int i = 0; i < 401; ++i) hits.push_back({0.0f, vtest::make_chunk("c" + std::to_string(i), "d", {})});
  hits.push_back({0.0f, vtest::make_chunk("c7", "d", {})});         // the same id twice
  hits.push_back({0.0f, vtest::make_chunk("unknown", "d", {})});    // not stored
  hits.push_back({0.0f, vtest::make_chunk("c8", "d", {42.0f})});    // already has one
  // Two hits with the same id must both be filled. An id that is not stored stays empty without
  // making the call fail, and a hit that already has a vector keeps it: c8 remains {42} and does
  // not become {8, 1}.
  ASSERT_TRUE(storage::hydrate_vector_chunk_embeddings(db, hits).ok());
  for (int i = 0; i < 401; ++i) {
    EXPECT_EQ(hits[i].second.embedding, (std::vector<float>{float(i), 1.0f})) << i;
  }
  EXPECT_EQ(hits[401].second.embedding, (std::vector<float>{7.0f, 1.0f}));
  EXPECT_TRUE(hits[402].second.embedding.empty());
  EXPECT_EQ(hits[403].second.embedding, std::vector<float>{42.0f});
}

// SQLite lets a text value into a BLOB column, so the wrong type only shows when the row is read.
// It is reported as an error, not decoded as floats, and the hit stays as it was.
TEST(Hydration, AFailureChangesNoHit) {
  TempDir dir;
  fs::path db = dir / "lib.sqlite";
  store(db, {vtest::make_chunk("a", "d", {1.0f})});
  vtest::exec(db, "UPDATE vector_chunks SET embedding = 'text, not a blob'");
  std::vector<storage::ScoredChunk> hits = {{0.0f, vtest::make_chunk("a", "d", {})}};
  auto r = storage::hydrate_vector_chunk_embeddings(db, hits);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "hydrate_vector_chunk_embeddings row: Invalid column type Text at index: 1, name: embedding");
  EXPECT_TRUE(hits[0].second.embedding.empty());
}

TEST(DocumentReads, MetadataAndFullText) {
  TempDir dir;
  fs::path db = dir / "lib.sqlite";
  ASSERT_TRUE(storage::init_db(db).ok());
  vtest::exec(db,
              "INSERT INTO document_metadata (document_id, file_path, title, total_pages) VALUES "
              "('rel', 'a/b.pdf', 'T', 12), ('abs', '/x/y.pdf', NULL, NULL);"
              "INSERT INTO document_full_text VALUES ('rel', 'the whole text');");

  auto none = storage::get_document_metadata(db, "missing");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  // Having no database path is not an error: the result is ok and holds no document, just as for
  // an id that is not found.
  EXPECT_FALSE(storage::get_document_metadata(std::nullopt, "rel")->has_value());

  auto unrooted = storage::get_document_metadata(db, "rel");
  ASSERT_TRUE(unrooted.ok() && unrooted->has_value());
  // Without a stored library root there is nothing to join the path with, so it is returned just
  // as it is stored.
  EXPECT_EQ((*unrooted)->file_path, "a/b.pdf");

  ASSERT_TRUE(storage::set_library_root(db, "/lib").ok());
  auto rel = storage::get_document_metadata(db, "rel");
  // The row has not changed since the read above. The root is applied when the document is read,
  // so setting it also affects documents stored earlier, while absolute paths stay as they are.
  EXPECT_EQ((*rel)->file_path, "/lib/a/b.pdf");
  EXPECT_EQ((*rel)->title, std::optional<std::string>("T"));
  EXPECT_EQ((*rel)->total_pages, std::optional<std::uint32_t>(12));
  auto abs = storage::get_document_metadata(db, "abs");
  EXPECT_EQ((*abs)->file_path, "/x/y.pdf");
  EXPECT_FALSE((*abs)->title.has_value());
  EXPECT_FALSE((*abs)->total_pages.has_value());

  EXPECT_EQ(*storage::get_document_full_text(db, "rel"), std::optional<std::string>("the whole text"));
  // The document exists but has no full text row. This gives no value, the same answer as for a
  // missing database path.
  EXPECT_FALSE(storage::get_document_full_text(db, "abs")->has_value());
  EXPECT_FALSE(storage::get_document_full_text(std::nullopt, "rel")->has_value());

  // Here the file exists but lacks the library's tables. Unlike a missing row, this is an error,
  // and each reader puts its own words in front of the SQLite message.
  fs::path bare = dir / "bare.sqlite";
  vtest::exec(bare, "CREATE TABLE t (x)");
  EXPECT_EQ(storage::get_document_metadata(bare, "x").error(),
            "Failed to prepare statement: no such table: document_metadata");
  EXPECT_EQ(storage::get_document_full_text(bare, "x").error(),
            "get_document_full_text: no such table: document_full_text");
}

}  // namespace
