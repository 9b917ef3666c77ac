#include "vector_db/search.h"

#include <algorithm>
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
#include "vector_db/app_log.h"
#include "vector_db/lock_order.h"
#include "vector_db/storage.h"

namespace vector_db::search {

using platform::Result;
using platform::regex::Regex;

namespace {

bool occurs(const Pattern& p, std::string_view text) { return p && p->is_match(text); }
bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

Pattern compile_pattern(const std::string& pattern) {
  auto r = Regex::compile(pattern);
  if (!r) return std::nullopt;
  return std::move(r).value();
}

bool in_top_tier(float score) { return score >= hybrid_keyword_scratch::kKeywordHitScore; }

std::string lower_or_empty(const std::optional<std::string>& text) {
  return text ? utils::lower_full(*text) : std::string();
}

// The lower-cased and collapsed texts of the keep test.
struct KeepTexts {
  std::string content_lower;
  std::string content_collapsed;
  std::string all_collapsed;
  explicit KeepTexts(const VectorChunk& c)
      : content_lower(utils::lower_full(c.content)), content_collapsed(normalize_whitespace_collapse(content_lower)) {
    all_collapsed = normalize_whitespace_collapse(lower_or_empty(c.context_before)) + " " + content_collapsed + " " +
                    normalize_whitespace_collapse(lower_or_empty(c.context_after));
  }
};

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

// One candidate of the union: its score and either a keyword hit (moved
// out later) or a chunk of the map, read while the map stays locked.
struct UnionEntry {
  float score;
  const VectorChunk* chunk;
  std::size_t hit = SIZE_MAX;  // index into the keyword hits, or none
};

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

// Visits the chunks of the map in its order until `visit` answers false. The
// map's nodes and their texts and vectors lie scattered in memory, so while
// one chunk is visited the node two ahead and the data (`data_of`) of the
// next one are fetched. The caller holds the map's lock.
template <class DataOf, class Visit>
void for_each_prefetched(const ChunkMap& chunks, DataOf data_of, Visit visit) {
  const auto end = chunks.chunks.end();
  auto ahead = chunks.chunks.begin();
  for (int i = 0; i < 2 && ahead != end; ++i) ++ahead;
  for (auto it = chunks.chunks.begin(); it != end; ++it) {
    if (ahead != end) {
      __builtin_prefetch(&*ahead);
      ++ahead;
    }
    if (auto next = std::next(it); next != end) {
      const char* data = static_cast<const char*>(data_of(next->second));
      __builtin_prefetch(data);
      __builtin_prefetch(data + 64);
    }
    if (!visit(it->second)) return;
  }
}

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

float full_scan_score(const VectorChunk& chunk, const CosineQuery& cosine, const QueryValues& q,
                      const SingleWordPatterns& p) {
  const float cos = cosine.score(chunk.embedding);
  const std::string& j = q.joined_words;
  bool hit = false;
  float coverage = 0.0f;
  if (!j.empty()) {
    const std::string content = utils::lower_full(chunk.content);
    const std::string full = lower_or_empty(chunk.context_before) + " " + content + " " +
                             lower_or_empty(chunk.context_after);
    auto in_either = [&](const Pattern& pat) { return occurs(pat, content) || occurs(pat, full); };
    auto contains_j = [&] { return contains(content, j) || contains(full, j); };
    if (q.words.size() >= 2) {
      hit = q.phrase_regex ? in_either(q.phrase_regex) : contains_j();
    } else if (q.proper_noun) {
      hit = in_either(p.word_exact_regex) || in_either(p.word_flexible_regex) || contains_j();
    } else if (in_either(p.word_exact_regex)) {
      hit = true;
    } else if (q.strict) {
      hit = contains_j();
    } else {
      hit = in_either(p.word_prefix_regex) ||
            (j.size() >= 2 && (common_word_token_prefix_match(content, j) || common_word_token_prefix_match(full, j))) ||
            contains_j();
    }
    if (!hit) {
      std::size_t present = 0;
      for (const auto& w : q.words) present += contains(content, w) ? 1 : 0;
      coverage = static_cast<float>(present) / static_cast<float>(q.words.size());
    }
  }
  if (hit) return 0.1f + (cos < 0.9f ? 1.0f : 0.7f * cos + 0.3f);
  return cos < 0.9f ? coverage : 0.7f * cos + 0.3f * coverage;
}

bool keep_entry(const ScoredChunk& entry, const QueryValues& q, const SingleWordPatterns& p) {
  const KeepTexts t(entry.second);
  const std::string& j = q.joined_words;
  if (q.words.size() >= 2) {
    if (occurs(q.phrase_regex, t.content_lower) || occurs(q.phrase_regex, t.content_collapsed) ||
        occurs(q.phrase_regex, t.all_collapsed)) {
      return true;
    }
    if (q.strict) return false;
    return contains(t.content_collapsed, q.collapsed_query) ||
           contains(normalize_whitespace_collapse(t.all_collapsed), q.collapsed_query);
  }
  if (q.proper_noun) {
    const Pattern* name_patterns[] = {&p.word_exact_regex, &p.word_flexible_regex, &p.word_hyphen_regex};
    for (const Pattern* pat : name_patterns) {
      if (occurs(*pat, t.content_lower)) return true;
    }
    bool in_context = false;
    for (const Pattern* pat : name_patterns) in_context = in_context || occurs(*pat, t.all_collapsed);
    const bool cjk = utils::cjk_substring_hit(j, t.content_lower, t.content_collapsed, t.all_collapsed);
    if (in_context && !cjk) return name_segment_in_content(j, t.content_lower);
    return cjk;
  }
  auto in_either = [&](const Pattern& pat) { return occurs(pat, t.content_lower) || occurs(pat, t.all_collapsed); };
  return in_either(p.word_exact_regex) || in_either(p.word_flexible_regex) || in_either(p.word_prefix_regex) ||
         (!q.strict && j.size() >= 2 &&
          (common_word_token_prefix_match(t.content_lower, j) || common_word_token_prefix_match(t.all_collapsed, j))) ||
         utils::cjk_substring_hit(j, t.content_lower, t.content_collapsed, t.all_collapsed) || in_top_tier(entry.first);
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

// ------------------------------------------------------------ result forms

void to_semantic_result_form(VectorChunk& chunk) {
  normalise_content_and_runs(chunk);
  normalise_present_contexts(chunk);
}

void to_hybrid_result_form(VectorChunk& chunk, const document::DocumentStore& documents) {
  normalise_content_and_runs(chunk);
  normalise_present_contexts(chunk);
  if (chunk.context_before && chunk.context_after) return;
  auto cut = documents.extract_context(chunk.document_id, static_cast<std::size_t>(chunk.start_index),
                                       static_cast<std::size_t>(chunk.end_index), 5, 5);
  if (!cut) return;
  if (!chunk.context_before) chunk.context_before = ::utils::pdf::normalize_extracted_pdf_text(std::get<0>(*cut));
  if (!chunk.context_after) chunk.context_after = ::utils::pdf::normalize_extracted_pdf_text(std::get<2>(*cut));
}

// ------------------------------------------------------------ semantic search

Result<std::vector<VectorChunk>> semantic_search(const ChunkMap& chunks, std::span<const float> embedding,
                                                 std::size_t top_k) {
  std::shared_lock lock(chunks.lock);
  lock_order::Hold hold(lock_order::Rank::Chunks, lock_order::Mode::Read);
  const CosineQuery cosine(embedding);
  std::vector<const VectorChunk*> items;
  std::vector<float> scores;
  items.reserve(chunks.chunks.size());
  scores.reserve(chunks.chunks.size());
  for_each_prefetched(
      chunks, [](const VectorChunk& c) { return static_cast<const void*>(c.embedding.data()); },
      [&](const VectorChunk& chunk) {
        items.push_back(&chunk);
        scores.push_back(cosine.score(chunk.embedding));
        return true;
      });
  std::vector<VectorChunk> out;
  for (std::size_t i : top_k_positions(scores, top_k)) {
    out.push_back(*items[i]);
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

Result<std::vector<VectorChunk>> hybrid_search(const ChunkMap& chunks, std::optional<std::span<const float>> embedding,
                                               std::string_view query, std::size_t top_k,
                                               const document::DocumentStore& documents, bool strict,
                                               const std::optional<std::filesystem::path>& db_path) {
  // 1. The chunk count, read before anything else can fail or answer.
  std::uint64_t chunk_count = 0;
  if (db_path) {
    auto n = storage::count_vector_chunks(*db_path);
    if (!n) return n.take_error();
    chunk_count = *n;
  } else {
    std::shared_lock lock(chunks.lock);
    lock_order::Hold hold(lock_order::Rank::Chunks, lock_order::Mode::Read);
    chunk_count = chunks.chunks.size();
  }

  // 2-3. The query.
  const std::string_view trimmed = platform::text::trim(query);
  if (trimmed.empty()) return std::vector<VectorChunk>{};
  const bool short_query = trimmed.size() < kShortQueryBytes;
  const bool long_embedding = embedding.has_value() && !short_query;
  const QueryValues q = QueryValues::from(trimmed, strict);

  // 4. Keyword scan.
  std::vector<ScoredChunk> hits;
  if (!q.words.empty()) {
    auto scratch = build_hybrid_keyword_scratch(trimmed, strict, top_k, std::nullopt, HyphenTail::AllTrailing);
    if (!scratch) return scratch.take_error();
    if (!db_path) {
      std::shared_lock lock(chunks.lock);
      lock_order::Hold hold(lock_order::Rank::Chunks, lock_order::Mode::Read);
      for_each_prefetched(
          chunks, [](const VectorChunk& c) { return static_cast<const void*>(c.content.data()); },
          [&](const VectorChunk& chunk) { return !scratch->process_chunk(chunk, hits); });
    } else {
      std::uint64_t rows = 0;
      auto scanned = storage::for_each_vector_chunk_no_embedding(*db_path, [&](VectorChunk chunk) {
        ++rows;
        if (scratch->process_chunk(chunk, hits)) return storage::ScanControl::Stop;
        if (rows >= kDiskKeywordScanRowCap) {
          app_log::app_log("[search] hybrid disk: keyword scan stopped at " + std::to_string(kDiskKeywordScanRowCap) +
                           " chunks (cap), hits_so_far=" + std::to_string(hits.size()) +
                           " max_collect=" + std::to_string(scratch->keyword_cap));
          return storage::ScanControl::Stop;
        }
        return storage::ScanControl::Continue;
      });
      if (!scanned) return scanned.take_error();
    }
  }

  // 5. Vectors of disk hits, for the union with a long query.
  if (db_path && long_embedding && !hits.empty()) {
    if (auto r = storage::hydrate_vector_chunk_embeddings(*db_path, hits); !r) return r.take_error();
  }

  // 6. Nothing found by keywords.
  if (hits.empty()) {
    if (db_path && embedding) {
      app_log::app_log("[search] hybrid disk: 0 keyword hits \xE2\x86\x92 semantic_sqlite fallback db=" +
                       db_file_name_for_log(*db_path) + " top_k=" + std::to_string(top_k) +
                       " rows_cap=" + std::to_string(kDiskFallbackRowCap) +
                       " query_chars=" + std::to_string(platform::text::char_count(trimmed)) +
                       " short_query=" + bool_text(short_query));
      return semantic_search_disk(*db_path, *embedding, top_k, kDiskFallbackRowCap);
    }
    if (db_path && !q.words.empty()) {
      app_log::app_log(
          "[search] hybrid disk: 0 keyword hits and no semantic fallback (no embedding \xE2\x80\x94 e.g. "
          "keyword_search API) query=" +
          platform::fs::debug_quote(trimmed));
    }
    return std::vector<VectorChunk>{};
  }

  // 7. The one-word patterns, now that there is something to test.
  const SingleWordPatterns patterns = SingleWordPatterns::build(q);

  // 8. The union of keyword hits and, for a long query on a small library
  // in memory, every chunk scored by the full scan.
  std::vector<ScoredChunk> union_entries;
  const bool full_scan = long_embedding && !db_path && chunk_count <= kFullScanMaxChunks && !hits.empty() &&
                         hits.size() <= kFullScanMaxHits;
  if (!long_embedding) {
    sort_by_score(hits);
    if (hits.size() > kUnionCap) hits.resize(kUnionCap);
    union_entries = std::move(hits);
  } else {
    std::vector<UnionEntry> merged;
    std::unordered_map<std::string_view, std::size_t> by_id;
    merged.reserve(hits.size());
    for (std::size_t i = 0; i < hits.size(); ++i) {
      auto [it, inserted] = by_id.emplace(hits[i].second.id, merged.size());
      if (inserted) {
        merged.push_back({hits[i].first, &hits[i].second, i});
      } else {
        merged[it->second] = {hits[i].first, &hits[i].second, i};
      }
    }
    // The map stays read-locked until the kept entries are copied, so only
    // they are copied.
    std::shared_lock<std::shared_mutex> lock(chunks.lock, std::defer_lock);
    std::optional<lock_order::Hold> hold;
    if (full_scan) {
      lock.lock();
      hold.emplace(lock_order::Rank::Chunks, lock_order::Mode::Read);
      const CosineQuery cosine(*embedding);
      merged.reserve(merged.size() + chunks.chunks.size());
      for (const auto& [id, chunk] : chunks.chunks) {
        const float score = full_scan_score(chunk, cosine, q, patterns);
        auto [it, inserted] = by_id.emplace(chunk.id, merged.size());
        if (inserted) {
          merged.push_back({score, &chunk});
        } else if (UnionEntry& stored = merged[it->second]; score > stored.score && stored.score < 0.9f) {
          stored.score = score;
        }
      }
    }
    sort_tier(merged, [](const UnionEntry& e) { return e.score; });
    if (merged.size() > kUnionCap) merged.resize(kUnionCap);
    union_entries.reserve(merged.size());
    for (const UnionEntry& e : merged) {
      if (e.hit != SIZE_MAX) {
        union_entries.emplace_back(e.score, std::move(hits[e.hit].second));
      } else {
        union_entries.emplace_back(e.score, *e.chunk);
      }
    }
  }

  // 9-10. The keep test, then the tier order.
  std::vector<ScoredChunk> kept;
  for (auto& e : union_entries) {
    if (keep_entry(e, q, patterns)) kept.push_back(std::move(e));
  }
  if (kept.empty()) return std::vector<VectorChunk>{};
  sort_by_tier(kept);

  // 11. Near duplicates: a longer repeat replaces the kept one and moves to
  // the end; any other repeat is dropped.
  std::vector<ScoredChunk> unique;
  std::vector<std::string> unique_lower;
  std::unordered_set<std::string> seen;
  for (auto& e : kept) {
    if (platform::text::trim(e.second.content).empty()) continue;
    if (seen.count(e.second.id)) continue;
    std::string lower = utils::lower_full(e.second.content);
    std::size_t dup = unique.size();
    for (std::size_t k = 0; k < unique.size(); ++k) {
      if (near_duplicate(unique[k].second, unique_lower[k], e.second, lower)) {
        dup = k;
        break;
      }
    }
    if (dup == unique.size()) {
      seen.insert(e.second.id);
      unique.push_back(std::move(e));
      unique_lower.push_back(std::move(lower));
    } else if (e.second.content.size() > unique[dup].second.content.size()) {
      unique.erase(unique.begin() + static_cast<std::ptrdiff_t>(dup));
      unique_lower.erase(unique_lower.begin() + static_cast<std::ptrdiff_t>(dup));
      seen.insert(e.second.id);
      unique.push_back(std::move(e));
      unique_lower.push_back(std::move(lower));
    }
  }
  sort_by_tier(unique);

  // 13-15. One entry per page first, then the best of the rest.
  std::vector<ScoredChunk> first_per_page, overflow;
  std::unordered_set<std::uint32_t> pages;
  for (auto& e : unique) {
    if (pages.insert(e.second.page_number).second) {
      first_per_page.push_back(std::move(e));
    } else {
      overflow.push_back(std::move(e));
    }
  }
  sort_by_tier(overflow);
  for (auto& e : overflow) {
    if (first_per_page.size() >= top_k) break;
    first_per_page.push_back(std::move(e));
  }
  sort_by_tier(first_per_page);
  if (first_per_page.size() > top_k) first_per_page.resize(top_k);

  std::vector<VectorChunk> out;
  out.reserve(first_per_page.size());
  for (auto& e : first_per_page) {
    out.push_back(std::move(e.second));
    to_hybrid_result_form(out.back(), documents);
  }
  return out;
}

}  // namespace vector_db::search
