// Table grids and formula LaTeX rebuilt from page characters.

#include "pdf_import/render/text_grid.h"

#include <gtest/gtest.h>

#include "platform/unicode.h"

#include <limits>

namespace {

using pdf_import::render::CharBox;
using Grid = std::vector<std::vector<std::string>>;

// A character from its left and right edges, vertical centre and height.
CharBox ch(char32_t c, double x0, double x1, double cy, double h) {
  // The vertical edges and the horizontal centre are derived here, so a caller can't give a box
  // that disagrees with itself: centre 0.294 and height 0.008 give y0 0.290 and y1 0.298. A right
  // edge that is not a number makes cx not a number too, while cy and the vertical edges stay
  // usable.
  CharBox b;
  b.ch = c;
  b.x0 = x0;
  b.x1 = x1;
  b.cy = cy;
  b.h = h;
  b.y0 = cy - h / 2;
  b.y1 = cy + h / 2;
  b.cx = (x0 + x1) / 2;
  return b;
}

// A word of characters 0.006 wide, `gap` apart, starting at x.
std::vector<CharBox> word(const std::u32string& w, double x, double cy, double h = 0.01, double gap = 0.001) {
  // With the default gap, characters start 0.007 apart, so a word of n characters ends at x + n *
  // 0.007 - 0.001. The "dry mass" case below uses this to place its second word exactly 0.012
  // after the first one's right edge.
  std::vector<CharBox> out;
  for (char32_t c : w) {
    out.push_back(ch(c, x, x + 0.006, cy, h));
    x += 0.006 + gap;
  }
  return out;
}

// Parts are appended in the order given, without sorting. Some cases rely on this by listing
// characters out of reading order, so the code under test has to find the rows itself.
std::vector<CharBox> join(std::initializer_list<std::vector<CharBox>> parts) {
  std::vector<CharBox> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// An empty grid as the wanted value means the characters do not form a table. A filled grid has
// one string for each column in every row, with "" where a row has nothing in that column, as in
// the row {"C", ""}.
TEST(TextGrid, RowsCellsAndColumns) {
  struct Case {
    const char* name;
    std::vector<CharBox> chars;
    Grid want;
  } cases[] = {
      {"three characters", word(U"abc", 0.1, 0.2), {}},
      {"four characters on one line", word(U"abcd", 0.1, 0.2), {}},
      {"one word a line: one column", join({word(U"Mass", 0.1, 0.2), word(U"Time", 0.1, 0.23)}), {}},
      {"a word and a number a line",
       join({word(U"Mass", 0.1, 0.2), word(U"12", 0.3, 0.2), word(U"Speed", 0.1, 0.23), word(U"7", 0.303, 0.23)}),
       {{"Mass", "12"}, {"Speed", "7"}}},
      // u = 0.01: letters 0.001 apart join, a word gap of 0.012 (over 0.0045,
      // under 0.02) is one space inside the cell.
      {"two-word label in one cell",
       join({word(U"dry", 0.1, 0.2), word(U"mass", 0.1 + 3 * 0.007 - 0.001 + 0.012, 0.2), word(U"4", 0.4, 0.2),
             word(U"wet", 0.1, 0.23), word(U"5", 0.4, 0.23)}),
       {{"dry mass", "4"}, {"wet", "5"}}},
      {"a row of spaces is dropped",
       join({word(U"ab", 0.1, 0.2), word(U"cd", 0.3, 0.2), word(U"   ", 0.1, 0.25), word(U"ef", 0.1, 0.3),
             word(U"gh", 0.3, 0.3)}),
       {{"ab", "cd"}, {"ef", "gh"}}},
      // Centres 0.10, 0.14, 0.18: 0.10 opens a column, 0.14 moves it to 0.12,
      // 0.18 opens the second.
      {"pairwise column average",
       join({{ch('A', 0.098, 0.102, 0.2, 0.01)}, {ch('C', 0.178, 0.182, 0.2, 0.01)},
             {ch('B', 0.138, 0.142, 0.23, 0.01)}, {ch('D', 0.178, 0.182, 0.23, 0.01)}}),
       {{"A", "C"}, {"B", "D"}}},
      // Centres 0.10, 0.14, 0.16, 0.183: the column moves to 0.12, 0.14,
      // 0.1615 and so takes 0.183 in (0.043 away; a plain mean would be 0.05 away).
      {"the running average leans to later values",
       join({{ch('A', 0.098, 0.102, 0.2, 0.01)}, {ch('Z', 0.398, 0.402, 0.2, 0.01)},
             {ch('B', 0.138, 0.142, 0.23, 0.01)}, {ch('Y', 0.398, 0.402, 0.23, 0.01)},
             {ch('C', 0.158, 0.162, 0.26, 0.01)}, {ch('D', 0.181, 0.185, 0.29, 0.01)},
             {ch('X', 0.398, 0.402, 0.29, 0.01)}}),
       {{"A", "Z"}, {"B", "Y"}, {"C", ""}, {"D", "X"}}},
      // Three cells, two columns: the cells at 0.10 and 0.14 both fall in the first.
      {"two cells in one column are joined by a space",
       join({{ch('A', 0.098, 0.102, 0.2, 0.01)}, {ch('B', 0.128, 0.132, 0.2, 0.01)}, {ch('C', 0.298, 0.302, 0.2, 0.01)},
             {ch('D', 0.098, 0.102, 0.23, 0.01)}, {ch('E', 0.298, 0.302, 0.23, 0.01)}}),
       {{"A B", "C"}, {"D", "E"}}},
      // No positive height: u = 0.012 and cell_gap 0.02.
      {"heights of 0",
       join({word(U"ab", 0.1, 0.2, 0), word(U"cd", 0.13, 0.2, 0), word(U"ef", 0.1, 0.23, 0), word(U"gh", 0.13, 0.23, 0)}),
       {}},
  };
  // The check does not stop at the first mismatch, so one run reports each failing case by its
  // name.
  for (const Case& c : cases) EXPECT_EQ(pdf_import::render::text_grid_from_chars(c.chars), c.want) << c.name;
}

// The centres arrive unsorted. In order they are 0.100, 0.105 and 0.112: the last is 0.012 from
// the first but only 0.007 from the middle one, and one row is expected. Two centres 0.015 apart
// must give two rows at the same height of 0.01.
TEST(ClusterByCy, MedianOfTheLastRow) {
  auto rows = pdf_import::render::cluster_by_cy(
      {ch('c', 0.3, 0.31, 0.112, 0.01), ch('a', 0.1, 0.11, 0.100, 0.01), ch('b', 0.2, 0.21, 0.105, 0.01)}, 0.01);
  // This has to stop the test on failure, because the next lines index into the first row.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0].ch, U'a');
  EXPECT_EQ(rows[0][2].ch, U'c');
  EXPECT_EQ(pdf_import::render::cluster_by_cy({ch('a', 0.1, 0.11, 0.100, 0.01), ch('b', 0.1, 0.11, 0.115, 0.01)}, 0.01)
                .size(),
            2u);
  EXPECT_TRUE(pdf_import::render::cluster_by_cy({}, 0.01).empty());
}

// Folds success and failure into one string, so tables can hold a single expected text. A refusal
// shows up as "error: " followed by its message, and a test for any refusal only has to look at
// the start of the string.
std::string latex(const std::vector<CharBox>& chars) {
  auto r = pdf_import::render::math_latex_from_chars(chars);
  return r.ok() ? r.value() : "error: " + r.error();
}

// Smaller y is higher on the page. In the first case the "2" has its centre 0.006 above that of
// the "x" and is 0.008 high against 0.012, which makes it a superscript. Two characters of full
// height stacked 0.012 apart read as a fraction, while 0.020 apart they read as two lines.
TEST(MathLatex, RebuildsScriptsFractionsAndSymbols) {
  const char32_t alpha = 0x03B1, beta = 0x03B2, minus = 0x2212;
  struct Case {
    const char* name;
    std::vector<CharBox> chars;
    std::string want;
  } cases[] = {
      {"superscript", {ch('x', 0.495, 0.505, 0.300, 0.012), ch('2', 0.506, 0.512, 0.294, 0.008)}, "x^{2}"},
      {"fraction", {ch('a', 0.5, 0.51, 0.300, 0.012), ch('b', 0.5, 0.51, 0.312, 0.012)}, "\\frac{a}{b}"},
      {"two lines", {ch('a', 0.5, 0.51, 0.300, 0.012), ch('b', 0.5, 0.51, 0.320, 0.012)}, "a \\\\ b"},
      {"script in a numerator",
       {ch('a', 0.5, 0.51, 0.300, 0.012), ch('2', 0.511, 0.516, 0.294, 0.008), ch('b', 0.5, 0.51, 0.312, 0.012),
        ch('c', 0.52, 0.53, 0.312, 0.012)},
       "\\frac{a^{2}}{bc}"},
      {"symbols and an equation number",
       {ch(alpha, 0.4, 0.41, 0.5, 0.012), ch('=', 0.415, 0.425, 0.5, 0.012), ch(beta, 0.43, 0.44, 0.5, 0.012),
        ch('(', 0.7, 0.705, 0.5, 0.012), ch('1', 0.705, 0.712, 0.5, 0.012), ch(')', 0.712, 0.717, 0.5, 0.012)},
       "\\alpha =\\beta"},
      {"both scripts on one base",
       {ch('x', 0.3, 0.31, 0.5, 0.012), ch('i', 0.311, 0.315, 0.506, 0.008), ch('2', 0.311, 0.316, 0.494, 0.008),
        ch('+', 0.32, 0.33, 0.5, 0.012), ch('y', 0.335, 0.345, 0.5, 0.012)},
       "x^{2}_{i}+y"},
      {"leading superscript",
       {ch('1', 0.3, 0.305, 0.494, 0.008), ch('4', 0.305, 0.31, 0.494, 0.008), ch('C', 0.311, 0.321, 0.5, 0.012),
        ch('O', 0.321, 0.331, 0.5, 0.012)},
       "^{14}CO"},
      {"a far superscript starts a segment",
       {ch('x', 0.3, 0.31, 0.5, 0.012), ch('2', 0.345, 0.35, 0.494, 0.008), ch('+', 0.36, 0.37, 0.5, 0.012),
        ch('y', 0.375, 0.385, 0.5, 0.012)},
       "x ^{2}+y"},
      {"a wide gap is one space",
       {ch('a', 0.3, 0.31, 0.5, 0.012), ch('+', 0.325, 0.335, 0.5, 0.012), ch('b', 0.35, 0.36, 0.5, 0.012)}, "a + b"},
      {"minus sign and hyphen",
       {ch('a', 0.3, 0.31, 0.5, 0.012), ch(minus, 0.311, 0.32, 0.5, 0.012), ch('b', 0.321, 0.33, 0.5, 0.012),
        ch('-', 0.331, 0.34, 0.5, 0.012), ch('c', 0.341, 0.35, 0.5, 0.012)},
       "a- b-c"},
      {"more small characters than large: no scripts",
       {ch('x', 0.3, 0.31, 0.5, 0.012), ch('2', 0.311, 0.315, 0.494, 0.008), ch('3', 0.316, 0.32, 0.494, 0.008)},
       "x23"},
      {"prose row dropped",
       join({word(U"abcdefghijklmno", 0.1, 0.3, 0.012, 0.0), word(U"x=1", 0.1, 0.4, 0.012, 0.0)}), "x=1"},
      {"nothing", {}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(latex(c.chars), c.want) << c.name;

  // The same long row with "=" in it is not prose and stays.
  auto kept = latex(join({word(U"abcdefg=hijklmno", 0.1, 0.3, 0.012, 0.0), word(U"x=1", 0.1, 0.4, 0.012, 0.0)}));
  // The rows are 0.1 apart, far beyond the distance of a fraction, so they are joined as two
  // lines.
  EXPECT_EQ(kept, "abcdefg=hijklmno \\\\ x=1");
}

TEST(MathLatex, MatrixRegionsAreRefused) {
  // Two rows of three cells of two characters 0.008 wide.
  std::vector<CharBox> m;
  // Cells start 0.06 apart and are 0.016 wide, which leaves 0.044 between cells and nothing
  // between the two characters inside one. Two rows of three cells with two characters give 12
  // characters, just enough for the matrix test, as the removal below shows.
  for (double cy : {0.40, 0.43})
    for (double x : {0.30, 0.36, 0.42}) {
      m.push_back(ch('1', x, x + 0.008, cy, 0.012));
      m.push_back(ch('2', x + 0.008, x + 0.016, cy, 0.012));
    }
  EXPECT_EQ(latex(m), "error: formula region looks like a 2D matrix");
  m.pop_back();  // 11 characters are never taken for a matrix
  // Searching backwards from position 0 can only match at the very start, so this asks whether the
  // result begins with "error" and leaves the actual LaTeX open.
  EXPECT_EQ(latex(m).rfind("error", 0), std::string::npos);
  // A single matrix-like row is not enough.
  std::vector<CharBox> one_row;
  // Six cells of two characters again make 12, so the character count cannot be what saves this
  // input; only the missing second row can.
  for (double x : {0.30, 0.36, 0.42, 0.48, 0.54, 0.60}) {
    one_row.push_back(ch('1', x, x + 0.008, 0.4, 0.012));
    one_row.push_back(ch('2', x + 0.008, x + 0.016, 0.4, 0.012));
  }
  EXPECT_EQ(latex(one_row).rfind("error", 0), std::string::npos);
  // A character whose gap to the one before is unknown (a right edge that is
  // not a number) opens a cell: two such rows of six read as a matrix.
  std::vector<CharBox> unknown_gaps;
  // Six characters in each of two rows reach 12 as well. Their left edges are only 0.01 apart, so
  // the missing right edges, not the spacing, are what must open the cells.
  for (double cy : {0.40, 0.43})
    for (double x : {0.30, 0.31, 0.32, 0.33, 0.34, 0.35})
      unknown_gaps.push_back(ch('7', x, std::numeric_limits<double>::quiet_NaN(), cy, 0.012));
  EXPECT_EQ(latex(unknown_gaps), "error: formula region looks like a 2D matrix");
}

// A command gets a trailing space so that a following letter cannot run into its name. Omicron,
// final sigma and capital alpha come back unchanged, and so does a plain backslash. The minus sign
// and the em dash become a hyphen with a space after it, while a typed hyphen gets none.
TEST(MathLatex, SymbolTable) {
  struct Case {
    char32_t c;
    const char* want;
  } cases[] = {{0x03B1, "\\alpha "}, {0x03C9, "\\omega "}, {0x03BF, "\u03bf"}, {0x03C2, "\u03c2"},
               {0x03F5, "\\epsilon "}, {0x00B5, "\\mu "}, {0x0393, "\\Gamma "}, {0x0391, "\u0391"},
               {U'#', "\\# "}, {0x00B0, "^{\\circ} "}, {0x2212, "- "}, {0x2014, "- "}, {U'-', "-"},
               {0x2264, "\\leq "}, {0x2A7E, "\\geq "}, {0x3009, "\\rangle "}, {U'x', "x"}, {U'\\', "\\"}};
  for (const Case& c : cases) EXPECT_EQ(pdf_import::render::map_math_symbol(c.c), c.want) << std::hex << static_cast<unsigned>(c.c);
}

// Parentheses at the end that hold only digits are dropped as an equation number, even without a
// blank before them: "f(2)" becomes "f", while "(1a)" stays. Parentheses grow to \left and \right
// around a fraction but stay plain around "x".
TEST(MathLatex, CleanUp) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"dN_{k} / dt", "\\frac{dN_{k}}{dt}"},
      {"DN_{k} dt", "\\frac{dN_{k}}{dt}"},
      {"( \\frac{a}{b} )", "\\left(\\frac{a}{b}\\right)"},
      {"f(x)", "f(x)"},
      {"()", "()"},
      {"x (1a)", "x (1a)"},
      {"E = mc^{2} (12)", "E = mc^{2}"},
      {"f(2)", "f"},
      {"  a  ", "a"},
  };
  for (const Case& c : cases) EXPECT_EQ(pdf_import::render::clean_up_math_latex(c.in), c.want) << c.in;
}

}  // namespace
