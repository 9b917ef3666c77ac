#pragma once
// Figures cut out of rendered pages: crops encoded as PNG, and the gates
// that decide whether a crop looks like a figure worth keeping (its size,
// rows of solid ink, and where its ink lies).

#include <optional>
#include <vector>

#include "pdf_import/crop.h"
#include "pdf_import/layout/bbox.h"
#include "pdf_import/render/page_renderer.h"
#include "pdf_import/types.h"
#include "platform/result.h"

namespace pdf_import::figures {

using layout::FigureBBox;
using render::PageBitmap;
using types::ExtractedFigure;

// A box covering most of a page: h > 0.55, or area > 0.5, or w > 0.92 with h > 0.48.
bool is_near_full_page(const FigureBBox& b);

// The box's pixels as a bitmap, or nothing when the crop would be under 16
// pixels either way. The bitmap's buffer must hold its size.
std::optional<PageBitmap> sub_bitmap(const PageBitmap& page, const FigureBBox& b);

// A PNG figure per box, in order; boxes under 8 pixels either way are
// skipped. Errors: "invalid page bitmap buffer" (checked once a box is
// usable), "encode crop png: {cause}"; the first error ends the call.
platform::Result<std::vector<ExtractedFigure>> crop_figures(const PageBitmap& page, const std::vector<FigureBBox>& boxes);

// The whole page as one figure without a box. Errors: "invalid page bitmap
// buffer", "encode page png: {cause}".
platform::Result<ExtractedFigure> full_page_figure(const PageBitmap& page);

// Whether a crop holds enough ink, not only along its left edge.
bool render_passes_ink_check(const PageBitmap& crop);

// A crop of at least 32 × 32 pixels whose rows are mostly solid ink and that
// is taller than wide, with almost no text-like rows.
bool is_solid_block(const PageBitmap& crop);

// The gates: figures of the layout network and of seed boxes; figures of the
// ink-blob fallback; formula and table regions kept as images.
bool ml_crop_passes(const PageBitmap& page, const ExtractedFigure& figure);
bool crop_bitmap_passes(const PageBitmap& page, const ExtractedFigure& figure);
bool region_crop_passes(const PageBitmap& page, const ExtractedFigure& figure);

}  // namespace pdf_import::figures
