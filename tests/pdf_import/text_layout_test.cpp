/*
 * Checks how positioned PDF glyphs turn into lines, blocks, pages and finally JSON. The tests
 * follow that path: glyphs are grouped into rows, cut into runs and given word spaces and spans;
 * lines are put in reading order and joined into blocks; blocks yield the page's texts, source and
 * quality score. Coordinates are fractions of the page, with y growing downwards, and many lie
 * close to a threshold, so changing a helper's default size or pitch can change what a test
 * proves. The helpers build fresh values, so the tests share no state and may run in any order.
 * The last test covers a later step, which rejoins broken words across finished pages.
 */
#include <gtest/gtest.h>

#include "pdf_import/glyph_fixture.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "pdf_import/text.h"
#include "platform/json.h"
#include "utils/stable_merge.h"

namespace {

using namespace pdf_import::text;

// ------------------------------------------------------------ glyph fixtures

// Glyphs are 0.005 wide and 0.012 high unless given: m = 0.012, line
// tolerance 0.0078, run-break gap 0.045, minimum word gap 0.0042.
PdfGlyph gl(char32_t c, double x, double y, double w = 0.005, double h = 0.012) {
  // x and y are the left and top edges, so a glyph's centre also depends on its height. At y 0.200
  // the default height puts the centre at 0.206, and two glyphs with the same y but different
  // heights have different centres.
  return glyph_fixture::make_glyph(c, x, y, w, h);
}

// Takes the glyph by value, so calls can be nested around gl() inside a list. An absent name or
// size stands for a glyph whose font is unknown, which is not the same as size 0.
PdfGlyph font(PdfGlyph g, std::optional<std::string> name, std::optional<float> size) {
  g.font_name = std::move(name);
  g.font_size = size;
  return g;
}

// Reduces lines to their raw text, so one comparison checks count, order, word spaces and cuts
// together and prints the whole list on failure.
std::vector<std::string> texts(const std::vector<PdfTextLine>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.raw_text);
  return out;
}

// The pointers refer into the caller's vector, which must outlive the result and must not grow
// while it is used.
std::vector<const PdfGlyph*> refs(const std::vector<PdfGlyph>& g) {
  std::vector<const PdfGlyph*> out;
  for (const auto& x : g) out.push_back(&x);
  return out;
}

TEST(Lines, WordSpacesComeFromTheGapsOfTheLine) {
  // «Hi there» without space glyphs: only the gap i→t (0.008) exceeds the
  // threshold max(0.0042, 2.5 × 0.0005).
  std::vector<PdfGlyph> g;
  const char32_t* s = U"Hithere";
  // Each glyph is 0.005 wide, so the gaps are 0.002 after "H", 0.008 after "i" and 0.0005 between
  // the others. The 0.002 gap is four times the usual one yet stays below the minimum of 0.0042,
  // so no space falls inside "Hi".
  const double xs[] = {0.100, 0.107, 0.120, 0.1255, 0.131, 0.1365, 0.142};
  for (int i = 0; i < 7; ++i) g.push_back(gl(s[i], xs[i], 0.200));
  auto lines = lines_from_glyphs(g);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].raw_text, "Hi there");
  EXPECT_EQ(lines[0].normalized_text, "Hi there");
  EXPECT_EQ(lines[0].search_text, "hi there");
  ASSERT_TRUE(lines[0].bbox);
  EXPECT_DOUBLE_EQ(lines[0].bbox->x, 0.100);
  EXPECT_DOUBLE_EQ(lines[0].bbox->y, 0.200);
  // From the first left edge to the last right edge: 0.142 + 0.005 - 0.100 = 0.047. The sum is
  // rounded in binary, hence the small tolerance, while x and y are taken over unchanged.
  EXPECT_NEAR(lines[0].bbox->width, 0.047, 1e-12);
  EXPECT_NEAR(lines[0].bbox->height, 0.012, 1e-12);
  ASSERT_EQ(lines[0].spans.size(), 1u);
  EXPECT_EQ(lines[0].spans[0].raw_text, "Hi there");
}

TEST(Lines, Examples) {
  struct Case {
    const char* name;
    std::vector<PdfGlyph> glyphs;
    std::vector<std::string> lines;
  };
  // Gives a glyph its position in the PDF's character sequence. In the case that uses it, "b"
  // stands left of "a" but carries index 2 against 1, and "ab" is expected.
  auto indexed = [](PdfGlyph g, int32_t i) {
    g.char_index = i;
    return g;
  };
  // The row cases bracket the line tolerance of 0.0078: centres 0.005 apart join and 0.010 apart
  // split. In the run case the gap between "b" and "c" is 0.600 - 0.111 = 0.489, far over the
  // run-break gap of 0.045, and the shuffled input shows that glyphs are sorted before they are
  // cut.
  const std::vector<Case> cases = {
      {"no space next to punctuation", {gl('a', 0.100, 0.3), gl(',', 0.115, 0.3, 0.003), gl('b', 0.128, 0.3)}, {"a,b"}},
      {"no space next to CJK",
       {gl(U'\u4e2d', 0.100, 0.3, 0.010), gl(U'\u6587', 0.125, 0.3, 0.010), gl('A', 0.150, 0.3)},
       {"\u4e2d\u6587A"}},
      {"centres 0.005 apart share a row", {gl('a', 0.100, 0.200), gl('b', 0.106, 0.205)}, {"ab"}},
      {"centres 0.010 apart do not", {gl('a', 0.100, 0.200), gl('b', 0.106, 0.210)}, {"a", "b"}},
      {"a wide gap breaks the row into runs",
       {gl('c', 0.600, 0.3), gl('a', 0.100, 0.3), gl('d', 0.606, 0.3), gl('b', 0.106, 0.3)},
       {"ab", "cd"}},
      {"character order wins over x", {indexed(gl('b', 0.100, 0.3), 2), indexed(gl('a', 0.106, 0.3), 1)}, {"ab"}},
      {"space glyphs alone make no line", {gl(' ', 0.1, 0.3), gl(' ', 0.106, 0.3)}, {}},
      {"no glyphs, no lines", {}, {}},
      // Zero heights fall back to m = 0.012: a tolerance of 0.0078 keeps
      // centres 0.007 apart together (0.004 would split them).
      {"all heights zero", {gl('a', 0.100, 0.200, 0.005, 0), gl('b', 0.106, 0.207, 0.005, 0)}, {"ab"}},
  };
  for (const Case& c : cases) EXPECT_EQ(texts(lines_from_glyphs(c.glyphs)), c.lines) << c.name;
}

