/*
 * Checks WordPiece tokenization from text to ids with two vocabularies: a hand-made one of 22
 * entries and the generated resource file. Tests on the hand-made one take a fresh JSON
 * configuration, change a setting where needed, build a tokenizer from it and compare ids, so no
 * state passes between them. They also cover truncation, padding and the errors of loading and
 * encoding. The fixture at the end loads the resource file for each of its tests, which are
 * skipped when that file is missing.
 */
#include "platform/tokenizer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using platform::tokenizer::Tokenizer;
using json = nlohmann::json;

// A small BERT-style file: the tests change one setting at a time.
json small_config() {
  // Expected ids throughout the tests refer to these numbers. Entries with "##" match only inside
  // a word. "##" plus a combining dot is there for the İ case: if the dot were not stripped, the
  // result would be 20, 21 and not 20 alone.
  json vocab = {{"[PAD]", 0}, {"[UNK]", 1}, {"[CLS]", 2}, {"[SEP]", 3}, {"[MASK]", 4}, {"hello", 5},
                {"world", 6},  {"un", 7},    {"##aff", 8}, {"##able", 9}, {",", 10},    {"!", 11},
                {"cafe", 12},  {"中", 13},   {"文", 14},   {"a", 15},     {"##a", 16},  {"'", 17},
                {"t", 18},     {"don", 19},  {"i", 20},    {"##̇", 21}};
  // `strip_accents` is null while `lowercase` is true, and the "Café" case expects accents to go
  // under that pair. The word limit of 10 characters is what the rows of repeated a's test.
  return {
      {"version", "1.0"},
      {"truncation", nullptr},
      {"padding", nullptr},
      {"added_tokens",
       json::array({{{"id", 0}, {"content", "[PAD]"}, {"special", true}, {"normalized", false}},
                    {{"id", 1}, {"content", "[UNK]"}, {"special", true}, {"normalized", false}},
                    {{"id", 2}, {"content", "[CLS]"}, {"special", true}, {"normalized", false}},
                    {{"id", 3}, {"content", "[SEP]"}, {"special", true}, {"normalized", false}},
                    {{"id", 4}, {"content", "[MASK]"}, {"special", true}, {"normalized", false}}})},
      {"normalizer",
       {{"type", "BertNormalizer"},
        {"clean_text", true},
        {"handle_chinese_chars", true},
        {"strip_accents", nullptr},
        {"lowercase", true}}},
      {"pre_tokenizer", {{"type", "BertPreTokenizer"}}},
      {"post_processor",
       {{"type", "TemplateProcessing"},
        {"single", json::array({{{"SpecialToken", {{"id", "[CLS]"}, {"type_id", 0}}}},
                                {{"Sequence", {{"id", "A"}, {"type_id", 0}}}},
                                {{"SpecialToken", {{"id", "[SEP]"}, {"type_id", 0}}}}})},
        {"pair", json::array()},
        {"special_tokens",
         {{"[CLS]", {{"id", "[CLS]"}, {"ids", {2}}, {"tokens", {"[CLS]"}}}},
          {"[SEP]", {{"id", "[SEP]"}, {"ids", {3}}, {"tokens", {"[SEP]"}}}}}}}},
      {"model",
       {{"type", "WordPiece"},
        {"unk_token", "[UNK]"},
        {"continuing_subword_prefix", "##"},
        {"max_input_chars_per_word", 10},
        {"vocab", vocab}}}};
}

// Uses EXPECT because the ASSERT macros can only return from a void function. The message asks for
// `error()` only when loading failed.
Tokenizer load(const json& config) {
  auto t = Tokenizer::from_json(config.dump());
  EXPECT_TRUE(t.ok()) << (t.ok() ? "" : t.error());
  return std::move(t.value());
}

