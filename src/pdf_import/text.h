#pragma once
// The page text model: the records in which a PDF page's text is kept with
// its geometry, and the layout that turns positioned characters (glyphs)
// into words, font runs (spans), lines, paragraph-like blocks, reading order
// and a scored page.
//
// Coordinates are fractions of the page: x from the left edge, y from the
// top edge, y growing downwards. Everything here is pure: no state, no
// failures; empty input gives empty output.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pdf_import::text {

// Where a text came from; travels as "native", "pdfExtract", "ocr".
enum class TextSourceType { Native, PdfExtract, Ocr };
std::string_view to_string(TextSourceType t);

// A box in page fractions.
struct TextBBox {
  double x = 0, y = 0, width = 0, height = 0;
};

// One positioned character of a page. Never written to JSON.
struct PdfGlyph {
  char32_t character = 0;
  double x = 0, y = 0, width = 0, height = 0;
  std::optional<std::string> font_name;
  std::optional<float> font_size;
  int32_t char_index = 0;  // order of the character in PDFium's text of the page
  TextSourceType source_type = TextSourceType::Native;
};

// What spans and lines share: their three texts (the characters with the
// inserted word spaces; its words joined by single spaces; the search form),
// box, majority font and source.
struct TextRunFields {
  std::string raw_text;
  std::string normalized_text;
  std::string search_text;
  std::optional<TextBBox> bbox;
  std::optional<std::string> font_name;
  std::optional<float> font_size;
  TextSourceType source_type = TextSourceType::Native;
};

// A run of glyphs of one font inside a line.
struct PdfTextSpan : TextRunFields {};

struct PdfTextLine : TextRunFields {
  std::vector<PdfTextSpan> spans;
};

struct PdfTextBlock {
  std::string raw_text;
  std::string normalized_text;
  std::string search_text;
  std::optional<TextBBox> bbox;
  TextSourceType source_type = TextSourceType::Native;
  std::optional<std::string> role;  // a layout label given by region rebuilding
  float quality_score = 0;
  std::vector<std::string> quality_issues;
  std::vector<PdfTextLine> lines;
};

struct PdfPageTextDetail {
  uint32_t page = 0;          // counted from 1
  float width = 0, height = 0;  // in the units of the page's source (PDF points, bitmap pixels)
  std::string text;
  std::string raw_text;
  std::string normalized_text;
  std::string search_text;
  TextSourceType source_type = TextSourceType::Native;
  float quality_score = 0;
  std::vector<std::string> quality_issues;
  std::vector<PdfTextBlock> blocks;
  std::vector<PdfGlyph> glyphs;  // kept for region rebuilding; never written to JSON
};

// Compact JSON in field order: "bbox" always (null when absent), "fontName",
// "fontSize" and "role" left out when absent, glyphs never, numbers in the
// shortest form of their own width, NaN and infinities as null.
void write_json(std::string& out, TextSourceType v);
void write_json(std::string& out, const TextBBox& v);
void write_json(std::string& out, const PdfTextSpan& v);
void write_json(std::string& out, const PdfTextLine& v);
void write_json(std::string& out, const PdfTextBlock& v);
void write_json(std::string& out, const PdfPageTextDetail& v);

// ------------------------------------------------------------ small helpers

// Lower-cased (full mappings, character by character), dashes and
// superscript and subscript digits and signs folded, white space collapsed.
std::string normalize_search_text(std::string_view text);

// In a row of glyphs sorted by x, the index of the first glyph right of the
// gap between two columns; nothing when the row does not cross a gutter.
// `median_height` is the page's median glyph height.
std::optional<std::size_t> center_gutter_index(const std::vector<const PdfGlyph*>& row, double median_height);

// Characters that are not Unicode White_Space.
std::size_t non_whitespace_count(std::string_view text);

// ------------------------------------------------------------ glyphs to lines

// The element at index count / 2 of the values sorted in the IEEE total
// order (the upper middle for an even count); none for no values.
std::optional<double> median_f64(std::vector<double> values);

