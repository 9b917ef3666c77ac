#include "pdf_import/crop.h"

#include <cmath>

#include "platform/image.h"

namespace pdf_import::crop {

std::optional<CroppedBitmap> crop_bitmap(const render::PageBitmap& page, const layout::FigureBBox& box) {
  const double W = page.width, H = page.height;
  if (page.width < 8 || page.height < 8 || page.rgba.size() / 4 / page.width < page.height) return std::nullopt;
  // Computed in floating point so that boxes far outside the page (or NaN)
  // clip instead of wrapping.
  const double left = std::fmax(std::floor(box.x * W), 0.0);
  const double top = std::fmax(std::floor(box.y * H), 0.0);
  const double right = std::fmin(std::ceil((box.x + box.w) * W), W);
  const double bottom = std::fmin(std::ceil((box.y + box.h) * H), H);
  if (!(right - left >= 8) || !(bottom - top >= 8)) return std::nullopt;
  const auto x = static_cast<std::uint32_t>(left), y = static_cast<std::uint32_t>(top);
  const auto w = static_cast<std::uint32_t>(right - left), h = static_cast<std::uint32_t>(bottom - top);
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
