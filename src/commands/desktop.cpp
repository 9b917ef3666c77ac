/*
 * Passes three kinds of request to the desktop: clipboard text, web addresses and folders.
 * Addresses and folders are checked before the hand-over, and a failure returns at once with a
 * message naming what went wrong. Opening an address also logs the accepted request and its
 * outcome.
 */
#include "commands/desktop.h"

#include <filesystem>

#include "platform/desktop.h"
#include "platform/fs.h"
#include "platform/json.h"
#include "platform/text.h"
#include "platform/url.h"
#include "app/app_log.h"

namespace commands {

using platform::err;
using platform::Result;
using app::app_log::app_log;

namespace {
constexpr const char* kBrowserMethod = "system_default_browser";
}

void write_json(std::string& out, const OpenExternalUrlResult& v) {
  platform::json::ObjectWriter(out).field("method", v.method).end();
}

Result<void> copy_text_to_clipboard(std::string text) {
  auto clipboard = platform::desktop::open_clipboard();
  if (!clipboard) return err("Failed to open clipboard: " + clipboard.error());
  if (auto r = (*clipboard)->set_text(text); !r) return err("Failed to write clipboard text: " + r.error());
  return {};
}

Result<OpenExternalUrlResult> open_external_url_in_shell(std::string url) {
  auto parsed = platform::url::parse(platform::text::trim(url));
  if (!parsed) return err("Invalid external URL");
  if (parsed->scheme != "http" && parsed->scheme != "https") return err("Only HTTP(S) external URLs are allowed");
  if (!parsed->host || parsed->host->kind == platform::url::HostKind::Empty || parsed->includes_credentials()) {
    return err("External URL must contain a host and no credentials");
  }
  const std::string host = parsed->hostname();
  app_log("[external-url] open requested scheme=" + parsed->scheme + " host=" + host + " path=" + parsed->pathname());
  // The address opened is rebuilt from the parsed form, so the browser gets the value that was
  // checked above, not the caller's raw text.
  if (auto r = platform::desktop::open_url(parsed->href()); !r) {
    std::string error = "Could not start the default browser: " + r.error();
    // The same text goes to the log and to the caller; logging comes first because the string is
    // then moved into the result.
    app_log("[external-url] OS handoff failed host=" + host + " error=" + error);
    return err(std::move(error));
  }
  app_log("[external-url] OS handoff started method=" + std::string(kBrowserMethod) + " host=" + host);
  return OpenExternalUrlResult{kBrowserMethod};
}

Result<void> open_folder_in_shell(std::string path) {
  // The trimmed copy serves the test, the message and the opening, so all three speak of the same
  // path.
  const std::string trimmed(platform::text::trim(path));
  if (trimmed.empty()) return err("Path is empty");
  if (!platform::fs::is_directory_at(trimmed)) return err("Not a directory or not accessible: " + trimmed);
  if (auto r = platform::desktop::open_folder(trimmed); !r) return err("Failed to open folder: " + r.error());
  return {};
}

}  // namespace commands
