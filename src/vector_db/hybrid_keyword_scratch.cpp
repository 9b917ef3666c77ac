/*
 * Turns a query into a keyword matcher and tests chunks against it. `build_hybrid_keyword_scratch`
 * splits the query into words, compiles the patterns that suit its kind (phrase, single proper
 * noun, single common word) and derives a text that a matching chunk must contain. `process_chunk`
 * then goes from cheap to costly: a screening of the raw text, lower-casing, and at last
 * `matches`, which collapses whitespace only when a test needs it. Compiled patterns are shared
 * between searches through one map guarded by a mutex.
 */
#include "vector_db/hybrid_keyword_scratch.h"

#include <limits>
#include <mutex>
#include <unordered_map>

#include "platform/text.h"
#include "platform/unicode.h"
#include "vector_db/utils.h"

namespace vector_db::hybrid_keyword_scratch {

namespace uni = platform::unicode;
using utils::contains;
using utils::normalize_whitespace_collapse;

namespace {

// An absent pattern matches nothing, so a rule that does not apply to the query, or whose pattern
// failed to compile, simply drops out.
bool occurs(const Pattern& p, std::string_view text) { return p && p->is_match(text); }


}  // namespace

ChunkKeywordLowerCache ChunkKeywordLowerCache::from_chunk_light(const VectorChunk& chunk) {
  ChunkKeywordLowerCache v;
  v.own_ = ChunkSearchTexts::lowered(chunk);
  return v;
}

// The collapsed forms are made on demand, so that a chunk refused earlier does not pay for them.
// When `made_` is set, `own_` is left as it is.
const ChunkSearchTexts& ChunkKeywordLowerCache::ensure_collapsed() {
  if (!made_) own_.collapse();
  return texts();
}

// False is final, true only means that the full test is worth running. The word pair is looked for
// in the content alone, so it cannot rule out a chunk with context, where the match may lie in the
// text around it.
bool HybridKeywordScratch::may_hit_raw(const VectorChunk& chunk) const {
  if (words.empty()) return false;
  const bool has_context = chunk.context_before || chunk.context_after;
  if (!has_context && !pair_first.empty()) return utils::raw_text_may_contain_pair(chunk.content, pair_first, pair_second);
  if (required_text.empty()) return true;
  if (utils::raw_text_may_contain_lowered(chunk.content, required_text)) return true;
  if (chunk.context_before && utils::raw_text_may_contain_lowered(*chunk.context_before, required_text)) return true;
  return chunk.context_after && utils::raw_text_may_contain_lowered(*chunk.context_after, required_text);
}

// The same screening for a caller that already holds the lowered texts.
bool HybridKeywordScratch::may_hit(const ChunkSearchTexts& texts) const {
  if (words.empty()) return false;
  if (!texts.has_context() && !pair_first.empty()) {
    return utils::ascii_pair_occurs(texts.content_lower(), pair_first, pair_second);
  }
  return required_text.empty() || contains(texts.full_lower(), required_text);
}

// The result tells whether `hits` is full and the caller can stop, not whether this chunk matched.
bool HybridKeywordScratch::process_chunk(const VectorChunk& chunk, std::vector<ScoredChunk>& hits) const {
  if (is_full(hits)) return true;
  if (!may_hit_raw(chunk)) return false;
  ChunkKeywordLowerCache view = ChunkKeywordLowerCache::from_chunk_light(chunk);
  return process_chunk_cached(chunk, view, view.content_lower(), hits);
}

bool HybridKeywordScratch::process_chunk_cached(const VectorChunk& chunk, ChunkKeywordLowerCache& view,
                                                std::string_view raw_text, std::vector<ScoredChunk>& hits) const {
  if (is_full(hits)) return true;
  if (!matches(view, raw_text)) return false;
  // Each keyword hit gets the same score, so hits stay in the order in which the chunks were read.
  hits.emplace_back(kKeywordHitScore, chunk);
  return is_full(hits);
}

// Works in two stages: a broad test on `c`, then the stricter rules for the kind of query. With
// strict matching, "cat" in "concatenate" passes the first stage as a substring, but the
// whole-word pattern then refuses it.
bool HybridKeywordScratch::matches(ChunkKeywordLowerCache& view, std::string_view c) const {
  // Without a word nothing can match.
  if (words.empty()) return false;
  const std::string& j = joined_words;
  const std::size_t n = words.size();

  // The quick test decides alone for a chunk without context.
  const bool quick = contains(c, query_lower) || contains(c, j) ||
                     (n >= 2 && contains(view.ensure_collapsed().content_collapsed(), collapsed_query)) ||
                     occurs(phrase_regex, c) || occurs(proper_flexible_regex, c) || occurs(proper_hyphen_regex, c) ||
                     occurs(prefix_regex, c) ||
                     (n == 1 && allow_prefix_matching && !proper_noun && j.size() >= 2 &&
                      utils::common_word_token_prefix_match(c, j)) ||
                     utils::cjk_substring_hit(j, c, "", "");
  // A chunk with context goes on even when the quick test fails, because that test has not seen
  // the text around the content.
  if (!quick && !view.has_context()) return false;

  const ChunkSearchTexts& col = view.ensure_collapsed();
  const std::string_view content = col.content_collapsed();
  const std::string_view all = col.all_collapsed();
  auto in_either = [&](const Pattern& p) { return occurs(p, content) || occurs(p, all); };
  if (phrase_words.size() >= 2) {
    if (phrase_regex && (occurs(phrase_regex, c) || occurs(phrase_regex, content) || occurs(phrase_regex, all))) {
      return true;
    }
    // Without strict matching, the last word may run on: "heat pump" is found in "heat pumps",
    // which the phrase pattern refuses for its closing word boundary.
    return allow_prefix_matching && (contains(normalize_whitespace_collapse(c), collapsed_query) ||
                                     contains(normalize_whitespace_collapse(all), collapsed_query));
  }
  if (proper_noun) {
    return in_either(proper_exact_regex) || in_either(proper_flexible_regex) || in_either(proper_hyphen_regex) ||
           utils::cjk_substring_hit(j, c, content, all);
  }
  bool k = in_either(common_exact_regex);
  if (!k && (contains(j, "-") || contains(j, "_"))) k = in_either(common_flexible_regex);
  k = k || in_either(prefix_regex);
  return k ||
         (allow_prefix_matching && j.size() >= 2 &&
          (utils::common_word_token_prefix_match(content, j) || utils::common_word_token_prefix_match(all, j))) ||
         utils::cjk_substring_hit(j, c, content, all);
}

}  // namespace vector_db::hybrid_keyword_scratch

