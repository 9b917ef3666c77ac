/*
 * Finds likely figures on a rendered page by counting dark pixels, with no model. `detect`
 * measures ink per grid cell, flood-fills neighbouring dense cells into blobs and turns the
 * surviving blobs into padded boxes in page fractions, which must pass `is_plausible_figure_bbox`.
 * The same test backs `filter_bboxes`, while `trim_above_dense_band` and `tighten_bbox_to_ink`
 * adjust a given box by reading the pixels under it. The functions share no state, and callers of
 * `pixel_row` check the buffer first, because it does not.
 */
#include "pdf_import/layout/ink_blob.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace pdf_import::layout {

namespace {

constexpr std::uint32_t kGridRows = 32;
constexpr std::uint32_t kGridCols = 24;
constexpr double kDenseCell = 0.028;
constexpr std::size_t kMostBlobs = 3;

// Divides the buffer size instead of multiplying the sides, so huge sides cannot overflow; the
// width test comes first to keep the divisor from being zero.
bool buffer_ok(const render::PageBitmap& page) {
  return page.width > 0 && page.rgba.size() / 4 / page.width >= page.height;
}

const std::uint8_t* pixel_row(const render::PageBitmap& page, std::uint32_t y) {
  return page.rgba.data() + static_cast<std::size_t>(y) * page.width * 4;
}

void sort_largest_first(std::vector<FigureBBox>& boxes) {
  std::stable_sort(boxes.begin(), boxes.end(), [](const FigureBBox& a, const FigureBBox& b) { return a.area() > b.area(); });
}

// Cell ranges include both ends. They start inverted, so the first cell sets all four bounds
// through min and max.
struct Blob {
  std::uint32_t col0 = kGridCols, col1 = 0, row0 = kGridRows, row1 = 0;
  std::size_t cells = 0;
  double density = 0;
};

}  // namespace

double row_ink_fraction(const std::uint8_t* row, std::uint32_t width) {
  if (width == 0) return 0;
  std::uint32_t ink = 0;
  for (std::uint32_t x = 0; x < width; ++x) ink += is_ink(row + 4 * static_cast<std::size_t>(x)) ? 1 : 0;
  return static_cast<double>(ink) / width;
}

