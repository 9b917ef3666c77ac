#pragma once
// Start-up: the environment files, the status lines and the setup hook that
// prepares the application data directory and the subsystems.

#include "platform/result.h"
#include "shell/host.h"

namespace shell::startup {

// The setup hook: runs once on the main thread before any call is served.
// A failure abandons start-up.
platform::Result<void> setup(Host& host);

}  // namespace shell::startup
