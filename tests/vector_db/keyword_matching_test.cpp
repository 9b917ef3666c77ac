// Keyword matching: the proper-noun test, the hit cap, query words, the
// matcher's decisions on chunk texts, and the raw-text tests that let a scan
// skip lower-casing.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/unicode.h"
#include "support.h"
#include "vector_db/hybrid_keyword_scratch.h"
#include "vector_db/utils.h"

namespace {

namespace search = vector_db::search;
namespace utils = vector_db::utils;
using vector_db::ScoredChunk;
using vector_db::VectorChunk;

VectorChunk chunk(const std::string& content, std::optional<std::string> before = std::nullopt,
                  std::optional<std::string> after = std::nullopt) {
  VectorChunk c;
  c.id = "c";
  c.document_id = "d";
  c.content = content;
  c.context_before = std::move(before);
  c.context_after = std::move(after);
  return c;
}

TEST(ProperNoun, NamesAndCodesButNotCommonWords) {
  const std::pair<const char*, bool> cases[] = {
      {"Paris", true},   {"BERT", true},  {"IL-6", true},  {"covid-19", true}, {"p53", true},
      {"  Paris  ", true}, {"Émile", true}, {"cat", false}, {"The", false},      {"x1", false},
      {"An", false},     {"This", false}, {"", false},     {"   ", false},      {"Ab", false},
      {"ab-", true},     {"a_", false},   {"ÉCOLE", true}, {"Tnf", true},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(utils::is_proper_noun(text), want) << text;
}

TEST(KeywordCap, FromDepthAndQueryCount) {
  struct Case {
    std::size_t depth;
    std::optional<std::size_t> count;
    std::size_t want;
  };
  const Case cases[] = {
      {10, std::nullopt, 50}, {10, 12, 50},   {10, 20, 48},   {10, 40, 32},  {0, std::nullopt, 48},
      {1000, 1, 800},         {1000, 13, 256}, {1000, 31, 128}, {16, 30, 48}, {17, 30, 51},
      {SIZE_MAX, std::nullopt, 800}, {SIZE_MAX, 20, 256}, {SIZE_MAX, 99, 128},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(search::keyword_cap_for(c.depth, c.count), c.want) << c.depth << " " << c.count.value_or(0);
  }
}

TEST(QueryWords, SplitAtWhiteSpaceAndCjkMarksAndTrimPunctuation) {
  EXPECT_EQ(search::normalize_query_words("  (deep-learning),  \"cnn\"!  _x_ "),
            (std::vector<std::string>{"deep-learning", "cnn", "_x_"}));
  EXPECT_EQ(search::normalize_query_words("深度\xEF\xBC\x8C学习\xE3\x80\x82模型\xE3\x80\x81" "a\xEF\xBC\x9A" "b\xEF\xBC\x9B" "c"),
            (std::vector<std::string>{"深度", "学习", "模型", "a", "b", "c"}));
  EXPECT_EQ(search::normalize_query_words("... !!! ?"), std::vector<std::string>{});
  EXPECT_EQ(search::normalize_query_words("a a"), (std::vector<std::string>{"a", "a"}));
}

struct MatchCase {
  const char* query;
  bool strict;
  VectorChunk chunk;
  bool hit;
};

// One chunk offered to a freshly built matcher, the way a scan does.
bool hits(const char* query, bool strict, const VectorChunk& c) {
  auto m = search::build_hybrid_keyword_scratch(query, strict, 10, std::nullopt);
  EXPECT_TRUE(m.ok()) << query;
  std::vector<ScoredChunk> found;
  m->process_chunk(c, found);
  // The view-based entry (the batch's) must agree with the raw-text one.
  auto view = vector_db::hybrid_keyword_scratch::ChunkKeywordLowerCache::from_chunk_light(c);
  std::vector<ScoredChunk> again;
  m->process_chunk_cached(c, view, view.content_lower(), again);
  EXPECT_EQ(found.size(), again.size()) << query << " / " << c.content;
  if (!found.empty()) {
    EXPECT_EQ(found[0].first, 0.9f);
    EXPECT_EQ(found[0].second, c);
  }
  return !found.empty();
}

TEST(KeywordMatcher, DecidesByQueryShape) {
  const MatchCase cases[] = {
      // A common word: prefixes count unless strict.
      {"cat", false, chunk("Two cats sat."), true},
      {"cat", false, chunk("we concatenate"), false},
      {"cat", true, chunk("Two cats sat."), false},
      {"cat", true, chunk("The cat sat."), true},
      {"cat", true, chunk("we concatenate"), false},
      {"The", true, chunk("in the end"), true},
      {"The", true, chunk("theory"), false},
      // A name: separators between its parts are free.
      {"covid-19", true, chunk("covid 19 cases"), true},
      {"covid-19", true, chunk("covid_19 cases"), true},
      {"covid-19", true, chunk("COVID-19s rose"), true},
      {"covid-19", true, chunk("covid19"), false},
      {"IL-6", true, chunk("levels of IL 6 rose"), true},
      {"TNF-R", true, chunk("the TNF-receptor 1"), true},
      {"Paris", true, chunk("comparison"), false},
      // Phrases.
      {"machine learning", false, chunk("machine-learning models"), true},
      {"machine learning", true, chunk("machine   learning"), true},
      {"machine learning", true, chunk("machine, learning"), true},
      {"machine learning", true, chunk("machinelearning"), false},
      {"machine learning", false, chunk("learning machine"), false},
      {"Machine Learning", true, chunk("MACHINE\tLEARNING"), true},
      // CJK inside a longer run of ideographs, strict or not.
      {"深度学习", true, chunk("基于深度学习方法"), true},
      {"深度学习", false, chunk("基于深度学习方法"), true},
      // Contexts count too.
      {"graphene", true, chunk("unrelated", std::nullopt, std::string("graphene sheets")), true},
      {"graphene", true, chunk("unrelated", std::string("graphene sheets")), true},
      {"machine learning", true, chunk("learning works", std::string("about machine")), true},
      {"graphene", true, chunk("unrelated", std::string(""), std::string("")), false},
      // Lower-casing is full Unicode: U+212A KELVIN SIGN is a "k".
      {"kelvin", true, chunk("the \xE2\x84\xAA" "elvin scale"), true},
      {"istanbul", true, chunk("\xC4\xB0stanbul"), false},
      {"ÉCOLE", true, chunk("une école"), true},
      // No word at all matches nothing.
      {"!!!", false, chunk("!!! yes !!!"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hits(c.query, c.strict, c.chunk), c.hit) << c.query << (c.strict ? " strict" : "") << " / "
                                                       << c.chunk.content;
  }
}

TEST(KeywordMatcher, BlankQueryIsAnErrorAndAFullListStopsTheScan) {
  auto blank = search::build_hybrid_keyword_scratch(" \t\n", false, 10, std::nullopt);
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error(), "empty query");

  auto m = search::build_hybrid_keyword_scratch("cat", false, 10, std::nullopt);
  ASSERT_TRUE(m.ok());
  ASSERT_EQ(m->keyword_cap, 50u);
  std::vector<ScoredChunk> found;
  const VectorChunk yes = chunk("a cat");
  for (int i = 0; i < 49; ++i) EXPECT_FALSE(m->process_chunk(yes, found));
  EXPECT_TRUE(m->process_chunk(yes, found));  // the 50th fills the list
  EXPECT_TRUE(m->process_chunk(yes, found));  // and nothing more is added
  EXPECT_EQ(found.size(), 50u);
}

TEST(KeywordMatcher, PatternsByShape) {
  auto one = search::build_hybrid_keyword_scratch("Covid-19", false, 10, std::nullopt);
  ASSERT_TRUE(one.ok());
  EXPECT_TRUE(one->proper_noun);
  EXPECT_EQ(one->proper_exact_regex->pattern(), "\\bcovid\\-19\\b");
  EXPECT_EQ(one->proper_flexible_regex->pattern(), "\\bcovid[\\s\\-_]+19\\b");
  EXPECT_EQ(one->proper_hyphen_regex->pattern(), "\\bcovid\\-19\\w*\\b");
  EXPECT_FALSE(one->prefix_regex.has_value());

  // The final "-r" only for the matcher; every trailing one for hybrid search.
  auto r1 = search::build_hybrid_keyword_scratch("X-r-r", false, 10, std::nullopt);
  EXPECT_EQ(r1->proper_hyphen_regex->pattern(), "\\bx\\-r-r\\w*\\b");
  auto r2 = search::build_hybrid_keyword_scratch("X-r-r", false, 10, std::nullopt, search::HyphenTail::AllTrailing);
  EXPECT_EQ(r2->proper_hyphen_regex->pattern(), "\\bx-r\\w*\\b");

  // A hyphen or underscore makes a name of any longer word; a two-byte one
  // stays a common word with its separator-tolerant pattern.
  auto common = search::build_hybrid_keyword_scratch("a_", false, 10, std::nullopt);
  EXPECT_FALSE(common->proper_noun);
  EXPECT_EQ(common->common_exact_regex->pattern(), "\\ba_\\b");
  EXPECT_EQ(common->common_flexible_regex->pattern(), "\\ba[\\s\\-_]+\\b");
  EXPECT_EQ(common->prefix_regex->pattern(), "\\ba_\\w*");
  auto strict = search::build_hybrid_keyword_scratch("cat", true, 10, std::nullopt);
  EXPECT_FALSE(strict->prefix_regex.has_value());
  EXPECT_FALSE(strict->allow_prefix_matching);

  // The separator-tolerant patterns escape the query's own characters.
  auto odd = search::build_hybrid_keyword_scratch("A(b-1", true, 10, std::nullopt);
  ASSERT_TRUE(odd.ok());
  EXPECT_EQ(odd->proper_flexible_regex->pattern(), "\\ba\\(b[\\s\\-_]+1\\b");
  EXPECT_TRUE(hits("A(b-1", true, chunk("see a(b-1 here")));
}

// Characters that patterns read as syntax match only themselves in the
// separator-tolerant patterns, for names and for common words.
TEST(KeywordMatcher, SpecialCharactersOfTheQueryMatchThemselves) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"a.b-c", "a.b c here", true},   {"a.b-c", "axb c here", false},   {"c++-x", "c++ x", true},
      {"c++-x", "cc x", false},        {"a|b-c", "alpha", false},         {"a|b-c", "a|b_c", true},
      {"x[ab]-c", "xa c", false},      {"x[ab]-c", "x[ab] c", true},      {"f(x-1", "f(x 1", true},
      {"f(x-1", "fx 1", false},        {"a$b_c", "a$b c", true},          {"a$b_c", "ab c", false},
      {"s{2}-t", "ss t", false},       {"s{2}-t", "s{2} t", true},        {"a\\d-b", "a7 b", false},
  };
  for (const auto& [query, content, want] : cases) {
    for (bool strict : {false, true}) {
      EXPECT_EQ(hits(query, strict, chunk(content)), want) << query << " / " << content << " strict=" << strict;
    }
  }
}

