#pragma once
// Searching several libraries at once: the named libraries are looked up in
// the registry, each is searched on a thread of its own (hybrid search
// through its candidate cache, or keywords only), and their hit lists are
// merged by taking hits from the libraries in turn. The keyword batch answers
// many keyword queries in one call, reading a library kept on disk once for
// all of them.
//
// Every call blocks until each library has been searched; callers run it on
// the blocking pool.

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"
#include "vector_db/hybrid_keyword_scratch.h"
#include "vector_db/library_handle.h"
#include "vector_db/vector_chunk.h"

namespace vector_db::cross_library_search {

// (name, handle copy) in the order of the names given.
using LibraryHandles = std::vector<std::pair<std::string, VectorDB>>;
// Each library's hits, best first, by library name.
using LibraryResults = std::map<std::string, std::vector<VectorChunk>>;

// Most hits asked of each library when two or more are searched.
inline constexpr std::size_t kMultiLibraryDepthCap = 400;

// The registered libraries among `names`, in order, a name given twice
// twice; the names that are not registered are logged and skipped.
platform::Result<LibraryHandles> vector_dbs_for_selected_libraries(const std::vector<std::string>& names);

// How many hits each library is asked for: `top_k` for one name (or none),
// else top_k times the number of names given, at most 400.
std::size_t per_library_depth(std::size_t top_k, std::size_t n_names);

platform::Result<std::vector<VectorChunk>> search_across_libraries(std::vector<float> embedding, std::string query,
                                                                   std::size_t top_k, std::vector<std::string> names,
                                                                   bool strict);

platform::Result<std::vector<VectorChunk>> search_across_libraries_keyword_only(std::string query, std::size_t top_k,
                                                                                std::vector<std::string> names);

// Takes the first hit of each library in `names` order, then the second of
// each, and so on, until `top_k` hits are taken or all are used.
std::vector<VectorChunk> merge_across_libraries_chunks(const std::vector<std::string>& names, LibraryResults results,
                                                       std::size_t top_k);

// The lock shared by every search that builds the same cached pool now.
std::shared_ptr<std::mutex> candidate_cache_single_flight_lock(const std::string& identity);

// One merged hit list per query, in query order; every chunk without its vector.
platform::Result<std::vector<std::vector<VectorChunk>>> search_across_libraries_keyword_batch(
    const std::vector<std::string>& queries, std::size_t top_k, const std::vector<std::string>& names, bool strict);

// The most rows one disk pass of the batch reads for `n_queries` queries.
std::uint64_t keyword_batch_chunk_cap(std::size_t n_queries);

// Sets `file_path` of each chunk from the library's document records, where
// the library has a database and the record exists.
void fill_file_paths(const std::optional<std::filesystem::path>& db_path, std::vector<VectorChunk>& chunks);

namespace testing {
// Entries of the single-flight map now, live or not.
std::size_t single_flight_entries();
}  // namespace testing

}  // namespace vector_db::cross_library_search

namespace vector_db::search {

// One pass over a disk library's rows for every query: `buffers[i]` gathers
// the hits of `matchers[i]` up to its `keyword_cap`. Stops when every buffer
// is full or after `chunk_cap` rows.
platform::Result<void> collect_keyword_hits_disk_multi(const std::filesystem::path& db_path,
                                                       const std::vector<HybridKeywordScratch>& matchers,
                                                       std::vector<std::vector<ScoredChunk>>& buffers,
                                                       std::uint64_t chunk_cap);

}  // namespace vector_db::search
