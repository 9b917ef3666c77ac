// The ink-blob fallback detector, the plausibility test and the two box
// refinements, on drawn pages.

#include <gtest/gtest.h>

#include "pdf_import/layout/ink_blob.h"
#include "pdf_import/layout_support.h"

namespace {

using namespace pdf_import::layout;
using layout_test::paint;
using layout_test::white_page;

TEST(InkBlob, OneDarkRectangleGivesOnePaddedFigure) {
  auto page = white_page(1000, 1400);
  paint(page, 350, 500, 650, 850);  // 30 % by 25 % in the middle
  auto boxes = InkBlobLayoutDetector().detect(page);
  ASSERT_TRUE(boxes.ok());
  ASSERT_EQ(boxes.value().size(), 1u);
  const FigureBBox& b = boxes.value()[0];
  EXPECT_EQ(b.label.value_or(""), "figure");
  // The grid cells it touches, padded by 0.012: a little larger than the rectangle.
  EXPECT_LT(b.x, 0.35);
  EXPECT_GT(b.x, 0.35 - 1.0 / 24 - 0.012 - 1e-9);
  EXPECT_LT(b.y, 500.0 / 1400);
  EXPECT_GT(b.x + b.w, 0.65);
  EXPECT_GT(b.y + b.h, 850.0 / 1400);
  EXPECT_FALSE(InkBlobLayoutDetector().is_ml());
}

TEST(InkBlob, PagesThatGiveNothing) {
  auto narrow = white_page(63, 1000);
  paint(narrow, 0, 300, 63, 600);
  auto top_only = white_page(1000, 1400);
  paint(top_only, 300, 20, 700, 150);  // inside the top 11 %
  auto text = white_page(1000, 1400);
  for (std::uint32_t y = 150; y < 1280; y += 12) paint(text, 80, y, 920, y + 4);  // body text everywhere
  for (const auto* page : {&narrow, &top_only, &text}) {
    auto boxes = InkBlobLayoutDetector().detect(*page);
    ASSERT_TRUE(boxes.ok());
    EXPECT_TRUE(boxes.value().empty());
  }
}

TEST(InkBlob, FourBlobsKeepTheThreeLargest) {
  auto page = white_page(1200, 1600);
  // Four separate blocks in a 2 × 2 layout, of different sizes.
  paint(page, 100, 250, 500, 650);    // 400 × 400
  paint(page, 700, 250, 1100, 600);   // 400 × 350
  paint(page, 100, 850, 480, 1180);   // 380 × 330
  paint(page, 700, 850, 1000, 1150);  // 300 × 300, the smallest
  auto boxes = InkBlobLayoutDetector().detect(page);
  ASSERT_TRUE(boxes.ok());
  ASSERT_EQ(boxes.value().size(), 3u);
  for (const FigureBBox& b : boxes.value()) EXPECT_FALSE(b.x > 0.55 && b.y > 0.5) << b.x << " " << b.y;
  EXPECT_GE(boxes.value()[0].area(), boxes.value()[1].area());
  EXPECT_GE(boxes.value()[1].area(), boxes.value()[2].area());
}

TEST(InkBlob, Plausibility) {
  struct Case {
    FigureBBox b;
    bool ok;
  } cases[] = {
      {{"figure", 0.1, 0.05, 0.21, 0.3}, false},  // narrow, tall, at the top
      {{"figure", 0.1, 0.1, 0.21, 0.3}, true},
      {{"figure", 0.1, 0.1, 0.5, 0.53}, false},   // too tall
      {{"figure", 0.1, 0.1, 0.19, 0.3}, false},   // too narrow
      {{"figure", 0.1, 0.1, 0.5, 0.16}, true},
      {{"figure", 0.1, 0.1, 0.6, 0.16}, false},   // flatter than 0.3125
      {{"figure", 0.1, 0.1, 0.45, 0.15}, false},  // too low
      {{"figure", 0.1, 0.1, 0.2, 0.16}, false},   // area 0.032
      {{"figure", 0.0, 0.1, 1.0, 0.52}, false},   // area 0.52
  };
  for (const Case& c : cases) EXPECT_EQ(is_plausible_figure_bbox(c.b), c.ok) << c.b.x << " " << c.b.y << " " << c.b.w << " " << c.b.h;
  auto kept = filter_bboxes({{"a", 0.1, 0.1, 0.3, 0.3}, {"b", 0.1, 0.05, 0.21, 0.3}, {"c", 0.1, 0.1, 0.5, 0.4}});
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(*kept[0].label, "c");
  EXPECT_EQ(*kept[1].label, "a");
}

TEST(InkRefine, TightenToASolidDrawing) {
  auto page = white_page(1000, 1000);
  paint(page, 400, 400, 600, 500);  // 200 × 100
  auto t = tighten_bbox_to_ink(page, {std::nullopt, 0.1, 0.1, 0.8, 0.8});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->label.value_or(""), "figure");
  EXPECT_DOUBLE_EQ(t->x * 1000, 397);
  EXPECT_DOUBLE_EQ(t->w * 1000, 206);
  EXPECT_DOUBLE_EQ(t->y * 1000, 398);
  EXPECT_DOUBLE_EQ(t->h * 1000, 104);
  // The input's label is kept.
  EXPECT_EQ(tighten_bbox_to_ink(page, {"table", 0.1, 0.1, 0.8, 0.8})->label.value_or(""), "table");
  // No ink, too little ink, too small a box.
  EXPECT_FALSE(tighten_bbox_to_ink(white_page(1000, 1000), {std::nullopt, 0.1, 0.1, 0.8, 0.8}));
  auto dots = white_page(1000, 1000);
  paint(dots, 500, 500, 505, 505);
  EXPECT_FALSE(tighten_bbox_to_ink(dots, {std::nullopt, 0.1, 0.1, 0.8, 0.8}));
  EXPECT_FALSE(tighten_bbox_to_ink(page, {std::nullopt, 0.4, 0.4, 0.008, 0.5}));
}

TEST(InkRefine, TrimAboveAFullWidthBar) {
  auto page = white_page(1000, 1000);
  paint(page, 0, 700, 1000, 705);  // a 5-pixel bar across the page
  const FigureBBox spanning{"figure", 0.1, 0.4, 0.5, 0.5};
  FigureBBox trimmed = trim_above_dense_band(page, spanning);
  EXPECT_DOUBLE_EQ(trimmed.h, 0.7 - 0.006 - 0.4);
  EXPECT_DOUBLE_EQ(trimmed.y, 0.4);
  // The bar within 0.1 of the box's top: unchanged.
  const FigureBBox close{"figure", 0.1, 0.65, 0.5, 0.3};
  EXPECT_DOUBLE_EQ(trim_above_dense_band(page, close).h, 0.3);
  // A bar half as wide as the page changes nothing.
  auto half = white_page(1000, 1000);
  paint(half, 0, 700, 500, 705);
  EXPECT_DOUBLE_EQ(trim_above_dense_band(half, spanning).h, 0.5);
}

}  // namespace
