// The terms index of a library kept on disk: it must name every row the
// keyword matcher accepts (so that a search answers as a scan of every row
// does), keep up with every writer, and catch up with rows written without it.

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "support.h"
#include "vector_db/chunk_terms.h"
#include "vector_db/chunk_vectors.h"
#include "vector_db/cross_library_search.h"
#include "vector_db/hybrid_keyword_scratch.h"
#include "vector_db/search.h"
#include "vector_db/storage.h"

namespace {

namespace search = vector_db::search;
namespace storage = vector_db::storage;
namespace chunk_terms = vector_db::chunk_terms;
using vector_db::VectorChunk;

// Queries of every shape the matcher knows, and the characters that join or
// part words around them.
const char* const kQueries[] = {
    "machine learning", "Machine, Learning", "learning machine data", "(ox) b",   "深度学习 模型", "深度学习",
    "cat",              "IL-6",              "covid-19",              "data_set", "The",          "istanbul",
    "kelvin scale",     "x-r-r",             "TNF-R",                 "k-9 units", "a.b",         "é x",
    "s x 9",            "p53",               "BERT",                  "x²",       "ありがとう",  "AI芯片",
    "o'brien",          "e.g.",              "-foo",                  "_bar baz", "naïve bayes", "mach",
    // Open ends longer than the starts the index keeps, starts that many
    // terms share, one that no term has, and cuts inside a multi-byte character.
    "transformers of",  "transform",         "of the",                "con",      "thermodynamic", "former th",
    "naïveté über",     "ré",                "深度学习transform",
};
const char* const kJoiners[] = {" ",  "-", "_", "", "\xC2\xA0", "\xE3\x80\x80", ", ", "\xE2\x80\x94", "\xEF\xBC\x8C",
                                "\xCC\x81", "\xC2\xB2", "\xEE\x80\x80", "'", ".", "(", "\xE2\x80\x8B", "  \n "};
const char* const kFillers[] = {"the ",   "cats ",     "concatenate ", "categories ", "learning ", "machines ",
                                "data ",  "İstanbul ", "\xE2\x84\xAA", "elvin ",      "深度",      "学习模型 ",
                                "x-rays ", "tnf-receptor ", "IL 6 ",   "covid_19 ",   "b ",        "ox ",
                                "mach-", "p53a ",     "bert-base ",   "9 ",          "e.g ",      "naive ",
                                "transformer ", "transit ", "performers ", "other ", "these ", "then ",
                                "cone ",  "contrast ", "naïvetés ", "überall ", "réseau ", "ofthe "};

// A text of query parts, whole queries and fillers, joined by any joiner.
template <class Rng>
std::string draw_text(Rng& rng, std::string_view query, unsigned max_pieces) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : query) {
    if (c == ' ') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) parts.push_back(part);
  parts.emplace_back(query);
  std::string t;
  const unsigned n = static_cast<unsigned>(rng() % max_pieces);
  for (unsigned i = 0; i < n; ++i) {
    const unsigned pick = static_cast<unsigned>(rng() % 4);
    std::string piece = pick == 0 ? std::string(kFillers[rng() % std::size(kFillers)]) : parts[rng() % parts.size()];
    if (rng() % 5 == 0) piece = platform::unicode::to_upper(piece);
    t += piece;
    t += kJoiners[rng() % std::size(kJoiners)];
  }
  return t;
}

VectorChunk chunk_of(const std::string& id, std::string content) {
  VectorChunk c;
  c.id = id;
  c.document_id = "doc-" + std::to_string(std::hash<std::string>()(id) % 7);
  c.content = std::move(content);
  c.page_number = static_cast<std::uint32_t>(std::hash<std::string>()(id) % 5);
  c.chunk_index = static_cast<std::uint32_t>(std::hash<std::string>()(id + "i") % 40);
  const std::size_t h = std::hash<std::string>()(id + "v");
  c.embedding = {1.0f, static_cast<float>(h % 7) / 7.0f, static_cast<float>(h / 7 % 5) / 5.0f};
  return c;
}

