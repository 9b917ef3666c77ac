#pragma once
// Synthetic typography for plain text: each line becomes one formatted run
// whose size and weight are guessed from the line's shape, so that text
// without font information can still be ranked by "heading-ness" and shown
// with headings set apart.

#include <string_view>
#include <vector>

#include "types/records.h"

namespace utils::paper_extract::formatting {

// One run per line of `text` (lines split at '\n', a '\r' before it dropped,
// no extra line after a final '\n'), in order:
// - `text`: the trimmed line, or " " for an empty line;
// - `font_size`: 20 or 18 for an all-capitals heading (over 20 bytes / not),
//   16 or 14 for a numbered or title-like heading (under 30 bytes / not), 12
//   for body text, front-matter noise and formulas;
// - `is_bold`: true for the heading sizes, false for other non-empty lines,
//   absent for an empty line;
// - `font_name`: "math" for a line that reads as mathematics, else absent;
// - `is_italic`: always absent.
// An empty text gives one run with empty text, size 12 and nothing else.
std::vector<types::TextSegment> analyze_text_formatting(std::string_view text);

// Whether a trimmed line reads as mathematics: an equation with enough
// symbols, two or more math symbols among few letters, or an equation ending
// in an equation number such as "(12)" or "(3.1)".
bool looks_like_math_line(std::string_view trimmed_line);

}  // namespace utils::paper_extract::formatting
