#pragma once
// A labelled page region of the figure extraction, in page fractions.

#include <optional>
#include <string>

namespace pdf_import::layout {

// `x`, `y`, `w`, `h`: left edge, top edge, width and height as fractions of
// the page's width and height, y from the top. `label` is the layout
// detector's class name ("title", "plain_text", "figure", "table",
// "formula", ...); regions the system builds itself carry none.
struct FigureBBox {
  std::optional<std::string> label;
  double x = 0, y = 0, w = 0, h = 0;
};

}  // namespace pdf_import::layout
