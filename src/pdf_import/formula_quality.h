#pragma once
// Checks of LaTeX rebuilt from a PDF's text layer: whether it is trustworthy
// enough to become an editable formula, or whether the region should stay an
// image (ligature noise, detached fragments, flattened prose or matrices,
// citations, no math structure). Pure functions of the text.

#include <string_view>

#include "platform/result.h"

namespace pdf_import::formula_quality {

// Accepts the LaTeX, or fails with the first rule's fixed reason, e.g.
// "formula LaTeX empty" or "formula LaTeX lacks math structure".
platform::Result<void> validate_formula_latex(std::string_view latex);

bool has_ligature_decode_noise(std::string_view s);
bool has_stray_line_fragment(std::string_view s);
bool has_text_layer_garbage(std::string_view s);
bool has_prose_citation_noise(std::string_view s);

}  // namespace pdf_import::formula_quality
