#pragma once
// Keyword matching: a query prepared once (`HybridKeywordScratch`) decides
// whether a chunk holds the query's words, phrase, name or CJK term, and
// collects the chunks that do as hits with the fixed keyword score 0.9.
//
// Matching runs on lower-cased text (full Unicode lower case). A chunk's
// lower-cased view (`ChunkKeywordLowerCache`) is made once per chunk and
// shared by every query tested against it; its white-space-collapsed texts
// are made only when a test first needs them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/regex.h"
#include "platform/result.h"
#include "vector_db/vector_chunk.h"

namespace vector_db::hybrid_keyword_scratch {

using Pattern = std::optional<platform::regex::Regex>;

// The fixed score of every keyword hit.
inline constexpr float kKeywordHitScore = 0.9f;

// The lower-cased view of one chunk that every query of a scan tests: the
// texts a library's map keeps beside the chunk, or texts made for a chunk
// read from disk, whose collapsed ones are made when a test first needs them.
class ChunkKeywordLowerCache {
 public:
  static ChunkKeywordLowerCache from_chunk_light(const VectorChunk& chunk);
  // A view of texts made already, collapsed ones included.
  explicit ChunkKeywordLowerCache(const ChunkSearchTexts& made) : made_(&made) {}

  const ChunkSearchTexts& texts() const { return made_ ? *made_ : own_; }
  std::string_view content_lower() const { return texts().content_lower(); }
  bool has_context() const { return texts().has_context(); }
  const ChunkSearchTexts& ensure_collapsed();

 private:
  ChunkKeywordLowerCache() = default;
  ChunkSearchTexts own_;
  const ChunkSearchTexts* made_ = nullptr;
};

struct HybridKeywordScratch {
  std::string query_lower;
  std::string joined_words;
  std::string collapsed_query;
  std::vector<std::string> words;
  std::vector<std::string> phrase_words;
  Pattern phrase_regex;
  Pattern proper_exact_regex;
  Pattern proper_flexible_regex;
  Pattern proper_hyphen_regex;
  Pattern prefix_regex;
  Pattern common_exact_regex;
  Pattern common_flexible_regex;
  std::size_t keyword_cap = 0;
  bool proper_noun = false;
  bool allow_prefix_matching = true;

  // A lower-cased text that every hit holds in its content or a context
  // (the first word up to its first '-' or '_'); empty without a word.
  std::string required_text;
  // With two or more ASCII words: the first two, which a chunk without
  // context must hold as a phrase (the second starting with a letter, digit
  // or '_'); otherwise empty.
  std::string pair_first;
  std::string pair_second;

  // Tests one chunk against the query; on a hit appends (0.9, a copy of the
  // chunk) to `hits`. `raw_text` is the view's `content_lower`. Answers
  // whether `hits` holds `keyword_cap` entries (the caller stops offering
  // chunks for this query).
  bool process_chunk_cached(const VectorChunk& chunk, ChunkKeywordLowerCache& view, std::string_view raw_text,
                            std::vector<ScoredChunk>& hits) const;
  // Whether the chunk seen through `view` is a hit, whatever the hit list holds.
  bool matches(ChunkKeywordLowerCache& view, std::string_view raw_text) const;
  // The same, building the view itself, and only when the chunk's raw texts
  // may hold a hit.
  bool process_chunk(const VectorChunk& chunk, std::vector<ScoredChunk>& hits) const;

  // False only when no test can hit the chunk; decided on the raw texts
  // without lower-casing where possible.
  bool may_hit_raw(const VectorChunk& chunk) const;
  // The same on texts lower-cased already.
  bool may_hit(const ChunkSearchTexts& texts) const;
  bool is_full(const std::vector<ScoredChunk>& hits) const { return is_full_count(hits.size()); }
  bool is_full_count(std::size_t hits) const { return hits >= keyword_cap; }
};

}  // namespace vector_db::hybrid_keyword_scratch

namespace vector_db::search {

using hybrid_keyword_scratch::HybridKeywordScratch;
using hybrid_keyword_scratch::Pattern;

// What the hybrid rules read of the query, computed once per search.
struct QueryValues {
  std::string query_lower;
  bool proper_noun = false;
  std::vector<std::string> words;
  std::string joined_words;
  std::string collapsed_query;
  Pattern phrase_regex;
  bool strict = false;
  // With two or more ASCII words: the first two, which every phrase match
  // holds with a run of separators between them (the second starting with a
  // letter, digit or '_'); otherwise empty.
  std::string pair_first;
  std::string pair_second;

  static QueryValues from(std::string_view trimmed_query, bool strict);
};

// Lower-case query text to its words: split at white space and at the five
// marks U+FF0C U+FF1A U+FF1B U+3001 U+3002, punctuation trimmed from each
// segment, empty segments dropped; order and duplicates kept.
std::vector<std::string> normalize_query_words(std::string_view query_lower);

// Removes from both ends every character that is not alphanumeric, '_' or '-'.
std::string trim_word_punctuation(std::string_view word);

// For two or more words: the words (each whole-word unless it is a CJK word)
// joined by a run of white space or punctuation.
Pattern compile_keyword_phrase_regex(const std::vector<std::string>& words);

// For exactly one word that is not a proper noun: the whole-word pattern and,
// when the word holds '-' or '_', the separator-tolerant one.
std::pair<Pattern, Pattern> compile_single_word_common_regexes(std::string_view joined, std::size_t n_words,
                                                               bool proper_noun);

// The compiled pattern, or nothing when it does not compile. Compiled
// patterns are kept (the last few hundred) and shared between searches.
Pattern compile_pattern(const std::string& pattern);
inline constexpr std::size_t kKeptPatterns = 512;

// `\b`, the text with each '-' and '_' as a run of white space, hyphens and
// underscores (other characters escaped), `\b`.
Pattern compile_separator_tolerant(std::string_view joined);

// The most hits kept for one query in one library scan, from the depth and
// the number of queries prepared together (none: 1).
std::size_t keyword_cap_for(std::size_t depth, std::optional<std::size_t> query_count);

// How the hyphenated proper-noun pattern treats a word ending in "-r": the
// matcher removes the final "-r" only; hybrid search removes every trailing one.
enum class HyphenTail { FinalOnly, AllTrailing };

// "empty query" for a blank query.
platform::Result<HybridKeywordScratch> build_hybrid_keyword_scratch(std::string_view query, bool strict_common_word_match,
                                                                    std::size_t depth,
                                                                    std::optional<std::size_t> query_count,
                                                                    HyphenTail tail = HyphenTail::FinalOnly);

}  // namespace vector_db::search
