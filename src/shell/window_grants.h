#pragma once
// The grants of the window "main": which of the shell's and its plugins'
// operations the page may call, and the scopes that the opener's arguments
// must match. Anything else is refused before it runs.

#include <string_view>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace shell::window {

// The label of the one window; the grants name it.
inline constexpr std::string_view kMainWindow = "main";

// What an operation's argument must match besides the grant itself.
enum class Scope {
  None,
  Url,   // `url` inside the opener's URL scope (context::url_in_scope)
  Path,  // `path` inside the opener's path scope (context::path_in_scope)
};

struct Grant {
  std::string_view operation;  // e.g. "plugin:dialog|open"
  Scope scope = Scope::None;
};

// Every operation granted to the window "main", in the order of their areas.
const std::vector<Grant>& grants();

// Whether the page of the window "main" may call `operation` with `args`:
// granted, and for the opener its `url` or `path` inside the scope. The
// error is the text the page receives.
platform::Result<void> check_grant(std::string_view operation, const platform::json::Value& args);

}  // namespace shell::window