TEST(Lines, DropCapJoinsTheFirstLineOfItsParagraph) {
  // The capital's centre is at 0.225, those of the first line at 0.206 and those of the second at
  // 0.221. Grouping by centres alone would put the "T" in the second row and give "Tno", so a tall
  // initial needs a rule of its own.
  std::vector<PdfGlyph> g = {gl('T', 0.080, 0.200, 0.030, 0.050), gl('h', 0.111, 0.200), gl('e', 0.1165, 0.200),
                             gl('n', 0.111, 0.215), gl('o', 0.1165, 0.215)};
  auto lines = lines_from_glyphs(g);
  ASSERT_EQ(texts(lines), (std::vector<std::string>{"The", "no"}));
  // The line's box grows to take in the capital, so its height is 0.050 and not the 0.012 of the
  // small letters. Code that judges spacing by line height sees this larger value.
  EXPECT_NEAR(lines[0].bbox->height, 0.050, 1e-12);
}

TEST(Lines, SpansFollowFontChanges) {
  // The gap after "Be" is 0.119 - 0.1115 = 0.0075, so a word space falls exactly where the font
  // changes. The line's text has that space, but neither span does, so joining span texts does not
  // always give back the line.
  std::vector<PdfGlyph> g = {font(gl('B', 0.100, 0.3, 0.006), "F2", 10), font(gl('e', 0.1065, 0.3), "F2", 10),
                             font(gl('f', 0.119, 0.3), "F1", 10),        font(gl('o', 0.1245, 0.3), "F1", 10),
                             font(gl('r', 0.130, 0.3), "F1", 10),        font(gl('e', 0.1355, 0.3), "F1", 10)};
  auto lines = lines_from_glyphs(g);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].raw_text, "Be fore");
  // The line takes the font of most of its glyphs, four in F1 against two in F2, and not that of
  // its first glyph.
  EXPECT_EQ(lines[0].font_name, "F1");
  ASSERT_EQ(lines[0].spans.size(), 2u);
  EXPECT_EQ(lines[0].spans[0].raw_text, "Be");
  EXPECT_EQ(lines[0].spans[0].font_name, "F2");
  EXPECT_EQ(lines[0].spans[1].raw_text, "fore");
  EXPECT_EQ(lines[0].spans[1].font_name, "F1");
}

TEST(Lines, SpansFollowSizeChangesAboveTheTolerance) {
  // The small "2" has its centre at 0.299 against 0.296 for its neighbours, so it stays in their
  // row. The 0.0065 gap between it and "y" becomes a space. Only the font size passed in varies
  // between the two calls.
  auto row = [](float middle_size) {
    return std::vector<PdfGlyph>{font(gl('x', 0.100, 0.290), "F", 10),
                                 font(gl('2', 0.1055, 0.295, 0.003, 0.008), "F", middle_size),
                                 font(gl('y', 0.115, 0.290), "F", 10)};
  };
  auto superscript = lines_from_glyphs(row(7));
  ASSERT_EQ(superscript.size(), 1u);
  EXPECT_EQ(superscript[0].raw_text, "x2 y");
  EXPECT_EQ(superscript[0].spans.size(), 3u);
  // A difference of 0.5 in size is within the tolerance and keeps one span, while the difference
  // of 3 above gives three. Without a tolerance, rounding in font sizes would split lines
  // needlessly.
  auto close = lines_from_glyphs(row(10.5f));
  ASSERT_EQ(close.size(), 1u);
  EXPECT_EQ(close[0].spans.size(), 1u);

  // A glyph with a size and one without never share a span.
  std::vector<PdfGlyph> mixed = {font(gl('a', 0.1, 0.3), "F", 10), font(gl('b', 0.1055, 0.3), "F", std::nullopt)};
  EXPECT_EQ(lines_from_glyphs(mixed)[0].spans.size(), 2u);
}

TEST(Lines, MajorityFontAndMedian) {
  // The fonts are tied at two glyphs each, and F1 is expected. The size of 12 is the upper middle
  // of F1's own sizes, 9 and 12; over all four glyphs it would be 11, so the size is taken from
  // the winning font only.
  std::vector<PdfGlyph> g = {font(gl('a', 0, 0), "F1", 9), font(gl('b', 0, 0), "F2", 10),
                             font(gl('c', 0, 0), "F2", 11), font(gl('d', 0, 0), "F1", 12)};
  auto [name, size] = majority_font(refs(g));
  EXPECT_EQ(name, "F1");
  EXPECT_EQ(size, 12.0f);
  // Without glyphs both name and size are absent, so a caller has to handle a line that has no
  // font.
  EXPECT_EQ(majority_font({}), (std::pair<std::optional<std::string>, std::optional<float>>{}));

  EXPECT_EQ(median_f64({}), std::nullopt);
  EXPECT_EQ(median_f64({3, 1, 2}), 2.0);
  EXPECT_EQ(median_f64({4, 1, 3, 2}), 3.0);  // the upper middle, nothing averaged
  // A plain less-than is not a valid sort order once NaN is among the values, so the median needs
  // an ordering that gives NaN a fixed place. Here the sorted values are 1, 2, NaN and the middle
  // one is 2.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(median_f64({nan, 1, 2}), 2.0);   // a NaN sorts to the end
}

TEST(Lines, NanCentreNeverJoinsAnotherRow) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // By x the glyph "b" stands between the other two, but its centre cannot be compared with
  // theirs. It gets a row of its own instead of splitting "a" from "c" or vanishing. The 0.007
  // between "a" and "c" is over the minimum word gap, yet no space is expected, since it is the
  // only gap in the row.
  std::vector<PdfGlyph> g = {gl('a', 0.100, 0.3), gl('b', 0.106, nan), gl('c', 0.112, 0.3)};
  auto lines = lines_from_glyphs(g);
  EXPECT_EQ(texts(lines), (std::vector<std::string>{"ac", "b"}));
}

// Five rows of 30 letters across both columns: the gutter from 0.47 to
// `right_start` (0.53 unless given).
std::vector<PdfGlyph> two_column_rows(double right_start = 0.53) {
  // The left half ends at 0.10 + 14 * 0.025 + 0.02 = 0.47. Rows are 0.03 apart, well over the line
  // tolerance, and each has its own letter, small on the left and capital on the right, so a wrong
  // cut or a mixed row shows in the text.
  std::vector<PdfGlyph> g;
  for (int row = 0; row < 5; ++row) {
    const double y = 0.10 + 0.03 * row;
    for (int i = 0; i < 15; ++i) g.push_back(gl('a' + row, 0.10 + 0.025 * i, y, 0.02));
    for (int i = 0; i < 15; ++i) g.push_back(gl('A' + row, right_start + 0.025 * i, y, 0.02));
  }
  return g;
}

