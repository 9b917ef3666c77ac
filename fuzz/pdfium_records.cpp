// Page text records, tables and formulas built from the characters PDFium
// reports for a page. A crafted PDF decides those characters: any code
// point, boxes anywhere (off the page, empty, inverted by the reader, huge,
// not numbers at all when a matrix overflows), any font name and size. No
// such page may crash the layout, read out of bounds (a sort whose order is
// not strict does) or write a record that is not JSON.
//
// The input is a page size, then 22 bytes per character: the code point,
// the box's four edges in PDF units, the font size and a font number.

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "pdf_import/render/pdfium.h"
#include "pdf_import/render/text_grid.h"
#include "pdf_import/text.h"
#include "platform/json.h"
#include "platform/pdfium.h"
#include "platform/text.h"

namespace text = pdf_import::text;
namespace render = pdf_import::render;
using fuzz_support::check;

namespace {

struct Reader {
  const std::uint8_t* p;
  std::size_t left;
  bool take(void* out, std::size_t n) {
    if (left < n) return false;
    std::memcpy(out, p, n);
    p += n;
    left -= n;
    return true;
  }
};

// Mostly text: letters, digits, spaces, hyphens, accents and maths symbols
// from a small set, else the code point as given (the renderer keeps only
// scalar values that are not control codes, line ends aside).
char32_t code_point(std::uint32_t raw) {
  static constexpr char32_t kCommon[] = {U'a', U'e', U'n', U'T', U'1', U'0', U' ', U'-', U'.', U',',
                                         U'(', U')', U'=', U'+', U'\u00A8', U'\u00B4', U'\u0301', U'\u00E9',
                                         U'\u03B1', U'\u2211', U'\u221A', U'\u00B2', U'\u2082', U'\uFB01', U'\n'};
  if ((raw >> 24) < 0xC0) return kCommon[raw % std::size(kCommon)];
  const char32_t c = raw & 0x1FFFFF;
  if (c >= 0x110000 || (c >= 0xD800 && c <= 0xDFFF)) return U' ';
  if (c == '\r' || c == '\n' || (c >= 0x20 && !(c >= 0x7F && c <= 0x9F))) return c;
  return U' ';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  float page_w = 0, page_h = 0;
  if (!in.take(&page_w, sizeof page_w) || !in.take(&page_h, sizeof page_h)) return 0;
  if (!(page_w > 0) || !(page_h > 0)) return 0;  // the renderer reads no such page

  static const char* const kFonts[] = {"", "Times-Roman", "Times-Bold", "CMMI10", "Symbol"};
  std::vector<render::CharBox> chars;
  std::vector<text::PdfGlyph> glyphs;
  for (std::uint32_t index = 0; in.left >= 22; ++index) {
    std::uint32_t raw = 0;
    float left = 0, right = 0, bottom = 0, top = 0;
    std::uint8_t font = 0, size_byte = 0;
    in.take(&raw, 4);
    in.take(&left, 4);
    in.take(&right, 4);
    in.take(&bottom, 4);
    in.take(&top, 4);
    in.take(&font, 1);
    in.take(&size_byte, 1);

    // As the renderer makes them.
    render::CharBox b;
    render::pdfium::place_char_box(b, platform::pdfium::RectF{left, top, right, bottom}, page_w, page_h);
    b.ch = code_point(raw);
    b.char_index = index;
    b.font_name = kFonts[font % std::size(kFonts)];
    b.font_size = (font & 0x80) ? static_cast<float>(size_byte) / 4.0f : std::nanf("");
    chars.push_back(b);
    glyphs.push_back(render::pdfium::glyph_of(std::move(b)));
  }

  text::PdfPageTextDetail page =
      text::page_from_glyphs(1, text::TextSourceType::Native, std::move(glyphs), page_w, page_h);
  std::string out;
  text::write_json(out, page);
  check(platform::json::parse(out).ok(), "a page record writes JSON that does not parse");
  check(page.quality_score >= 0.0f && page.quality_score <= 1.0f, "a page's score is outside 0..1");

  check(platform::text::is_valid_utf8(page.text), "a page's text is not UTF-8");

  for (const auto& row : render::text_grid_from_chars(chars))
    for (const std::string& cell : row) check(platform::text::is_valid_utf8(cell), "a table cell is not UTF-8");
  if (auto latex = render::math_latex_from_chars(chars))
    check(platform::text::is_valid_utf8(*latex), "a formula is not UTF-8");
  return 0;
}
