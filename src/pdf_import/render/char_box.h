#pragma once
// A character of a PDF page with its box, as the renderer reads it.

#include <cstdint>
#include <string>

namespace pdf_import::render::pdfium {

// One usable character of a page, in page fractions from the top left
// corner (y grows downwards; y0 is never greater than y1; values fall
// outside 0..1 for boxes outside the page).
struct CharBox {
  std::string font_name;  // empty when PDFium gives none or it is not UTF-8
  double cx = 0, cy = 0;  // centre
  double x0 = 0, x1 = 0;  // left and right edges
  double y0 = 0, y1 = 0;  // top and bottom edges
  double h = 0;           // |y1 - y0|
  char32_t ch = 0;
  std::uint32_t char_index = 0;  // index in PDFium's text of the page
  float font_size = 0;           // PDFium's size times the matrix's vertical scale; 0 when unknown
};

}  // namespace pdf_import::render::pdfium
