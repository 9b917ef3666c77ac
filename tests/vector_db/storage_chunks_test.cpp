// Chunk storage and loading, and the library handle's load decision.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <atomic>
#include <mutex>
#include <random>
#include <thread>

#include "support.h"
#include "vector_db/library_handle.h"
#include "vector_db/storage.h"

namespace {

namespace fs = std::filesystem;
namespace storage = vector_db::storage;
using vtest::TempDir;

// Turns floats into their bit patterns so that vectors can be compared exactly: under float
// equality a NaN differs from itself and -0.0f equals 0.0f, and the round trip below stores both.
std::vector<std::uint32_t> bits_of(const std::vector<float>& v) {
  std::vector<std::uint32_t> out;
  for (float f : v) out.push_back(std::bit_cast<std::uint32_t>(f));
  return out;
}

// Gives the stored counter as text. "(none)" marks a key that was never written, which a test can
// then tell apart from a counter of zero.
std::string generation(const fs::path& db) {
  return vtest::query_text(db, "SELECT value FROM library_kv WHERE key = 'index_generation'").value_or("(none)");
}

TEST(StoreChunks, VectorsRoundTripBitForBit) {
  TempDir dir;
  fs::path db = dir / "lib.sqlite";
  std::mt19937 rng(7);
  // The default range runs from 0 to the largest 32-bit value, so the bit_cast below can yield
  // NaNs, infinities and subnormals as well as ordinary numbers.
  std::uniform_int_distribution<std::uint32_t> any;
  std::vector<float> v(384);
  for (auto& f : v) f = std::bit_cast<float>(any(rng));
  // Values that a careless encoding would disturb.
  v[0] = -0.0f;
  // The smallest subnormal, which would turn into zero if anything on the way flushed subnormals.
  v[1] = std::numeric_limits<float>::denorm_min();
  // The low bits 0x123 are the payload. A path that swapped in a standard quiet NaN would lose
  // them, and the bit comparison would show it.
  v[2] = std::bit_cast<float>(0x7fc00123u);  // a NaN with a payload
  v[3] = -std::numeric_limits<float>::infinity();

  vector_db::VectorChunk c = vtest::make_chunk("c1", "doc", v, 12, 3);
  c.content = "Ünïcode — content";
  // Both offsets lie above 4294967295, so a column or cast of 32 bits would change them.
  c.start_index = 123456789012ull;
  c.end_index = 123456789999ull;
  c.context_before = "before";
  c.context_after = std::nullopt;
  // Present but empty, which is not the same as nullopt. This field and file_path are set here so
  // that the checks at the end can show that a load brings neither of them back.
  c.formatted_segments = std::vector<types::TextSegment>{};
  c.file_path = "/tmp/x.pdf";

  vector_db::ChunkMap map;
  // With the flag false only the database is written. The map therefore stays empty until
  // load_from_db, and the chunk checked later must have come from the file.
  ASSERT_TRUE(storage::store_chunks(db, map, {c}, false).ok());
  EXPECT_TRUE(map.chunks.empty()) << "flag clear leaves the map alone";
  // The vector is kept apart from the row, which keeps an empty one.
  EXPECT_EQ(vtest::query_int(db, "SELECT length(embedding) FROM vector_chunks"), 0);
  // 384 floats of 4 bytes each make 1536. The vector row is tied to its chunk by rowid, not by the
  // text id.
  EXPECT_EQ(vtest::query_int(db, "SELECT length(v.embedding) FROM vector_chunk_vectors v JOIN vector_chunks c "
                                 "ON v.chunk_rowid = c.rowid"),
            1536);
  // typeof returns 'null' only for a real NULL; an absent context stored as an empty string would
  // give 'text' and fail here.
  EXPECT_EQ(vtest::query_int(db, "SELECT typeof(context_after) = 'null' FROM vector_chunks"), 1);

  // The bytes are little-endian IEEE 754 singles.
  auto conn = vtest::open_raw(db);
  auto st = conn.prepare("SELECT embedding FROM vector_chunk_vectors");
  ASSERT_TRUE(*st->step());
  auto blob = st->column_blob(0);
  std::uint32_t first_word = 0;
  // Element 4 is the first one not overwritten by a special value, and it starts at byte 16.
  // Putting the word together from its lowest byte upwards gives the same result on any host: 00
  // 00 80 3f becomes 0x3f800000, which is 1.0f.
  for (int b = 0; b < 4; ++b) first_word |= std::to_integer<std::uint32_t>(blob[4 * 4 + b]) << (8 * b);
  EXPECT_EQ(first_word, std::bit_cast<std::uint32_t>(v[4]));

  ASSERT_TRUE(storage::load_from_db(db, map).ok());
  ASSERT_EQ(map.chunks.size(), 1u);
  const auto& got = map.chunks.at("c1");
  EXPECT_EQ(bits_of(got.embedding), bits_of(v));
  EXPECT_EQ(got.document_id, "doc");
  EXPECT_EQ(got.content, c.content);
  EXPECT_EQ(got.page_number, 12u);
  EXPECT_EQ(got.chunk_index, 3u);
  EXPECT_EQ(got.start_index, c.start_index);
  EXPECT_EQ(got.end_index, c.end_index);
  EXPECT_EQ(got.context_before, c.context_before);
  EXPECT_FALSE(got.context_after.has_value());
  // Both fields had a value when the chunk was stored, so an empty result here means the load does
  // not restore them.
  EXPECT_FALSE(got.formatted_segments.has_value());
  EXPECT_FALSE(got.file_path.has_value());
}

TEST(StoreChunks, SameIdsTwiceKeepOneRowWithTheSecondValues) {
  TempDir dir;
  fs::path db = dir / "lib.sqlite";
  vector_db::ChunkMap map;
  ASSERT_TRUE(storage::store_chunks(db, map, {vtest::make_chunk("a", "d1", {1.0f}), vtest::make_chunk("b", "d1", {2.0f})},
                                    true)
                  .ok());
  // The document changes along with the content, which shows that the id alone decides which row
  // is replaced.
  auto again = vtest::make_chunk("a", "d2", {3.0f});
  again.content = "replaced";
  ASSERT_TRUE(storage::store_chunks(db, map, {again}, true).ok());
  EXPECT_EQ(vtest::query_int(db, "SELECT COUNT(*) FROM vector_chunks"), 2);
  EXPECT_EQ(vtest::query_text(db, "SELECT document_id || ':' || content FROM vector_chunks WHERE id = 'a'"),
            "d2:replaced");
  ASSERT_EQ(map.chunks.size(), 2u);
  EXPECT_EQ(map.chunks.at("a").content, "replaced");
  EXPECT_EQ(map.chunks.at("a").embedding, std::vector<float>{3.0f});
  // The counter moves once per stored batch and not once per chunk: the first call wrote two
  // chunks and the second wrote one, giving 2 and not 3.
  EXPECT_EQ(generation(db), "2");
}

// A store with nothing in it still creates the database file, but it leaves the generation key
// unwritten, since no chunk has changed.
TEST(StoreChunks, EmptyBatchCommitsWithoutABump) {
  TempDir dir;
  fs::path db = dir / "lib.sqlite";
  vector_db::ChunkMap map;
  ASSERT_TRUE(storage::store_chunks(db, map, {}, true).ok());
  EXPECT_TRUE(fs::exists(db));
  EXPECT_EQ(generation(db), "(none)");
}

TEST(StoreChunks, AFailingThirdInsertRollsTheWholeBatchBack) {
  TempDir dir;
  fs::path db = dir / "lib.sqlite";
  vector_db::ChunkMap map;
  ASSERT_TRUE(storage::store_chunks(db, map, {vtest::make_chunk("old", "d0", {1.0f})}, true).ok());
  ASSERT_EQ(generation(db), "1");
  // RAISE(ABORT) undoes just the failing statement and keeps the transaction open. c1 and c2,
  // inserted before c3, therefore disappear only if store_chunks rolls back the whole transaction
  // itself.
  vtest::exec(db,
              "CREATE TRIGGER refuse_third BEFORE INSERT ON vector_chunks WHEN NEW.id = 'c3' "
              "BEGIN SELECT RAISE(ABORT, 'third insert refused'); END;");

  std::vector<vector_db::VectorChunk> batch;
  // c4 follows the refused chunk, so the test also covers a batch that still had work left when it
  // failed.
  for (int i = 1; i <= 4; ++i) batch.push_back(vtest::make_chunk("c" + std::to_string(i), "d1", {float(i)}));
  auto r = storage::store_chunks(db, map, batch, true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to insert chunk: third insert refused");
  // The one row left is "old" from the first store. The generation stays at 1 as well, so a failed
  // batch does not look like a change.
  EXPECT_EQ(vtest::query_int(db, "SELECT COUNT(*) FROM vector_chunks"), 1);
  EXPECT_EQ(generation(db), "1");
  EXPECT_EQ(map.chunks.size(), 1u) << "the map changes only after a commit";
}

// Without a database the map is the only place a chunk can go. Clearing the flag would leave
// nowhere to put it, so that call is an error and must not touch the map.
TEST(StoreChunks, WithoutAPath) {
  vector_db::ChunkMap map;
  ASSERT_TRUE(storage::store_chunks(std::nullopt, map, {vtest::make_chunk("a", "d", {1.0f})}, true).ok());
  EXPECT_EQ(map.chunks.size(), 1u);
  auto r = storage::store_chunks(std::nullopt, map, {vtest::make_chunk("b", "d", {1.0f})}, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "store_chunks: write_to_memory_index=false requires a SQLite db_path");
  EXPECT_EQ(map.chunks.size(), 1u);
}

// A file whose chunk table admits the bad values a damaged or hand-edited
// library can hold.
fs::path loose_library(const TempDir& dir) {
  fs::path db = dir / "loose.sqlite";
  // The vector sits in the chunk row here, with no separate vector table created. In 'good' it is
  // five bytes, 1.0f in little-endian order followed by one stray byte. The other rows each put a
  // NULL, negative or too large number in an integer column.
  vtest::exec(db,
              "CREATE TABLE vector_chunks (id TEXT PRIMARY KEY, document_id TEXT, content TEXT, "
              "page_number INTEGER, chunk_index INTEGER, embedding BLOB, start_index INTEGER, "
              "end_index INTEGER, context_before TEXT, context_after TEXT);"
              "INSERT INTO vector_chunks VALUES ('good', 'd', 'ok', 1, 0, x'0000803f00', 5, 9, NULL, 'after');"
              "INSERT INTO vector_chunks VALUES ('null_page', 'd', 'x', NULL, 0, x'', 0, 0, NULL, NULL);"
              "INSERT INTO vector_chunks VALUES ('negative_page', 'd', 'x', -1, 0, x'', 0, 0, NULL, NULL);"
              "INSERT INTO vector_chunks VALUES ('null_start', 'd', 'x', 2, 1, x'', NULL, -4, NULL, NULL);"
              "INSERT INTO vector_chunks VALUES ('huge_page', 'd', 'x', 4294967296, 0, x'', 0, 0, NULL, NULL);");
  return db;
}

TEST(LoadFromDb, UnreadableRowsAreSkippedAndTheRestLoads) {
  TempDir dir;
  fs::path db = loose_library(dir);
  vector_db::ChunkMap map;
  // An entry the file does not have: after a successful load it must be gone, because the load
  // replaces the map's contents and does not merge into them.
  map.chunks.insert_or_assign("stale", vtest::make_chunk("stale", "d", {}));
  testing::internal::CaptureStderr();
  auto r = storage::load_from_db(db, map);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error();
  // Left are 'good' and 'null_start'. The rows with a page of NULL, -1 or 4294967296 (one more
  // than 32 bits can hold) are dropped one at a time, without failing the load.
  EXPECT_EQ(map.chunks.size(), 2u);
  EXPECT_EQ(map.chunks.count("stale"), 0u);
  EXPECT_EQ(map.chunks.at("good").embedding, std::vector<float>{1.0f}) << "a short tail is ignored";
  EXPECT_EQ(map.chunks.at("good").context_after, std::optional<std::string>("after"));
  // Offsets are treated more leniently than page numbers: a NULL start and an end of -4 both read
  // as 0, and the row is kept.
  EXPECT_EQ(map.chunks.at("null_start").start_index, 0u);
  EXPECT_EQ(map.chunks.at("null_start").end_index, 0u);
  EXPECT_NE(err.find("Error loading chunk: Invalid column type Null at index: 3, name: page_number\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Error loading chunk: Integer -1 out of range at index 3\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Error loading chunk: Integer 4294967296 out of range at index 3\n"), std::string::npos)
      << err;
  // The count in the log is that of the chunks loaded, 2, and not that of the five rows in the
  // table.
  EXPECT_NE(err.find("[memory_metrics] load_from_db path=" + db.string() +
                     " chunks=2 est_struct_bytes~"),
            std::string::npos)
      << err;
}

// With no file or no path there is nothing to load, so the call succeeds and the map keeps what it
// had. SQLite creates a missing file by default when opening it, hence the check that none has
// appeared.
TEST(LoadFromDb, MissingFileLeavesTheMapAndCreatesNothing) {
  TempDir dir;
  vector_db::ChunkMap map;
  map.chunks.insert_or_assign("kept", vtest::make_chunk("kept", "d", {1.0f}));
  ASSERT_TRUE(storage::load_from_db(dir / "none.sqlite", map).ok());
  ASSERT_TRUE(storage::load_from_db(std::nullopt, map).ok());
  EXPECT_EQ(map.chunks.size(), 1u);
  EXPECT_FALSE(fs::exists(dir / "none.sqlite"));
}

// The first argument is the size summed over the sampled records, the second the number of
// records. Up to 400 records the sum is already complete and comes back unchanged; beyond that it
// is scaled by count / 400.
TEST(LoadFromDb, MemoryEstimate) {
  EXPECT_EQ(storage::estimate_loaded_bytes(0, 0), 0u);
  EXPECT_EQ(storage::estimate_loaded_bytes(777, 250), 777u);
  EXPECT_EQ(storage::estimate_loaded_bytes(777, 400), 777u);
  EXPECT_EQ(storage::estimate_loaded_bytes(777, 1000), 777u * 1000 / 400);
  // 3 * 401 = 1203, and 1203 / 400 gives 3. Dividing first would lose everything, as 3 / 400 is 0
  // in integers.
  EXPECT_EQ(storage::estimate_loaded_bytes(3, 401), 3u);  // product first, then the division
}

TEST(LoadFromDb, EstimateIsLoggedFromTheFirst400Records) {
  TempDir dir;
  fs::path db = dir / "lib.sqlite";
  vector_db::ChunkMap map;
  std::vector<vector_db::VectorChunk> batch;
  // Every record has the same size: ids "c0000".."c0999" (5 bytes), "doc"
  // (3), content "content of c0000" (16), 2 floats (8) = 32 bytes.
  for (int i = 0; i < 1000; ++i) {
    char id[8];
    std::snprintf(id, sizeof id, "c%04d", i);
    batch.push_back(vtest::make_chunk(id, "doc", {1.0f, 2.0f}));
  }
  ASSERT_TRUE(storage::store_chunks(db, map, batch, false).ok());
  testing::internal::CaptureStderr();
  ASSERT_TRUE(storage::load_from_db(db, map).ok());
  std::string err = testing::internal::GetCapturedStderr();
  // The first 400 records add up to 400 * 32 = 12800 bytes, and 12800 * 1000 / 400 = 32000. Equal
  // record sizes make the estimate exact, whichever records come first.
  EXPECT_NE(err.find("chunks=1000 est_struct_bytes~32000 document_full_text_rows=0 full_text_chars_sum=0"),
            std::string::npos)
      << err;
}

// The byte 0xff cannot occur in UTF-8. The file is still stored and loaded under its raw name,
// while the log line shows U+FFFD, the bytes EF BF BD, in its place.
TEST(LoadFromDb, LogLineShowsAPathThatIsNotUtf8Lossily) {
  TempDir dir;
  fs::path db = dir / "lib\xff.sqlite";
  vector_db::ChunkMap map;
  ASSERT_TRUE(storage::store_chunks(db, map, {vtest::make_chunk("a", "d", {1.0f})}, false).ok());
  testing::internal::CaptureStderr();
  ASSERT_TRUE(storage::load_from_db(db, map).ok());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[memory_metrics] load_from_db path=" + (dir / "lib\xEF\xBF\xBD.sqlite").string() +
                     " chunks=1 "),
            std::string::npos)
      << err;
}

