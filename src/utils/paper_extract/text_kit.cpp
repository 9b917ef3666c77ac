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
  if (x.empty()) return 0;
  std::size_t count = 0, pos = 0;
  while ((pos = s.find(x, pos)) != s.npos) {
    ++count;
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

std::string_view trim_chars(std::string_view s, std::u32string_view chars) {
  auto listed = [&](char32_t c) { return chars.find(c) != chars.npos; };
  std::size_t start = 0, len = 0;
  while (start < s.size()) {
    const char32_t c = platform::unicode::decode(s, start, &len);
    if (!listed(c)) break;
    start += len;
  }
  std::size_t end = s.size();
  while (end > start) {
    const std::size_t b = platform::unicode::floor_char_boundary(s, end - 1);
    const char32_t c = platform::unicode::decode(s, b, &len);
    if (b + len != end || !listed(c)) break;
    end = b;
  }
  return s.substr(start, end - start);
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == text.npos) {
      out.push_back(text.substr(start));
      break;
    }
    std::size_t end = nl;
    if (end > start && text[end - 1] == '\r') --end;
    out.push_back(text.substr(start, end - start));
    start = nl + 1;
  }
  return out;
}

std::string unicode_word_pattern(std::string_view pattern) {
  static constexpr std::string_view kWord =
      R"([\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control}])";
  const std::string no_word_before = "(?<!" + std::string(kWord) + ")";
  const std::string no_word_after = "(?!" + std::string(kWord) + ")";
  const std::string boundary = "(?:(?<=" + std::string(kWord) + ")" + no_word_after + "|" +
                               no_word_before + "(?=" + std::string(kWord) + "))";

  std::string out;
  out.reserve(pattern.size() * 2);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '\\' || i + 1 >= pattern.size()) {
      out.push_back(pattern[i]);
      continue;
    }
    const char next = pattern[++i];
    if (next == 'b') {
      if (i == 1) out.append(no_word_before);                      // before a word character
      else if (i + 1 == pattern.size()) out.append(no_word_after);  // after a word character
      else out.append(boundary);
    } else if (next == 's') {
      out.append(R"([\p{White_Space}])");
    } else {
      out.append({'\\', next});  // any other escape, "\\" included, stays
    }
  }
  return out;
}

}  // namespace utils::paper_extract::text_kit
