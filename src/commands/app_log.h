#pragma once
// The front end's own log lines.

#include <string>

#include "platform/result.h"

namespace commands {

// Removes trailing white space, turns the remaining line feeds into spaces
// and hands the line to the application log. Answers null.
platform::Result<void> write_app_log(std::string message);

}  // namespace commands
