#pragma once
// The find-in-page of a Chromium-family browser on macOS, driven by
// AppleScript run as `osascript -e SCRIPT`: activate the browser, raise the
// window whose active tab shows the PDF, then press Command-F, select the
// old text, delete it, paste the search text and press Return. The search
// text travels through the clipboard, whose text is saved and put back.
//
// These are the scripts and the sequence only; this build has no
// `osascript` runner, so nothing here runs on its own.

#include <optional>
#include <string>
#include <string_view>

#include "pdf_viewer/automation.h"
#include "platform/result.h"

namespace pdf_viewer::macos {

// "Google Chrome", "Chromium" or "Microsoft Edge", by the first of those
// texts the executable path contains.
std::optional<std::string> chrome_path_to_app_name(std::string_view executable);

// The URL before its first "#", without trailing "/".
std::string normalize_url_for_compare(std::string_view url);

// Backslashes doubled, quotes escaped, CR and LF turned into spaces.
std::string escape_applescript_string(std::string_view text);

// tell application "NAME" to activate
std::string activate_script(std::string_view app_name);
// Raises the first window whose active tab shows (or contains) the URL.
std::string bring_pdf_window_to_front_script(std::string_view app_name, std::string_view url);
// The clipboard-borne find-in-page keystrokes.
std::string trigger_search_script(std::string_view search_text, std::string_view app_name);

// The sequence: activate, wait 1.8 s, raise the window, wait 300 ms,
// activate again, wait 300 ms, search. True when the search script exited 0.
bool perform_in_viewer_search(const automation::SearchRequest& request, const automation::Automation& a);

}  // namespace pdf_viewer::macos
