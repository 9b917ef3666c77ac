// Crops of rendered pages, their gates, seed-box clustering and the import
// records.

#include <gtest/gtest.h>

#include "pdf_import/figures_crop.h"
#include "pdf_import/layout/seeds.h"
#include "pdf_import/layout_support.h"
#include "platform/image_codec.h"

namespace {

using namespace pdf_import::figures;
using pdf_import::layout::cluster_nearby_boxes;
using pdf_import::layout::cluster_seed_boxes;
using layout_test::paint;
using layout_test::white_page;

ExtractedFigure figure_at(const FigureBBox& b) { return ExtractedFigure{1, b, {}}; }

TEST(FigureCrops, CropBitmapAndCropFigures) {
  auto page = white_page(1000, 1400, 7);
  auto c = pdf_import::crop::crop_bitmap(page, {"figure", 0.25, 0.5, 0.5, 0.25});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->width, 500u);
  EXPECT_EQ(c->height, 350u);
  EXPECT_EQ(c->left, 250u);
  EXPECT_EQ(c->top, 700u);
  EXPECT_EQ(c->page, 7u);
  EXPECT_FALSE(pdf_import::crop::crop_bitmap(page, {"figure", 0.5, 0.5, 0.007, 0.2}));  // 7 pixels wide

  auto figs = crop_figures(page, {{"figure", 0.5, 0.5, 0.007, 0.2}, {"table", 0.9, 0.9, 0.5, 0.5}});
  ASSERT_TRUE(figs.ok()) << figs.error();
  ASSERT_EQ(figs.value().size(), 1u);  // the tiny box leaves no trace
  EXPECT_EQ(figs.value()[0].page, 7u);
  EXPECT_DOUBLE_EQ(figs.value()[0].bbox->w, 0.5);  // the box as passed, not clipped
  auto decoded = platform::image::decode(figs.value()[0].png);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded.value().width, 100u);  // clipped to the page
  EXPECT_EQ(decoded.value().height, 140u);

  auto short_page = white_page(1000, 1400);
  short_page.rgba.resize(100);
  auto tiny_only = crop_figures(short_page, {{"figure", 0.5, 0.5, 0.007, 0.2}});
  ASSERT_TRUE(tiny_only.ok());
  EXPECT_TRUE(tiny_only.value().empty());
  auto bad = crop_figures(short_page, {{"figure", 0.1, 0.1, 0.5, 0.2}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "invalid page bitmap buffer");
  EXPECT_EQ(full_page_figure(short_page).error(), "invalid page bitmap buffer");
  auto whole = full_page_figure(page);
  ASSERT_TRUE(whole.ok());
  EXPECT_FALSE(whole.value().bbox);
  EXPECT_EQ(whole.value().page, 7u);
}

TEST(FigureGates, InkCheck) {
  auto blank = white_page(200, 200);
  auto left_only = white_page(200, 200);
  paint(left_only, 0, 0, 14, 200);  // 7 % of the pixels, all in the left fifth
  auto drawing = white_page(200, 200);
  for (std::uint32_t x = 10; x < 190; x += 20) paint(drawing, x, 20, x + 3, 180);
  paint(drawing, 10, 100, 190, 103);
  EXPECT_FALSE(render_passes_ink_check(blank));
  EXPECT_FALSE(render_passes_ink_check(left_only));
  EXPECT_TRUE(render_passes_ink_check(drawing));
  EXPECT_FALSE(render_passes_ink_check(white_page(31, 200)));
}

