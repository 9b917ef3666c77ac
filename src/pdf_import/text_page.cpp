// Lines to blocks, reading order, page assembly and the quality score.

#include <algorithm>
#include <cmath>
#include <tuple>

#include "pdf_import/text.h"
#include "pdf_import/text_internal.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "utils/hyphenation.h"
#include "utils/pdf.h"
#include "utils/stable_merge.h"

namespace pdf_import::text {

namespace {

using internal::total_less;
using utils::stable_merge::stable_merge_sort;

// -1, 0 or 1; values that do not compare (NaN) count as equal.
int partial_cmp(double a, double b) {
  if (a < b) return -1;
  if (b < a) return 1;
  return 0;
}

// The sort keys of a record: its top and left, or 2.0 and 0.0 without a box.
template <class T>
std::pair<double, double> top_left_keys(const T& r) {
  if (!r.bbox) return {2.0, 0.0};
  return {r.bbox->y, r.bbox->x};
}

double centre_x(const TextBBox& b) { return b.x + 0.5 * b.width; }
bool in_left_half(const std::optional<TextBBox>& b) { return b && centre_x(*b) < 0.5; }
bool in_right_half(const std::optional<TextBBox>& b) { return b && centre_x(*b) >= 0.5; }

template <class T>
bool in_band(const T& r, double t, double b) {
  return r.bbox && t <= r.bbox->y && r.bbox->y < b;
}

// Moves the records of band [t, b) out of `column`, keeping the rest in order.
template <class T>
std::vector<T> take_band(std::vector<T>& column, double t, double b) {
  std::vector<T> taken, rest;
  for (T& r : column) (in_band(r, t, b) ? taken : rest).push_back(std::move(r));
  column = std::move(rest);
  return taken;
}

void sort_lines(std::vector<PdfTextLine>& lines) { stable_merge_sort(lines, top_then_left); }
void sort_blocks(std::vector<PdfTextBlock>& blocks) {
  std::stable_sort(blocks.begin(), blocks.end(), block_top_then_left);
}

// Inside a band the whole left column is read before the right one.
void drain_column_band(std::vector<PdfTextLine>& column, std::vector<PdfTextLine>& out, double t, double b) {
  std::vector<PdfTextLine> left, right;
  for (PdfTextLine& l : take_band(column, t, b)) (in_right_half(l.bbox) ? right : left).push_back(std::move(l));
  sort_lines(left);
  sort_lines(right);
  for (auto& l : left) out.push_back(std::move(l));
  for (auto& l : right) out.push_back(std::move(l));
}

void drain_block_band(std::vector<PdfTextBlock>& column, std::vector<PdfTextBlock>& out, double t, double b) {
  std::vector<PdfTextBlock> taken = take_band(column, t, b);
  std::stable_sort(taken.begin(), taken.end(), [](const PdfTextBlock& x, const PdfTextBlock& y) {
    const bool xr = in_right_half(x.bbox), yr = in_right_half(y.bbox);
    if (xr != yr) return !xr;
    return total_less(x.bbox->y, y.bbox->y);
  });
  for (auto& blk : taken) out.push_back(std::move(blk));
}

// Two-column reading: full-width records cut the page into bands; records in
// no band (no box, tops outside the page, NaN tops) come last.
template <class T, class IsSpanning, class Sort, class Drain>
void read_in_bands(std::vector<T>& items, IsSpanning is_spanning, Sort sort, Drain drain) {
  std::vector<T> spanning, column, out;
  for (T& r : items) (is_spanning(r) ? spanning : column).push_back(std::move(r));
  sort(spanning);
  double t = -0.01;
  for (T& s : spanning) {
    const double top = s.bbox->y;
    drain(column, out, t, top);
    out.push_back(std::move(s));
    t = top;
  }
  drain(column, out, t, 1.01);
  sort(column);
  for (T& r : column) out.push_back(std::move(r));
  items = std::move(out);
}

template <class T>
std::string join_texts(const std::vector<T>& items, std::string T::*field, std::string_view sep, bool skip_empty) {
  std::string out;
  bool first = true;
  for (const T& it : items) {
    if ((skip_empty && it.normalized_text.empty()) || excluded_from_page_text(it)) continue;
    if (!first) out += sep;
    first = false;
    out += it.*field;
  }
  return out;
}

std::size_t total_lines(const std::vector<PdfTextBlock>& blocks) {
  std::size_t n = 0;
  for (const auto& b : blocks)
    if (!excluded_from_page_text(b)) n += b.lines.size();
  return n;
}

bool ends_sentence(std::string_view text) {
  std::string_view t = platform::text::trim_end(text);
  if (t.empty()) return false;
  char c = t.back();
  return c == '.' || c == '!' || c == '?' || c == ':';
}

// Whether a line has letters and all of them are capitals.
bool capitals_only(const PdfTextLine& line) {
  bool letters = false;
  for (platform::text::CodePoint c : platform::text::CodePoints(line.normalized_text)) {
    if (platform::unicode::is_lowercase(c.cp)) return false;
    letters = letters || platform::unicode::is_alphabetic(c.cp);
  }
  return letters;
}

// The line height a paragraph break is measured against. Glyph boxes taken
// from the glyphs themselves (Type 3 fonts) are only as tall as the capitals
// on a line of capitals, about 0.7 of the text size, and at the normal pitch
// of a title set in capitals over two lines the gap looks like a paragraph
// break. Between two such lines the height their capitals imply counts.
double break_height(const PdfTextLine& prev, const PdfTextLine& line) {
  const double h = internal::max_of(prev.bbox->height, line.bbox->height);
  return capitals_only(prev) && capitals_only(line) ? h / 0.7 : h;
}

// Closes the current group of lines before `line`.
bool starts_new_block(const PdfTextLine& prev, const PdfTextLine& line) {
  const TextBBox& p = *prev.bbox;
  const TextBBox& l = *line.bbox;
  // A change of column: the two lines lie side by side. Narrow lines that
  // share part of their width (the short last line of a centred abstract,
  // ragged lines of a centred block) stay one paragraph although their
  // centres fall on either side of the middle.
  const bool side_by_side = !(internal::min_of(p.x + p.width, l.x + l.width) - internal::max_of(p.x, l.x) > 0);
  if (in_left_half(prev.bbox) != in_left_half(line.bbox) && p.width < 0.62 && l.width < 0.62 && side_by_side)
    return true;
  if (l.y - (p.y + p.height) > internal::max_of(0.65 * break_height(prev, line), 0.006)) return true;
  if (l.x - p.x > 0.018 && ends_sentence(prev.normalized_text)) return true;
  return false;
}

bool is_garbled(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || (c >= 0xE000 && c <= 0xF8FF) || c == 0xFFFD ||
         (c >= 0xF0000 && c <= 0xFFFFD);
}

bool is_ascii_readable(char32_t c) {
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == U'(' || c == U')' ||
         c == U',' || c == U'.' || c == U':' || c == U';';
}

bool is_readable(char32_t c) {
  return platform::unicode::is_alphanumeric(c) || platform::unicode::is_cjk_ideograph(c) || c == U'(' || c == U')' ||
         c == U',' || c == U'.' || c == U':' || c == U';';
}

}  // namespace

// ------------------------------------------------------------ order

bool top_then_left(const PdfTextLine& a, const PdfTextLine& b) {
  auto [ay, ax] = top_left_keys(a);
  auto [by, bx] = top_left_keys(b);
  if (int c = partial_cmp(ay, by)) return c < 0;
  return partial_cmp(ax, bx) < 0;
}

bool block_top_then_left(const PdfTextBlock& a, const PdfTextBlock& b) {
  auto [ay, ax] = top_left_keys(a);
  auto [by, bx] = top_left_keys(b);
  if (total_less(ay, by)) return true;
  if (total_less(by, ay)) return false;
  return total_less(ax, bx);
}

void order_lines_by_layout(std::vector<PdfTextLine>& lines) {
  sort_lines(lines);
  std::size_t left = 0, right = 0;
  for (const PdfTextLine& l : lines) {
    if (!l.bbox) continue;
    const TextBBox& b = *l.bbox;
    if (b.x < 0.42 && b.width > 0.12 && b.x + b.width < 0.58) ++left;
    if (b.x > 0.48 && b.width > 0.12 && b.x + b.width > 0.63) ++right;
  }
  if (left < 2 || right < 2) return;
  // Besides full-width lines, a short line centred on the page (an author's
  // name, an affiliation above the columns) spans too: it crosses the middle,
  // which no line of either column does, and would otherwise be read with
  // whichever column its centre happens to lean towards.
  auto spanning = [](const PdfTextLine& l) {
    if (!l.bbox) return false;
    const TextBBox& b = *l.bbox;
    const double centre = b.x + 0.5 * b.width;
    const bool centred = b.x < 0.5 && b.x + b.width > 0.5 && std::fabs(centre - 0.5) <= 0.03;
    return b.width > 0.62 || (b.x < 0.35 && b.x + b.width > 0.65) || centred;
  };
  read_in_bands(lines, spanning, sort_lines, drain_column_band);
}

void order_blocks_by_layout(std::vector<PdfTextBlock>& blocks) {
  sort_blocks(blocks);
  auto is_left = [](const PdfTextBlock& b) {
    return b.bbox && b.bbox->x < 0.42 && b.bbox->width > 0.15 && b.bbox->x + b.bbox->width < 0.58;
  };
  auto is_right = [](const PdfTextBlock& b) {
    return b.bbox && b.bbox->x > 0.48 && b.bbox->width > 0.15 && b.bbox->x + b.bbox->width > 0.63;
  };
  bool two_column = false;
  for (const PdfTextBlock& l : blocks) {
    if (!is_left(l)) continue;
    for (const PdfTextBlock& r : blocks) {
      if (!is_right(r)) continue;
      const double overlap = std::min(l.bbox->y + l.bbox->height, r.bbox->y + r.bbox->height) -
                             std::max(l.bbox->y, r.bbox->y);
      if (overlap > 0.04) two_column = true;
    }
  }
  if (!two_column) return;
  auto spanning = [](const PdfTextBlock& b) { return b.bbox && b.bbox->width > 0.62; };
  read_in_bands(blocks, spanning, sort_blocks, drain_block_band);
}

// ------------------------------------------------------------ blocks

std::vector<PdfTextBlock> group_lines_into_blocks(std::vector<PdfTextLine> lines, TextSourceType source) {
  std::vector<PdfTextBlock> blocks;
  std::vector<PdfTextLine> group;
  for (PdfTextLine& line : lines) {
    if (!group.empty() && group.back().bbox && line.bbox && starts_new_block(group.back(), line)) {
      blocks.push_back(block_from_lines(std::move(group), source));
      group.clear();
    }
    group.push_back(std::move(line));
  }
  if (!group.empty()) blocks.push_back(block_from_lines(std::move(group), source));
  return blocks;
}

namespace {

// The word a line starts with, up to its first blank or punctuation.
std::string_view tail_word(std::string_view piece) {
  std::size_t end = 0;
  for (platform::text::CodePoint c : platform::text::CodePoints(piece)) {
    if (!platform::unicode::is_alphanumeric(c.cp)) break;
    end = c.offset + c.len;
  }
  return piece.substr(0, end);
}

// An address broken after its scheme or one of its slashes ("http:" /
// "//example.org", "https://example.org/" / "path"): the pieces join as one.
bool continues_address(std::string_view joined, std::string_view piece) {
  const std::size_t blank = joined.find_last_of(" \t\n");
  const std::string_view last = joined.substr(blank == std::string_view::npos ? 0 : blank + 1);
  if (!platform::text::starts_with(last, "http:") && !platform::text::starts_with(last, "https:")) return false;
  if (last == "http:" || last == "https:") return platform::text::starts_with(piece, "//");
  return last.back() == '/' && !platform::text::starts_with(piece, "http");
}

// Lines of a block joined with blanks: a word broken at a line-end hyphen
// joins up as `vocabulary` (or, without one, the plain rule) decides, and a
// web address broken at a slash joins without a blank.
std::string join_block_lines(const std::vector<PdfTextLine>& lines, const utils::hyphenation::Vocabulary* vocabulary) {
  std::string normalized;
  for (const PdfTextLine& line : lines) {
    std::string_view piece = platform::text::trim(line.normalized_text);
    if (piece.empty()) continue;
    if (!normalized.empty()) {
      const std::string_view head = utils::hyphenation::head_before_hyphen(normalized);
      const std::string_view tail = tail_word(piece);
      if (!head.empty() && !tail.empty() && platform::unicode::is_alphabetic(platform::text::first_char(tail))) {
        const utils::hyphenation::Join how =
            vocabulary ? vocabulary->decide(head, tail) : utils::hyphenation::Vocabulary().decide(head, tail);
        if (how == utils::hyphenation::Join::Join) normalized.pop_back();
      } else if (!continues_address(normalized, piece)) {
        normalized += ' ';
      }
    }
    normalized += piece;
  }
  return normalized;
}

// The lines of a block as the vocabulary reads them.
std::vector<std::string_view> line_texts(const PdfTextBlock& block) {
  std::vector<std::string_view> out;
  out.reserve(block.lines.size());
  for (const PdfTextLine& l : block.lines) out.push_back(l.normalized_text);
  return out;
}

}  // namespace

void rejoin_line_end_hyphens(std::vector<PdfPageTextDetail>& pages) {
  utils::hyphenation::Vocabulary vocabulary;
  for (const PdfPageTextDetail& page : pages)
    for (const PdfTextBlock& block : page.blocks) vocabulary.add_lines(line_texts(block));
  for (PdfPageTextDetail& page : pages) {
    bool changed = false;
    for (PdfTextBlock& block : page.blocks) {
      if (block.lines.size() < 2 || block.normalized_text.empty()) continue;
      std::string rejoined = join_block_lines(block.lines, &vocabulary);
      if (rejoined == block.normalized_text) continue;
      const std::size_t at = page.normalized_text.find(block.normalized_text);
      if (at == std::string::npos) continue;
      page.normalized_text.replace(at, block.normalized_text.size(), rejoined);
      block.normalized_text = std::move(rejoined);
      block.search_text = normalize_search_text(block.normalized_text);
      changed = true;
    }
    if (!changed) continue;
    page.text = page.normalized_text;
    page.search_text = normalize_search_text(page.normalized_text);
  }
}

PdfTextBlock block_from_lines(std::vector<PdfTextLine> lines, TextSourceType source) {
  PdfTextBlock block;
  internal::BoxUnion box;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    PdfTextLine& line = lines[i];
    line = ensure_line_spans(std::move(line));
    if (i) block.raw_text += '\n';
    block.raw_text += line.raw_text;
    if (line.bbox) box.add(*line.bbox);
  }
  std::string normalized = join_block_lines(lines, nullptr);
  block.normalized_text = std::move(normalized);
  block.search_text = normalize_search_text(block.normalized_text);
  block.bbox = box.box();
  block.source_type = source;
  std::tie(block.quality_score, block.quality_issues) = score_text_quality(block.normalized_text, lines.size());
  block.lines = std::move(lines);
  return block;
}

