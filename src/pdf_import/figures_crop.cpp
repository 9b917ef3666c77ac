/*
 * Cuts boxes out of a rendered page as PNG figures and decides from box size and ink which of them
 * to keep. Boxes are page fractions that become pixel rectangles in usable_rect, and pixel access
 * is preceded by a check that the RGBA buffer covers the stated size. Encoding comes first:
 * crop_figures makes the PNGs, and a gate then looks at the same box in the page bitmap, not at
 * the PNG. A gate therefore has to receive the bitmap its figure was cut from.
 */
#include "pdf_import/figures_crop.h"

#include <algorithm>

#include "pdf_import/layout/ink_blob.h"
#include "platform/image.h"
#include "platform/image_codec.h"
#include "platform/png_fast.h"

namespace pdf_import::figures {

namespace {

// Dividing the byte count and widening the width before multiplying keeps large dimensions from
// overflowing 32 bits.
bool buffer_holds(const PageBitmap& page) {
  return page.rgba.size() / 4 >= static_cast<std::size_t>(page.width) * page.height;
}

// The pixel rectangle of a box when it is at least `least` pixels either way.
std::optional<layout::PixelBox> usable_rect(const PageBitmap& page, const FigureBBox& b, std::uint32_t least) {
  const layout::PixelBox r = layout::pixel_box(page.width, page.height, b);
  if (r.width() < least || r.height() < least) return std::nullopt;
  return r;
}

platform::image::RgbaImage copy_rect(const PageBitmap& page, const layout::PixelBox& r) {
  return platform::image::crop({page.rgba.data(), page.width, page.height}, r.left, r.top, r.width(), r.height());
}

// Step 1 of the figure gates differs; the rest is shared.
bool passes_pixels(const PageBitmap& page, const FigureBBox& b, bool ink_check) {
  auto crop = sub_bitmap(page, b);
  // This size test has to come first, because is_solid_block answers false for crops under 32
  // pixels and would let them through.
  if (!crop || crop->width < 32 || crop->height < 32) return false;
  if (is_solid_block(*crop)) return false;
  return !ink_check || render_passes_ink_check(*crop);
}

}  // namespace

// The third rule catches wide boxes that the others miss: 0.95 by 0.50 has area 0.475 and height
// below 0.55, yet counts as near full page.
bool is_near_full_page(const FigureBBox& b) { return b.h > 0.55 || b.w * b.h > 0.5 || (b.w > 0.92 && b.h > 0.48); }

std::optional<PageBitmap> sub_bitmap(const PageBitmap& page, const FigureBBox& b) {
  auto r = usable_rect(page, b, 16);
  if (!r || !buffer_holds(page)) return std::nullopt;
  platform::image::RgbaImage img = copy_rect(page, *r);
  return PageBitmap{std::move(img.pixels), page.page, img.width, img.height};
}

// Crops are written once per import and read back rarely: their PNGs are
// written for speed, which costs a few per cent of size.
platform::Result<std::vector<ExtractedFigure>> crop_figures(const PageBitmap& page,
                                                            const std::vector<FigureBBox>& boxes) {
  std::vector<ExtractedFigure> out;
  for (const FigureBBox& b : boxes) {
    auto r = usable_rect(page, b, 8);
    // Skipped boxes leave no placeholder, so results must be matched to boxes through the stored
    // bbox and not by index.
    if (!r) continue;
    if (!buffer_holds(page)) return platform::err("invalid page bitmap buffer");
    // Straight from the page's rows, without a copy of the rectangle.
    const std::size_t stride = static_cast<std::size_t>(page.width) * 4;
    // The encoder gets the first pixel of the rectangle and the page's stride. On a page 1000
    // pixels wide, top 20 and left 30 start at byte 20 * 4000 + 120 = 80120.
    auto png = platform::image::encode_png_fast(
        {page.rgba.data() + r->top * stride + static_cast<std::size_t>(r->left) * 4, stride, r->width(), r->height(), 4});
    if (!png) return platform::err("encode crop png: " + png.error());
    out.push_back(ExtractedFigure{page.page, b, std::move(png).value()});
  }
  return out;
}

platform::Result<ExtractedFigure> full_page_figure(const PageBitmap& page) {
  if (!buffer_holds(page)) return platform::err("invalid page bitmap buffer");
  auto png = platform::image::encode_png({page.rgba.data(), page.width, page.height}, platform::image::PngEffort::Fast);
  if (!png) return platform::err("encode page png: " + png.error());
  // Without a box this figure is refused by all three gates, so it must not be sent through them.
  return ExtractedFigure{page.page, std::nullopt, std::move(png).value()};
}

bool render_passes_ink_check(const PageBitmap& crop) {
  const std::uint32_t W = crop.width, H = crop.height;
  if (W < 32 || H < 32 || !buffer_holds(crop)) return false;
  const std::uint32_t top_rows = static_cast<std::uint32_t>(std::max(H * 0.12, 1.0));
  const std::uint32_t band_width = W / 5;
  std::uint64_t bands[5] = {0, 0, 0, 0, 0}, top_ink = 0;
  for (std::uint32_t y = 0; y < H; ++y) {
    const std::uint8_t* row = crop.rgba.data() + static_cast<std::size_t>(y) * W * 4;
    for (std::uint32_t x = 0; x < W; ++x) {
      if (!layout::is_ink(row + 4 * static_cast<std::size_t>(x))) continue;
      // The last band also takes the remainder of the division. At width 102 a band is 20 pixels,
      // and columns 100 and 101 would otherwise index a sixth band.
      ++bands[std::min<std::uint32_t>(x / band_width, 4)];
      if (y < top_rows) ++top_ink;
    }
  }
  const double A = static_cast<double>(W) * H;
  const double total = static_cast<double>(bands[0] + bands[1] + bands[2] + bands[3] + bands[4]) / A;
  // Left and middle are shares of the whole crop, so a fully inked left band gives only about 0.2;
  // top is a share of its own strip.
  const double left = static_cast<double>(bands[0]) / A;
  const double middle = static_cast<double>(bands[1] + bands[2] + bands[3]) / A;
  const double top = static_cast<double>(top_ink) / (static_cast<double>(W) * top_rows);
  if (total < 0.008) return false;
  // Ink over roughly 30 percent of the left fifth with under 3 percent across the middle three
  // fifths means the crop holds little but its left edge.
  if (left > 0.06 && middle < 0.018) return false;
  if (middle < 0.025 && left > 0.05 && top > 0.14) return false;
  return true;
}

bool is_solid_block(const PageBitmap& crop) {
  const std::uint32_t W = crop.width, H = crop.height;
  if (W < 32 || H < 32 || !buffer_holds(crop)) return false;
  std::uint32_t solid = 0, texty = 0;
  for (std::uint32_t y = 0; y < H; ++y) {
    const double f = layout::row_ink_fraction(crop.rgba.data() + static_cast<std::size_t>(y) * W * 4, W);
    if (f > 0.72) ++solid;
    if (f > 0.08 && f < 0.55) ++texty;
  }
  // Rows between the two ink ranges count as neither. A crop of 400 by 600 is solid with more than
  // 100 solid rows and fewer than 30 text-like ones.
  return solid > H / 6 && H > 1.1 * W && texty < H / 20;
}

bool ml_crop_passes(const PageBitmap& page, const ExtractedFigure& figure) {
  if (!figure.bbox || is_near_full_page(*figure.bbox)) return false;
  return passes_pixels(page, *figure.bbox, true);
}

bool crop_bitmap_passes(const PageBitmap& page, const ExtractedFigure& figure) {
  if (!figure.bbox) return false;
  const FigureBBox& b = *figure.bbox;
  // Looser than is_near_full_page: a box 0.8 wide and 0.56 high passes here but not in
  // ml_crop_passes.
  if (b.h > 0.58 || b.w * b.h > 0.5) return false;
  return passes_pixels(page, b, true);
}

bool region_crop_passes(const PageBitmap& page, const ExtractedFigure& figure) {
  if (!figure.bbox) return false;
  const FigureBBox& b = *figure.bbox;
  // Tables are judged by size alone. Formulas still get the pixel tests but skip the ink check,
  // whose 0.8 percent minimum could drop a sparse one.
  if (b.has_label("table")) return !(b.w >= 0.9 && b.h >= 0.9);
  if (is_near_full_page(b)) return false;
  return passes_pixels(page, b, false);
}

}  // namespace pdf_import::figures
