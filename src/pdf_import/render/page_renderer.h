#pragma once
// Rendered pages and the page renderer that the figure, table and formula
// import holds. PDFium's renderer (render/pdfium.h) is its one implementation.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/result.h"

namespace pdf_import::render {

// A rendered page: `width` × `height` pixels, four bytes per pixel in the
// order red, green, blue, alpha, rows from top to bottom stored back to back.
struct PageBitmap {
  std::vector<std::uint8_t> rgba;
  std::uint32_t page = 0;  // the 1-based page number that was rendered
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The renderer's operations in slot order. The table-grid and formula
// readers of page regions join as the next slots when they are built.
class PageRenderer {
 public:
  virtual ~PageRenderer() = default;
  // Page `page_num` (from 1), at least 400 pixels wide.
  virtual platform::Result<PageBitmap> render_page(const std::string& pdf_path, std::uint32_t page_num,
                                                   std::uint32_t width_px) = 0;
};

}  // namespace pdf_import::render