template <class Rng>
std::vector<VectorChunk> corpus_for(Rng& rng, std::string_view query, int n) {
  std::vector<VectorChunk> out;
  for (int i = 0; i < n; ++i) {
    VectorChunk c = chunk_of("c" + std::to_string(i), draw_text(rng, query, 10));
    if (rng() % 3 == 0) c.context_before = draw_text(rng, query, 5);
    if (rng() % 3 == 0) c.context_after = draw_text(rng, query, 5);
    out.push_back(std::move(c));
  }
  return out;
}

std::set<std::int64_t> matching_rowids(platform::sqlite::Connection& conn, const std::string& expr) {
  std::set<std::int64_t> out;
  auto st = conn.prepare(std::string("SELECT rowid FROM ") + chunk_terms::kTable + " WHERE " + chunk_terms::kTable +
                         " MATCH ?1");
  EXPECT_TRUE(st.ok()) << st.error();
  EXPECT_TRUE(st->bind_text(1, expr).ok());
  for (;;) {
    auto row = st->step();
    EXPECT_TRUE(row.ok()) << expr << ": " << row.error();
    if (!row.ok() || !*row) break;
    out.insert(st->column_int64(0));
  }
  return out;
}

TEST(ChunkTerms, NamesEveryChunkTheMatcherAccepts) {
  std::mt19937 rng(51);
  int narrowed = 0, left_out = 0;
  for (const char* query : kQueries) {
    const auto chunks = corpus_for(rng, query, 300);
    vtest::TempDir tmp;
    auto conn = vtest::open_raw(tmp.path() / "terms.sqlite");
    ASSERT_TRUE(chunk_terms::create_table(conn).ok());
    ASSERT_TRUE(conn.execute_batch("BEGIN").ok());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      auto st = conn.prepare(std::string("INSERT INTO ") + chunk_terms::kTable + " (rowid, terms) VALUES (?1, ?2)");
      ASSERT_TRUE(st.ok());
      ASSERT_TRUE(st->bind_int64(1, static_cast<std::int64_t>(i + 1)).ok());
      ASSERT_TRUE(st->bind_text(2, chunk_terms::index_text(chunks[i])).ok());
      ASSERT_TRUE(st->run().ok());
    }
    ASSERT_TRUE(conn.execute_batch("COMMIT").ok());
    for (bool strict : {false, true}) {
      for (auto tail : {search::HyphenTail::AllTrailing, search::HyphenTail::FinalOnly}) {
        auto scratch = search::build_hybrid_keyword_scratch(query, strict, 10, std::nullopt, tail);
        ASSERT_TRUE(scratch.ok());
        const auto expr = chunk_terms::match_expression(*scratch);
        if (!expr) continue;
        const std::set<std::int64_t> named = expr->empty() ? std::set<std::int64_t>{} : matching_rowids(conn, *expr);
        if (named.size() < chunks.size()) ++narrowed;
        for (std::size_t i = 0; i < chunks.size(); ++i) {
          if (named.count(static_cast<std::int64_t>(i + 1))) continue;
          ++left_out;
          auto view = vector_db::hybrid_keyword_scratch::ChunkKeywordLowerCache::from_chunk_light(chunks[i]);
          EXPECT_FALSE(scratch->matches(view, view.content_lower()))
              << query << (strict ? " strict" : "") << " / " << *expr << " / " << chunks[i].content << " | "
              << chunks[i].context_before.value_or("-") << " | " << chunks[i].context_after.value_or("-");
        }
      }
    }
  }
  EXPECT_GT(narrowed, 80);
  EXPECT_GT(left_out, 2000);  // the index does narrow searches down
}

// The marks of a term's other entries, readable: "^" for the head entry
// (the term without its last character), "~" for the backward entry (the
// term without its first character, backwards).
std::string readable(std::string text) {
  for (auto [mark, shown] : {std::pair{chunk_terms::kEndMark, "~"}, std::pair{chunk_terms::kHeadMark, "^"}}) {
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), shown);
  }
  return text;
}

