/*
 * Checks text clean-up for PDF extraction by comparing whole output strings, so spaces and line
 * feeds count as much as words. A table of cases drives the complete normaliser, where several
 * rules act on one input and a row records their combined result. Separate tests then call single
 * steps and line classifiers directly, which exposes behaviour the combined result would hide. The
 * tests share only the constant table and can run in any order.
 */
#include <gtest/gtest.h>

#include "utils/pdf.h"

namespace {

using utils::pdf::normalize_extracted_pdf_text;

// One table row, filled by position. All three members have the same type, so swapping two of them
// in a row still compiles. The pointers refer to string literals, so nothing is owned or freed.
struct Case {
  const char* input;
  const char* output;
  // Printed only when the row fails, to name the rule at stake; it takes no part in the
  // comparison.
  const char* shows;
};

// Rows go through the whole normaliser, so a change to one rule can alter rows written for
// another. In the first row "exam- ple" closes up within its line, "hyphen-" takes in "ated" from
// the next, and the remaining line breaks turn into spaces. A paragraph gap comes out as three
// line feeds, which is why "A\n\nB" gains one and "A\n\n\n\nB" loses one.
const Case kCases[] = {
    {"The exam- ple shows\nhyphen-\nated words here\nnext line", "The example shows hyphenated words here next line",
     "in-line and line-end hyphen joins, then a soft wrap"},
    {"inter-\nnational rela- tions\nx", "international rela- tions x",
     "the line taken in by a hyphen join is not searched for in-line hyphens"},
    {"Pre--\ncise\n\nend", "Precise\n\n\nend", "all trailing hyphens go; a blank line becomes two"},
    {"experimen-\ntal in-\ntervals", "experimental intervals", "a joined line that ends in a hyphen joins again"},
    {"in-\nter-\n\nnext", "inter-\n\n\nnext", "the hyphen chain stops at a blank line"},
    {"well- known result\nA- B", "wellknown result\nAB", "the in-line join also fuses compounds"},
    {"intro [1] A. Smith. [2] B. Jones. [3] C. Lee.", "intro\n[1] A. Smith.\n[2] B. Jones.\n[3] C. Lee.",
     "bracketed reference run"},
    {"see [1] and [2] only", "see [1] and [2] only", "two markers are not a run"},
    {"text. 1. Smith, J. A paper. 2. Doe, K. Another. 3. Roe, P. Third.",
     "text.\n1. Smith, J. A paper.\n2. Doe, K. Another.\n3. Roe, P. Third.", "numbered reference run"},
    {"We thank all. Acknowledgments We thank the lab. Funding Information This work was funded.",
     "We thank all.\nAcknowledgments\nWe thank the lab.\nFunding Information\nThis work was funded.",
     "heading splits; the longer heading wins its tie"},
    {"Intro text. References", "Intro text.\nReferences", "a heading at the line's end"},
    {"This is a long line of body text that wraps\nacross two lines.\nNext paragraph starts here.",
     "This is a long line of body text that wraps across two lines.\nNext paragraph starts here.",
     "soft wrap joined; a line after a full stop is not"},
    {"Short title\nlowercase follows", "Short title lowercase follows", "a short line joins a lowercase continuation"},
    {"Short title\nCapital follows", "Short title\nCapital follows", "but not a capitalised one"},
    {"A\n\nB", "A\n\n\nB", "paragraph gaps become two empty lines"},
    {"A\n\n\n\nB", "A\n\n\nB", "whatever their length"},
    {"first line ending with comma,\n\u2022 bullet item", "first line ending with comma,\n\u2022 bullet item",
     "list markers are not joined"},
    {"x = y + z = w\nfollowing text here", "x = y + z = w\nfollowing text here", "a formula line is not joined"},
    {"\u4e2d\u6587\u6587\u672c\u7ee7\u7eed\n\u4e0b\u4e00\u884c", "\u4e2d\u6587\u6587\u672c\u7ee7\u7eed\u4e0b\u4e00\u884c",
     "CJK lines join without a space"},
    {"\ufb01nal \ufb02ow e\ufb03cient \u0152uvre \u00e6ther \u0133", "final flow efficient OEuvre aether ij",
     "ligatures"},
    // Further edges.
    {"   1. Smith, J. A paper. 2. Doe, K. Another. 3. Roe, P. Third.",
     "   1. Smith, J. A paper. 2. Doe, K. Another. 3. Roe, P. Third.",
     "a first match preceded only by white space is not taken, so no run"},
    {"References", "References", "a line that is only a heading is not split"},
    {"References follow. Keywords", "References follow.\nKeywords", "a heading at a line's start is never split off"},
    {"This is a long line of body text that goes on and on\n2.1 Methods", "This is a long line of body text that goes on and on\n2.1 Methods",
     "a section number starts its own line"},
    {"", "", "empty text"},
    {"plain text with a hyph- en and \ufb01", "plain text with a hyphen and fi",
     "a single line gets only its in-line joins and ligatures"},
    {"This is a long line of body text that goes on and on\n[12] Doe, K. Another.",
     "This is a long line of body text that goes on and on\n[12] Doe, K. Another.", "a reference marker is not joined"},
    {"This is a long line of body text that goes on and on\n(a) an item", "This is a long line of body text that goes on and on\n(a) an item",
     "a lettered list item is not joined"},
    {"This is a long line of body text that goes on and on\nReferences",
     "This is a long line of body text that goes on and on\nReferences", "a heading line is not joined"},
    {"windows line\r\nends here", "windows line ends here", "CR LF pairs count as one line break"},
    {"See 2024. Smith, J. one. 25. Doe, K. two. 26. Roe, P. three.",
     "See 2024. Smith, J. one. 25. Doe, K. two. 26. Roe, P. three.",
     "a match inside a longer number follows a digit and is not taken"},
};

TEST(NormalizeExtractedPdfText, Table) {
  for (const Case& c : kCases) {
    // EXPECT_EQ rather than ASSERT_EQ lets the remaining rows run after a mismatch, so one run
    // reports every broken rule.
    EXPECT_EQ(normalize_extracted_pdf_text(c.input), c.output) << c.shows;
  }
}

TEST(NormalizeExtractedPdfText, StepsJoinLinesAndDropAFinalLineFeed) {
  // With no reference run to split, the text still changes: CR LF becomes LF and the last line
  // feed goes.
  EXPECT_EQ(utils::pdf::split_bracketed_reference_runs("a\r\nb\n"), "a\nb");
  // The blank line stays single here; the widening to two seen in the table belongs to the full
  // normaliser.
  EXPECT_EQ(utils::pdf::split_known_section_headings("x\n\ny"), "x\n\ny");
  // The blank at the line's end is dropped although no hyphen is involved.
  EXPECT_EQ(utils::pdf::fix_hyphenation("a \nb"), "a\nb");
  EXPECT_EQ(utils::pdf::reflow_soft_wraps("single line\n"), "single line\n");  // fewer than two lines: unchanged
}

TEST(NormalizeExtractedPdfText, HeadingTieAndConditions) {
  using utils::pdf::split_known_section_headings;
  // The character before the heading must be a blank and the last non-blank
  // one a sentence end or colon.
  EXPECT_EQ(split_known_section_headings("see the References list"), "see the References list");
  EXPECT_EQ(split_known_section_headings("Done.\tKeywords:"), "Done.\tKeywords:");  // not followed by a blank
  // A colon is accepted before the heading, and a tab counts as the blank after it. The blanks on
  // both sides are replaced by line feeds, not kept beside them.
  EXPECT_EQ(split_known_section_headings("Done: Keywords\talpha"), "Done:\nKeywords\nalpha");
  // The shorter heading must still match alone, as a counterpart to the table row where "Funding
  // Information" wins.
  EXPECT_EQ(split_known_section_headings("End. Funding This work."), "End.\nFunding\nThis work.");
}

TEST(LooksLikeFormulaOrTable, Rules) {
  using utils::pdf::looks_like_formula_or_table;
  EXPECT_FALSE(looks_like_formula_or_table(""));
  EXPECT_TRUE(looks_like_formula_or_table("a = 1 = 2"));         // 1 letter of 9 characters, two equals signs
  // Eight of the fourteen characters are letters, so two equals signs are not enough here.
  EXPECT_FALSE(looks_like_formula_or_table("abcdef = g = h"));   // letters above half
  EXPECT_TRUE(looks_like_formula_or_table("\u03b1 \u2264 \u03b2 x"));  // two symbols of letters 3: 4*3 >= 3
  // Two comparison signs among seventeen letters read as prose.
  EXPECT_FALSE(looks_like_formula_or_table("alpha \u2264 beta and \u2265 gamma"));
  EXPECT_TRUE(looks_like_formula_or_table("a | b | c | d"));
  EXPECT_TRUE(looks_like_formula_or_table("a\tb\tc"));
  // Together with the line before, this sets the limit: two tabs make a table row, one does not.
  EXPECT_FALSE(looks_like_formula_or_table("a\tb"));
}

// The first character after leading blanks decides. Accented lowercase and CJK characters count as
// continuations, while capitals, digits and blank-only lines do not.
TEST(StartsLikeBodyContinuation, Rules) {
  using utils::pdf::starts_like_body_continuation;
  EXPECT_TRUE(starts_like_body_continuation("  word"));
  EXPECT_TRUE(starts_like_body_continuation("\u00e9t\u00e9"));
  EXPECT_TRUE(starts_like_body_continuation("\u4e0b"));
  EXPECT_FALSE(starts_like_body_continuation("Word"));
  EXPECT_FALSE(starts_like_body_continuation("1 word"));
  EXPECT_FALSE(starts_like_body_continuation("   "));
}

TEST(ExpandTypographicLigatures, EveryCharacterOfTheTable) {
  // The ligatures stand side by side so that a skipped or doubled one shifts the whole result.
  // U+FB05 and U+FB06 both give "st", so the expansion cannot be reversed. The final accented
  // letter must pass through unchanged.
  EXPECT_EQ(utils::pdf::expand_typographic_ligatures(
                "\ufb00\ufb01\ufb02\ufb03\ufb04\ufb05\ufb06\u00c6\u00e6\u0132\u0133\u0152\u0153 \u00e9"),
            "fffiflffifflststAEaeIJijOEoe \u00e9");
}

}  // namespace
