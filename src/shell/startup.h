#pragma once
// Start-up: the environment files, the status lines and the setup hook that
// prepares the application data directory and the subsystems.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/result.h"
#include "shell/host.h"

namespace shell::startup {

// Loads `path` when it names an existing regular file, without overriding
// defined variables; every failure is swallowed.
void try_load_env_file(const std::filesystem::path& path);

// Tries D/.env, D/src/.env and D/shell/.env (the desktop shell project
// folder of a development tree), in this order.
void try_load_env_variants(const std::filesystem::path& dir);

// The whole environment search: the standard lookup (the first `.env` from
// the working directory upward), then the working-directory walk and the
// executable walk, each directory's three candidates, stopping once
// OPENALEX_API_KEY is defined.
void load_environment(const std::optional<std::filesystem::path>& working_dir,
                      const std::optional<std::filesystem::path>& executable);

// The two status lines about the scholarly-service keys, each ending with a
// line break.
std::string status_lines();

// The setup hook: runs once on the main thread before any call is served.
// A failure abandons start-up.
platform::Result<void> setup(Host& host);

// `main`'s body after argument parsing: environment, status lines, the
// application context on its own thread. Returns false when start-up must end
// the process (the reason was written to standard error).
bool prepare_process();

}  // namespace shell::startup