// A chunk "table" whose third row fails while SQLite steps to it.
fs::path library_failing_mid_scan(const TempDir& dir) {
  fs::path db = dir / "failing.sqlite";
  // The smallest 64-bit integer has no positive counterpart, so SQLite's abs() fails on it with
  // "integer overflow". It is written as a subtraction because the literal 9223372036854775808
  // would be read as a real. Rows a and b come out before c fails, and setting switch_ to 0 turns
  // the failure off.
  vtest::exec(db,
              "CREATE TABLE rows_ (n INTEGER PRIMARY KEY, id TEXT, page INTEGER);"
              "INSERT INTO rows_ VALUES (1, 'a', 1), (2, 'b', 1), (3, 'c', 1), (4, 'd', 1);"
              "CREATE TABLE switch_ (broken INTEGER); INSERT INTO switch_ VALUES (1);"
              "CREATE VIEW vector_chunks AS SELECT id, 'doc' AS document_id, 'text' AS content, "
              "CASE WHEN n = 3 AND (SELECT broken FROM switch_) THEN abs(-9223372036854775807 - 1) "
              "ELSE page END AS page_number, 0 AS chunk_index, x'0000803f' AS embedding, 0 AS start_index, "
              "0 AS end_index, NULL AS context_before, NULL AS context_after FROM rows_ ORDER BY n;");
  return db;
}

