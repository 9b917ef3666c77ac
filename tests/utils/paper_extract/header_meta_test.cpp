// Running headers and footers, the suggested document header of a first
// page, and the removal of the lines that repeat it.

#include "utils/paper_extract/header_meta.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace hm = utils::paper_extract::header_meta;

TEST(HeaderMeta, NormWsCollapsesEveryRunOfWhiteSpace) {
  EXPECT_EQ(hm::norm_ws("   Nature   Physics\tLetters \u00a0"), "Nature Physics Letters");
  EXPECT_EQ(hm::norm_ws(" \n\t"), "");
}

TEST(HeaderMeta, EdgeLineStripsRebuildTheText) {
  struct Case {
    std::string text, norm;
    bool first;
    std::string expected;
  } cases[] = {
      // The line goes with its carriage return; the blank line before it stays.
      {"\n  Nature   Physics \r\nText", "Nature Physics", true, "\nText"},
      // No match: nothing removed, but the final line feed is not kept.
      {"Header\nText\n", "Other", true, "Header\nText"},
      {"Header\r\nText\r\n", "Other", true, "Header\nText"},
      {"Text\n12\n\n", "12", false, "Text\n"},
      {"Only line", "Only line", true, ""},
      {"", "x", true, ""},
  };
  for (const auto& c : cases) {
    std::string got = c.first ? hm::strip_first_line_if_norm_matches(c.text, c.norm)
                              : hm::strip_last_line_if_norm_matches(c.text, c.norm);
    EXPECT_EQ(got, c.expected) << c.text;
  }
  // A line of 521 bytes is never a running line.
  const std::string long_line(521, 'x');
  EXPECT_EQ(hm::strip_first_line_if_norm_matches(long_line + "\nText", long_line), long_line + "\nText");
  const std::string limit_line(520, 'x');
  EXPECT_EQ(hm::strip_first_line_if_norm_matches(limit_line + "\nText", limit_line), "Text");
}

// n pages of body text; pages 2..k+1 (1-based) open with `line`.
std::vector<std::string> pages_opening_with(std::size_t n, std::size_t k, const std::string& line) {
  std::vector<std::string> pages;
  for (std::size_t i = 0; i < n; ++i) {
    std::string body = "Body of page " + std::to_string(i + 1) + "\nends page " + std::to_string(i + 1);
    pages.push_back(i >= 1 && i <= k ? line + "\n" + body : body);
  }
  return pages;
}

TEST(HeaderMeta, RunningHeaderNeedsTheThresholdShareOfPages) {
  // The threshold is ⌊(65n + 34) / 100⌋ within 2..n−1, counted over pages 2..n.
  struct Case {
    std::size_t n, threshold;
  } cases[] = {{3, 2}, {4, 2}, {5, 3}, {10, 6}, {20, 13}, {100, 65}};
  const std::string header = "Journal of  Applied Tests";
  for (const auto& c : cases) {
    auto below = pages_opening_with(c.n, c.threshold - 1, header);
    const auto before = below;
    hm::strip_running_headers_and_footers_across_pages(below);
    EXPECT_EQ(below[1], before[1]) << "n=" << c.n << " with " << c.threshold - 1 << " pages";

    auto at = pages_opening_with(c.n, c.threshold, header);
    hm::strip_running_headers_and_footers_across_pages(at);
    for (std::size_t i = 1; i <= c.threshold; ++i)
      EXPECT_EQ(at[i], "Body of page " + std::to_string(i + 1) + "\nends page " + std::to_string(i + 1)) << "n=" << c.n;
  }
}

TEST(HeaderMeta, RunningHeaderLeavesThePageOneOpensWithToo) {
  std::vector<std::string> pages = {"Nature Physics\nTitle page", "Nature  Physics\nBody two", "Nature Physics\r\nBody three"};
  hm::strip_running_headers_and_footers_across_pages(pages);
  EXPECT_EQ(pages, (std::vector<std::string>{"Title page", "Body two", "Body three"}));
}

TEST(HeaderMeta, TenPagesNeedSixSharingPages) {
  // Pages 2 to 6 (five of the nine counted) are not enough; pages 2 to 7 are.
  auto five = pages_opening_with(10, 5, "Running Head");
  five[0] = "Running Head\n" + five[0];
  const auto kept = five;
  hm::strip_running_headers_and_footers_across_pages(five);
  EXPECT_EQ(five, kept);

  auto six = pages_opening_with(10, 6, "Running Head");
  six[0] = "Running Head\n" + six[0];
  hm::strip_running_headers_and_footers_across_pages(six);
  for (const auto& p : six) EXPECT_EQ(p.find("Running Head"), std::string::npos) << p;
}

