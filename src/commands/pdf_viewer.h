#pragma once
// The commands that open a library PDF at a page in a browser and tell the
// front end what the viewer can do.

#include <cstdint>
#include <optional>
#include <string>

#include "pdf_viewer/viewer.h"
#include "platform/result.h"

namespace commands {

// Answers null once the PDF is open.
platform::Result<void> open_pdf_with_page(std::string file_path, std::optional<std::uint32_t> page_number,
                                          std::optional<std::string> search_text);

// Answers what was done (opened, search requested and performed).
platform::Result<pdf_viewer::viewer::PDFOpenOutcome> open_pdf_with_page_detailed(
    std::string file_path, std::optional<std::uint32_t> page_number, std::optional<std::string> search_text);

platform::Result<pdf_viewer::viewer::PDFViewerCapabilities> get_pdf_viewer_capabilities();

}  // namespace commands
