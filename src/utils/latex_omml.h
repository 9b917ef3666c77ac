#pragma once
// LaTeX formulas to Office Math (OMML), for formulas written into DOCX files.
//
// A small recursive-descent parser over a fixed subset of LaTeX math writes
// the `m:` elements directly as text. Anything outside the subset is an
// error with a short English message, which the export shows to the user, so
// a formula is never written half-converted. Pure functions, callable from
// any thread.

#include <string>
#include <string_view>

#include "platform/result.h"

namespace utils::latex_omml {

// The elements nested inside one another that a formula may hold (a group, a
// script, a delimiter pair, an environment cell each add one); deeper
// formulas fail with "formula nesting too deep".
inline constexpr int kMaxNesting = 256;

// The OMML that goes inside one `m:oMath`. A blank formula gives a run
// holding one space. Errors: the parser's message followed by
// " in formula `LATEX`" (LATEX trimmed); a formula of several top-level
// `\\` rows is an equation array whose errors come back bare; a formula that
// writes nothing is "formula produced no visible content".
platform::Result<std::string> latex_to_omml_children(std::string_view latex);

// The same fragment inside a centred display block (`m:oMathPara` with the
// math namespace declared); errors as above.
platform::Result<std::string> latex_to_omml_display_block(std::string_view latex);

}  // namespace utils::latex_omml
