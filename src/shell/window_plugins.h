#pragma once
// The shell's operations that need no window: the application's identity
// and its listeners, the opener, the process and self-update. Their rows,
// with those of paths, images and resources, are core_operations()
// (window_grants.h).

#include <string>
#include <vector>

namespace shell::window {

// The program's command line, which a restart runs again.
void set_restart_arguments(std::vector<std::string> argv);

// Removes what the window leaves in the file system (its bridge sockets,
// its tray icons' pictures); run on the main thread before an exit or a
// restart ends the process.
void set_cleanup_before_exit(void (*cleanup)());

}  // namespace shell::window
