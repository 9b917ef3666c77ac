#pragma once
// The shell's operations that need no window, as rows of the command
// table's form: the application's identity, the opener, the process and
// self-update. The window's own operations (events, window and web view
// queries, dialogs) sit with the toolkit code.

#include <string>
#include <string_view>
#include <vector>

#include "shell/command_table.h"

namespace shell::window {

const std::vector<CommandSpec>& shell_operations();

// The row of that exact name in `table`, or nullptr.
const CommandSpec* find_operation(const std::vector<CommandSpec>& table, std::string_view name);

// The program's command line, which a restart runs again.
void set_restart_arguments(std::vector<std::string> argv);

// Removes what the window leaves in the file system (its bridge sockets);
// run on the main thread before an exit or a restart ends the process.
void set_cleanup_before_exit(void (*cleanup)());

}  // namespace shell::window