TEST(Lines, TwoColumnRowsAreCutAtTheGutter) {
  // The default gutter is 0.53 - 0.47 = 0.06 wide, which is also over the run-break gap of 0.045.
  // The later test that starts the right column at 0.49 leaves only 0.02, so there the cut has to
  // come from finding the gutter.
  auto lines = lines_from_glyphs(two_column_rows());
  ASSERT_EQ(lines.size(), 10u);
  // The gaps inside a half are 0.005, over the minimum word gap of 0.0042, but they are the usual
  // gap of the line: 2.5 * 0.005 = 0.0125 is the threshold, so no spaces appear. The halves of one
  // row follow each other here; reading a whole column first is the work of the later layout step.
  EXPECT_EQ(lines[0].raw_text, std::string(15, 'a'));
  EXPECT_EQ(lines[1].raw_text, std::string(15, 'A'));
}

TEST(Lines, ARowIsNotCutThroughAGlyph) {
  // A two-column page (right column from 0.53), then a full-width row whose
  // space (PDFium's, no width) shares the x of the capital before it and
  // sorts after it: the capital, not the space, ends where the next letter
  // starts near the gutter, so there is no gap to cut at.
  std::vector<PdfGlyph> g = two_column_rows();
  const double y = 0.40;
  // These twenty letters touch one another and end at 0.50, where the capital starts. The capital
  // ends at 0.525, exactly where the first "e" begins, so the row has no empty strip anywhere.
  for (int i = 0; i < 20; ++i) g.push_back(gl('x', 0.10 + 0.02 * i, y, 0.02));
  g.push_back(gl('S', 0.50, y, 0.025));
  // With no height its centre is its y, 0.409, which is 0.003 below the row's 0.406 and so inside
  // the line tolerance.
  g.push_back(gl(' ', 0.50, y + 0.009, 0.0, 0.0));  // on the baseline
  for (int i = 0; i < 10; ++i) g.push_back(gl('e', 0.525 + 0.02 * i, y, 0.02));
  auto lines = lines_from_glyphs(g);
  // Five rows cut in two make ten lines, and the full-width row must add just one.
  ASSERT_EQ(lines.size(), 11u);
  // The space in the text comes from the space glyph itself, since the letters on both sides of it
  // touch and no gap could produce one.
  EXPECT_EQ(lines.back().raw_text, std::string(20, 'x') + "S " + std::string(10, 'e'));
}

TEST(Lines, OnlyRowsThatCrossTheGutterAreCutThere) {
  // Five rows across a narrow gutter: the left column ends at 0.47, the
  // right one starts at 0.49. Then one more row: a row whose left part ends
  // with the left column is cut at the gutter, also when its right part is
  // too short for the gutter test; a full-width row (a title, an abstract
  // line) whose word space happens to fall at the gutter stays whole.
  struct Case {
    const char* name;
    double left_start;
    int left_count;
    double right_start;
    int right_count;
    std::vector<std::string> row;
  };
  // In the first case the left part ends at 0.15 + 16 * 0.02 = 0.47, right at the column's edge,
  // and is cut. In the second it ends at 0.484, inside the gutter, and the 0.007 left before the
  // next letter is only a word space. Both gaps are under the run-break gap, so neither row would
  // be cut without the gutter rule.
  const std::vector<Case> cases = {
      {"short right part", 0.15, 16, 0.49, 5, {std::string(16, 'x'), std::string(5, 'y')}},
      {"full-width line", 0.084, 20, 0.491, 10, {std::string(20, 'x') + " " + std::string(10, 'y')}},
  };
  for (const Case& c : cases) {
    std::vector<PdfGlyph> g = two_column_rows(0.49);
    for (int i = 0; i < c.left_count; ++i) g.push_back(gl('x', c.left_start + 0.02 * i, 0.40, 0.02));
    for (int i = 0; i < c.right_count; ++i) g.push_back(gl('y', c.right_start + 0.02 * i, 0.40, 0.02));
    auto lines = lines_from_glyphs(g);
    ASSERT_GE(lines.size(), 10u) << c.name;
    EXPECT_EQ(lines[0].raw_text, std::string(15, 'a')) << c.name;
    std::vector<std::string> row;
    for (std::size_t i = 10; i < lines.size(); ++i) row.push_back(lines[i].raw_text);
    EXPECT_EQ(row, c.row) << c.name;
  }
}

TEST(Lines, EnsureLineSpans) {
  PdfTextLine line;
  line.raw_text = "x";
  line.normalized_text = "x";
  line.font_size = 9;
  // A line without spans gets a single one that repeats its text and font, so later code can rely
  // on a line with text having spans. A line without text stays without them, as the last check
  // shows.
  PdfTextLine with = ensure_line_spans(line);
  ASSERT_EQ(with.spans.size(), 1u);
  EXPECT_EQ(with.spans[0].raw_text, "x");
  EXPECT_EQ(with.spans[0].font_size, 9.0f);
  EXPECT_TRUE(ensure_line_spans(PdfTextLine{}).spans.empty());
}

// ------------------------------------------------------------ blocks and order

PdfTextLine ln(const std::string& text, double x, double y, double w, double h = 0.02) {
  // Builds a line directly, so that the layout tests do not depend on glyph grouping. The search
  // text is derived from the text as for a real line, since the page's search text is compared as
  // well.
  PdfTextLine l;
  l.raw_text = text;
  l.normalized_text = text;
  l.search_text = normalize_search_text(text);
  l.bbox = TextBBox{x, y, w, h};
  return l;
}

PdfTextLine boxless(const std::string& text) {
  // Starts from a zero box and then removes it: a missing box and a box of size zero are different
  // inputs, and only the missing one means that the position is unknown.
  PdfTextLine l = ln(text, 0, 0, 0);
  l.bbox.reset();
  return l;
}

std::vector<std::string> names(const std::vector<PdfTextLine>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.normalized_text);
  return out;
}

std::vector<std::string> block_texts(const std::vector<PdfTextBlock>& blocks) {
  std::vector<std::string> out;
  for (const auto& b : blocks) out.push_back(b.normalized_text);
  return out;
}

