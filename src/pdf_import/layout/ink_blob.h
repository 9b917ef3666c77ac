#pragma once
// Pixel heuristics for figures on rendered pages, used when no layout
// network is available or it found nothing: the ink-blob detector (dense
// cells of a coarse grid joined into blobs), the size and shape test of a
// fallback figure box, and two refinements of a box by the ink under it.

#include <optional>
#include <vector>

#include "pdf_import/layout/detector.h"

namespace pdf_import::layout {

// A pixel whose red, green and blue add up to less than 744 (alpha ignored).
inline bool is_ink(const std::uint8_t* rgba) {
  return static_cast<unsigned>(rgba[0]) + rgba[1] + rgba[2] < 744u;
}

// The share of ink pixels in one row of `width` RGBA pixels.
double row_ink_fraction(const std::uint8_t* row, std::uint32_t width);

// At most three "figure" boxes, largest first, from the dense cells of a
// 32 × 24 grid over the page between 11 % and 91 % of its height. Never
// fails; a bitmap under 64 pixels either way or with a short buffer gives none.
class InkBlobLayoutDetector final : public FigureLayoutDetector {
 public:
  platform::Result<std::vector<FigureBBox>> detect(const render::PageBitmap& page) const override;
  bool is_ml() const override { return false; }
};

// Whether a fallback box has a figure's size and shape.
bool is_plausible_figure_bbox(const FigureBBox& b);

// The plausible boxes, largest first (equal areas keep their order).
std::vector<FigureBBox> filter_bboxes(const std::vector<FigureBBox>& boxes);

// The box cut off 0.006 of the page above the first run of four rows (in
// 36 %..93 % of the page height) whose ink covers more than 52 % of the
// width, when that run lies more than 0.1 below the box's top and above its
// bottom; otherwise the box unchanged.
FigureBBox trim_above_dense_band(const render::PageBitmap& page, const FigureBBox& b);

// The box shrunk to the ink inside it with a small margin, or nothing when
// too little ink lies inside or the result is 15 pixels or less either way.
std::optional<FigureBBox> tighten_bbox_to_ink(const render::PageBitmap& page, const FigureBBox& b);

}  // namespace pdf_import::layout
