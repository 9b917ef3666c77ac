#pragma once
// Where the first-run content lives: the templates folder. An installed
// application has it among its resource files; a development run finds it
// through VORELLE_TEMPLATES_ROOT or beside the working directory (the
// repository's `templates`, also from `build/`). Looked up anew on every
// call, nothing cached.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace app {
class Host;
}

namespace cold_start::templates_root {

inline constexpr const char* kTemplatesRootEnv = "VORELLE_TEMPLATES_ROOT";
// The development tree's application folder, looked into below the working
// directory and its parent.
inline constexpr const char* kDevelopmentAppFolder = "shell";

// What the lookup asks of its surroundings.
struct LookupContext {
  // The shell's resource directory, when it has one.
  std::optional<std::filesystem::path> resource_dir;
  // The shell's resolution of a relative path against its resource base
  // directory; absent or answering nothing when it cannot resolve.
  std::function<std::optional<std::filesystem::path>(std::string_view)> resolve_resource;
  // VORELLE_TEMPLATES_ROOT when set to valid text.
  std::optional<std::string> env_root;
  // The working directory, when it can be determined.
  std::optional<std::filesystem::path> current_dir;
};

// The context of this process: the host's resource directory (none without a
// host) and its resolution (the resource directory joined with the path),
// the environment and the working directory.
LookupContext process_context(const app::Host* host);

// base/rel (base alone for an empty rel), recorded as "{label}: {path}" in
// `tried`; the path when something stands there (links followed).
std::optional<std::filesystem::path> try_templates_candidate(const std::filesystem::path& base, std::string_view rel,
                                                             std::string_view label, std::vector<std::string>& tried);

// The environment override, then the working directory's candidates.
std::optional<std::filesystem::path> try_repo_templates_candidates(const LookupContext& ctx,
                                                                   std::vector<std::string>& tried);

// The first candidate that exists, or "templates not found. Tried: " and
// every tried entry joined by "; ".
platform::Result<std::filesystem::path> get_templates_root_path(const LookupContext& ctx);

}  // namespace cold_start::templates_root
