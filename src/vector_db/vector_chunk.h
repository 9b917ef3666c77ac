#pragma once
// The stored chunk record and the library handle's shared chunk map.

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/result.h"
#include "types/records.h"

namespace platform::json {
class Value;
}

namespace vector_db {

// One text chunk of a library with its embedding. The first ten members are
// the columns of `vector_chunks`; `formatted_segments` and `file_path` live
// only in memory and in answers.
struct VectorChunk {
  std::string id;
  std::string document_id;
  std::string content;
  std::uint32_t page_number = 0;
  std::uint32_t chunk_index = 0;
  std::vector<float> embedding;
  std::uint64_t start_index = 0;
  std::uint64_t end_index = 0;
  std::optional<std::string> context_before;
  std::optional<std::string> context_after;
  std::optional<std::vector<types::TextSegment>> formatted_segments;
  std::optional<std::string> file_path;
  bool operator==(const VectorChunk&) const = default;
};

// JSON: the members in order; the last four are left out when absent. Read
// from an object (undeclared keys ignored) or an array of twelve values.
void write_json(std::string& out, const VectorChunk& v);
platform::Result<VectorChunk> decode_json(const platform::json::Value& v, VectorChunk*);

// A library's chunks in memory, by chunk id, under a reader-writer lock.
// Every copy of a library handle shares one of these.
struct ChunkMap {
  mutable std::shared_mutex lock;
  std::unordered_map<std::string, VectorChunk> chunks;
};

using SharedChunkMap = std::shared_ptr<ChunkMap>;

// A search hit with its score.
using ScoredChunk = std::pair<float, VectorChunk>;

// The document id inside a chunk id. "chunk-{document}-{page}-{index}" gives
// the document (hyphens in it kept): with more than three pieces between
// hyphens, the second up to the last two; with two or three, the second.
// Any other id gives the text between its first and second hyphen (to the
// end without a second), or "" without a hyphen.
std::string document_id_from_chunk_id(std::string_view chunk_id);

}  // namespace vector_db
