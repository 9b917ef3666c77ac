// The candidate cache: its switch, keys, the depth rule of loads, the index
// generation, folder imports, vanished chunks, capacity and broken rows.

#include <gtest/gtest.h>

#include "platform/crypto.h"
#include "support.h"
#include "vector_db/candidate_cache.h"
#include "vector_db/storage.h"

namespace {

namespace fs = std::filesystem;
using vtest::ids_of;
namespace cache = vector_db::candidate_cache;
namespace storage = vector_db::storage;
using vector_db::VectorChunk;
using vtest::TempDir;

// Each test gets its own library file holding chunks a, b and c. The put and get helpers read the
// index generation afresh on each call, so they follow any write a test makes in between. Both
// pass the strict flag as true, so a test of the loose case has to call the cache directly.
class CandidateCache : public ::testing::Test {
 protected:
  void SetUp() override {
    cache::testing::reset_schema_ready_paths();
    store({chunk("a", 1), chunk("b", 2), chunk("c", 3)});  // generation 1
  }
  static VectorChunk chunk(const std::string& id, std::uint32_t page) {
    auto c = vtest::make_chunk(id, "doc", {1.0f}, page, page);
    c.context_after = "after " + id;
    return c;
  }
  // The map is thrown away because these tests look only at the file. A failed ASSERT here returns
  // from this helper alone, so the calling test still runs on.
  void store(std::vector<VectorChunk> chunks) {
    vector_db::ChunkMap scratch;
    auto r = storage::store_chunks(db_, scratch, std::move(chunks), false);
    ASSERT_TRUE(r.ok()) << r.error();
  }
  std::uint64_t generation() {
    auto conn = cache::open_for_read(db_);
    EXPECT_TRUE(conn.ok());
    auto g = cache::read_index_generation_from_connection(*conn);
    EXPECT_TRUE(g.ok()) << g.error();
    return g.ok() ? *g : 0;
  }
  // The default query is "Graphene" while get asks for "graphene", so each default round trip also
  // relies on normalisation. A false result without a recorded failure means that the cache
  // refused the pool. Chunks are built with page 0, unlike the stored rows, which shows later
  // where a loaded page number came from.
  bool put(std::uint64_t depth, const std::vector<std::string>& ids, const std::string& query = "Graphene") {
    std::vector<VectorChunk> pool;
    for (const auto& id : ids) pool.push_back(chunk(id, 0));
    auto r = cache::store_candidate_pool(db_, generation(), query, true, depth, pool);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() && *r;
  }
  // The loaded pool's ids, "miss", or "error: ...".
  std::string get(std::uint64_t min_depth, const std::string& query = "graphene") {
    auto r = cache::load_candidate_pool(db_, generation(), query, true, min_depth);
    // Three outcomes are kept apart: a failed result, a success without a pool, and a pool, which
    // may be empty and then reads "[]" and not "miss".
    if (!r) return "error: " + r.error();
    if (!*r) return "miss";
    std::string out;
    for (const auto& id : ids_of(**r)) out += (out.empty() ? "" : ",") + id;
    return "[" + out + "]";
  }
  // The condition is pasted into the SQL as it stands; the default "1" holds for every row.
  std::int64_t rows(const std::string& where = "1") {
    return vtest::query_int(db_, "SELECT COUNT(*) FROM retrieval_candidate_cache WHERE " + where);
  }

