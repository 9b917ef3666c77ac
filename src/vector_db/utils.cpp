#include "vector_db/utils.h"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/text.h"
#include "platform/unicode.h"

namespace vector_db::utils {

namespace uni = platform::unicode;

namespace {

bool is_ascii_upper(char32_t c) { return c >= 'A' && c <= 'Z'; }
bool is_ascii_lower(char32_t c) { return c >= 'a' && c <= 'z'; }

// The uppercase test of the proper-noun rule: A-Z, or a Unicode uppercase
// character from U+00C0 on.
bool counts_as_upper(char32_t c) { return is_ascii_upper(c) || (c >= 0xC0 && uni::is_uppercase(c)); }
bool counts_as_lower(char32_t c) { return is_ascii_lower(c) || (c >= 0xAA && uni::is_lowercase(c)); }

bool is_token_char(char32_t c) { return c == '-' || c == '_' || uni::is_alphanumeric(c); }

char ascii_lower_byte(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Whether text[at..] starts with the ASCII lower-case needle, ASCII letters
// of the text compared without regard to case.
bool ascii_ci_equal_at(std::string_view text, std::size_t at, std::string_view needle) {
  for (std::size_t j = 0; j < needle.size(); ++j) {
    if (ascii_lower_byte(text[at + j]) != needle[j]) return false;
  }
  return true;
}

}  // namespace

bool is_proper_noun(std::string_view text) {
  std::string_view t = platform::text::trim(text);
  if (t.empty()) return false;
  const std::size_t n = t.size();
  bool upper = false, lower = false, hyphen = false, digit = false;
  for (platform::text::CodePoint c : platform::text::CodePoints(t)) {
    upper = upper || counts_as_upper(c.cp);
    lower = lower || counts_as_lower(c.cp);
    hyphen = hyphen || c.cp == '-' || c.cp == '_';
    digit = digit || (c.cp >= '0' && c.cp <= '9');
  }
  if (!upper) return n > 2 && (digit || hyphen);
  if (digit || hyphen || !lower) return true;
  if (!counts_as_upper(platform::text::first_char(t)) || n < 3) return false;
  static constexpr std::array<std::string_view, 7> kDeterminers = {"a", "an", "the", "this", "that", "these",
                                                                   "those"};
  const std::string folded = lower_full(t);
  for (std::string_view d : kDeterminers) {
    if (folded == d) return false;
  }
  return true;
}

std::string lower_full(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x80) break;
    out[i] = ascii_lower_byte(c);
  }
  if (i == text.size()) return out;
  out.resize(i);
  while (i < text.size()) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) < 0x80) {
      out.push_back(ascii_lower_byte(c));
      ++i;
      continue;
    }
    std::size_t len = 0;
    const char32_t cp = platform::text::decode_at(text, i, &len);
    uni::append_lower(out, cp);
    i += len;
  }
  return out;
}

std::string normalize_whitespace_collapse(std::string_view text) { return uni::join_words(text); }

bool common_word_token_prefix_match(std::string_view text, std::string_view word) {
  if (word.size() <= 1 || text.empty()) return false;
  // A token that begins with the word holds every character of the word, so
  // a word with any other character never matches.
  for (platform::text::CodePoint c : platform::text::CodePoints(word)) {
    if (!is_token_char(c.cp)) return false;
  }
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    // The occurrence must start a token: nothing before it, or a character
    // before it that is not a token character.
    if (at == 0) return true;
    std::size_t start = at - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t len = 0;
    const char32_t before = platform::text::decode_at(text, start, &len);
    if (start + len != at || !is_token_char(before)) return true;
  }
  return false;
}

std::size_t cjk_ideograph_count(std::string_view text) {
  std::size_t n = 0;
  for (platform::text::CodePoint c : platform::text::CodePoints(text)) {
    if (uni::is_cjk_ideograph_or_ext_b(c.cp)) ++n;
  }
  return n;
}

bool is_cjk_word(std::string_view word) {
  std::size_t n = 0;
  for (platform::text::CodePoint c : platform::text::CodePoints(word)) {
    if (uni::is_cjk_ideograph_or_ext_b(c.cp) && ++n >= 2) return true;
  }
  return false;
}

bool cjk_substring_hit(std::string_view word, std::string_view a, std::string_view b, std::string_view c) {
  if (word.empty() || !is_cjk_word(word)) return false;
  return a.find(word) != std::string_view::npos || b.find(word) != std::string_view::npos ||
         c.find(word) != std::string_view::npos;
}

