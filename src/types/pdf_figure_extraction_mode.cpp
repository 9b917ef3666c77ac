#include "types/pdf_figure_extraction_mode.h"

#include <array>

namespace types {

namespace {

constexpr std::array<std::string_view, 3> kModeNames = {"renderFullPage", "renderLayoutFigures",
                                                        "auto"};

}  // namespace

std::string_view to_string(PdfFigureExtractionMode mode) {
  return kModeNames[static_cast<std::size_t>(mode)];
}

platform::Result<PdfFigureExtractionMode> decode_json(const platform::json::Value& v,
                                                      PdfFigureExtractionMode*) {
  // Besides the plain string, an object whose one key names a mode with a
  // null value: the form enum values take when written as unit variants.
  const std::string* name = nullptr;
  if (v.is_string()) {
    name = &v.as_string();
  } else if (v.is_object() && v.as_object().size() == 1 && v.as_object()[0].second.is_null()) {
    name = &v.as_object()[0].first;
  }
  if (name == nullptr) return platform::json::invalid_type(v, "enum PdfFigureExtractionMode");
  const std::string& s = *name;
  for (std::size_t i = 0; i < kModeNames.size(); ++i) {
    if (s == kModeNames[i]) return static_cast<PdfFigureExtractionMode>(i);
  }
  std::string msg = "unknown variant `" + s + "`, expected one of ";
  for (std::size_t i = 0; i < kModeNames.size(); ++i) {
    if (i) msg += ", ";
    msg += "`";
    msg += kModeNames[i];
    msg += "`";
  }
  return platform::err(std::move(msg));
}

void write_json(std::string& out, PdfFigureExtractionMode mode) {
  platform::json::write_string(out, to_string(mode));
}

}  // namespace types