// Special tokens are on by default, which is why expected lists start with 2 and end with 3. A
// failed encoding is recorded as a test failure and gives an empty list, so the caller's
// comparison can still run.
std::vector<std::uint32_t> ids(const Tokenizer& t, const std::string& text, bool special = true) {
  auto e = t.encode(text, special);
  EXPECT_TRUE(e.ok()) << (e.ok() ? "" : e.error());
  return e.ok() ? e.value().ids : std::vector<std::uint32_t>{};
}

using Ids = std::vector<std::uint32_t>;

TEST(Tokenizer, WordPieceRulesOnSmallVocabulary) {
  Tokenizer t = load(small_config());
  struct Case {
    const char* text;
    Ids want;
  } cases[] = {
      {"hello world", {2, 5, 6, 3}},
      {"HELLO   World", {2, 5, 6, 3}},              // lower case, runs of white space
      {"unaffable", {2, 7, 8, 9, 3}},               // continuing sub-words
      {"unaffablex", {2, 1, 3}},                    // an uncovered word is one unknown token
      {"hello,world!", {2, 5, 10, 6, 11, 3}},       // punctuation isolated
      {"don't", {2, 19, 17, 18, 3}},                // apostrophe split off
      {"Café", {2, 12, 3}},                         // accent stripped after NFD
      {"CAFE\xCC\x81", {2, 12, 3}},                 // combining accent removed
      {"中文", {2, 13, 14, 3}},                     // each ideograph a word
      {"hello中world", {2, 5, 13, 6, 3}},           // ideographs split words
      {"aaaaaaaaaa", {2, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 3}},  // 10 chars: at the limit
      {"aaaaaaaaaaa", {2, 1, 3}},                   // 11 chars: over the limit
      {"hello\x01\x7fworld", {2, 1, 3}},            // controls removed, words joined
      {"hello\tworld\r\n", {2, 5, 6, 3}},           // tab and line breaks are white space
      {"hello\xC2\xA0world", {2, 5, 6, 3}},         // no-break space
      {"hello\xE2\x80\x8Bworld", {2, 1, 3}},        // zero-width space (format) removed
      {"\xC4\xB0", {2, 20, 3}},                     // İ lower-cases to i + dot, dot stripped
      {"", {2, 3}},
      {"   ", {2, 3}},
      {"hello [MASK] world", {2, 5, 4, 6, 3}},      // special added token kept whole
      {"hello[mask]", {2, 5, 1, 1, 1, 3}},          // case matters: "[", "mask", "]"
  };
  // The longest piece is taken first, and a word is covered whole or not at all: "unaffablex" gets
  // as far as "un", "##aff", "##able", finds nothing for x and becomes a single 1. "helloworld",
  // left once the controls are gone, has exactly 10 characters, so it is unknown for want of a
  // "##world" piece and not because of its length.
  for (const auto& c : cases) EXPECT_EQ(ids(t, c.text), c.want) << "text: " << c.text;
}

TEST(Tokenizer, WithoutSpecialTokens) {
  Tokenizer t = load(small_config());
  EXPECT_EQ(ids(t, "hello world", false), (Ids{5, 6}));
}

TEST(Tokenizer, TokensTypeIdsAndMask) {
  json c = small_config();
  // The word gives three pieces and the template two tokens, so a fixed length of 6 leaves one
  // place to pad.
  c["padding"] = {{"strategy", {{"Fixed", 6}}}, {"direction", "Right"}, {"pad_to_multiple_of", nullptr},
                  {"pad_id", 0}, {"pad_type_id", 0}, {"pad_token", "[PAD]"}};
  Tokenizer t = load(c);
  auto e = t.encode("unaffable", true);
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->tokens, (std::vector<std::string>{"[CLS]", "un", "##aff", "##able", "[SEP]", "[PAD]"}));
  // Special tokens count as real input with 1; only the padding gets 0.
  EXPECT_EQ(e->attention_mask, (Ids{1, 1, 1, 1, 1, 0}));
  EXPECT_EQ(e->type_ids, (Ids{0, 0, 0, 0, 0, 0}));
}

