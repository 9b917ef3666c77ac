#pragma once
// The library's index generation: every committed change of chunks or
// documents raises it, so cached search candidates of older generations are
// known to be stale.

#include <cstdint>

#include "platform/result.h"

namespace platform::sqlite {
class Connection;
}

namespace vector_db::candidate_cache {

// Inside the caller's open transaction: creates `index_generation` as "0"
// when missing, then stores it plus one (1 when the stored value is not a
// number). Returns the new generation; neither commits nor rolls back.
platform::Result<std::uint64_t> bump_index_generation_in_transaction(platform::sqlite::Connection& conn);

}  // namespace vector_db::candidate_cache
