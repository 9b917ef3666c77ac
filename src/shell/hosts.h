#pragma once
// The command-line hosts: one call (`invoke`), the line bridge (`serve
// --stdio`) and the command listing.

#include <string>

namespace shell::hosts {

// Runs the setup hook, makes one call and ends the process: the answer's
// compact JSON (exit 0) or the error text as a JSON string (exit 1) on
// standard output; events and channel messages on standard error.
[[noreturn]] void run_invoke(const std::string& name, const std::string& args_text);

// Serves one JSON request per line on standard input until it closes.
int run_stdio();

// Lists the registered commands, one "NAME MODE" a line.
int list_commands();

}  // namespace shell::hosts
