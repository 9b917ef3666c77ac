#pragma once
// Types shared by the PDF import and its callers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pdf_import/text.h"
#include "platform/json.h"

namespace pdf_import::types {

// How figures are taken from a PDF during an import. Travels as the exact,
// case-sensitive strings "renderFullPage", "renderLayoutFigures" and "auto".
enum class PdfFigureExtractionMode {
  RenderFullPage,
  RenderLayoutFigures,
  Auto,
};

// The JSON string of a mode.
std::string_view to_string(PdfFigureExtractionMode mode);

// Reads a mode from its JSON string; any other string is refused with
// "unknown variant `X`, expected one of `renderFullPage`, `renderLayoutFigures`, `auto`".
platform::Result<PdfFigureExtractionMode> decode_json(const platform::json::Value& v,
                                                      PdfFigureExtractionMode*);
void write_json(std::string& out, PdfFigureExtractionMode mode);
// The mode's type word in the command catalogue.
inline std::string_view command_type_word(PdfFigureExtractionMode*) { return "PdfFigureExtractionMode"; }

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

}  // namespace pdf_import::types
