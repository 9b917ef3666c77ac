/*
 * Folds text into its search form, finds the gap between two columns in a row of glyphs, counts
 * visible characters and writes the text records as JSON. The helpers keep no state and do not
 * depend on one another. The JSON writers append to the caller's string and nest: a page writes
 * its blocks, a block its lines and a line its spans. Spans and lines share run_fields, which
 * starts with the text_fields that blocks use too, so a change there alters the key order of
 * several records.
 */
#include "pdf_import/text.h"

#include <algorithm>

#include "platform/json.h"
#include "platform/text.h"
#include "platform/unicode.h"

namespace pdf_import::text {

namespace {

// The folded form of dashes, superscripts and subscripts; 0 for others.
char fold(char32_t c) {
  // Superscript 1, 2 and 3 lie apart from the other superscripts in Unicode, so they are listed
  // singly; 4 to 9 are consecutive and computed below, as U+2077 gives '4' + 3, which is '7'.
  switch (c) {
    case 0x2010: case 0x2011: case 0x2012: case 0x2013: case 0x2014: case 0x207B: case 0x208B:
      return '-';
    case 0x2070: case 0x2080: return '0';
    case 0x00B9: case 0x2081: return '1';
    case 0x00B2: case 0x2082: return '2';
    case 0x00B3: case 0x2083: return '3';
    case 0x207A: case 0x208A: return '+';
    default: break;
  }
  if (c >= 0x2074 && c <= 0x2079) return static_cast<char>('4' + (c - 0x2074));
  if (c >= 0x2084 && c <= 0x2089) return static_cast<char>('4' + (c - 0x2084));
  return 0;
}

}  // namespace

// White space only sets pending_space, and the blank is written before the next visible character
// if something precedes it. So runs shrink to one blank and none stands at either end: "  H₂O – X
// " becomes "h2o - x".
std::string normalize_search_text(std::string_view text) {
  // Map every character, then collapse white space in the mapped text (a
  // mapping never yields white space, so both can run in one pass).
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {  // ASCII: no folding, no multi-byte lower-case forms
      ++i;
      if (b == ' ' || (b >= '\t' && b <= '\r')) {
        pending_space = true;
        continue;
      }
      if (pending_space && !out.empty()) out.push_back(' ');
      pending_space = false;
      out.push_back(static_cast<char>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b));
      continue;
    }
    std::size_t len = 1;
    char32_t c = platform::text::decode_at(text, i, &len);
    i += len;
    if (platform::text::is_unicode_whitespace(c)) {
      pending_space = true;
      continue;
    }
    if (pending_space && !out.empty()) out.push_back(' ');
    pending_space = false;
    // A folded character is already final; others go through append_lower, which appends to the
    // output itself because a lower-case form can be longer than one character.
    if (char f = fold(c)) {
      out.push_back(f);
    } else {
      platform::unicode::append_lower(out, c);
    }
  }
  return out;
}

// The size test comes first, so front() and back() are valid. A row must start left of 0.35 and
// end right of 0.65, otherwise it lies in one column or does not reach across the middle.
std::optional<std::size_t> center_gutter_index(const std::vector<const PdfGlyph*>& row, double m) {
  if (row.size() < 20) return std::nullopt;
  if (row.front()->x >= 0.35) return std::nullopt;
  if (row.back()->x + row.back()->width <= 0.65) return std::nullopt;
  // A median height of 0.02 asks for a gap of 0.024; one of 0.012 would ask for 0.0144 and gets
  // the floor of 0.016.
  double threshold = std::max(1.2 * m, 0.016);
  std::vector<std::size_t> ink(row.size() + 1, 0);  // non-white glyphs before index i
  for (std::size_t i = 0; i < row.size(); ++i)
    ink[i + 1] = ink[i] + (platform::text::is_unicode_whitespace(row[i]->character) ? 0 : 1);
  std::size_t total = ink[row.size()];
  // A gap starts where the glyphs so far end, not inside a wider one; after
  // a glyph whose right edge is not a number it is unknown.
  double start = 0;
  // The last glyph has no right neighbour, so the loop stops before it and the result is at least
  // 1 and below the row's size. The first gap that passes all tests wins.
  for (std::size_t i = 0; i + 1 < row.size(); ++i) {
    const double right = row[i]->x + row[i]->width;
    if (i == 0 || !(right <= start)) start = right;
    double end = row[i + 1]->x;
    // Written as the conditions that must hold, so that a coordinate that is
    // not a number never makes a gutter.
    if (!(start >= 0.3 && start <= 0.51)) continue;
    if (!(end >= 0.49 && end <= 0.62)) continue;
    if (!(end - start >= threshold)) continue;
    // At least 8 visible glyphs must stand on each side, so a bullet or a short number before a
    // wide gap does not count as a column.
    if (ink[i + 1] < 8 || total - ink[i + 1] < 8) continue;
    return i + 1;
  }
  return std::nullopt;
}

