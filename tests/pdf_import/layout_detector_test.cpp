// The learned layout detector on generated networks, its pure steps (the
// letterbox, output rows, filtering, duplicate removal), the detector
// choice and the memo's page listing.

#include <gtest/gtest.h>

#include <cmath>

#include "pdf_import/layout/doclayout.h"
#include "pdf_import/layout/ink_blob.h"
#include "pdf_import/layout_support.h"

namespace {

using namespace pdf_import::layout;
using layout_test::white_page;
using testing_support::ScopedEnv;

std::string label_of(const FigureBBox& b) { return b.label.value_or("(none)"); }

// The same fixed detections are served in three tensor layouts, so one set of expectations holds
// for each. The "wide" network then shows that an output of the wrong shape is no obstacle to
// loading: try_new succeeds and the error comes from detect.
TEST(DoclayoutModel, ReadsEveryOutputShape) {
  REQUIRE_LAYOUT_MODELS(root);
  for (const char* kind : {"rows", "batched", "columns"}) {
    ScopedEnv env("DOCLAYOUT_MODEL_DIR", (root / kind).c_str());
    auto d = OnnxDocLayoutDetector::try_new();
    ASSERT_TRUE(d.ok()) << kind << ": " << d.error();
    EXPECT_TRUE(d.value()->is_ml());
    // A square page is scaled by 1: input pixels are page pixels.
    auto boxes = d.value()->detect(white_page(1024, 1024));
    ASSERT_TRUE(boxes.ok()) << kind << ": " << boxes.error();
    // The network also answers a row scored 0.2, which falls under the 0.3 score limit, so two of
    // its three rows become boxes.
    ASSERT_EQ(boxes.value().size(), 2u) << kind;
    // In input pixels the figure covers 500 × 300 = 150000 and the formula 800 × 100 = 80000.
    const FigureBBox& fig = boxes.value()[0];  // largest first
    EXPECT_EQ(label_of(fig), "figure");
    // Corners in pixels come back as origin and size in page fractions: (100, 200)-(600, 500)
    // gives a width of 600 − 100 = 500, over 1024.
    EXPECT_DOUBLE_EQ(fig.x, 100.0 / 1024);
    EXPECT_DOUBLE_EQ(fig.y, 200.0 / 1024);
    EXPECT_DOUBLE_EQ(fig.w, 500.0 / 1024);
    EXPECT_DOUBLE_EQ(fig.h, 300.0 / 1024);
    EXPECT_EQ(label_of(boxes.value()[1]), "formula");
    // Too small a page never reaches the network.
    auto none = d.value()->detect(white_page(15, 2000));
    // A page 15 pixels wide is a success with no boxes, not an error.
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none.value().empty());
  }
  ScopedEnv env("DOCLAYOUT_MODEL_DIR", (root / "wide").c_str());
  auto wide = OnnxDocLayoutDetector::try_new();
  ASSERT_TRUE(wide.ok()) << wide.error();
  auto r = wide.value()->detect(white_page(600, 800));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "unexpected doclayout output shape [1, 7, 300]");
}

TEST(DoclayoutModel, BuildLayoutDetectorSaysWhichItUses) {
  testing_support::TempDir empty;
  {
    ScopedEnv env("DOCLAYOUT_MODEL_DIR", empty.path().c_str());
    auto missing = try_new_doclayout_detector();
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "doclayout model not found");
    ::testing::internal::CaptureStderr();
    auto d = build_layout_detector();
    // The reason in brackets is the error text of try_new_doclayout_detector, so the two
    // expectations have to change together.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[doclayout] model unavailable (doclayout model not found); falling back to ink-blob heuristic "
              "(composite figures may be split into per-panel crops)\n");
    EXPECT_FALSE(d->is_ml());
  }
  // Asked for only here, after the fallback half, because the macro can end the test when the
  // networks cannot be made; the fallback needs none of them.
  REQUIRE_LAYOUT_MODELS(root);
  ScopedEnv env("DOCLAYOUT_MODEL_DIR", (root / "rows").c_str());
  ::testing::internal::CaptureStderr();
  auto d = build_layout_detector();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[doclayout] ONNX layout detector active\n");
  EXPECT_TRUE(d->is_ml());
}