TEST(ChunkTerms, ExpressionsOfCommonShapes) {
  struct Case {
    const char* query;
    bool strict;
    std::optional<std::string> expr;
  };
  const Case cases[] = {
      // The words whole and in a row; or, not strict, the collapsed query in
      // a row, whose first word is that term or ends a longer one and whose
      // last word is that term or starts a longer one.
      {"machine learning", true, R"(("machine" + "~enihca" + "^learnin" + "learning"))"},
      {"machine learning", false,
       R"(("machine" + "~enihca" + "^learnin" + "learning") OR ("machine" + "~enihca" + "^learning"*) OR )"
       R"(("~enihcam"* + "^learnin" + "learning") OR ("~enihcam"* + "^learning"*))"},
      {"of the", false,
       R"(("of" + "~f" + "^th" + "the") OR ("of" + "~f" + "^the"*) OR ("~fo"* + "^th" + "the") OR )"
       R"(("~fo"* + "^the"*))"},
      {"graph neural networks", true,
       R"(("graph" + "~hpar" + "^neura" + "neural" + "~larue" + "^network" + "networks"))"},
      // One common word: whole, or the start of a longer term.
      {"cat", true, R"(("cat"))"},
      {"cat", false, R"(("cat") OR ("^cat"*))"},
      // A prefix alone is cut to the length of the starts the index keeps,
      // by characters.
      {"learning", false, R"(("learning") OR ("^lea"*))"},
      {"naïveté", false, R"(("naïveté") OR ("^naï"*))"},
      // A name: whole (its '-' and '_' part terms anyway), or its start
      // before "-r" and whatever follows.
      {"IL-6", false, R"(("il" + "~l" + "^" + "6") OR ("il"))"},
      {"tnf-r-r", false, R"(("tnf" + "~fn" + "^" + "r" + "~" + "^" + "r") OR ("tnf"))"},
      {"covid-19", false, R"(("covid" + "~divo" + "^1" + "19") OR ("covid" + "~divo" + "^19"*))"},
      // Ideographs stand alone, wherever they are.
      {"深度", false, R"(("深" + "~" + "^" + "度"))"},
      // A word that may stand inside a longer term says nothing.
      {"a b", false, std::nullopt},
      // No word at all: nothing can match.
      {"(!)", false, ""},
  };
  for (const Case& c : cases) {
    auto scratch = search::build_hybrid_keyword_scratch(c.query, c.strict, 10, std::nullopt,
                                                        search::HyphenTail::AllTrailing);
    ASSERT_TRUE(scratch.ok());
    auto expr = chunk_terms::match_expression(*scratch);
    if (expr) expr = readable(*expr);
    EXPECT_EQ(expr, c.expr) << c.query << (c.strict ? " strict" : "");
  }
}

TEST(ChunkTerms, IndexTextIsTheTermStreamOfThreeEntriesATerm) {
  VectorChunk c = chunk_of("x", "Deep-learning: 深 x² naïve");
  c.context_before = "A";
  c.context_after = "Learning";
  // The contexts stand around the content. A superscript is no word
  // character: it parts "x" from what follows.
  EXPECT_EQ(readable(chunk_terms::index_text(c)),
            "^ a ~ ^dee deep ~pee ^learnin learning ~gninrae ^ 深 ~ ^ x ~ ^naïv naïve ~evïa ^learnin learning ~gninrae");
}

// ---------------------------------------------------------------- on disk

using vtest::answer_json;

