// Searching one library: the full-scan score, the keep test, near
// duplicates, the page spread, the answer form, the disk paths and the
// semantic ranking.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>

#include "support.h"
#include "platform/unicode.h"
#include "utils/stable_merge.h"
#include "vector_db/cosine.h"
#include "vector_db/library_handle.h"
#include "vector_db/search.h"
#include "vector_db/search_index.h"
#include "vector_db/storage.h"

namespace {

namespace fs = std::filesystem;
using vtest::ids_of;
namespace search = vector_db::search;
namespace storage = vector_db::storage;
using vector_db::ScoredChunk;
using vector_db::VectorChunk;
using vtest::TempDir;

// A unit vector whose cosine against (1, 0) is `c`.
std::vector<float> at_cos(float c) { return {c, std::sqrt(1.0f - c * c)}; }
const std::vector<float> kQuery = {1.0f, 0.0f};

VectorChunk make(const std::string& id, const std::string& content, std::uint32_t page = 1, std::uint32_t index = 0,
                 std::vector<float> embedding = at_cos(0.1f)) {
  VectorChunk c;
  c.id = id;
  c.document_id = "doc-" + id;
  c.content = content;
  c.page_number = page;
  c.chunk_index = index;
  c.embedding = std::move(embedding);
  return c;
}

std::unique_ptr<vector_db::ChunkMap> map_of(const std::vector<VectorChunk>& chunks) {
  auto m = std::make_unique<vector_db::ChunkMap>();
  for (const auto& c : chunks) m->chunks.emplace(c.id, c);
  return m;
}

std::vector<VectorChunk> run(const std::unique_ptr<vector_db::ChunkMap>& m, const std::string& query, std::size_t top_k,
                             bool strict = false, std::optional<std::vector<float>> embedding = std::nullopt) {
  vector_db::document::DocumentStore docs;
  std::optional<std::span<const float>> e;
  if (embedding) e = std::span<const float>(*embedding);
  auto r = search::hybrid_search(*m, e, query, top_k, docs, strict, std::nullopt);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? *r : std::vector<VectorChunk>{};
}

TEST(Cosine, OnePassAndItsZeroCases) {
  EXPECT_FLOAT_EQ(vector_db::cosine(kQuery, at_cos(0.5f)), 0.5f);
  EXPECT_EQ(vector_db::cosine(kQuery, std::vector<float>{1.0f, 0.0f, 0.0f}), 0.0f);  // lengths differ
  EXPECT_EQ(vector_db::cosine({}, {}), 0.0f);
  EXPECT_EQ(vector_db::cosine(kQuery, std::vector<float>{0.0f, 0.0f}), 0.0f);
  EXPECT_EQ(vector_db::cosine(std::vector<float>{0.0f, 0.0f}, kQuery), 0.0f);
  // 384 numbers: the running sums agree with a plain double computation.
  std::mt19937 rng(3);
  std::normal_distribution<float> d;
  std::vector<float> a(384), b(384);
  for (int round = 0; round < 20; ++round) {
    double dot = 0, na = 0, nb = 0;
    for (int i = 0; i < 384; ++i) {
      a[i] = d(rng);
      b[i] = d(rng);
      dot += double(a[i]) * b[i];
      na += double(a[i]) * a[i];
      nb += double(b[i]) * b[i];
    }
    EXPECT_NEAR(vector_db::cosine(a, b), dot / std::sqrt(na * nb), 1e-5);
    EXPECT_EQ(vector_db::cosine(a, b), vector_db::CosineQuery(a).score(b));
  }
}

TEST(FullScanScore, HitsCoverageAndCloseness) {
  struct Case {
    const char* query;
    bool strict;
    const char* content;
    float cos;
    float want;
  };
  const Case cases[] = {
      {"cat", false, "a cat here", 0.5f, 1.1f},
      {"cat", false, "a cat here", 0.95f, 0.1f + (0.7f * 0.95f + 0.3f)},  // 1.065
      {"alpha beta gamma delta", false, "alpha and beta", 0.5f, 0.5f},
      {"alpha beta gamma delta", false, "alpha and beta", 0.92f, 0.7f * 0.92f + 0.3f * 0.5f},  // 0.794
      {"cat", true, "we concatenate", 0.5f, 1.1f},   // the plain-substring fallback of a strict word
      {"cat", true, "nothing", 0.3f, 0.0f},
      {"IL-6", true, "il 6 levels", 0.2f, 1.1f},     // separator-tolerant name
  };
  for (const auto& c : cases) {
    const auto q = search::QueryValues::from(c.query, c.strict);
    const auto p = search::SingleWordPatterns::build(q);
    const vector_db::CosineQuery cos(kQuery);
    EXPECT_NEAR(search::full_scan_score(make("x", c.content, 1, 0, at_cos(c.cos)), cos, q, p), c.want, 1e-6)
        << c.query << " / " << c.content;
  }
}

TEST(KeepTest, ByQueryShape) {
  struct Case {
    const char* query;
    bool strict;
    VectorChunk chunk;
    float score;
    bool keep;
  };
  auto with_context = [](const std::string& content, const std::string& before) {
    VectorChunk c = make("x", content);
    c.context_before = before;
    return c;
  };
  const Case cases[] = {
      {"TNF-R", true, make("x", "the TNF-receptor 1 binds"), 0.9f, true},
      {"IL-6", true, with_context("il", "levels of IL-6"), 0.9f, true},        // tiny content is a segment
      {"IL-6", true, with_context("the il rose", "levels of IL-6"), 0.9f, true}, // a segment as a whole word
      {"IL-6", true, with_context("nothing here", "levels of IL-6"), 0.9f, false},
      {"IL-6", true, with_context("6", "levels of IL-6"), 0.9f, true},
      {"cat", false, make("x", "categories"), 0.5f, true},
      {"cat", true, make("x", "categories"), 0.5f, false},
      {"cat", true, make("x", "categories"), 0.9f, true},  // a keyword hit of a common word always stays
      {"cat", true, make("x", "categories"), std::numeric_limits<float>::quiet_NaN(), false},
      {"machine learning", false, make("x", "learning machine"), 0.9f, false},
      {"machine learning", true, make("x", "learning machine"), 0.9f, false},
      {"machine learning", true, make("x", "machine   learning"), 0.9f, true},
      {"machine learning", false, make("x", "machine  learning"), 0.9f, true},
      // The separator-tolerant pattern escapes the query's own characters.
      {"a.b-c", true, make("x", "see a.b c"), 0.9f, true},
      {"a.b-c", true, make("x", "see axb c"), 0.9f, false},
      {"x[ab]-c", true, make("x", "see xa c"), 0.9f, false},
      {"c++-x", false, make("x", "cc x"), 0.9f, false},
  };
  for (const auto& c : cases) {
    const auto q = search::QueryValues::from(c.query, c.strict);
    const auto p = search::SingleWordPatterns::build(q);
    EXPECT_EQ(search::keep_entry({c.score, c.chunk}, q, p), c.keep) << c.query << " / " << c.chunk.content;
  }
  const auto p = search::SingleWordPatterns::build(search::QueryValues::from("A.b-c", true));
  EXPECT_EQ(p.word_flexible_regex->pattern(), "\\ba\\.b[\\s\\-_]+c\\b");
}

// The full-scan score and the keep test read the texts kept beside each
// chunk and skip pattern runs that cannot succeed; they must decide as the
// rules read literally do, on texts built afresh. Texts are made of the
// queries' own words, separators and characters whose lower case changes.
namespace literal {

bool occurs(const search::Pattern& p, std::string_view t) { return p && p->is_match(t); }
bool has(std::string_view t, std::string_view n) { return t.find(n) != std::string_view::npos; }
std::string lower(const std::optional<std::string>& t) { return t ? vector_db::utils::lower_full(*t) : std::string(); }

float full_scan_score(const VectorChunk& c, const vector_db::CosineQuery& cq, const search::QueryValues& q,
                      const search::SingleWordPatterns& p) {
  const float cos = cq.score(c.embedding);
  const std::string& j = q.joined_words;
  bool hit = false;
  float coverage = 0.0f;
  if (!j.empty()) {
    const std::string content = vector_db::utils::lower_full(c.content);
    const std::string full = lower(c.context_before) + " " + content + " " + lower(c.context_after);
    auto either = [&](const search::Pattern& pat) { return occurs(pat, content) || occurs(pat, full); };
    auto contains_j = [&] { return has(content, j) || has(full, j); };
    if (q.words.size() >= 2) {
      hit = q.phrase_regex ? either(q.phrase_regex) : contains_j();
    } else if (q.proper_noun) {
      hit = either(p.word_exact_regex) || either(p.word_flexible_regex) || contains_j();
    } else if (either(p.word_exact_regex)) {
      hit = true;
    } else if (q.strict) {
      hit = contains_j();
    } else {
      hit = either(p.word_prefix_regex) ||
            (j.size() >= 2 && (search::common_word_token_prefix_match(content, j) ||
                               search::common_word_token_prefix_match(full, j))) ||
            contains_j();
    }
    if (!hit) {
      std::size_t present = 0;
      for (const auto& w : q.words) present += has(content, w) ? 1 : 0;
      coverage = static_cast<float>(present) / static_cast<float>(q.words.size());
    }
  }
  if (hit) return 0.1f + (cos < 0.9f ? 1.0f : 0.7f * cos + 0.3f);
  return cos < 0.9f ? coverage : 0.7f * cos + 0.3f * coverage;
}

bool keep(float score, const VectorChunk& c, const search::QueryValues& q, const search::SingleWordPatterns& p) {
  using vector_db::utils::normalize_whitespace_collapse;
  const std::string content_lower = vector_db::utils::lower_full(c.content);
  const std::string content_collapsed = normalize_whitespace_collapse(content_lower);
  const std::string all_collapsed = normalize_whitespace_collapse(lower(c.context_before)) + " " + content_collapsed +
                                    " " + normalize_whitespace_collapse(lower(c.context_after));
  if (q.words.size() >= 2) {
    if (occurs(q.phrase_regex, content_lower) || occurs(q.phrase_regex, content_collapsed) ||
        occurs(q.phrase_regex, all_collapsed)) {
      return true;
    }
    if (q.strict) return false;
    return has(content_collapsed, q.collapsed_query) ||
           has(normalize_whitespace_collapse(all_collapsed), q.collapsed_query);
  }
  // One word: the rules have no shortcut here; the kept texts are compared
  // through the public entry instead.
  return search::keep_entry({score, c}, q, p);
}

}  // namespace literal

TEST(HybridRules, KeptTextsDecideAsTheRulesReadLiterally) {
  const char* queries[] = {"machine learning", "Machine, Learning", "learning machine data", "a b", "foo @ bar",
                           "深度学习 模型",   "(a) b",             "k-9 units",           "cat",  "IL-6",
                           "covid-19",        "The",               "istanbul",            "x-r-r"};
  const std::vector<std::string> shared = {" ", "  ", "-", "_", ", ", "\t", "\n", ".", "，", "(", ")", "s", "x",
                                           "\xE2\x84\xAA", "\xC4\xB0", "é", "模型", "9", "6"};
  std::mt19937 rng(21);
  int hits = 0, kept = 0;
  for (const char* query : queries) {
    const vtest::QueryTexts pieces(query, shared, " ");
    auto text = [&] { return pieces.draw(rng, 8); };
    for (bool strict : {false, true}) {
      const auto q = search::QueryValues::from(query, strict);
      const auto p = search::SingleWordPatterns::build(q);
      const vector_db::CosineQuery cq(kQuery);
      for (int round = 0; round < 1500; ++round) {
        VectorChunk c = make("x", text(), 1, 0, at_cos(rng() % 4 == 0 ? 0.95f : 0.3f));
        if (rng() % 3 == 0) c.context_before = text();
        if (rng() % 3 == 0) c.context_after = text();
        const vector_db::ChunkSearchTexts texts(c);
        const std::string where = std::string(query) + (strict ? " strict / " : " / ") + c.content + " | " +
                                  c.context_before.value_or("-") + " | " + c.context_after.value_or("-");
        const float want = literal::full_scan_score(c, cq, q, p);
        ASSERT_EQ(search::full_scan_score(c, texts, cq, q, p), want) << where;
        hits += want > 1.0f ? 1 : 0;
        const bool keep = literal::keep(want, c, q, p);
        ASSERT_EQ(search::keep_entry(want, texts, q, p), keep) << where;
        kept += keep ? 1 : 0;
      }
    }
  }
  EXPECT_GT(hits, 1000);  // the texts do reach the hit rules
  EXPECT_GT(kept, 1000);
}

TEST(NearDuplicates, SamePageCloseIndexesAndMostlyContained) {
  auto a = make("a", "graphene layers grow", 2, 10);
  auto b = make("b", "Graphene layers grow fast", 2, 24);
  auto lower = [](const VectorChunk& c) { return vector_db::utils::lower_full(c.content); };
  EXPECT_TRUE(search::near_duplicate(a, lower(a), b, lower(b)));   // 20/25 = 0.8
  b.chunk_index = 25;
  EXPECT_FALSE(search::near_duplicate(a, lower(a), b, lower(b)));  // 15 apart
  b.chunk_index = 0;
  a.chunk_index = 14;
  EXPECT_TRUE(search::near_duplicate(a, lower(a), b, lower(b)));
  b.page_number = 3;
  EXPECT_FALSE(search::near_duplicate(a, lower(a), b, lower(b)));
  auto c = make("c", "graphene layers grow fast and far", 2, 0);  // 20/33 = 0.6
  EXPECT_FALSE(search::near_duplicate(a, lower(a), c, lower(c)));

  // The length ratio must exceed 0.7: exactly 0.7 is not enough.
  const std::pair<std::size_t, bool> ratios[] = {{69, false}, {70, false}, {71, true}, {100, true}};
  for (const auto& [shorter, want] : ratios) {
    auto part = make("p", std::string(shorter, 'g'), 2, 0);
    auto whole = make("w", std::string(100, 'g'), 2, 1);
    EXPECT_EQ(search::near_duplicate(part, lower(part), whole, lower(whole)), want) << shorter << "/100";
    EXPECT_EQ(search::near_duplicate(whole, lower(whole), part, lower(part)), want) << "100/" << shorter;
  }
}

TEST(NearDuplicates, RemovalKeepsTheFirstMetUnlessALaterOneIsLonger) {
  // a and b: equal length, the same text but for case; l: a longer repeat
  // of a; o: on another page; blank: only white space.
  const VectorChunk a = make("a", "Graphene layers grow", 2, 10);
  const VectorChunk b = make("b", "graphene LAYERS grow", 2, 12);
  const VectorChunk l = make("l", "graphene layers grow fast", 2, 14);
  const VectorChunk o = make("o", "graphene layers grow", 3, 10);
  const VectorChunk blank = make("blank", " \n ", 2, 11);
  struct Case {
    std::vector<const VectorChunk*> in;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {{&a, &b}, {"a"}},              // equal length: the one met first stays
      {{&b, &a}, {"b"}},
      {{&a, &o, &l}, {"o", "l"}},     // longer: replaces a and moves to the end
      {{&l, &a}, {"l"}},              // shorter and later: dropped
      {{&a, &a, &o}, {"a", "o"}},     // a repeated id
      {{&blank, &a}, {"a"}},
  };
  for (const auto& c : cases) {
    std::vector<vector_db::ChunkSearchTexts> texts;
    for (const VectorChunk* chunk : c.in) texts.emplace_back(*chunk);
    std::vector<search::Candidate> in;
    for (std::size_t i = 0; i < c.in.size(); ++i) in.push_back({0.9f, c.in[i], &texts[i]});
    std::vector<std::string> got;
    for (const auto& e : search::remove_near_duplicates(in)) got.push_back(e.chunk->id);
    EXPECT_EQ(got, c.kept) << c.in.front()->id << " first";
  }
}

TEST(HybridInMemory, NearDuplicatesKeepTheLongerOne) {
  // Whatever order the map gives, the longer of two repeats is answered.
  auto m = map_of({make("a", "graphene layers grow", 2, 10), make("b", "graphene layers grow fast", 2, 24),
                   make("c", "graphene elsewhere entirely", 5, 0)});
  auto got = run(m, "graphene", 10);
  const auto got_ids = ids_of(got);
  std::set<std::string> ids(got_ids.begin(), got_ids.end());
  EXPECT_EQ(ids, (std::set<std::string>{"b", "c"}));

  auto far = map_of({make("a", "graphene layers grow", 2, 10), make("b", "graphene layers grow fast", 2, 25)});
  EXPECT_EQ(run(far, "graphene", 10).size(), 2u);

  // Equal length: exactly one stays.
  auto same = map_of({make("a", "graphene layers", 2, 1), make("b", "Graphene Layers", 2, 2)});
  EXPECT_EQ(run(same, "graphene", 10).size(), 1u);
}

TEST(HybridInMemory, PageSpreadComparesPageNumbersAlone) {
  // x and y share page 3 (in different documents): with two wanted, the
  // answer takes one of them and z of page 4.
  auto m = map_of({make("x", "graphene one", 3, 0), make("y", "graphene two", 3, 40), make("z", "graphene three", 4, 0)});
  auto got = run(m, "graphene", 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[0].page_number, got[1].page_number);

  // Eight kept entries on three pages, five wanted: the three firsts of
  // their pages and two of the rest.
  std::vector<VectorChunk> eight;
  for (int i = 0; i < 8; ++i) eight.push_back(make("e" + std::to_string(i), "graphene item " + std::to_string(i), 1 + i % 3, 40 * i));
  auto five = run(map_of(eight), "graphene", 5);
  ASSERT_EQ(five.size(), 5u);
  std::set<std::uint32_t> pages;
  for (std::size_t i = 0; i < 3; ++i) pages.insert(five[i].page_number);
  EXPECT_EQ(pages, (std::set<std::uint32_t>{1, 2, 3}));
}

TEST(HybridInMemory, EmptyAnswers) {
  auto m = map_of({make("a", "graphene here")});
  EXPECT_TRUE(run(m, "graphene", 0).empty());
  EXPECT_TRUE(run(m, "   ", 10).empty());
  EXPECT_TRUE(run(m, "?!", 10, false, kQuery).empty());  // no words: no scan, no fallback in memory
  EXPECT_EQ(ids_of(run(m, "graphene", 10)), std::vector<std::string>{"a"});
}

TEST(HybridInMemory, FullScanRanksUnfoundHitsFirstAndKeywordHitsKeepTheirScore) {
  const std::string word = "electroencephalography";  // 22 bytes: a long query
  // k: a keyword hit very close to the query (its full-scan score would be
  // 1.065, but a keyword hit keeps 0.9); s: not a whole word, found only by
  // the full scan's substring fallback, close enough for 1.044.
  auto m = map_of({make("k", word + " works", 1, 0, at_cos(0.95f)), make("s", "x" + word + "x", 2, 0, at_cos(0.92f)),
                   make("o", "other text", 3, 0, at_cos(0.99f))});
  EXPECT_EQ(ids_of(run(m, word, 10, true, kQuery)), (std::vector<std::string>{"s", "k"}));
  // A short query never gets the full scan: the substring chunk is not found.
  EXPECT_EQ(ids_of(run(m, word.substr(0, 20), 10, true, kQuery)), std::vector<std::string>{});
  // Without a vector there is no full scan either.
  EXPECT_EQ(ids_of(run(m, word, 10, true)), std::vector<std::string>{"k"});
}

TEST(HybridInMemory, FullScanOnlyForSmallLibrariesAndFewHits) {
  const std::string word = "electroencephalography";
  std::vector<VectorChunk> chunks = {make("s", "x" + word + "x", 2, 0, at_cos(0.5f))};
  for (int i = 0; i < 100; ++i) chunks.push_back(make("k" + std::to_string(i), word, 10 + i, 0));
  // 100 keyword hits (above the 99 the full scan allows): the substring
  // chunk stays unfound.
  auto got = run(map_of(chunks), word, 500, true, kQuery);
  EXPECT_EQ(got.size(), 100u);
  const auto got_ids = ids_of(got);
  EXPECT_EQ(std::count(got_ids.begin(), got_ids.end(), "s"), 0);
  chunks.resize(100);  // 99 hits: found, and first
  got = run(map_of(chunks), word, 500, true, kQuery);
  ASSERT_EQ(got.size(), 100u);
  EXPECT_EQ(got[0].id, "s");
}

TEST(HybridInMemory, FullScanOnlyUpTo20000Chunks) {
  const std::string word = "electroencephalography";
  std::vector<VectorChunk> chunks = {make("k", word, 1, 0), make("s", "x" + word + "x", 2, 0, at_cos(0.5f))};
  for (int i = 0; chunks.size() < 20000; ++i) chunks.push_back(make("f" + std::to_string(i), "filler", 3, 0));
  EXPECT_EQ(ids_of(run(map_of(chunks), word, 10, true, kQuery)), (std::vector<std::string>{"s", "k"}));
  chunks.push_back(make("one more", "filler", 3, 0));
  EXPECT_EQ(ids_of(run(map_of(chunks), word, 10, true, kQuery)), std::vector<std::string>{"k"});
}

// Two words found in every chunk, side by side in a few: the first chunks
// are offered one by one before the index names the rest, and every chunk
// holding the phrase is found once, on either side of where that changes
// (after 234 chunks here: 15,000 postings read, 64 to a chunk). The first
// word ends three different tokens, so its places are put in order.
TEST(HybridInMemory, APhraseOfCommonWordsIsFoundWhereverItStands) {
  const std::size_t positions[] = {0, 10, 233, 234, 235, 2500, 4999};  // in the map's order
  const std::string firsts[] = {"delta", "adelta", "bdelta"};
  std::vector<VectorChunk> chunks;
  for (int i = 0; i < 5000; ++i) {
    chunks.push_back(make("c" + std::to_string(i), firsts[i % 3] + " omega epsilon filler text more words here",
                          static_cast<std::uint32_t>(i + 1)));
  }
  std::vector<std::string> want;
  {
    const auto plain = map_of(chunks);
    for (std::size_t at : positions) want.push_back(plain->chunks.order().entries[at]->id);
  }
  for (auto& c : chunks) {
    if (std::find(want.begin(), want.end(), c.id) != want.end()) {
      c.content = c.content.substr(0, c.content.find(' ')) + " epsilon omega filler text more words here";
    }
  }
  const auto m = map_of(chunks);
  for (std::size_t k = 0; k < want.size(); ++k) ASSERT_EQ(m->chunks.order().entries[positions[k]]->id, want[k]);
  // Strict matching takes "delta" as a whole word only.
  std::vector<std::string> whole;
  for (const auto& id : want) {
    if (m->chunks.find(id)->second.content.starts_with("delta ")) whole.push_back(id);
  }
  ASSERT_EQ(whole.size(), 3u);
  for (bool strict : {false, true}) {
    EXPECT_EQ(ids_of(run(m, "delta epsilon", 10, strict)), strict ? whole : want) << strict;
    EXPECT_EQ(ids_of(run(m, "Delta  epsilon", 10, strict, kQuery)), strict ? whole : want) << strict;
  }
}

TEST(HybridInMemory, AnswerFormCleansTextFillsRunsAndCutsMissingContext) {
  vector_db::document::DocumentStore docs;
  docs.documents()->texts["doc-a"] = "Before words here. The graphene ﬁlm grows. After words follow on.";
  VectorChunk a = make("a", "The graphene ﬁlm grows.");
  a.start_index = 19;
  a.end_index = 44;
  a.context_before = "the ﬁrst";
  VectorChunk b = make("b", "graphene again", 2);
  b.context_before = "ﬁne";
  b.document_id = "missing";
  auto m = map_of({a, b});
  auto r = search::hybrid_search(*m, std::nullopt, "graphene", 10, docs, false, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 2u);
  for (const auto& c : *r) {
    ASSERT_TRUE(c.formatted_segments.has_value());
    EXPECT_FALSE(c.formatted_segments->empty());
    if (c.id == "a") {
      EXPECT_EQ(c.content, "The graphene film grows.");
      EXPECT_EQ(c.context_before, std::optional<std::string>("the first"));
      EXPECT_EQ(c.context_after, std::optional<std::string>(" After"));
      EXPECT_EQ(c.embedding, at_cos(0.1f));  // a chunk from memory keeps its vector
    } else {
      EXPECT_EQ(c.context_before, std::optional<std::string>("fine"));
      EXPECT_FALSE(c.context_after.has_value());  // its document is unknown
    }
  }
}

// ------------------------------------------------------------ disk

class HybridOnDisk : public ::testing::Test {
 protected:
  void store(std::vector<VectorChunk> chunks) {
    vector_db::ChunkMap scratch;
    auto r = storage::store_chunks(db_, scratch, std::move(chunks), false);
    ASSERT_TRUE(r.ok()) << r.error();
  }
  // The search with its standard error.
  std::pair<platform::Result<std::vector<VectorChunk>>, std::string> run_disk(
      const std::string& query, std::size_t top_k, std::optional<std::vector<float>> embedding) {
    vector_db::ChunkMap empty;
    vector_db::document::DocumentStore docs;
    std::optional<std::span<const float>> e;
    if (embedding) e = std::span<const float>(*embedding);
    ::testing::internal::CaptureStderr();
    auto r = search::hybrid_search(empty, e, query, top_k, docs, true, db_);
    return {std::move(r), ::testing::internal::GetCapturedStderr()};
  }
  TempDir dir_;
  fs::path db_ = dir_ / "lib.sqlite";
};

TEST_F(HybridOnDisk, KeywordHitsComeFromTheRowsWithVectorsOnlyForLongQueries) {
  store({make("a", "graphene oxide sheets", 1, 0, at_cos(0.3f)), make("b", "unrelated", 2, 0, at_cos(0.9f))});
  auto [short_r, e1] = run_disk("graphene", 10, kQuery);
  ASSERT_TRUE(short_r.ok()) << short_r.error();
  ASSERT_EQ(ids_of(*short_r), std::vector<std::string>{"a"});
  EXPECT_TRUE((*short_r)[0].embedding.empty());

  auto [long_r, e2] = run_disk("graphene oxide sheets growth", 10, kQuery);
  ASSERT_TRUE(long_r.ok());
  // A phrase no chunk holds: the disk fallback ranks by the vector alone.
  EXPECT_EQ(ids_of(*long_r), (std::vector<std::string>{"b", "a"}));
  EXPECT_NE(e2.find("semantic_sqlite fallback"), std::string::npos);

  auto [long_hit, e3] = run_disk("graphene oxide sheets", 10, kQuery);
  ASSERT_EQ(ids_of(*long_hit), std::vector<std::string>{"a"});
  EXPECT_EQ((*long_hit)[0].embedding, at_cos(0.3f));
}

TEST_F(HybridOnDisk, WithoutKeywordHitsTheVectorDecidesAlone) {
  VectorChunk near = make("near", "ﬁrst text", 1, 0, at_cos(0.9f));
  store({near, make("far", "second text", 1, 1, at_cos(0.2f)), make("mid", "third", 1, 2, at_cos(0.5f))});
  auto [r, err] = run_disk("zebra", 2, kQuery);
  ASSERT_TRUE(r.ok()) << r.error();
  // Unfiltered and without page spread: two chunks of page 1, by closeness.
  EXPECT_EQ(ids_of(*r), (std::vector<std::string>{"near", "mid"}));
  EXPECT_EQ((*r)[0].content, "first text");
  EXPECT_TRUE((*r)[0].formatted_segments.has_value());
  EXPECT_EQ(err,
            "[search] hybrid disk: 0 keyword hits \xE2\x86\x92 semantic_sqlite fallback db=lib.sqlite top_k=2 "
            "rows_cap=5000000 query_chars=5 short_query=true\n");

  // Without a vector nothing is answered, and the line says why.
  auto [none, err2] = run_disk("zebra \"z\"", 2, std::nullopt);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(err2,
            "[search] hybrid disk: 0 keyword hits and no semantic fallback (no embedding \xE2\x80\x94 e.g. "
            "keyword_search API) query=\"zebra \\\"z\\\"\"\n");

  // A query of punctuation has no words: the fallback, but no word line.
  auto [punct, err3] = run_disk("?!", 1, kQuery);
  EXPECT_EQ(ids_of(*punct), std::vector<std::string>{"near"});
  auto [punct_kw, err4] = run_disk("?!", 1, std::nullopt);
  EXPECT_TRUE(punct_kw->empty());
  EXPECT_EQ(err4, "");
}

TEST_F(HybridOnDisk, CountComesFirstAndAMissingFileIsEmpty) {
  auto [missing, e1] = run_disk("graphene", 5, kQuery);
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->empty());
  EXPECT_FALSE(fs::exists(db_));