// The quick refusals (the text every hit needs, the word pair of a chunk
// without context, the tests on raw or kept lower-cased texts) only save
// work: with them cleared the matcher decides every chunk the same way. The
// chunk texts are made of the query's own parts in both cases, separators
// and characters whose lower case changes length.
TEST(KeywordMatcher, QuickRefusalsNeverChangeADecision) {
  const char* queries[] = {"cat",   "The",     "covid-19", "IL-6",       "TNF-R",    "x-r-r",            "p53",
                           "kelvin", "istanbul", "école",   "深度学习",     "a.b-c",    "c++",              "i_k",
                           "learning machine",  "Machine, Learning", "foo @ bar", "(a) b", "a_b cat", "k-9 units"};
  const std::vector<std::string> shared = {" ", " ", "  ", "-", "_", ", ", "\t", "\n", ".", "，", "(", ")", "s", "x",
                                           "\xE2\x84\xAA", "\xC4\xB0", "é", "É", "基于"};
  std::mt19937 rng(11);
  std::size_t hits_seen = 0;
  for (const char* query : queries) {
    // The query whole, its parts between spaces, '-' and '_', and the same in
    // upper case.
    const vtest::QueryTexts pieces(query, shared, " -_");
    auto text = [&] { return pieces.draw(rng, 7); };
    for (bool strict : {false, true}) {
      auto fast = search::build_hybrid_keyword_scratch(query, strict, 10, std::nullopt);
      ASSERT_TRUE(fast.ok()) << query;
      auto plain = search::build_hybrid_keyword_scratch(query, strict, 10, std::nullopt);
      plain->required_text.clear();
      plain->pair_first.clear();
      plain->pair_second.clear();
      for (int round = 0; round < 1500; ++round) {
        VectorChunk c = chunk(text());
        if (rng() % 3 == 0) c.context_before = text();
        if (rng() % 3 == 0) c.context_after = text();
        std::vector<ScoredChunk> quick, batch, made, full;
        fast->process_chunk(c, quick);
        auto view = vector_db::hybrid_keyword_scratch::ChunkKeywordLowerCache::from_chunk_light(c);
        if (fast->may_hit_raw(c)) fast->process_chunk_cached(c, view, view.content_lower(), batch);
        // The texts a library's map keeps beside the chunk.
        const vector_db::ChunkSearchTexts texts(c);
        vector_db::hybrid_keyword_scratch::ChunkKeywordLowerCache kept_view(texts);
        if (fast->may_hit(texts)) fast->process_chunk_cached(c, kept_view, kept_view.content_lower(), made);
        auto plain_view = vector_db::hybrid_keyword_scratch::ChunkKeywordLowerCache::from_chunk_light(c);
        plain->process_chunk_cached(c, plain_view, plain_view.content_lower(), full);
        hits_seen += full.size();
        const std::string where = std::string(query) + (strict ? " strict / " : " / ") + c.content + " | " +
                                  c.context_before.value_or("-") + " | " + c.context_after.value_or("-");
        ASSERT_EQ(quick.size(), full.size()) << where;
        ASSERT_EQ(batch.size(), full.size()) << where;
        ASSERT_EQ(made.size(), full.size()) << where;
      }
    }
  }
  EXPECT_GT(hits_seen, 10000u);  // the texts do reach the matcher's hits
}

