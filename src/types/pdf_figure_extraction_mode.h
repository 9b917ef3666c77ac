#pragma once
// How figures are taken from a PDF when it becomes a writing document: a
// record of the PDF import that the settings file also keeps.

#include <string>
#include <string_view>

#include "platform/json.h"
#include "platform/result.h"

namespace types {

// How figures are taken from a PDF during an import. Travels as the exact,
// case-sensitive strings "renderFullPage", "renderLayoutFigures" and "auto".
enum class PdfFigureExtractionMode {
  RenderFullPage,
  RenderLayoutFigures,
  Auto,
};

// The JSON string of a mode.
std::string_view to_string(PdfFigureExtractionMode mode);

// Reads a mode from its JSON string, or from an object whose one key is
// that string and whose value is null; any other string is refused with
// "unknown variant `X`, expected one of `renderFullPage`, `renderLayoutFigures`, `auto`".
platform::Result<PdfFigureExtractionMode> decode_json(const platform::json::Value& v,
                                                      PdfFigureExtractionMode*);
void write_json(std::string& out, PdfFigureExtractionMode mode);
// The mode's type word in the command catalogue.
inline std::string_view command_type_word(PdfFigureExtractionMode*) { return "PdfFigureExtractionMode"; }

}  // namespace types