// Unlike a row with a bad value, which is skipped, an error from stepping ends the load. The map
// is left empty, holding neither the rows read before the failure nor the old entry.
TEST(LoadFromDb, AStepFailureReportsAnErrorAndLeavesNoPartialMap) {
  TempDir dir;
  fs::path db = library_failing_mid_scan(dir);
  vector_db::ChunkMap map;
  map.chunks.insert_or_assign("old", vtest::make_chunk("old", "d", {1.0f}));
  testing::internal::CaptureStderr();
  auto r = storage::load_from_db(db, map);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Error loading chunk: integer overflow");
  EXPECT_NE(err.find("Error loading chunk: integer overflow\n"), std::string::npos);
  EXPECT_TRUE(map.chunks.empty());
}

TEST(LibraryHandle, AFailedLoadIsRetriedOnTheNextUse) {
  TempDir dir;
  fs::path db = library_failing_mid_scan(dir);
  auto handle = vector_db::VectorDB::with_db_path(db);
  testing::internal::CaptureStderr();
  auto first = handle.ensure_loaded();
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), "Error loading chunk: integer overflow");
  // A failure must not be taken for a decision to stay on disk; the handle is simply still not
  // loaded.
  EXPECT_FALSE(handle.disk_only());
  EXPECT_TRUE(handle.chunks().chunks.empty());

  // Repairs the view in place, so the same handle state meets a readable table on its next try.
  vtest::exec(db, "UPDATE switch_ SET broken = 0");
  testing::internal::CaptureStderr();
  auto copy = handle;  // copies share the loading state
  ASSERT_TRUE(copy.ensure_loaded().ok());
  testing::internal::GetCapturedStderr();
  // The load went through the copy, yet all four rows are visible through the original handle.
  EXPECT_EQ(handle.chunks().chunks.size(), 4u);
  EXPECT_FALSE(handle.disk_only());
}

