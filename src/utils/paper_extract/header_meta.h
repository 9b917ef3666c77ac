#pragma once
// Preparing the page texts of a paper for import as a writing document:
// removing running headers and footers (a line that opens or closes most
// pages), suggesting a title, author line and date line from the first page,
// and dropping the first page's lines that repeat that suggestion.
//
// Pure functions over plain text: nothing is logged, nothing fails. Lines
// are split at line feeds, a carriage return before a line feed belongs to
// the terminator and a final line feed starts no empty line; a text rebuilt
// from its lines joins them with single line feeds, so those carriage
// returns and a final line feed are not kept. Trimming and words use Unicode
// White_Space; lengths are UTF-8 bytes; upper-casing touches ASCII only.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace utils::paper_extract::header_meta {

// The suggested document header of a paper's first page.
struct PdfSuggestedHeader {
  std::optional<std::string> title;
  std::optional<std::string> author;  // an author or affiliation line as written, trimmed
  std::optional<std::string> date;    // a received/accepted date line, trimmed
  bool operator==(const PdfSuggestedHeader&) const = default;
};

// Lines longer than this (trimmed) are never running headers or footers.
inline constexpr std::size_t kMaxRunningLineBytes = 520;

// The words of `text` joined by single spaces (letter case kept).
std::string norm_ws(std::string_view text);

// The first (last) line that is not blank, trimmed; nothing when none is.
std::optional<std::string> first_nonempty_line_trimmed(std::string_view text);
std::optional<std::string> last_nonempty_line_trimmed(std::string_view text);

// The text rebuilt from its lines without its first (last) non-blank line,
// when that line is at most 520 bytes once trimmed and its normalised form is
// `norm`; otherwise the text rebuilt unchanged.
std::string strip_first_line_if_norm_matches(std::string_view text, std::string_view norm);
std::string strip_last_line_if_norm_matches(std::string_view text, std::string_view norm);

// An upper-cased line naming an institution (UNIVERSITY, COLLEGE, LABORATOR,
// INSTITUTE, SCHOOL, DEPARTMENT, FACULTY, CENTER, CENTRE).
bool institution_markers(std::string_view upper_line);
// An editorial date line: at most 200 bytes, no prose, RECEIVED (or both
// ACCEPTED and REVISED) followed within a few bytes by a digit or a month
// ("Received 5 July 2019; accepted ..."), ASCII case ignored.
bool line_looks_like_received_date(std::string_view line);
// A line of personal names alone (a byline, names with their marks, one
// name): at most 160 bytes, no prose, no institution, address or e-mail, no
// sentence's full stop.
bool line_looks_like_author_names(std::string_view line);
// An author or affiliation line: 8 to 400 bytes once trimmed, not a banner
// and not prose, and an institution or a line of names.
bool line_looks_like_author_affiliation(std::string_view line);

// Removes, layer by layer (at most 8 passes), the first and last lines that
// most pages share: with n pages a line must open (close) at least
// ⌊(65n + 34) / 100⌋ of pages 2..n (at least 2, at most n − 1), and then goes
// from every page that opens (closes) with it, page 1 included. Two pages
// lose a first or last line that both share.
void strip_running_headers_and_footers_across_pages(std::vector<std::string>& pages);

// The title (the page's own title when the caller read one from its type,
// else the title rules' on the text; trailing "A.B. Name and C.D. Name"
// authors split off), the byline and the received-date line of a first page.
// The author is a line of names alone right under the title's lines, above
// the abstract and any prose, or the names split off the title; no author
// rather than a line that is not one.
PdfSuggestedHeader extract_pdf_suggested_metadata(std::string_view first_page,
                                                  const std::optional<std::string>& page_title = std::nullopt);

// The page text without its byline: the first line of the front matter
// (above the abstract heading or keywords) that is the suggested author and
// a line of names alone. Every other line, the title's and the date's
// included, is kept as it stands.
std::string strip_matching_header_lines(std::string_view page, const PdfSuggestedHeader& header);

}  // namespace utils::paper_extract::header_meta
