#pragma once
// Unicode character properties and the full lower-case mapping of single
// characters, for the text clean-up of extracted PDF text. Built on ICU.

#include <string>

namespace platform::char_props {

bool is_decimal_digit(char32_t cp);  // general category Nd
bool is_lowercase(char32_t cp);      // the Lowercase property
bool is_alphabetic(char32_t cp);     // the Alphabetic property
// Appends the full lower-case mapping of `cp`, without context, as UTF-8
// (one character may become several).
void append_full_lower(std::string& out, char32_t cp);
void append_utf8(std::string& out, char32_t cp);

}  // namespace platform::char_props
