#pragma once
// Searching the chunks of one library.
//
// `hybrid_search` collects the chunks that hold the query as keywords; for a
// longer query on a small library in memory it also ranks every chunk by
// keyword coverage and closeness to the query vector; it then tests every
// candidate once more against the query text, drops near duplicates, spreads
// the answer over pages and returns the best `top_k`. A library kept on disk
// is streamed from its database, and without keyword hits it is answered by
// meaning alone. `semantic_search` ranks the chunks of a library in memory by
// closeness to the query vector.
//
// Answers are best first, without scores, with content and contexts cleaned
// and formatted runs filled. Every sort is stable; a score that does not
// compare (NaN) counts as equal to any other.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "platform/result.h"
#include "vector_db/connection_cache.h"
#include "vector_db/cosine.h"
#include "vector_db/document.h"
#include "vector_db/hybrid_keyword_scratch.h"
#include "vector_db/utils.h"
#include "vector_db/vector_chunk.h"

namespace platform::sqlite {
class Connection;
}

namespace vector_db::search {

using utils::common_word_token_prefix_match;
using utils::normalize_whitespace_collapse;

// A trimmed query shorter than this many bytes is short: its vector serves
// only the disk fallback.
inline constexpr std::size_t kShortQueryBytes = 21;
inline constexpr std::uint64_t kDiskKeywordScanRowCap = 2'500'000;
inline constexpr std::uint64_t kDiskFallbackRowCap = 5'000'000;
inline constexpr std::size_t kFullScanMaxChunks = 20'000;
inline constexpr std::size_t kFullScanMaxHits = 99;
inline constexpr std::size_t kUnionCap = 3000;
// A cosine from here on counts toward the full-scan score.
inline constexpr float kFullScanCloseCosine = 0.9f;
inline constexpr std::uint32_t kNearDuplicateIndexDistance = 15;
inline constexpr float kNearDuplicateLengthRatio = 0.7f;

// The one-word patterns of the hybrid rules (absent when not built or when
// they do not compile).
struct SingleWordPatterns {
  Pattern word_exact_regex;
  Pattern word_flexible_regex;
  Pattern word_hyphen_regex;
  Pattern word_prefix_regex;

  static SingleWordPatterns build(const QueryValues& q);
};

// What the full scan reads of a chunk's texts: whether they hold the query
// (a hit) and, without a hit, the share of the query's words the content
// holds (its coverage).
struct FullScanText {
  bool hit = false;
  float coverage = 0.0f;
};
FullScanText full_scan_text(const ChunkSearchTexts& texts, const QueryValues& q, const SingleWordPatterns& p);

// The score of one chunk in the full scan: 1.1 for a hit far from the query
// vector, 0.1 + 0.7 cos + 0.3 for a close one; without a hit the keyword
// coverage, blended as 0.7 cos + 0.3 coverage when close (cos >= 0.9). Any
// cosine below 0.9 gives the same score as any other.
float full_scan_score(float cos, FullScanText text);
float full_scan_score(const VectorChunk& chunk, const ChunkSearchTexts& texts, const CosineQuery& cosine,
                      const QueryValues& q, const SingleWordPatterns& p);
float full_scan_score(const VectorChunk& chunk, const CosineQuery& cosine, const QueryValues& q,
                      const SingleWordPatterns& p);

// Whether a candidate passes the final test against the query text.
bool keep_entry(float score, const ChunkSearchTexts& texts, const QueryValues& q, const SingleWordPatterns& p);
bool keep_entry(const ScoredChunk& entry, const QueryValues& q, const SingleWordPatterns& p);

// An entry of the steps after the union: its score, and its chunk with the
// chunk's search texts (both held elsewhere: the map or the disk hits).
struct Candidate {
  float score = 0.0f;
  const VectorChunk* chunk = nullptr;
  const ChunkSearchTexts* texts = nullptr;
  std::uint32_t slot = 0;  // of a chunk of the map
};

// The duplicate removal of entries in tier order: blank contents and
// repeated ids are dropped; of two near duplicates the one met first stays,
// unless the later one's content is longer: then the later one takes the
// earlier one's place at the end of the list.
std::vector<Candidate> remove_near_duplicates(const std::vector<Candidate>& sorted);

// Descending score; stable.
void sort_by_score(std::vector<ScoredChunk>& entries);
// Scores of at least 0.9 first, then descending score; stable.
void sort_by_tier(std::vector<ScoredChunk>& entries);

// Whether `b` repeats `a` closely enough to be dropped: same page, chunk
// indexes less than 15 apart, and the shorter lower-cased content inside
// the longer one at more than 70 % of its length. `a_lower` and `b_lower`
// are the lower-cased contents.
bool near_duplicate(const VectorChunk& a, std::string_view a_lower, const VectorChunk& b, std::string_view b_lower);

// The document texts that missing contexts are cut from: those the store
// holds in memory, else those of its library database, read over one
// connection (the caller's, or on first need one kept open between searches),
// each document once.
class ContextCutter {
 public:
  explicit ContextCutter(const document::DocumentStore& documents, platform::sqlite::Connection* conn = nullptr);
  ~ContextCutter();
  ContextCutter(const ContextCutter&) = delete;
  ContextCutter& operator=(const ContextCutter&) = delete;