TEST(Tokenizer, TruncationCountsTheSpecialTokens) {
  json c = small_config();
  c["truncation"] = {{"direction", "Right"}, {"max_length", 5}, {"strategy", "LongestFirst"}, {"stride", 0}};
  Tokenizer t = load(c);
  // The limit of 5 includes the two special tokens, which leaves room for three words. In the next
  // line no special tokens are added, so five words fit.
  EXPECT_EQ(ids(t, "hello world hello world"), (Ids{2, 5, 6, 5, 3}));
  EXPECT_EQ(ids(t, "hello world hello world hello world", false), (Ids{5, 6, 5, 6, 5}));
  c["truncation"]["direction"] = "Left";
  Tokenizer left = load(c);
  // Truncating on the left keeps the end: the words are 5, 6, 7, 6, and the last three stay
  // between the special tokens.
  EXPECT_EQ(ids(left, "hello world un world"), (Ids{2, 6, 7, 6, 3}));
}

TEST(Tokenizer, TruncatedEncodingIsThePrefixOfTheFullOne) {
  // Long texts are tokenized only as far as truncation keeps; the ids must
  // be those of the whole encoding, cut.
  std::string text;
  // The parts are chosen so that a cut could go wrong at their joins: an accent after a blank,
  // ideographs without blanks, an added token, runs of white space, and words that run on into the
  // next part.
  const char* parts[] = {"hello ", "Wörld, ", "unaffable!", " \xCC\x81" "a", "中文", "\taaaa\n", "don't ", "cafe\xCC\x81 ",
                         "[MASK]", "  ,  ", "x"};
  // 7 and 11 share no factor, so the index visits all the parts before repeating: 0, 7, 3, 10, 6,
  // 2, 9, 5, 1, 8, 4.
  for (int i = 0; text.size() < 3000; ++i) text += parts[(i * 7) % 11];
  Tokenizer full = load(small_config());
  Ids all = ids(full, text, false);
  // The largest limit below takes 498 ids from `all`, so a shorter list would send the iterator
  // past its end. It also guarantees that truncation really happens for each limit.
  ASSERT_GT(all.size(), 600u);
  // The limit of 2 has room for the special tokens alone, so no text is left. The larger values
  // place the cut at different depths in the text.
  for (std::size_t max : {2u, 3u, 50u, 129u, 300u, 500u}) {
    json c = small_config();
    c["truncation"] = {{"direction", "Right"}, {"max_length", max}, {"strategy", "LongestFirst"}, {"stride", 0}};
    Ids want{2};
    // Two of the `max` places belong to the special tokens, so `max - 2` ids of the uncut encoding
    // remain.
    want.insert(want.end(), all.begin(), all.begin() + static_cast<std::ptrdiff_t>(max - 2));
    want.push_back(3);
    EXPECT_EQ(ids(load(c), text), want) << max;
  }
}

TEST(Tokenizer, Padding) {
  struct Case {
    json padding;
    const char* text;
    Ids want;
  } cases[] = {
      {{{"strategy", {{"Fixed", 6}}}, {"direction", "Right"}, {"pad_id", 0}}, "hello", {2, 5, 3, 0, 0, 0}},
      {{{"strategy", {{"Fixed", 6}}}, {"direction", "Left"}, {"pad_id", 0}}, "hello", {0, 0, 0, 2, 5, 3}},
      {{{"strategy", {{"Fixed", 2}}}, {"direction", "Right"}, {"pad_id", 0}}, "hello", {2, 5, 3}},  // never cuts
      {{{"strategy", "BatchLongest"}, {"direction", "Right"}, {"pad_id", 4}, {"pad_to_multiple_of", 4}},
       "hello world", {2, 5, 6, 3}},
      {{{"strategy", "BatchLongest"}, {"direction", "Right"}, {"pad_id", 4}, {"pad_to_multiple_of", 4}},
       "hello", {2, 5, 3, 4}},
      {{{"strategy", "BatchLongest"}, {"direction", "Right"}, {"pad_id", 0}}, "hello", {2, 5, 3}},
  };
  // Lengths include the special tokens, so "hello" counts as 3. With a single text, BatchLongest
  // has nothing longer to match and only the rounding adds padding: 3 goes up to 4, while "hello
  // world" is already 4. The pad id of 4 in those rows shows that the configured id is used.
  for (const auto& cs : cases) {
    json c = small_config();
    c["padding"] = cs.padding;
    EXPECT_EQ(ids(load(c), cs.text), cs.want) << cs.padding.dump();
  }
}

