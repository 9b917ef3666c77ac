/*
 * Builds and serializes the records a PDF import hands to its callers: saved figures become image
 * references, render steps become progress events, and both are written as JSON objects.
 */
#include "pdf_import/types.h"

#include <array>

namespace pdf_import::types {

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
  // Page 12 as candidate 3 of 5 gives page 3 and pageTotal 5; only the message names page 12.
  return {"render", ordinal, total, "Rendering page " + std::to_string(pdf_page) + " for figures\u2026"};
}

PdfImportImageRef image_ref_of(const ExtractedFigure& figure, std::string relative_path) {
  PdfImportImageRef ref;
  ref.page = figure.page;
  ref.relative_path = std::move(relative_path);
  if (figure.bbox) {
    const layout::FigureBBox& b = *figure.bbox;
    ref.bbox = text::TextBBox{b.x, b.y, b.w, b.h};
    // A box with another label still gives its position but leaves kind unset, so the JSON has no
    // kind key.
    if (b.has_label("table") || b.has_label("formula")) ref.kind = *b.label;
  }
  return ref;
}

}  // namespace pdf_import::types
