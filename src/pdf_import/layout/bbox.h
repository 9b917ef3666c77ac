#pragma once
// A labelled page region of the figure extraction, in page fractions.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pdf_import::layout {

// `x`, `y`, `w`, `h`: left edge, top edge, width and height as fractions of
// the page's width and height, y from the top. `label` is the layout
// detector's class name ("title", "plain_text", "figure", "table",
// "formula", ...); regions the system builds itself carry none.
struct FigureBBox {
  std::optional<std::string> label;
  double x = 0, y = 0, w = 0, h = 0;

  double area() const { return w * h; }
  bool has_label(std::string_view name) const { return label && *label == name; }
};

// The layout network's classes: class index i is entry i.
inline constexpr std::array<const char*, 10> kClassLabels = {
    "title",  "plain_text",    "abandon",         "figure",  "figure_caption",
    "table",  "table_caption", "table_footnote", "formula", "formula_caption"};

// The overlap area of two boxes (0 when they do not overlap).
inline double intersection_area(const FigureBBox& a, const FigureBBox& b) {
  const double iw = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
  const double ih = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
  return std::max(iw, 0.0) * std::max(ih, 0.0);
}

// The pixel rectangle of a box on a page: left and top rounded down, right
// and bottom rounded up, clipped to the page (right and bottom exclusive);
// empty (0 size) when nothing of it lies inside.
struct PixelBox {
  std::uint32_t left = 0, top = 0, right = 0, bottom = 0;
  std::uint32_t width() const { return right > left ? right - left : 0; }
  std::uint32_t height() const { return bottom > top ? bottom - top : 0; }
};
inline PixelBox pixel_box(std::uint32_t page_width, std::uint32_t page_height, const FigureBBox& b) {
  const double W = page_width, H = page_height;
  // In floating point, so that boxes far outside the page (or NaN) clip.
  const double left = std::fmax(std::floor(b.x * W), 0.0);
  const double top = std::fmax(std::floor(b.y * H), 0.0);
  const double right = std::fmin(std::ceil((b.x + b.w) * W), W);
  const double bottom = std::fmin(std::ceil((b.y + b.h) * H), H);
  PixelBox r;
  if (!(left < right) || !(top < bottom)) return r;
  r.left = static_cast<std::uint32_t>(left);
  r.top = static_cast<std::uint32_t>(top);
  r.right = static_cast<std::uint32_t>(right);
  r.bottom = static_cast<std::uint32_t>(bottom);
  return r;
}

}  // namespace pdf_import::layout
