// The layout-figures strategy with a drawn page, canned regions, grids and
// LaTeX; and one page of a generated PDF through PDFium.

#include <gtest/gtest.h>

#include <map>

#include "pdf_import/figures.h"
#include "pdf_import/layout/ink_blob.h"
#include "pdf_import/layout_support.h"

namespace {

using namespace pdf_import::figures;
using layout_test::paint;
using layout_test::white_page;
using Grid = std::vector<std::vector<std::string>>;

// A line drawing in the pixel rectangle: a frame and a few strokes.
void draw_chart(PageBitmap& page, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
  // The frame is 3 pixels thick and drawn inside the rectangle, so the ink ends exactly at x1 and
  // y1. Tests can therefore state the matching page fractions without allowing for a margin.
  paint(page, x0, y0, x1, y0 + 3);
  paint(page, x0, y1 - 3, x1, y1);
  paint(page, x0, y0, x0 + 3, y1);
  paint(page, x1 - 3, y0, x1, y1);
  // Vertical strokes run from half height down to the bottom edge, 25 pixels apart. For x0 = 200
  // and x1 = 800 the first is at 220, and the loop stops once a stroke would start within 20
  // pixels of the right side.
  for (std::uint32_t x = x0 + 20; x + 20 < x1; x += 25) paint(page, x, (y0 + y1) / 2, x + 3, y1);
}

// Stands in for PDFium with whatever the test has put in its fields. The arguments for path, page
// and size are ignored, so a test changes the outcome by setting a field before the run.
class FakeRenderer : public pdf_import::render::PageRenderer {
 public:
  // With 1000 by 1400 pixels, fractions turn into round pixel numbers: x 0.2 is column 200 and y
  // 0.1 is row 140.
  PageBitmap page = white_page(1000, 1400, 3);
  std::optional<std::string> render_error;
  Grid grid;
  platform::Result<std::string> latex = std::string();
  // Records the regions asked for, in call order, so a test can tell whether the text layer was
  // read with the detected box or with the padded crop.
  std::vector<FigureBBox> latex_regions;

  platform::Result<PageBitmap> render_page(const std::string&, std::uint32_t, std::uint32_t) override {
    // The error is checked first, so setting it hides the page until the test resets it.
    if (render_error) return platform::err(*render_error);
    return page;
  }
  platform::Result<Grid> extract_text_grid(const std::string&, std::uint32_t, const FigureBBox&) override {
    return grid;
  }
  platform::Result<std::string> extract_math_latex(const std::string&, std::uint32_t,
                                                   const FigureBBox& region) override {
    latex_regions.push_back(region);
    return latex;
  }
};

// Returns the same boxes for any bitmap. The ml flag matters as much as the boxes: it decides
// whether the result counts as learned, and so whether the layout memo may keep it.
class FakeDetector : public pdf_import::layout::FigureLayoutDetector {
 public:
  FakeDetector(bool ml, std::vector<FigureBBox> boxes) : ml_(ml), boxes_(std::move(boxes)) {}
  platform::Result<std::vector<FigureBBox>> detect(const PageBitmap&) const override { return boxes_; }
  bool is_ml() const override { return ml_; }