bool contains(std::string_view text, std::string_view needle) {
  const std::size_t n = text.size();
  const std::size_t m = needle.size();
  if (m == 0) return true;
  if (m > n) return false;
  if (m == 1) return std::memchr(text.data(), needle[0], n) != nullptr;
  std::size_t i = 0;
  const char* p = text.data();
#if defined(__SSE2__)
  // Candidates where the needle's first and last bytes both match, sixteen
  // positions at a time; the bytes between are compared only for those.
  const __m128i first = _mm_set1_epi8(needle[0]);
  const __m128i last = _mm_set1_epi8(needle[m - 1]);
  for (; i + m - 1 + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + m - 1));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    while (mask != 0) {
      const unsigned k = static_cast<unsigned>(__builtin_ctz(mask));
      if (std::memcmp(p + i + k + 1, needle.data() + 1, m - 2) == 0) return true;
      mask &= mask - 1;
    }
  }
#endif
  return text.substr(i).find(needle) != std::string_view::npos;
}

std::size_t find_ascii_case_insensitive(std::string_view text, std::string_view needle, std::size_t from) {
  const std::size_t n = text.size();
  const std::size_t m = needle.size();
  if (from > n) return std::string_view::npos;
  if (m == 0) return from;
  if (m > n) return std::string_view::npos;
  std::size_t i = from;
#if defined(__SSE2__)
  // Candidates where the first and the last byte of the needle match with the
  // case bit set (letters of either case, and a few other bytes that the
  // exact comparison then refuses).
  const __m128i bit = _mm_set1_epi8(0x20);
  const __m128i first = _mm_set1_epi8(static_cast<char>(needle[0] | 0x20));
  const __m128i last = _mm_set1_epi8(static_cast<char>(needle[m - 1] | 0x20));
  const char* p = text.data();
  for (; i + m - 1 + 16 <= n; i += 16) {
    const __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), bit);
    const __m128i b = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + m - 1)), bit);
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    while (mask != 0) {
      const unsigned k = static_cast<unsigned>(__builtin_ctz(mask));
      if (ascii_ci_equal_at(text, i + k, needle)) return i + k;
      mask &= mask - 1;
    }
  }
#endif
  for (; i + m <= n; ++i) {
    if (ascii_ci_equal_at(text, i, needle)) return i;
  }
  return std::string_view::npos;
}

namespace {

bool has_non_ascii(std::string_view text) {
  std::size_t i = 0;
#if defined(__SSE2__)
  __m128i any = _mm_setzero_si128();
  for (; i + 16 <= text.size(); i += 16) {
    any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i)));
  }
  if (_mm_movemask_epi8(any) != 0) return true;
#endif
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return true;
  }
  return false;
}

// Whether an ASCII search of the raw text may miss what the lower-cased text
// holds: a needle that is not ASCII, or one with 'i' or 'k' in a text holding
// U+0130 or U+212A (which lower-case to those letters).
bool ascii_search_may_miss(std::string_view raw, std::string_view needle_lower) {
  bool has_i_or_k = false;
  for (char c : needle_lower) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
    has_i_or_k = has_i_or_k || c == 'i' || c == 'k';
  }
  return has_i_or_k && has_non_ascii(raw) &&
         (raw.find("\xC4\xB0") != std::string_view::npos || raw.find("\xE2\x84\xAA") != std::string_view::npos);
}

// A byte that may belong to a run between two phrase words: ASCII other
// than letters, digits and '_', or any byte of a non-ASCII character
// (which the lower case may turn into such a character).
bool may_separate(unsigned char c) {
  if (c >= 0x80) return true;
  return !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_');
}

}  // namespace

bool raw_text_may_contain_lowered(std::string_view raw, std::string_view needle_lower) {
  if (needle_lower.empty()) return true;
  if (ascii_search_may_miss(raw, needle_lower)) return true;
  return find_ascii_case_insensitive(raw, needle_lower) != std::string_view::npos;
}

bool raw_text_may_contain_pair(std::string_view raw, std::string_view first, std::string_view second) {
  if (ascii_search_may_miss(raw, first) || ascii_search_may_miss(raw, second)) return true;
  return ascii_pair_occurs(raw, first, second);
}

bool ascii_pair_occurs(std::string_view raw, std::string_view first, std::string_view second) {
  for (std::size_t at = find_ascii_case_insensitive(raw, first); at != std::string_view::npos;
       at = find_ascii_case_insensitive(raw, first, at + 1)) {
    std::size_t gap_end = at + first.size();
    while (gap_end < raw.size() && may_separate(static_cast<unsigned char>(raw[gap_end]))) ++gap_end;
    if (gap_end == at + first.size() || raw.size() - gap_end < second.size()) continue;
    if (ascii_ci_equal_at(raw, gap_end, second)) return true;
  }
  return false;
}

}  // namespace vector_db::utils
