// Rebuilding page text from layout regions, and the block tests of the OCR pass.

#include "pdf_import/regions.h"

#include <gtest/gtest.h>

#include "pdf_import/glyph_fixture.h"

#include <cmath>
#include <limits>

namespace {

using pdf_import::layout::FigureBBox;
using pdf_import::text::PdfGlyph;
using pdf_import::text::PdfPageTextDetail;
using pdf_import::text::PdfTextBlock;
using pdf_import::text::PdfTextLine;
using pdf_import::text::TextBBox;
using pdf_import::text::TextSourceType;
namespace rg = pdf_import::regions;

PdfGlyph glyph(char32_t c, double x, double y, double w = 0.008, double h = 0.012) {
  return glyph_fixture::make_glyph(c, x, y, w, h);
}

// A word of glyphs 0.008 wide, 0.009 apart, from (x, y).
void add_word(std::vector<PdfGlyph>& out, const std::string& w, double x, double y) {
  for (char c : w) {
    out.push_back(glyph(static_cast<char32_t>(c), x, y));
    x += 0.009;
  }
}

PdfPageTextDetail glyph_page(std::vector<PdfGlyph> glyphs) {
  return pdf_import::text::page_from_glyphs(1, TextSourceType::Native, std::move(glyphs), 612, 792);
}

const PdfTextBlock* block_with_role(const PdfPageTextDetail& p, const std::string& role) {
  for (const PdfTextBlock& b : p.blocks)
    if (b.role == role) return &b;
  return nullptr;
}

PdfTextBlock block(std::string text, float score, std::vector<std::string> issues, std::optional<std::string> role = {}) {
  PdfTextBlock b;
  b.normalized_text = std::move(text);
  b.quality_score = score;
  b.quality_issues = std::move(issues);
  b.role = std::move(role);
  return b;
}

TEST(LayoutRoles, TextRolesAndOcrCandidates) {
  for (const char* r : {"title", "plain_text", "table_caption", "figure_caption", "table_footnote", "formula_caption"})
    EXPECT_TRUE(rg::is_text_layout_role(std::string(r))) << r;
  for (const char* r : {"table", "figure", "formula", "abandon", "unknown", "Title"})
    EXPECT_FALSE(rg::is_text_layout_role(std::string(r))) << r;
  EXPECT_FALSE(rg::is_text_layout_role(std::nullopt));

  struct Case {
    PdfTextBlock b;
    bool want;
  } cases[] = {
      {block("x", 0, {"noText"}, "title"), true},
      {block("x", 0.9f, {"garbledUnicode"}), true},
      {block("x", 0.9f, {"lowReadableCharacterRatio"}, "figure_caption"), true},
      {block("x", 0, {"noText"}, "table"), false},
      {block("x", 0, {"noText"}, "abandon"), false},
      {block("x", 0.61f, {}, "plain_text"), true},
      {block("x", 0.62f, {}, "plain_text"), false},
      {block("x", 0.1f, {"tooLittleText"}, "title"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(rg::region_needs_ocr(c.b), c.want) << c.b.quality_issues.size();
}

TEST(LayoutRoles, OcrReplacement) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::string eight(8, 'x'), seven(7, 'x'), twenty(20, 'x'), sixteen(16, 'x'), fifteen(15, 'x');
  struct Case {
    const char* name;
    PdfTextBlock current, ocr;
    bool want;
  } cases[] = {
      {"empty placeholder, 8 visible", block("", 0, {"noText"}), block(eight, 0.03f, {}), true},
      {"empty placeholder, 7 visible", block("", 0, {"noText"}), block(seven, 0.9f, {}), false},
      {"issue block: score must beat by 0.02", block(twenty, 0.5f, {"garbledUnicode"}), block(twenty, 0.52f, {}), false},
      {"issue block: n at least o / 2", block(std::string(21, 'x'), 0.1f, {"garbledUnicode"}), block("xxxx xxxxx", 0.9f, {}), false},
      {"issue block: n = o / 2", block(twenty, 0.1f, {"garbledUnicode"}), block("xxxxx xxxxx", 0.9f, {}), true},
      {"plain 0.7 with 20 visible is kept", block(twenty, 0.7f, {}), block(sixteen, 0.75f, {}), false},
      {"plain 0.5 weak: beats by 0.04", block(twenty, 0.5f, {}), block(sixteen, 0.55f, {}), true},
      {"plain 0.5 weak: 0.54 is not enough", block(twenty, 0.5f, {}), block(sixteen, 0.54f, {}), false},
      {"short current text", block(fifteen, 0.9f, {}), block(sixteen, 0.95f, {}), true},
      {"OCR under 16 visible", block(fifteen, 0.1f, {}), block(fifteen, 0.95f, {}), false},
      {"NaN score counts as weak", block(twenty, nan, {}), block(sixteen, 0.9f, {}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(rg::ocr_should_replace_block(c.current, c.ocr), c.want) << c.name;
}

TEST(LayoutRebuild, GlyphsGoToTheirRegions) {
  std::vector<PdfGlyph> g;
  add_word(g, "Results", 0.1, 0.1);         // in the title region
  add_word(g, "Caption", 0.3, 0.52);        // in the caption inside the figure
  add_word(g, "axislabel", 0.3, 0.4);       // in the figure only: dropped
  add_word(g, "cellvalue", 0.1, 0.75);      // in the table: dropped
  add_word(g, "The body text goes on here.", 0.1, 0.3);  // outside every region
  PdfPageTextDetail page = glyph_page(g);
  const std::vector<FigureBBox> regions = {
      {"title", 0.08, 0.08, 0.4, 0.05},
      {"figure", 0.25, 0.35, 0.5, 0.25},
      {"figure_caption", 0.28, 0.5, 0.4, 0.05},
      {"table", 0.05, 0.7, 0.9, 0.1},
      {"plain_text", 0.05, 0.85, 0.9, 0.05},  // no glyphs: a placeholder
  };
  rg::reconstruct_with_doclayout(page, regions);
  ASSERT_TRUE(block_with_role(page, "title"));
  EXPECT_EQ(block_with_role(page, "title")->normalized_text, "Results");
  ASSERT_TRUE(block_with_role(page, "figure_caption"));
  EXPECT_EQ(block_with_role(page, "figure_caption")->normalized_text, "Caption");
  const PdfTextBlock* placeholder = block_with_role(page, "plain_text");
  ASSERT_TRUE(placeholder);
  EXPECT_EQ(placeholder->normalized_text, "");
  EXPECT_EQ(placeholder->quality_score, 0.0f);
  EXPECT_EQ(placeholder->quality_issues, std::vector<std::string>{"noText"});
  EXPECT_DOUBLE_EQ(placeholder->bbox->y, 0.85);
  EXPECT_TRUE(rg::region_needs_ocr(*placeholder));
  EXPECT_EQ(page.text.find("axislabel"), std::string::npos);
  EXPECT_EQ(page.text.find("cellvalue"), std::string::npos);
  // The record keeps them, as blocks of their regions that the page text
  // leaves out, for a reader that wants them.
  for (const auto& [role, text] : {std::pair<const char*, const char*>{"figure", "axislabel"}, {"table", "cellvalue"}}) {
    const PdfTextBlock* kept = block_with_role(page, role);
    ASSERT_TRUE(kept) << role;
    EXPECT_EQ(kept->normalized_text, text);
    EXPECT_TRUE(pdf_import::text::excluded_from_page_text(*kept)) << role;
    EXPECT_FALSE(rg::region_needs_ocr(*kept)) << role;
  }
  EXPECT_NE(page.text.find("Results"), std::string::npos);
  EXPECT_NE(page.text.find("body"), std::string::npos);
  EXPECT_EQ(page.glyphs.size(), g.size());  // kept for a second rebuild
}

TEST(LayoutRebuild, GlyphAssignmentTies) {
  // A glyph whose centre lies exactly on the widened left edge (sizes
  // that are powers of two keep the arithmetic exact).
  const FigureBBox edge{"title", 0.5, 0.5, 0.1, 0.1};
  PdfPageTextDetail page = glyph_page({glyph('E', (edge.x - 0.006) - 0.00390625, 0.55, 0.0078125, 0.0078125)});
  rg::reconstruct_with_doclayout(page, {edge});
  ASSERT_TRUE(block_with_role(page, "title"));
  EXPECT_EQ(block_with_role(page, "title")->normalized_text, "E");

  // Two regions of equal area holding the centre: the earlier wins.
  PdfPageTextDetail same = glyph_page({glyph('S', 0.5, 0.5)});
  rg::reconstruct_with_doclayout(same, {{"title", 0.45, 0.45, 0.2, 0.2}, {"plain_text", 0.4, 0.4, 0.2, 0.2}});
  EXPECT_EQ(block_with_role(same, "title")->normalized_text, "S");

  // Centre outside both widened regions, equal overlap ratios of 0.46875: the later wins.
  PdfPageTextDetail overlap = glyph_page({glyph('O', 0.0, 0.25, 1.0, 0.25)});
  rg::reconstruct_with_doclayout(overlap,
                                 {{"title", 0.0, 0.25, 0.46875, 0.25}, {"plain_text", 0.53125, 0.25, 0.46875, 0.25}});
  ASSERT_TRUE(block_with_role(overlap, "plain_text"));
  EXPECT_EQ(block_with_role(overlap, "plain_text")->normalized_text, "O");
}

TEST(LayoutRebuild, LeftoverEdgeTextIsDropped) {
  for (double y : {0.02, 0.5}) {
    std::vector<PdfGlyph> g;
    add_word(g, "abcdefghijkl", 0.1, y);  // 12 characters
    PdfPageTextDetail page = glyph_page(g);
    rg::reconstruct_with_doclayout(page, {{"figure", 0.6, 0.6, 0.1, 0.1}});
    EXPECT_EQ(page.text.empty(), y == 0.02) << y;
    ASSERT_EQ(page.blocks.size(), 1u) << y;  // kept in the record either way
    EXPECT_EQ(pdf_import::text::excluded_from_page_text(page.blocks[0]), y == 0.02) << y;
  }
}

// Three lines of body text in an "abandon" region of the page body.
std::vector<PdfGlyph> body_lines(double y, int lines, const std::string& line) {
  std::vector<PdfGlyph> g;
  for (int i = 0; i < lines; ++i) add_word(g, line, 0.12, y + 0.02 * i);
  return g;
}

TEST(LayoutRebuild, AbandonRegions) {
  const std::string line = "Bodytextlinewithmanyletters";  // 27 alphanumeric characters
  const FigureBBox body{"abandon", 0.1, 0.3, 0.6, 0.1};
  // Three lines of 27: 81 visible characters are too few.
  PdfPageTextDetail few = glyph_page(body_lines(0.31, 3, line));
  rg::reconstruct_with_doclayout(few, {body});
  EXPECT_EQ(few.text, "");
  // Four lines (108 characters) are recovered as body text.
  PdfPageTextDetail four = glyph_page(body_lines(0.31, 4, line));
  rg::reconstruct_with_doclayout(four, {body});
  const PdfTextBlock* recovered = block_with_role(four, "plain_text");
  ASSERT_TRUE(recovered);
  EXPECT_EQ(recovered->quality_issues.back(), "recoveredFromAbandon");
  EXPECT_DOUBLE_EQ(recovered->bbox->x, 0.1);
  // Outside the page body (a footer) nothing is recovered.
  PdfPageTextDetail footer = glyph_page(body_lines(0.31, 4, line));
  rg::reconstruct_with_doclayout(footer, {{"abandon", 0.1, 0.3, 0.6, 0.6}});
  EXPECT_EQ(footer.text, "");

  // Two lines never make a block, whatever their length.
  auto none = rg::recover_misclassified_abandon_region(body, std::vector<PdfTextLine>(2), TextSourceType::Native);
  EXPECT_FALSE(none);
}

TEST(LayoutRebuild, CleanTextLostToAbandonRegionsIsRestored) {
  std::vector<PdfGlyph> g;
  const char* words[] = {"graphene", "quantum", "dots", "emit", "bright", "light", "under", "ultraviolet",
                         "excitation", "with", "stable", "yield"};
  for (double y : {0.4, 0.43}) {
    double x = 0.1;
    for (const char* w : words) {
      add_word(g, w, x, y);
      x += 0.009 * static_cast<double>(std::string(w).size() + 1);
    }
  }
  PdfPageTextDetail page = glyph_page(g);
  const std::string before = page.text;
  ASSERT_GE(pdf_import::text::non_whitespace_count(before), 80u);
  // Two abandon regions covering everything, one in the body band: the text comes back.
  rg::reconstruct_with_doclayout(page, {{"abandon", 0.0, 0.35, 1.0, 0.6}, {"abandon", 0.0, 0.0, 1.0, 0.05}});
  EXPECT_EQ(page.text, before);
  // One abandon region alone: no copy is taken and the text is gone.
  PdfPageTextDetail single = glyph_page(g);
  rg::reconstruct_with_doclayout(single, {{"abandon", 0.0, 0.35, 1.0, 0.6}});
  EXPECT_EQ(single.text, "");
}

PdfTextLine ocr_line(const std::string& text, TextBBox box) {
  PdfTextLine l;
  l.raw_text = l.normalized_text = text;
  l.search_text = pdf_import::text::normalize_search_text(text);
  l.bbox = box;
  l.source_type = TextSourceType::Ocr;
  return l;
}

TEST(LayoutRebuild, LineRouteForPagesWithoutGlyphs) {
  PdfPageTextDetail page = pdf_import::text::page_from_positioned_lines(
      1, TextSourceType::Ocr,
      {ocr_line("A Study of Things", {0.1, 0.1, 0.5, 0.03}), ocr_line("caption of figure one", {0.1, 0.6, 0.4, 0.03}),
       ocr_line("tick labels", {0.1, 0.4, 0.3, 0.03})},
      2200, 2800);
  rg::reconstruct_with_doclayout(page, {{"title", 0.08, 0.08, 0.6, 0.06},
                                        {"figure", 0.05, 0.3, 0.6, 0.25},
                                        {"figure_caption", 0.08, 0.58, 0.5, 0.06},
                                        {"table_caption", 0.08, 0.8, 0.5, 0.05}});
  ASSERT_TRUE(block_with_role(page, "title"));
  EXPECT_EQ(block_with_role(page, "title")->normalized_text, "A Study of Things");
  EXPECT_EQ(block_with_role(page, "figure_caption")->normalized_text, "caption of figure one");
  EXPECT_EQ(page.text.find("tick"), std::string::npos);
  // The table caption received no line: a placeholder for the OCR pass.
  const PdfTextBlock* missing = block_with_role(page, "table_caption");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->quality_issues, std::vector<std::string>{"noText"});
  EXPECT_EQ(page.source_type, TextSourceType::Ocr);
}

TEST(LayoutRebuild, UnlabelledRegionsTakeTheRoleUnknown) {
  // Both routes: the glyphs of a page, and the boxed lines of a page without glyphs.
  std::vector<PdfGlyph> g;
  add_word(g, "Stray", 0.1, 0.3);
  PdfPageTextDetail glyphs = glyph_page(g);
  PdfPageTextDetail lines = pdf_import::text::page_from_positioned_lines(
      1, TextSourceType::Ocr, {ocr_line("Stray", {0.1, 0.3, 0.2, 0.03})}, 2200, 2800);
  const std::vector<FigureBBox> regions = {{std::nullopt, 0.05, 0.25, 0.5, 0.1},
                                           {std::nullopt, 0.05, 0.6, 0.5, 0.1}};  // no text: no placeholder
  for (PdfPageTextDetail* page : {&glyphs, &lines}) {
    rg::reconstruct_with_doclayout(*page, regions);
    ASSERT_EQ(page->blocks.size(), 1u);
    EXPECT_EQ(page->blocks[0].role, "unknown");
    EXPECT_EQ(page->blocks[0].normalized_text, "Stray");
    EXPECT_DOUBLE_EQ(page->blocks[0].bbox->y, 0.25);
  }
}

}  // namespace
