#pragma once
// Figures, tables and formulas of one rendered PDF page for the render-based
// figure import: the page is rendered, the layout detector's regions (through
// the shared memo) become figure crops, text-layer tables and checked LaTeX,
// with a note for each formula or table region kept as an image or skipped.
// Without learned regions the page's vector seed boxes or the ink-blob
// heuristic give the figures.

#include <string>
#include <utility>
#include <vector>

#include "pdf_import/figures_crop.h"
#include "pdf_import/layout/detector.h"

namespace pdf_import::figures {

struct LayoutFiguresResult {
  std::vector<ExtractedFigure> figures;
  std::vector<std::pair<FigureBBox, std::vector<std::vector<std::string>>>> tables;  // detected box, cell rows
  std::vector<std::pair<FigureBBox, std::string>> formulas;                          // detected box, LaTeX
  std::vector<std::string> notes;                                                    // for the user, in page order
};

// Fails only when the render, the detection or a crop's PNG encoding fails.
platform::Result<LayoutFiguresResult> extract_layout_figures(render::PageRenderer& renderer,
                                                             const layout::FigureLayoutDetector& detector,
                                                             const std::string& pdf_path, std::uint32_t page,
                                                             std::uint32_t max_pixels,
                                                             const std::vector<FigureBBox>& seed_boxes);

// Whether a table grid is usable as text: at least 2 rows of 2 to 8 cells
// each, every row as wide as the first, no cell over 120 characters, and the
// widest cells of the columns (display width, wide characters 2) plus 4 per
// column at most 80.
bool grid_is_usable(const std::vector<std::vector<std::string>>& rows);

// The LaTeX to keep for a formula from the text the page's characters gave,
// or nothing: the text when it passes the checks, else the part after a
// leading one- or two-character fragment and "\\" when that part passes.
std::optional<std::string> accepted_formula_latex(const std::string& text);

}  // namespace pdf_import::figures