TEST(Tokenizer, MissingUnknownTokenIsAnEncodingError) {
  json c = small_config();
  c["model"]["unk_token"] = "[NOPE]";
  Tokenizer t = load(c);
  // The missing token stops neither loading nor words the vocabulary covers. It matters only once
  // a word such as "zzz" needs it.
  EXPECT_TRUE(t.encode("hello", true).ok());
  auto e = t.encode("zzz", true);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error(), "WordPiece error: Missing [NOPE] token from the vocabulary");
}

TEST(Tokenizer, LoadErrors) {
  struct Case {
    // Edits a fresh copy of the configuration, so each error comes from one change alone.
    std::function<void(json&)> change;
    std::string want;
  } cases[] = {
      {[](json& c) { c["model"]["type"] = "BPE"; }, "unsupported model type `BPE`"},
      {[](json& c) { c["normalizer"]["type"] = "NFKC"; }, "unsupported normalizer type `NFKC`"},
      {[](json& c) { c["pre_tokenizer"]["type"] = "ByteLevel"; }, "unsupported pre-tokenizer type `ByteLevel`"},
      {[](json& c) { c["model"].erase("vocab"); }, "missing field `vocab`"},
      {[](json& c) { c.erase("model"); }, "missing field `model`"},
  };
  for (const auto& cs : cases) {
    json c = small_config();
    cs.change(c);
    auto t = Tokenizer::from_json(c.dump());
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error(), cs.want);
  }
  // Only the failure is checked here, as the wording for broken JSON is not fixed by this test.
  EXPECT_FALSE(Tokenizer::from_json("{not json").ok());
  auto missing = Tokenizer::from_file("/nonexistent/tokenizer.json");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// A FIFO or a device where tokenizer.json should be is refused at once: the
// embedding set-up then reports it instead of hanging or filling memory.
TEST(Tokenizer, SpecialFileInPlaceOfTheFileIsRefused) {
  for (const auto& c : testing_support::kSpecialFiles) {
    testing_support::TempDir dir;
    c.make(dir / "tokenizer.json");
    // Opening a FIFO for reading normally blocks until a writer appears, so the load runs under a
    // time limit of 60 seconds.
    auto t = testing_support::within(std::chrono::seconds(60),
                                     [&] { return Tokenizer::from_file(dir / "tokenizer.json"); });
    ASSERT_FALSE(t.ok()) << c.name;
    EXPECT_EQ(t.error(), "not a regular file") << c.name;
  }
}

TEST(Tokenizer, InvalidUtf8IsDropped) {
  Tokenizer t = load(small_config());
  // The two bytes stand between blanks. If they counted as a word, an unknown 1 would appear
  // between 5 and 6.
  EXPECT_EQ(ids(t, "hello \xff\xfe world"), (Ids{2, 5, 6, 3}));
}

// ------------------------------------------------------------ the generated resource file

std::filesystem::path resource_file() {
  // Built from the source directory, not the working directory, so it does not matter where the
  // tests are started.
  return std::filesystem::path(VORELLE_SOURCE_DIR) / "resources" / "tokenizer.json";
}

