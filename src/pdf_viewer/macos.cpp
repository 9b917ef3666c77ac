/*
 * Builds AppleScript texts and runs them in a fixed sequence to search inside a browser window.
 * The executable path is first mapped to an application name, which every script then addresses;
 * the opened URL is reduced to a form that can be compared with a tab's URL. Scripts go through
 * the supplied runner and pauses through the supplied sleeper, so the sequence itself starts no
 * process directly. The exit status of the last script decides the answer.
 */
#include "pdf_viewer/macos.h"

#include "pdf_viewer/browser.h"
#include "platform/text.h"
#include "vector_db/library_paths.h"

namespace pdf_viewer::macos {

using platform::err;
using platform::Result;

namespace {

std::string quote_escaped(std::string_view name) { return platform::text::replace_all(name, "\"", "\\\""); }

// The separator goes in only once there is text before it, so the finished script has no trailing
// line break.
std::string join_lines(std::initializer_list<std::string> lines) {
  std::string out;
  for (const auto& l : lines) {
    if (!out.empty()) out.push_back('\n');
    out += l;
  }
  return out;
}

std::vector<std::string> osascript(std::string script) { return {"osascript", "-e", std::move(script)}; }

}  // namespace

std::optional<std::string> chrome_path_to_app_name(std::string_view executable) {
  // The match is case-sensitive and the first name found wins.
  // "/Applications/Chromium.app/Contents/MacOS/Chromium" gives "Chromium", while a command name
  // such as "google-chrome" matches nothing.
  for (const char* name : {"Google Chrome", "Chromium", "Microsoft Edge"}) {
    if (executable.find(name) != std::string_view::npos) return std::string(name);
  }
  return std::nullopt;
}

std::string normalize_url_for_compare(std::string_view url) {
  std::size_t hash = url.find('#');
  if (hash != std::string_view::npos) url = url.substr(0, hash);
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

std::string escape_applescript_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\r':
      case '\n': out.push_back(' '); break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string activate_script(std::string_view app_name) {
  return "tell application \"" + quote_escaped(app_name) + "\" to activate";
}

// The try block sits inside the loop, so a window whose active tab cannot be read is skipped and
// the next one is examined. When no window matches, the loop just ends and the script reports no
// error.
std::string bring_pdf_window_to_front_script(std::string_view app_name, std::string_view url) {
  const std::string app = quote_escaped(app_name);
  return join_lines({
      "tell application \"" + app + "\" to activate",
      "delay 0.3",
      "tell application \"" + app + "\"",
      "set ourUrl to \"" + escape_applescript_string(url) + "\"",
      "repeat with w in (every window)",
      "try",
      "set tabUrl to URL of active tab of w",
      "if tabUrl is ourUrl or (tabUrl contains ourUrl) then",
      "set index of w to 1",
      "return",
      "end if",
      "end try",
      "end repeat",
      "end tell",
  });
}

// The old clipboard text is put back only after the paste and Return, with a pause before it;
// restored sooner, it could be pasted in place of the search text. A clipboard that cannot be read
// as text is saved as an empty string.
std::string trigger_search_script(std::string_view search_text, std::string_view app_name) {
  const std::string app(app_name);
  return join_lines({
      "try",
      "set savedClipboard to the clipboard as Unicode text",
      "on error",
      "set savedClipboard to \"\"",
      "end try",
      "set the clipboard to \"" + escape_applescript_string(search_text) + "\"",
      "tell application \"" + app + "\" to activate",
      "delay 0.7",
      "tell application \"" + app + "\" to activate",
      "delay 0.3",
      "tell application \"System Events\"",
      "tell process \"" + app + "\"",
      "keystroke \"f\" using {command down}",
      "delay 0.5",
      "keystroke \"a\" using {command down}",
      "delay 0.2",
      "key code 51",
      "delay 0.2",
      "keystroke \"v\" using {command down}",
      "delay 0.3",
      "key code 36",
      "delay 0.2",
      "end tell",
      "end tell",
      "delay 0.5",
      "try",
      "set the clipboard to savedClipboard",
      "end try",
  });
}

bool perform_in_viewer_search(const automation::SearchRequest& request, const automation::Automation& a) {
  using std::chrono::milliseconds;
  // An executable without a known application name ends the search before any script runs or any
  // pause is taken.
  auto app = chrome_path_to_app_name(request.browser_executable);
  if (!app) return false;

  // Trouble starting this script or the window script is printed but does not stop the sequence;
  // their exit statuses are not looked at.
  if (auto r = a.run(osascript(activate_script(*app))); !r) {
    browser::print_pdf_viewer("Failed to activate browser: Failed to activate app: " + r.error());
  }
  a.sleep(milliseconds(1800));
  const std::string target = normalize_url_for_compare(request.url);
  if (auto r = a.run(osascript(bring_pdf_window_to_front_script(*app, target))); !r) {
    browser::print_pdf_viewer("Failed to bring PDF window to front: " + r.error());
  }
  a.sleep(milliseconds(300));
  (void)a.run(osascript(activate_script(*app)));
  a.sleep(milliseconds(300));

  browser::print_pdf_viewer("Triggering search with AppleScript in " + *app + ": " + request.search_text);
  auto r = a.run(osascript(trigger_search_script(request.search_text, *app)));
  if (!r) {
    browser::print_pdf_viewer("Failed to execute AppleScript for " + *app + ": " + r.error());
  } else if (r->status == 0) {
    browser::print_pdf_viewer("Search triggered successfully in " + *app);
    return true;
  } else {
    browser::print_pdf_viewer("AppleScript error for " + *app + ": " +
                              platform::text::utf8_lossy(r->stderr_text));
  }
  // Reached both when the search script could not start and when it exited non-zero; success has
  // already returned above.
  browser::log_pdf_viewer("Failed to trigger search: Failed to trigger search in any browser");
  return false;
}

}  // namespace pdf_viewer::macos