// ------------------------------------------------------------ pages

bool excluded_from_page_text(const PdfTextBlock& block) {
  return std::find(block.quality_issues.begin(), block.quality_issues.end(), kLayoutExcluded) !=
         block.quality_issues.end();
}

void finalize_page_from_blocks(PdfPageTextDetail& page, std::vector<PdfTextBlock> blocks) {
  order_blocks_by_layout(blocks);
  if (blocks.empty()) {
    page.text.clear();
    page.raw_text.clear();
    page.normalized_text.clear();
    page.search_text.clear();
    page.quality_score = 0;
    page.quality_issues = {"noText"};
    page.blocks.clear();
    return;
  }
  page.raw_text = join_texts(blocks, &PdfTextBlock::raw_text, "\n\n", true);
  page.normalized_text = join_texts(blocks, &PdfTextBlock::normalized_text, "\n\n", true);
  page.text = page.normalized_text;
  page.search_text = normalize_search_text(page.normalized_text);
  std::tie(page.quality_score, page.quality_issues) = score_text_quality(page.normalized_text, total_lines(blocks));

  // A page mostly read by OCR counts as an OCR page.
  std::size_t ocr = 0, other = 0;
  for (const PdfTextBlock& b : blocks)
    if (!excluded_from_page_text(b))
      (b.source_type == TextSourceType::Ocr ? ocr : other) += non_whitespace_count(b.normalized_text);
  if (ocr >= 16 && ocr > other) page.source_type = TextSourceType::Ocr;
  page.blocks = std::move(blocks);
}

