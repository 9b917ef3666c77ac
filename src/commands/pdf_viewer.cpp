/*
 * Opens a PDF through the viewer module and logs the request and its outcome. Both open commands
 * go through open_logged and differ in the names they log and in how much of the outcome they hand
 * back; the capabilities query goes straight to the viewer.
 */
#include "commands/pdf_viewer.h"

#include "app/app_log.h"

namespace commands {

using platform::Result;
using pdf_viewer::viewer::PDFOpenOutcome;
using pdf_viewer::viewer::PDFOpenRequest;

namespace {

Result<PDFOpenOutcome> open_logged(const char* command, const char* finished, PDFOpenRequest request) {
  // Written before the open, and the second line only after a success, so a request line with no
  // finished line after it points to an open that failed or has not returned.
  app::app_log::app_log(std::string("[pdf_command] ") + command + " " +
                              pdf_viewer::viewer::debug_request(request));
  auto outcome = pdf_viewer::viewer::open_pdf(request);
  if (!outcome) return outcome;
  auto b = [](bool v) { return v ? "true" : "false"; };
  app::app_log::app_log(std::string("[pdf_command] ") + finished + ": viewer_backend=" +
                              outcome->viewer_backend + ", search_requested=" + b(outcome->search_requested) +
                              ", search_supported=" + b(outcome->search_supported) +
                              ", search_performed=" + b(outcome->search_performed));
  return outcome;
}

}  // namespace

Result<void> open_pdf_with_page(std::string file_path, std::optional<std::uint32_t> page_number,
                                std::optional<std::string> search_text) {
  auto r = open_logged("open_pdf_with_page", "Open finished",
                       PDFOpenRequest{std::move(file_path), page_number, std::move(search_text)});
  // The outcome's details are dropped here; the caller learns only success or the error.
  if (!r) return r.take_error();
  return {};
}

Result<PDFOpenOutcome> open_pdf_with_page_detailed(std::string file_path, std::optional<std::uint32_t> page_number,
                                                   std::optional<std::string> search_text) {
  return open_logged("open_pdf_with_page_detailed", "Detailed open finished",
                     PDFOpenRequest{std::move(file_path), page_number, std::move(search_text)});
}

Result<pdf_viewer::viewer::PDFViewerCapabilities> get_pdf_viewer_capabilities() {
  return pdf_viewer::viewer::capabilities();
}

}  // namespace commands