// Stores `n` tiny chunks in one batch.
void fill(const fs::path& db, int n) {
  // Needed only as an argument: the flag passed below is false, so nothing is put into it.
  vector_db::ChunkMap scratch;
  std::vector<vector_db::VectorChunk> batch;
  batch.reserve(n);
  for (int i = 0; i < n; ++i) {
    vector_db::VectorChunk c;
    c.id = std::to_string(i);
    c.document_id = "d";
    c.embedding = {1.0f};
    batch.push_back(std::move(c));
  }
  // A failed ASSERT returns from this function only, and the calling test goes on. The macro also
  // requires the function to return void.
  ASSERT_TRUE(storage::store_chunks(db, scratch, std::move(batch), false).ok());
}

TEST(LibraryHandle, ThresholdDecidesBetweenMemoryAndDisk) {
  TempDir dir;
  fs::path at_threshold = dir / "at.sqlite";
  fs::path above = dir / "above.sqlite";
  fill(at_threshold, 50000);
  fill(above, 50001);

  // A count equal to the limit still loads into memory, and one chunk more stays on disk. The
  // limit is 50000 when the variable is unset. The "+" cases show that a leading plus is accepted:
  // if "+49999" were ignored, the default would let 50000 chunks load.
  struct Case {
    fs::path db;
    const char* env;
    bool disk_only;
  } cases[] = {
      {at_threshold, nullptr, false}, {above, nullptr, true},   {above, "0", true},
      {above, "+50001", false},       {at_threshold, "+49999", true}, {above, "60000", false},
  };
  for (const auto& c : cases) {
    vtest::ScopedEnv env("VORELLE_VECTOR_CHUNKS_MEMORY_MAX", c.env);
    // A new handle for each case, so that none starts with chunks loaded under an earlier limit.
    auto handle = vector_db::VectorDB::with_db_path(c.db);
    testing::internal::CaptureStderr();
    auto r = handle.ensure_loaded();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(handle.disk_only(), c.disk_only) << c.db << " " << (c.env ? c.env : "(unset)");
    EXPECT_EQ(handle.chunks().chunks.empty(), c.disk_only);
  }
}

