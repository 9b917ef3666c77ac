#pragma once
// Crops of rendered pages by a region in page fractions.

#include <cstdint>
#include <optional>
#include <vector>

#include "pdf_import/layout/bbox.h"
#include "pdf_import/render/page_renderer.h"

namespace pdf_import::crop {

// A rectangle of a page bitmap: its RGBA rows, the source's page number, its
// size, and its left and top in the source bitmap's pixels.
struct CroppedBitmap {
  std::vector<std::uint8_t> rgba;
  std::uint32_t page = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t left = 0;
  std::uint32_t top = 0;
};

// The pixels of `box` (page fractions, y from the top): left and top rounded
// down, right and bottom rounded up, clipped to the bitmap. Nothing when the
// bitmap is under 8 pixels in either direction or shorter than its size
// says, or when the crop would be under 8 pixels in either direction.
std::optional<CroppedBitmap> crop_bitmap(const render::PageBitmap& page, const layout::FigureBBox& box);

}  // namespace pdf_import::crop