// Whether a space goes between a glyph and the next character: never next
// to white space, CJK or a character that is not alphanumeric; otherwise
// when the gap exceeds `threshold`.
bool needs_word_space(const PdfGlyph& prev, char32_t next, double next_x, double threshold);

// The font of the most frequent name (the later of equal counts wins),
// taken from the last glyph that has it.
std::pair<std::optional<std::string>, std::optional<float>> majority_font(const std::vector<const PdfGlyph*>& glyphs);

// The run sorted by char_index when any glyph has a non-zero index, else as given.
std::vector<const PdfGlyph*> emit_order(const std::vector<const PdfGlyph*>& run);

std::optional<PdfTextSpan> span_from_glyphs(const std::vector<const PdfGlyph*>& glyphs, TextSourceType source,
                                            double word_gap);

// One line from a left-to-right run of glyphs.
std::optional<PdfTextLine> line_from_glyph_run(const std::vector<const PdfGlyph*>& run, double min_word_gap);

// All lines of a page (or of one layout region), top to bottom, each row's
// runs left to right; rows that cross the gutter of a two-column page are cut.
std::vector<PdfTextLine> lines_from_glyphs(const std::vector<PdfGlyph>& glyphs);

// Adds one span copying the line when it has none and its raw text is not empty.
PdfTextLine ensure_line_spans(PdfTextLine line);

// ------------------------------------------------------------ blocks and pages

// Reading order of lines: top, then left; a line without a box counts as
// y 2.0, x 0.0; values that do not compare count as equal.
bool top_then_left(const PdfTextLine& a, const PdfTextLine& b);
// Reading order of blocks: the same keys in the IEEE total order.
bool block_top_then_left(const PdfTextBlock& a, const PdfTextBlock& b);

// Top to bottom; on a two-column page full-width lines cut the page into
// bands and each band reads its left column before its right one.
void order_lines_by_layout(std::vector<PdfTextLine>& lines);
void order_blocks_by_layout(std::vector<PdfTextBlock>& blocks);

std::vector<PdfTextBlock> group_lines_into_blocks(std::vector<PdfTextLine> lines, TextSourceType source);
// The block of the lines; its text joins them with blanks, a word broken at a
// line-end hyphen by the plain rule of utils::hyphenation (no words known),
// a web address broken at a slash without a blank.
PdfTextBlock block_from_lines(std::vector<PdfTextLine> lines, TextSourceType source);

// Joins each block's broken words again by the words of all the pages
// (utils::hyphenation), and the page texts with them.
void rejoin_line_end_hyphens(std::vector<PdfPageTextDetail>& pages);

PdfPageTextDetail page_from_glyphs(uint32_t page, TextSourceType source, std::vector<PdfGlyph> glyphs, float width,
                                   float height);
PdfPageTextDetail page_from_positioned_lines(uint32_t page, TextSourceType source, std::vector<PdfTextLine> lines,
                                             float width, float height);
// The quality issue of a block the page-layout detector placed in a table,
// figure or formula region, or in a margin ("abandon"): the block stays in
// the page record with its lines, its region's label as role and its box,
// but its text is no part of the page's texts. A reader that keeps such text
// (the document import) finds it there.
inline constexpr const char* kLayoutExcluded = "layoutExcluded";
bool excluded_from_page_text(const PdfTextBlock& block);

// Orders the blocks and derives the page's texts, score and source type from
// them, leaving out the text of excluded blocks.
void finalize_page_from_blocks(PdfPageTextDetail& page, std::vector<PdfTextBlock> blocks);
// A page of plain text without geometry: one block of its non-blank lines.
PdfPageTextDetail plain_page_detail(uint32_t page, std::string text, TextSourceType source);
// The blocks of glyphs outside every layout region, without short runs at
// the top and bottom edges (running heads, page numbers).
std::vector<PdfTextBlock> reconstruct_from_glyphs(const std::vector<PdfGlyph>& glyphs, TextSourceType source);

// A score from 0 to 1 and the issue codes found, in the order tested.
std::pair<float, std::vector<std::string>> score_text_quality(std::string_view text, std::size_t line_count);

}  // namespace pdf_import::text