// Every query of the corpus, strict and not, with and without a vector,
// through the index and the kept vectors, and through a copy of the library
// without the index and with each vector in its row, as an earlier version
// kept them.
void expect_same_answers(const std::filesystem::path& indexed, const std::filesystem::path& dir,
                         const std::vector<std::string>& queries) {
  vector_db::chunk_vectors::ScopedNoBackgroundMigration held;
  const std::filesystem::path scanned = dir / "scanned.sqlite";
  std::filesystem::remove(scanned);
  vtest::exec(indexed, "PRAGMA wal_checkpoint(TRUNCATE)");
  std::filesystem::copy_file(indexed, scanned);
  vtest::exec(scanned, std::string("DROP TABLE ") + chunk_terms::kTable);
  vtest::exec(scanned,
              "DROP TRIGGER vector_chunk_vectors_insert; DROP TRIGGER vector_chunk_vectors_update; "
              "DROP TRIGGER vector_chunk_vectors_delete; "
              "UPDATE vector_chunks SET embedding = (SELECT v.embedding FROM vector_chunk_vectors v "
              "WHERE v.chunk_rowid = vector_chunks.rowid) WHERE length(embedding) = 0; "
              "DROP TABLE vector_chunk_vectors; DELETE FROM library_kv WHERE key LIKE 'chunk_vectors%';");
  ASSERT_EQ(vtest::query_int(scanned, "SELECT COUNT(*) FROM vector_chunks WHERE length(embedding) = 0"), 0);
  vector_db::document::DocumentStore store_a = vector_db::document::DocumentStore::with_sqlite_persistence(indexed);
  vector_db::document::DocumentStore store_b = vector_db::document::DocumentStore::with_sqlite_persistence(scanned);
  vector_db::ChunkMap empty;
  const std::vector<float> vec = {0.5f, 0.5f, 0.25f};
  int with_hits = 0;
  for (const auto& query : queries) {
    for (bool strict : {false, true}) {
      for (bool with_vector : {false, true}) {
        std::optional<std::span<const float>> e;
        if (with_vector) e = std::span<const float>(vec);
        auto a = search::hybrid_search(empty, e, query, 10, store_a, strict, indexed);
        auto b = search::hybrid_search(empty, e, query, 10, store_b, strict, scanned);
        EXPECT_EQ(answer_json(a), answer_json(b)) << query << (strict ? " strict" : "");
        with_hits += a && !a->empty();
      }
    }
  }
  EXPECT_GT(with_hits, static_cast<int>(queries.size()));

  // The vectors alone: the best rows of every vector, in storage order on ties.
  for (const std::vector<float>& q : {vec, std::vector<float>{0.1f, 1.0f, 0.0f}, std::vector<float>{1.0f, 0.0f, 0.0f}}) {
    for (std::size_t top_k : {1, 10, 5000}) {
      auto a = storage::semantic_search_sqlite_streaming_inner(indexed, q, top_k, std::nullopt);
      auto b = storage::semantic_search_sqlite_streaming_inner(scanned, q, top_k, std::nullopt);
      EXPECT_EQ(answer_json(a), answer_json(b)) << "semantic top " << top_k;
      auto capped_a = storage::semantic_search_sqlite_streaming_inner(indexed, q, top_k, 100);
      auto capped_b = storage::semantic_search_sqlite_streaming_inner(scanned, q, top_k, 100);
      EXPECT_EQ(answer_json(capped_a), answer_json(capped_b)) << "semantic top " << top_k << " capped";
    }
  }
  auto conn = storage::get_connection(indexed).value();
  EXPECT_TRUE(vector_db::chunk_vectors::all_apart(conn));
  EXPECT_EQ(vtest::query_int(scanned, "SELECT COUNT(*) FROM vector_chunks WHERE length(embedding) = 0"), 0)
      << "the copy was read as it stands";

  // The cross-library batch: all the queries in one pass over each file.
  for (bool strict : {false, true}) {
    std::vector<search::HybridKeywordScratch> matchers;
    for (const auto& query : queries) {
      auto m = search::build_hybrid_keyword_scratch(query, strict, 10, queries.size());
      ASSERT_TRUE(m.ok()) << m.error();
      matchers.push_back(std::move(*m));
    }
    std::vector<std::vector<vector_db::ScoredChunk>> hits_a(queries.size()), hits_b(queries.size());
    ASSERT_TRUE(search::collect_keyword_hits_disk_multi(indexed, matchers, hits_a, 1'000'000).ok());
    ASSERT_TRUE(search::collect_keyword_hits_disk_multi(scanned, matchers, hits_b, 1'000'000).ok());
    std::size_t batch_hits = 0;
    for (std::size_t i = 0; i < queries.size(); ++i) {
      std::vector<VectorChunk> a, b;
      std::vector<float> score_a, score_b;
      for (const auto& [score, chunk] : hits_a[i]) a.push_back(chunk), score_a.push_back(score);
      for (const auto& [score, chunk] : hits_b[i]) b.push_back(chunk), score_b.push_back(score);
      EXPECT_EQ(score_a, score_b) << "batch: " << queries[i];
      EXPECT_EQ(answer_json(a), answer_json(b)) << "batch: " << queries[i] << (strict ? " strict" : "");
      batch_hits += a.size();
    }
    EXPECT_GT(batch_hits, queries.size());
  }
}