// GoogleTest makes a new fixture object for each test, so the file is loaded again every time.
// Test bodies use `tok_` unchecked because a skip or a failed ASSERT in `SetUp` keeps them from
// running.
class ResourceTokenizer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(resource_file()))
      GTEST_SKIP() << "resources/tokenizer.json is missing (scripts/setup makes it)";
    auto t = Tokenizer::from_file(resource_file());
    ASSERT_TRUE(t.ok()) << t.error();
    tok_.emplace(std::move(t.value()));
  }
  // Leaves out padding by reading the mask beside the tokens, so expected lists need not be filled
  // up to the file's fixed length of 128.
  std::vector<std::string> tokens(const std::string& text) {
    auto e = tok_->encode(text, true);
    EXPECT_TRUE(e.ok());
    std::vector<std::string> out;
    for (std::size_t i = 0; i < e->tokens.size(); ++i)
      if (e->attention_mask[i]) out.push_back(e->tokens[i]);
    return out;
  }
  std::optional<Tokenizer> tok_;
};

TEST_F(ResourceTokenizer, HelloWorldIdsWithPadding) {
  // Filled with the padding id 0 first; the four real ids then overwrite the front, leaving 124
  // places of padding.
  Ids want(128, 0);
  want[0] = 101;
  want[1] = 7592;
  want[2] = 2088;
  want[3] = 102;
  EXPECT_EQ(ids(*tok_, "hello world"), want);
  // The same ids for both spellings show that the file lower-cases its input.
  EXPECT_EQ(ids(*tok_, "Hello World"), want);
  EXPECT_EQ(tok_->token_to_id("[UNK]"), 100u);
  EXPECT_EQ(tok_->token_to_id("[PAD]"), 0u);
  EXPECT_EQ(tok_->vocab_size(), 30522u);
}

TEST_F(ResourceTokenizer, WordPieceTable) {
  using V = std::vector<std::string>;
  struct Case {
    const char* text;
    V want;
  } cases[] = {
      {"unaffable", {"[CLS]", "una", "##ffa", "##ble", "[SEP]"}},
      {"Héllo, wörld!", {"[CLS]", "hello", ",", "world", "!", "[SEP]"}},
      {"naïve café", {"[CLS]", "naive", "cafe", "[SEP]"}},
      {"北京大学", {"[CLS]", "北", "京", "大", "学", "[SEP]"}},
      {"e-mail (test)", {"[CLS]", "e", "-", "mail", "(", "test", ")", "[SEP]"}},
      {"isn't", {"[CLS]", "isn", "'", "t", "[SEP]"}},
      {"\xE2\x80\x9Cquoted\xE2\x80\x9D", {"[CLS]", "\xE2\x80\x9C", "quoted", "\xE2\x80\x9D", "[SEP]"}},
      {"[MASK] token", {"[CLS]", "[MASK]", "token", "[SEP]"}},
  };
  // "unaffable" splits differently here than with the small vocabulary: the longest known start is
  // "una", not "un", and the rest follows from that choice.
  for (const auto& c : cases) EXPECT_EQ(tokens(c.text), c.want) << c.text;
}

TEST_F(ResourceTokenizer, LongWordAndTruncationAt128) {
  // A word of 101 characters is over the per-word limit: one [UNK].
  std::string long_word(101, 'a');
  // The words on either side keep their own tokens, so the limit affects only the long word.
  EXPECT_EQ(tokens("x " + long_word + " y"), (std::vector<std::string>{"[CLS]", "x", "[UNK]", "y", "[SEP]"}));
  // 200 words are cut to 126 plus the two special tokens, with no padding.
  std::string text;
  for (int i = 0; i < 200; ++i) text += "hello ";
  Ids got = ids(*tok_, text);
  ASSERT_EQ(got.size(), 128u);
  EXPECT_EQ(got.front(), 101u);
  // Position 0 holds the opening token, so the 126 words that are kept fill positions 1 to 126,
  // and 127 is left for the closing one.
  EXPECT_EQ(got[126], 7592u);
  EXPECT_EQ(got.back(), 102u);
}

}  // namespace
