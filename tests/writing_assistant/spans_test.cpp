// The editor's spans from the paragraph's changes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json.h"
#include "writing_assistant/gec_span_postprocess.h"

namespace {

namespace pp = writing_assistant::gec_span_postprocess;
using pp::GecUiSpan;

// The spans as the editor receives them.
std::string spans_json(const std::string& paragraph, const std::vector<GecUiSpan>& spans) {
  // Comparing the JSON text checks the order of the spans, their severity and message as well as
  // the ranges.
  return platform::json::to_json(pp::grammar_spans_from_ui_spans(paragraph, spans));
}

// The expected JSON for one span; true gives an error called Spelling, false a warning called
// Grammar. The replacement is not escaped, so it must hold no quotes or backslashes.
std::string span(std::size_t start, std::size_t end, const char* replacement, bool spelling) {
  return "{\"start\":" + std::to_string(start) + ",\"end\":" + std::to_string(end) + ",\"severity\":\"" +
         (spelling ? "error\",\"message\":\"Spelling\"" : "warning\",\"message\":\"Grammar\"") +
         ",\"ruleId\":\"gec.t5\",\"replacement\":\"" + replacement + "\"}";
}

TEST(EditorSpans, JoiningCitationsDropsAndKinds) {
  // The first "go" ends at 5 and 31 commas follow, so the second one starts at 36. The gap holds
  // nothing but punctuation, which leaves its length as the one reason not to join.
  const std::string far = "He go" + std::string(31, ',') + "go home.";
  // Ranges exclude their end. A join copies the text between the two changes: 3 to 5 and 7 to 9
  // become 3 to 9 with "goes, went", and as that is more than one word it is reported as Grammar.
  // Peeling a citation moves the range as well: "[3], result" over 9 to 21 shrinks to "result"
  // over 14 to 21. An expected "[]" means that the change is dropped altogether.
  struct Case {
    const char* why;
    std::string paragraph;
    std::vector<GecUiSpan> spans;
    std::string json;
  } cases[] = {
      {"joined across a comma and a space", "He go, go home.", {{"goes", 3, 5}, {"went", 7, 9}},
       "[" + span(3, 9, "goes, went", false) + "]"},
      {"a word between: not joined", "He go so go home.", {{"goes", 3, 5}, {"went", 9, 11}},
       "[" + span(3, 5, "goes", true) + "," + span(9, 11, "went", true) + "]"},
      {"more than 30 units apart: not joined", far, {{"goes", 3, 5}, {"went", 36, 38}},
       "[" + span(3, 5, "goes", true) + "," + span(36, 38, "went", true) + "]"},
      {"a citation kept out of both sides", "These results [12] show it.", {{"result [12]", 6, 18}},
       "[" + span(6, 13, "result", true) + "]"},
      {"a citation the replacement dropped", "These results [12] show it.", {{"result", 6, 18}},
       "[" + span(6, 13, "result", true) + "]"},
      {"a leading citation", "As shown [3], results vary.", {{"[3], result", 9, 21}},
       "[" + span(14, 21, "result", true) + "]"},
      {"an acronym", "We used DNA here.", {{"RNA", 8, 11}}, "[]"},
      {"a number", "It grew 3.5% more.", {{"35%", 8, 12}}, "[]"},
      {"an abbreviation", "See e.g. this.", {{"eg", 4, 8}}, "[]"},
      {"et al.", "Smith et al. wrote.", {{"and others", 6, 12}}, "[]"},
      {"case only", "I saw The cat.", {{"the", 6, 9}}, "[]"},
      {"a term's shape", "The mRNA level rose.", {{"mRNAs", 4, 8}}, "[]"},
      {"a code", "Use the A4 sheet.", {{"A5", 8, 10}}, "[]"},
      {"a name inside a sentence", "We went to Paris yesterday.", {{"Parris", 11, 16}}, "[]"},
      {"a capital at the paragraph's start", "Their house is red.", {{"There", 0, 5}},
       "[" + span(0, 5, "There", true) + "]"},
      {"a capital after a full stop", "It rains. Their house is red.", {{"There", 10, 15}},
       "[" + span(10, 15, "There", true) + "]"},
      {"a word that occurs twice", "The model is a model here.", {{"models", 15, 20}}, "[]"},
      {"a misspelt word", "I recieve it.", {{"receive", 2, 9}}, "[" + span(2, 9, "receive", true) + "]"},
      {"a comma deleted", "I think, that it works.", {{"", 7, 8}}, "[" + span(7, 8, "", false) + "]"},
      {"nothing changed after peeling", "Seen [4] here.", {{"[4]", 5, 8}}, "[]"},
      {"no changes", "Anything.", {}, "[]"},
  };
  // Each row runs the whole path from changes to JSON, so a drop, a peel or a join shows up as
  // different text.
  for (const auto& c : cases) EXPECT_EQ(spans_json(c.paragraph, c.spans), c.json) << c.why;
}

// The spans built as the changes come in are, after each change, those of
// all the changes so far: joins reach back over the last span, and a span a
// later change joins is not answered twice.
TEST(EditorSpans, BuiltAsTheChangesComeIn) {
  const std::string paragraph = "He go, go home. The mRNA go home again, then they goes. I recieve it [12]. Done.";
  const std::vector<GecUiSpan> changes = {
      {"goes", 3, 5}, {"went", 7, 9}, {"walks", 25, 27}, {"go", 50, 54}, {"receive [12]", 58, 71}, {"", 71, 72}};
  // One builder lives through the whole loop; a new one for each round would not test the joining
  // with earlier spans.
  pp::GrammarSpanBuilder builder(paragraph);
  // n counts the changes added so far, so the newest is at n - 1.
  for (std::size_t n = 1; n <= changes.size(); ++n) {
    builder.add(changes[n - 1]);
    const std::vector<GecUiSpan> so_far(changes.begin(), changes.begin() + static_cast<std::ptrdiff_t>(n));
    // The expected value is worked out afresh from the first n changes. In the second round "went"
    // at 7 to 9 joins "goes" at 3 to 5, so the builder has to replace the span it gave in the
    // first round, not add another.
    EXPECT_EQ(platform::json::to_json(builder.spans()), spans_json(paragraph, so_far)) << n;
  }
}

TEST(EditorSpans, TokenTests) {
  // Spaces around the word do not count, and full stops, slashes, hyphens and apostrophes may
  // stand inside it. A comma or an inner space makes it more than one token.
  struct Case {
    std::string text;
    bool single;
  } tokens[] = {
      {" don't ", true}, {"e.g.", true}, {"and/or", true}, {"x-ray", true}, {"two words", false}, {"", false},
      {"a,b", false},    {"\u00fcber", true},
  };
  for (const auto& t : tokens) EXPECT_EQ(pp::is_single_lexical_token(t.text), t.single) << t.text;
  struct Term {
    std::string word, before;
    bool term;
  } terms[] = {
      {"mRNA", "", true}, {"caf\u00e9", "", true}, {"Paris", "We saw ", true}, {"Paris", "It rained. ", false},
      {"Paris", "", false}, {"Paris", "Why? ", false}, {"Paris", "\u3002 ", false}, {"house", "a ", false},
  };
  for (const auto& t : terms) EXPECT_EQ(pp::is_likely_domain_term(t.word, t.before), t.term) << t.word << "|" << t.before;
  // True needs the word at least twice, whatever its case.
  EXPECT_TRUE(pp::token_occurrences_case_insensitive("Model one, model two.", "MODEL"));
  // Whole words are compared, so "models" is no second "model".
  EXPECT_FALSE(pp::token_occurrences_case_insensitive("Model one, models two.", "model"));
}

}  // namespace
