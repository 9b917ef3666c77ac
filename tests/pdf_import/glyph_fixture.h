#pragma once
// A positioned glyph for page text tests, in page fractions.

#include "pdf_import/text.h"

namespace glyph_fixture {

inline pdf_import::text::PdfGlyph make_glyph(char32_t c, double x, double y, double w, double h) {
  pdf_import::text::PdfGlyph g;
  g.character = c;
  g.x = x;
  g.y = y;
  g.width = w;
  g.height = h;
  return g;
}

}  // namespace glyph_fixture
