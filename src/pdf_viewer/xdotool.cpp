/*
 * Searches inside a browser window by running one xdotool command after another. The PDF's file
 * name becomes a window title pattern, the matching window is activated, and only then are keys
 * sent, because they go to whichever window has the focus. Each command passes through one helper
 * that turns a failed start or a non-zero exit into a description for the log.
 */
#include "pdf_viewer/xdotool.h"

#include <mutex>

#include "pdf_viewer/browser.h"
#include "platform/text.h"
#include "vector_db/library_paths.h"

namespace pdf_viewer::xdotool {

using std::chrono::milliseconds;

// Escaping byte by byte turns "a+b (1).pdf" into "a\+b \(1\)\.pdf".
std::string window_title_pattern(std::string_view file_name) {
  std::string out;
  for (char c : file_name) {
    if (std::string_view(".[]{}()\\*+?^$|").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

namespace {

// Trailing slashes are dropped first, so "/x/a.pdf/" still gives "a.pdf"; a path of slashes only
// gives an empty name, which the caller must refuse.
std::string file_name_of(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string joined(const std::vector<std::string>& argv) {
  std::string out;
  for (const auto& a : argv) out += (out.empty() ? "" : " ") + a;
  return out;
}

// Runs one step; a step that cannot start or exits non-zero is described.
bool step(const automation::Automation& a, const std::vector<std::string>& argv, std::string& failure) {
  auto r = a.run(argv);
  if (!r) {
    failure = joined(argv) + ": " + r.error();
    return false;
  }
  if (r->status != 0) {
    failure = joined(argv) + " exited with status " + std::to_string(r->status) + ": " +
              platform::text::utf8_lossy(r->stderr_text);
    return false;
  }
  return true;
}

}  // namespace

bool perform_in_viewer_search(const automation::SearchRequest& request, const automation::Automation& a) {
  // Shared by all calls in the process and held through the pauses too, so a second search waits
  // until the first has returned.
  static std::mutex one_search_at_a_time;
  std::lock_guard lock(one_search_at_a_time);

  const std::string name = file_name_of(request.file_path);
  // An empty pattern would match every window.
  if (name.empty()) return false;
  const std::vector<std::string> raise = {"xdotool", "search", "--name", window_title_pattern(name),
                                          "windowactivate", "--sync"};
  std::string failure;

  a.sleep(milliseconds(1800));  // the new window needs a moment to appear
  if (!step(a, raise, failure)) {
    browser::log_pdf_viewer("Failed to bring PDF window to front: " + failure);
    return false;
  }
  // The second raise is best effort: its result is dropped, and only the first one can stop the
  // search.
  a.sleep(milliseconds(300));
  (void)step(a, raise, failure);
  a.sleep(milliseconds(300));

  // Line breaks would press Return in the middle of the text.
  std::string text = request.search_text;
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  browser::print_pdf_viewer("Triggering search with xdotool: " + text);
  // Each command is paired with the pause that follows it, giving the browser time to react before
  // the next key. The "--" ends option parsing, so a search text starting with "-" is typed and
  // not read as an option.
  const struct {
    std::vector<std::string> argv;
    milliseconds then;
  } steps[] = {
      {{"xdotool", "key", "ctrl+f"}, milliseconds(500)},
      {{"xdotool", "key", "ctrl+a"}, milliseconds(200)},
      {{"xdotool", "key", "BackSpace"}, milliseconds(200)},
      {{"xdotool", "type", "--", text}, milliseconds(300)},
      {{"xdotool", "key", "Return"}, milliseconds(0)},
  };
  for (const auto& s : steps) {
    // Stopping at the first failure keeps later keys from being sent after an incomplete sequence.
    if (!step(a, s.argv, failure)) {
      browser::log_pdf_viewer("Failed to trigger search: " + failure);
      return false;
    }
    if (s.then.count() > 0) a.sleep(s.then);
  }
  browser::print_pdf_viewer("Search triggered successfully");
  return true;
}

}  // namespace pdf_viewer::xdotool
