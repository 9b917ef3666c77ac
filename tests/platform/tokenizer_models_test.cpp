// The stages a SentencePiece export configures (Precompiled, Metaspace,
// Unigram) and the WordLevel model, with decoding.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/tokenizer.h"
#include "test_support.h"

namespace {

using platform::tokenizer::Tokenizer;
using json = nlohmann::json;

// A model trained by SentencePiece itself, its tokenizer.json files and
// what SentencePiece answers for a few texts (scripts/gen_onnx_fixtures.py spm).
std::filesystem::path sentencepiece_dir(testing_support::FixtureFailure* failure) {
  // Static, so that repeated calls hand over the same state object.
  static testing_support::GeneratedFixtures state;
  return testing_support::generated_fixture_dir(state, "gen_onnx_fixtures.py", "spm", "numpy, onnx, sentencepiece",
                                                failure);
}

TEST(SentencePieceExport, IdsAndTextsAgreeWithSentencePiece) {
  testing_support::FixtureFailure failure;
  const auto dir = sentencepiece_dir(&failure);
  // An empty path means there are no fixtures, so this has to come before `cases.json` is read
  // from it.
  VORELLE_END_WITHOUT_FIXTURES(dir.empty(), failure);
  const json cases = json::parse(testing_support::read_file(dir / "cases.json"));
  // Both forms of the file are held to the same expected ids, apart from the cases skipped below.
  for (const char* file : {"tokenizer.json", "tokenizer_split.json"}) {
    auto tok = Tokenizer::from_file(dir / file);
    ASSERT_TRUE(tok.ok()) << file << ": " << tok.error();
    for (const json& c : cases) {
      const std::string text = c["text"];
      // The newer form keeps a leading space of its own; it serves plain text.
      if (std::string(file) == "tokenizer_split.json" && !c["plain"].get<bool>()) continue;
      std::vector<std::uint32_t> want = c["ids"].get<std::vector<std::uint32_t>>();
      want.push_back(1);  // "</s>" from the template
      auto enc = tok->encode(text, true);
      ASSERT_TRUE(enc.ok()) << enc.error();
      EXPECT_EQ(enc->ids, want) << file << ": " << text;
      // One entry of 1 per id, the closing token included: these files must add no padding.
      EXPECT_EQ(enc->attention_mask, std::vector<std::uint32_t>(want.size(), 1));
      // SentencePiece writes an unknown piece as " ⁇ "; the file's decoding
      // skips it as a special token.
      if (c["has_unknown"].get<bool>()) continue;
      // `want` still ends in the closing id 1, which the `true` argument asks to leave out of the
      // text.
      auto text_back = tok->decode(want, true);
      ASSERT_TRUE(text_back.ok()) << text_back.error();
      EXPECT_EQ(*text_back, c["decoded"].get<std::string>()) << file << ": " << text;
    }
  }
}

// Builds a small Unigram file. A piece's id is its position in `vocab`, so "<unk>" has to come
// first: both `unk_id` and the added token point at id 0.
json unigram_file(json vocab, json extra = json::object()) {
  json doc = {{"model", {{"type", "Unigram"}, {"unk_id", 0}, {"vocab", vocab}}},
              {"pre_tokenizer", {{"type", "Metaspace"}, {"replacement", "\u2581"}, {"add_prefix_space", true}}},
              {"decoder", {{"type", "Metaspace"}, {"replacement", "\u2581"}, {"add_prefix_space", true}}},
              {"added_tokens", json::array({{{"id", 0}, {"content", "<unk>"}, {"special", true}}})}};
  // `update` replaces whole top-level keys without merging into them. A `pre_tokenizer` in `extra`
  // therefore takes the place of the default one, and a `model` would drop the vocabulary.
  doc.update(extra);
  return doc;
}

TEST(Unigram, BestPathAndUnknownCharacters) {
  // Ids follow the order here: "<unk>" 0, the bare marker 1, marker-a 2, b 3, marker-ab 4, a 5,
  // marker-b 6. The path with the highest sum of scores wins.
  const json vocab = json::array({json::array({"<unk>", 0.0}), json::array({"\u2581", -2.0}),
                                  json::array({"\u2581a", -1.0}), json::array({"b", -1.0}),
                                  json::array({"\u2581ab", -1.5}), json::array({"a", -3.0}),
                                  json::array({"\u2581b", -2.5})});
  auto tok = Tokenizer::from_json(unigram_file(vocab).dump());
  ASSERT_TRUE(tok.ok()) << tok.error();
  struct Case {
    std::string text;
    std::vector<std::uint32_t> ids;
    std::vector<std::string> tokens;
  } cases[] = {
      {"ab", {4}, {"\u2581ab"}},                              // -1.5 beats -1 + -1
      {"ab b", {4, 6}, {"\u2581ab", "\u2581b"}},
      // Unknown characters next to each other make one unknown token.
      {"axyb", {2, 0, 3}, {"\u2581a", "xy", "b"}},
      {"", {}, {}},
  };
  // "ab b" becomes marker-ab and marker-b once a marker is put in front and the blank is turned
  // into one. The second word takes id 6 because -2.5 beats the bare marker plus b, -2 + -1 = -3.
  for (const auto& c : cases) {
    auto enc = tok->encode(c.text, true);
    ASSERT_TRUE(enc.ok()) << enc.error();
    EXPECT_EQ(enc->ids, c.ids) << c.text;
    // An unknown run has the id of "<unk>" but keeps its own text as its token: "xy", not "<unk>".
    EXPECT_EQ(enc->tokens, c.tokens) << c.text;
  }
  // Metaspace decoding: the first piece loses its leading marker, the
  // special "<unk>" is dropped when asked.
  EXPECT_EQ(tok->decode({4, 6, 0}, true).value(), "ab b");
  EXPECT_EQ(tok->decode({4, 6, 0}, false).value(), "ab b<unk>");
  EXPECT_EQ(tok->decode({99, 3}, true).value(), "b");  // an id without a token is passed over

  // A file without `unk_id` still loads. The error comes from `encode`, and only when a character
  // has no piece, so a successful load does not promise that every text can be encoded.
  json no_unk = unigram_file(vocab);
  no_unk["model"].erase("unk_id");
  auto strict = Tokenizer::from_json(no_unk.dump());
  ASSERT_TRUE(strict.ok()) << strict.error();
  auto failed = strict->encode("xy", false);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Encountered an unknown token but `unk_id` is missing");
}

TEST(Unigram, ByteFallbackForUnknownText) {
  json vocab = json::array({json::array({"<unk>", 0.0}), json::array({"\u2581", -1.0})});
  // The byte pieces are added in order after two entries, so byte b gets id 2 + b. The expected
  // ids below rely on this.
  for (int b = 0; b < 256; ++b) {
    char name[8];
    // The longest name, such as "<0xC3>", is six characters plus the terminator, which fits in
    // eight. The upper-case, two-digit form is the spelling the tokenizer has to look up.
    std::snprintf(name, sizeof name, "<0x%02X>", b);
    vocab.push_back(json::array({name, -5.0}));
  }
  json doc = unigram_file(vocab);
  // Set inside the finished document, because passing `model` through `extra` would replace the
  // whole model, vocabulary included.
  doc["model"]["byte_fallback"] = true;
  auto tok = Tokenizer::from_json(doc.dump());
  ASSERT_TRUE(tok.ok()) << tok.error();
  // é is C3 A9 in UTF-8, so its pieces are 2 + 195 = 197 and 2 + 169 = 171. The marker has a piece
  // of its own and needs no fallback.
  auto enc = tok->encode("\u00e9", false);
  ASSERT_TRUE(enc.ok());
  // "▁" then the two bytes of é.
  EXPECT_EQ(enc->ids, (std::vector<std::uint32_t>{1, 2 + 0xC3, 2 + 0xA9}));
}

TEST(PreTokenizers, MetaspaceAndWhitespaceSplit) {
  // Both a and marker-a are pieces, so the tokens show whether a marker was put before a word.
  // Joined, marker-a scores -1 against -2 for its two parts, so it stays whole.
  const json vocab = json::array({json::array({"<unk>", 0.0}), json::array({"\u2581", -1.0}),
                                  json::array({"\u2581a", -1.0}), json::array({"a", -1.0})});
  struct Case {
    json pre_tokenizer;
    std::string text;
    std::vector<std::string> tokens;
  } cases[] = {
      // Every space becomes the marker; each word starts at one.
      {{{"type", "Metaspace"}, {"replacement", "\u2581"}, {"prepend_scheme", "always"}, {"split", true}},
       " a  a", {"\u2581a", "\u2581", "\u2581a"}},
      {{{"type", "Metaspace"}, {"replacement", "\u2581"}, {"prepend_scheme", "never"}, {"split", true}},
       "a a", {"a", "\u2581a"}},
      {{{"type", "Metaspace"}, {"replacement", "\u2581"}, {"add_prefix_space", false}}, "a", {"a"}},
      {{{"type", "Sequence"},
        {"pretokenizers",
         json::array({{{"type", "WhitespaceSplit"}},
                      {{"type", "Metaspace"}, {"replacement", "\u2581"}, {"add_prefix_space", true}}})}},
       " a \t a ", {"\u2581a", "\u2581a"}},
  };
  // In the first case the text already starts with a blank, so "always" adds no second marker:
  // three blanks give three markers. With "never", the first word stays bare. In the sequence,
  // white space is dropped first and Metaspace then marks each remaining word, so the tab leaves
  // no trace.
  for (const auto& c : cases) {
    auto tok = Tokenizer::from_json(unigram_file(vocab, {{"pre_tokenizer", c.pre_tokenizer}}).dump());
    ASSERT_TRUE(tok.ok()) << tok.error();
    auto enc = tok->encode(c.text, false);
    ASSERT_TRUE(enc.ok()) << enc.error();
    EXPECT_EQ(enc->tokens, c.tokens) << c.pre_tokenizer.dump();
  }
  auto first = Tokenizer::from_json(
      unigram_file(vocab, {{"pre_tokenizer", {{"type", "Metaspace"}, {"replacement", "\u2581"}, {"prepend_scheme", "first"}}}})
          .dump());
  // An unknown scheme refuses the file on load, before any text could be split in the wrong way.
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), "unsupported prepend_scheme `first`");
}