 private:
  bool ml_;
  std::vector<FigureBBox> boxes_;
};

class LayoutFigures : public ::testing::Test {
 protected:
  // The layout memo lives outside the fixture, so it is emptied before and after each test.
  // Otherwise boxes kept by one test could answer for another.
  void SetUp() override { pdf_import::layout::testing::clear_layout_cache(); }
  void TearDown() override { pdf_import::layout::testing::clear_layout_cache(); }
  // Runs the strategy on page 3 with the fixture's renderer and a detector made for this call.
  // Boxes are the detector's answer; seeds are extra candidate regions handed straight to the
  // strategy.
  platform::Result<LayoutFiguresResult> run(const std::vector<FigureBBox>& boxes, bool ml = true,
                                            const std::vector<FigureBBox>& seeds = {}) {
    FakeDetector detector(ml, boxes);
    // A fresh path per run: the memo keys on it.
    return extract_layout_figures(renderer, detector, "/nonexistent/doc-" + std::to_string(++runs) + ".pdf", 3,
                                  1600, seeds);
  }
  FakeRenderer renderer;
  // Numbers the document paths. With one fixed path, a second run in the same test would get the
  // first run's learned boxes from the memo and not its own.
  int runs = 0;
};

// These boxes lie apart from one another, so each region can be tested without overlap. On the
// 1000 by 1400 page kFigure covers columns 200 to 800 and rows 140 to 490, the rectangle drawn in
// the first test.
const FigureBBox kFigure{"figure", 0.2, 0.1, 0.6, 0.25};
const FigureBBox kFormula{"formula", 0.3, 0.45, 0.4, 0.05};
const FigureBBox kTable{"table", 0.1, 0.6, 0.8, 0.2};
const std::string kGoodLatex = "\\frac{a}{b} + \\alpha_{1}";

TEST_F(LayoutFigures, FigureFormulaAndTable) {
  draw_chart(renderer.page, 200, 140, 800, 490);
  renderer.latex = kGoodLatex;
  renderer.grid = {{"a", "b", "c"}, {"1", "2", "3"}};
  // The table comes before the formula here though it lies lower on the page; the results are
  // sorted by kind into their own lists.
  auto r = run({kFigure, kTable, kFormula});
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r.value().figures.size(), 1u);
  EXPECT_EQ(r.value().figures[0].page, 3u);
  EXPECT_EQ(r.value().figures[0].bbox->label.value_or(""), "figure");
  EXPECT_NEAR(r.value().figures[0].bbox->x, 0.192, 1e-12);  // padded by 0.008
  EXPECT_EQ(r.value().figures[0].png.substr(1, 3), "PNG");
  ASSERT_EQ(r.value().formulas.size(), 1u);
  EXPECT_EQ(r.value().formulas[0].second, kGoodLatex);
  EXPECT_DOUBLE_EQ(r.value().formulas[0].first.y, kFormula.y);  // the detected box, not the padded one
  ASSERT_EQ(renderer.latex_regions.size(), 1u);
  // The text layer must also be read with the unpadded box, since padding could pull in characters
  // of neighbouring lines.
  EXPECT_DOUBLE_EQ(renderer.latex_regions[0].h, kFormula.h);
  ASSERT_EQ(r.value().tables.size(), 1u);
  EXPECT_EQ(r.value().tables[0].second, renderer.grid);
  EXPECT_TRUE(r.value().notes.empty());
}

TEST_F(LayoutFigures, FormulaText) {
  const std::string body = "\\alpha_{1} + \\beta_{2} + \\zeta";  // 30 characters
  ASSERT_EQ(body.size(), 30u);
  // An empty `kept` means the LaTeX is refused and the formula must come back as an image with a
  // note. A failed text layer ends the same way as poor LaTeX: the page still succeeds.
  struct Case {
    platform::Result<std::string> latex;
    std::optional<std::string> kept;
  } cases[] = {
      {kGoodLatex, kGoodLatex},
      {"a \\\\ " + body, body},                 // a one-character fragment before a row break
      {std::string("x + y"), std::nullopt},
      {std::string(), std::nullopt},
      {platform::err("no text layer"), std::nullopt},
  };
  for (const Case& c : cases) {
    renderer.latex = c.latex;
    // The page is white, so a refused formula is cropped even where the bitmap shows no ink.
    auto r = run({kFormula});
    ASSERT_TRUE(r.ok()) << r.error();
    if (c.kept) {
      ASSERT_EQ(r.value().formulas.size(), 1u);
      EXPECT_EQ(r.value().formulas[0].second, *c.kept);
      EXPECT_TRUE(r.value().notes.empty());
    } else {
      EXPECT_TRUE(r.value().formulas.empty());
      ASSERT_EQ(r.value().figures.size(), 1u);
      EXPECT_EQ(r.value().figures[0].bbox->label.value_or(""), "formula");
      EXPECT_EQ(r.value().notes, std::vector<std::string>{
                                     "Formula on page 3 preserved as an image: its text layer could not be "
                                     "reconstructed reliably."});
    }
  }
}