TEST(HeaderMeta, StackedRunningLinesGoOneLayerPerPass) {
  std::vector<std::string> pages;
  for (int i = 1; i <= 4; ++i) {
    pages.push_back("Journal of Tests\nVol. 3, Issue 2\nBody " + std::to_string(i) + "\nCopyright 2024 Tests Inc.\n" +
                    "Page " + std::to_string(i));
  }
  hm::strip_running_headers_and_footers_across_pages(pages);
  // The differing page numbers stay, and with them the copyright line above them.
  for (int i = 1; i <= 4; ++i)
    EXPECT_EQ(pages[i - 1], "Body " + std::to_string(i) + "\nCopyright 2024 Tests Inc.\nPage " + std::to_string(i));
}

TEST(HeaderMeta, ALineFoundAsHeaderAndFooterGoesOnceAsHeader) {
  std::vector<std::string> pages = {"Shared\nBody A\nShared", "Shared", "Shared\nBody C\nShared"};
  hm::strip_running_headers_and_footers_across_pages(pages);
  // Page 2's only line is both candidates and goes once; the closing lines
  // of pages 1 and 3 are left to a pass where pages 2..3 no longer agree.
  EXPECT_EQ(pages, (std::vector<std::string>{"Body A\nShared", "", "Body C\nShared"}));

  std::vector<std::string> footers = {"Body A\nShared", "Shared", "Body C\nShared", "Body D\nShared"};
  hm::strip_running_headers_and_footers_across_pages(footers);
  EXPECT_EQ(footers, (std::vector<std::string>{"Body A", "", "Body C", "Body D"}));
}

TEST(HeaderMeta, TwoPagesShareOrKeepTheirEdgeLines) {
  std::vector<std::string> numbered = {"Head\nText one\n1", "Head\nText two\n2"};
  hm::strip_running_headers_and_footers_across_pages(numbered);
  EXPECT_EQ(numbered, (std::vector<std::string>{"Text one\n1", "Text two\n2"}));

  std::vector<std::string> footer = {"A\nfooter  line", "B\nfooter line\n\n"};
  hm::strip_running_headers_and_footers_across_pages(footer);
  EXPECT_EQ(footer, (std::vector<std::string>{"A", "B\n"}));

  std::vector<std::string> one = {"Head\nbody"};
  hm::strip_running_headers_and_footers_across_pages(one);
  EXPECT_EQ(one[0], "Head\nbody");
}

TEST(HeaderMeta, LineClassifiers) {
  struct Case {
    std::string line;
    bool names, author_affiliation;
  } authors[] = {
      {"Department of Physics, University of Somewhere", false, true},
      {"J. Smith and K. Lee", true, true},
      {"Jane Doe1, John Smith2, Wei Zhang1*", true, true},
      {"Achim Zeileis", true, true},
      {"David Meyer, Achim Zeileis, and Kurt Hornik", true, true},
      {"Accepted 2 May 2020", false, false},
      {"short", false, false},  // under 8 bytes
      {"The results show a clear trend in the data we collected", false, false},
      {"University " + std::string(390, 'x'), false, false},  // over 400 bytes
      // Prose with " and " and commas or full stops is no byline.
      {"The model is fitted by least squares, and the residuals are shown below.", false, false},
      {"We fit it. Then we test it and report the p-values.", false, false},
      {"Mosaic, association, and sieve plots", false, false},
      {"jane@example.org", false, false},
  };
  for (const auto& c : authors) {
    EXPECT_EQ(hm::line_looks_like_author_names(c.line), c.names) << c.line;
    EXPECT_EQ(hm::line_looks_like_author_affiliation(c.line), c.author_affiliation) << c.line;
  }

  struct Dated {
    const char* line;
    bool received;
  } dates[] = {
      {"Received 3 March 2020; accepted 5 May 2020", true},
      {"(received: 1 May)", true},
      {"Accepted 2 May; Revised 1 April", true},
      {"Received: March 3, 2020", true},
      {"Accepted 2 May 2020", false},
      {"Revised 1 April 2020", false},
      // A sentence that mentions receiving is no date line.
      {"This estimator has received much attention in the literature", false},
  };
  for (const auto& c : dates) EXPECT_EQ(hm::line_looks_like_received_date(c.line), c.received) << c.line;

  EXPECT_TRUE(hm::institution_markers("MAX PLANCK LABORATORY"));
  EXPECT_FALSE(hm::institution_markers("Max Planck Laboratory"));  // the caller upper-cases
}

