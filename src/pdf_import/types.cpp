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

void write_json(std::string& out, const PdfImportImageRef& v) {
  platform::json::ObjectWriter(out)
      .omittable("kind", v.kind)
      .field("page", v.page)
      .field("relativePath", v.relative_path)
      .omittable("bbox", v.bbox)
      .end();
}

void write_json(std::string& out, const ImportProgressEvent& v) {
  platform::json::ObjectWriter(out)
      .field("phase", v.phase)
      .field("page", v.page)
      .field("pageTotal", v.page_total)
      .field("message", v.message)
      .end();
}

ImportProgressEvent render_progress_event(std::uint32_t ordinal, std::uint32_t total, std::uint32_t pdf_page) {
  return {"render", ordinal, total, "Rendering page " + std::to_string(pdf_page) + " for figures\u2026"};
}

PdfImportImageRef image_ref_of(const ExtractedFigure& figure, std::string relative_path) {
  PdfImportImageRef ref;
  ref.page = figure.page;
  ref.relative_path = std::move(relative_path);
  if (figure.bbox) {
    const layout::FigureBBox& b = *figure.bbox;
    ref.bbox = text::TextBBox{b.x, b.y, b.w, b.h};
    if (b.has_label("table") || b.has_label("formula")) ref.kind = *b.label;
  }
  return ref;
}

}  // namespace pdf_import::types
