#pragma once
// Types shared by the PDF import and its callers.

#include <string>
#include <string_view>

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

}  // namespace pdf_import::types
