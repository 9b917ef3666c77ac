#pragma once
// The desktop window: one WebKitGTK web view that shows the front end from
// the embedded asset table and serves its calls through the command table,
// beside the shell's own operations under their grants (window_grants.h):
// the application, events, paths, window queries, menus, tray icons,
// images, dialogs, the opener, the process and self-update.
//
// Only the files named window_gtk*.cpp include the toolkit's headers. They
// form a module (libvorelle_window.so, beside the executable) that `run`
// loads, so the rest of the program never loads or initialises the toolkit;
// the bridge's rules (window_bridge.h and its neighbours) are free of it.

#include <vector>

#include "shell/assets.h"

namespace shell::window {

struct Options {
  // The front end to serve; nullptr: the table compiled into the program.
  const std::vector<assets::Entry>* assets = nullptr;
};

// The start-up of plain `vorelle`: the environment and the application
// context (startup::prepare_process), the toolkit, the window, the setup
// hook, then the page. Ends the process: with status 0 when the window
// closes, 1 when there is no display, the setup hook fails or the window's
// module cannot be loaded.
[[noreturn]] void run(int argc, char** argv, const Options& options = {});

}  // namespace shell::window