std::vector<PdfTextLine> two_column_page(bool full_right_column) {
  // The lines are listed out of order on purpose. The left column covers 0.08 to 0.46 and the
  // right one 0.52 to 0.92, while "T" and "F" run from 0.10 to 0.90 across both. Without the
  // optional lines the right side holds just "R1".
  std::vector<PdfTextLine> lines = {ln("F", 0.10, 0.95, 0.80), ln("R1", 0.52, 0.12, 0.40), ln("L3", 0.08, 0.18, 0.38),
                                    ln("L1", 0.08, 0.12, 0.38), ln("T", 0.10, 0.05, 0.80), ln("L2", 0.08, 0.15, 0.38)};
  if (full_right_column) {
    lines.push_back(ln("R3", 0.52, 0.18, 0.40));
    lines.push_back(ln("R2", 0.52, 0.15, 0.40));
  }
  return lines;
}

TEST(Blocks, TwoColumnPageReadsEachColumnInItsBand) {
  std::vector<PdfTextLine> lines = two_column_page(true);
  std::vector<PdfTextLine> by_top = lines;
  // Shows what plain sorting by top edge does: "L1" and "R1" share y 0.12, so the columns
  // alternate line by line. The layout order checked next has to undo this.
  utils::stable_merge::stable_merge_sort(by_top, top_then_left);
  EXPECT_EQ(names(by_top), (std::vector<std::string>{"T", "L1", "R1", "L2", "R2", "L3", "R3", "F"}));

  // The full-width lines "T" and "F" bound a band. Inside it the left column is read to its end
  // before the right one starts, and "F" may not move up in front of "R1".
  order_lines_by_layout(lines);
  EXPECT_EQ(names(lines), (std::vector<std::string>{"T", "L1", "L2", "L3", "R1", "R2", "R3", "F"}));

  PdfPageTextDetail page = page_from_positioned_lines(1, TextSourceType::Native, two_column_page(true), 612, 792);
  EXPECT_EQ(block_texts(page.blocks), (std::vector<std::string>{"T", "L1 L2 L3", "R1 R2 R3", "F"}));
  // Blocks are separated by an empty line. Inside a block the normalized text joins lines with a
  // blank, the raw text keeps the line breaks, and the search text turns each break into one
  // blank.
  EXPECT_EQ(page.normalized_text, "T\n\nL1 L2 L3\n\nR1 R2 R3\n\nF");
  EXPECT_EQ(page.text, page.normalized_text);
  EXPECT_EQ(page.raw_text, "T\n\nL1\nL2\nL3\n\nR1\nR2\nR3\n\nF");
  EXPECT_EQ(page.search_text, "t l1 l2 l3 r1 r2 r3 f");
  EXPECT_EQ(page.width, 612.0f);
  EXPECT_TRUE(page.glyphs.empty());
}

TEST(Blocks, OneRightLineIsNoSecondColumn) {
  std::vector<PdfTextLine> lines = two_column_page(false);
  order_lines_by_layout(lines);
  // With a single line on the right no column is recognised, so the order is by top and then left,
  // and "R1" lands between "L1" and "L2". The blocks follow that order, which is why "L1" is cut
  // off from "L2 L3".
  EXPECT_EQ(names(lines), (std::vector<std::string>{"T", "L1", "R1", "L2", "L3", "F"}));
  PdfPageTextDetail page = page_from_positioned_lines(1, TextSourceType::Native, two_column_page(false), 1, 1);
  EXPECT_EQ(block_texts(page.blocks), (std::vector<std::string>{"T", "L1", "R1", "L2 L3", "F"}));
}

TEST(Blocks, LinesCentredOnThePageSpanBothColumns) {
  // An author's name and affiliation centred under the title, their centres
  // a hair either side of the middle, come before both columns in the order
  // they stand; a column line stays in its column.
  std::vector<PdfTextLine> lines = two_column_page(true);
  // The centres are 0.44 + 0.06 = 0.500 and 0.43 + 0.065 = 0.495, while the column lines are
  // centred at 0.27 and 0.72. Sorted by halves alone, these two would go to different columns and
  // the affiliation would be read before the name.
  lines.push_back(ln("Name", 0.44, 0.08, 0.12, 0.01));
  lines.push_back(ln("Affiliation", 0.43, 0.095, 0.13, 0.01));
  order_lines_by_layout(lines);
  EXPECT_EQ(names(lines),
            (std::vector<std::string>{"T", "Name", "Affiliation", "L1", "L2", "L3", "R1", "R2", "R3", "F"}));
}

TEST(Blocks, CentredTitleSpansAsALineButNotAsABlock) {
  std::vector<PdfTextLine> lines = two_column_page(true);
  // This line is centred at 0.50 and only 0.40 wide, and it lies above "T", so as a spanning line
  // it must come first.
  lines.push_back(ln("C", 0.30, 0.02, 0.40));
  order_lines_by_layout(lines);
  EXPECT_EQ(names(lines).front(), "C");

  auto blk = [](const std::string& t, double x, double y, double w, double h) {
    PdfTextBlock b;
    b.normalized_text = t;
    b.bbox = TextBBox{x, y, w, h};
    return b;
  };
  // "A" and "B" overlap in height from 0.10 to 0.40, which makes them two columns side by side.
  // "C" starts higher than "B", so it comes before "B" within the right half.
  std::vector<PdfTextBlock> blocks = {blk("B", 0.52, 0.08, 0.40, 0.32), blk("A", 0.08, 0.10, 0.38, 0.30),
                                      blk("C", 0.30, 0.02, 0.40, 0.03)};
  order_blocks_by_layout(blocks);
  // The title is a column block of the right half: after the left column.
  EXPECT_EQ(block_texts(blocks), (std::vector<std::string>{"A", "C", "B"}));
}

TEST(Blocks, BlockOrder) {
  auto blk = [](const std::string& t, std::optional<TextBBox> box) {
    PdfTextBlock b;
    b.normalized_text = t;
    b.bbox = box;
    return b;
  };
  // Overlapping columns: the left block first although the right one starts higher.
  std::vector<PdfTextBlock> two = {blk("B", TextBBox{0.52, 0.08, 0.40, 0.32}), blk("A", TextBBox{0.08, 0.10, 0.38, 0.30})};
  order_blocks_by_layout(two);
  EXPECT_EQ(block_texts(two), (std::vector<std::string>{"A", "B"}));
  // Overlap of 0.01 only: one column, by top.
  std::vector<PdfTextBlock> one = {blk("B", TextBBox{0.52, 0.09, 0.40, 0.32}), blk("A", TextBBox{0.08, 0.10, 0.38, 0.001}),
                                   blk("none", std::nullopt), blk("D", TextBBox{0.1, 0.5, 0.2, 0.1}),
                                   blk("C", TextBBox{0.05, 0.5, 0.2, 0.1})};
  order_blocks_by_layout(one);
  // "C" and "D" share their top edge at 0.5 and are ordered by x, 0.05 before 0.1. The block
  // without a box has no place on the page and goes last.
  EXPECT_EQ(block_texts(one), (std::vector<std::string>{"B", "A", "C", "D", "none"}));
}

