#pragma once
// The search commands over the paper libraries: hybrid, keyword, keyword
// batch and semantic search, the chunks of one document as evidence, the
// text around a span, and the upkeep of the legacy "default" library (store
// chunks, warm up, ask for data, clear).
//
// Hybrid, keyword and batch searches share one fair semaphore of three
// permits, held from before the query is embedded until the search ends, so
// that at most three heavy scans run at once and later callers wait their turn.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chunking/chunking.h"
#include "platform/result.h"
#include "vector_db/vector_chunk.h"

namespace platform::runtime {
class FairSemaphore;
}
namespace platform::sqlite {
class Connection;
}

namespace library::search {

using vector_db::VectorChunk;

inline constexpr std::uint64_t kDefaultTopK = 10;
inline constexpr std::size_t kMaxBatchQueries = 64;

// The three permits of the heavy searches, for the life of the process.
platform::runtime::FairSemaphore& hybrid_search_semaphore();

// `libraryNames`: absent means the selected libraries, else every
// registered one; with none registered the legacy library is searched.
platform::Result<std::vector<VectorChunk>> hybrid_search(std::string query, std::optional<std::uint64_t> top_k,
                                                         std::optional<std::vector<std::string>> library_names,
                                                         std::optional<bool> strict_common_word_match);

platform::Result<std::vector<VectorChunk>> keyword_search(std::string query, std::optional<std::uint64_t> top_k,
                                                          std::optional<std::vector<std::string>> library_names);

// Queries are trimmed, blank ones dropped, at most 64 kept; one answer list
// per kept query. Strict common-word matching unless asked otherwise.
platform::Result<std::vector<std::vector<VectorChunk>>> keyword_search_batch(
    std::vector<std::string> queries, std::optional<std::uint64_t> top_k,
    std::optional<std::vector<std::string>> library_names, std::optional<bool> strict_common_word_match);

// The legacy library only, without a permit.
platform::Result<std::vector<VectorChunk>> semantic_search(std::string query, std::optional<std::uint64_t> top_k);

// One stored chunk as the evidence views show it.
struct DocumentEvidenceChunk {
  std::string id;
  std::string document_id;
  std::string content;
  std::uint32_t page_number = 0;
  std::uint32_t chunk_index = 0;
  bool operator==(const DocumentEvidenceChunk&) const = default;
};
// {"id","documentId","content","pageNumber","chunkIndex"}
void write_json(std::string& out, const DocumentEvidenceChunk& c);

// The document's chunks (at most 1200, by page and chunk index) from the
// first library of the list that holds any.
platform::Result<std::vector<DocumentEvidenceChunk>> get_document_evidence_chunks(
    std::string document_id, std::vector<std::string> library_names);
platform::Result<std::vector<DocumentEvidenceChunk>> read_document_evidence_chunks(platform::sqlite::Connection& conn,
                                                                                 const std::string& document_id);

// [before, span, after] of the legacy library's document text.
platform::Result<std::vector<std::string>> get_chunk_context(std::string document_id, std::uint64_t start_index,
                                                             std::uint64_t end_index,
                                                             std::optional<std::uint64_t> context_before,
                                                             std::optional<std::uint64_t> context_after);

// Stores the chunks with their vectors in the legacy library "default"; the
// document id of each comes from its chunk id.
platform::Result<void> store_chunks(std::vector<chunking::Chunk> chunks, std::vector<std::vector<float>> embeddings);

// Loads the selected libraries into memory (or marks them disk-only).
platform::Result<void> warmup_vector_db();

// Whether the legacy library holds any chunk.
platform::Result<bool> has_vector_db_data();

// Empties the legacy "default" library (its chunk map and every table of its
// database) while holding the handle's write lock; writes
// "Vector database cleared" to standard error.
platform::Result<void> clear_vector_db();

// The message of store_chunks without a "default" library.
inline constexpr const char* kNoDefaultLibrary =
    "store_chunks: no library \"default\" is registered; nothing was stored";

}  // namespace library::search