TEST_F(LayoutFigures, FormulaRegions) {
  // This LaTeX lacks math structure and is refused, so every region below takes the image path,
  // where the crop limits apply.
  renderer.latex = std::string("x + y");
  // Too tall once padded: only the note.
  auto tall = run({{"formula", 0.2, 0.2, 0.5, 0.6}});
  ASSERT_TRUE(tall.ok());
  EXPECT_TRUE(tall.value().figures.empty());
  EXPECT_EQ(tall.value().notes, std::vector<std::string>{"Skipped a page-sized formula region on page 3."});
  // Too small to crop.
  auto tiny = run({{"formula", 0.999, 0.5, 0.0001, 0.001}});
  // The box is 0.1 by 1.4 pixels at the right edge of the page, and no image comes of it, just the
  // note.
  ASSERT_TRUE(tiny.ok());
  EXPECT_EQ(tiny.value().notes, std::vector<std::string>{"Skipped formula on page 3: crop outside page bounds."});
  // A text block ending 0.002 above the formula keeps the padded top at its bottom.
  const FigureBBox text{"plain_text", 0.1, 0.2, 0.8, 0.248};
  auto clamped = run({text, kFormula});
  ASSERT_TRUE(clamped.ok());
  ASSERT_EQ(clamped.value().figures.size(), 1u);
  const FigureBBox& b = *clamped.value().figures[0].bbox;
  // The text ends at 0.2 + 0.248 = 0.448. Padding by 0.004 would start the crop at 0.446 and cut
  // into that text, so the top moves down to 0.448 while the bottom keeps its padding.
  EXPECT_DOUBLE_EQ(b.y, 0.2 + 0.248);
  EXPECT_NEAR(b.y + b.h, 0.45 + 0.05 + 0.004, 1e-12);
  // And a block starting just below pulls the bottom up.
  const FigureBBox below{"title", 0.1, 0.502, 0.8, 0.1};
  auto pulled = run({below, kFormula});
  ASSERT_TRUE(pulled.ok());
  ASSERT_EQ(pulled.value().figures.size(), 1u);
  // The padded bottom would be 0.504, but the title starts at 0.502 and the crop must stop there.
  EXPECT_NEAR(pulled.value().figures[0].bbox->y + pulled.value().figures[0].bbox->h, 0.502, 1e-12);
}

TEST_F(LayoutFigures, TableGrids) {
  const std::string note =
      "Table on page 3 preserved as an image: the extracted grid is empty, too wide, or contains spanning text.";
  struct Case {
    Grid grid;
    bool table;
  } cases[] = {
      {{{"a", "b", "c"}, {"1", "2", "3"}}, true},
      {{{"a", std::string(121, 'x'), "c"}, {"1", "2", "3"}}, false},
      {{{"a", "b", "c"}, {"1", "2"}}, false},
      {{{"a", "b", "c"}}, false},
      {{{"a"}, {"1"}}, false},
      {{}, false},
      {{{std::string(30, 'x'), std::string(30, 'y')}, {"1", "2"}}, true},  // 30 + 30 + 2 × 4 = 68
  };
  // The refused grids are, in order, one with an overlong cell, one with rows of unequal length, a
  // single row, a single column, and an empty one. Each must give the same note and an image
  // labelled "table".
  for (const Case& c : cases) {
    renderer.grid = c.grid;
    auto r = run({kTable});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().tables.size(), c.table ? 1u : 0u);
    if (!c.table) {
      EXPECT_EQ(r.value().notes, std::vector<std::string>{note});
      ASSERT_EQ(r.value().figures.size(), 1u);
      EXPECT_EQ(r.value().figures[0].bbox->label.value_or(""), "table");
      // Tables are padded by 0.004 vertically: 0.6 - 0.004 = 0.596.
      EXPECT_NEAR(r.value().figures[0].bbox->y, 0.596, 1e-12);
    }
  }
  // The widest sum accepted is 80: 36 + 36 + 8 passes and one more character does not. Widths are
  // byte counts, so the accented letter below brings its row to 81 as well.
  EXPECT_FALSE(grid_is_usable({{std::string(36, 'x'), std::string(37, 'y')}, {"1", "2"}}));  // 36 + 37 + 8 = 81
  EXPECT_TRUE(grid_is_usable({{std::string(36, 'x'), std::string(36, 'y')}, {"1", "2"}}));
  EXPECT_FALSE(grid_is_usable({{"\u00e9" + std::string(35, 'x'), std::string(36, 'y')}, {"1", "2"}}));  // é counts 2

  renderer.grid = {};
  // At 0.95 by 0.92 the region is nearly the whole page. With no usable grid it is dropped with a
  // note, because an image of it would just repeat the page.
  auto broad = run({{"table", 0.02, 0.05, 0.95, 0.92}});
  ASSERT_TRUE(broad.ok());
  EXPECT_TRUE(broad.value().figures.empty());
  EXPECT_EQ(broad.value().notes,
            std::vector<std::string>{
                "Skipped a full-page table region on page 3; its bounds are too broad for a reliable crop."});
}

