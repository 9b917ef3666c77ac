#pragma once
// The title page 1 sets in its largest display type, read from the page's
// PDFium record (its lines, their font runs and boxes). The judging is
// utils::paper_extract::page_title's; this is where a page record meets it.

#include <optional>
#include <string>
#include <vector>

#include "pdf_import/text.h"
#include "utils/paper_extract/page_title.h"

namespace pdf_import::first_page_title {

// The lines of a page record in points, each with its font runs; the word
// spaces between two runs (which belong to neither) go with the run before
// them, so that a line's runs put together are the line.
std::vector<utils::paper_extract::page_title::PageLine> page_lines(const text::PdfPageTextDetail& page);

// The page's display title; nothing for a page without font sizes (a page of
// the plain extractor) or without such a title.
std::optional<std::string> display_title(const text::PdfPageTextDetail& page);

}  // namespace pdf_import::first_page_title