  // This must stay declared before db_, whose initialiser uses it: members are initialised in
  // order of declaration.
  TempDir dir_;
  fs::path db_ = dir_ / "lib.sqlite";
};

TEST(CandidateCacheSwitch, OnUnlessSetToAnOffWord) {
  // Letter case and surrounding white space are ignored, but the whole word has to match: " 0\n"
  // switches the cache off while "00" leaves it on. A null pointer stands for an unset variable.
  const std::pair<const char*, bool> cases[] = {
      {nullptr, true}, {" OFF ", false}, {"off", false}, {"FaLsE", false}, {"0", false}, {" 0\n", false},
      {"00", true},    {"no", true},     {"", true},     {"1", true},      {"\xFF", true},
  };
  for (const auto& [value, on] : cases) {
    vtest::ScopedEnv env("VORELLE_PER_LIBRARY_CANDIDATE_CACHE", value);
    EXPECT_EQ(cache::enabled(), on) << (value ? value : "(unset)");
  }
}

TEST(CandidateCacheKeys, NulSeparatedFieldsAndTheNormalisedQuery) {
  EXPECT_EQ(cache::normalize_query("  Graphene\t\nOXIDE  "), "graphene oxide");
  // The literal is split before each digit that follows a NUL, because "\07" would be read as a
  // single octal escape.
  static const char kFields[] = "2\0hybrid-v1\0all-MiniLM-L6-v2\0" "7\0" "1\0" "20\0" "graphene oxide";
  // The length is given explicitly, since a string built from the bare pointer would end at the
  // first NUL, after "2". The 1 taken off is the terminator the compiler adds.
  const std::string fields(kFields, sizeof kFields - 1);
  EXPECT_EQ(cache::key_for(7, "graphene oxide", true, 20), platform::crypto::sha256_hex(fields));
  EXPECT_EQ(cache::key_for(7, cache::normalize_query("GRAPHENE   Oxide"), true, 20),
            cache::key_for(7, cache::normalize_query("graphene oxide "), true, 20));
  EXPECT_NE(cache::key_for(7, "graphene oxide", true, 20), cache::key_for(7, "graphene oxide", true, 21));
  EXPECT_NE(cache::key_for(7, "graphene oxide", true, 20), cache::key_for(7, "graphene oxide", false, 20));
  EXPECT_NE(cache::key_for(7, "graphene oxide", true, 20), cache::key_for(8, "graphene oxide", true, 20));
  // Unlike key_for, which is handed a normalised query above, this call takes the raw query and
  // normalises it itself. The path in front keeps equal queries to two libraries apart.
  EXPECT_EQ(cache::single_flight_identity("/x/lib.sqlite", 7, " Graphene  OXIDE", true, 20),
            "/x/lib.sqlite:" + cache::key_for(7, "graphene oxide", true, 20));
}

TEST_F(CandidateCache, SchemaOfTheTable) {
  ASSERT_TRUE(cache::open_for_read(db_).ok());
  std::string cols;
  auto conn = vtest::open_raw(db_);
  auto st = conn.prepare("SELECT name FROM pragma_table_info('retrieval_candidate_cache')");
  while (*st->step()) cols += *st->get_text(0) + " ";
  EXPECT_EQ(cols,
            "cache_key index_generation normalized_query strict_common_word_match retrieval_algorithm_version "
            "embedding_model_version candidate_depth payload_json payload_bytes is_complete created_at "
            "last_accessed_at schema_version ");
  EXPECT_EQ(vtest::query_int(db_, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                                  "('idx_retrieval_candidate_cache_lru', 'idx_retrieval_candidate_cache_generation')"),
            2);
}

TEST_F(CandidateCache, TheShallowestPoolAtLeastAsDeepAsAskedWins) {
  ASSERT_TRUE(put(50, {"a", "b", "c"}));
  EXPECT_EQ(get(20), "[a,b,c]");
  EXPECT_EQ(get(50), "[a,b,c]");
  EXPECT_EQ(get(60), "miss");
  // The shallower pool joins the deeper one and does not replace it. With depths 20 and 50 stored,
  // asking for 20 finds the first, 21 skips to the second, and 60 finds nothing. The differing ids
  // show which pool answered.
  ASSERT_TRUE(put(20, {"c"}));
  EXPECT_EQ(get(20), "[c]");
  EXPECT_EQ(get(21), "[a,b,c]");
  // Letter case and white space of the query do not matter; the strict flag does.
  EXPECT_EQ(get(20, "  GRAPHENE "), "[c]");
  auto loose = cache::load_candidate_pool(db_, generation(), "graphene", false, 20);
  ASSERT_TRUE(loose.ok());
  EXPECT_FALSE(loose->has_value());
  EXPECT_EQ(get(20, "other"), "miss");
}

TEST_F(CandidateCache, PoolsAreRebuiltFromTheCurrentRows) {
  // The order c, a differs from the storage order, so the check on the ids proves that the pool's
  // own ranking survives the reload.
  ASSERT_TRUE(put(10, {"c", "a"}));
  auto r = cache::load_candidate_pool(db_, generation(), "graphene", true, 10);
  ASSERT_TRUE(r.ok() && r->has_value());
  const auto& pool = **r;
  ASSERT_EQ(ids_of(pool), (std::vector<std::string>{"c", "a"}));
  EXPECT_EQ(pool[0].content, "content of c");
  EXPECT_EQ(pool[0].context_after, std::optional<std::string>("after c"));
  // Page 3 comes from the stored row; the cached entry says 0, as the payload below shows.
  EXPECT_EQ(pool[0].page_number, 3u);
  EXPECT_TRUE(pool[0].embedding.empty());
  EXPECT_FALSE(pool[0].formatted_segments.has_value());
  EXPECT_EQ(vtest::query_text(db_, "SELECT payload_json FROM retrieval_candidate_cache"),
            std::optional<std::string>(
                R"([{"id":"c","document_id":"doc","page_number":0,"chunk_index":0,"rank":0,"start_index":0,"end_index":9},)"
                R"({"id":"a","document_id":"doc","page_number":0,"chunk_index":0,"rank":1,"start_index":0,"end_index":9}])"));
  // The chain yields 1 only if every comparison holds. SQLite's length counts characters of text,
  // which equals bytes here because the payload is plain ASCII.
  EXPECT_EQ(vtest::query_int(db_, "SELECT payload_bytes = length(payload_json) AND is_complete = 1 AND "
                                  "created_at = last_accessed_at AND schema_version = 2 AND candidate_depth = 10 "
                                  "AND retrieval_algorithm_version = 'hybrid-v1' FROM retrieval_candidate_cache"),
            1);

  // An empty list is a pool too.
  ASSERT_TRUE(put(5, {}, "nothing"));
  EXPECT_EQ(get(5, "nothing"), "[]");
}

TEST_F(CandidateCache, AWriteRetiresEveryPoolOfTheOldGeneration) {
  ASSERT_TRUE(put(10, {"a"}));
  // Taken before the write, as generation() would afterwards give the new number.
  const std::uint64_t old = generation();
  store({chunk("d", 4)});
  EXPECT_EQ(generation(), old + 1);
  auto stale = cache::load_candidate_pool(db_, old, "graphene", true, 10);
  ASSERT_TRUE(stale.ok());
  EXPECT_FALSE(stale->has_value());
  EXPECT_EQ(get(10), "miss");
  // A store under the old generation is refused; one under the new one
  // removes the old rows.
  auto refused = cache::store_candidate_pool(db_, old, "graphene", true, 10, {chunk("a", 0)});
  ASSERT_TRUE(refused.ok());
  EXPECT_FALSE(*refused);
  // The one row left is the stale pool: loads pass it over without deleting it.
  EXPECT_EQ(rows(), 1);
  // Another query is used, so the old row can't have gone by being overwritten; it is removed for
  // its generation.
  ASSERT_TRUE(put(10, {"d"}, "other"));
  EXPECT_EQ(rows("index_generation = " + std::to_string(old)), 0);
  EXPECT_EQ(rows(), 1);
}

TEST_F(CandidateCache, NothingIsServedOrStoredDuringAFolderImport) {
  ASSERT_TRUE(put(10, {"a"}));
  ASSERT_TRUE(storage::set_folder_import_in_progress(db_, true).ok());
  EXPECT_EQ(get(10), "miss");
  auto r = cache::store_candidate_pool(db_, generation(), "other", true, 10, {chunk("b", 0)});
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r);
  EXPECT_EQ(rows(), 1);
  ASSERT_TRUE(storage::set_folder_import_in_progress(db_, false).ok());
  // The pool is served again without a new put, so it outlasted the import flag, and switching the
  // flag did not move the generation.
  EXPECT_EQ(get(10), "[a]");
}

