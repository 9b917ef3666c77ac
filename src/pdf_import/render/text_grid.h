#pragma once
// Tables and formulas rebuilt from the characters of a page region, by
// geometry alone: rows are bands of similar vertical centre, cells runs of
// characters split at wide gaps, columns clusters of cell centres; formulas
// are rebuilt in layers (rows, segments, fractions, scripts, symbols) as
// best-effort LaTeX.

#include <string>
#include <string_view>
#include <vector>

#include "pdf_import/render/char_box.h"
#include "platform/result.h"

namespace pdf_import::render {

using pdfium::CharBox;

// Rows from top to bottom with one text per column each; empty when no grid
// of at least 2 rows and 2 columns can be formed.
std::vector<std::vector<std::string>> text_grid_from_chars(const std::vector<CharBox>& chars);

// Rows by median vertical centre: sorted by centre, a character joins the
// last row when it lies within `tolerance` of that row's median centre,
// else opens a row; each row sorted by left edge.
std::vector<std::vector<CharBox>> cluster_by_cy(const std::vector<CharBox>& chars, double tolerance);

// The formula's LaTeX (no delimiters; may be empty), or "formula region
// looks like a 2D matrix".
platform::Result<std::string> math_latex_from_chars(const std::vector<CharBox>& chars);

// Two rows or more cut into 3 to 8 short cells each: a matrix, not a formula.
bool is_matrix_formula_chars(const std::vector<CharBox>& chars);

// The formula text before the clean-up.
std::string reconstruct_math(const std::vector<CharBox>& chars);

// A symbol's LaTeX followed by one space ("\alpha "); any other character as it is.
std::string map_math_symbol(char32_t ch);

// Trim, drop a trailing equation number "(12)", then the dN/dt and
// parenthesised-fraction rewrites.
std::string clean_up_math_latex(std::string_view text);

}  // namespace pdf_import::render
