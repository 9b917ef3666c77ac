// The layout-figures strategy on a page of a generated PDF rendered by the
// pinned PDFium library: the drawn chart comes back as its crop, and the
// renderer's table reader answers for the table region.

#include <gtest/gtest.h>

#include <cstdlib>

#include "pdf_import/figures.h"
#include "pdf_import/layout_support.h"
#include "pdf_import/paths.h"
#include "pdf_import/render/pdfium.h"
#include "platform/image_codec.h"

namespace {

using namespace pdf_import::figures;

class CannedDetector : public pdf_import::layout::FigureLayoutDetector {
 public:
  explicit CannedDetector(std::vector<FigureBBox> boxes) : boxes_(std::move(boxes)) {}
  platform::Result<std::vector<FigureBBox>> detect(const PageBitmap&) const override { return boxes_; }
  bool is_ml() const override { return true; }

 private:
  std::vector<FigureBBox> boxes_;
};

TEST(FiguresOnPdfium, ChartCropAndTableRegion) {
  if (std::getenv("PDFIUM_LIB_DIR") == nullptr && !pdf_import::paths::resolve_pdfium_lib())
    GTEST_SKIP() << "the PDFium library is missing (scripts/setup places it)";
  testing_support::TempDir tmp;
  const std::string path = (tmp.path() / "chart.pdf").string();
  // A US-letter page (612 × 792 points): a chart in the upper half, a
  // three-column table below it.
  auto gen = testing_support::run_command(
      "/usr/bin/python3 -c " +
      testing_support::sh_quote("import sys\nfrom reportlab.pdfgen import canvas\n"
                                "c = canvas.Canvas(sys.argv[1], pagesize=(612, 792))\n"
                                "c.setLineWidth(2)\n"
                                "c.rect(122, 450, 368, 220)\n"
                                "for i in range(12):\n"
                                "    c.rect(140 + i * 28, 460, 14, 20 + i * 14, fill=1)\n"
                                "c.setFont('Helvetica', 11)\n"
                                "for r, row in enumerate([('Name', 'Size', 'Count'), ('alpha', '12', '3'), ('beta', '7', '9')]):\n"
                                "    for k, cell in enumerate(row):\n"
                                "        c.drawString(150 + k * 120, 300 - r * 18, cell)\n"
                                "c.showPage()\n"
                                "c.save()\n") +
      " " + testing_support::sh_quote(path));
  VORELLE_END_WITHOUT_FIXTURES(gen.status != 0,
                               testing_support::python_generator_failure(gen, "the chart PDF", "reportlab"));
  auto renderer = pdf_import::render::pdfium::PdfiumPageRenderer::try_new();
  ASSERT_TRUE(renderer.ok()) << renderer.error();

  // The chart: x 122..490 of 612, y (792 − 670)..(792 − 450) of 792.
  const FigureBBox chart{"figure", 122.0 / 612, 122.0 / 792, 368.0 / 612, 220.0 / 792};
  const FigureBBox table{"table", 140.0 / 612, 470.0 / 792, 360.0 / 612, 60.0 / 792};
  pdf_import::layout::testing::clear_layout_cache();
  CannedDetector detector({chart, table});
  auto r = extract_layout_figures(*renderer.value(), detector, path, 1, 1600, {});
  pdf_import::layout::testing::clear_layout_cache();
  ASSERT_TRUE(r.ok()) << r.error();
  std::size_t charts = 0;
  for (const ExtractedFigure& f : r.value().figures) {
    EXPECT_EQ(f.page, 1u);
    if (!f.bbox->has_label("figure")) continue;
    ++charts;
    auto png = platform::image::decode(f.png);
    ASSERT_TRUE(png.ok()) << png.error();
    // The padded box on a 1600-pixel-wide render (1600 × 2071).
    EXPECT_NEAR(png.value().width, (368.0 / 612 + 0.016) * 1600, 3);
    EXPECT_NEAR(png.value().height, (220.0 / 792 + 0.016) * 2071, 3);
  }
  EXPECT_EQ(charts, 1u);
  // The table region is either read as text or kept as an image with its note.
  const bool as_text = r.value().tables.size() == 1;
  const bool as_image = r.value().notes.size() == 1;
  EXPECT_TRUE(as_text != as_image);
  if (as_text) EXPECT_EQ(r.value().tables[0].second.at(0).at(0), "Name");
}

}  // namespace
