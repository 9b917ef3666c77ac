// Searching several libraries: selection, the depth rule, the merge in
// turns, errors, the candidate cache on the way, the single-flight lock, and
// the keyword batch with its disk pass.

#include <gtest/gtest.h>

#include <cerrno>
#include <regex>

#include "platform/runtime.h"
#include "registry_support.h"
#include "vector_db/candidate_cache.h"
#include "vector_db/cross_library_search.h"

namespace {

namespace fs = std::filesystem;
using vtest::ids_of;
namespace cls = vector_db::cross_library_search;
namespace storage = vector_db::storage;
using vector_db::VectorChunk;

VectorChunk hit(const std::string& id) {
  VectorChunk c;
  c.id = id;
  return c;
}

TEST(MergeAcrossLibraries, TakesHitsInTurns) {
  cls::LibraryResults r;
  r["A"] = {hit("a1"), hit("a2"), hit("a3")};
  r["B"] = {hit("b1")};
  r["C"] = {hit("c1"), hit("c2")};
  EXPECT_EQ(ids_of(cls::merge_across_libraries_chunks({"A", "B", "C"}, r, 5)),
            (std::vector<std::string>{"a1", "b1", "c1", "a2", "c2"}));
  EXPECT_EQ(ids_of(cls::merge_across_libraries_chunks({"C", "A"}, r, 10)),
            (std::vector<std::string>{"c1", "a1", "c2", "a2", "a3"}));
  EXPECT_TRUE(cls::merge_across_libraries_chunks({"A"}, r, 0).empty());
  EXPECT_TRUE(cls::merge_across_libraries_chunks({}, r, 5).empty());
  // A name given twice has one queue, at its first place; a name without
  // hits has none.
  EXPECT_EQ(ids_of(cls::merge_across_libraries_chunks({"B", "A", "B", "Z"}, r, 4)),
            (std::vector<std::string>{"b1", "a1", "a2", "a3"}));
}

TEST(PerLibraryDepth, OneLibraryUncappedSeveralAt400) {
  const std::tuple<std::size_t, std::size_t, std::size_t> cases[] = {
      {10, 1, 10}, {500, 1, 500}, {10, 0, 10}, {10, 3, 30}, {200, 2, 400}, {500, 2, 400}, {0, 3, 0},
      {SIZE_MAX, 2, 400},
  };
  for (const auto& [top_k, n, want] : cases) EXPECT_EQ(cls::per_library_depth(top_k, n), want) << top_k << " " << n;
}

TEST(KeywordBatchChunkCap, ByNumberOfQueries) {
  const std::pair<std::size_t, std::uint64_t> cases[] = {
      {1, 2'500'000}, {8, 2'500'000}, {9, 366'000}, {64, 1'686'000}, {97, 2'478'000}, {98, 2'500'000},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(cls::keyword_batch_chunk_cap(n), want) << n;
}

TEST(SingleFlight, OneLockPerIdentityWhileSomebodyHoldsIt) {
  auto a = cls::candidate_cache_single_flight_lock("db:a");
  EXPECT_EQ(cls::candidate_cache_single_flight_lock("db:a"), a);
  EXPECT_NE(cls::candidate_cache_single_flight_lock("db:b"), a);
  // Entries nobody holds stay until the map grows past 4000; then they go,
  // and the held one stays.
  std::size_t before = cls::testing::single_flight_entries();
  for (int i = 0;; ++i) {
    cls::candidate_cache_single_flight_lock("fill:" + std::to_string(i));
    const std::size_t now = cls::testing::single_flight_entries();
    ASSERT_LE(now, 4001u);
    if (now < before) break;
    before = now;
  }
  EXPECT_EQ(cls::testing::single_flight_entries(), 2u);  // "db:a" and the last one added
  EXPECT_EQ(cls::candidate_cache_single_flight_lock("db:a"), a);
}

class CrossLibrary : public vtest::RegistryTest {
 protected:
  void SetUp() override {
    vtest::RegistryTest::SetUp();
    vector_db::candidate_cache::testing::reset_schema_ready_paths();
    init();
  }
  // Creates the library and stores one document per chunk, each with its
  // PDF path under the library's folder.
  void library(const std::string& name, const std::vector<std::pair<std::string, std::string>>& chunks) {
    ASSERT_TRUE(vector_db::create_library(name).ok());
    fs::create_directories(data() / "pdfs");
    const fs::path db = lib_db(name);
    std::uint32_t page = 1;
    for (const auto& [id, content] : chunks) {
      VectorChunk c = vtest::make_chunk(id, "doc-" + id, {1.0f, 0.0f}, page++, 0);
      c.content = content;
      testing_support::write_file(data() / "pdfs" / (id + ".pdf"), "%PDF-1.4\n");
      auto r = storage::replace_document_atomically(db, data() / "pdfs", "doc-" + id, data() / "pdfs" / (id + ".pdf"),
                                                    std::nullopt, 3, {}, {c}, content);
      ASSERT_TRUE(r.ok()) << r.error();
    }
  }
  // The same in one write, without documents.
  void bulk(const std::string& name, const std::vector<std::pair<std::string, std::string>>& chunks) {
    ASSERT_TRUE(vector_db::create_library(name).ok());
    std::vector<VectorChunk> batch;
    for (const auto& [id, content] : chunks) {
      batch.push_back(vtest::make_chunk(id, "doc-" + id, {1.0f, 0.0f}, 1, static_cast<std::uint32_t>(batch.size())));
      batch.back().content = content;
    }
    vector_db::ChunkMap scratch;
    ASSERT_TRUE(storage::store_chunks(lib_db(name), scratch, std::move(batch), false).ok());
  }
  // As in a new process: the registry forgets every loaded handle.
  void restart() {
    vector_db::testing::reset_registry();
    init();
  }
  bool loaded(const std::string& name) {
    auto m = vector_db::get_vector_db_manager();
    std::shared_lock lock(m->lock);
    const auto& db = m->libraries.at(name);
    std::shared_lock chunks(db.chunks().lock);
    return !db.chunks().chunks.empty();
  }
  bool untouched(const std::string& name) {
    auto m = vector_db::get_vector_db_manager();
    std::shared_lock lock(m->lock);
    const auto& db = m->libraries.at(name);
    std::shared_lock chunks(db.chunks().lock);
    return db.chunks().chunks.empty() && !db.disk_only();
  }
  std::int64_t pools(const std::string& name) {
    if (!vtest::query_int(lib_db(name), "SELECT COUNT(*) FROM sqlite_master WHERE name = 'retrieval_candidate_cache'"))
      return 0;
    return vtest::query_int(lib_db(name), "SELECT COUNT(*) FROM retrieval_candidate_cache");
  }
  std::pair<platform::Result<std::vector<VectorChunk>>, std::string> hybrid(const std::string& query, std::size_t top_k,
                                                                            std::vector<std::string> names, bool strict) {
    ::testing::internal::CaptureStderr();
    auto r = cls::search_across_libraries({1.0f, 0.0f}, query, top_k, std::move(names), strict);
    return {std::move(r), ::testing::internal::GetCapturedStderr()};
  }
};

TEST_F(CrossLibrary, MissingNamesAreLoggedAndSkippedAndTheDepthCountsThem) {
  library("a", {{"a1", "graphene one"}, {"a2", "graphene two"}, {"a3", "graphene three"}});
  library("b", {{"b1", "graphene four"}});
  auto [r, err] = hybrid("graphene", 1, {"a", "nope", "b"}, false);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].document_id.substr(0, 5), "doc-a");
  EXPECT_NE(err.find("[search] selected libraries missing from manager (skipped): [\"nope\"]\n"), std::string::npos);
  // Hits carry their PDF path; the answer form is applied.
  EXPECT_EQ((*r)[0].file_path, std::optional<std::string>((data() / "pdfs" / ((*r)[0].id + ".pdf")).string()));
  EXPECT_TRUE((*r)[0].formatted_segments.has_value());

  // Each library in turn, the same name twice counting once in the merge.
  auto [both, e2] = hybrid("graphene", 10, {"a", "b", "a"}, false);
  ASSERT_TRUE(both.ok());
  ASSERT_EQ(both->size(), 4u);
  EXPECT_EQ((*both)[1].id, "b1");

  auto [none, e3] = hybrid("graphene", 10, {}, false);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

// The PDF paths of hits are kept between searches; every commit, from any
// connection, is seen by the next search: a record's path, the library's
// root for stored relative paths, and a record removed.
TEST_F(CrossLibrary, HitPathsFollowEveryCommitToTheLibrary) {
  library("a", {{"a1", "graphene one"}, {"a2", "graphene two"}});
  const fs::path db = lib_db("a");
  auto path_of = [&](const std::string& id) -> std::optional<std::string> {
    auto [r, err] = hybrid("graphene", 10, {"a"}, false);
    EXPECT_TRUE(r.ok()) << r.error();
    if (!r.ok()) return std::nullopt;
    for (const auto& c : *r)
      if (c.id == id) return c.file_path;
    ADD_FAILURE() << id << " not found";
    return std::nullopt;
  };
  const std::string a1 = (data() / "pdfs" / "a1.pdf").string();
  const std::string a2 = (data() / "pdfs" / "a2.pdf").string();
  EXPECT_EQ(path_of("a1"), a1);
  EXPECT_EQ(path_of("a1"), a1);  // kept

  vtest::exec(db, "UPDATE document_metadata SET file_path = '/elsewhere/moved.pdf' WHERE document_id = 'doc-a1'");
  EXPECT_EQ(path_of("a1"), "/elsewhere/moved.pdf");
  EXPECT_EQ(path_of("a2"), a2);

  vtest::exec(db, "UPDATE document_metadata SET file_path = 'sub/rel.pdf' WHERE document_id = 'doc-a2'");
  vtest::exec(db, "INSERT OR REPLACE INTO library_kv(key, value) VALUES ('library_root', '/root-one')");
  EXPECT_EQ(path_of("a2"), "/root-one/sub/rel.pdf");
  vtest::exec(db, "UPDATE library_kv SET value = '/root-two' WHERE key = 'library_root'");
  EXPECT_EQ(path_of("a2"), "/root-two/sub/rel.pdf");

  // Without its record a hit keeps the path it had before (none here).
  vtest::exec(db, "DELETE FROM document_metadata WHERE document_id = 'doc-a1'");
  EXPECT_EQ(path_of("a1"), std::nullopt);
  EXPECT_EQ(path_of("a2"), "/root-two/sub/rel.pdf");
}

TEST_F(CrossLibrary, TheFirstFailingLibraryInNameOrderEndsTheCall) {
  library("a", {{"a1", "graphene one"}});
  library("b", {{"b1", "graphene two"}});
  library("c", {{"c1", "graphene three"}});
  restart();
  testing_support::write_file(lib_db("b"), std::string(4096, 'x'));
  auto [r, err] = hybrid("graphene", 10, {"a", "b", "c"}, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to open database: file is not a database");
  auto kw = cls::search_across_libraries_keyword_only("graphene", 10, {"c", "b"});
  ASSERT_FALSE(kw.ok());
  EXPECT_EQ(kw.error(), "Failed to open database: file is not a database");
}

TEST_F(CrossLibrary, AThreadThatCannotStartFailsTheCall) {
  library("a", {{"a1", "graphene one"}});
  library("b", {{"b1", "graphene two"}});
  // The calling thread searches the first library itself; the second needs a thread.
  platform::runtime::testing::ScopedThreadRefusal refuse(EAGAIN, 0);
  auto [r, err] = hybrid("graphene", 10, {"a", "b"}, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "parallel hybrid_search: could not start a library thread: Resource temporarily unavailable (os error 11)");
}

TEST_F(CrossLibrary, AStrictSearchIsServedFromTheCacheWithoutLoadingTheLibrary) {
  library("a", {{"a1", "The graphene ﬁlm"}, {"a2", "graphene again"}});
  auto [first, e1] = hybrid("Graphene", 5, {"a"}, true);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(pools("a"), 1);
  restart();
  auto [second, e2] = hybrid("graphene ", 5, {"a"}, true);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_FALSE(loaded("a"));
  EXPECT_EQ(ids_of(*second), ids_of(*first));
  for (std::size_t i = 0; i < second->size(); ++i) {
    EXPECT_EQ((*second)[i].content, (*first)[i].content);
    EXPECT_EQ((*second)[i].file_path, (*first)[i].file_path);
    EXPECT_TRUE((*second)[i].formatted_segments.has_value());
    EXPECT_EQ((*second)[i].embedding, (*first)[i].embedding);
  }
  const auto second_ids = ids_of(*second);
  EXPECT_NE(std::find(second_ids.begin(), second_ids.end(), "a1"), second_ids.end());

  // A write makes the pool stale: the next search computes again.
  library("a", {{"a3", "graphene three"}});
  restart();
  auto [third, e3] = hybrid("graphene", 5, {"a"}, true);
  EXPECT_EQ(third->size(), 3u);
  EXPECT_TRUE(loaded("a"));
}

// A strict search answered from the candidate cache answers exactly what the
// search that stored the pool answered, every field of every chunk: text,
// contexts (stored, cut from the document's text, or none), formatted runs,
// vectors and PDF paths; with the library loaded and as in a new process,
// held in memory or kept on disk, for one library and for several.
TEST_F(CrossLibrary, ARepeatFromTheCacheAnswersAsTheFirstSearch) {
  struct Case {
    const char* label;
    const char* memory_max;  // below the library's size: kept on disk
    std::string query;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"memory, one library", "50000", "graphene", {"a"}},
      {"memory, long query", "50000", "graphene oxide layers grow", {"a"}},
      {"memory, two libraries", "50000", "graphene", {"a", "b"}},
      {"disk, short query", "2", "graphene", {"a"}},
      {"disk, long query", "2", "graphene oxide layers grow", {"a"}},
      {"disk, by the vector alone", "2", "zebra", {"a"}},
      {"disk, two libraries", "2", "graphene oxide layers grow", {"a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    vtest::ScopedEnv limit("VORELLE_VECTOR_CHUNKS_MEMORY_MAX", c.memory_max);
    vector_db::testing::reset_registry();
    for (const char* name : {"a", "b"}) {
      std::error_code ec;
      fs::remove(lib_db(name), ec);
      fs::remove_all(data() / "libraries" / name, ec);
    }
    init();
    // The chunks: a stored context before (the one after is cut from the
    // document's text), both contexts stored, none (both cut), and one whose
    // document has no text (no context at all), with ligatures to clean.
    auto add = [&](const std::string& lib, const std::string& id, const std::string& content,
                   std::optional<std::string> before, std::optional<std::string> after, bool with_text,
                   std::vector<float> vector) {
      VectorChunk ch = vtest::make_chunk(id, "doc-" + id, std::move(vector), 1 + static_cast<std::uint32_t>(id.back() - '0'), 0);
      ch.content = content;
      ch.start_index = 6;
      ch.end_index = 6 + content.size();
      ch.context_before = std::move(before);
      ch.context_after = std::move(after);
      testing_support::write_file(data() / "pdfs" / (id + ".pdf"), "%PDF-1.4\n");
      auto r = storage::replace_document_atomically(lib_db(lib), data() / "pdfs", "doc-" + id,
                                                    data() / "pdfs" / (id + ".pdf"), std::nullopt, 3, {}, {ch},
                                                    with_text ? "ﬁrst " + content + " and then the rest" : "");
      ASSERT_TRUE(r.ok()) << r.error();
    };
    fs::create_directories(data() / "pdfs");
    for (const char* lib : {"a", "b"}) {
      ASSERT_TRUE(vector_db::create_library(lib).ok());
      const std::string p = lib;
      add(lib, p + "1", "graphene oxide layers grow ﬁne", "the ﬁrst", std::nullopt, true, {0.6f, 0.8f});
      add(lib, p + "2", "graphene oxide layers grow again", "before", "after", true, {0.8f, 0.6f});
      add(lib, p + "3", "graphene oxide layers grow here too", std::nullopt, std::nullopt, true, {1.0f, 0.0f});
      add(lib, p + "4", "graphene oxide layers grow without text", std::nullopt, std::nullopt, false, {0.0f, 1.0f});
    }
    restart();
    auto [first, e1] = hybrid(c.query, 10, c.names, true);
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_FALSE(first->empty());
    for (bool new_process : {false, true}) {
      if (new_process) restart();
      auto [again, e2] = hybrid(c.query, 10, c.names, true);
      ASSERT_TRUE(again.ok()) << again.error();
      // As in a new process, a hit leaves every library as it was: neither
      // loaded nor found to be kept on disk.
      for (const auto& name : c.names) EXPECT_TRUE(!new_process || untouched(name)) << name;
      ASSERT_EQ(ids_of(*again), ids_of(*first));
      for (std::size_t i = 0; i < first->size(); ++i) {
        const VectorChunk& want = (*first)[i];
        const VectorChunk& got = (*again)[i];
        EXPECT_EQ(got.content, want.content) << want.id;
        EXPECT_EQ(got.context_before, want.context_before) << want.id;
        EXPECT_EQ(got.context_after, want.context_after) << want.id;
        EXPECT_EQ(got.formatted_segments, want.formatted_segments) << want.id;
        EXPECT_EQ(got.embedding, want.embedding) << want.id;
        EXPECT_EQ(got.file_path, want.file_path) << want.id;
        EXPECT_EQ(got, want);
      }
    }
  }
}

TEST_F(CrossLibrary, ABrokenPoolIsLoggedAndComputedAgain) {
  library("a", {{"a1", "graphene one"}});
  ASSERT_TRUE(hybrid("graphene", 5, {"a"}, true).first.ok());
  vtest::exec(lib_db("a"), "UPDATE retrieval_candidate_cache SET payload_json = '{'");
  restart();
  auto [r, err] = hybrid("graphene", 5, {"a"}, true);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(ids_of(*r), std::vector<std::string>{"a1"});
  EXPECT_TRUE(loaded("a"));
  EXPECT_NE(err.find("[search] library \"a\": candidate cache read degraded to miss: candidate cache corrupt payload: "),
            std::string::npos)
      << err;
  // The computed pool replaced the broken one.
  EXPECT_EQ(vtest::query_text(lib_db("a"), "SELECT substr(payload_json, 1, 9) FROM retrieval_candidate_cache"),
            std::optional<std::string>("[{\"id\":\"a"));
}

TEST_F(CrossLibrary, OnlyStrictHybridSearchesUseTheCache) {
  library("a", {{"a1", "graphene one"}});
  ASSERT_TRUE(hybrid("graphene", 5, {"a"}, false).first.ok());
  ASSERT_TRUE(cls::search_across_libraries_keyword_only("graphene", 5, {"a"}).ok());
  EXPECT_EQ(pools("a"), 0);
  {
    vtest::ScopedEnv off("VORELLE_PER_LIBRARY_CANDIDATE_CACHE", "off");
    ASSERT_TRUE(hybrid("graphene", 5, {"a"}, true).first.ok());
    EXPECT_EQ(pools("a"), 0);
  }
  ASSERT_TRUE(hybrid("graphene", 5, {"a"}, true).first.ok());
  EXPECT_EQ(pools("a"), 1);
}

TEST_F(CrossLibrary, AShallowerPoolOfTheSameTopKServesAMultiLibrarySearch) {
  library("a", {{"a1", "graphene one"}, {"a2", "graphene two"}, {"a3", "graphene three"}});
  library("b", {{"b1", "graphene four"}});
  // One library: depth 2, stored as such.
  ASSERT_TRUE(hybrid("graphene", 2, {"a"}, true).first.ok());
  EXPECT_EQ(vtest::query_int(lib_db("a"), "SELECT candidate_depth FROM retrieval_candidate_cache"), 2);
  restart();
  // Two libraries ask each for 4: "a" has only the pool of 2 and serves it.
  auto [r, err] = hybrid("graphene", 2, {"a", "b"}, true);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(loaded("a"));
  EXPECT_TRUE(loaded("b"));
  EXPECT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[1].id, "b1");
}

TEST_F(CrossLibrary, KeywordOnlySearchMatchesStrictly) {
  library("a", {{"a1", "two cats"}, {"a2", "one cat"}});
  auto r = cls::search_across_libraries_keyword_only("cat", 10, {"a"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(ids_of(*r), std::vector<std::string>{"a2"});
}

// ------------------------------------------------------------ keyword batch

class KeywordBatch : public CrossLibrary {
 protected:
  std::pair<platform::Result<std::vector<std::vector<VectorChunk>>>, std::string> batch(
      const std::vector<std::string>& queries, std::size_t top_k, const std::vector<std::string>& names, bool strict) {
    ::testing::internal::CaptureStderr();
    auto r = cls::search_across_libraries_keyword_batch(queries, top_k, names, strict);
    return {std::move(r), ::testing::internal::GetCapturedStderr()};
  }
  // The log text with durations replaced by "T".
  static std::string timeless(const std::string& s) {
    return std::regex_replace(s, std::regex(R"(\d+ms)"), "Tms");
  }
};

TEST_F(KeywordBatch, NoQueriesAnswerNothingAndLogNothing) {
  auto [r, err] = batch({}, 10, {"nope"}, true);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(err, "");
}

TEST_F(KeywordBatch, NoRegisteredLibraryGivesOneEmptyListPerQuery) {
  auto [r, err] = batch({"a", "b"}, 10, {"nope"}, true);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->size(), 2u);
  EXPECT_TRUE((*r)[0].empty() && (*r)[1].empty());
  EXPECT_EQ(timeless(err),
            "[search] selected libraries missing from manager (skipped): [\"nope\"]\n"
            "[search] keyword_batch done in Tms n_queries=2 n_libs_requested=1 n_libs_scanned=0 libs=[] "
            "merged_nonzero=0/2 sample_lens_head_16=[0, 0] (no semantic fallback)\n");
}

TEST_F(KeywordBatch, MemoryLibrariesMatchStrictlyDiskLibrariesAsAsked) {
  vtest::ScopedEnv limit("VORELLE_VECTOR_CHUNKS_MEMORY_MAX", "2");
  library("mem", {{"m1", "two cats"}, {"m2", "a cat"}});
  library("disk", {{"d1", "many cats"}, {"d2", "the cat"}, {"d3", "dogs"}});
  auto [r, err] = batch({"cat", "dogs"}, 10, {"mem", "disk"}, false);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 2u);
  // Turns: mem's one hit, then disk's two (in the order the scan met them).
  EXPECT_EQ(ids_of((*r)[0]), (std::vector<std::string>{"m2", "d1", "d2"}));
  EXPECT_EQ(ids_of((*r)[1]), std::vector<std::string>{"d3"});
  for (const auto& list : *r) {
    for (const auto& c : list) {
      EXPECT_TRUE(c.embedding.empty()) << c.id;
      EXPECT_EQ(c.file_path, std::optional<std::string>((data() / "pdfs" / (c.id + ".pdf")).string()));
    }
  }
  EXPECT_NE(timeless(err).find("[search] hybrid_batch_keyword_pass_done db=vector_db_disk.sqlite n_queries=2 "
                               "chunks_scanned=3 keyword_hit_buffers_nonzero=2/2 max_hits_one_query=2 "
                               "sample_lens_head_16=[2, 1]\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("keyword scan stopped"), std::string::npos);
}

TEST_F(KeywordBatch, TheDiskPassStopsWhenEveryQueryIsFull) {
  vtest::ScopedEnv limit("VORELLE_VECTOR_CHUNKS_MEMORY_MAX", "1");
  std::vector<std::pair<std::string, std::string>> chunks;
  for (int i = 0; i < 60; ++i) chunks.push_back({"c" + std::to_string(i), "graphene " + std::to_string(i)});
  bulk("disk", chunks);
  auto [r, err] = batch({"graphene"}, 10, {"disk"}, true);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)[0].size(), 10u);
  // The cap of one query at depth 10 is 50; the 51st row is not counted.
  EXPECT_NE(err.find("chunks_scanned=50 keyword_hit_buffers_nonzero=1/1 max_hits_one_query=50"), std::string::npos)
      << err;
}

}  // namespace
