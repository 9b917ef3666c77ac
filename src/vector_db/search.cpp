#include "vector_db/search.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>

#include "platform/fs.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "utils/paper_extract/formatting.h"
#include "utils/stable_merge.h"
#include "utils/pdf.h"
#include "app/app_log.h"
#include "vector_db/chunk_terms.h"
#include "vector_db/chunk_vectors.h"
#include "vector_db/connection_cache.h"
#include "vector_db/lock_order.h"
#include "vector_db/search_index.h"
#include "vector_db/storage.h"

namespace vector_db::search {

using platform::Result;
using platform::regex::Regex;
using utils::contains;

namespace {

bool occurs(const Pattern& p, std::string_view text) { return p && p->is_match(text); }

bool in_top_tier(float score) { return score >= hybrid_keyword_scratch::kKeywordHitScore; }

// The share of the query's words a content holds.
float coverage_of(std::size_t present, std::size_t words) {
  return static_cast<float>(present) / static_cast<float>(words);
}

// Whether every word occurs in the text as a plain substring: what a phrase
// or the collapsed query needs of any text it is found in.
bool holds_every_word(std::string_view text, const std::vector<std::string>& words) {
  for (const auto& w : words) {
    if (!contains(text, w)) return false;
  }
  return true;
}

std::vector<std::string_view> split_at_hyphen_or_underscore(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = s.find_first_of("-_", start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// A name found only in the context: the content must still hold a segment of
// it (split at '-' and '_') as a whole word, or be that segment when tiny.
bool name_segment_in_content(std::string_view joined, std::string_view content_lower) {
  const auto segments = split_at_hyphen_or_underscore(joined);
  std::string_view trimmed = platform::text::trim(content_lower);
  if (trimmed.size() >= 3) {
    for (std::string_view segment : segments) {
      if (segment.size() < 2) continue;
      if (occurs(compile_pattern("\\b" + Regex::escape(segment) + "\\b"), content_lower)) return true;
    }
    return false;
  }
  for (std::string_view segment : segments) {
    if (platform::text::equals_ignore_ascii_case(segment, trimmed)) return true;
  }
  return false;
}

std::string db_file_name_for_log(const std::filesystem::path& db_path) {
  std::string name = db_path.filename().string();
  if (name.empty() || !platform::text::is_valid_utf8(name)) return "?";
  return name;
}

const char* bool_text(bool b) { return b ? "true" : "false"; }

void normalise_present_contexts(VectorChunk& chunk) {
  if (chunk.context_before) chunk.context_before = ::utils::pdf::normalize_extracted_pdf_text(*chunk.context_before);
  if (chunk.context_after) chunk.context_after = ::utils::pdf::normalize_extracted_pdf_text(*chunk.context_after);
}

void normalise_content_and_runs(VectorChunk& chunk) {
  chunk.content = ::utils::pdf::normalize_extracted_pdf_text(chunk.content);
  if (!chunk.formatted_segments) {
    chunk.formatted_segments = ::utils::paper_extract::formatting::analyze_text_formatting(chunk.content);
  }
}

template <class T, class Before>
void stable_sort(std::vector<T>& v, Before before) {
  ::utils::stable_merge::stable_merge_sort(v, before);
}

// Tier order on any entry with a `score` reachable through `score_of`.
template <class T, class ScoreOf>
void sort_tier(std::vector<T>& v, ScoreOf score_of) {
  stable_sort(v, [&](const T& a, const T& b) {
    const float sa = score_of(a), sb = score_of(b);
    const bool ta = in_top_tier(sa), tb = in_top_tier(sb);
    if (ta != tb) return ta;
    return sa > sb;
  });
}

// Visits `entries` in order until `visit` answers false. The entries lie
// scattered in memory, so each is fetched sixteen steps ahead and the bytes
// `data_of` names of it (a span of chars) eight steps ahead.
template <class DataOf, class Visit>
void walk(std::span<const ChunkEntry* const> entries, DataOf data_of, Visit visit) {
  constexpr std::size_t kEntryAhead = 16, kDataAhead = 8;
  const std::size_t n = entries.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kEntryAhead < n) __builtin_prefetch(entries[i + kEntryAhead]);
    if (i + kDataAhead < n) {
      const std::span<const char> bytes = data_of(*entries[i + kDataAhead]);
      for (std::size_t at = 0; at < bytes.size(); at += 64) __builtin_prefetch(bytes.data() + at);
    }
    if (!visit(*entries[i])) return;
  }
}

std::span<const char> bytes_of(const std::vector<float>& v) {
  return {reinterpret_cast<const char*>(v.data()), v.size() * sizeof(float)};
}
std::span<const char> bytes_of(std::string_view s) { return std::span<const char>(s.data(), s.size()); }

}  // namespace

// ------------------------------------------------------------ query values, patterns

SingleWordPatterns SingleWordPatterns::build(const QueryValues& q) {
  SingleWordPatterns p;
  if (q.words.size() != 1) return p;
  const std::string& j = q.joined_words;
  p.word_exact_regex = compile_pattern("\\b" + Regex::escape(j) + "\\b");
  if (j.find_first_of("-_") != std::string::npos) p.word_flexible_regex = compile_separator_tolerant(j);
  if (q.proper_noun && j.size() >= 2 && j.ends_with("-r")) {
    p.word_hyphen_regex = compile_pattern("\\b" + Regex::escape(std::string_view(j).substr(0, j.size() - 2)) +
                                          "-r\\w*\\b");
  }
  if (!q.strict && !q.proper_noun && j.size() >= 2) {
    p.word_prefix_regex = compile_pattern("\\b" + Regex::escape(j) + "\\w*");
  }
  return p;
}

FullScanText full_scan_text(const ChunkSearchTexts& texts, const QueryValues& q, const SingleWordPatterns& p) {
  const std::string& j = q.joined_words;
  bool hit = false;
  float coverage = 0.0f;
  if (!j.empty()) {
    // The full text holds the content between two spaces, so whatever is
    // found in the content (a text, or a pattern whose edges are word
    // boundaries) is found in the full text too: testing it alone decides.
    // Every one-word pattern holds J itself, except the separator-tolerant one.
    // A phrase holds every word and, for two ASCII words, the pair; a
    // chunk without context holds in its full text what its content holds.
    // The one word is J: without a hit the content cannot hold it.
    const std::string_view content = texts.content_lower();
    const std::string_view full = texts.full_lower();
    if (q.words.size() >= 2) {
      std::size_t present = 0;
      for (const auto& w : q.words) present += contains(content, w) ? 1 : 0;
      if (q.phrase_regex) {
        bool possible = present == q.words.size() || (texts.has_context() && holds_every_word(full, q.words));
        if (possible && !q.pair_first.empty()) {
          possible = utils::ascii_pair_occurs(full, q.pair_first, q.pair_second);
        }
        hit = possible && occurs(q.phrase_regex, full);
      } else {
        hit = contains(full, j);
      }
      if (!hit) coverage = coverage_of(present, q.words.size());
    } else {
      hit = contains(full, j) || (q.proper_noun && occurs(p.word_flexible_regex, full));
    }
  }
  return {hit, coverage};
}

float full_scan_score(float cos, FullScanText text) {
  if (text.hit) return 0.1f + (cos < kFullScanCloseCosine ? 1.0f : 0.7f * cos + 0.3f);
  return cos < kFullScanCloseCosine ? text.coverage : 0.7f * cos + 0.3f * text.coverage;
}

float full_scan_score(const VectorChunk& chunk, const ChunkSearchTexts& texts, const CosineQuery& cosine,
                      const QueryValues& q, const SingleWordPatterns& p) {
  return full_scan_score(cosine.score(chunk.embedding), full_scan_text(texts, q, p));
}

float full_scan_score(const VectorChunk& chunk, const CosineQuery& cosine, const QueryValues& q,
                      const SingleWordPatterns& p) {
  return full_scan_score(chunk, ChunkSearchTexts(chunk), cosine, q, p);
}

bool keep_entry(float score, const ChunkSearchTexts& t, const QueryValues& q, const SingleWordPatterns& p) {
  const std::string_view content_lower = t.content_lower();
  const std::string_view content_collapsed = t.content_collapsed();
  const std::string_view all_collapsed = t.all_collapsed();
  const std::string& j = q.joined_words;
  if (q.words.size() >= 2) {
    // The phrase and the collapsed query hold every word and, for two ASCII
    // words, the pair; what the collapsed texts hold, the lower-cased ones
    // hold with longer runs of white space.
    // Without context the collapsed whole is the collapsed content between
    // two spaces, where a phrase or a pair is found exactly when it is in
    // the content; a content that collapsing leaves alone is tested once.
    const bool whole_is_content = !t.has_context() && content_collapsed == content_lower;
    if (!q.pair_first.empty() && !utils::ascii_pair_occurs(content_lower, q.pair_first, q.pair_second) &&
        (whole_is_content || !utils::ascii_pair_occurs(all_collapsed, q.pair_first, q.pair_second))) {
      return false;
    }
    if (!holds_every_word(content_lower, q.words) && !holds_every_word(all_collapsed, q.words)) return false;
    if (occurs(q.phrase_regex, content_lower) ||
        (content_collapsed != content_lower && occurs(q.phrase_regex, content_collapsed)) ||
        (t.has_context() && occurs(q.phrase_regex, all_collapsed))) {
      return true;
    }
    if (q.strict) return false;
    return contains(content_collapsed, q.collapsed_query) ||
           contains(normalize_whitespace_collapse(all_collapsed), q.collapsed_query);
  }
  if (q.proper_noun) {
    const Pattern* name_patterns[] = {&p.word_exact_regex, &p.word_flexible_regex, &p.word_hyphen_regex};
    for (const Pattern* pat : name_patterns) {
      if (occurs(*pat, content_lower)) return true;
    }
    bool in_context = false;
    for (const Pattern* pat : name_patterns) in_context = in_context || occurs(*pat, all_collapsed);
    const bool cjk = utils::cjk_substring_hit(j, content_lower, content_collapsed, all_collapsed);
    if (in_context && !cjk) return name_segment_in_content(j, content_lower);
    return cjk;
  }
  auto in_either = [&](const Pattern& pat) { return occurs(pat, content_lower) || occurs(pat, all_collapsed); };
  return in_either(p.word_exact_regex) || in_either(p.word_flexible_regex) || in_either(p.word_prefix_regex) ||
         (!q.strict && j.size() >= 2 &&
          (common_word_token_prefix_match(content_lower, j) || common_word_token_prefix_match(all_collapsed, j))) ||
         utils::cjk_substring_hit(j, content_lower, content_collapsed, all_collapsed) || in_top_tier(score);
}

bool keep_entry(const ScoredChunk& entry, const QueryValues& q, const SingleWordPatterns& p) {
  return keep_entry(entry.first, ChunkSearchTexts(entry.second), q, p);
}

// ------------------------------------------------------------ orders

void sort_by_score(std::vector<ScoredChunk>& entries) {
  stable_sort(entries, [](const ScoredChunk& a, const ScoredChunk& b) { return a.first > b.first; });
}

void sort_by_tier(std::vector<ScoredChunk>& entries) {
  sort_tier(entries, [](const ScoredChunk& e) { return e.first; });
}

std::vector<std::size_t> top_k_positions(const std::vector<float>& scores, std::size_t top_k) {
  std::vector<std::size_t> pos(scores.size());
  for (std::size_t i = 0; i < pos.size(); ++i) pos[i] = i;
  const std::size_t k = std::min(top_k, pos.size());
  const bool has_nan = std::any_of(scores.begin(), scores.end(), [](float s) { return std::isnan(s); });
  if (has_nan) {
    stable_sort(pos, [&](std::size_t a, std::size_t b) { return scores[a] > scores[b]; });
  } else {
    // Without NaN the scores are totally ordered, so ranking by (score, item
    // order) picks exactly the stable sort's first k.
    std::partial_sort(pos.begin(), pos.begin() + static_cast<std::ptrdiff_t>(k), pos.end(),
                      [&](std::size_t a, std::size_t b) { return scores[a] > scores[b] || (scores[a] == scores[b] && a < b); });
  }
  pos.resize(k);
  return pos;
}

bool near_duplicate(const VectorChunk& a, std::string_view a_lower, const VectorChunk& b, std::string_view b_lower) {
  if (a.page_number != b.page_number) return false;
  const auto diff = static_cast<std::int32_t>(a.chunk_index - b.chunk_index);
  if (std::abs(static_cast<std::int64_t>(diff)) >= kNearDuplicateIndexDistance) return false;
  std::string_view shorter = a_lower, longer = b_lower;
  if (shorter.size() > longer.size()) std::swap(shorter, longer);
  if (!contains(longer, shorter)) return false;
  return static_cast<float>(shorter.size()) / static_cast<float>(longer.size()) > kNearDuplicateLengthRatio;
}

std::vector<Candidate> remove_near_duplicates(const std::vector<Candidate>& sorted) {
  std::vector<Candidate> unique;
  std::unordered_set<std::string_view> seen;
  for (const Candidate& e : sorted) {
    const VectorChunk& chunk = *e.chunk;
    if (platform::text::trim(chunk.content).empty()) continue;
    if (seen.count(chunk.id)) continue;
    const std::string_view lower = e.texts->content_lower();
    std::size_t dup = unique.size();
    for (std::size_t k = 0; k < unique.size(); ++k) {
      if (near_duplicate(*unique[k].chunk, unique[k].texts->content_lower(), chunk, lower)) {
        dup = k;
        break;
      }
    }
    if (dup == unique.size()) {
      seen.insert(chunk.id);
      unique.push_back(e);
    } else if (chunk.content.size() > unique[dup].chunk->content.size()) {
      unique.erase(unique.begin() + static_cast<std::ptrdiff_t>(dup));
      seen.insert(chunk.id);
      unique.push_back(e);
    }
  }
  return unique;
}

// ------------------------------------------------------------ result forms

ContextCutter::ContextCutter(const document::DocumentStore& documents, platform::sqlite::Connection* conn)
    : documents_(documents), conn_(conn) {}

ContextCutter::~ContextCutter() = default;

Result<std::tuple<std::string, std::string, std::string>> ContextCutter::extract(const std::string& document_id,
                                                                                  std::size_t start, std::size_t end,
                                                                                  std::size_t before,
                                                                                  std::size_t after) {
  auto it = texts_.find(document_id);
  if (it == texts_.end()) {
    std::optional<std::string> text;
    {
      const auto& held = *documents_.documents();
      std::shared_lock lock(held.lock);
      if (auto found = held.texts.find(document_id); found != held.texts.end()) text = found->second;
    }
    if (!text && documents_.db_path()) {
      if (!conn_ && !open_error_) {
        // A library searched before has a connection waiting; only a file
        // that is not there yet is opened (and made) as the store opens it.
        auto leased = connection_cache::lease(*documents_.db_path());
        if (!leased) {
          open_error_ = "get_document_full_text: " + leased.error();
        } else if (*leased) {
          lease_.emplace(std::move(**leased));
          conn_ = &lease_->conn();
        } else if (auto opened = storage::get_connection(documents_.db_path()); opened) {
          own_ = std::make_unique<platform::sqlite::Connection>(std::move(*opened));
          conn_ = own_.get();
        } else {
          open_error_ = "get_document_full_text: " + opened.error();
        }
      }
      if (open_error_) return platform::err(*open_error_);
      auto stored = storage::get_document_full_text(*conn_, document_id);
      if (!stored) return stored.take_error();
      text = std::move(*stored);
    }
    it = texts_.emplace(document_id, std::move(text)).first;
  }
  if (!it->second) return platform::err("Document " + document_id + " not found");
  return document::slice_with_context(*it->second, start, end, before, after);
}

void to_semantic_result_form(VectorChunk& chunk) {
  normalise_content_and_runs(chunk);
  normalise_present_contexts(chunk);
}

void to_hybrid_result_form(VectorChunk& chunk, ContextCutter& contexts) {
  normalise_content_and_runs(chunk);
  normalise_present_contexts(chunk);
  if (chunk.context_before && chunk.context_after) return;
  auto cut = contexts.extract(chunk.document_id, static_cast<std::size_t>(chunk.start_index),
                              static_cast<std::size_t>(chunk.end_index), 5, 5);
  if (!cut) return;
  if (!chunk.context_before) chunk.context_before = ::utils::pdf::normalize_extracted_pdf_text(std::get<0>(*cut));
  if (!chunk.context_after) chunk.context_after = ::utils::pdf::normalize_extracted_pdf_text(std::get<2>(*cut));
}

void to_hybrid_result_form(VectorChunk& chunk, const document::DocumentStore& documents) {
  ContextCutter contexts(documents);
  to_hybrid_result_form(chunk, contexts);
}

// ------------------------------------------------------------ semantic search

Result<std::vector<VectorChunk>> semantic_search(const ChunkMap& chunks, std::span<const float> embedding,
                                                 std::size_t top_k) {
  std::shared_lock lock(chunks.lock);
  lock_order::Hold hold(lock_order::Rank::Chunks, lock_order::Mode::Read);
  const CosineQuery cosine(embedding);
  const std::vector<const ChunkEntry*>& entries = chunks.chunks.order().entries;
  std::vector<float> scores;
  scores.reserve(entries.size());
  walk(
      entries, [](const ChunkEntry& c) { return bytes_of(c.embedding); },
      [&](const ChunkEntry& chunk) {
        scores.push_back(cosine.score(chunk.embedding));
        return true;
      });
  std::vector<VectorChunk> out;
  for (std::size_t i : top_k_positions(scores, top_k)) {
    out.push_back(*entries[i]);
    to_semantic_result_form(out.back());
  }
  return out;
}

Result<std::vector<VectorChunk>> semantic_search_disk(const std::filesystem::path& db_path,
                                                      std::span<const float> embedding, std::size_t top_k,
                                                      std::optional<std::uint64_t> row_cap) {
  auto found = storage::semantic_search_sqlite_streaming_inner(db_path, embedding, top_k, row_cap);
  if (!found) return found;
  for (auto& c : *found) to_semantic_result_form(c);
  return found;
}

// ------------------------------------------------------------ hybrid search

namespace {

constexpr std::uint32_t kNoHit = 0xFFFFFFFFu;

// Offering one chunk to the matcher costs about as much as the index's
// reading of this many postings.
constexpr std::size_t kPostingsPerOfferedChunk = 64;

// Tier order on candidates.
void sort_by_tier(std::vector<Candidate>& entries) {
  sort_tier(entries, [](const Candidate& e) { return e.score; });
}

// The first `cap` candidates of the tier order. Without NaN the scores are
// totally ordered, so ranking by (tier, score, position) picks exactly the
// stable sort's first `cap` without sorting the rest.
void keep_first_by_tier(std::vector<Candidate>& entries, std::size_t cap) {
  const bool has_nan = std::any_of(entries.begin(), entries.end(), [](const Candidate& e) { return std::isnan(e.score); });
  if (entries.size() <= cap || has_nan) {
    sort_by_tier(entries);
    if (entries.size() > cap) entries.resize(cap);
    return;
  }
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  auto before = [&](std::size_t a, std::size_t b) {
    const float sa = entries[a].score, sb = entries[b].score;
    const bool ta = in_top_tier(sa), tb = in_top_tier(sb);
    if (ta != tb) return ta;
    if (sa != sb) return sa > sb;
    return a < b;
  };
  std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(cap), order.end(), before);
  order.resize(cap);
  std::sort(order.begin(), order.end(), before);
  std::vector<Candidate> first;
  first.reserve(cap);
  for (std::size_t i : order) first.push_back(entries[i]);
  entries = std::move(first);
}

// A library in memory as the full scan reads it: the map's entries in order
// with the index beside them, and the chunks that may hold the query (none:
// any may).
struct MapView {
  const search_index::Index& index;
  const search_index::MapOrder& order;
  const search_index::Index::Candidates* holding = nullptr;
};

// The full scan's entries of the chunks in map order, keyword hits left out
// (`hit_at`: by slot, the hit's place in `union_entries`, or none), each hit
// taking the scan's score when higher unless it reaches 0.9 already. The
// index spares the work it can: a cosine certainly below 0.9 is never
// computed, and a chunk that certainly does not hold the query is no hit and
// its coverage is read from the index when it can say.
void full_scan(const MapView& map, std::span<const float> embedding, const QueryValues& q,
               const SingleWordPatterns& patterns, const std::vector<std::uint32_t>& hit_at,
               std::vector<Candidate>& union_entries) {
  const CosineQuery cosine(embedding);
  const std::vector<std::uint8_t> below = map.index.cosines_certainly_below(embedding, kFullScanCloseCosine);
  std::optional<std::vector<std::uint16_t>> counts;
  if (map.holding && q.words.size() >= 2) counts = map.index.content_word_counts(q.words);
  const search_index::MapOrder& order = map.order;
  union_entries.reserve(union_entries.size() + order.entries.size());
  for (std::size_t i = 0; i < order.entries.size(); ++i) {
    const ChunkEntry& entry = *order.entries[i];
    const std::uint32_t slot = order.slots[i];
    FullScanText text;
    if (!map.holding || map.holding->by_slot[slot]) {
      text = full_scan_text(entry.search_texts(), q, patterns);
    } else if (q.words.size() >= 2) {
      // One word is no hit without J, so without a word its coverage is 0.
      std::size_t present = 0;
      if (counts) {
        present = (*counts)[slot];
      } else {
        for (const auto& w : q.words) present += contains(entry.search_texts().content_lower(), w) ? 1 : 0;
      }
      text.coverage = coverage_of(present, q.words.size());
    }
    const float score = full_scan_score(below[slot] ? 0.0f : cosine.score(entry.embedding), text);
    if (hit_at[slot] == kNoHit) {
      union_entries.push_back({score, &entry, &entry.search_texts(), slot});
    } else if (Candidate& stored = union_entries[hit_at[slot]];
               score > stored.score && stored.score < hybrid_keyword_scratch::kKeywordHitScore) {
      stored.score = score;
    }
  }
}

// The steps after the keyword scan: the union (with the full scan of a
// library in memory for a long query), the keep test, the duplicate removal
// and the page spread; answers the chosen chunks, copied. `hits` are the
// keyword hits in the order found; the map is read-locked by the caller when
// the full scan runs.
std::vector<VectorChunk> choose(const std::vector<Candidate>& hits, const MapView* scan,
                                const std::optional<std::span<const float>>& long_embedding, std::size_t top_k,
                                const QueryValues& q) {
  // 7. The one-word patterns, now that there is something to test.
  const SingleWordPatterns patterns = SingleWordPatterns::build(q);

  // 8. The union.
  std::vector<Candidate> union_entries;
  if (!long_embedding) {
    union_entries = hits;
  } else {
    // Keyword hits first, in the order found (a later hit of an id takes the
    // earlier one's place); then every other chunk of the map, in its order
    // (its keys are the chunks' ids). A keyword hit keeps its 0.9.
    std::unordered_map<std::string_view, std::size_t> by_id;
    for (const Candidate& hit : hits) {
      auto [it, inserted] = by_id.emplace(hit.chunk->id, union_entries.size());
      if (inserted) {
        union_entries.push_back(hit);
      } else {
        union_entries[it->second] = hit;
      }
    }
    if (scan) {
      // Each keyword hit is an entry of the map, so the scan knows it by its slot.
      std::vector<std::uint32_t> hit_at(scan->index.slot_count(), kNoHit);
      for (const auto& [id, at] : by_id) hit_at[union_entries[at].slot] = static_cast<std::uint32_t>(at);
      full_scan(*scan, *long_embedding, q, patterns, hit_at, union_entries);
    }
  }
  keep_first_by_tier(union_entries, kUnionCap);

  // 9-10. The keep test, then the tier order. A chunk that certainly does
  // not hold the query fails it.
  std::vector<Candidate> kept;
  for (const Candidate& e : union_entries) {
    if (scan && scan->holding && !scan->holding->by_slot[e.slot]) continue;
    if (keep_entry(e.score, *e.texts, q, patterns)) kept.push_back(e);
  }
  if (kept.empty()) return {};
  sort_by_tier(kept);

  // 11-12. Near duplicates.
  std::vector<Candidate> unique = remove_near_duplicates(kept);
  sort_by_tier(unique);

  // 13-15. One entry per page first, then the best of the rest.
  std::vector<Candidate> first_per_page, overflow;
  std::unordered_set<std::uint32_t> pages;
  for (const Candidate& e : unique) {
    if (pages.insert(e.chunk->page_number).second) {
      first_per_page.push_back(e);
    } else {
      overflow.push_back(e);
    }
  }
  sort_by_tier(overflow);
  for (const Candidate& e : overflow) {
    if (first_per_page.size() >= top_k) break;
    first_per_page.push_back(e);
  }
  sort_by_tier(first_per_page);
  if (first_per_page.size() > top_k) first_per_page.resize(top_k);

  std::vector<VectorChunk> out;
  out.reserve(first_per_page.size());
  for (const Candidate& e : first_per_page) out.push_back(*e.chunk);
  return out;
}

}  // namespace