TEST_F(CandidateCache, AVanishedChunkRefusesTheStoreAndMissesTheLoad) {
  // One missing chunk refuses the whole pool; it is not stored shortened to "a".
  auto r = cache::store_candidate_pool(db_, generation(), "graphene", true, 10, {chunk("a", 0), chunk("gone", 0)});
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r);
  EXPECT_EQ(rows(), 0);
  ASSERT_TRUE(put(10, {"a", "b"}));
  vtest::exec(db_, "DELETE FROM vector_chunks WHERE id = 'b'");  // behind the generation's back
  // The row for "a" still exists, yet the answer is a miss and not "[a]", since a partial pool
  // would pass for a complete one.
  EXPECT_EQ(get(10), "miss");
}

TEST_F(CandidateCache, WithoutAChunkTableThePoolIsBuiltFromItsEntries) {
  ASSERT_TRUE(put(10, {"b"}));
  // A missing table is treated differently from a missing row: the load succeeds with what the
  // payload holds, which is ids and positions but no text.
  vtest::exec(db_, "DROP TABLE vector_chunks");
  auto r = cache::load_candidate_pool(db_, generation(), "graphene", true, 10);
  ASSERT_TRUE(r.ok() && r->has_value());
  ASSERT_EQ((*r)->size(), 1u);
  EXPECT_EQ((**r)[0].id, "b");
  EXPECT_EQ((**r)[0].document_id, "doc");
  EXPECT_EQ((**r)[0].end_index, 9u);
  EXPECT_EQ((**r)[0].content, "");
  EXPECT_FALSE((**r)[0].context_after.has_value());
}

