#pragma once
// The text conventions shared by the paper-text heuristics (line classifiers,
// formatting analysis, title and abstract extraction):
//
// - lengths and positions are UTF-8 bytes unless a function says characters;
// - white space is the Unicode White_Space property; trimming removes it at
//   both ends; words are the maximal runs of non-white-space characters;
// - keyword tests are exact byte comparisons on an ASCII-only upper-cased (or
//   lower-cased) copy, whose byte positions equal those of the text;
// - a letter is Alphabetic; an uppercase letter is A-Z or a non-ASCII
//   character with the Uppercase property; a lowercase letter is a-z or a
//   non-ASCII character with the Lowercase property; a digit is 0-9 only.
//
// Everything here is pure and allocation-light.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"
#include "platform/unicode.h"

namespace utils::paper_extract::text_kit {

using platform::text::CodePoint;
using platform::text::CodePoints;
using platform::text::decode_at;
using platform::text::first_char;
using platform::text::floor_char_boundary;
using platform::text::last_char;
using platform::text::prefix_bytes;

inline std::string_view trim(std::string_view s) { return platform::text::trim(s); }

// ASCII-only case forms (same length, same byte positions).
inline std::string upper(std::string_view s) { return platform::text::ascii_upper(s); }
inline std::string lower(std::string_view s) { return platform::text::ascii_lower(s); }

inline bool contains(std::string_view s, std::string_view x) { return s.find(x) != s.npos; }
inline bool contains(std::string_view s, char c) { return s.find(c) != s.npos; }
inline bool starts_with(std::string_view s, std::string_view x) { return s.substr(0, x.size()) == x; }
inline bool ends_with(std::string_view s, std::string_view x) {
  return s.size() >= x.size() && s.substr(s.size() - x.size()) == x;
}

bool contains_any(std::string_view s, std::initializer_list<std::string_view> xs);
bool starts_with_any(std::string_view s, std::initializer_list<std::string_view> xs);
bool ends_with_any(std::string_view s, std::initializer_list<std::string_view> xs);
bool equals_any(std::string_view s, std::initializer_list<std::string_view> xs);

// Non-overlapping occurrences of `x` (non-empty), counted from the left.
std::size_t count_of(std::string_view s, std::string_view x);
std::size_t count_byte(std::string_view s, char c);
std::size_t ascii_digit_count(std::string_view s);
bool has_ascii_digit(std::string_view s);

// Words (runs of non-white-space characters) as views into `s`.
inline std::vector<std::string_view> words(std::string_view s) {
  return platform::unicode::split_whitespace(s);
}
inline std::size_t word_count(std::string_view s) { return platform::unicode::word_count(s); }
// The words joined by one blank.
inline std::string joined_words(std::string_view s) { return platform::unicode::join_words(s); }

using platform::text::char_count;

// Character classes of the conventions above.
inline bool is_letter(char32_t c) { return platform::unicode::is_alphabetic(c); }
inline bool is_upper_letter(char32_t c) { return platform::unicode::is_uppercase(c); }
inline bool is_lower_letter(char32_t c) { return platform::unicode::is_lowercase(c); }
inline bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
inline bool is_alnum(char32_t c) { return platform::unicode::is_alphanumeric(c); }
inline bool is_space(char32_t c) { return platform::unicode::is_white_space(c); }

// Removes, from both ends, every character listed in `chars` (each a whole
// character, so non-ASCII marks such as '†' work).
std::string_view trim_chars(std::string_view s, std::u32string_view chars);

// The lines of a text (`platform::text::split_lines`).
inline std::vector<std::string_view> lines(std::string_view text) { return platform::text::split_lines(text); }

}  // namespace utils::paper_extract::text_kit