  testing_support::write_file(db_, std::string(4096, 'x'));  // not a database
  auto [blank, e2] = run_disk("   ", 5, kQuery);
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error(), "Failed to open database: file is not a database");
}

// ------------------------------------------------------------ semantic

TEST(SemanticSearch, BestFirstWithTiesInMapOrderAndTheAnswerForm) {
  auto m = map_of({make("a", "ﬁrst", 1, 0, at_cos(0.2f)), make("b", "second", 1, 1, at_cos(0.9f)),
                   make("c", "third", 1, 2, at_cos(0.6f))});
  auto r = search::semantic_search(*m, kQuery, 2);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(ids_of(*r), (std::vector<std::string>{"b", "c"}));
  EXPECT_TRUE((*r)[0].formatted_segments.has_value());
  EXPECT_TRUE(search::semantic_search(*m, kQuery, 0)->empty());
  EXPECT_EQ(search::semantic_search(*m, kQuery, 10)->size(), 3u);
  EXPECT_EQ((*search::semantic_search(*m, kQuery, 10))[2].content, "first");
}

// The selection of the best k must equal the first k of the stable sort
// with NaN comparing equal, with and without NaN among the scores.
TEST(SemanticSearch, TopKEqualsTheStableSortsPrefix) {
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    std::vector<float> scores(1 + rng() % 40);
    for (auto& s : scores) {
      const unsigned pick = rng() % 10;
      s = pick == 0 ? std::numeric_limits<float>::quiet_NaN() : pick == 1 ? -0.0f : static_cast<float>(rng() % 5) / 4;
    }
    if (round % 2 == 0) {
      for (auto& s : scores) if (std::isnan(s)) s = 0.5f;
    }
    std::vector<std::size_t> sorted(scores.size());
    for (std::size_t i = 0; i < sorted.size(); ++i) sorted[i] = i;
    utils::stable_merge::stable_merge_sort(sorted,
                                                   [&](std::size_t a, std::size_t b) { return scores[a] > scores[b]; });
    const std::size_t k = rng() % (scores.size() + 2);
    sorted.resize(std::min(k, sorted.size()));
    EXPECT_EQ(search::top_k_positions(scores, k), sorted) << round;
  }
}

TEST(SemanticSearch, DiskLibrariesAnswerInTheSameForm) {
  TempDir dir;
  auto handle = vector_db::VectorDB::with_db_path(dir / "lib.sqlite");
  vector_db::ChunkMap scratch;
  ASSERT_TRUE(storage::store_chunks(handle.db_path(), scratch,
                                    {make("a", "ﬁnal words", 1, 0, at_cos(0.7f)), make("b", "other", 1, 1, at_cos(0.1f))},
                                    false)
                  .ok());
  vtest::ScopedEnv limit("VORELLE_VECTOR_CHUNKS_MEMORY_MAX", "1");
  auto r = handle.semantic_search(kQuery, 1);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_TRUE(handle.disk_only());
  EXPECT_EQ((*r)[0].content, "final words");
  EXPECT_TRUE((*r)[0].formatted_segments.has_value());
  EXPECT_EQ((*r)[0].embedding, at_cos(0.7f));
}

}  // namespace
