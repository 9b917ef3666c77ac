/*
 * Keyword tests, counts and trimming for the text heuristics, built on the header's inline
 * helpers. Tests and counts compare bytes, which suits UTF-8 because an ASCII byte never occurs
 * inside a multi-byte character; only trim_chars decodes whole characters.
 */
#include "utils/paper_extract/text_kit.h"

namespace utils::paper_extract::text_kit {

bool contains_any(std::string_view s, std::initializer_list<std::string_view> xs) {
  for (std::string_view x : xs)
    if (contains(s, x)) return true;
  return false;
}

bool starts_with_any(std::string_view s, std::initializer_list<std::string_view> xs) {
  for (std::string_view x : xs)
    if (starts_with(s, x)) return true;
  return false;
}

bool ends_with_any(std::string_view s, std::initializer_list<std::string_view> xs) {
  for (std::string_view x : xs)
    if (ends_with(s, x)) return true;
  return false;
}

bool equals_any(std::string_view s, std::initializer_list<std::string_view> xs) {
  for (std::string_view x : xs)
    if (s == x) return true;
  return false;
}

std::size_t count_of(std::string_view s, std::string_view x) {
  // An empty pattern matches without moving pos, so the loop below would never end.
  if (x.empty()) return 0;
  std::size_t count = 0, pos = 0;
  while ((pos = s.find(x, pos)) != s.npos) {
    ++count;
    // Resuming after the whole match keeps occurrences apart: "aa" in "aaa" counts once.
    pos += x.size();
  }
  return count;
}

std::size_t count_byte(std::string_view s, char c) {
  std::size_t count = 0;
  for (char b : s) count += (b == c);
  return count;
}

std::size_t ascii_digit_count(std::string_view s) {
  std::size_t count = 0;
  for (char b : s) count += (b >= '0' && b <= '9');
  return count;
}

bool has_ascii_digit(std::string_view s) {
  for (char b : s)
    if (b >= '0' && b <= '9') return true;
  return false;
}

// The result is a view into s, empty when every character is listed.
std::string_view trim_chars(std::string_view s, std::u32string_view chars) {
  auto listed = [&](char32_t c) { return chars.find(c) != chars.npos; };
  std::size_t start = 0, len = 0;
  while (start < s.size()) {
    const char32_t c = decode_at(s, start, &len);
    if (!listed(c)) break;
    start += len;
  }
  std::size_t end = s.size();
  while (end > start) {
    // The last byte may sit inside a character: for a final three-byte '†', b is end - 3.
    const std::size_t b = floor_char_boundary(s, end - 1);
    const char32_t c = decode_at(s, b, &len);
    // Malformed bytes may decode to a length that misses end; trimming stops there.
    if (b + len != end || !listed(c)) break;
    end = b;
  }
  return s.substr(start, end - start);
}

}  // namespace utils::paper_extract::text_kit