TEST(ChunkTerms, DiskSearchAnswersAsTheScanOfEveryRow) {
  vtest::TempDir tmp;
  const auto db = tmp.path() / "vector_db_lib.sqlite";
  std::mt19937 rng(7);
  std::vector<std::string> queries;
  vector_db::ChunkMap map;
  int n = 0;
  for (const char* query : kQueries) {
    queries.emplace_back(query);
    queries.push_back(std::string(query) + " " + query + " " + query);
    auto batch = corpus_for(rng, query, 60);
    for (auto& c : batch) c.id = "k" + std::to_string(n++);
    ASSERT_TRUE(storage::store_chunks(db, map, std::move(batch), false).ok());
  }
  // Replaced and deleted rows leave terms behind that name nothing.
  auto again = corpus_for(rng, "machine learning", 40);
  for (auto& c : again) c.id = "k" + std::to_string(rng() % n);
  ASSERT_TRUE(storage::store_chunks(db, map, std::move(again), false).ok());
  vtest::exec(db, "DELETE FROM vector_chunks WHERE rowid % 9 = 0");
  auto conn = storage::get_connection(db).value();
  EXPECT_EQ(chunk_terms::read_upto(conn),
            vtest::query_int(db, "SELECT MAX(rowid) FROM vector_chunks"));
  expect_same_answers(db, tmp.path(), queries);
}

TEST(ChunkTerms, RowsWrittenWithoutTheIndexAreReadUntilBuilt) {
  vtest::TempDir tmp;
  const auto db = tmp.path() / "vector_db_old.sqlite";
  // A library from before the index: the table is not there.
  ASSERT_TRUE(storage::init_db(db).ok());
  vtest::exec(db, std::string("DROP TABLE ") + chunk_terms::kTable);
  std::mt19937 rng(3);
  vector_db::ChunkMap map;
  auto batch = corpus_for(rng, "graph neural networks", 300);
  ASSERT_TRUE(storage::store_chunks(db, map, batch, false).ok());
  auto conn = storage::get_connection(db).value();
  EXPECT_FALSE(chunk_terms::table_exists(conn));

  ASSERT_TRUE(chunk_terms::build(db, 70).ok());
  EXPECT_TRUE(chunk_terms::table_exists(conn));
  EXPECT_EQ(chunk_terms::read_upto(conn), 300);

  // Rows another program writes stand past the watermark and are read as
  // they are; the next writer indexes them and moves the watermark on.
  vtest::exec(db,
              "INSERT INTO vector_chunks (id, document_id, content, page_number, chunk_index, embedding) "
              "VALUES ('raw-1', 'raw', 'graph neural networks by hand', 1, 0, x'0000803f')");
  const std::vector<std::string> queries = {"graph neural networks", "neural", "networks by hand", "hand"};
  expect_same_answers(db, tmp.path(), queries);
  auto found = search::hybrid_search(vector_db::ChunkMap{}, std::nullopt, "by hand", 10,
                                     vector_db::document::DocumentStore::with_sqlite_persistence(db), true, db);
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(vtest::ids_of(*found), std::vector<std::string>{"raw-1"});

  ASSERT_TRUE(storage::store_chunks(db, map, corpus_for(rng, "x", 3), false).ok());
  EXPECT_EQ(chunk_terms::read_upto(conn), vtest::query_int(db, "SELECT MAX(rowid) FROM vector_chunks"));
  expect_same_answers(db, tmp.path(), queries);

  // Emptying the library drops the index with the rows; the next build makes it anew.
  ASSERT_TRUE(storage::clear(db, map).ok());
  EXPECT_FALSE(chunk_terms::table_exists(conn));
  ASSERT_TRUE(chunk_terms::build(db).ok());
  EXPECT_TRUE(chunk_terms::table_exists(conn));
  EXPECT_EQ(chunk_terms::read_upto(conn), 0);
}

}  // namespace