TEST_F(CandidateCache, CapacityEvictsTheOldest32) {
  ASSERT_TRUE(cache::open_for_read(db_).ok());
  const std::string g = std::to_string(generation());
  // The values are positional and must follow the column order checked in SchemaOfTheTable. Both
  // timestamps are i, so k1 is the oldest by either one.
  vtest::exec(db_,
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
              "INSERT INTO retrieval_candidate_cache SELECT 'k' || i, " + g +
                  ", 'q' || i, 1, 'hybrid-v1', 'all-MiniLM-L6-v2', 10, '[]', 2, 1, i, i, 2 FROM n");
  ASSERT_TRUE(put(10, {"a"}));  // the 2001st row
  // Going over 2000 rows removes a batch of 32, not just the surplus: 2001 - 32 = 1969.
  EXPECT_EQ(rows(), 1969);
  EXPECT_EQ(rows("created_at <= 32"), 0);
  EXPECT_EQ(rows("created_at = 33"), 1);
  EXPECT_EQ(get(10), "[a]");
}

TEST_F(CandidateCache, CapacityCountsPayloadBytes) {
  ASSERT_TRUE(cache::open_for_read(db_).ok());
  const std::string g = std::to_string(generation());
  // The size is only claimed in payload_bytes, as each payload is really "[]". So the limit is
  // reckoned from that column, and a writer has to keep it right.
  vtest::exec(db_,
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
              "INSERT INTO retrieval_candidate_cache SELECT 'k' || i, " + g +
                  ", 'q' || i, 1, 'hybrid-v1', 'all-MiniLM-L6-v2', 10, '[]', "
                  "CASE i WHEN 1 THEN 33554430 ELSE 2 END, 1, i, i, 2 FROM n");
  ASSERT_TRUE(put(10, {"a"}));  // 33554430 + 39 * 2 + its own bytes: above 32 MiB
  // With 41 rows the row limit is far off, so the bytes alone trigger this. Dropping the first row
  // would be enough, but the full batch of 32 goes, leaving rows 33 to 40 and the new one.
  EXPECT_EQ(rows(), 9);
  EXPECT_EQ(rows("created_at < 33"), 0);
}

