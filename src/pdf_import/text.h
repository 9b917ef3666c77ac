#pragma once
// The page text model's small pure helpers: the search form of a text, and
// the column gutter inside one row of glyphs that crosses both columns.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pdf_import::text {

enum class TextSourceType { Native, PdfExtract, Ocr };

// One positioned character of a page, in page fractions (x from the left
// edge, y from the top edge).
struct PdfGlyph {
  char32_t character = 0;
  double x = 0, y = 0, width = 0, height = 0;
  std::optional<std::string> font_name;
  std::optional<float> font_size;
  int32_t char_index = 0;
  TextSourceType source_type = TextSourceType::Native;
};

// Lower-cased (full mappings, character by character), dashes and
// superscript and subscript digits and signs folded, white space collapsed.
std::string normalize_search_text(std::string_view text);

// In a row of glyphs sorted by x, the index of the first glyph right of the
// gap between two columns; nothing when the row does not cross a gutter.
// `median_height` is the page's median glyph height.
std::optional<std::size_t> center_gutter_index(const std::vector<const PdfGlyph*>& row, double median_height);

}  // namespace pdf_import::text
