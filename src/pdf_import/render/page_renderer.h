#pragma once
// Rendered pages and the page renderer that the figure, table and formula
// import holds. PDFium's renderer (render/pdfium.h) is its one implementation.

#include <cstdint>
#include <string>
#include <vector>

#include "pdf_import/layout/bbox.h"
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

// The renderer's operations in slot order: page bitmaps, then the table and
// formula readers of page regions (regions in page fractions).
class PageRenderer {
 public:
  virtual ~PageRenderer() = default;
  // Page `page_num` (from 1), at least 400 pixels wide.
  virtual platform::Result<PageBitmap> render_page(const std::string& pdf_path, std::uint32_t page_num,
                                                   std::uint32_t width_px) = 0;
  // The table in `region` as rows of cell texts, one per column; empty when
  // no grid of 2 rows and 2 columns forms.
  virtual platform::Result<std::vector<std::vector<std::string>>> extract_text_grid(
      const std::string& pdf_path, std::uint32_t page_num, const layout::FigureBBox& region) = 0;
  // The formula in `region` as LaTeX without delimiters (may be empty).
  virtual platform::Result<std::string> extract_math_latex(const std::string& pdf_path, std::uint32_t page_num,
                                                           const layout::FigureBBox& region) = 0;
};

}  // namespace pdf_import::render