TEST_F(CandidateCache, BrokenGenerationsAndPayloads) {
  ASSERT_TRUE(put(10, {"a"}));
  vtest::exec(db_, "UPDATE retrieval_candidate_cache SET payload_json = 'not json'");
  // A result of 0 from rfind with position 0 means "starts with"; the parser's own wording after
  // the prefix is left unchecked.
  EXPECT_EQ(get(10).rfind("error: candidate cache corrupt payload: ", 0), 0u) << get(10);
  vtest::exec(db_, R"(UPDATE retrieval_candidate_cache SET payload_json = '[{"id":"a"}]')");
  EXPECT_EQ(get(10), "error: candidate cache corrupt payload: missing field `document_id`");
  // White space after the JSON value is accepted, and the empty list is a hit.
  vtest::exec(db_, "UPDATE retrieval_candidate_cache SET payload_json = '[] ' || char(10)");
  EXPECT_EQ(get(10), "[]");

  vtest::exec(db_, "UPDATE library_kv SET value = 'abc' WHERE key = 'index_generation'");
  auto conn = cache::open_for_read(db_);
  auto g = cache::read_index_generation_from_connection(*conn);
  ASSERT_FALSE(g.ok());
  EXPECT_EQ(g.error(), "candidate cache invalid generation: \"abc\" is not an unsigned 64-bit decimal number");
  // A reader reports the unreadable generation, but a writer goes ahead and starts the count again
  // at 1.
  store({chunk("d", 4)});
  EXPECT_EQ(vtest::query_text(db_, "SELECT value FROM library_kv WHERE key = 'index_generation'"),
            std::optional<std::string>("1"));

  vtest::exec(db_, "DELETE FROM library_kv WHERE key = 'index_generation'");
  // The absent row is an error too and isn't taken as generation 0. The connection opened earlier
  // sees the deletion made through another one.
  g = cache::read_index_generation_from_connection(*conn);
  ASSERT_FALSE(g.ok());
  EXPECT_EQ(g.error(), "candidate cache read generation: Query returned no rows");
}

TEST_F(CandidateCache, AnExhaustedGenerationRollsTheWriteBack) {
  // This is the largest unsigned 64-bit value, so one more would wrap to 0.
  vtest::exec(db_, "UPDATE library_kv SET value = '18446744073709551615' WHERE key = 'index_generation'");
  vector_db::ChunkMap scratch;
  auto r = storage::store_chunks(db_, scratch, {chunk("d", 4)}, true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "candidate cache index generation exhausted");
  // Still the three rows from SetUp: the chunk is not kept when the generation can't advance, and
  // the map in memory stays empty to match the file.
  EXPECT_EQ(vtest::query_int(db_, "SELECT COUNT(*) FROM vector_chunks"), 3);
  EXPECT_TRUE(scratch.chunks.empty());
}

TEST_F(CandidateCache, AfterAClearReadsFailUntilTheNextStore) {
  ASSERT_TRUE(put(10, {"a"}));
  vector_db::ChunkMap scratch;
  ASSERT_TRUE(storage::clear(db_, scratch).ok());
  // This brings back the chunk rows and a generation but not the cache table. Though get opens the
  // file for reading, that doesn't recreate the table here either; storing a pool does.
  store({chunk("a", 1)});
  EXPECT_EQ(get(10).rfind("error: candidate cache read: no such table: retrieval_candidate_cache", 0), 0u) << get(10);
  ASSERT_TRUE(put(10, {"a"}));
  EXPECT_EQ(get(10), "[a]");
}

}  // namespace
