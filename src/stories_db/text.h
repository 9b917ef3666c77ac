#pragma once
// The text rules of a document's LaTeX source: its body, its word count and
// the title derived from it. Pure functions: they touch no file or database
// and cannot fail. Positions are UTF-8 byte offsets, "characters" are Unicode
// scalar values and trimming removes Unicode white space.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace stories_db {

// What follows the first "\begin{document}" (the whole text without one),
// cut at the start of the last "\end{document}" in that part. A view into
// `content`.
std::string_view document_body(std::string_view content);

// Han characters count one word each; every other word is a run of letters
// and digits, possibly joined by one of ' ’ _ - to further runs. Comments,
// display and inline math, labels, references, citations, graphics,
// environment delimiters, command names and braces are removed first.
// Saturates at 4294967295.
std::uint32_t word_count(std::string_view content);

// Reading time in minutes at 200 words a minute, a started minute counting
// whole.
inline std::uint32_t reading_time_minutes(std::uint32_t words) {
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(words) + 199) / 200);
}

// The title command's argument (preamble first, then anywhere), else the
// earliest heading of the body, else the first line of prose; at most 80
// characters; "Untitled" when nothing fits.
std::string extract_title(std::string_view content);

// True for leftovers of LaTeX structure rather than words: the empty text,
// or a text whose part before its first "%", trimmed, is non-empty and only
// braces.
bool is_tex_structural_junk(std::string_view text);

// The trimmed text inside the braces opened by `needle` (which ends with the
// opening brace), honouring nested braces and backslash-escaped braces. When
// an occurrence is never closed a later occurrence may still answer.
std::optional<std::string> extract_braced_after_needle(std::string_view text, std::string_view needle);

}  // namespace stories_db
