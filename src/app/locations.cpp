/*
 * Reads the /proc/self/exe link and turns any error into an absent path.
 */
#include "app/locations.h"

#include <system_error>

namespace app {

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

}  // namespace app