TEST(Normalizers, ReplaceStripAndAnEmptyCharacterMap) {
  const json vocab = json::array({json::array({"<unk>", 0.0}), json::array({"\u2581", -1.0}),
                                  json::array({"\u2581a", -1.0}), json::array({"\u2581b", -1.0})});
  const json normalizer = {
      {"type", "Sequence"},
      {"normalizers", json::array({{{"type", "Precompiled"}, {"precompiled_charsmap", ""}},
                                   {{"type", "Strip"}, {"strip_left", false}, {"strip_right", true}},
                                   {{"type", "Replace"}, {"pattern", {{"Regex", " {2,}"}}}, {"content", " "}},
                                   {{"type", "Replace"}, {"pattern", {{"String", "c"}}}, {"content", "b"}}})}};
  auto tok = Tokenizer::from_json(unigram_file(vocab, {{"normalizer", normalizer}}).dump());
  ASSERT_TRUE(tok.ok()) << tok.error();
  // The steps run in the order listed. Strip removes the two trailing blanks, giving "a   c"; the
  // regex shrinks the inner run, giving "a c"; the last step turns c into b. Without Strip, the
  // trailing run would become one blank and add a bare marker at the end.
  auto enc = tok->encode("a   c  ", false);
  ASSERT_TRUE(enc.ok()) << enc.error();
  EXPECT_EQ(enc->tokens, (std::vector<std::string>{"\u2581a", "\u2581b"}));

  json broken = unigram_file(vocab, {{"normalizer", {{"type", "Precompiled"}, {"precompiled_charsmap", "AQ=="}}}});
  auto bad = Tokenizer::from_json(broken.dump());
  // A map that cannot be read fails the load, so no tokenizer exists that would skip this step.
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "invalid `precompiled_charsmap`: too short");
}