TEST(DoclayoutLetterbox, TallPageIsCentredWithBlueFirst) {
  EXPECT_FALSE(letterbox(white_page(15, 2000)));
  pdf_import::render::PageBitmap short_buffer = white_page(100, 100);
  // One byte less than width × height × 4 is enough for the bitmap to be refused.
  short_buffer.rgba.pop_back();
  EXPECT_FALSE(letterbox(short_buffer));

  pdf_import::render::PageBitmap page = white_page(1000, 2000);
  layout_test::paint(page, 0, 0, 1000, 2000, 255, 128, 0);  // orange: red 255, green 128, blue 0
  auto lb = letterbox(page);
  ASSERT_TRUE(lb);
  // The longer side sets the scale: 1024 / 2000 = 0.512, so the width becomes 1000 × 0.512 = 512
  // and the left border (1024 − 512) / 2 = 256.
  EXPECT_EQ(lb->width, 512u);
  EXPECT_EQ(lb->height, 1024u);
  EXPECT_EQ(lb->dx, 256u);
  EXPECT_EQ(lb->dy, 0u);
  constexpr std::size_t plane = 1024 * 1024;
  // Offsets within one plane, as row × 1024 + column. Column 400 lies in the page's span of 256 to
  // 767, column 100 in the border to its left.
  const std::size_t inside = 500 * 1024 + 400, outside = 500 * 1024 + 100;
  EXPECT_FLOAT_EQ(lb->planes[inside], 0.0f);                   // blue
  EXPECT_FLOAT_EQ(lb->planes[plane + inside], 128.0f / 255);   // green
  EXPECT_FLOAT_EQ(lb->planes[2 * plane + inside], 1.0f);       // red
  for (std::size_t p = 0; p < 3; ++p) EXPECT_FLOAT_EQ(lb->planes[p * plane + outside], 114.0f / 255);
}

TEST(DoclayoutRows, ShapesInTheirOrder) {
  // Each value is its own position plus one, so a row read with the wrong stride shows at once:
  // [1, 6, 2] holds six columns of two and must be read as 1, 3, 5 and so on.
  const std::vector<float> six = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18,
                                  19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36};
  struct Case {
    std::vector<std::int64_t> shape;
    // How many floats are handed over, kept apart from the shape so that a shape can promise more
    // than the buffer holds.
    std::size_t values;
    std::vector<float> first_row;
    std::size_t rows;
  } cases[] = {
      {{2, 6}, 12, {1, 2, 3, 4, 5, 6}, 2},
      {{1, 2, 6}, 12, {1, 2, 3, 4, 5, 6}, 2},
      {{1, 6, 2}, 12, {1, 3, 5, 7, 9, 11}, 2},
      {{1, 6, 6}, 36, {1, 2, 3, 4, 5, 6}, 6},  // row by row: the [1, N, 6] test comes first
      {{0, 6}, 0, {}, 0},
      {{3, 6}, 12, {1, 2, 3, 4, 5, 6}, 2},  // values shorter than the shape: the rows held in full
  };
  for (const Case& c : cases) {
    auto r = detection_rows(c.shape, std::span<const float>(six.data(), c.values));
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r.value().size(), c.rows);
    // The guard is needed because the [0, 6] case has no first row to look at.
    if (c.rows) EXPECT_EQ(std::vector<float>(r.value()[0].begin(), r.value()[0].end()), c.first_row);
  }
  // A last dimension of 6 is not enough: [2, 1, 6] is refused because its leading dimension is not
  // 1, and [6] because it has no row dimension.
  for (const auto& [shape, text] : std::vector<std::pair<std::vector<std::int64_t>, std::string>>{
           {{1, 7, 300}, "[1, 7, 300]"}, {{6}, "[6]"}, {{2, 1, 6}, "[2, 1, 6]"}, {{}, "[]"}}) {
    auto r = detection_rows(shape, six);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "unexpected doclayout output shape " + text);
  }
}