TEST(Blocks, LinesWithoutBoxesComeLastInTheirOrder) {
  std::vector<PdfTextLine> lines = two_column_page(true);
  // One line without a box is put at the front and one at the back, so the test can see both that
  // they move behind the placed lines and that they keep their order.
  lines.insert(lines.begin(), boxless("x1"));
  lines.push_back(boxless("x2"));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // This line has a box, but its top is not a number. Comparing it directly would make the sort
  // order invalid, so it has to be treated like a line without a position.
  lines.push_back(ln("nan", 0.1, nan, 0.3));
  order_lines_by_layout(lines);
  auto n = names(lines);
  ASSERT_EQ(n.size(), 11u);
  EXPECT_EQ(std::vector<std::string>(n.begin(), n.begin() + 8),
            (std::vector<std::string>{"T", "L1", "L2", "L3", "R1", "R2", "R3", "F"}));
  std::vector<std::string> rest(n.begin() + 8, n.end());
  EXPECT_LT(std::find(rest.begin(), rest.end(), "x1"), std::find(rest.begin(), rest.end(), "x2"));
  // Only its presence among the last three is checked; its place relative to the lines without a
  // box is left open.
  EXPECT_NE(std::find(rest.begin(), rest.end(), "nan"), rest.end());
}

TEST(Blocks, HyphenRepair) {
  struct Case {
    std::vector<std::string> lines;
    std::string normalized;
  };
  // A line-end hyphen is dropped when a lower-case letter follows. It stays, without a blank,
  // before a capital or when the word already has another hyphen, as in "peer-to-". It stays with
  // a blank when it does not end a word or when no letter follows. A line of blanks is skipped, so
  // "inter-" still meets "national".
  const std::vector<Case> cases = {
      {{"inter-", "national trade"}, "international trade"},
      {{"well--", "known"}, "well-- known"},
      {{"X-", "Ray"}, "X-Ray"},  // a capitalised continuation keeps the hyphen, with no blank
      {{"pre-", "(a)"}, "pre- (a)"},
      {{"inter-", "   ", "national"}, "international"},
      {{"-", "x"}, "- x"},  // a lone hyphen is no broken word
      {{"über-", "\u00e9tat"}, "\u00fcber\u00e9tat"},  // a non-ASCII lower-case letter
      // A compound broken at one of its own hyphens keeps it.
      {{"a peer-to-", "peer overlay"}, "a peer-to-peer overlay"},
      {{"trial-and-", "error"}, "trial-and-error"},
      {{"the trace-", "driven study"}, "the tracedriven study"},  // one hyphen: taken for a break
  };
  for (const Case& c : cases) {
    std::vector<PdfTextLine> lines;
    for (const auto& t : c.lines) lines.push_back(boxless(t));
    PdfTextBlock b = block_from_lines(lines, TextSourceType::PdfExtract);
    EXPECT_EQ(b.normalized_text, c.normalized);
  }
  PdfTextBlock b = block_from_lines({boxless("inter-"), boxless("national trade")}, TextSourceType::PdfExtract);
  // The repair touches only the normalized text. The raw text keeps the hyphen and the line break,
  // so the original wording can still be recovered.
  EXPECT_EQ(b.raw_text, "inter-\nnational trade");
  EXPECT_FALSE(b.bbox);
  EXPECT_EQ(b.source_type, TextSourceType::PdfExtract);
  ASSERT_EQ(b.lines.size(), 2u);
  EXPECT_EQ(b.lines[0].spans.size(), 1u);  // every line leaves with its span
}

TEST(Blocks, GroupingRules) {
  auto group = [](std::vector<PdfTextLine> lines) {
    return block_texts(group_lines_into_blocks(std::move(lines), TextSourceType::Native));
  };
  // An indented line after a full stop starts a paragraph.
  EXPECT_EQ(group({ln("as shown.", 0.10, 0.300, 0.70, 0.012), ln("Next", 0.13, 0.314, 0.70, 0.012)}),
            (std::vector<std::string>{"as shown.", "Next"}));
  // The same two lines with an indent of 0.01 instead of 0.03 stay together: so small a shift does
  // not count as an indent, even after a full stop.
  EXPECT_EQ(group({ln("as shown.", 0.10, 0.300, 0.70, 0.012), ln("Next", 0.11, 0.314, 0.70, 0.012)}),
            (std::vector<std::string>{"as shown. Next"}));
  // Here the indent is 0.03 again but the line above ends with a comma, so the sentence goes on
  // and no paragraph starts. Both signs are needed together.
  EXPECT_EQ(group({ln("as shown,", 0.10, 0.300, 0.70, 0.012), ln("next", 0.13, 0.314, 0.70, 0.012)}),
            (std::vector<std::string>{"as shown, next"}));
  // The short last line of a centred abstract has its centre left of the
  // middle, yet it shares the width of the line above: one paragraph. Lines
  // side by side in the two halves are two columns.
  EXPECT_EQ(group({ln("are estimated", 0.267, 0.4336, 0.472, 0.0103), ln("from 64 samples.", 0.267, 0.4469, 0.413, 0.0107)}),
            (std::vector<std::string>{"are estimated from 64 samples."}));
  // The vertical gap is only 0.314 - 0.312 = 0.002, so distance cannot separate these two. They
  // are split because the first ends at 0.46 and the second starts at 0.52, with no shared width.
  EXPECT_EQ(group({ln("left", 0.08, 0.300, 0.38, 0.012), ln("right", 0.52, 0.314, 0.40, 0.012)}),
            (std::vector<std::string>{"left", "right"}));
  // Lines of capitals only have boxes of their capitals' height: at the pitch
  // of a two-line capitals title (gap 0.011, 0.70 of their 0.0157 height) they
  // stay one block; mixed-case lines with that gap to their height do not,
  // nor do capitals lines set farther apart.
  EXPECT_EQ(group({ln("FLEXIBLE ESTIMATION OF OPTICAL GAIN IN", 0.2, 0.100, 0.6, 0.0157),
                   ln("ULTRACOLD FERMI GASES", 0.3, 0.1267, 0.4, 0.0157)}),
            (std::vector<std::string>{"FLEXIBLE ESTIMATION OF OPTICAL GAIN IN ULTRACOLD FERMI GASES"}));
  // These have exactly the boxes of the capitals above, so the letter case alone changes the
  // result. Small letters with descenders make a box taller relative to the pitch, which is why
  // the same ratio means a wider gap here.
  EXPECT_EQ(group({ln("Flexible estimation of optical gain in", 0.2, 0.100, 0.6, 0.0157),
                   ln("ultracold Fermi gases", 0.3, 0.1267, 0.4, 0.0157)}),
            (std::vector<std::string>{"Flexible estimation of optical gain in", "ultracold Fermi gases"}));
  // The gap is 0.140 - 0.1157 = 0.0243, more than one and a half times the line height, so the
  // wider limit for capitals does not join a title to the names below it.
  EXPECT_EQ(group({ln("FLEXIBLE ESTIMATION OF OPTICAL GAIN", 0.2, 0.100, 0.6, 0.0157),
                   ln("JOS\u00c9 PE\u00d1A", 0.4, 0.140, 0.2, 0.0157)}),
            (std::vector<std::string>{"FLEXIBLE ESTIMATION OF OPTICAL GAIN", "JOS\u00c9 PE\u00d1A"}));
  // A line without a box never closes a group, nor lets the next line close one.
  EXPECT_EQ(group({ln("a.", 0.1, 0.1, 0.3), boxless("b"), ln("c", 0.6, 0.9, 0.3)}),
            (std::vector<std::string>{"a. b c"}));
  EXPECT_TRUE(group({}).empty());
}