TEST(TokenPrefix, TokensOfLettersDigitsHyphensAndUnderscores) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"the cat's whiskers", "cat", true}, {"categories", "cat", true}, {"concatenate", "cat", false},
      {"a c b", "c", false},               {"", "ca", false},           {"x-cat", "cat", false},
      {"(cat)", "cat", true},              {"éca", "ca", false},        {"ca", "cat", false},
      {"cat_x", "cat_x", true},            {"a.b", "a.b", false},
  };
  for (const auto& [text, word, want] : cases) {
    EXPECT_EQ(utils::common_word_token_prefix_match(text, word), want) << text << " / " << word;
  }
}

TEST(WhitespaceCollapse, RunsBecomeOneSpace) {
  EXPECT_EQ(utils::normalize_whitespace_collapse("  a \t\n b  "), "a b");
  EXPECT_EQ(utils::normalize_whitespace_collapse("a\xE3\x80\x80" "b"), "a b");  // ideographic space
  EXPECT_EQ(utils::normalize_whitespace_collapse(""), "");
}

TEST(LowerCase, MatchesTheFullMappingOnMixedText) {
  const char* texts[] = {"ABC def", "Émile ÇA İstanbul \xE2\x84\xAA", "ΣΑΣ", "x\xFFy", "ẞ"};
  for (const char* t : texts) EXPECT_EQ(utils::lower_full(t), platform::unicode::to_lower(t)) << t;
}

