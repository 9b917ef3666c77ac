/*
 * Thin commands over the vector database module, most of which pass their arguments straight on.
 * Creation first refuses blank and unsafe names. The check for data goes to the shared manager
 * instead, where it finds the library in the registry's map and counts it under a read lock.
 */
#include "commands/library/lifecycle.h"

#include <mutex>
#include <shared_mutex>

#include "platform/runtime.h"
#include "platform/text.h"
#include "vector_db/lock_order.h"
#include "vector_db/vector_db.h"

namespace commands::library::lifecycle {

using platform::err;
using platform::Result;

Result<std::vector<std::string>> list_registered_paper_libraries() {
  return vector_db::list_registered_libraries();
}

Result<void> create_paper_library(std::string library_name) {
  if (platform::text::trim(library_name).empty()) return err("Library name cannot be empty");
  if (vector_db::is_unsafe_new_library_name(library_name)) {
    return err("Invalid library name for path: " + library_name);
  }
  return vector_db::create_library(library_name);
}

Result<std::vector<std::string>> get_selected_paper_libraries() {
  // There are two layers of result: joined fails if the task itself could not be completed, and
  // its value is the outcome of the read.
  auto joined = platform::runtime::run_blocking([] { return vector_db::get_selected_libraries(); });
  if (!joined) return err("get_selected_paper_libraries join: " + joined.error());
  return std::move(joined).value();
}

Result<void> set_selected_paper_libraries(std::vector<std::string> libraries) {
  return vector_db::set_selected_libraries(libraries);
}

Result<bool> has_library_data(std::string library_name) {
  auto manager = vector_db::get_vector_db_manager();
  // The registry stays read-locked while the library is counted (and loaded).
  std::shared_lock lock(manager->lock);
  // Declared after the lock, so it is destroyed before the lock is released.
  vector_db::lock_order::Hold hold(vector_db::lock_order::Rank::Registry, vector_db::lock_order::Mode::Read);
  // The iterator points into the shared map, so it may be used only while the lock is held.
  auto it = manager->libraries.find(library_name);
  if (it == manager->libraries.end()) return false;
  auto count = it->second.count();
  if (!count) return count.take_error();
  return *count > 0;
}

}  // namespace commands::library::lifecycle
