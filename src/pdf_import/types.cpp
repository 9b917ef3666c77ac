#include "pdf_import/types.h"

#include <array>

namespace pdf_import::types {

namespace {

constexpr std::array<std::string_view, 3> kModeNames = {"renderFullPage", "renderLayoutFigures",
                                                        "auto"};

}  // namespace

std::string_view to_string(PdfFigureExtractionMode mode) {
  return kModeNames[static_cast<std::size_t>(mode)];
}

platform::Result<PdfFigureExtractionMode> decode_json(const platform::json::Value& v,
                                                      PdfFigureExtractionMode*) {
  if (!v.is_string()) return platform::json::invalid_type(v, "enum PdfFigureExtractionMode");
  const std::string& s = v.as_string();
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

void write_json(std::string& out, const PdfImportImageRef& v) {
  platform::json::ObjectWriter(out)
      .omittable("kind", v.kind)
      .field("page", v.page)
      .field("relativePath", v.relative_path)
      .omittable("bbox", v.bbox)
      .end();
}

}  // namespace pdf_import::types