  // As DocumentStore::extract_context.
  platform::Result<std::tuple<std::string, std::string, std::string>> extract(const std::string& document_id,
                                                                              std::size_t start, std::size_t end,
                                                                              std::size_t before, std::size_t after);

 private:
  const document::DocumentStore& documents_;
  platform::sqlite::Connection* conn_;
  std::optional<connection_cache::Lease> lease_;
  std::unique_ptr<platform::sqlite::Connection> own_;
  std::optional<std::string> open_error_;
  std::unordered_map<std::string, std::optional<std::string>> texts_;
};

// The answer form of a semantic hit: content and present contexts cleaned,
// formatted runs made from the content when absent.
void to_semantic_result_form(VectorChunk& chunk);
// The answer form of a hybrid hit: as above, and missing contexts cut from
// the document's text (five characters each side) when it can be read.
void to_hybrid_result_form(VectorChunk& chunk, ContextCutter& contexts);
void to_hybrid_result_form(VectorChunk& chunk, const document::DocumentStore& documents);

// `embedding`: the query vector, when there is one. `db_path`: given exactly
// when the library is kept on disk.
platform::Result<std::vector<VectorChunk>> hybrid_search(const ChunkMap& chunks,
                                                         std::optional<std::span<const float>> embedding,
                                                         std::string_view query, std::size_t top_k,
                                                         const document::DocumentStore& documents, bool strict,
                                                         const std::optional<std::filesystem::path>& db_path);

// Whether the answer of a library kept on disk, whose first chunk is
// `first`, came from its keyword hits rather than, without any, from the
// query vector alone: every chunk answered from the hits is one, and the
// vector answers only where the keyword scan found none.
bool answered_from_keyword_hits(std::string_view query, std::size_t top_k, bool strict, const VectorChunk& first);

// Whether hybrid search takes the query as short: its vector then serves
// only the fallback of a library kept on disk.
bool is_short_query(std::string_view query);

// Holds the map's read lock until the answer is built.
platform::Result<std::vector<VectorChunk>> semantic_search(const ChunkMap& chunks, std::span<const float> embedding,
                                                           std::size_t top_k);

// A library kept on disk ranked by meaning alone, reading at most `row_cap`
// rows, answered in the semantic result form.
platform::Result<std::vector<VectorChunk>> semantic_search_disk(const std::filesystem::path& db_path,
                                                                std::span<const float> embedding, std::size_t top_k,
                                                                std::optional<std::uint64_t> row_cap);

// The `top_k` best of `scores` (one per item, in item order) by descending
// score, ties in item order, as the first `top_k` of the stable sort would
// give them; a NaN among the scores makes it that sort itself.
std::vector<std::size_t> top_k_positions(const std::vector<float>& scores, std::size_t top_k);

}  // namespace vector_db::search
