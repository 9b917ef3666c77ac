#pragma once
// The title as page 1 of a PDF sets it: the largest text in the top half of
// the page. Page text alone loses the typography, so a byline, a journal
// banner, a section heading or a table's cells can read as well as the title
// there; the font sizes tell them apart. The lines come from the PDF's
// positioned characters (pdf_import); this module only judges them.
//
// Pure: no files, no state, never fails.

#include <optional>
#include <string>
#include <vector>

namespace utils::paper_extract::page_title {

// A run of one font inside a line.
struct PageSpan {
  std::string text;      // as read, with the word spaces it holds
  float font_size = 0;   // in points; 0 when unknown
};

// One line of a page as it is set: its font runs in reading order and its
// box in points, y measured down from the top of the page.
struct PageLine {
  std::vector<PageSpan> spans;
  double x = 0, y = 0, width = 0, height = 0;
};

// The text set at the page's largest display size in its top half that can
// be a paper's title, normalised as extracted titles are; nothing when the
// page sets no text larger than its body text or none of it can be a title.
//
// Lines of one size are read top to bottom and, in a row, left to right (a
// title cut into pieces at a column gap reads whole); a smaller superscript
// run (a footnote mark) is no part of its line. A size whose text cannot be
// a title (a logo, a journal's name, a banner) gives way to the next size.
// A title ending in a colon or a dash takes the line under it as subtitle.
std::optional<std::string> title_from_page_lines(const std::vector<PageLine>& lines, double page_height);

}  // namespace utils::paper_extract::page_title
