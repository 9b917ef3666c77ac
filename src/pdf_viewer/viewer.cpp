/*
 * Carries out a request to open a PDF: it builds the URL, tries the candidate browsers in order,
 * falls back to the default handler, and then may run a search. All contact with browsers and the
 * search driver goes through the environment's functions, so the same flow runs with real or
 * replaced ones. A search that fails or cannot run does not make the open fail; it only leaves the
 * performed flag false in the outcome.
 */
#include "pdf_viewer/viewer.h"

#include "pdf_viewer/browser.h"
#include "platform/fs.h"
#include "platform/json.h"
#include "platform/process.h"
#include "platform/text.h"

namespace pdf_viewer::viewer {

using platform::Result;

void write_json(std::string& out, const PDFViewerCapabilities& v) {
  platform::json::ObjectWriter(out)
      .field("viewerBackend", v.viewer_backend)
      .field("supportsPageJump", v.supports_page_jump)
      .field("supportsSearchInViewer", v.supports_search_in_viewer)
      .end();
}

void write_json(std::string& out, const PDFOpenOutcome& v) {
  platform::json::ObjectWriter(out)
      .field("viewerBackend", v.viewer_backend)
      .field("searchRequested", v.search_requested)
      .field("searchSupported", v.search_supported)
      .field("searchPerformed", v.search_performed)
      .end();
}

PDFViewerCapabilities capabilities() { return {}; }

std::string debug_request(const PDFOpenRequest& r) {
  return "file_path=" + platform::fs::debug_quote(r.file_path) +
         ", page_number=" + (r.page_number ? std::to_string(*r.page_number) : "null") +
         ", search_text=" + (r.search_text ? platform::fs::debug_quote(*r.search_text) : "null");
}

ViewerEnv system_viewer_env() {
  ViewerEnv env;
  env.find_browser = [](const std::string& name) -> std::optional<std::string> {
    if (auto p = platform::process::find_in_path(name)) return p->string();
    return std::nullopt;
  };
  env.open_in_browser = browser::open_url_in_browser;
  env.open_with_system_default = browser::open_url_with_system_default;
  // The driver is looked for while the environment is built, not when a search is wanted, so an
  // environment that is kept keeps this answer.
  env.search = automation::platform_in_viewer_search();
  return env;
}

namespace {
const char* bool_text(bool b) { return b ? "true" : "false"; }
}  // namespace

Result<PDFOpenOutcome> open_pdf(const PDFOpenRequest& request, const ViewerEnv& env) {
  using browser::log_pdf_viewer;
  log_pdf_viewer("Received request: " + debug_request(request));

  PDFOpenOutcome outcome;
  outcome.search_supported = capabilities().supports_search_in_viewer;
  std::string search_text;
  // Trimming comes before the test for emptiness, so a text of blanks only, like an absent one,
  // counts as no search requested, and the driver receives the trimmed text.
  if (request.search_text) search_text = std::string(platform::text::trim(*request.search_text));
  outcome.search_requested = !search_text.empty();

  const std::string url = browser::build_pdf_url(request.file_path, request.page_number);
  log_pdf_viewer("Final URL to open: " + url);

  // Set only after a browser has started. Still empty after the loop, it selects the default
  // handler, whether no browser was found or each one found failed to start.
  std::optional<std::string> opened_with;
  for (const auto& name : browser::browser_candidates()) {
    auto executable = env.find_browser(name);
    if (!executable) continue;
    log_pdf_viewer("Attempting to open with browser: " + *executable);
    auto r = env.open_in_browser(*executable, url);
    if (r) {
      log_pdf_viewer("Successfully opened PDF with browser: " + *executable);
      opened_with = *executable;
      break;
    }
    log_pdf_viewer("Failed to open with " + *executable + ": " + r.error());
  }
  if (!opened_with) {
    log_pdf_viewer("Using system default handler");
    if (auto r = env.open_with_system_default(url); !r) return r.take_error();
  }

  // The driver needs to know which browser opened the PDF, and the default handler does not tell,
  // so no search follows that route. Testing env.search first keeps an absent driver from being
  // called and gives false.
  if (opened_with && outcome.search_requested) {
    outcome.search_performed =
        env.search && (*env.search)(automation::SearchRequest{url, request.file_path, *opened_with, search_text});
  }
  log_pdf_viewer(std::string("Open outcome: search_requested=") + bool_text(outcome.search_requested) +
                 ", search_supported=" + bool_text(outcome.search_supported) +
                 ", search_performed=" + bool_text(outcome.search_performed));
  return outcome;
}

// Builds a new environment for each call, so the lookup of the search driver is repeated on every
// open.
Result<PDFOpenOutcome> open_pdf(const PDFOpenRequest& request) { return open_pdf(request, system_viewer_env()); }

}  // namespace pdf_viewer::viewer