// The raw-text tests are only sound if no character outside ASCII lower-cases
// to text holding an ASCII letter or digit, apart from the two they know.
TEST(RawTextTests, OnlyTwoCharactersLowerCaseIntoAscii) {
  std::vector<char32_t> into_ascii;
  for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    for (char b : platform::unicode::lower_of(cp)) {
      if (static_cast<unsigned char>(b) < 0x80) {
        into_ascii.push_back(cp);
        break;
      }
    }
  }
  EXPECT_EQ(into_ascii, (std::vector<char32_t>{0x130, 0x212A}));
}

TEST(RawTextTests, AsciiSearchAgreesWithSearchingTheLowerCase) {
  std::mt19937 rng(7);
  const std::vector<std::string> segments = {"a", "A", "b", "B", "k", "K", " ", "i", "I", "-", "_", ".", "é",
                                           "\xE2\x84\xAA", "\xC4\xB0"};
  for (int round = 0; round < 4000; ++round) {
    std::string text, needle;
    bool shifts = false;  // U+212A or U+0130, whose lower case is ASCII and changes length
    const int n = static_cast<int>(rng() % 48);
    for (int i = 0; i < n; ++i) {
      const std::string& p = segments[rng() % segments.size()];
      shifts = shifts || p == "\xE2\x84\xAA" || p == "\xC4\xB0";
      text += p;
    }
    const int m = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < m; ++i) needle.push_back("abki-"[rng() % 5]);
    const std::size_t want = utils::lower_full(text).find(needle);
    if (want != std::string::npos) EXPECT_TRUE(utils::raw_text_may_contain_lowered(text, needle)) << text;
    if (!shifts) {
      EXPECT_EQ(utils::find_ascii_case_insensitive(text, needle), want) << text << " / " << needle;
      EXPECT_EQ(utils::raw_text_may_contain_lowered(text, needle), want != std::string::npos) << text;
    }
  }
  // Long texts take the wide path; its edges agree with a plain search.
  for (int round = 0; round < 500; ++round) {
    std::string text(16 + rng() % 80, 'x');
    const std::string needle = std::string("ab").substr(0, 1 + rng() % 2) + "c";
    const std::size_t at = rng() % (text.size() - needle.size() + 1);
    text.replace(at, needle.size(), needle);
    if (rng() % 2) text[at] = static_cast<char>(text[at] - 32);  // upper case
    EXPECT_EQ(utils::find_ascii_case_insensitive(text, needle), utils::lower_full(text).find(needle)) << text;
  }
  // The raw test never says no where the lower case has the needle.
  EXPECT_TRUE(utils::raw_text_may_contain_lowered("\xE2\x84\xAA" "elvin", "kelvin"));
  EXPECT_TRUE(utils::raw_text_may_contain_lowered("x \xC4\xB0stanbul", "istanbul"));
  EXPECT_TRUE(utils::raw_text_may_contain_lowered("ÉCOLE", "école"));
  EXPECT_FALSE(utils::raw_text_may_contain_lowered("ÉCOLE", "ecole"));
  EXPECT_EQ(utils::find_ascii_case_insensitive("abcabc", "abc", 1), 3u);
  EXPECT_EQ(utils::find_ascii_case_insensitive("abc", "abc", 4), std::string::npos);
}

TEST(RawTextTests, PairNeedsASeparatorRunBetweenTheWords) {
  const std::tuple<const char*, bool> cases[] = {
      {"Machine Learning", true},  {"machine-learning", true}, {"machine, (learning)", true},
      {"machinelearning", false},  {"machine_learning", false}, {"learning machine", false},
      {"machine x learning", false}, {"machine\xE2\x80\x94learning", true}, {"amachine learningz", true},
      {"machine", false},          {"machine  machine learning", true},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(utils::raw_text_may_contain_pair(text, "machine", "learning"), want) << text;
  }
}

}  // namespace
