#pragma once
// Opening a PDF's URL in a browser: the URL with its page fragment, the
// browsers tried, starting one, the desktop's default handler, and the
// viewer's log lines.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace pdf_viewer::browser {

// Percent-encoding of every byte outside the unreserved set
// (A-Z a-z 0-9 - . _ ~), two upper-case hexadecimal digits each.
std::string url_encode_path_segment(std::string_view segment);

// "file://" + the path with each "/"-separated segment encoded, then
// "#page=N" for a page above 0 (logged). The search text never goes here.
std::string build_pdf_url(std::string_view file_path, std::optional<std::uint32_t> page);

// The browsers tried, in order, as program names looked up on PATH.
const std::vector<std::string>& browser_candidates();

// Starts the browser with "--new-window" and the URL and leaves it running.
// "Failed to execute browser command: {cause}".
platform::Result<void> open_url_in_browser(const std::string& executable, const std::string& url);

// Opens the URL with the desktop's default handler (xdg-open) and waits a
// while for that to return; its exit status is not examined.
// "Failed to open URL: {cause}".
platform::Result<void> open_url_with_system_default(const std::string& url);

// "[pdf_viewer] " + message to the application log and "[PDF Viewer] " +
// message to standard error.
void log_pdf_viewer(std::string_view message);

// "[PDF Viewer] " + message, one line on standard error only.
void print_pdf_viewer(std::string_view message);

}  // namespace pdf_viewer::browser
