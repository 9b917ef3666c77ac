#pragma once
// Text surgery on the document part the builder wrote: each formula's
// placeholder run becomes the formula's Office Math, and the first rows of
// each table are marked as header rows that repeat on every page. It relies
// on the builder's fixed forms (see builder.h): tables exactly "<w:tbl>",
// rows "<w:tr>" with their properties first, placeholder runs without
// properties.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace docx {

// The formulas of one export, each list in the order of its placeholders.
// A placeholder is "[[VORELLE_MTH:" + i + "]]" (inline) or "[[VORELLE_EQ:"
// + i + "]]" (display); with a token, the token and a colon stand before the
// index ("[[VORELLE_MTH:" + token + ":" + i + "]]"), so that no text a user
// wrote can be taken for one.
struct MathPlaceholders {
  std::string token;
  std::vector<std::string> inline_latex;   // trimmed LaTeX
  std::vector<std::string> display_latex;  // trimmed LaTeX

  std::string inline_placeholder(std::size_t index) const;
  std::string display_placeholder(std::size_t index) const;
};

// The patched document part. Display formulas are converted and put in
// first, then inline ones, each list from its last index down to 0; the
// first failure ends the patching. Errors: "document.xml not utf-8: ...",
// "Cannot safely export display equation: ..." and "Cannot safely export
// inline equation: ..." with the converter's message, and those of the two
// functions below.
platform::Result<std::string> patch_document_xml(std::string_view bytes, const MathPlaceholders& placeholders,
                                                 const std::vector<std::uint64_t>& header_row_counts);

// The text with the run that holds the first occurrence of `placeholder`
// replaced by `replacement`. Errors: "missing math placeholder {placeholder}",
// "no <w:r before math placeholder", "no </w:r> after math placeholder".
platform::Result<std::string> replace_w_r_placeholder(std::string_view text, std::string_view placeholder,
                                                      std::string_view replacement);

// The text with the first `counts[n]` rows of the n-th table marked as
// header rows. Errors: "missing generated table while adding header rows",
// "unclosed generated table", "missing generated table row while adding
// header rows", "unclosed generated table row".
platform::Result<std::string> inject_table_header_rows(std::string_view text,
                                                       const std::vector<std::uint64_t>& counts);

}  // namespace docx
