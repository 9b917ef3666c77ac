/*
 * Turns a page record into measured lines and passes them, with the page height, to the title
 * judge. display_title starts the chain, page_lines picks and scales the lines, and spans_of
 * rebuilds the font runs of each one. Nothing is kept between calls.
 */
#include "pdf_import/first_page_title.h"

namespace pdf_import::first_page_title {

namespace pt = utils::paper_extract::page_title;

namespace {

// Searching from the end of the last match keeps repeated words in order. For the line "A  B" with
// runs "A" and "B" the result is "A  " and "B".
std::vector<pt::PageSpan> spans_of(const text::PdfTextLine& line) {
  std::vector<pt::PageSpan> out;
  const std::string& whole = line.raw_text;
  std::size_t at = 0;
  for (const text::PdfTextSpan& span : line.spans) {
    const float size = span.font_size.value_or(0.0f);
    const std::size_t found = span.raw_text.empty() ? std::string::npos : whole.find(span.raw_text, at);
    // An empty or unmatched run is kept as it is and leaves the search position alone, so later
    // runs can still match.
    if (found == std::string::npos) {
      out.push_back({span.raw_text, size});
      continue;
    }
    const std::string gap = whole.substr(at, found - at);
    if (out.empty()) {
      out.push_back({gap + span.raw_text, size});
    } else {
      out.back().text += gap;
      out.push_back({span.raw_text, size});
    }
    at = found + span.raw_text.size();
  }
  if (!out.empty() && at < whole.size()) out.back().text += whole.substr(at);
  return out;
}

}  // namespace

std::vector<pt::PageLine> page_lines(const text::PdfPageTextDetail& page) {
  std::vector<pt::PageLine> out;
  for (const text::PdfTextBlock& block : page.blocks) {
    if (text::excluded_from_page_text(block)) continue;  // margins, figures, tables: never the title
    for (const text::PdfTextLine& line : block.lines) {
      if (!line.bbox) continue;
      pt::PageLine l;
      // Boxes are fractions of the page, so x and width scale by its width, y and height by its
      // height.
      l.x = line.bbox->x * page.width;
      l.y = line.bbox->y * page.height;
      l.width = line.bbox->width * page.width;
      l.height = line.bbox->height * page.height;
      l.spans = spans_of(line);
      out.push_back(std::move(l));
    }
  }
  return out;
}

std::optional<std::string> display_title(const text::PdfPageTextDetail& page) {
  return pt::title_from_page_lines(page_lines(page), page.height);
}

}  // namespace pdf_import::first_page_title
