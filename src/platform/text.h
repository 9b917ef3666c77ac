#pragma once
// Small UTF-8 text helpers that need no tables: Unicode white space, trims,
// ASCII case, replacing.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::text {

// Unicode White_Space (the set a Unicode-aware trim removes).
bool is_unicode_whitespace(char32_t cp);

// Decodes the code point at `i` (which must be a character boundary of valid
// UTF-8) and returns it; `len` receives its byte length.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t* len);

// Removes Unicode white space at both ends / at the start / at the end.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

bool is_valid_utf8(std::string_view s);

std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

std::string replace_all(std::string_view s, std::string_view from, std::string_view to);
std::string replace_char(std::string_view s, char from, char to);

bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);

}  // namespace platform::text