// Counts code points, not bytes: "é a" gives 2.
std::size_t non_whitespace_count(std::string_view text) {
  std::size_t n = 0;
  for (platform::text::CodePoint c : platform::text::CodePoints(text))
    if (!platform::text::is_unicode_whitespace(c.cp)) ++n;
  return n;
}

// ------------------------------------------------------------ JSON

std::string_view to_string(TextSourceType t) {
  switch (t) {
    case TextSourceType::Native: return "native";
    case TextSourceType::PdfExtract: return "pdfExtract";
    case TextSourceType::Ocr: return "ocr";
  }
  // Reached only by a value that is none of the enumerators.
  return "native";
}

void write_json(std::string& out, TextSourceType v) { platform::json::write_string(out, to_string(v)); }

void write_json(std::string& out, const TextBBox& v) {
  platform::json::ObjectWriter(out)
      .field("x", v.x)
      .field("y", v.y)
      .field("width", v.width)
      .field("height", v.height)
      .end();
}

namespace {

// Returns the writer so that callers can chain their own fields; the object stays open until they
// call end().
platform::json::ObjectWriter& text_fields(platform::json::ObjectWriter& w, const std::string& raw,
                                          const std::string& normalized, const std::string& search,
                                          const std::optional<TextBBox>& bbox) {
  return w.field("rawText", raw).field("normalizedText", normalized).field("searchText", search).nullable("bbox", bbox);
}

// Writes what spans and lines have in common; each caller adds its own fields after it and closes
// the object.
platform::json::ObjectWriter& run_fields(platform::json::ObjectWriter& w, const TextRunFields& v) {
  return text_fields(w, v.raw_text, v.normalized_text, v.search_text, v.bbox)
      .omittable("fontName", v.font_name)
      .omittable("fontSize", v.font_size)
      .field("sourceType", v.source_type);
}

}  // namespace

void write_json(std::string& out, const PdfTextSpan& v) {
  platform::json::ObjectWriter w(out);
  run_fields(w, v).end();
}

void write_json(std::string& out, const PdfTextLine& v) {
  platform::json::ObjectWriter w(out);
  run_fields(w, v).field("spans", v.spans).end();
}

// Does not use run_fields, since a block has no font of its own.
void write_json(std::string& out, const PdfTextBlock& v) {
  platform::json::ObjectWriter w(out);
  text_fields(w, v.raw_text, v.normalized_text, v.search_text, v.bbox)
      .field("sourceType", v.source_type)
      .omittable("role", v.role)
      .field("qualityScore", v.quality_score)
      .field("qualityIssues", v.quality_issues)
      .field("lines", v.lines)
      .end();
}

// A page has no box, so it lists its texts itself instead of using text_fields, which would write
// a "bbox" key.
void write_json(std::string& out, const PdfPageTextDetail& v) {
  platform::json::ObjectWriter(out)
      .field("page", v.page)
      .field("width", v.width)
      .field("height", v.height)
      .field("text", v.text)
      .field("rawText", v.raw_text)
      .field("normalizedText", v.normalized_text)
      .field("searchText", v.search_text)
      .field("sourceType", v.source_type)
      .field("qualityScore", v.quality_score)
      .field("qualityIssues", v.quality_issues)
      .field("blocks", v.blocks)
      .end();
}

}  // namespace pdf_import::text
