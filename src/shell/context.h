#pragma once
// The application's identity and the directories the host resolves for it.

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/result.h"

namespace shell::context {

inline constexpr std::string_view kProductName = "Vorelle";
inline constexpr std::string_view kVersion = "0.2.13";
inline constexpr std::string_view kIdentifier = kProductName;

// The per-user configuration folder ($XDG_CONFIG_HOME when it is an absolute
// path, else $HOME/.config) joined with the identifier.
platform::Result<std::filesystem::path> resolve_app_data_dir();

// The shipped resource folder of an installed build: (executable's folder)/
// ../share/vorelle when it exists. A development build has none.
std::optional<std::filesystem::path> resolve_resource_dir();

// The running executable's path, when the system tells it.
std::optional<std::filesystem::path> executable_path();

}  // namespace shell::context
