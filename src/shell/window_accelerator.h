#pragma once
// Keyboard shortcuts of menu items as the page writes them: modifiers and
// one key joined by "+", in any letter case ("CmdOrCtrl+Shift+N", "Alt+F4",
// "Ctrl+=", "F5"). On this desktop the command key of "CmdOrCtrl" is Control.

#include <string>
#include <string_view>

#include "platform/result.h"

namespace shell::window {

struct Accelerator {
  bool shift = false, control = false, alt = false, super = false;
  // The key by its X keysym name, as the toolkit reads names ("n", "F4",
  // "equal", "Return", "KP_Add").
  std::string key;
  bool operator==(const Accelerator&) const = default;
};

// The shortcut, or "invalid accelerator `TEXT`: CAUSE" (an empty text, an
// unknown key or modifier, no key, or more than one).
platform::Result<Accelerator> parse_accelerator(std::string_view text);

}  // namespace shell::window
