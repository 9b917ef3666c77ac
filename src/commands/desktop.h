#pragma once
// The front end's reach into the desktop: text onto the clipboard, a web
// address into the default browser, a folder into the file manager. None of
// them waits for the program it starts.

#include <string>

#include "platform/result.h"

namespace commands {

struct OpenExternalUrlResult {
  std::string method;  // always "system_default_browser"
};
void write_json(std::string& out, const OpenExternalUrlResult& v);

// Puts `text` on the clipboard unchanged.
// Errors: "Failed to open clipboard: {cause}", "Failed to write clipboard text: {cause}".
platform::Result<void> copy_text_to_clipboard(std::string text);

// Opens an http(s) address without credentials in the default browser,
// handing over its normalised form; the request and its outcome are logged
// with scheme, host and path only.
platform::Result<OpenExternalUrlResult> open_external_url_in_shell(std::string url);

// Shows an existing folder (links followed) in the file manager.
platform::Result<void> open_folder_in_shell(std::string path);

}  // namespace commands