TEST(WordLevel, WholeWordsAndBlankJoinedDecoding) {
  const json doc = {
      {"added_tokens", json::array({{{"id", 0}, {"content", "<pad>"}, {"special", true}},
                                    {{"id", 1}, {"content", "</s>"}, {"special", true}}})},
      {"pre_tokenizer", {{"type", "WhitespaceSplit"}}},
      {"post_processor",
       {{"type", "TemplateProcessing"},
        {"single", json::array({{{"Sequence", {{"id", "A"}, {"type_id", 0}}}},
                                {{"SpecialToken", {{"id", "</s>"}, {"type_id", 0}}}}})},
        {"special_tokens", {{"</s>", {{"id", "</s>"}, {"ids", {1}}, {"tokens", {"</s>"}}}}}}}},
      {"model", {{"type", "WordLevel"}, {"vocab", {{"<pad>", 0}, {"</s>", 1}, {"<unk>", 2}, {"He", 3}, {"goes", 4}}},
                 {"unk_token", "<unk>"}}}};
  auto tok = Tokenizer::from_json(doc.dump());
  ASSERT_TRUE(tok.ok()) << tok.error();
  // The double blank makes no empty word. WhitespaceSplit leaves the full stop on "home.", which
  // is not in the vocabulary, so the word becomes 2. The template then appends 1.
  auto enc = tok->encode("He  goes home.", true);
  ASSERT_TRUE(enc.ok());
  EXPECT_EQ(enc->ids, (std::vector<std::uint32_t>{3, 4, 2, 1}));
  // Here an unknown word shows as "<unk>", whereas the Unigram model keeps the original text.
  EXPECT_EQ(enc->tokens, (std::vector<std::string>{"He", "goes", "<unk>", "</s>"}));
  // Without a decoder the tokens are joined with single blanks.
  EXPECT_EQ(tok->decode({0, 3, 4, 1}, true).value(), "He goes");
  // Ids 0 and 1 are marked special in `added_tokens`, so they show up only when `decode` is not
  // asked to skip such tokens.
  EXPECT_EQ(tok->decode({0, 3, 4, 1}, false).value(), "<pad> He goes </s>");
  EXPECT_EQ(tok->id_to_token(4), "goes");
  EXPECT_EQ(tok->id_to_token(9), std::nullopt);

  // A decoder this reader does not run leaves encoding alone.
  json other = doc;
  other["decoder"] = {{"type", "ByteLevel"}};
  auto tok2 = Tokenizer::from_json(other.dump());
  ASSERT_TRUE(tok2.ok());
  EXPECT_TRUE(tok2->encode("He", true).ok());
  // The decoder type is refused only here, when it is needed. An unsupported pre-tokenizer
  // setting, by contrast, fails the load.
  auto decoded = tok2->decode({3}, true);
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error(), "unsupported decoder type `ByteLevel`");
}

}  // namespace
