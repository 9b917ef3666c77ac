// PDF bytes to figure placements: no file may crash the scan, every region
// it returns passes the figure shape test on a page of the document, in
// order; the caption scan of every page answers a union that covers between
// 4.5 % and 88 % of its page box.

#include <cmath>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/pdf_objects.h"
#include "utils/pdf_figure_placements.h"

namespace fp = utils::pdf_figure_placements;
namespace po = platform::pdf_objects;
using fuzz_support::check;

namespace {

void check_regions(const std::vector<fp::PdfVectorFigureRect>& regions, std::uint32_t pages) {
  for (std::size_t i = 0; i < regions.size(); ++i) {
    const auto& r = regions[i];
    check(fp::passes_figure_shape(r), "a region that fails the shape test");
    check(std::isfinite(r.x) && std::isfinite(r.y) && r.x >= 0 && r.y >= 0 && r.w <= 1 && r.h <= 1,
          "a region off the page");
    check(r.page >= 1 && r.page <= pages, "a region on no page of the document");
    if (i > 0) {
      const auto& p = regions[i - 1];
      check(p.page < r.page || (p.page == r.page && !(r.y < p.y)), "regions out of order");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto doc = po::Document::load_bytes(std::string(fuzz_support::text(data, size)), "fuzz");
  if (!doc.ok()) return 0;
  const auto pages = doc->pages();
  const auto count = static_cast<std::uint32_t>(pages.size());

  check_regions(fp::detect_vector_figure_rects(doc.value(), {}), count);
  // A small raster on page 1 and one of unknown size on page 2 bring in the arbitration.
  fp::FigureRecord small, unsized;
  small.page = 1;
  small.width = 300;
  small.height = 400;
  unsized.page = 2;
  check_regions(fp::detect_vector_figure_rects(doc.value(), {small, unsized}), count);

  for (const po::Object& page : pages) {
    auto box = fp::page_box(page);
    auto content = po::page_content(page);
    if (!box || !content.ok()) continue;
    auto drawn = fp::collect_inline_figure_on_page(po::parse_content(content.value()), *box);
    if (!drawn) continue;
    const double share = (drawn->x1 - drawn->x0) * (drawn->y1 - drawn->y0) /
                         ((box->x1 - box->x0) * (box->y1 - box->y0));
    check(share >= 0.045 && share <= 0.88, "a drawing outside the accepted share of the page");
    check(drawn->x0 <= drawn->x1 && drawn->y0 <= drawn->y1, "an unsorted drawing box");
  }
  return 0;
}
