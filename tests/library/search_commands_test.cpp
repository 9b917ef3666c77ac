// The search commands in process: which libraries they search, the
// semaphore, the batch's query cleaning, the legacy library's upkeep, the
// evidence chunks and the text around a span.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "library/search.h"
#include "embedding/embedding.h"
#include "embedding/testing.h"
#include "embedding/util.h"
#include "platform/json.h"
#include "platform/runtime.h"
#include "platform/sqlite.h"
#include "platform/tokenizer.h"
#include "vector_db/registry_support.h"

namespace {

namespace fs = std::filesystem;
using vtest::ids_of;
namespace cmd = library::search;
namespace storage = vector_db::storage;
using namespace std::chrono_literals;
using vector_db::VectorChunk;

// Runs the search commands in process against libraries that each test creates through the
// registry. The fixture starts the registry and installs a small tokenizer, library() writes
// chunks straight into a library's database, and the commands then find them by way of the
// registry. Registry, model state and the search semaphore are shared by the whole process, so the
// fixture resets the model state and the tests give back each permit they take. kLimit is a
// ceiling for waits between threads, not an expected duration.
constexpr auto kLimit = 60s;

class SearchCommands : public vtest::RegistryTest {
 protected:
  // The base set-up runs first and, in TearDown, the base runs last, so the model state is
  // installed and reset while the base fixture is in force.
  void SetUp() override {
    vtest::RegistryTest::SetUp();
    init();
    auto t = platform::tokenizer::Tokenizer::from_json(testutil::small_tokenizer_json());
    // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
    // without a tokenizer.
    ASSERT_TRUE(t.ok());
    embedding::testing::install_tokenizer(std::move(*t));
  }
  void TearDown() override {
    embedding::testing::reset_model_state();
    vtest::RegistryTest::TearDown();
  }
  // A library with one chunk per text, each on its own page.
  void library(const std::string& name, const std::vector<std::string>& texts, const std::string& prefix = "c") {
    ASSERT_TRUE(vector_db::create_library(name).ok());
    std::vector<VectorChunk> batch;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      // All chunks share one embedding, so the vectors cannot rank one above another and the text
      // alone tells them apart.
      auto c = vtest::make_chunk(prefix + std::to_string(i), "doc", std::vector<float>(384, 0.5f),
                                 static_cast<std::uint32_t>(i + 1), 0);
      c.content = texts[i];
      batch.push_back(std::move(c));
    }
    // The store fills this throwaway map instead of the one a loaded library would hold.
    vector_db::ChunkMap scratch;
    auto r = storage::store_chunks(lib_db(name), scratch, std::move(batch), false);
    ASSERT_TRUE(r.ok()) << r.error();
  }
  // Drops the registry's state in memory and starts it again, so that libraries are loaded afresh
  // under the current environment. The databases on disk stay.
  void restart_registry() {
    vector_db::testing::reset_registry();
    init();
  }
  // Three permits are the semaphore's whole capacity. They are released when the returned vector's
  // elements are destroyed, so the caller must keep the vector for as long as searches should
  // block.
  static std::vector<platform::runtime::FairSemaphore::Permit> take_all_permits() {
    std::vector<platform::runtime::FairSemaphore::Permit> held;
    for (int i = 0; i < 3; ++i) held.push_back(cmd::hybrid_search_semaphore().acquire());
    return held;
  }
};

TEST_F(SearchCommands, AnEmptyLibraryListAnswersAtOnceWithoutAPermit) {
  library("a", {"graphene"});
  auto held = take_all_permits();
  // The calls run on another thread, because one that wrongly asked for a permit would block this
  // thread, which holds them all.
  auto answers = std::async(std::launch::async, [] {
    auto h = cmd::hybrid_search("graphene", std::nullopt, std::vector<std::string>{}, std::nullopt);
    auto k = cmd::keyword_search("graphene", std::nullopt, std::vector<std::string>{});
    // The blank query is dropped before the answer is shaped, so three queries give two empty
    // lists even when there is no library to search.
    auto b = cmd::keyword_search_batch({"a", " ", "b"}, std::nullopt, std::vector<std::string>{}, std::nullopt);
    return h.ok() && h->empty() && k.ok() && k->empty() && b.ok() && b->size() == 2 && (*b)[0].empty() &&
           (*b)[1].empty();
  });
  // Taken before the permits are released. Afterwards even a waiting call would finish and the
  // check would prove nothing.
  const bool answered = answers.wait_for(kLimit) == std::future_status::ready;
  held.clear();  // lets a wrongly waiting call finish
  EXPECT_TRUE(answered);
  EXPECT_TRUE(answers.get());
}