platform::Result<std::vector<FigureBBox>> InkBlobLayoutDetector::detect(const render::PageBitmap& page) const {
  std::vector<FigureBBox> out;
  const std::uint32_t W = page.width, H = page.height;
  if (W < 64 || H < 64 || !buffer_ok(page)) return out;
  const std::uint32_t top = static_cast<std::uint32_t>(H * 0.11);
  const std::uint32_t bottom = static_cast<std::uint32_t>(H * 0.91);
  const std::uint64_t span = std::max<std::uint32_t>(bottom - top, 1);

  std::array<double, kGridRows * kGridCols> density{};
  std::array<std::uint32_t, kGridCols + 1> col_edge{};
  // Neighbouring cells share an edge, so no pixel column is lost or counted twice: a page 100 wide
  // gives edges 0, 4, 8, 12, 16, 20, 25 and so on.
  for (std::uint32_t c = 0; c <= kGridCols; ++c)
    col_edge[c] = static_cast<std::uint32_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(c) * W / kGridCols, W));
  std::array<std::uint32_t, kGridCols> ink{};
  for (std::uint32_t r = 0; r < kGridRows; ++r) {
    const std::uint64_t y0 = top + span * r / kGridRows;
    const std::uint64_t y1 = std::min<std::uint64_t>(top + span * (r + 1) / kGridRows, H);
    if (y0 >= y1) continue;
    ink.fill(0);
    for (std::uint64_t y = y0; y < y1; ++y) {
      const std::uint8_t* row = pixel_row(page, static_cast<std::uint32_t>(y));
      for (std::uint32_t c = 0; c < kGridCols; ++c)
        for (std::uint32_t x = col_edge[c]; x < col_edge[c + 1]; ++x) ink[c] += is_ink(row + 4 * static_cast<std::size_t>(x));
    }
    for (std::uint32_t c = 0; c < kGridCols; ++c) {
      const std::uint64_t pixels = (y1 - y0) * (col_edge[c + 1] - col_edge[c]);
      density[r * kGridCols + c] = pixels ? static_cast<double>(ink[c]) / static_cast<double>(pixels) : 0.0;
    }
  }

  std::array<bool, kGridRows * kGridCols> seen{};
  std::vector<std::uint32_t> stack;
  for (std::uint32_t start = 0; start < density.size(); ++start) {
    if (seen[start] || density[start] < kDenseCell) continue;
    Blob blob;
    // Cells are marked when pushed, not when popped; otherwise several neighbours could push the
    // same cell and it would count more than once in `cells` and `density`.
    seen[start] = true;
    stack.assign(1, start);
    while (!stack.empty()) {
      const std::uint32_t i = stack.back();
      stack.pop_back();
      const std::uint32_t r = i / kGridCols, c = i % kGridCols;
      blob.col0 = std::min(blob.col0, c), blob.col1 = std::max(blob.col1, c);
      blob.row0 = std::min(blob.row0, r), blob.row1 = std::max(blob.row1, r);
      ++blob.cells;
      blob.density += density[i];
      auto visit = [&](std::uint32_t j) {
        if (!seen[j] && density[j] >= kDenseCell) {
          seen[j] = true;
          stack.push_back(j);
        }
      };
      // Side neighbours only: two dense cells touching at a corner do not connect. The column
      // tests keep a step left or right from wrapping into another grid row.
      if (c > 0) visit(i - 1);
      if (c + 1 < kGridCols) visit(i + 1);
      if (r > 0) visit(i - kGridCols);
      if (r + 1 < kGridRows) visit(i + kGridCols);
    }
    // Back to page fractions: columns 6..17 and rows 8..15 give x 0.25, w 0.5, y 0.11 + 0.2 = 0.31
    // and h 0.2; the padding below makes that 0.238, 0.524, 0.298 and 0.224.
    const double x = static_cast<double>(blob.col0) / kGridCols;
    const double w = static_cast<double>(blob.col1 + 1) / kGridCols - x;
    const double y = 0.11 + 0.8 * blob.row0 / kGridRows;
    const double h = 0.8 * (blob.row1 - blob.row0 + 1) / kGridRows;
    if ((w > 0.92 && h > 0.55) || h > 0.5 || w * h > 0.48) continue;
    if (blob.density / static_cast<double>(blob.cells) < 0.032) continue;
    FigureBBox b;
    b.label = "figure";
    b.x = std::max(x - 0.012, 0.0);
    b.y = std::max(y - 0.012, 0.055);
    b.w = std::min(w + 0.024, 1 - b.x);
    b.h = std::min(h + 0.024, 1 - b.y);
    if (is_plausible_figure_bbox(b)) out.push_back(std::move(b));
  }
  sort_largest_first(out);
  if (out.size() > kMostBlobs) out.resize(kMostBlobs);
  return out;
}

// The label is ignored. Size alone is not enough: 0.6 wide and 0.18 high has area 0.108 but aspect
// 0.3, below 0.3125, and is refused. The last clause refuses a tall, narrow box near the top of
// the page.
bool is_plausible_figure_bbox(const FigureBBox& b) {
  const double area = b.w * b.h;
  const double aspect = b.h / std::max(b.w, 1e-9);
  return b.w >= 0.2 && std::min(b.w, b.h) >= 0.1 && b.h >= 0.16 && b.h <= 0.52 && area >= 0.035 && area <= 0.5 &&
         aspect >= 0.3125 && aspect <= 3.2 && !(b.h > 0.22 && b.w < 0.22 && b.y < 0.09);
}

std::vector<FigureBBox> filter_bboxes(const std::vector<FigureBBox>& boxes) {
  std::vector<FigureBBox> out;
  for (const FigureBBox& b : boxes)
    if (is_plausible_figure_bbox(b)) out.push_back(b);
  sort_largest_first(out);
  return out;
}

