#include "vector_db/side_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>

#include "platform/fs.h"
#include "vector_db/app_log.h"
#include "vector_db/library_paths.h"

namespace vector_db::side_files {

std::unique_lock<std::mutex> lock_library_side_files(const std::string& library_name) {
  struct Locks {
    std::mutex m;
    std::map<std::string, std::unique_ptr<std::mutex>> by_name;
  };
  static Locks* locks = new Locks();
  std::mutex* lock = nullptr;
  {
    std::lock_guard guard(locks->m);
    auto& slot = locks->by_name[library_name];
    if (!slot) slot = std::make_unique<std::mutex>();
    lock = slot.get();  // entries are never removed, so the mutex outlives the guard
  }
  return std::unique_lock<std::mutex>(*lock);
}

platform::Result<std::filesystem::path> keep_unreadable_side_file(const std::filesystem::path& file,
                                                                  const std::string& cause) {
  const std::string base = file.native() + ".unreadable";
  std::filesystem::path target = base;
  struct stat st;
  // An earlier kept copy is never replaced.
  for (int n = 2; ::lstat(target.c_str(), &st) == 0; ++n) {
    if (n > 1000) {
      return platform::err("Keep unreadable " + library_paths::path_to_text_lossy(file) + ": no free name");
    }
    target = base + "." + std::to_string(n);
  }
  if (::rename(file.c_str(), target.c_str()) != 0) {
    return platform::err("Keep unreadable " + library_paths::path_to_text_lossy(file) + ": " +
                         platform::fs::os_error_text(errno));
  }
  app_log::app_log("[side_files] kept unreadable " + library_paths::path_to_text_lossy(file) + " as " +
                   library_paths::path_to_text_lossy(target) + ": " + cause);
  return target;
}

}  // namespace vector_db::side_files
