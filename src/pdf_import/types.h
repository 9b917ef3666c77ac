#pragma once
// Types shared by the PDF import and its callers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <vector>

#include "pdf_import/layout/bbox.h"
#include "pdf_import/text.h"
#include "platform/json.h"
#include "types/pdf_figure_extraction_mode.h"

namespace pdf_import::types {

// The figure mode lives with the shared records: the settings file keeps one.
using ::types::PdfFigureExtractionMode;
using ::types::to_string;

// One image imported into a writing document from a PDF: an embedded figure
// (no kind) or a crop the page renders gave ("table", "formula", or no kind
// for a figure). Written with the keys kind, page, relativePath, bbox; kind
// and bbox are left out when absent.
struct PdfImportImageRef {
  std::optional<std::string> kind;
  std::uint32_t page = 0;
  std::string relative_path;  // "assets/" + file name, as the document's asset store answers
  std::optional<text::TextBBox> bbox;
};
void write_json(std::string& out, const PdfImportImageRef& v);

// The payload of "pdf-import-progress": keys phase, page, pageTotal, message.
struct ImportProgressEvent {
  std::string phase;
  std::uint32_t page = 0;        // 1-based ordinal among the candidate pages
  std::uint32_t page_total = 0;  // number of candidate pages
  std::string message;
};
void write_json(std::string& out, const ImportProgressEvent& v);
// The render pass's event for candidate `ordinal` of `total`, PDF page `pdf_page`.
ImportProgressEvent render_progress_event(std::uint32_t ordinal, std::uint32_t total, std::uint32_t pdf_page);

// An image a render strategy made, before it is saved: the region it was
// cropped from (none for a whole page) and its PNG bytes.
struct ExtractedFigure {
  std::uint32_t page = 0;
  std::optional<layout::FigureBBox> bbox;
  std::string png;
};

// A table region read from the text layer: rows of cell texts.
struct ExtractedTable {
  std::uint32_t page = 0;
  layout::FigureBBox bbox;
  std::vector<std::vector<std::string>> rows;
};

// A formula region with LaTeX that passed the formula checks.
struct ExtractedFormula {
  std::uint32_t page = 0;
  layout::FigureBBox bbox;
  std::string latex;
};

// The image record of a saved figure: its page, `relative_path` as the
// document store answered, its box as the position, and kind "table" or
// "formula" when the box carries exactly that label.
PdfImportImageRef image_ref_of(const ExtractedFigure& figure, std::string relative_path);

}  // namespace pdf_import::types
