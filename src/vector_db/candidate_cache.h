#pragma once
// The candidate cache: inside each library's own database, the ranked hit
// list (the pool) of a strict hybrid search of one query, kept as chunk ids
// and positions and rebuilt from the current chunk rows when read, so a
// repeated search is answered without loading or scanning the library.
//
// Every pool is tied to the library's index generation, which every
// committed change of chunks or documents raises inside its own transaction;
// a pool of another generation is never served, and none is served or
// stored while a folder import writes to the library.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "vector_db/vector_chunk.h"

namespace platform::sqlite {
class Connection;
}

namespace vector_db::candidate_cache {

inline constexpr std::int64_t kSchemaVersion = 2;
inline constexpr const char* kRetrievalAlgorithmVersion = "hybrid-v1";
inline constexpr const char* kEmbeddingModelVersion = "all-MiniLM-L6-v2";
inline constexpr std::int64_t kMaxRows = 2000;
inline constexpr std::int64_t kMaxPayloadBytes = 33'554'432;
inline constexpr std::size_t kHydrateBatch = 400;

// VORELLE_PER_LIBRARY_CANDIDATE_CACHE, read at every call: on unless its
// trimmed value is "false" or "off" (any ASCII case) or exactly "0".
bool enabled();

// Opens (creating) the file with the common settings.
// "candidate cache open: " / "candidate cache configure: " and the cause.
platform::Result<platform::sqlite::Connection> open_raw(const std::filesystem::path& db_path);
// open_raw, and the cache's schema once per path and process.
platform::Result<platform::sqlite::Connection> open_for_read(const std::filesystem::path& db_path);

platform::Result<std::uint64_t> read_index_generation_from_connection(platform::sqlite::Connection& conn);

// Inside the caller's open transaction: creates `index_generation` as "0"
// when missing, then stores it plus one (1 when the stored value is not a
// number). Returns the new generation; neither commits nor rolls back.
platform::Result<std::uint64_t> bump_index_generation_in_transaction(platform::sqlite::Connection& conn);

// The query split at white space, joined by single spaces, lower-cased.
std::string normalize_query(std::string_view query);
// SHA-256 (64 lower-case hex digits) of the seven key fields joined by NUL.
std::string key_for(std::uint64_t generation, std::string_view normalized_query, bool strict, std::uint64_t depth);
// The path, ':' and the key: one name for builders of the same pool.
std::string single_flight_identity(const std::filesystem::path& db_path, std::uint64_t generation,
                                   std::string_view query, bool strict, std::uint64_t depth);

// One element of a stored pool.
struct CompactCandidate {
  std::string id;
  std::string document_id;
  std::uint32_t page_number = 0;
  std::uint32_t chunk_index = 0;
  std::uint64_t rank = 0;
  std::uint64_t start_index = 0;
  std::uint64_t end_index = 0;
  bool operator==(const CompactCandidate&) const = default;
};
void write_json(std::string& out, const CompactCandidate& c);

// The shallowest complete pool at least `min_depth` deep of this generation,
// rebuilt from the chunk rows; nothing (a miss) when there is none, the
// generation moved, a folder import runs, or a pooled chunk is gone.
platform::Result<std::optional<std::vector<VectorChunk>>> load_candidate_pool(const std::filesystem::path& db_path,
                                                                              std::uint64_t generation,
                                                                              std::string_view query, bool strict,
                                                                              std::uint64_t min_depth);

// Writes the pool computed at `generation` for `depth` results; false when
// the generation moved, a folder import runs, or a chunk of the list is gone.
platform::Result<bool> store_candidate_pool(const std::filesystem::path& db_path, std::uint64_t generation,
                                            std::string_view query, bool strict, std::uint64_t depth,
                                            const std::vector<VectorChunk>& chunks);

// The steps of a load on the caller's connection up to the stored pool: its
// compact candidates, or nothing (a miss) as for a load.
platform::Result<std::optional<std::vector<CompactCandidate>>> load_compact_pool(platform::sqlite::Connection& conn,
                                                                                 std::uint64_t generation,
                                                                                 std::string_view query, bool strict,
                                                                                 std::uint64_t min_depth);

// The chunks of the candidates from their current rows, with their vectors
// when `with_embeddings`; nothing (a miss) when a candidate has no row.
platform::Result<std::optional<std::vector<VectorChunk>>> hydrate_compact_candidates(
    platform::sqlite::Connection& conn, const std::vector<CompactCandidate>& candidates, bool with_embeddings = false);

// Drops the pools of other generations, then the oldest 32 at a time while
// the table holds more than 2000 pools or 32 MiB of payload.
platform::Result<void> enforce_capacity(platform::sqlite::Connection& conn, std::uint64_t generation);

std::uint64_t now_epoch_seconds();

namespace testing {
// Forgets which paths had the schema made, as in a fresh process.
void reset_schema_ready_paths();
}  // namespace testing

}  // namespace vector_db::candidate_cache