PdfPageTextDetail page_from_positioned_lines(uint32_t page_number, TextSourceType source,
                                             std::vector<PdfTextLine> lines, float width, float height) {
  order_lines_by_layout(lines);
  PdfPageTextDetail page;
  page.page = page_number;
  page.width = width;
  page.height = height;
  page.source_type = source;
  page.blocks = group_lines_into_blocks(std::move(lines), source);
  page.raw_text = join_texts(page.blocks, &PdfTextBlock::raw_text, "\n\n", false);
  page.normalized_text = join_texts(page.blocks, &PdfTextBlock::normalized_text, "\n\n", false);
  page.text = page.normalized_text;
  page.search_text = normalize_search_text(page.normalized_text);
  std::tie(page.quality_score, page.quality_issues) =
      score_text_quality(page.normalized_text, total_lines(page.blocks));
  return page;
}

PdfPageTextDetail page_from_glyphs(uint32_t page_number, TextSourceType source, std::vector<PdfGlyph> glyphs,
                                   float width, float height) {
  PdfPageTextDetail page =
      page_from_positioned_lines(page_number, source, lines_from_glyphs(glyphs), width, height);
  page.glyphs = std::move(glyphs);
  return page;
}

PdfPageTextDetail plain_page_detail(uint32_t page_number, std::string text, TextSourceType source) {
  PdfPageTextDetail page;
  page.page = page_number;
  page.source_type = source;
  const std::string normalized = utils::pdf::normalize_extracted_pdf_text(text);

  std::vector<PdfTextLine> lines;
  std::size_t start = 0;
  while (start <= normalized.size()) {
    std::size_t end = normalized.find('\n', start);
    if (end == std::string::npos) end = normalized.size();
    std::string_view raw(normalized.data() + start, end - start);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    std::string_view trimmed = platform::text::trim(raw);
    if (!trimmed.empty()) {
      PdfTextLine line;
      line.raw_text = std::string(raw);
      line.normalized_text = std::string(trimmed);
      line.search_text = normalize_search_text(raw);
      line.source_type = source;
      lines.push_back(ensure_line_spans(std::move(line)));
    }
    start = end + 1;
  }

  std::tie(page.quality_score, page.quality_issues) = score_text_quality(normalized, lines.size());
  if (!lines.empty()) page.blocks.push_back(block_from_lines(std::move(lines), source));
  page.text = normalized;
  page.normalized_text = normalized;
  page.raw_text = std::move(text);
  page.search_text = normalize_search_text(normalized);
  return page;
}

