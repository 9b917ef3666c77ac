/*
 * Empties the vector database while holding its lock, and writes a line to standard error only
 * when the clearing succeeded.
 */
#include "commands/search.h"

#include <cstdio>
#include <mutex>

#include "vector_db/storage.h"
#include "vector_db/vector_db.h"

namespace commands::search {

platform::Result<void> clear_vector_db() {
  auto holder = vector_db::get_vector_db();
  std::unique_lock lock(holder->lock);
  if (auto r = vector_db::storage::clear(holder->db.db_path(), holder->db.chunks()); !r) return r;
  std::fputs("Vector database cleared\n", stderr);
  return {};
}

}  // namespace commands::search
