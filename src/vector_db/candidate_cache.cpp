#include "vector_db/candidate_cache.h"

#include <limits>
#include <optional>
#include <string>

#include "platform/sqlite.h"
#include "vector_db/storage.h"

namespace vector_db::candidate_cache {

platform::Result<std::uint64_t> bump_index_generation_in_transaction(platform::sqlite::Connection& conn) {
  if (auto r = conn.execute_batch(
          "INSERT OR IGNORE INTO library_kv (key, value) VALUES ('index_generation', '0')");
      !r) {
    return platform::err("candidate cache initialize generation: " + r.error());
  }
  auto value = conn.query_text("SELECT value FROM library_kv WHERE key = 'index_generation'");
  if (!value) return platform::err("candidate cache read generation for bump: " + value.error());

  std::optional<std::uint64_t> current;
  if (*value) current = storage::parse_u64_decimal(**value);
  std::uint64_t next = 1;
  if (current) {
    if (*current == std::numeric_limits<std::uint64_t>::max()) {
      return platform::err("candidate cache index generation exhausted");
    }
    next = *current + 1;
  }
  auto st = conn.prepare("UPDATE library_kv SET value = ?1 WHERE key = 'index_generation'");
  if (!st) return platform::err("candidate cache bump generation: " + st.error());
  if (auto r = st->bind_text(1, std::to_string(next)); !r) {
    return platform::err("candidate cache bump generation: " + r.error());
  }
  if (auto r = st->run(); !r) return platform::err("candidate cache bump generation: " + r.error());
  return next;
}

}  // namespace vector_db::candidate_cache
