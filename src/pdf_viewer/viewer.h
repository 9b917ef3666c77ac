#pragma once
// Opening a library PDF at a page in an external Chromium-family browser
// and, when asked, running the browser's find-in-page for a text. Without
// any of the browsers the desktop's default handler opens the URL (and no
// search is attempted).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "pdf_viewer/automation.h"
#include "platform/result.h"

namespace pdf_viewer::viewer {

struct PDFOpenRequest {
  std::string file_path;
  std::optional<std::uint32_t> page_number;  // from 1
  std::optional<std::string> search_text;
};

struct PDFViewerCapabilities {
  std::string viewer_backend = "chrome-external";
  bool supports_page_jump = true;
  bool supports_search_in_viewer = true;
};
void write_json(std::string& out, const PDFViewerCapabilities& v);

struct PDFOpenOutcome {
  std::string viewer_backend = "chrome-external";  // also when the default handler opened it
  bool search_requested = false;  // a search text that is not blank
  bool search_supported = true;
  bool search_performed = false;
  bool operator==(const PDFOpenOutcome&) const = default;
};
void write_json(std::string& out, const PDFOpenOutcome& v);

PDFViewerCapabilities capabilities();

// The outside world of an open, replaceable in tests.
struct ViewerEnv {
  // A browser candidate's executable, or nothing when it is not installed.
  std::function<std::optional<std::string>(const std::string& name)> find_browser;
  std::function<platform::Result<void>(const std::string& executable, const std::string& url)> open_in_browser;
  std::function<platform::Result<void>(const std::string& url)> open_with_system_default;
  // Absent: searches are not possible here and answer false.
  std::optional<automation::InViewerSearch> search;
};

// The real browsers (looked up on PATH), processes and search driver.
ViewerEnv system_viewer_env();

// Tries the browsers in order and falls back to the default handler, whose
// failure is the only error ("Failed to open URL: {cause}"). The file is not
// checked for existence.
platform::Result<PDFOpenOutcome> open_pdf(const PDFOpenRequest& request, const ViewerEnv& env);
platform::Result<PDFOpenOutcome> open_pdf(const PDFOpenRequest& request);

// The debug rendering of the request's values in log lines: texts quoted,
// absent values as null.
std::string debug_request(const PDFOpenRequest& request);

}  // namespace pdf_viewer::viewer
