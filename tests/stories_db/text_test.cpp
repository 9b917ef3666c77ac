// The text rules of a document's LaTeX source.

#include "stories_db/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "stories_db/stories_db.h"

namespace {

using stories_db::document_body;
using stories_db::extract_braced_after_needle;
using stories_db::extract_title;
using stories_db::is_tex_structural_junk;
using stories_db::word_count;

// The newlines around the body are part of what document_body returns, so a body built here starts
// with an empty line and a trailing % comment ends before the end marker.
std::string in_body(const std::string& body) {
  return "\\documentclass{article}\n\\begin{document}\n" + body + "\n\\end{document}";
}

// Each marker is optional by itself. Without a begin marker the body starts at the first
// character, and without an end marker it runs to the last one, so text with neither comes back
// whole.
TEST(DocumentBody, CutsAtFirstBeginAndLastEnd) {
  struct Case {
    std::string content, body;
  } cases[] = {
      {"A\\begin{document}B\\end{document}C", "B"},
      {"no markers at all", "no markers at all"},
      {"x\\end{document}y\\end{document}", "x\\end{document}y"},
      {"p\\begin{document}a\\begin{document}b", "a\\begin{document}b"},
  };
  for (const auto& c : cases) EXPECT_EQ(document_body(c.content), c.body) << c.content;
}

// An apostrophe or hyphen joins only when a single one stands between letters: a-b-c is one word,
// while a--b is two. A Han character counts as a word by itself, so two of them followed by abc
// give three. An escaped percent sign starts no comment: in the row with 50\%% the second sign
// does, leaving 50 and kept.
TEST(WordCount, CountsProseAndLeavesMarkupOut) {
  struct Case {
    std::string body;
    std::uint32_t words;
  } cases[] = {
      {"Good words, it's 2024.", 4},
      {"well-known e-mail x_y", 3},
      {"it\xE2\x80\x99s a-b-c", 2},                 // right single quotation mark joins
      {"a--b 'quoted'", 3},                        // two joiners in a row do not join
      {"\xE6\xB1\x89\xE5\xAD\x97" "abc", 3},        // two Han characters and one word
      // Punctuation that Han text uses is not of the Han script: only the
      // two ideographs count.
      {"\xE4\xBD\xA0\xE5\xA5\xBD\xE3\x80\x82\xE3\x80\x81\xE3\x80\x8C\xE3\x80\x8D", 2},
      {"\xCE\xB1\xCE\xB2\xCE\xB3 \xD9\xA1\xD9\xA2", 2},  // Greek letters, Arabic-Indic digits
      {"Energy $E=mc^2$ is \\textbf{big}.", 3},
      {"\\cite{key} \\label{eq:1}", 0},
      {"\\begin{equation}a + b = \\text{many words here}\\end{equation}", 0},
      {"\\begin{align*}x\\\\y\\end{align*}after", 1},
      {"\\[ x y z \\] $$a b$$ word", 1},
      {"\\begin{thebibliography}{9}\\bibitem{a} Some Author\\end{thebibliography}Done", 1},
      {"Text % hidden words\nMore", 2},
      {"50\\% off", 2},
      {"%%x y\nz", 1},
      {"50\\%% gone\nkept", 2},
      {"\xC3\xA9%hidden", 1},
      {"\\section{Intro}", 1},
      {"\\emph[opt]{word} \\item[x] \\\\", 1},
      {"See \\vorellecite{r1}{c1}{p. 3} here", 2},
      {"\\begin {itemize} one \\end {itemize}", 1},
      {"", 0},
  };
  // word_count takes a whole document, so the preamble added by the wrapper must count for
  // nothing; the empty body, which expects 0, checks this.
  for (const auto& c : cases) EXPECT_EQ(word_count(in_body(c.body)), c.words) << c.body;
}

TEST(WordCount, NewDocumentHasNoWordsAndReadingTimeRoundsUp) {
  EXPECT_EQ(word_count(stories_db::kNewDocumentContent), 0u);
  // Pins the length in bytes, so an edit to the new document's text that changes its size fails
  // here.
  EXPECT_EQ(stories_db::kNewDocumentContent.size(), 525u);
  EXPECT_EQ(stories_db::reading_time_minutes(0), 0u);
  EXPECT_EQ(stories_db::reading_time_minutes(1), 1u);
  EXPECT_EQ(stories_db::reading_time_minutes(400), 2u);
  EXPECT_EQ(stories_db::reading_time_minutes(401), 3u);
  // The rate is 200 words a minute, rounded up, so 401 words take 3 minutes. At the largest 32-bit
  // count, adding 199 before dividing would wrap to 198 in 32 bits and give 0 instead of 21474837.
  EXPECT_EQ(stories_db::reading_time_minutes(4294967295u), 21474837u);
}

// A title command comes first, then a heading, then the first line of plain text, and Untitled
// when none of them gives a title. An empty heading falls through to the text line below it.
TEST(ExtractTitle, TakesTheFirstRuleThatGivesATitle) {
  const std::string hundred(100, 'x');
  std::string han100;
  // Three bytes a character: the limit of 80 must leave 240 bytes here, so a cut made by bytes
  // would fail.
  for (int i = 0; i < 100; ++i) han100 += "\xE6\xB1\x89";
  std::string han80;
  for (int i = 0; i < 80; ++i) han80 += "\xE6\xB1\x89";
  struct Case {
    std::string content, title;
  } cases[] = {
      {"\\documentclass{article}\\title{My Paper}\\begin{document}\\section{Other}\\end{document}", "My Paper"},
      {"\\title{ A \\par }\\begin{document}x\\end{document}", "A"},
      // A title command in the body still counts when the preamble has none.
      {in_body("\\title{Late Title}\nText"), "Late Title"},
      // The earliest heading wins, not the higher level.
      {in_body("\\subsection{First}\n\\section{Second}"), "First"},
      {in_body("\\section*{Starred}\ntext"), "Starred"},
      // A heading whose argument is junk gives way to the next heading.
      {in_body("\\section{}}\n\\subsection{Real}"), "Real"},
      // A heading competes at its first occurrence even when only a later one closes.
      {in_body("\\section{Open \\subsection{Mid} \\section{Closed}"), "Closed"},
      {in_body("\\section{}\nWords here"), "Words here"},
      {in_body("% a comment\n\\noindent text"), "Untitled"},
      {in_body("\n  Results of the study  \r\nmore"), "Results of the study"},
      {in_body("}\n{}\\par\nLater words"), "Untitled"},
      {in_body(hundred), std::string(80, 'x')},
      {"\\title{" + han100 + "}", han80},
      {"", "Untitled"},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_title(c.content), c.title) << c.content;
}

// Closing braces, with or without a comment after them, are junk, and so is the empty string. A
// comment alone, blanks, or an opening brace are not.
TEST(StructuralJunk, BracesOnlyBeforeAComment) {
  struct Case {
    std::string text;
    bool junk;
  } cases[] = {
      {"", true},    {"}", true},     {"} % note", true}, {"}}", true},
      {"{ }", false}, {"%", false},   {"   ", false},     {"{x}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_tex_structural_junk(c.text), c.junk) << "'" << c.text << "'";
}

// Nested braces are balanced and an escaped brace does not close the argument, but a brace after
// an escaped backslash does. When one occurrence never closes, the next is tried. A blank argument
// gives an empty string, which differs from nullopt, the answer when nothing closes or the needle
// is absent.
TEST(BracedArgument, NestedEscapedAndRetried) {
  struct Case {
    std::string text;
    std::optional<std::string> arg;
  } cases[] = {
      {"\\title{A {B} C}", "A {B} C"},
      {"\\title{A \\} B}", "A \\} B"},
      {"\\title{a\\\\}", "a\\\\"},
      {"\\title{never closed \\title{Second}", "Second"},
      {"\\title{ }", ""},
      {"\\title{open {", std::nullopt},
      {"no needle", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_braced_after_needle(c.text, "\\title{"), c.arg) << c.text;
}

}  // namespace