FigureBBox trim_above_dense_band(const render::PageBitmap& page, const FigureBBox& b) {
  const std::uint32_t H = page.height;
  if (H < 64 || !buffer_ok(page)) return b;
  const std::uint32_t start = static_cast<std::uint32_t>(H * 0.36);
  const std::uint32_t end = static_cast<std::uint32_t>(H * 0.93);
  int run = 0;
  for (std::uint32_t y = start; y < end; ++y) {
    if (row_ink_fraction(pixel_row(page, y), page.width) > 0.52) {
      if (++run < 4) continue;
      // `y` is the fourth row of the run, so `y - 3` is its first. On a page 1000 high, a run from
      // row 600 cuts at 0.594, and a box with y 0.3 and h 0.5 becomes 0.294 high. The first run
      // settles the result even when the box is not cut.
      const double cut = static_cast<double>(y - 3) / H - 0.006;
      FigureBBox out = b;
      if (cut > b.y + 0.1 && cut < b.y + b.h) out.h = cut - b.y;
      return out;
    }
    run = 0;
  }
  return b;
}

std::optional<FigureBBox> tighten_bbox_to_ink(const render::PageBitmap& page, const FigureBBox& b) {
  const std::uint32_t W = page.width, H = page.height;
  if (W < 16 || H < 16 || !buffer_ok(page)) return std::nullopt;
  const PixelBox r = pixel_box(W, H, b);
  if (!(r.left + 8 < r.right && r.top + 8 < r.bottom)) return std::nullopt;
  std::uint64_t ink = 0;
  std::uint32_t c0 = W, c1 = 0, r0 = H, r1 = 0;
  for (std::uint32_t y = r.top; y < r.bottom; ++y) {
    const std::uint8_t* row = pixel_row(page, y);
    for (std::uint32_t x = r.left; x < r.right; ++x) {
      if (!is_ink(row + 4 * static_cast<std::size_t>(x))) continue;
      ++ink;
      c0 = std::min(c0, x), c1 = std::max(c1, x);
      r0 = std::min(r0, y), r1 = std::max(r1, y);
    }
  }
  const std::uint64_t area = std::max<std::uint64_t>(static_cast<std::uint64_t>(r.width()) * r.height(), 1);
  if (ink < 64 || static_cast<double>(ink) / static_cast<double>(area) < 0.004 || !(c0 < c1) || !(r0 < r1))
    return std::nullopt;
  // The margin is 2 % of the ink's extent, at least 2 pixels, and is clipped to the original box.
  // Ink columns 100..399 give a margin of 5, so 95 up to but not including 405. The numbers are
  // signed because `c0 - mx` can fall below zero.
  const std::int64_t mx = static_cast<std::int64_t>(std::max((c1 - c0) * 0.02, 2.0));
  const std::int64_t my = static_cast<std::int64_t>(std::max((r1 - r0) * 0.02, 2.0));
  const std::int64_t left = std::max<std::int64_t>({r.left, static_cast<std::int64_t>(c0) - mx, 0});
  const std::int64_t right = std::min<std::int64_t>(c1 + mx + 1, r.right);
  const std::int64_t top = std::max<std::int64_t>({r.top, static_cast<std::int64_t>(r0) - my, 0});
  const std::int64_t bottom = std::min<std::int64_t>(r1 + my + 1, r.bottom);
  const std::int64_t width = std::max<std::int64_t>(right - left, 0), height = std::max<std::int64_t>(bottom - top, 0);
  if (width <= 15 || height <= 15) return std::nullopt;
  FigureBBox out;
  out.label = b.label ? b.label : std::optional<std::string>("figure");
  out.x = static_cast<double>(left) / W;
  out.y = static_cast<double>(top) / H;
  out.w = static_cast<double>(width) / W;
  out.h = static_cast<double>(height) / H;
  return out;
}

}  // namespace pdf_import::layout