bool answered_from_keyword_hits(std::string_view query, std::size_t top_k, bool strict, const VectorChunk& first) {
  auto scratch = build_hybrid_keyword_scratch(query, strict, top_k, std::nullopt, HyphenTail::AllTrailing);
  if (!scratch) return false;
  std::vector<ScoredChunk> hits;
  scratch->process_chunk(first, hits);
  return !hits.empty();
}

bool is_short_query(std::string_view query) { return platform::text::trim(query).size() < kShortQueryBytes; }

Result<std::vector<VectorChunk>> hybrid_search(const ChunkMap& chunks, std::optional<std::span<const float>> embedding,
                                               std::string_view query, std::size_t top_k,
                                               const document::DocumentStore& documents, bool strict,
                                               const std::optional<std::filesystem::path>& db_path) {
  // 1. The chunk count, read before anything else can fail or answer.
  std::uint64_t chunk_count = 0;
  // A library on disk is read over one connection kept open between
  // searches (none when its file does not exist: nothing is read then).
  std::optional<connection_cache::Lease> lease;
  if (db_path) {
    auto leased = connection_cache::lease(*db_path);
    if (!leased) return leased.take_error();
    if (*leased) {
      lease.emplace(std::move(**leased));
      // A library from before the vectors were kept apart is moved over once.
      if (!chunk_vectors::all_apart(lease->conn())) chunk_vectors::schedule_migration(*db_path);
      auto n = storage::count_vector_chunks_cached(lease->conn(), *db_path);
      if (!n) return n.take_error();
      chunk_count = *n;
    }
  } else {
    std::shared_lock lock(chunks.lock);
    lock_order::Hold hold(lock_order::Rank::Chunks, lock_order::Mode::Read);
    chunk_count = chunks.chunks.size();
  }

  // 2-3. The query.
  const std::string_view trimmed = platform::text::trim(query);
  if (trimmed.empty()) return std::vector<VectorChunk>{};
  const bool short_query = is_short_query(trimmed);
  std::optional<std::span<const float>> long_embedding;
  if (embedding && !short_query) long_embedding = embedding;
  const QueryValues q = QueryValues::from(trimmed, strict);

  std::vector<VectorChunk> chosen;
  if (!db_path) {
    // 4. The keyword scan of the map, which stays read-locked until the
    // chosen chunks are copied: the candidates point into it. Only the
    // chunks that the index says may hold the query are offered, in the
    // map's order; none of the others could be a hit.
    std::vector<Candidate> hits;
    std::shared_lock lock(chunks.lock);
    lock_order::Hold hold(lock_order::Rank::Chunks, lock_order::Mode::Read);
    MapView map{chunks.chunks.index(), chunks.chunks.order()};
    std::optional<search_index::Index::Candidates> holding;
    if (!q.words.empty()) {
      auto scratch = build_hybrid_keyword_scratch(trimmed, strict, top_k, std::nullopt, HyphenTail::AllTrailing);
      if (!scratch) return scratch.take_error();
      bool full = false;
      auto offer = [&](const ChunkEntry& entry) {
        if (!scratch->may_hit(entry.search_texts())) return true;
        hybrid_keyword_scratch::ChunkKeywordLowerCache view(entry.search_texts());
        if (!scratch->matches(view, view.content_lower())) return true;
        hits.push_back({hybrid_keyword_scratch::kKeywordHitScore, &entry, &entry.search_texts(), entry.slot()});
        full = scratch->is_full_count(hits.size());
        return !full;
      };
      auto text_of = [](const ChunkEntry& e) { return bytes_of(e.search_texts().content_lower()); };
      const auto lookup = q.words.size() >= 2 ? map.index.look_up_phrase(q.query_lower, q.words)
                                              : map.index.look_up(scratch->required_text);
      // Words found in many places are often found in the first chunks:
      // the map's first chunks are offered one by one for about what the
      // index would cost, and the index is asked only when the hits are not
      // complete by then, for the chunks after them. Both offer the same
      // chunks in the same order, so the hits are the same. A search that
      // may score every chunk afterwards asks the index at once: it needs
      // the index's answer for every chunk.
      std::size_t walked = 0;
      const bool may_scan_all = long_embedding && chunk_count <= kFullScanMaxChunks;
      if (lookup && !may_scan_all) {
        walked = std::min(map.order.entries.size(), lookup->cost / kPostingsPerOfferedChunk);
        walk(std::span<const ChunkEntry* const>(map.order.entries).first(walked), text_of, offer);
      }
      if (!full && lookup) {
        holding = map.index.candidates(map.order, *lookup);
        map.holding = &*holding;
        const auto from = std::lower_bound(holding->positions.begin(), holding->positions.end(), walked);
        for (auto at = from; at != holding->positions.end(); ++at) {
          if (!offer(*map.order.entries[*at])) break;
        }
      } else if (!lookup) {
        walk(map.order.entries, text_of, offer);
      }
    }
    // 6. Nothing found by keywords.
    if (hits.empty()) return std::vector<VectorChunk>{};
    const bool scan_all = long_embedding && chunk_count <= kFullScanMaxChunks && hits.size() <= kFullScanMaxHits;
    chosen = choose(hits, scan_all ? &map : nullptr, long_embedding, top_k, q);
  } else {
    // 4. The keyword scan of the rows.
    std::vector<ScoredChunk> hits;
    std::size_t keyword_cap = 0;
    if (!q.words.empty()) {
      auto scratch = build_hybrid_keyword_scratch(trimmed, strict, top_k, std::nullopt, HyphenTail::AllTrailing);
      if (!scratch) return scratch.take_error();
      keyword_cap = scratch->keyword_cap;
      std::uint64_t rows = 0;
      auto visit = [&](VectorChunk chunk) {
        ++rows;
        if (scratch->process_chunk(chunk, hits)) return storage::ScanControl::Stop;
        if (rows >= kDiskKeywordScanRowCap) {
          app::app_log::app_log("[search] hybrid disk: keyword scan stopped at " + std::to_string(kDiskKeywordScanRowCap) +
                           " chunks (cap), hits_so_far=" + std::to_string(hits.size()) +
                           " max_collect=" + std::to_string(keyword_cap));
          return storage::ScanControl::Stop;
        }
        return storage::ScanControl::Continue;
      };
      // The terms index names the rows that may hit, in storage order; the
      // matcher decides them as the scan would. Past the row cap the scan's
      // own stop decides, so only the scan serves there.
      bool scanned = false;
      if (chunk_count < kDiskKeywordScanRowCap) {
        if (auto expr = chunk_terms::match_expression(*scratch)) {
          auto found = expr->empty() || !lease ? Result<bool>(true)
                                               : storage::for_each_candidate_chunk(lease->conn(), *db_path, *expr, visit);
          if (!found) return found.take_error();
          scanned = *found;
        }
      }
      if (!scanned) {
        if (auto r = storage::for_each_vector_chunk_no_embedding(*db_path, visit); !r) return r.take_error();
      }
    }

    // 5. Vectors of the hits, for the union with a long query.
    if (long_embedding && !hits.empty()) {
      auto r = lease ? storage::hydrate_vector_chunk_embeddings(lease->conn(), hits)
                     : storage::hydrate_vector_chunk_embeddings(*db_path, hits);
      if (!r) return r.take_error();
    }

    // 6. Nothing found by keywords.
    if (hits.empty()) {
      if (embedding) {
        app::app_log::app_log("[search] hybrid disk: 0 keyword hits \xE2\x86\x92 semantic_sqlite fallback db=" +
                         db_file_name_for_log(*db_path) + " top_k=" + std::to_string(top_k) +
                         " rows_cap=" + std::to_string(kDiskFallbackRowCap) +
                         " query_chars=" + std::to_string(platform::text::char_count(trimmed)) +
                         " short_query=" + bool_text(short_query));
        return semantic_search_disk(*db_path, *embedding, top_k, kDiskFallbackRowCap);
      }
      if (!q.words.empty()) {
        app::app_log::app_log(
            "[search] hybrid disk: 0 keyword hits and no semantic fallback (no embedding \xE2\x80\x94 e.g. "
            "keyword_search API) query=" +
            platform::fs::debug_quote(trimmed));
      }
      return std::vector<VectorChunk>{};
    }
    std::vector<ChunkSearchTexts> texts;
    texts.reserve(hits.size());
    std::vector<Candidate> candidates;
    candidates.reserve(hits.size());
    for (const auto& [score, chunk] : hits) {
      texts.emplace_back(chunk);
      candidates.push_back({score, &chunk, &texts.back()});
    }
    chosen = choose(candidates, nullptr, long_embedding, top_k, q);
  }

  ContextCutter contexts(documents, lease ? &lease->conn() : nullptr);
  for (auto& c : chosen) to_hybrid_result_form(c, contexts);
  return chosen;
}

}  // namespace vector_db::search