TEST(LibraryHandle, DiskOnlyNoticeIsLoggedOncePerPath) {
  TempDir dir;
  fs::path db = dir / "big.sqlite";
  fill(db, 3);
  vtest::ScopedEnv env("VORELLE_VECTOR_CHUNKS_MEMORY_MAX", "2");
  auto handle = vector_db::VectorDB::with_db_path(db);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(handle.ensure_loaded().ok());
  ASSERT_TRUE(handle.ensure_loaded().ok());
  std::string err = testing::internal::GetCapturedStderr();
  std::string line = "[vector_db] disk_only_chunks=true (3 chunks >= threshold 2) path=" + db.string() + "\n";
  // Comparing the whole output proves two things: the second call logs nothing more, and no
  // load_from_db line appears, so the chunks were not read.
  EXPECT_EQ(err, line);
  EXPECT_TRUE(handle.disk_only());
}

TEST(LibraryHandle, FolderImportFlagKeepsTheHandleOnDisk) {
  TempDir dir;
  fs::path db = dir / "lib.sqlite";
  fill(db, 3);
  // Three chunks are far below the default limit, so it is this flag, kept in the database, that
  // holds the handle on disk.
  ASSERT_TRUE(storage::set_folder_import_in_progress(db, true).ok());
  auto handle = vector_db::VectorDB::with_db_path(db);
  ASSERT_TRUE(handle.ensure_loaded().ok());
  EXPECT_TRUE(handle.disk_only());
  EXPECT_TRUE(handle.chunks().chunks.empty());

  ASSERT_TRUE(storage::set_folder_import_in_progress(db, false).ok());
  testing::internal::CaptureStderr();
  // Being on disk is not final: the same handle decides again on this call and loads the chunks
  // once the flag is cleared.
  ASSERT_TRUE(handle.ensure_loaded().ok());
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(handle.disk_only());
  EXPECT_EQ(handle.chunks().chunks.size(), 3u);
}

}  // namespace

