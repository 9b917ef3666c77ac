#pragma once
// The operations of the window "main": every one of the shell's and its
// plugins' operations the page may call is a row of one table, with the
// scope its argument must match, and nothing else is granted. The rows that
// need no toolkit are here (window_plugins.cpp); the window's module adds
// its own to make the one table it serves (window_gtk_operations.cpp).

#include <string_view>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"
#include "shell/command_table.h"

namespace shell::window {

// The label of the one window; the grants name it.
inline constexpr std::string_view kMainWindow = "main";

// What an operation's argument must match besides the grant itself.
enum class Scope {
  None,
  Url,   // `url` inside the opener's URL scope (context::url_in_scope)
  Path,  // `path` inside the opener's path scope (context::path_in_scope)
};

// Why a path outside the opener's path scope is refused.
inline constexpr std::string_view kOutsidePathScope =
    "the path is outside the opener's scope (the home folder and the Documents, Downloads and Desktop folders)";

struct Operation {
  CommandSpec command;
  Scope scope = Scope::None;
  // The functions the call passes stay the page's channels after the answer:
  // a menu's or tray icon's handler, an application-level listener.
  bool keeps_channels = false;
};

// The rows that need no toolkit: the application, paths, images and
// resources, the opener, the process and self-update.
const std::vector<Operation>& core_operations();

// The row of that exact name in `table`, or nullptr.
const Operation* find_operation(const std::vector<Operation>& table, std::string_view name);

// Whether the page may call `name` with `args`: a row of `table`, and for
// the opener and image files its `url` or `path` inside the scope. The
// error is the text the page receives.
platform::Result<void> check_grant(const std::vector<Operation>& table, std::string_view name,
                                   const platform::json::Value& args);

}  // namespace shell::window