// First pages of the shapes real papers have, with the header each suggests:
// the byline right under the title, or no author rather than a wrong one.
TEST(HeaderMeta, SuggestedHeaderOfPageShapes) {
  struct Case {
    const char* what;
    std::string page;
    std::optional<std::string> page_title;
    hm::PdfSuggestedHeader expected;
  } cases[] = {
      {"a date line, then an affiliation: no byline",
       "Graphene Quantum Dots for Deep Tissue Bioimaging\n"
       "(Received 3 March 2020; accepted 5 May 2020)\n"
       "Department of Chemistry, University of Example\n"
       "\n"
       "Abstract\n"
       "We report bright graphene quantum dots.\n",
       std::nullopt,
       {"Graphene Quantum Dots for Deep Tissue Bioimaging", std::nullopt,
        "(Received 3 March 2020; accepted 5 May 2020)"}},
      {"names with their marks under the title, the date further down",
       "Graphene Quantum Dots for Deep Tissue Bioimaging\n"
       "Jane Doe1, John Smith2, Wei Zhang1*\n"
       "Department of Chemistry, University of Example\n"
       "Received 3 March 2020; accepted 5 May 2020\n"
       "\n"
       "Abstract\n"
       "We report bright graphene quantum dots.\n",
       std::nullopt,
       {"Graphene Quantum Dots for Deep Tissue Bioimaging", "Jane Doe1, John Smith2, Wei Zhang1*",
        "Received 3 March 2020; accepted 5 May 2020"}},
      {"a title on two lines, one author and the affiliation under it",
       "Econometric Computing with HC and HAC\n"
       "Covariance Matrix Estimators\n"
       "Achim Zeileis\n"
       "Universität Innsbruck\n"
       "Abstract\n"
       "This introduction to the R package sandwich is a modified version.\n",
       "Econometric Computing with HC and HAC Covariance Matrix Estimators",
       {"Econometric Computing with HC and HAC Covariance Matrix Estimators", "Achim Zeileis", std::nullopt}},
      {"a sentence with 'and' and commas under the title is prose, not a byline",
       "Regression Models for Count Data in R\n"
       "The classical Poisson, geometric and negative binomial models are reviewed, and extended.\n"
       "Achim Zeileis\n",
       "Regression Models for Count Data in R",
       {"Regression Models for Count Data in R", std::nullopt, std::nullopt}},
      {"a banner and a date under the title are no author",
       "Sparse Model Matrices for Linear Models\n"
       "R Core Development Team\n"
       "July 2007, 2008 (typeset on November 10, 2022)\n"
       "Introduction\n",
       "Sparse Model Matrices for Linear Models",
       {"Sparse Model Matrices for Linear Models", std::nullopt, std::nullopt}},
      {"no title line on the page: no author, whatever comes first",
       "Department of Physics, University of Example\nJane Doe and John Roe\nAbstract\n",
       "A Title That The Page Does Not Hold",
       {"A Title That The Page Does Not Hold", std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hm::extract_pdf_suggested_metadata(c.page, c.page_title), c.expected) << c.what;
}

TEST(HeaderMeta, TrailingAuthorsAreSplitFromTheTitle) {
  struct Case {
    std::string title_line;
    std::optional<std::string> title, author;
  } cases[] = {
      {"Deep learning for protein folding A.B. Smith and C.D. Jones", "Deep learning for protein folding",
       "A.B. Smith and C.D. Jones"},
      // One trailing author does not match the pattern.
      {"Deep learning for protein folding A.B. Smith", "Deep learning for protein folding A.B. Smith", std::nullopt},
      // A prefix of 14 bytes is too short to be the title: no split.
      {"Protein folds. A.B. Smith and C.D. Jones", "Protein folds. A.B. Smith and C.D. Jones", std::nullopt},
  };
  for (const auto& c : cases) {
    hm::PdfSuggestedHeader h = hm::extract_pdf_suggested_metadata(
        c.title_line + "\n\nAbstract\nWe study how proteins fold in water.\n", c.title_line);
    EXPECT_EQ(h.title, c.title) << c.title_line;
    EXPECT_EQ(h.author, c.author) << c.title_line;
  }
}

// Only the byline leaves page 1: the title, the date and every line of the
// abstract and the body stay as they stand, and so does a line that reads
// like names further down the page.
TEST(HeaderMeta, OnlyTheBylineLeavesThePage) {
  const std::string page =
      "A Study of Things in Space\n"
      "  Jane  Doe and John Roe \r\n"
      "Received 1 May 2021\n"
      "\n"
      "Abstract\n"
      "We fit it. Then we test it and report the p-values.\n"
      "Jane Doe and John Roe\n";
  hm::PdfSuggestedHeader h = hm::extract_pdf_suggested_metadata(page, std::string("A Study of Things in Space"));
  ASSERT_EQ(h.author, "Jane  Doe and John Roe");
  EXPECT_EQ(hm::strip_matching_header_lines(page, h),
            "A Study of Things in Space\n"
            "Received 1 May 2021\n"
            "\n"
            "Abstract\n"
            "We fit it. Then we test it and report the p-values.\n"
            "Jane Doe and John Roe");
  // A suggested author that is no line of names takes nothing with it.
  hm::PdfSuggestedHeader prose{"A Study of Things in Space", "We fit it. Then we test it and report the p-values.",
                               std::nullopt};
  EXPECT_EQ(hm::strip_matching_header_lines("We fit it. Then we test it and report the p-values.\nBody", prose),
            "We fit it. Then we test it and report the p-values.\nBody");
  // Nothing suggested: the lines are only rebuilt.
  EXPECT_EQ(hm::strip_matching_header_lines("a\r\nb\n", {}), "a\nb");
}

}  // namespace
