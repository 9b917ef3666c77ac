#pragma once
// Finding a scholarly paper's title in the plain text of its first pages.
//
// `extract_title` tries three early rules that recognise common layouts (a
// short capitals banner above the title, a Chinese contents page, a title
// line followed by its authors or the abstract) and, when none fires, scores
// candidate lines and formatted runs of the front matter by their (real or
// assigned) font size.
//
// Everything here is pure: no files, no state, no logging, never fails.
// Lengths are UTF-8 bytes unless a comment says characters; "units" are the
// length of a title in words where every CJK ideograph counts as one.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace utils::paper_extract::title {

// The paper's title, normalised, or nothing.
std::optional<std::string> extract_title(std::string_view text);

// Whether a title may begin with `c`: a CJK ideograph, A-Z, or a non-ASCII
// uppercase letter (U+00C0 and above).
bool can_start_title(char32_t c);

// Words of `s`; when it holds two or more CJK ideographs, each ideograph counts
// as one unit and the run of ideographs does not count again as a word.
std::size_t title_unit_count(std::string_view s);

// The finishing applied to every returned title: classification prefix,
// "Title:" label and leading banner word removed, white space collapsed,
// trailing footnote marks dropped, blanks between ideographs removed,
// line-end hyphens repaired.
std::string normalize_extracted_title(std::string_view s);

// `title` without the footnote marks at its end (# * § † ‡ ∗ ☆ ★, then the
// blanks they leave) and without a footnote number glued to its last word.
std::string without_footnote_marks(std::string_view title);

// The leading lines of `text` up to the abstract or the body (at most 50
// non-blank lines and about 9000 bytes), each followed by a line feed.
std::string front_matter_for_title(std::string_view text);

// A short all-capitals banner line, then a title block of up to three lines,
// then an author line: the normalised title block.
std::optional<std::string> title_after_front_matter_banner(const std::vector<std::string_view>& lines);

// ------------------------------------------------------------ candidate scoring

// One candidate title of the scoring stage.
struct TitleGroup {
  std::vector<std::string> lines;  // the title's lines in reading order
  std::size_t units = 0;           // units of the line, or words of a run group
  std::size_t position = 0;        // front-matter line index or first run index
  float size = 0.0f;               // run font size, or the size assigned to a line
};

// The scoring stage on its own (the last stage of `extract_title`).
std::optional<std::string> title_from_candidate_scoring(std::string_view text);

// Candidates best first: larger size first, then smaller position; sizes that
// do not compare (NaN) count as equal; ties keep their order. Stable even when
// NaN makes the order inconsistent.
void sort_title_groups(std::vector<TitleGroup>& groups);

// Sizes largest first; values that do not compare count as equal and keep
// their relative order.
void sort_sizes_descending(std::vector<float>& sizes);

}  // namespace utils::paper_extract::title