TEST(FigureGates, SolidBlocksAndBoxSizes) {
  // An almost black photograph, taller than wide, in the middle of the page.
  auto tall = white_page(1000, 1000);
  paint(tall, 400, 300, 600, 700, 20, 20, 20);
  const FigureBBox tall_box{"figure", 0.4, 0.3, 0.2, 0.4};
  EXPECT_TRUE(is_solid_block(*sub_bitmap(tall, tall_box)));
  EXPECT_FALSE(ml_crop_passes(tall, figure_at(tall_box)));
  // The same, wider than tall, goes on to the ink check (and passes it).
  auto wide = white_page(1000, 1000);
  paint(wide, 300, 400, 700, 600, 20, 20, 20);
  EXPECT_TRUE(ml_crop_passes(wide, figure_at({"figure", 0.3, 0.4, 0.4, 0.2})));

  // Box size rules: the network's gate refuses 0.95 × 0.5; the fallback's does not.
  auto lines = white_page(1000, 1000);
  for (std::uint32_t y = 260; y < 740; y += 10) paint(lines, 30, y, 970, y + 2);
  const FigureBBox broad{"figure", 0.02, 0.25, 0.95, 0.5};
  EXPECT_FALSE(ml_crop_passes(lines, figure_at(broad)));
  EXPECT_TRUE(crop_bitmap_passes(lines, figure_at(broad)));
  EXPECT_FALSE(crop_bitmap_passes(lines, figure_at({"figure", 0.02, 0.2, 0.5, 0.59})));
  EXPECT_FALSE(ml_crop_passes(lines, ExtractedFigure{1, std::nullopt, {}}));

  // Tables pass on their size alone; other regions need a usable crop.
  const auto blank = white_page(1000, 1000);
  EXPECT_TRUE(region_crop_passes(blank, figure_at({"table", 0.02, 0.25, 0.95, 0.5})));
  EXPECT_FALSE(region_crop_passes(blank, figure_at({"table", 0.02, 0.02, 0.95, 0.95})));
  EXPECT_TRUE(region_crop_passes(blank, figure_at({"formula", 0.2, 0.4, 0.5, 0.1})));  // no ink test
  EXPECT_FALSE(region_crop_passes(blank, figure_at({"formula", 0.2, 0.2, 0.5, 0.6})));
  EXPECT_FALSE(region_crop_passes(blank, figure_at({"formula", 0.2, 0.4, 0.5, 0.02})));  // 20 pixels high
}

// Seed boxes over drawn pieces: each tightened to its ink (2-pixel margins).
std::vector<FigureBBox> seeds_over(pdf_import::render::PageBitmap& page,
                                   std::initializer_list<std::array<std::uint32_t, 4>> pieces) {
  std::vector<FigureBBox> seeds;
  for (const auto& p : pieces) {
    paint(page, p[0], p[1], p[2], p[3]);
    seeds.push_back({"figure", (p[0] - 10) / 1000.0, (p[1] - 10) / 1000.0, (p[2] - p[0] + 20) / 1000.0,
                     (p[3] - p[1] + 20) / 1000.0});
  }
  return seeds;
}

