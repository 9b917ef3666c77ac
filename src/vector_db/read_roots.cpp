/*
 * Collects the folders a generic read may reach and checks a path against them. The application
 * data directory comes first, then the library folders from the gathering function, and the
 * finished list goes to canonicalize_read_path_under, which decides.
 */
#include "vector_db/read_roots.h"

#include "app/data_dir.h"
#include "utils/path_security.h"
#include "vector_db/storage.h"
#include "vector_db/vector_db.h"

namespace vector_db {

namespace fs = std::filesystem;
using utils::path_security::push_unique_root;

// Every failure along the way just leaves that folder out.
std::vector<fs::path> gather_library_read_roots() {
  std::vector<fs::path> roots;
  auto names = list_libraries();
  if (!names) return roots;
  for (const std::string& name : *names) {
    if (auto db_path = get_library_db_path(name)) {
      if (auto root = storage::read_library_root(db_path)) {
        // A relative root would depend on the process's working directory, so it grants nothing.
        fs::path p(*root);
        if (p.is_absolute()) push_unique_root(roots, p);
      }
    }
    // Added whether or not a root was recorded above.
    if (auto data_dir = get_library_data_dir(name)) push_unique_root(roots, *data_dir);
  }
  return roots;
}

platform::Result<fs::path> canonicalize_allowed_read_path(const std::string& path_text) {
  // Built afresh on every call: libraries come and go.
  std::vector<fs::path> roots;
  if (auto data_dir = app::get_app_data_dir()) push_unique_root(roots, *data_dir);
  for (const fs::path& lib : gather_library_read_roots()) push_unique_root(roots, lib);
  return utils::path_security::canonicalize_read_path_under(path_text, roots);
}

}  // namespace vector_db