// ------------------------------------------------------------ quality

TEST(Quality, Scores) {
  struct Case {
    std::string text;
    std::size_t lines;
    float score;
    std::vector<std::string> issues;
  };
  std::string twelve_lines;
  // Each round adds one varying letter and "bcde", so the text has 12 lines of five letters, 60 in
  // all. That is enough not to count as too little text, but it is sparse and has fewer than seven
  // letters a line.
  for (int i = 0; i < 12; ++i) twelve_lines += std::string(5, static_cast<char>('a' + i)).substr(0, 1) + "bcde\n";
  // The score starts high and drops with each issue, and the issues come in a fixed order. Seven
  // equal letters count as repeated glyphs, also with blanks between them, but seven dots do not.
  // Text of blanks only scores 0 like empty text, even when it has lines.
  const std::vector<Case> cases = {
      {"Brief note", 1, 0.45f, {"tooLittleText"}},
      {"abcdefghijklmnopqrstuvwxyzab\ufffd\ufffd", 1, 0.26999998f, {"garbledUnicode", "sparseText"}},
      {"aaaaaaa", 1, 0.32999998f, {"tooLittleText", "repeatedGlyphs"}},
      {"a a a a a a a", 1, 0.32999998f, {"tooLittleText", "repeatedGlyphs"}},
      {".......", 1, 0.45f, {"tooLittleText"}},
      {twelve_lines, 12, 0.66999996f, {"sparseText", "fragmentedLines"}},
      {"", 0, 0.0f, {"noText"}},
      {" \n\t\u3000", 3, 0.0f, {"noText"}},
  };
  for (const Case& c : cases) {
    auto [score, issues] = score_text_quality(c.text, c.lines);
    // This compares floats exactly, which is why values such as 0.26999998f are written out.
    // Reordering the arithmetic in the scoring could change the last digit and fail here.
    EXPECT_EQ(score, c.score) << c.text;
    EXPECT_EQ(issues, c.issues) << c.text;
  }
}

TEST(Quality, Thresholds) {
  auto issues = [](const std::string& text, std::size_t lines = 1) { return score_text_quality(text, lines).second; };
  // Cycling through the alphabet keeps one letter from dominating, so these texts do not trigger
  // the repeated-glyph issue and a case shows only the threshold it is meant for.
  auto letters = [](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
    return s;
  };
  using V = std::vector<std::string>;
  // 14 of 30 readable: 1400 < 1440; 15: not.
  EXPECT_EQ(issues(letters(14) + std::string(16, '#')), (V{"sparseText", "lowReadableCharacterRatio"}));
  EXPECT_EQ(issues(letters(15) + std::string(15, '#')), (V{"sparseText"}));
  // One garbled character among 50 is exactly 2 %; among 500 below 0.2 %.
  EXPECT_EQ(issues(letters(49) + "\ufffd"), (V{"someGarbledUnicode", "sparseText"}));
  EXPECT_EQ(issues(letters(499) + "\ufffd"), (V{}));
  // These three lines mark the limits on length: 23 letters are too little, 24 are sparse, and 80
  // are enough for no issue at all.
  EXPECT_EQ(issues(letters(23)), (V{"tooLittleText"}));
  EXPECT_EQ(issues(letters(24)), (V{"sparseText"}));
  EXPECT_EQ(issues(letters(80)), (V{}));
  // 20 words, 10 of one character: 1000 > 900; 9: 900 is not above 900.
  auto words = [&](int single) {
    std::string s;
    // Single letters go to even positions only, so at most 10 of the 20 words can be short. The
    // rest have eight letters, giving 10 + 80 = 90 with ten short words, which keeps the text
    // above the sparse limit of 80.
    for (int i = 0; i < 20; ++i) s += (i % 2 == 0 && i / 2 < single ? std::string("x") : letters(8)) + " ";
    return s;
  };
  EXPECT_EQ(issues(words(10)), (V{"fragmentedWords"}));
  EXPECT_EQ(issues(words(9)), (V{}));
  // The limit is seven letters a line: 12 lines need 84, so 83 counts as fragmented and 84 does
  // not.
  EXPECT_EQ(issues(letters(83), 12), (V{"fragmentedLines"}));
  EXPECT_EQ(issues(letters(84), 12), (V{}));
  // Garbled characters: private use, controls.
  EXPECT_EQ(issues(letters(40) + "\ue000\u0001"), (V{"garbledUnicode", "sparseText"}));
}