TEST(SeedClusters, GapsDecide) {
  // Side by side, 0.03 apart (after the margins): one box covering both.
  auto side = white_page(1000, 1000);
  auto merged = cluster_seed_boxes(side, seeds_over(side, {{{100, 300, 300, 500}}, {{337, 320, 537, 480}}}));
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].label.value_or(""), "figure");
  EXPECT_LT(merged[0].x, 0.1);
  EXPECT_GT(merged[0].x + merged[0].w, 0.537);

  // One above the other: a vertical gap of 0.05 stays apart, 0.04 merges.
  struct Case {
    std::vector<FigureBBox> boxes;
    std::size_t clusters;
  } cases[] = {
      {{{"figure", 0.1, 0.1, 0.4, 0.2}, {"figure", 0.1, 0.35, 0.4, 0.2}}, 2},
      {{{"figure", 0.1, 0.1, 0.4, 0.2}, {"figure", 0.1, 0.34, 0.4, 0.2}}, 1},
      // Three in a row, 0.035 apart: the first pass takes them all.
      {{{"figure", 0.05, 0.1, 0.2, 0.2}, {"figure", 0.285, 0.1, 0.2, 0.2}, {"figure", 0.52, 0.1, 0.2, 0.2}}, 1},
      // Overlapping boxes always merge.
      {{{"figure", 0.1, 0.1, 0.6, 0.6}, {"figure", 0.62, 0.5, 0.1, 0.1}}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(cluster_nearby_boxes(c.boxes).size(), c.clusters);

  // Reached only after a merge: the second pass joins them.
  auto chained = cluster_nearby_boxes({{"figure", 0.1, 0.1, 0.2, 0.1}, {"figure", 0.6, 0.12, 0.2, 0.1},
                                       {"figure", 0.1, 0.22, 0.55, 0.1}});
  ASSERT_EQ(chained.size(), 1u);
  // Merged boxes never leave the page.
  auto edge = cluster_nearby_boxes({{"figure", 0.7, 0.7, 0.3, 0.3}, {"figure", 0.72, 0.72, 0.3, 0.3}});
  ASSERT_EQ(edge.size(), 1u);
  EXPECT_LE(edge[0].x + edge[0].w, 1.0);
  EXPECT_LE(edge[0].y + edge[0].h, 1.0);

  // Blank paper gives nothing; a sliver of ink under 0.08 either way is dropped.
  auto blank = white_page(1000, 1000);
  EXPECT_TRUE(cluster_seed_boxes(blank, {{"figure", 0.1, 0.1, 0.5, 0.5}}).empty());
  auto sliver = white_page(1000, 1000);
  EXPECT_TRUE(cluster_seed_boxes(sliver, seeds_over(sliver, {{{100, 100, 160, 400}}})).empty());
  // One seed comes back alone, tightened.
  auto one = white_page(1000, 1000);
  auto single = cluster_seed_boxes(one, seeds_over(one, {{{100, 100, 400, 400}}}));
  ASSERT_EQ(single.size(), 1u);
  EXPECT_NEAR(single[0].x, 0.095, 1e-9);  // 299 × 0.02 gives a 5-pixel margin
}

TEST(ImportRecords, ModesEventsAndImageRefs) {
  using namespace pdf_import::types;
  auto decode = [](const char* json) -> std::string {
    auto v = platform::json::parse(json);
    if (!v) return "parse: " + v.error();
    auto m = decode_json(v.value(), static_cast<PdfFigureExtractionMode*>(nullptr));
    return m ? std::string(to_string(m.value())) : "error: " + m.error();
  };
  const std::string names = "expected one of `renderFullPage`, `renderLayoutFigures`, `auto`";
  EXPECT_EQ(decode(R"("auto")"), "auto");
  EXPECT_EQ(decode(R"({"renderFullPage":null})"), "renderFullPage");
  EXPECT_EQ(decode(R"("Auto")"), "error: unknown variant `Auto`, " + names);
  EXPECT_EQ(decode(R"("render_full_page")"), "error: unknown variant `render_full_page`, " + names);
  EXPECT_EQ(decode(R"("")"), "error: unknown variant ``, " + names);
  EXPECT_EQ(decode(R"({"renderFullPage":null,"auto":null})").rfind("error: ", 0), 0u);
  EXPECT_EQ(decode(R"({"renderFullPage":1})").rfind("error: ", 0), 0u);

  std::string event;
  write_json(event, render_progress_event(2, 5, 9));
  EXPECT_EQ(event, "{\"phase\":\"render\",\"page\":2,\"pageTotal\":5,\"message\":\"Rendering page 9 for figures\u2026\"}");

  auto ref_json = [](const ExtractedFigure& f) {
    std::string out;
    write_json(out, image_ref_of(f, "assets/a.png"));
    return out;
  };
  EXPECT_EQ(ref_json({3, FigureBBox{"figure", 0.5, 0.25, 0.25, 0.5}, {}}),
            R"({"page":3,"relativePath":"assets/a.png","bbox":{"x":0.5,"y":0.25,"width":0.25,"height":0.5}})");
  EXPECT_EQ(ref_json({3, FigureBBox{"table", 0.5, 0.25, 0.25, 0.5}, {}}),
            R"({"kind":"table","page":3,"relativePath":"assets/a.png","bbox":{"x":0.5,"y":0.25,"width":0.25,"height":0.5}})");
  EXPECT_EQ(ref_json({4, std::nullopt, {}}), R"({"page":4,"relativePath":"assets/a.png"})");
}

}  // namespace
