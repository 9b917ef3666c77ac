/*
 * Cuts a region out of a rendered page and keeps its offset, so positions in the crop can be
 * traced back to the page.
 */
#include "pdf_import/crop.h"

#include "platform/image.h"

namespace pdf_import::crop {

std::optional<CroppedBitmap> crop_bitmap(const render::PageBitmap& page, const layout::FigureBBox& box) {
  // The width test comes first and guards the division; dividing the byte count avoids an
  // overflowing product. 20000 bytes at width 100 hold 20000 / 4 / 100 = 50 rows.
  if (page.width < 8 || page.height < 8 || page.rgba.size() / 4 / page.width < page.height) return std::nullopt;
  const layout::PixelBox r = layout::pixel_box(page.width, page.height, box);
  if (r.width() < 8 || r.height() < 8) return std::nullopt;
  const std::uint32_t x = r.left, y = r.top, w = r.width(), h = r.height();
  platform::image::RgbaImage img = platform::image::crop({page.rgba.data(), page.width, page.height}, x, y, w, h);
  CroppedBitmap out;
  out.rgba = std::move(img.pixels);
  out.page = page.page;
  out.width = img.width;
  out.height = img.height;
  out.left = x;
  out.top = y;
  return out;
}

}  // namespace pdf_import::crop
