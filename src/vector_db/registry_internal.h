#pragma once
// State and helpers shared by the registry's source files; not part of the
// interface.

#include <filesystem>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

namespace vector_db::registry_internal {

struct Selection {
  std::shared_mutex lock;
  std::vector<std::string> names;
};
Selection& selection();

// Canonical names (see canonical_library_name_for_deletion); memory only.
struct DeletedSet {
  std::shared_mutex lock;
  std::set<std::string> names;
};
DeletedSet& deleted_set();

// One trace line to standard error, written in one piece.
void trace(const std::string& line);

}  // namespace vector_db::registry_internal

namespace vector_db {
// The library name of a database file name: "vector_db.sqlite" is "default",
// "vector_db_{name}.sqlite" (name not empty, file name valid UTF-8) is name.
std::optional<std::string> library_name_of_db_file(const std::string& file_name);
}  // namespace vector_db
