#include "vector_db/side_files.h"

#include <map>
#include <memory>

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

}  // namespace vector_db::side_files
