/*
 * Tests the choice of pages worth rendering for figures, made from page text and from page numbers
 * supplied as hints. One table runs each text through both the strict caption test and the wider
 * candidate test, since a page can pass the second without the first. The other tests fix the
 * exact limit for sparse pages and the merging of hints with text matches.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf_import/prefilter.h"

namespace {

using pdf_import::prefilter::figure_candidate_pages;
using pdf_import::prefilter::page_has_standalone_figure_caption;
using pdf_import::prefilter::page_is_figure_candidate;

// Prose of `n` visible characters (words of nine letters and a blank).
std::string prose(std::size_t n) {
  // The division rounds down to whole words: prose(600) gives 66 words with 594 visible
  // characters, above the limit of 500, and prose(300) gives 33 words with 297, below it.
  std::string out;
  while (out.size() < n / 9 * 10) out += "abcdefghi ";
  return out;
}

TEST(FigureCandidates, PageTable) {
  struct Case {
    const char* name;
    std::string text;
    bool caption;
    bool candidate;
  };
  const std::string dense = prose(600);
  const Case cases[] = {
      {"empty", "", false, true},
      {"white space only", " \n\t\r\n\u3000", false, true},
      {"figure caption with colon", dense + "\nFig. 3: Absorption spectra\n" + dense, true, true},
      {"table caption", dense + "\n  Table 2. Parameters  \n" + dense, true, true},
      {"caption line after CR LF", dense + "\r\nFigure 1) Setup\r\n" + dense, true, true},
      {"caption style with a bar", dense + "\nfigure 4b | Device layout\n", true, true},
      {"bar caption inside a paragraph", dense + " as in Figure 4 | Device layout shows " + dense, false, true},
      {"line starting with a figure, no space", dense + "\nFigure4 shows the setup\n" + dense, false, true},
      {"line starting with a scheme", dense + "\nScheme 2 outlines the route\n" + dense, false, true},
      {"dense page with a mid-line mention", dense + " see Figure 2 for details " + dense, false, false},
      {"sparse page with a mid-line mention", prose(300) + " see Figure 2 for details", false, true},
      {"sparse page with a mention of Fig.", prose(300) + " (Fig.7a) ", false, true},
      {"sparse page without a mention", prose(300) + " Figures follow later", false, false},
      {"a table line does not start a figure line", dense + "\nTable 2 lists the parameters\n" + dense, false, false},
      {"a caption needs its number at the line start", dense + "\nSee Fig. 3: spectra\n" + dense, false, false},
      {"caption of a Unicode digit", dense + "\nFigure \u0663: spectra\n" + dense, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(page_has_standalone_figure_caption(c.text), c.caption) << c.name;
    EXPECT_EQ(page_is_figure_candidate(c.text), c.candidate) << c.name;
  }
}

TEST(FigureCandidates, SparseMeansAtMost500VisibleCharacters) {
  // The mention is mid-line, so only the sparse rule can take the page.
  const std::string mention = "see Figure 2 here";  // 14 visible characters
  // 486 letters plus the 14 of the mention make exactly 500, which still counts as sparse. One
  // more letter gives 501 and the page is refused.
  std::string at_limit(500 - 14, 'x');
  EXPECT_TRUE(page_is_figure_candidate(at_limit + " " + mention));
  EXPECT_FALSE(page_is_figure_candidate(at_limit + "x " + mention));
}

TEST(FigureCandidates, PagesWithHints) {
  const std::string dense = prose(600);
  const std::vector<std::string> five = {dense, dense, dense, dense, "Figure 1: flagged\n" + dense};
  struct Case {
    std::vector<std::string> texts;
    std::vector<std::uint32_t> hints;
    std::vector<std::uint32_t> expected;
  };
  // The result is sorted and free of duplicates: page 3, found by its caption and hinted twice,
  // appears once. Hints beyond the number of texts are kept, as with page 9 of five, and blank
  // pages are taken without a hint.
  const Case cases[] = {
      {{dense, dense, "Fig. 1. x"}, {3, 3}, {3}},
      {five, {9, 2}, {2, 5, 9}},
      {{dense, dense}, {}, {}},
      {{"", dense, ""}, {2}, {1, 2, 3}},
      {{}, {4, 1}, {1, 4}},
  };
  for (const Case& c : cases) EXPECT_EQ(figure_candidate_pages(c.texts, c.hints), c.expected);
}

}  // namespace
