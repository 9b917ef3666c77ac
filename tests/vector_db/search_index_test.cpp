// The index a library's table keeps beside its chunks: it must follow the
// map through every change, and it may only ever leave out chunks that the
// search's own rules would not find (so answers stay those of a search that
// tests every chunk) and cosines that are certainly below the threshold.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <unordered_map>

#include "support.h"
#include "vector_db/cosine.h"
#include "vector_db/search.h"
#include "vector_db/search_index.h"

namespace {

namespace search = vector_db::search;
using vector_db::ChunkEntry;
using vector_db::ChunkMap;
using vector_db::VectorChunk;

VectorChunk chunk(const std::string& id, std::string content, std::vector<float> embedding = {1.0f, 0.0f}) {
  VectorChunk c;
  c.id = id;
  c.document_id = "doc-" + id.substr(0, 2);
  c.content = std::move(content);
  c.embedding = std::move(embedding);
  return c;
}

// The table's order, slots and contents against a plain map that went
// through the same changes.
void expect_follows(const ChunkMap& map, const std::unordered_map<std::string, VectorChunk>& plain) {
  const auto& order = map.chunks.order();
  ASSERT_EQ(order.entries.size(), plain.size());
  std::size_t i = 0;
  auto it = plain.begin();
  for (const auto& [id, entry] : map.chunks) {
    ASSERT_EQ(id, it->first) << "the table iterates as the plain map does";
    EXPECT_EQ(static_cast<const VectorChunk&>(entry), it->second);
    EXPECT_EQ(entry.id, id);
    ASSERT_EQ(order.entries[i], &entry);
    EXPECT_EQ(order.slots[i], entry.slot());
    EXPECT_EQ(order.position_of_slot[entry.slot()], i);
    EXPECT_TRUE(map.chunks.index().live(entry.slot()));
    ++i;
    ++it;
  }
  // Free slots are given back once they outnumber the chunks.
  EXPECT_LE(map.chunks.index().slot_count(), 2 * plain.size() + 1025);
}

TEST(SearchIndex, FollowsTheMapThroughEveryChange) {
  ChunkMap map;
  std::unordered_map<std::string, VectorChunk> plain;
  std::mt19937 rng(8);
  auto put = [&](const std::string& id) {
    VectorChunk c = chunk(id, "text " + std::to_string(rng() % 1000) + " of " + id);
    map.chunks.insert_or_assign(id, c);
    plain.insert_or_assign(id, c);
  };
  auto id_of = [](unsigned n) { return (n % 7 == 0 ? "aa" : "bb") + std::to_string(n); };
  // Enough removals that the table renumbers its slots more than once.
  for (int round = 0; round < 6; ++round) {
    for (int i = 0; i < 1500; ++i) put(id_of(static_cast<unsigned>(rng() % 4000)));
    expect_follows(map, plain);
    for (int i = 0; i < 900; ++i) {
      const std::string id = id_of(static_cast<unsigned>(rng() % 4000));
      EXPECT_EQ(map.chunks.erase(id), plain.erase(id));
    }
    expect_follows(map, plain);
    const std::string doc = round % 2 ? "doc-aa" : "doc-bb";
    auto in_doc = [&](const auto& e) { return e.second.document_id == doc && e.first.size() % 2 == 0; };
    EXPECT_EQ(erase_if(map.chunks, in_doc), std::erase_if(plain, in_doc));
    expect_follows(map, plain);
    const VectorChunk extra = chunk("cc" + std::to_string(round), "extra");
    EXPECT_EQ(map.chunks.emplace(extra.id, extra).second, plain.emplace(extra.id, extra).second);
    EXPECT_FALSE(map.chunks.emplace(extra.id, chunk(extra.id, "not taken")).second);
  }
  expect_follows(map, plain);

  // A table swapped in (as a load does) brings its index along.
  vector_db::ChunkTable loaded;
  std::unordered_map<std::string, VectorChunk> loaded_plain;
  for (int i = 0; i < 50; ++i) {
    VectorChunk c = chunk("dd" + std::to_string(i), "loaded " + std::to_string(i));
    loaded.insert_or_assign(c.id, c);
    loaded_plain.insert_or_assign(c.id, c);
  }
  loaded.shrink_to_fit();
  map.chunks.swap(loaded);
  plain.swap(loaded_plain);
  expect_follows(map, plain);
  map.chunks.clear();
  plain.clear();
  expect_follows(map, plain);
  put("ee1");
  expect_follows(map, plain);
}

// Texts made of the query's own parts, filler words, separators of every
// kind the rules know, characters that are none (no-break space is one,
// the zero-width space and the em dash are not), letters whose lower case
// changes, combining marks and broken UTF-8.
const std::vector<std::string> kPieces = {
    " ",  "  ",    "-",     "_",    ", ",   "\t",  "\n",   ".",  "\xEF\xBC\x8C", "\xE3\x80\x82", "(", ")",
    "s",  "x",     "\xC2\xA0", "\xE3\x80\x80", "\xE2\x80\x8B", "\xE2\x80\x94", "\xC2\xAB", "\xC3\xA9",
    "e\xCC\x81", "\xC4\xB0", "\xE2\x84\xAA", "模型", "9", "6", "\xFF", "\xE3\x80"};
const std::vector<std::string> kFillers = {
    "alpha", "beta ", " gamma", "delta", "omega ", " sigma", "tau", " rho", "phi ", "chi", " psi", "eta",
    "iota ", " kappa", "lambda", " mu", "nu ", "xi", " pi", "upsilon", "theta ", " zeta", "epsilon"};

TEST(SearchIndex, LeavesOutOnlyChunksTheRulesCannotFind) {
  struct Case {
    const char* query;
    bool index_answers;  // whether the index may say which chunks may hold it
  };
  const Case cases[] = {
      {"machine learning", true},    {"Machine, Learning", true}, {"learning machine data", true},
      {"(ox) b", true},               {"深度学习 模型", true},     {"cat", true},
      {"IL-6", true},                {"covid-19", true},          {"data_set", true},
      {"The", true},                 {"istanbul", true},          {"kelvin scale", true},
      {"x-r-r", true},              {"k-9 units", false},        {"foo \xC2\xAB bar", false},
      {"a.b", false},                {"é x", true},               {"s x 9", true},
  };
  std::mt19937 rng(33);
  int answered = 0, left_out = 0;
  for (const Case& c : cases) {
    // The query's words also come joined by each kind of character that may
    // or may not part words.
    std::vector<std::string> shared = kPieces;
    for (int copies = 0; copies < 3; ++copies) shared.insert(shared.end(), kFillers.begin(), kFillers.end());
    for (const char* sep : {"\xC2\xA0", "\xE3\x80\x80", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\x8B",
                            "\xE2\x80\x94", "\xEF\xBC\x8C", "\xE3\x80\x81", " \xC2\xA0 "}) {
      std::string joined;
      for (char ch : std::string(c.query)) joined += ch == ' ' ? std::string(sep) : std::string(1, ch);
      shared.push_back(joined);
    }
    const vtest::QueryTexts pieces(c.query, shared, " ");
    for (bool strict : {false, true}) {
      ChunkMap map;
      for (int i = 0; i < 400; ++i) {
        VectorChunk v = chunk("c" + std::to_string(i), pieces.draw(rng, 12));
        if (rng() % 3 == 0) v.context_before = pieces.draw(rng, 6);
        if (rng() % 3 == 0) v.context_after = pieces.draw(rng, 6);
        if (i % 50 == 0) {  // more words than the index places
          for (int k = 0; k < 2100; ++k) v.content += " w";
          v.content += " " + std::string(c.query);
        }
        map.chunks.insert_or_assign(v.id, v);
      }
      const auto q = search::QueryValues::from(c.query, strict);
      const auto p = search::SingleWordPatterns::build(q);
      auto scratch =
          search::build_hybrid_keyword_scratch(c.query, strict, 10, std::nullopt, search::HyphenTail::AllTrailing);
      ASSERT_TRUE(scratch.ok());
      const auto& order = map.chunks.order();
      const auto& index = map.chunks.index();
      const auto holding = q.words.size() >= 2 ? index.holding_phrase(order, q.query_lower, q.words)
                                               : index.holding(order, scratch->required_text);
      const auto counts = index.content_word_counts(q.words);
      // A query the index cannot judge is left to the search's own tests.
      if (!c.index_answers) EXPECT_FALSE(holding.has_value()) << c.query;
      if (!holding) continue;
      ++answered;
      std::vector<std::uint32_t> positions;
      for (std::uint32_t at = 0; at < order.entries.size(); ++at) {
        const ChunkEntry& e = *order.entries[at];
        if (holding->by_slot[e.slot()]) {
          positions.push_back(at);
          continue;
        }
        ++left_out;
        const std::string where = std::string(c.query) + (strict ? " strict / " : " / ") + e.content + " | " +
                                  e.context_before.value_or("-") + " | " + e.context_after.value_or("-");
        vector_db::hybrid_keyword_scratch::ChunkKeywordLowerCache view(e.search_texts());
        EXPECT_FALSE(scratch->matches(view, view.content_lower())) << where;
        const search::FullScanText text = search::full_scan_text(e.search_texts(), q, p);
        EXPECT_FALSE(text.hit) << where;
        EXPECT_FALSE(search::keep_entry(search::full_scan_score(1.0f, text), e.search_texts(), q, p)) << where;
        if (counts) {
          std::size_t present = 0;
          for (const auto& w : q.words) present += e.search_texts().content_lower().find(w) != std::string::npos;
          EXPECT_EQ((*counts)[e.slot()], present) << where;
        }
      }
      EXPECT_EQ(holding->positions, positions) << "the candidates' map positions, ascending";
    }
  }
  EXPECT_GT(answered, 24);
  EXPECT_GT(left_out, 5000);  // the index does narrow the search down
}

TEST(SearchIndex, ACosineCountsAsBelowOnlyWhenItIs) {
  const double offsets[] = {-0.2, -1e-2, -2e-3, -1e-3, -1e-4, -1e-6, -1e-7, 0, 1e-7, 1e-6, 1e-4, 1e-3, 0.05};
  const double scales[] = {1e-18, 1e-6, 0.01, 1, 300, 1e17};
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  std::mt19937 rng(12);
  std::size_t below_far = 0, far = 0;
  for (std::size_t dims : {2u, 8u, 383u, 384u, 1024u, 1025u}) {
    for (double query_scale : {1e-12, 1.0, 1e12}) {
      std::vector<float> q = vtest::unit_vector(dims, rng);
      ChunkMap map;
      std::vector<std::vector<float>> vectors;
      std::vector<bool> plain;  // finite, of the query's length, of a length far from 0 and infinity
      for (int i = 0; i < 300; ++i) {
        const double scale = scales[rng() % 6];
        std::vector<float> v = vtest::at_cosine(q, std::clamp(0.9 + offsets[rng() % 13], -1.0, 1.0), scale, rng);
        plain.push_back(i % 25 > 8 && scale >= 0.01 && scale <= 300 && dims <= 1024);
        switch (i % 25) {
          case 1: v[rng() % dims] = nan; break;
          case 2: v[rng() % dims] = -inf; break;
          case 3: v.assign(dims, 0.0f); break;
          case 4: v.pop_back(); break;
          case 5: v.clear(); break;
          case 6: v = vtest::at_cosine(q, 0.95, 1e25, rng); break;
          case 7: v = vtest::at_cosine(q, 0.95, 1e-30, rng); break;
          case 8: v[rng() % dims] = 1e-42f; break;  // subnormal
          default: break;
        }
        vectors.push_back(v);
        map.chunks.insert_or_assign("v" + std::to_string(i), chunk("v" + std::to_string(i), "x", v));
      }
      for (float& x : q) x = static_cast<float>(x * query_scale);
      const vector_db::CosineQuery exact(q);
      const std::vector<std::uint8_t> below = map.chunks.index().cosines_certainly_below(q, 0.9f);
      for (int i = 0; i < 300; ++i) {
        const std::uint32_t slot = map.chunks.at("v" + std::to_string(i)).slot();
        const float cos = exact.score(vectors[i]);
        if (below[slot]) EXPECT_LT(cos, 0.9f) << "dims " << dims << " chunk " << i;
        if (plain[i] && cos < 0.85f) {
          ++far;
          below_far += below[slot];
        }
      }
      // A query that is not finite is never judged by the coarse copies.
      q[0] = nan;
      const auto none = map.chunks.index().cosines_certainly_below(q, 0.9f);
      EXPECT_EQ(std::count(none.begin(), none.end(), 1), 0);
    }
  }
  EXPECT_GT(below_far * 100, far * 95) << "cosines far below the threshold are known to be below it";
}

}  // namespace