TEST(Quality, OcrMajorityDecidesThePageSource) {
  auto blk = [](TextSourceType s, std::size_t n, double y) {
    PdfTextBlock b;
    b.source_type = s;
    b.normalized_text = std::string(n, 'x');
    b.bbox = TextBBox{0.1, y, 0.8, 0.05};
    b.lines.push_back(PdfTextLine{});
    return b;
  };
  struct Case {
    std::size_t native, ocr, ocr2;
    TextSourceType want;
  };
  // All OCR blocks are added up before comparing: 30 against 40 stays native, while 30 + 15 = 45
  // wins. A majority alone is not enough either, since 15 against 10 stays native and 20 against
  // 10 does not.
  for (const Case& c : {Case{10, 20, 0, TextSourceType::Ocr}, Case{10, 15, 0, TextSourceType::Native},
                        Case{40, 30, 0, TextSourceType::Native}, Case{40, 30, 15, TextSourceType::Ocr}}) {
    PdfPageTextDetail page;
    std::vector<PdfTextBlock> blocks = {blk(TextSourceType::Native, c.native, 0.1), blk(TextSourceType::Ocr, c.ocr, 0.3)};
    // A count of 0 means that there is no third block at all, rather than an empty one.
    if (c.ocr2) blocks.push_back(blk(TextSourceType::Ocr, c.ocr2, 0.5));
    finalize_page_from_blocks(page, blocks);
    EXPECT_EQ(page.source_type, c.want) << c.native << " " << c.ocr;
  }
}

TEST(Quality, FinalizeWithoutBlocks) {
  PdfPageTextDetail page = plain_page_detail(3, "Some text that was here", TextSourceType::PdfExtract);
  page.width = 5;
  // Finalizing derives texts, score and issues anew from the blocks, so the old text must not
  // survive. Page number, size and source are not derived from an empty list and keep their
  // values.
  finalize_page_from_blocks(page, {});
  EXPECT_EQ(page.text, "");
  EXPECT_EQ(page.raw_text, "");
  EXPECT_EQ(page.quality_score, 0.0f);
  EXPECT_EQ(page.quality_issues, (std::vector<std::string>{"noText"}));
  EXPECT_EQ(page.source_type, TextSourceType::PdfExtract);
  EXPECT_EQ(page.page, 3u);
  EXPECT_EQ(page.width, 5.0f);
}

TEST(Quality, FinalizeSkipsEmptyBlocksInTexts) {
  PdfPageTextDetail page;
  PdfTextBlock empty = block_from_lines({boxless("   ")}, TextSourceType::Native);
  PdfTextBlock full = block_from_lines({ln("words here", 0.1, 0.5, 0.3)}, TextSourceType::Native);
  // The empty block comes first, which would show as a leading separator if it took part in
  // joining. It adds nothing to the texts but stays in the block list.
  finalize_page_from_blocks(page, {empty, full});
  EXPECT_EQ(page.normalized_text, "words here");
  EXPECT_EQ(page.raw_text, "words here");
  EXPECT_EQ(page.blocks.size(), 2u);
}

// ------------------------------------------------------------ pages

TEST(Pages, PlainPage) {
  PdfPageTextDetail page = plain_page_detail(2, "Alpha beta\n\n  gamma  ", TextSourceType::PdfExtract);
  EXPECT_EQ(page.page, 2u);
  // The page's raw text is the input unchanged, including the empty line and the outer blanks. The
  // block below is built from the trimmed lines that are not empty, so its raw text differs from
  // the page's.
  EXPECT_EQ(page.raw_text, "Alpha beta\n\n  gamma  ");
  EXPECT_EQ(page.width, 0.0f);
  EXPECT_EQ(page.height, 0.0f);
  ASSERT_EQ(page.blocks.size(), 1u);
  const PdfTextBlock& b = page.blocks[0];
  EXPECT_EQ(b.normalized_text, "Alpha beta gamma");
  EXPECT_EQ(b.raw_text, "Alpha beta\ngamma");
  EXPECT_FALSE(b.bbox);
  ASSERT_EQ(b.lines.size(), 2u);
  EXPECT_EQ(b.lines[1].normalized_text, "gamma");
  EXPECT_EQ(b.lines[1].spans.size(), 1u);
  EXPECT_EQ(page.quality_issues, (std::vector<std::string>{"tooLittleText"}));

  // Empty input gives no block at all, rather than one with an empty line.
  PdfPageTextDetail empty = plain_page_detail(1, "", TextSourceType::PdfExtract);
  EXPECT_TRUE(empty.blocks.empty());
  EXPECT_EQ(empty.quality_score, 0.0f);
  EXPECT_EQ(empty.quality_issues, (std::vector<std::string>{"noText"}));
}

TEST(Pages, PageFromGlyphsKeepsItsGlyphs) {
  std::vector<PdfGlyph> g = {gl('o', 0.100, 0.3), gl('k', 0.106, 0.3)};
  // A page built from glyphs keeps them for later use, unlike the page built from ready-made
  // lines, whose glyph list is empty.
  PdfPageTextDetail page = page_from_glyphs(4, TextSourceType::Native, g, 100, 200);
  EXPECT_EQ(page.text, "ok");
  EXPECT_EQ(page.glyphs.size(), 2u);
  EXPECT_EQ(page.page, 4u);
}

TEST(Pages, EdgeFilterOfRegionRebuilding) {
  auto kept = [](const std::string& text, double y) {
    std::vector<PdfGlyph> g;
    // Builds one row of touching-close letters, 0.006 apart. The text is read byte by byte, so it
    // must be plain ASCII.
    for (std::size_t i = 0; i < text.size(); ++i) g.push_back(gl(text[i], 0.45 + 0.006 * i, y));
    // Short lines at the page's edge stay in the record, out of its text.
    std::size_t n = 0;
    // Counts the blocks that remain in the page text: the negated answer adds 1 for a kept block
    // and 0 for an excluded one.
    for (const PdfTextBlock& b : reconstruct_from_glyphs(g, TextSourceType::Native)) n += !excluded_from_page_text(b);
    return n;
  };
  EXPECT_EQ(kept("12", 0.95), 0u);
  EXPECT_EQ(kept("12", 0.02), 0u);
  EXPECT_EQ(kept("12", 0.5), 1u);
  // Position alone does not exclude a block: twenty characters at the same height where "12" is
  // left out are kept, so a last line of real text near the edge is not lost.
  EXPECT_EQ(kept("abcdefghijklmnopqrst", 0.95), 1u);
}

// ------------------------------------------------------------ JSON