TEST_F(LayoutFigures, SeedsAndFallback) {
  draw_chart(renderer.page, 100, 200, 500, 500);
  draw_chart(renderer.page, 100, 800, 900, 1100);
  // Each seed surrounds one of the charts with a small margin: the first chart spans x 0.1 to 0.5
  // and y 0.143 to 0.357, the second y 0.571 to 0.786.
  const std::vector<FigureBBox> seeds = {{"figure", 0.09, 0.135, 0.42, 0.23}, {"figure", 0.09, 0.56, 0.82, 0.23}};
  // A learned detector that found nothing: the seed clusters.
  auto from_seeds = run({}, true, seeds);
  ASSERT_TRUE(from_seeds.ok());
  EXPECT_EQ(from_seeds.value().figures.size(), 2u);
  EXPECT_TRUE(from_seeds.value().notes.empty());
  // A network figure over the first chart: its seed is not cropped again.
  auto with_network = run({{"figure", 0.1, 0.143, 0.4, 0.214}}, true, seeds);
  ASSERT_TRUE(with_network.ok());
  ASSERT_EQ(with_network.value().figures.size(), 2u);
  // The network figure comes first, at 0.1 - 0.008 = 0.092. The second entry lies in the lower
  // half, so it is the other chart and not a second crop of the first.
  EXPECT_NEAR(with_network.value().figures[0].bbox->x, 0.092, 1e-12);
  EXPECT_GT(with_network.value().figures[1].bbox->y, 0.5);
  // A seed mostly over body text is left out.
  auto over_text = run({{"plain_text", 0.05, 0.5, 0.9, 0.3}, {"figure", 0.1, 0.143, 0.4, 0.214}}, true, seeds);
  ASSERT_TRUE(over_text.ok());
  // The text block covers y 0.5 to 0.8 and so holds the whole second seed (0.56 to 0.79). The
  // first seed is already taken by the network figure, which leaves one figure.
  EXPECT_EQ(over_text.value().figures.size(), 1u);
  // The ink-blob detector without seeds: the blobs that pass.
  pdf_import::layout::InkBlobLayoutDetector blobs;
  auto fallback = extract_layout_figures(renderer, blobs, "/nonexistent/blobs.pdf", 3, 1600, {});
  ASSERT_TRUE(fallback.ok());
  ASSERT_FALSE(fallback.value().figures.empty());
  for (const ExtractedFigure& f : fallback.value().figures) EXPECT_EQ(f.page, 3u);
  // Nothing on the page: four empty lists.
  renderer.page = white_page(1000, 1400, 3);
  auto none = extract_layout_figures(renderer, blobs, "/nonexistent/blank.pdf", 3, 1600, {});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.value().figures.empty());
}

TEST_F(LayoutFigures, ErrorsEndThePage) {
  renderer.render_error = "pdfium page 3: broken";
  auto r = run({kFigure});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "pdfium page 3: broken");
  // The renderer must work again, or its error would come before the detector is asked.
  renderer.render_error.reset();
  class Failing : public pdf_import::layout::FigureLayoutDetector {
   public:
    platform::Result<std::vector<FigureBBox>> detect(const PageBitmap&) const override {
      return platform::err("doclayout inference: out of memory");
    }
    bool is_ml() const override { return true; }
  } failing;
  auto d = extract_layout_figures(renderer, failing, "/nonexistent/failing.pdf", 3, 1600, {});
  ASSERT_FALSE(d.ok());
  // The detector's message reaches the caller unchanged. It is not turned into a note, nor into a
  // page that seems to have no figures.
  EXPECT_EQ(d.error(), "doclayout inference: out of memory");
}

}  // namespace
