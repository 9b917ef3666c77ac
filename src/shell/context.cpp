#include "shell/context.h"

#include <cstdlib>

namespace shell::context {

platform::Result<std::filesystem::path> resolve_app_data_dir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && *xdg != '\0' && std::filesystem::path(xdg).is_absolute()) {
    return std::filesystem::path(xdg) / std::string(kIdentifier);
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return platform::err("unknown path");
  return std::filesystem::path(home) / ".config" / std::string(kIdentifier);
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

std::optional<std::filesystem::path> resolve_resource_dir() {
  auto exe = executable_path();
  if (!exe) return std::nullopt;
  std::filesystem::path dir = exe->parent_path().parent_path() / "share" / "vorelle";
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return std::nullopt;
  return dir;
}

}  // namespace shell::context
