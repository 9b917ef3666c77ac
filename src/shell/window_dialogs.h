#pragma once
// The native dialogs of the window: messages and questions, and the file
// choosers for opening and saving. Each runs modal to the window on the
// main thread and answers when the user has closed it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

typedef struct _GtkWindow GtkWindow;

namespace shell::window::dialogs {

// The window the dialogs belong to (nullptr once it is gone).
void set_parent(GtkWindow* window);

// One entry of a file chooser's type list: its name and the extensions
// (without the dot) it shows, in any letter case.
struct DialogFilter {
  static constexpr std::string_view kRecordName = "DialogFilter";
  std::string name;
  std::vector<std::string> extensions;
};
platform::Result<DialogFilter> decode_json(const platform::json::Value& v, DialogFilter*);

// `kind` is "info" (the default), "warning" or "error". message answers
// null once dismissed; ask (Yes / No) and confirm (OK / Cancel) answer
// whether the user agreed.
platform::Result<void> message(std::string text, std::optional<std::string> title, std::optional<std::string> kind);
platform::Result<bool> ask(std::string text, std::optional<std::string> title, std::optional<std::string> kind);
platform::Result<bool> confirm(std::string text, std::optional<std::string> title, std::optional<std::string> kind);

// The chosen file or folder as an absolute path (a list of them with
// `multiple`), or null when the user cancelled.
platform::Result<platform::json::Value> open(std::optional<std::string> title, std::optional<bool> directory,
                                             std::optional<bool> multiple,
                                             std::optional<std::vector<DialogFilter>> filters,
                                             std::optional<std::string> default_path);
// The chosen file's absolute path, or null when the user cancelled.
platform::Result<platform::json::Value> save(std::optional<std::string> title,
                                             std::optional<std::vector<DialogFilter>> filters,
                                             std::optional<std::string> default_path);

}  // namespace shell::window::dialogs
