#pragma once
// Seed boxes of one page (where the PDF's drawing commands put vector
// figures) refined by the ink under them and merged into figure boxes.

#include <vector>

#include "pdf_import/layout/bbox.h"
#include "pdf_import/render/page_renderer.h"

namespace pdf_import::layout {

// Each seed trimmed above a dark band and tightened to its ink (kept when at
// least 0.08 of the page either way), then merged with `cluster_nearby_boxes`.
std::vector<FigureBBox> cluster_seed_boxes(const render::PageBitmap& page, const std::vector<FigureBBox>& seeds);

// Boxes that overlap (intersection over union above 0.15) or lie within
// 0.04 of each other both ways merge into "figure" boxes until nothing more
// merges; clusters lying at least 72 % inside one clearly larger are dropped.
// Fewer than two boxes come back unchanged.
std::vector<FigureBBox> cluster_nearby_boxes(std::vector<FigureBBox> boxes);

}  // namespace pdf_import::layout
