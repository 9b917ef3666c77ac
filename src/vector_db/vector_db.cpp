#include "vector_db/vector_db.h"

#include <mutex>
#include <shared_mutex>

#include "platform/text.h"

namespace vector_db {

namespace {
struct DirSlot {
  std::shared_mutex lock;
  std::optional<std::filesystem::path> dir;
};
DirSlot& dir_slot() {
  static DirSlot* slot = new DirSlot();
  return *slot;
}
}  // namespace

void set_app_data_dir(const std::filesystem::path& dir) {
  auto& s = dir_slot();
  std::unique_lock lock(s.lock);
  s.dir = dir;
}

std::optional<std::filesystem::path> get_app_data_dir() {
  auto& s = dir_slot();
  std::shared_lock lock(s.lock);
  return s.dir;
}

platform::Result<std::filesystem::path> require_app_data_dir() {
  auto dir = get_app_data_dir();
  if (!dir) return platform::err(kAppDataDirNotSet);
  return *dir;
}

platform::Result<std::filesystem::path> get_library_data_dir(const std::string& name) {
  if (platform::text::trim(name).empty()) return platform::err("Library name cannot be empty");
  if (name.find("..") != std::string::npos || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos) {
    return platform::err("Invalid library name for path: " + name);
  }
  auto dir = get_app_data_dir();
  if (!dir) return platform::err(kAppDataDirNotSet);
  return *dir / "libraries" / name;
}

}  // namespace vector_db