TEST(DoclayoutRows, ScoreClassAndClipping) {
  Letterbox square;  // scale 1, no offsets
  struct Case {
    // Left, top, right, bottom, score, class. The class arrives as a float and is rounded: 9.4
    // counts as 9, −0.4 as 0. Below zero it is held at 0, so −7 is still "title", but past the
    // upper end the row is dropped.
    DetectionRow row;
    std::string label;  // empty: dropped
  } cases[] = {
      {{10, 10, 110, 110, 0.3f, 3}, "figure"},
      {{10, 10, 110, 110, 0.2999f, 3}, ""},
      {{10, 10, 110, 110, 0.9f, 9.4f}, "formula_caption"},
      {{10, 10, 110, 110, 0.9f, 9.5f}, ""},
      {{10, 10, 110, 110, 0.9f, -0.4f}, "title"},
      {{10, 10, 110, 110, 0.9f, -7.0f}, "title"},
      {{10, 10, 110, 110, 0.9f, NAN}, ""},
      {{110, 10, 10, 110, 0.9f, 1}, ""},  // left not before right
  };
  for (const Case& c : cases) {
    auto boxes = boxes_of_rows({c.row}, square, 1024, 1024);
    if (c.label.empty()) {
      EXPECT_TRUE(boxes.empty()) << c.row[4] << " " << c.row[5];
    } else {
      ASSERT_EQ(boxes.size(), 1u) << c.row[4] << " " << c.row[5];
      EXPECT_EQ(label_of(boxes[0].box), c.label);
    }
  }
  // A tall page: scale 0.512, dx 256. A detection reaching into the grey
  // border is clipped to the page.
  auto lb = letterbox(white_page(1000, 2000));
  ASSERT_TRUE(lb);
  // Undoing the letterbox gives left (200 − 256) / 0.512 ≈ −109, clipped to 0; right (512 − 256) /
  // 0.512 = 500, half of the page width; and bottom 1100 / 0.512 ≈ 2148, clipped to 2000.
  auto boxes = boxes_of_rows({{200, 0, 512, 1100, 0.9f, 3}}, *lb, 1000, 2000);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_DOUBLE_EQ(boxes[0].box.x, 0.0);
  EXPECT_DOUBLE_EQ(boxes[0].box.y, 0.0);
  EXPECT_NEAR(boxes[0].box.w, 0.5, 1e-6);  // corners in single precision
  EXPECT_DOUBLE_EQ(boxes[0].box.h, 1.0);
}

TEST(DoclayoutDedup, OverlapAndNesting) {
  auto box = [](const char* label, double x, double y, double w, double h) { return FigureBBox{label, x, y, w, h}; };
  // Intersection over union 0.6: 0.1 × 0.75 / (0.1 + 0.1 − 0.075) = 0.6.
  auto high = dedup_boxes({{0.8f, box("figure", 0.25, 0, 1, 0.1)}, {0.9f, box("figure", 0, 0, 1, 0.1)}});
  // The weaker box is passed first, so the outcome rests on the scores and not on the input order.
  ASSERT_EQ(high.size(), 1u);
  EXPECT_DOUBLE_EQ(high[0].x, 0.0);  // the better score stays
  // 0.02 / (0.03 + 0.03 − 0.02) = 0.5: both stay.
  auto half = dedup_boxes({{0.9f, box("figure", 0, 0, 0.3, 0.1)}, {0.8f, box("figure", 0.1, 0, 0.3, 0.1)}});
  EXPECT_EQ(half.size(), 2u);
  // Labels are ignored for overlap.
  EXPECT_EQ(dedup_boxes({{0.9f, box("table", 0, 0, 1, 0.1)}, {0.8f, box("figure", 0, 0, 1, 0.1)}}).size(), 1u);

  // A table 85 % inside a larger table goes; a figure there stays.
  const FigureBBox outer = box("table", 0, 0, 0.5, 0.5);
  // It spans 0.3 to about 0.535 across, and the outer table ends at 0.5, so 0.2 / 0.2353 = 85 % of
  // it lies inside. The overlap ratio is only 0.04 / 0.257 ≈ 0.16, so the nesting rule alone can
  // remove it.
  const FigureBBox inner = box("table", 0.3, 0.1, 0.2 / 0.85, 0.2);
  auto nested = dedup_boxes({{0.5f, inner}, {0.9f, outer}});
  ASSERT_EQ(nested.size(), 1u);
  EXPECT_DOUBLE_EQ(nested[0].w, 0.5);
  // Position, size and scores stay as they were; the label alone decides that both boxes survive.
  FigureBBox figure_inner = inner;
  figure_inner.label = "figure";
  auto mixed = dedup_boxes({{0.5f, figure_inner}, {0.9f, outer}});
  ASSERT_EQ(mixed.size(), 2u);
  EXPECT_EQ(label_of(mixed[0]), "table");  // largest first
  // Zero-area boxes never suppress and are always kept.
  EXPECT_EQ(dedup_boxes({{0.9f, box("figure", 0, 0, 0, 0)}, {0.8f, box("figure", 0, 0, 0, 0)}}).size(), 2u);
}