std::vector<PdfTextBlock> reconstruct_from_glyphs(const std::vector<PdfGlyph>& glyphs, TextSourceType source) {
  std::vector<PdfTextLine> lines = lines_from_glyphs(glyphs);
  order_lines_by_layout(lines);
  std::vector<PdfTextBlock> kept;
  for (PdfTextBlock& b : group_lines_into_blocks(std::move(lines), source)) {
    const bool keep = !b.bbox || non_whitespace_count(b.normalized_text) >= 13 ||
                      !(b.bbox->y < 0.035 || b.bbox->y > 0.88);
    // A short line at the page's edge (a page number, a running head) is no
    // part of the page text; the record keeps it.
    if (!keep) b.quality_issues.emplace_back(kLayoutExcluded);
    kept.push_back(std::move(b));
  }
  return kept;
}

// ------------------------------------------------------------ quality

std::pair<float, std::vector<std::string>> score_text_quality(std::string_view text, std::size_t line_count) {
  // One pass over the characters; white space only separates words and
  // neither ends nor extends a run of equal characters.
  std::size_t n = 0, garbled = 0, readable = 0, words = 0, single = 0, word_len = 0, run = 0;
  char32_t prev = 0;
  bool repeated = false;
  for (std::size_t i = 0; i < text.size();) {
    // Page text is mostly ASCII: its bytes and classes are answered here.
    const unsigned char b = static_cast<unsigned char>(text[i]);
    const bool ascii = b < 0x80;
    std::size_t len = 1;
    const platform::text::CodePoint c{ascii ? b : platform::text::decode_at(text, i, &len), i, len};
    i += len;
    if (ascii ? (c.cp == ' ' || (c.cp >= '\t' && c.cp <= '\r')) : platform::text::is_unicode_whitespace(c.cp)) {
      if (word_len) ++words, single += word_len == 1;
      word_len = 0;
      continue;
    }
    ++word_len;
    ++n;
    garbled += is_garbled(c.cp);
    readable += ascii ? is_ascii_readable(c.cp) : is_readable(c.cp);
    if (!repeated) {
      run = (n > 1 && c.cp == prev) ? run + 1 : 1;
      // Seven equal letters or digits in a row: a stuck glyph. Dot leaders
      // and rules of dashes are not.
      repeated = run == 7 && platform::unicode::is_alphanumeric(c.cp);
    }
    prev = c.cp;
  }
  if (word_len) ++words, single += word_len == 1;
  if (n == 0) return {0.0f, {"noText"}};

  std::vector<std::string> issues;
  const float g = static_cast<float>(garbled) / static_cast<float>(n);
  float score = 1.0f;
  if (g > 0.02f) {
    issues.emplace_back("garbledUnicode");
    score = 0.45f;
  } else if (g > 0.002f) {
    issues.emplace_back("someGarbledUnicode");
    score = 0.8f;
  }
  if (n < 24) {
    issues.emplace_back("tooLittleText");
    score -= 0.55f;
  } else if (n < 80) {
    issues.emplace_back("sparseText");
    score -= 0.18f;
  }
  if (readable * 100 < n * 48) {
    issues.emplace_back("lowReadableCharacterRatio");
    score -= 0.25f;
  }
  if (words >= 20 && single * 100 > words * 45) {
    issues.emplace_back("fragmentedWords");
    score -= 0.18f;
  }
  if (line_count >= 12 && n / line_count <= 6) {
    issues.emplace_back("fragmentedLines");
    score -= 0.15f;
  }
  if (repeated) {
    issues.emplace_back("repeatedGlyphs");
    score -= 0.12f;
  }
  return {std::clamp(score, 0.0f, 1.0f), std::move(issues)};
}

}  // namespace pdf_import::text