namespace vector_db::search {

namespace uni = platform::unicode;
using platform::regex::Regex;

// Gives no pattern when the text does not compile; such a failure is not kept, so the next call
// tries again.
Pattern compile_pattern(const std::string& pattern) {
  // A search compiles the same few patterns more than once (its query
  // values and its matcher each want the phrase and the whole word), and a
  // user searches again with the same words: a compiled pattern is kept and
  // shared, as matching takes its own scratch space per call.
  static std::mutex lock;
  static auto* kept = new std::unordered_map<std::string, Regex>();
  {
    std::lock_guard held(lock);
    if (auto it = kept->find(pattern); it != kept->end()) return it->second;
  }
  // Compiled outside the lock so that other searches are not held up. Two threads may compile the
  // same pattern at once; the later one replaces the entry.
  auto r = Regex::compile(pattern);
  if (!r) return std::nullopt;
  std::lock_guard held(lock);
  // The map is emptied as a whole at the limit, which bounds its size without tracking use.
  if (kept->size() >= kKeptPatterns) kept->clear();
  kept->insert_or_assign(pattern, *r);
  return std::move(r).value();
}

namespace {

// The ASCII comma is not a split mark: "heat,pump" stays one word, while "heat, pump" is split at
// the space.
bool is_query_split_mark(char32_t c) {
  return platform::text::is_unicode_whitespace(c) || c == 0xFF0C || c == 0xFF1A || c == 0xFF1B || c == 0x3001 ||
         c == 0x3002;
}

bool is_word_char(char32_t c) { return c == '_' || c == '-' || uni::is_alphanumeric(c); }

// Callers pass their upper limit as `on_overflow`, so a huge depth ends at the cap instead of
// wrapping to a small number.
std::size_t saturating_mul(std::size_t a, std::size_t b, std::size_t on_overflow) {
  std::size_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return on_overflow;
  return out;
}

std::size_t clamp_size(std::size_t v, std::size_t lo, std::size_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool starts_word(std::string_view s) {
  if (s.empty()) return false;
  const char c = s[0];
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_';
}

}  // namespace

// Strips from both ends by whole characters, so "(heat-pump)," becomes "heat-pump". Hyphens and
// underscores count as word characters and stay, even at the ends; a word of punctuation alone
// becomes empty.
std::string trim_word_punctuation(std::string_view word) {
  std::size_t start = 0, end = word.size();
  while (start < end) {
    std::size_t len = 0;
    if (is_word_char(platform::text::decode_at(word, start, &len))) break;
    start += len;
  }
  while (end > start) {
    std::size_t at = platform::text::floor_char_boundary(word, end - 1);
    std::size_t len = 0;
    if (is_word_char(platform::text::decode_at(word, at, &len))) break;
    end = at;
  }
  return std::string(word.substr(start, end - start));
}

std::vector<std::string> normalize_query_words(std::string_view query_lower) {
  std::vector<std::string> out;
  std::size_t segment_start = 0;
  auto flush = [&](std::size_t end) {
    if (end > segment_start) {
      std::string w = trim_word_punctuation(query_lower.substr(segment_start, end - segment_start));
      if (!w.empty()) out.push_back(std::move(w));
    }
  };
  for (platform::text::CodePoint c : platform::text::CodePoints(query_lower)) {
    if (is_query_split_mark(c.cp)) {
      flush(c.offset);
      segment_start = c.offset + c.len;
    }
  }
  // The last word has no split mark after it and would be lost without this call.
  flush(query_lower.size());
  return out;
}

Pattern compile_keyword_phrase_regex(const std::vector<std::string>& words) {
  if (words.size() < 2) return std::nullopt;
  std::string pattern;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // At least one separator is required, so "heat pump" does not match "heatpump". The hyphen
    // must stay last in the class, where it stands for itself.
    if (i > 0) pattern += "[\\s,;:.!'\"?()\xEF\xBC\x8C\xE3\x80\x82\xEF\xBC\x9B\xEF\xBC\x9A\xE3\x80\x81-]+";
    // A CJK word gets no word boundaries, since it may stand in running text without spaces.
    if (utils::is_cjk_word(words[i])) {
      pattern += Regex::escape(words[i]);
    } else {
      pattern += "\\b" + Regex::escape(words[i]) + "\\b";
    }
  }
  return compile_pattern(pattern);
}

// "heat-pump" becomes \bheat[\s\-_]+pump\b, which matches "heat pump" and "heat_pump" but not
// "heatpump".
Pattern compile_separator_tolerant(std::string_view joined) {
  // The query's own characters are escaped, so that each matches itself and
  // none reads as pattern syntax.
  std::string pattern = "\\b";
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = joined.find_first_of("-_", start);
    pattern += Regex::escape(joined.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    pattern += "[\\s\\-_]+";
    start = at + 1;
  }
  pattern += "\\b";
  return compile_pattern(pattern);
}

std::pair<Pattern, Pattern> compile_single_word_common_regexes(std::string_view joined, std::size_t n_words,
                                                               bool proper_noun) {
  if (n_words != 1 || proper_noun) return {std::nullopt, std::nullopt};
  Pattern exact = compile_pattern("\\b" + Regex::escape(joined) + "\\b");
  Pattern flexible;
  if (joined.find_first_of("-_") != std::string_view::npos) flexible = compile_separator_tolerant(joined);
  return {std::move(exact), std::move(flexible)};
}

// The more queries share a search, the fewer hits each may gather. A missing count means one
// query: depth 20 gives 100, and depth 5 gives 25, raised to 48. With 13 queries, depth 100 gives
// 300, cut to 256.
std::size_t keyword_cap_for(std::size_t depth, std::optional<std::size_t> query_count) {
  const std::size_t q = query_count.value_or(1);
  if (q <= 12) return clamp_size(saturating_mul(5, depth, 800), 48, 800);
  if (q <= 30) return clamp_size(saturating_mul(3, depth, 256), 48, 256);
  return clamp_size(saturating_mul(2, depth, 128), 32, 128);
}

QueryValues QueryValues::from(std::string_view trimmed_query, bool strict) {
  QueryValues q;
  q.query_lower = utils::lower_full(trimmed_query);
  // Takes the query as typed, since lower-casing would hide its capitals.
  q.proper_noun = utils::is_proper_noun(trimmed_query);
  q.words = normalize_query_words(q.query_lower);
  for (std::size_t i = 0; i < q.words.size(); ++i) {
    if (i > 0) q.joined_words.push_back(' ');
    q.joined_words += q.words[i];
  }
  q.collapsed_query = utils::normalize_whitespace_collapse(q.query_lower);
  q.phrase_regex = compile_keyword_phrase_regex(q.words);
  q.strict = strict;
  // If this fails, the pair stays empty and the screening falls back to `required_text`.
  if (q.words.size() >= 2 && is_ascii(q.words[0]) && is_ascii(q.words[1]) && starts_word(q.words[1])) {
    q.pair_first = q.words[0];
    q.pair_second = q.words[1];
  }
  return q;
}

platform::Result<HybridKeywordScratch> build_hybrid_keyword_scratch(std::string_view query,
                                                                    bool strict_common_word_match, std::size_t depth,
                                                                    std::optional<std::size_t> query_count,
                                                                    HyphenTail tail) {
  std::string_view trimmed = platform::text::trim(query);
  if (trimmed.empty()) return platform::err("empty query");
  QueryValues q = QueryValues::from(trimmed, strict_common_word_match);
  HybridKeywordScratch s;
  s.query_lower = std::move(q.query_lower);
  s.proper_noun = q.proper_noun;
  s.words = std::move(q.words);
  s.joined_words = std::move(q.joined_words);
  s.phrase_regex = std::move(q.phrase_regex);
  s.collapsed_query = std::move(q.collapsed_query);
  // Copied from `s.words`, so it must come after the move that fills it.
  s.phrase_words = s.words;
  s.pair_first = std::move(q.pair_first);
  s.pair_second = std::move(q.pair_second);
  const std::string& j = s.joined_words;

  const bool one_word = s.words.size() == 1;
  if (one_word && s.proper_noun) {
    s.proper_exact_regex = compile_pattern("\\b" + Regex::escape(j) + "\\b");
    s.proper_flexible_regex = compile_separator_tolerant(j);
    if (j.ends_with("-r")) {
      std::string_view base(j);
      base.remove_suffix(2);
      // For "foo-r-r", `AllTrailing` reduces the base to "foo" and the pattern accepts "foo-r"
      // with any word ending; otherwise the base is "foo-r" and both suffixes are required.
      if (tail == HyphenTail::AllTrailing) {
        while (base.ends_with("-r")) base.remove_suffix(2);
      }
      s.proper_hyphen_regex = compile_pattern("\\b" + Regex::escape(base) + "-r\\w*\\b");
    } else if (j.find('-') != std::string::npos) {
      s.proper_hyphen_regex = compile_pattern("\\b" + Regex::escape(j) + "\\w*\\b");
    }
  } else if (one_word && !strict_common_word_match && j.size() >= 2) {
    // Lets "pump" find "pumps"; a word of a single byte is left out, as it would match far too
    // much.
    s.prefix_regex = compile_pattern("\\b" + Regex::escape(j) + "\\w*");
  }
  auto [exact, flexible] = compile_single_word_common_regexes(j, s.words.size(), s.proper_noun);
  s.common_exact_regex = std::move(exact);
  s.common_flexible_regex = std::move(flexible);
  s.keyword_cap = keyword_cap_for(depth, query_count);
  s.allow_prefix_matching = !strict_common_word_match;

  // Every test needs the first word, up to its first '-' or '_', in some
  // lower-cased text of the chunk.
  if (!s.words.empty()) {
    const std::string& first = s.words[0];
    // Cut at the first mark because the tolerant patterns accept other separators: "heat-pump"
    // requires only "heat". A word that begins with a mark leaves this empty, and the screening
    // then lets the chunk through.
    s.required_text = first.substr(0, first.find_first_of("-_"));
  }
  return s;
}

}  // namespace vector_db::search
