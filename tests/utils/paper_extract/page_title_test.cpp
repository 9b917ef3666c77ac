// The title as page 1 sets it: lines with their font sizes and places.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "utils/paper_extract/page_title.h"

using namespace utils::paper_extract::page_title;

namespace {

constexpr double kPageHeight = 792;

// A line of one run at `size` points whose top is `y` points down the page.
PageLine line(std::string text, float size, double y, double x = 72) {
  PageLine l;
  l.spans.push_back({std::move(text), size});
  l.x = x;
  l.y = y;
  l.width = 300;
  l.height = size;
  return l;
}

// Body text under the front matter, so that its size is the page's body size.
std::vector<PageLine> with_body(std::vector<PageLine> lines) {
  for (int i = 0; i < 30; ++i)
    lines.push_back(line("Panel data follow the same units over many periods of time and space.", 10,
                         420 + 12 * i));
  return lines;
}

}  // namespace

TEST(PageTitle, TheLargestDisplayTextThatCanBeATitle) {
  struct Case {
    const char* name;
    std::vector<PageLine> lines;
    std::optional<std::string> title;
  } cases[] = {
      {"a byline set smaller than the title",
       with_body({line("Learning to Rank Mosses", 17, 60), line("Jane Doe", 12, 80),
                  line("Department of Botany, University of Leeds, UK", 9, 94)}),
       "Learning to Rank Mosses"},
      {"a title over two lines of its size",
       with_body({line("A Toolkit for Fitting Mixed Models to Panel", 18, 90),
                  line("Data with Millions of Units", 18, 112), line("Eva Fox", 11, 140)}),
       "A Toolkit for Fitting Mixed Models to Panel Data with Millions of Units"},
      // A logo's letters and a journal's name are larger than the title but
      // cannot be one: the next size is read.
      {"a logo and a journal banner above the title",
       with_body({line("JSC", 28, 30), line("Journal of Applied Thermal Science", 20, 60),
                  line("kern \u2013 Kernel Methods in C", 17, 120), line("Ann Bee", 11, 150)}),
       "kern \u2013 Kernel Methods in C"},
      {"a section heading and a table under a large title",
       with_body({line("Sparse Grid Interpolation Toolbox", 24, 90), line("User's Guide, Version 2.3", 12, 120),
                  line("Getting Started with the Toolbox", 14, 190), line("Function Arguments Description", 10, 260)}),
       "Sparse Grid Interpolation Toolbox"},
      // Pieces of one row are read left to right, whatever their order here.
      {"a title cut into pieces at a column gap",
       with_body({line("Extensible Framework for Sparse Tensor Algebra", 20, 80, 120),
                  line("An", 20, 80.5, 72)}),
       "An Extensible Framework for Sparse Tensor Algebra"},
      {"a subtitle under a title that ends in a colon",
       with_body({line("Graph Learning:", 22, 80), line("A Survey of Methods and Applications", 16, 106),
                  line("Ann Bee and Carl Dee", 12, 130)}),
       "Graph Learning: A Survey of Methods and Applications"},
      {"a byline is no subtitle",
       with_body({line("Graph Learning at Scale:", 22, 80), line("Ann Bee and Carl Dee", 16, 106)}),
       "Graph Learning at Scale"},
      {"a word broken at a line-end hyphen",
       with_body({line("Fast Multi-", 20, 80), line("scale Solvers for Porous Media", 20, 104)}),
       "Fast Multi-scale Solvers for Porous Media"},
      {"names joined by and set large are a byline",
       with_body({line("B. Jackowski and J. M. Nowacki", 14, 170)}), std::nullopt},
      // A package's name too short to be a title leads the line under it.
      {"a name above the rest of its title",
       with_body({line("plainpkg", 20.7, 150), line("\u2014", 17.2, 180),
                  line("a Minimal Method for Making Generic Packages", 17.2, 200)}),
       "plainpkg \u2014 a Minimal Method for Making Generic Packages"},
      // The page's largest type near its top, and nothing longer: a title of
      // two words.
      {"a byline is no rest of a short title",
       with_body({line("Sample document", 20, 150), line("Leslie Lamport", 14, 180)}), "Sample document"},
      {"a logo's capitals lead nothing",
       with_body({line("JSC", 28, 60), line("Kernel Methods for Sparse Data", 17, 95)}),
       "Kernel Methods for Sparse Data"},
      // No text larger than the body: the page sets no display title.
      {"a title at the body size", with_body({line("A Title Set at the Body Size Only", 10, 80)}), std::nullopt},
      {"display text only in the lower half", with_body({line("A Large Heading Far Down the Page", 20, 500)}),
       std::nullopt},
      {"sizes unknown", {line("A Title Whose Size Is Unknown", 0, 80)}, std::nullopt},
      {"no lines", {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(title_from_page_lines(c.lines, kPageHeight), c.title) << c.name;
}

TEST(PageTitle, SmallerRunsOfALineAreNoPartOfIt) {
  // Footnote marks and numbers set as superscripts in a smaller size.
  PageLine title = line("A Specimen Title for Footnote Marks", 17, 80);
  title.spans.push_back({"?,??", 10});
  PageLine numbered = line("Reduced-Order Models in Crop Improvement", 17, 80);
  numbered.spans.push_back({"1", 11});
  EXPECT_EQ(title_from_page_lines(with_body({title}), kPageHeight), "A Specimen Title for Footnote Marks");
  EXPECT_EQ(title_from_page_lines(with_body({numbered}), kPageHeight), "Reduced-Order Models in Crop Improvement");
  // A smaller run inside a word stays: the raised letter of a logo.
  PageLine logo_word = line("The file cbfonts for L", 17, 80);
  logo_word.spans.push_back({"A", 12});
  logo_word.spans.push_back({"TEX Users", 17});
  EXPECT_EQ(title_from_page_lines(with_body({logo_word}), kPageHeight), "The file cbfonts for LATEX Users");
  // A large initial run sets the line's size; the rest of the line is smaller.
  PageLine logo = line("JSC", 28, 30);
  logo.spans.push_back({" Journal of Statistical Computing", 14});
  EXPECT_EQ(title_from_page_lines(with_body({logo, line("Kernel Methods for Sparse Data", 17, 90)}), kPageHeight),
            "Kernel Methods for Sparse Data");
}

TEST(PageTitle, NoPageHeightGivesNothing) {
  EXPECT_EQ(title_from_page_lines(with_body({line("Learning to Rank Mosses", 17, 60)}), 0), std::nullopt);
}

// Page shapes of real first pages that a looser reading got wrong.
TEST(PageTitle, PageShapesOfRealFirstPages) {
  auto two = [](std::string a, float sa, std::string b, float sb, double y) {
    PageLine l = line(std::move(a), sa, y);
    l.spans.push_back({std::move(b), sb});
    return l;
  };
  struct Case {
    const char* what;
    std::vector<PageLine> lines;
    std::optional<std::string> title;
  } cases[] = {
      {"a title that opens with Figure, the caption below the picture",
       with_body({line("Figures of Layered Lattices", 18, 80),
                  line("Figure 2: Layered lattices of graphene and boron nitride grown on copper.", 10, 300)}),
       "Figures of Layered Lattices"},
      {"a title that opens with Introduction in the page's largest type",
       with_body({line("ELECTRONIC COMMUNICATIONS in PROBABILITY", 8, 40),
                  line("Introduction to the ejpecp Class Version 1.11.1", 13, 200),
                  line("Krzysztof Burdzy Djalil Chafaï", 11, 230)}),
       "Introduction to the ejpecp Class Version 1.11.1"},
      {"a banner's fields between bars above the title",
       with_body({line("IJDC | General Article", 20, 60),
                  line("The dccpaper bundle: Classes for submissions to IJDC and IDCC", 16, 100)}),
       "The dccpaper bundle: Classes for submissions to IJDC and IDCC"},
      {"a title of two words in the largest type at the top",
       with_body({line("Rcpp Attributes", 22, 57), line("This version was compiled on January 11, 2022", 8, 123)}),
       "Rcpp Attributes"},
      {"two words in the largest type further down are no title",
       with_body({line("Rcpp Attributes", 22, 300)}), std::nullopt},
      {"a keywords line in display type is no title",
       with_body({line("Article Title", 18, 148),
                  line("Key words: keyword1, Keyword2, Keyword3, Keyword4", 12, 318)}),
       "Article Title"},
      {"a symbol's index leaves the title, its word space stays",
       with_body({two("This is a specimen a", 17, "b ", 12, 150)}), std::nullopt},
  };
  // The last one reads on with its third run.
  cases[6].lines.front().spans.push_back({"title", 17});
  cases[6].title = "This is a specimen a title";
  for (const Case& c : cases) EXPECT_EQ(title_from_page_lines(c.lines, kPageHeight), c.title) << c.what;
}