TEST(Json, GlyphPage) {
  // The coordinates are sums of powers of two, so they are exact in binary and the box width 0.25
  // - 0.125 = 0.125 prints without rounding digits. With values such as 0.1 the expected JSON
  // would depend on rounding.
  std::vector<PdfGlyph> g = {font(gl('o', 0.125, 0.25, 0.0625, 0.03125), "F1", 10),
                             font(gl('k', 0.1875, 0.25, 0.0625, 0.03125), "F1", 10)};
  PdfPageTextDetail page = page_from_glyphs(1, TextSourceType::Native, g, 612, 792);
  // With one span in one line in one block, all three have the same box and texts, so the expected
  // JSON is put together from the inside out using the same pieces.
  const std::string box = R"({"x":0.125,"y":0.25,"width":0.125,"height":0.03125})";
  const std::string texts = R"("rawText":"ok","normalizedText":"ok","searchText":"ok")";
  const std::string span = "{" + texts + R"(,"bbox":)" + box + R"(,"fontName":"F1","fontSize":10.0,"sourceType":"native"})";
  const std::string line = "{" + texts + R"(,"bbox":)" + box +
                           R"(,"fontName":"F1","fontSize":10.0,"sourceType":"native","spans":[)" + span + "]}";
  const std::string block = "{" + texts + R"(,"bbox":)" + box +
                            R"(,"sourceType":"native","qualityScore":0.45,"qualityIssues":["tooLittleText"],"lines":[)" +
                            line + "]}";
  // The order of members is part of what is compared. The glyphs do not appear although the page
  // holds them, and whole floats keep their ".0".
  EXPECT_EQ(platform::json::to_json(page), R"({"page":1,"width":612.0,"height":792.0,"text":"ok",)" + texts +
                                                R"(,"sourceType":"native","qualityScore":0.45,)"
                                                R"("qualityIssues":["tooLittleText"],"blocks":[)" +
                                                block + "]}");
}

TEST(Json, AbsentMembers) {
  PdfPageTextDetail page = plain_page_detail(7, "x", TextSourceType::PdfExtract);
  // The role is written only when it is set. A missing box, by contrast, is written as null, while
  // a missing font name or size is left out, so a reader must expect both forms of absence.
  page.blocks[0].role = "title";
  EXPECT_EQ(platform::json::to_json(page),
            R"({"page":7,"width":0.0,"height":0.0,"text":"x","rawText":"x","normalizedText":"x","searchText":"x",)"
            R"("sourceType":"pdfExtract","qualityScore":0.45,"qualityIssues":["tooLittleText"],"blocks":[)"
            R"({"rawText":"x","normalizedText":"x","searchText":"x","bbox":null,"sourceType":"pdfExtract",)"
            R"("role":"title","qualityScore":0.45,"qualityIssues":["tooLittleText"],"lines":[)"
            R"({"rawText":"x","normalizedText":"x","searchText":"x","bbox":null,"sourceType":"pdfExtract","spans":[)"
            R"({"rawText":"x","normalizedText":"x","searchText":"x","bbox":null,"sourceType":"pdfExtract"}]}]}]})");

  // JSON has no way to write NaN or infinity, so both become null, and the rest of the box is
  // still written.
  TextBBox odd{std::numeric_limits<double>::quiet_NaN(), 0.1, std::numeric_limits<double>::infinity(), 1e-7};
  EXPECT_EQ(platform::json::to_json(odd), R"({"x":null,"y":0.1,"width":null,"height":1e-7})");
  PdfTextSpan ocr;
  ocr.source_type = TextSourceType::Ocr;
  ocr.font_size = 0.1f;  // a 32-bit field in its own shortest form
  EXPECT_EQ(platform::json::to_json(ocr),
            R"({"rawText":"","normalizedText":"","searchText":"","bbox":null,"fontSize":0.1,"sourceType":"ocr"})");
}

}  // namespace

namespace {

// Sets no box and no search text, because joining words depends only on the line texts. Without
// boxes, position cannot influence the result.
PdfTextLine text_line(const std::string& text) {
  PdfTextLine l;
  l.raw_text = l.normalized_text = text;
  return l;
}

// Puts the page together by hand: each inner list becomes one block, whatever the layout rules
// would do with its lines. This fixes which lines are joined and leaves only the hyphen rule to
// test.
PdfPageTextDetail page_of_blocks(const std::vector<std::vector<std::string>>& blocks) {
  std::vector<PdfTextLine> all;
  PdfPageTextDetail page;
  page.page = 1;
  for (const auto& lines : blocks) {
    std::vector<PdfTextLine> ls;
    for (const std::string& l : lines) ls.push_back(text_line(l));
    page.blocks.push_back(block_from_lines(std::move(ls), TextSourceType::Native));
  }
  for (const PdfTextBlock& b : page.blocks) page.normalized_text += (page.normalized_text.empty() ? "" : "\n\n") + b.normalized_text;
  // Both text fields are set to the same joined string, as on a page built from lines, so the page
  // starts out consistent before the words are rejoined.
  page.text = page.normalized_text;
  return page;
}

}  // namespace

// A block's lines join with blanks; a broken word joins up by the plain rule,
// and across the document by the words it uses.
TEST(Blocks, BrokenWordsJoinUpByTheDocumentsWords) {
  struct Case {
    std::vector<std::string> lines;
    std::string plain, document_wide;
  } cases[] = {
      {{"the estima-", "tors are good"}, "the estimators are good", "the estimators are good"},
      {{"of multi-", "way tables"}, "of multiway tables", "of multi-way tables"},
      {{"in NET-", "CDF files"}, "in NET-CDF files", "in NET-CDF files"},
      {{"see http:", "//example.org/a/", "b/c now"}, "see http://example.org/a/b/c now", "see http://example.org/a/b/c now"},
      {{"values -", "see below"}, "values - see below", "values - see below"},
  };
  for (const Case& c : cases) {
    // The second block supplies the evidence: it uses "Multi-way" inside a line, so the broken
    // "multi-" and "way" become "multi-way", whatever the case. Nothing in the document supports
    // "estima-tors", so that word keeps the plain result.
    PdfPageTextDetail page = page_of_blocks({c.lines, {"Visualizing Multi-way Contingency Tables"}});
    EXPECT_EQ(page.blocks[0].normalized_text, c.plain);
    // The step works on a list of pages and changes them in place, since a word broken on one page
    // may be spelled out on another.
    std::vector<PdfPageTextDetail> pages = {page};
    rejoin_line_end_hyphens(pages);
    EXPECT_EQ(pages[0].blocks[0].normalized_text, c.document_wide);
    // The page's text has to follow the changed block; otherwise the two would disagree about the
    // same word.
    EXPECT_EQ(pages[0].text, c.document_wide + "\n\nVisualizing Multi-way Contingency Tables");
  }
}
