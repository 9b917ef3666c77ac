// The safety filter over one sentence's changes.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "writing_assistant/span_filter.h"

namespace {

namespace sf = writing_assistant::span_filter;
using sf::GecUiSpan;

// Each row gives a replacement and the range it covers, counted in UTF-16 units with the end
// excluded. An emoji takes two units, so the range 1 to 2 in the last row cuts it in half. In the
// row about the welded letter, 3 to 6 takes "go" and the space behind it, which would give "He
// goeshome.".
TEST(SpanFilter, SafeAndUnsafeSpans) {
  struct Case {
    const char* why;
    std::string sentence;
    GecUiSpan span;
    bool safe;
  } cases[] = {
      {"plain word fix", "He go home.", {"goes", 3, 5}, true},
      {"only space added", "I cannot go.", {"can not", 2, 8}, true},
      {"a word split otherwise", "I dont go.", {"do not", 2, 6}, false},
      {"split at an apostrophe", "I don't go.", {"do not", 2, 7}, true},
      {"split at a right single quotation mark", "I don\u2019t go.", {"do not", 2, 7}, true},
      {"two short words", "teh cat", {"the", 0, 3}, true},
      {"an unrelated word", "a big house here", {"building", 6, 11}, false},
      {"a similar word", "the colour red", {"color", 4, 10}, true},
      {"deleted at the start", "So he went.", {"", 0, 3}, true},
      {"a letter welded onto the next word", "He go home.", {"goes", 3, 6}, false},
      {"a longer form of another word of the sentence", "The model fits the data.", {"models", 15, 23}, false},
      {"the same span with other words", "The model fits the data.", {"the figures", 15, 23}, true},
      {"starts inside a word", "He go home.", {"o", 4, 5}, false},
      {"empty range", "He go home.", {"x", 3, 3}, false},
      {"beyond the sentence", "He go home.", {"x", 9, 20}, false},
      {"inside a surrogate pair", "\U0001F600 go", {"x", 1, 2}, false},
  };
  // EXPECT rather than ASSERT, so one failing row does not hide the others.
  for (const auto& c : cases) EXPECT_EQ(sf::span_is_safe(c.sentence, c.span), c.safe) << c.why;
}

TEST(SpanFilter, WholeSentenceRewriteDropsEverySpan) {
  // The filter also takes the whole corrected sentence, because it weighs how much changed overall
  // before it looks at single spans. Here "goes" adds two characters to a sentence of eleven, and
  // the span stays.
  const std::vector<GecUiSpan> spans{{"goes", 3, 5}};
  EXPECT_EQ(sf::filter_gec_ui_spans("He go home.", "He goes home.", spans), spans);
  // A third or more of the characters changed: not even the sensible fix stays.
  EXPECT_TRUE(sf::filter_gec_ui_spans("He go home.", "They all went back there.", spans).empty());
  // Only the unsafe ones go otherwise, in order.
  const std::vector<GecUiSpan> mixed{{"the", 0, 3}, {"o", 5, 6}, {"cats", 4, 7}};
  // The middle span covers only the "a" of "cat", so it begins inside a word and goes. The spans
  // around it start and end at word edges and keep their order.
  EXPECT_EQ(sf::filter_gec_ui_spans("teh cat sat", "the cats sat", mixed),
            (std::vector<GecUiSpan>{{"the", 0, 3}, {"cats", 4, 7}}));
  // No spans in gives no spans out, even though the two sentences have nothing in common.
  EXPECT_TRUE(sf::filter_gec_ui_spans("a", "b", {}).empty());
}

TEST(SpanFilter, EchoesAndJunctions) {
  // The arguments are the sentence, the replaced text and the replacement. "models" begins with
  // "model", which stands elsewhere in the sentence, so it counts as an echo.
  EXPECT_TRUE(sf::replacement_echoes_other_sentence_token("The model fits the data.", "the data", "models"));
  // The test runs one way: "mod" is shorter than "model" and does not continue it.
  EXPECT_FALSE(sf::replacement_echoes_other_sentence_token("The model fits the data.", "the data", "mod"));
  // The replaced text itself (or a word it contains) is no echo.
  EXPECT_FALSE(sf::replacement_echoes_other_sentence_token("Data fits the data.", "the data", "datasets"));
  // The characters that would meet at one edge of a replacement; nullopt means there is no
  // neighbour on that side. Two letters or digits must not meet, and accented letters count as
  // letters.
  struct Junction {
    std::optional<char32_t> left, right;
    bool ok;
  } junctions[] = {
      {U'a', U'b', false}, {U'1', U'a', false}, {U'\u00e9', U'x', false}, {U'a', U' ', true},
      {U',', U'a', true},  {std::nullopt, U'a', true}, {U'a', std::nullopt, true},
  };
  for (const auto& j : junctions) EXPECT_EQ(sf::junction_chars_ok(j.left, j.right), j.ok);
  // "go" has a space on both sides, so "goes" touches no word.
  EXPECT_TRUE(sf::replacement_junction_safe("He go home.", 3, 5, "goes"));
  // The range starts at the space, so the "e" of "He" would meet the "X".
  EXPECT_FALSE(sf::replacement_junction_safe("He go home.", 2, 5, "Xgoes"));
  // Deleting "go " leaves the space after "He" in front of "home", so no words run together.
  EXPECT_TRUE(sf::replacement_junction_safe("He go home.", 3, 6, ""));
}

// The network writes nothing for what its vocabulary lacks: a change that
// only drops such characters (an emoji, a rare symbol) is no correction.
TEST(SpanFilter, DeletionsOfCharactersTheNetworkCannotReadAreDropped) {
  // Takes the place of the tokenizer: just these two characters count as unknown.
  const sf::UnknownCharacter unknown = [](char32_t cp) { return cp == U'\U0001F355' || cp == U'\u2603'; };
  // dropped is true when the replacement equals the text apart from white space and unknown
  // characters. Losing one known character, such as the "x" before the emoji, makes it an ordinary
  // change again.
  struct Case {
    const char* why;
    std::string span_text, replacement;
    bool dropped;
  } cases[] = {
      {"an emoji between spaces", " \U0001F355 ", "  ", true},
      {"an emoji and its space", "\U0001F355 ", "", true},
      {"two unknown characters", "\U0001F355\u2603", "", true},
      {"an unknown character beside a kept word", "cat\U0001F355", "cat", true},
      {"only white space removed", "a  b", "a b", false},
      {"a known character removed", "the the", "the", false},
      {"an unknown and a known character removed", "x\U0001F355", "", false},
      {"something added", "\U0001F355", "a", false},
      {"a replacement in another order", "ab\U0001F355", "ba", false},
      {"no change at all", "a", "a", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sf::removes_only_unknown_characters(c.span_text, c.replacement, unknown), c.dropped) << c.why;

  // Through the filter: the emoji's deletion goes, a real fix stays.
  const std::string sentence = "I like \U0001F355 and he go home.";
  // The emoji fills units 7 and 8, so 6 to 10 is the emoji with the spaces around it, and "go"
  // starts at 17 rather than 16.
  const std::vector<GecUiSpan> spans = {{"  ", 6, 10}, {"goes", 17, 19}};
  // The sentence is passed as its own correction, so the limit on rewriting cannot remove anything
  // and the last argument alone makes the difference.
  ASSERT_EQ(sf::filter_gec_ui_spans(sentence, sentence, spans).size(), 2u);  // kept without the tokenizer's word
  const std::vector<GecUiSpan> kept = sf::filter_gec_ui_spans(sentence, sentence, spans, unknown);
  // Fatal, because the next line reads the first element.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].replacement, "goes");
}

}  // namespace
