#include "app/data_dir.h"

#include <mutex>
#include <shared_mutex>

namespace app {

namespace {

namespace fs = std::filesystem;

// A leaf lock: nothing else is taken while it is held, so any caller may take
// it whatever it holds.
struct DirSlot {
  std::shared_mutex lock;
  std::optional<fs::path> dir;
};

DirSlot& dir_slot() {
  // Never destroyed: log lines of threads still running at exit read it.
  static DirSlot* slot = new DirSlot();
  return *slot;
}

}  // namespace

void set_app_data_dir(const fs::path& dir) {
  auto& s = dir_slot();
  std::unique_lock lock(s.lock);
  s.dir = dir;
}

std::optional<fs::path> get_app_data_dir() {
  auto& s = dir_slot();
  std::shared_lock lock(s.lock);
  return s.dir;
}

platform::Result<fs::path> require_app_data_dir() {
  auto dir = get_app_data_dir();
  if (!dir) return platform::err(kAppDataDirNotSet);
  return *dir;
}

namespace testing {

void clear_app_data_dir() {
  auto& s = dir_slot();
  std::unique_lock lock(s.lock);
  s.dir.reset();
}

}  // namespace testing

}  // namespace app