TEST(DoclayoutThreads, HalfTheCoresBetweenTwoAndFour) {
  // Integer halves held between 2 and 4: 7 gives 3 and 64 gives 4. Zero is covered because the
  // standard library may report an unknown core count that way.
  const std::pair<unsigned, int> cases[] = {{0, 2}, {1, 2}, {5, 2}, {6, 3}, {7, 3}, {8, 4}, {64, 4}};
  for (auto [n, want] : cases) EXPECT_EQ(doclayout_intra_op_threads(n), want) << n;
}

// Answers fixed boxes without looking at the bitmap, which lets the memo test pass 0 × 0 pages
// where only the page number matters.
class CountingDetector : public FigureLayoutDetector {
 public:
  explicit CountingDetector(std::vector<FigureBBox> boxes) : boxes_(std::move(boxes)) {}
  platform::Result<std::vector<FigureBBox>> detect(const pdf_import::render::PageBitmap&) const override {
    ++calls;
    return boxes_;
  }
  bool is_ml() const override { return true; }
  // Mutable because detect is const in the interface, yet each run has to be counted.
  mutable int calls = 0;

 private:
  std::vector<FigureBBox> boxes_;
};

TEST(LayoutMemoPages, OnlyPagesWithFiguresTablesOrFormulas) {
  // The memo outlives a single test, so it is emptied before and after to keep entries from
  // leaking between tests.
  pdf_import::layout::testing::clear_layout_cache();
  testing_support::TempDir tmp;
  const std::string path = (tmp.path() / "doc.pdf").string();
  testing_support::write_file(path, "%PDF");
  EXPECT_TRUE(cached_visual_pages(path, 5).empty());
  CountingDetector text({{"plain_text", 0, 0, 1, 0.5}, {"title", 0, 0, 1, 0.1}});
  CountingDetector formula({{"formula", 0.1, 0.1, 0.5, 0.1}});
  CountingDetector table({{"table", 0.1, 0.1, 0.5, 0.5}});
  (void)detect_layout_cached(text, path, white_page(0, 0, 1));
  (void)detect_layout_cached(formula, path, white_page(0, 0, 2));
  (void)detect_layout_cached(table, path, white_page(0, 0, 4));
  (void)detect_layout_cached(formula, path, white_page(0, 0, 9));
  // Page 1 was detected but holds only text and a title, and page 9 lies beyond the page count of
  // 5, so neither is listed.
  EXPECT_EQ(cached_visual_pages(path, 5), (std::vector<std::uint32_t>{2, 4}));
  EXPECT_TRUE(cached_visual_pages(path, 0).empty());
  // A hit runs nothing more.
  (void)detect_layout_cached(formula, path, white_page(0, 0, 2));
  // The two runs are pages 2 and 9; the repeated request for page 2 was answered from the memo.
  EXPECT_EQ(formula.calls, 2);
  pdf_import::layout::testing::clear_layout_cache();
}

}  // namespace
