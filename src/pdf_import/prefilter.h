#pragma once
// Which pages of a PDF are worth rendering for figures, decided from their
// extracted text alone: pages with a figure, scheme or table caption line,
// pages that name a figure in the "Figure 3 | Title" style, pages that begin
// a line with a figure reference, sparse pages that mention a figure, pages
// without text (possibly a scanned figure), and the pages other evidence
// points to (hints).

#include <cstdint>
#include <string_view>
#include <vector>
#include <string>

namespace pdf_import::prefilter {

// Some line of the page (cut at line feeds, trimmed) is a caption line:
// "Figure 2 | …", "Fig. 3: …", "Scheme 1.", "Table 2) …" and the like.
bool page_has_standalone_figure_caption(std::string_view page_text);

// Whether the page should be rendered; first answer wins: no visible text,
// a caption line, "Figure n |" anywhere, a line starting with a figure or
// scheme reference; otherwise a page of at most 500 visible characters that
// mentions "Figure n" or "Fig. n".
bool page_is_figure_candidate(std::string_view page_text);

// The candidate pages (1-based) of the page texts together with the hint
// pages, ascending and unique. Hints are kept as given, even past the last
// page text.
std::vector<std::uint32_t> figure_candidate_pages(const std::vector<std::string>& page_texts,
                                                  const std::vector<std::uint32_t>& hint_pages);

}  // namespace pdf_import::prefilter