TEST_F(SearchCommands, TheFourthSearchWaitsForAPermit) {
  library("a", {"graphene sheets"});
  auto held = take_all_permits();
  // std::launch::async forces a thread of its own. A deferred task would not start until get() and
  // would never show up as waiting.
  auto fourth = std::async(std::launch::async, [] {
    return cmd::hybrid_search("graphene", std::nullopt, std::nullopt, std::nullopt);
  });
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  // Polls until the search is queued, because the thread may start late. The deadline keeps a
  // search that never waits from looping here forever.
  while (cmd::hybrid_search_semaphore().waiting() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(cmd::hybrid_search_semaphore().waiting(), 1u);
  EXPECT_EQ(fourth.wait_for(0s), std::future_status::timeout);
  // Releasing a single permit must be enough to let the waiting search through.
  held.pop_back();
  ASSERT_EQ(fourth.wait_for(kLimit), std::future_status::ready);
  auto r = fourth.get();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(ids_of(*r), std::vector<std::string>{"c0"});
  held.clear();
  // All three are free again, so the finished search has returned its permit as well.
  EXPECT_EQ(cmd::hybrid_search_semaphore().available(), 3u);
}

TEST_F(SearchCommands, DefaultsOfTopKAndStrictness) {
  std::vector<std::string> texts;
  // Fifteen matches are more than the default of 10, so the size of the answer shows the limit at
  // work.
  for (int i = 0; i < 15; ++i) texts.push_back("graphene cats " + std::to_string(i));
  library("a", texts);
  auto ten = cmd::hybrid_search("graphene", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(ten.ok()) << ten.error();
  EXPECT_EQ(ten->size(), 10u);
  // Not strict by default: "cat" finds "cats"; strict it does not.
  EXPECT_EQ(cmd::hybrid_search("cat", 3, std::nullopt, std::nullopt)->size(), 3u);
  EXPECT_TRUE(cmd::hybrid_search("cat", 3, std::nullopt, true)->empty());
  EXPECT_EQ(cmd::keyword_search("graphene", std::nullopt, std::nullopt)->size(), 10u);

  // The batch is strict by default, which a library on disk honours.
  vtest::ScopedEnv limit("VORELLE_VECTOR_CHUNKS_MEMORY_MAX", "1");
  // The library was registered before the limit was set, so the registry has to load again for the
  // limit to apply.
  restart_registry();
  auto strict = cmd::keyword_search_batch({"cat"}, 3, std::nullopt, std::nullopt);
  ASSERT_TRUE(strict.ok()) << strict.error();
  EXPECT_TRUE((*strict)[0].empty());
  auto loose = cmd::keyword_search_batch({"cat"}, 3, std::nullopt, false);
  EXPECT_EQ((*loose)[0].size(), 3u);
}

TEST_F(SearchCommands, SelectedLibrariesFirstThenEveryRegisteredOne) {
  library("a", {"graphene one"}, "a");
  library("b", {"graphene two"}, "b");
  auto all = cmd::keyword_search("graphene", std::nullopt, std::nullopt);
  EXPECT_EQ(all->size(), 2u);
  // Three sources are tried in order: the list given in the call, then the selected libraries,
  // then every registered one. This selection narrows the previous answer from two hits to one.
  ASSERT_TRUE(vector_db::set_selected_libraries({"b"}).ok());
  EXPECT_EQ(ids_of(*cmd::keyword_search("graphene", std::nullopt, std::nullopt)), std::vector<std::string>{"b0"});
  EXPECT_EQ(ids_of(*cmd::hybrid_search("graphene", std::nullopt, std::nullopt, std::nullopt)),
            std::vector<std::string>{"b0"});
  // An explicit list replaces the selection and is not intersected with it: "a" is searched
  // although only "b" is selected.
  EXPECT_EQ(ids_of(*cmd::keyword_search("graphene", std::nullopt, std::vector<std::string>{"a"})),
            std::vector<std::string>{"a0"});
}

TEST_F(SearchCommands, WithNothingRegistered) {
  // Hybrid search takes the legacy library, here a fresh empty one.
  auto h = cmd::hybrid_search("graphene", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(h.ok()) << h.error();
  EXPECT_TRUE(h->empty());
  EXPECT_TRUE(cmd::keyword_search("graphene", std::nullopt, std::nullopt)->empty());
  auto b = cmd::keyword_search_batch({"x", "y"}, std::nullopt, std::nullopt, std::nullopt);
  // The batch keeps one list per query even when no library exists, so callers can still pair
  // answers with queries.
  EXPECT_EQ(b->size(), 2u);
  EXPECT_TRUE(cmd::semantic_search("graphene", std::nullopt)->empty());
  EXPECT_FALSE(*cmd::has_vector_db_data());
}

TEST_F(SearchCommands, BatchQueriesAreTrimmedBlankOnesDroppedAndAtMost64Kept) {
  library("a", {"graphene here", "oxide there"});
  auto two = cmd::keyword_search_batch({"", "  ", " graphene ", "oxide"}, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(two.ok()) << two.error();
  // Answers follow the queries that were kept, not the input. "graphene" was third in the call and
  // is first here, so a caller that passes blank queries cannot index the answer by its own list.
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ(ids_of((*two)[0]), std::vector<std::string>{"c0"});
  EXPECT_EQ(ids_of((*two)[1]), std::vector<std::string>{"c1"});
  EXPECT_TRUE(cmd::keyword_search_batch({" ", "\t"}, std::nullopt, std::nullopt, std::nullopt)->empty());

  std::vector<std::string> many;
  for (int i = 0; i < 70; ++i) many.push_back("q" + std::to_string(i));
  ::testing::internal::CaptureStderr();
  auto capped = cmd::keyword_search_batch(many, std::nullopt, std::nullopt, std::nullopt);
  // Read before the assertions, so that capturing has ended even if one of them leaves the test
  // early.
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(capped.ok());
  EXPECT_EQ(capped->size(), 64u);
  EXPECT_NE(err.find("[search] keyword_search_batch truncating n=70 to 64\n"), std::string::npos);
  // The summary line gives the number of queries after the cut, 64, not the 70 that came in.
  EXPECT_NE(err.find(" n_queries=64 n_libs=1\n"), std::string::npos) << err;
}

TEST_F(SearchCommands, StoreChunksIntoTheLegacyLibrary) {
  // No document id is set here. The store derives it from the chunk's id, and "chunk-my-paper-3-7"
  // ends up under "my-paper".
  chunking::Chunk c;
  c.id = "chunk-my-paper-3-7";
  c.content = "graphene stored";
  c.page_number = 3;
  c.chunk_index = 7;
  c.formatted_segments = std::vector<types::TextSegment>{{"graphene stored", 12.0f, std::nullopt, false, std::nullopt}};
  const std::vector<float> v(384, 0.1f);

  // Three chunks against two embeddings. The mismatch is refused outright instead of storing the
  // pairs that do match.
  auto uneven = cmd::store_chunks({c, c, c}, {v, v});
  ASSERT_FALSE(uneven.ok());
  EXPECT_EQ(uneven.error(), "Chunks and embeddings must have the same length");
  // Nothing to store counts as success even though no "default" library exists yet, while the next
  // call, with one chunk, fails for that very reason.
  EXPECT_TRUE(cmd::store_chunks({}, {}).ok());
  auto nowhere = cmd::store_chunks({c}, {v});
  ASSERT_FALSE(nowhere.ok());
  EXPECT_EQ(nowhere.error(), "store_chunks: no library \"default\" is registered; nothing was stored");

  ASSERT_TRUE(vector_db::create_library("default").ok());
  // A registered library without chunks still counts as having no data.
  EXPECT_FALSE(*cmd::has_vector_db_data());
  auto stored = cmd::store_chunks({c}, {v});
  ASSERT_TRUE(stored.ok()) << stored.error();
  EXPECT_TRUE(*cmd::has_vector_db_data());
  EXPECT_EQ(vtest::query_text(lib_db("default"), "SELECT document_id FROM vector_chunks"),
            std::optional<std::string>("my-paper"));
  {
    auto holder = vector_db::get_vector_db();
    // The chunk map is shared, so it is read under its lock. The enclosing block releases both
    // lock and holder before the search and the clearing that follow.
    std::shared_lock lock(holder->db.chunks().lock);
    const auto& kept = holder->db.chunks().chunks.at("chunk-my-paper-3-7");
    EXPECT_EQ(kept.formatted_segments, c.formatted_segments);
    EXPECT_EQ(kept.embedding, v);
  }
  auto found = cmd::semantic_search("graphene", 5);
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(ids_of(*found), std::vector<std::string>{"chunk-my-paper-3-7"});

  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(cmd::clear_vector_db().ok());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Vector database cleared\n");
  EXPECT_FALSE(*cmd::has_vector_db_data());
}

TEST(ChunkIds, DocumentIdInsideAChunkId) {
  // In these cases the first part goes, whatever it says, and so do up to two parts at the end, as
  // long as one remains. "chunk-doc-1-2-9" keeps "doc-1", "a-b-c" keeps "b" and "doc-xyz" keeps
  // "xyz". Without a hyphen the result is empty.
  const std::pair<const char*, const char*> cases[] = {
      {"chunk-my-paper-3-7", "my-paper"}, {"chunk-abc-3", "abc"}, {"chunk-abc", "abc"},   {"chunk-doc-1-2-9", "doc-1"},
      {"doc-xyz", "xyz"},                 {"a-b-c", "b"},         {"plain", ""},          {"chunk-", ""},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(vector_db::document_id_from_chunk_id(id), want) << id;
}

TEST_F(SearchCommands, EvidenceComesFromTheFirstLibraryHoldingTheDocument) {
  // Stores n chunks of one document, ten to a page: i = 11 gets page 1 + 11 / 10 = 2 and chunk
  // index 1.
  auto add = [&](const std::string& lib, const std::string& doc, int n) {
    ASSERT_TRUE(vector_db::create_library(lib).ok());
    std::vector<VectorChunk> batch;
    for (int i = n - 1; i >= 0; --i) {  // stored backwards: the answer sorts
      auto c = vtest::make_chunk(lib + "-" + std::to_string(i), doc, {1.0f}, 1 + i / 10, i % 10);
      batch.push_back(c);
    }
    vector_db::ChunkMap scratch;
    ASSERT_TRUE(storage::store_chunks(lib_db(lib), scratch, std::move(batch), false).ok());
  };
  add("a", "other", 2);
  add("b", "doc", 3);
  add("c", "doc", 1500);
  // "missing" is not registered and "a" lacks the document, so both are passed over. "b" answers,
  // and the 1500 chunks in "c" are not merged in.
  auto r = cmd::get_document_evidence_chunks("doc", {"missing", "a", "b", "c"});
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0], (cmd::DocumentEvidenceChunk{"b-0", "doc", "content of b-0", 1, 0}));
  EXPECT_EQ((*r)[2].id, "b-2");
  EXPECT_EQ(platform::json::to_json((*r)[0]),
            R"({"id":"b-0","documentId":"doc","content":"content of b-0","pageNumber":1,"chunkIndex":0})");

  auto capped = cmd::get_document_evidence_chunks("doc", {"c"});
  // The 1500 rows are cut to 1200 after sorting. They were stored last to first, so a cut made
  // before sorting would keep c-300 to c-1499 and lose c-0.
  ASSERT_EQ(capped->size(), 1200u);
  EXPECT_EQ((*capped)[0].id, "c-0");
  EXPECT_EQ((*capped)[11].id, "c-11");  // page 2, chunk 1
  EXPECT_EQ((*capped)[1199].id, "c-1199");

  EXPECT_TRUE(cmd::get_document_evidence_chunks("  ", {"b"})->empty());
  EXPECT_TRUE(cmd::get_document_evidence_chunks("doc", {})->empty());
  // A blank id gives an empty answer, but an id with a leading space is compared as it stands and
  // matches nothing.
  EXPECT_TRUE(cmd::get_document_evidence_chunks(" doc", {"b"})->empty());

  // A library whose database cannot be opened ends the call.
  fs::remove(lib_db("a"));
  // A folder in the place of the database file makes the open fail. "b" could still answer, but
  // the call does not go on to it.
  fs::create_directories(lib_db("a"));
  auto broken = cmd::get_document_evidence_chunks("doc", {"a", "b"});
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().rfind("Open evidence database: ", 0), 0u) << broken.error();
}

TEST_F(SearchCommands, EvidenceRowsThatCannotBeReadFailTheWholeRead) {
  // The table's place is taken by a view, so that single rows can be made
  // unreadable: a NULL page, or a value whose computation fails at its step.
  auto conn = platform::sqlite::Connection::open((data() / "evidence.sqlite").string());
  ASSERT_TRUE(conn.ok()) << conn.error();
  // SQLite's json() raises an error on malformed text when a row is computed, so the query is
  // prepared without trouble and fails only while stepping.
  ASSERT_TRUE(conn->execute_batch("CREATE TABLE rows (id TEXT, doc TEXT, content TEXT, page INTEGER, idx INTEGER);"
                                  "CREATE VIEW vector_chunks AS SELECT id, doc AS document_id, json(content) AS "
                                  "content, page AS page_number, idx AS chunk_index FROM rows;")
                  .ok());
  struct Case {
    const char* what;
    const char* insert;
  } cases[] = {
      {"null page", "INSERT INTO rows VALUES ('a', 'null-page', '1', 1, 0), ('b', 'null-page', '2', NULL, 1);"},
      {"failing step", "INSERT INTO rows VALUES ('c', 'bad-step', 'not json', 1, 0);"},
  };
  for (const auto& c : cases) ASSERT_TRUE(conn->execute_batch(c.insert).ok()) << c.what;

  auto fine = conn->execute_batch("INSERT INTO rows VALUES ('d', 'fine', '\"x\"', 2, 0);");
  ASSERT_TRUE(fine.ok());
  // The unreadable rows of the other two documents are already in the table and must not disturb
  // this one.
  auto ok = cmd::read_document_evidence_chunks(*conn, "fine");
  ASSERT_TRUE(ok.ok()) << ok.error();
  // json() returns a JSON string with its quotes, so they belong to the expected content.
  EXPECT_EQ(*ok, (std::vector<cmd::DocumentEvidenceChunk>{{"d", "fine", "\"x\"", 2, 0}}));

  // "null-page" also has a readable row at chunk index 0. It is not returned as a partial answer,
  // because evidence with a gap would look complete.
  for (const char* doc : {"null-page", "bad-step"}) {
    auto r = cmd::read_document_evidence_chunks(*conn, doc);
    ASSERT_FALSE(r.ok()) << doc;
    EXPECT_EQ(r.error().rfind("Read document evidence: ", 0), 0u) << r.error();
  }
}

TEST_F(SearchCommands, ChunkContextCutsTheLegacyLibrarysText) {
  ASSERT_TRUE(vector_db::create_library("default").ok());
  fs::create_directories(data() / "pdfs");
  testing_support::write_file(data() / "pdfs" / "p.pdf", "%PDF-1.4\n");
  ASSERT_TRUE(storage::replace_document_atomically(lib_db("default"), data() / "pdfs", "d1", data() / "pdfs" / "p.pdf",
                                                   std::nullopt, 1, {}, {}, "one two three four five six seven")
                  .ok());
  // Bytes 8 to 13 hold "three", since "one two " takes 8 bytes. The answer has three parts: the
  // text before, the span itself and the text after.
  auto r = cmd::get_chunk_context("d1", 8, 13, 1, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  // One character that is not a space before, five after (the default).
  EXPECT_EQ(*r, (std::vector<std::string>{"o ", "three", " four f"}));
  auto missing = cmd::get_chunk_context("nope", 0, 1, std::nullopt, std::nullopt);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Document nope not found");
}

TEST_F(SearchCommands, WarmupLoadsTheSelectedLibrariesAndSkipsImportingOnes) {
  library("a", {"graphene"});
  library("b", {"oxide"});
  ASSERT_TRUE(vector_db::set_selected_libraries({"a", "b"}).ok());
  // The flag is stored in the library's own database, and warm-up must notice it there although
  // "b" is selected.
  ASSERT_TRUE(storage::set_folder_import_in_progress(lib_db("b"), true).ok());
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(cmd::warmup_vector_db().ok());
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The opening line names the whole selection. The skip is decided later, library by library.
  EXPECT_NE(err.find("[warmup_vector_db] loading libraries: [\"a\", \"b\"]\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[warmup_vector_db] loaded library: a\n"), std::string::npos);
  EXPECT_NE(err.find("[warmup_vector_db] skip library=b (folder import in progress)\n"), std::string::npos);
  EXPECT_NE(err.find("[warmup_vector_db] finished in "), std::string::npos);

  // Unlike the searches, warm-up does not fall back to every registered library when the selection
  // is empty. It reports that and still succeeds.
  ASSERT_TRUE(vector_db::set_selected_libraries({}).ok());
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(cmd::warmup_vector_db().ok());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[warmup_vector_db] no libraries selected (0ms)\n");
}

}  // namespace