namespace {

TEST(StoreChunks, ConcurrentWritersWaitForEachOther) {
  TempDir dir;
  fs::path db = dir / "lib.sqlite";
  // Creates the database before the threads start, so that they compete over writes and not over
  // setting up the file.
  ASSERT_TRUE(storage::init_db(db).ok());
  // Shared by all four threads with no lock in the test, so keeping their updates apart is left to
  // store_chunks.
  vector_db::ChunkMap map;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  std::string first_error;
  std::mutex error_lock;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while earlier threads are still running;
    // a reference could give two threads the same ids.
    threads.emplace_back([&, t] {
      for (int b = 0; b < 20; ++b) {
        std::vector<vector_db::VectorChunk> batch;
        for (int i = 0; i < 10; ++i) {
          // Thread, batch and index together make each id unique, so no chunk replaces another and
          // the final count shows any lost write.
          batch.push_back(vtest::make_chunk("t" + std::to_string(t) + "-" + std::to_string(b) + "-" + std::to_string(i),
                                            "d", std::vector<float>(384, 0.25f)));
        }
        auto r = storage::store_chunks(db, map, std::move(batch), true);
        if (!r) {
          std::lock_guard lock(error_lock);
          // The increment returns the old value, so only the first failure stores its message. The
          // lock protects the string, which is not atomic.
          if (failures++ == 0) first_error = r.error();
        }
      }
    });
  }
  // All threads must be finished before first_error and the map are read below without a lock.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0) << first_error;
  EXPECT_EQ(vtest::query_int(db, "SELECT COUNT(*) FROM vector_chunks"), 800);
  // 4 threads times 20 batches make 80 bumps, and 10 chunks in each make 800 rows. A lower counter
  // would mean that two writers had read the same old value.
  EXPECT_EQ(generation(db), "80");
  EXPECT_EQ(map.chunks.size(), 800u);
}

}  // namespace
