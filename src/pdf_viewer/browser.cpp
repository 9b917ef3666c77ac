/*
 * Turns a file path and page into a file URL and hands it to a chosen browser or to the desktop's
 * default handler. The path is encoded piece by piece so that its separators survive, and the page
 * fragment is appended after encoding so that its "#" stays a delimiter. Both launchers report
 * failures to start as errors with a fixed prefix.
 */
#include "pdf_viewer/browser.h"

#include <unistd.h>

#include <chrono>

#include "platform/fs.h"
#include "platform/process.h"
#include "app/app_log.h"

namespace pdf_viewer::browser {

using platform::err;
using platform::Result;

std::string url_encode_path_segment(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(segment.size());
  // The byte must be unsigned: 0xC3 in a signed char would be negative, and the shift below would
  // index outside kHex. Here it gives "%C3", and a space (0x20) gives "%20".
  for (unsigned char c : segment) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
    }
  }
  return out;
}

std::string build_pdf_url(std::string_view file_path, std::optional<std::uint32_t> page) {
  std::string joined;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = file_path.find('/', start);
    joined += url_encode_path_segment(file_path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    joined.push_back('/');
    start = slash + 1;
  }
  std::string url = "file://" + joined;
  if (page && *page != 0) {
    url += "#page=" + std::to_string(*page);
    log_pdf_viewer("Using page fragment: page=" + std::to_string(*page));
  }
  return url;
}

const std::vector<std::string>& browser_candidates() {
  // Allocated once and never freed, so the returned reference stays valid even while static
  // objects are destroyed at exit.
  static const std::vector<std::string>* names = new std::vector<std::string>{
      "google-chrome", "google-chrome-stable", "chromium", "chromium-browser", "microsoft-edge",
      "microsoft-edge-stable"};
  return *names;
}

Result<void> open_url_in_browser(const std::string& executable, const std::string& url) {
  platform::process::Command cmd;
  cmd.argv = {executable, "--new-window", url};
  // A browser's chatter must not reach the bridge's or the one-shot call's
  // standard output, which carries answers only.
  cmd.stdout_mode = platform::process::Output::ToStderr;
  if (auto r = platform::process::spawn_detached(cmd); !r) {
    return err("Failed to execute browser command: " + r.error());
  }
  return {};
}

Result<void> open_url_with_system_default(const std::string& url) {
  platform::process::Command cmd;
  cmd.argv = {"xdg-open", url};
  cmd.stdout_mode = platform::process::Output::ToStderr;
  auto child = platform::process::Child::spawn(cmd);
  if (!child) return err("Failed to open URL: " + child.error());
  // xdg-open usually returns at once; on some desktops it runs the viewer in
  // the foreground, which then keeps running on its own.
  if (!child->wait_for(std::chrono::seconds(10))) child->detach();
  return {};
}

void print_pdf_viewer(std::string_view message) {
  std::string line = "[PDF Viewer] ";
  line.append(message);
  line.push_back('\n');
  platform::fs::write_all(STDERR_FILENO, line);
}

void log_pdf_viewer(std::string_view message) {
  app::app_log::app_log("[pdf_viewer] " + std::string(message));
  print_pdf_viewer(message);
}

}  // namespace pdf_viewer::browser
