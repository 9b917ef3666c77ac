/*
 * Answers character questions from ICU's tables and writes single characters as UTF-8. The
 * lower-case mapping goes through UTF-16, ICU's string form, and hands each resulting code point
 * to append_utf8.
 */
#include "platform/char_props.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace platform::char_props {

bool is_decimal_digit(char32_t cp) { return u_charType(static_cast<UChar32>(cp)) == U_DECIMAL_DIGIT_NUMBER; }

bool is_lowercase(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_LOWERCASE); }

bool is_alphabetic(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC); }

// The lead byte's high bits give the sequence length and each following byte carries six bits:
// U+20AC becomes E2 82 AC. The range is not tested here, so cp must be at most 0x10FFFF.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void append_full_lower(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp));
    return;
  }
  // The full mapping of one character taken alone, in the root locale.
  UChar src[2];
  int32_t len = 0;
  // Writes one unit, or two for a character above U+FFFF, hence the size of src.
  U16_APPEND_UNSAFE(src, len, static_cast<UChar32>(cp));
  UChar dst[8];
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = u_strToLower(dst, 8, src, len, "", &status);
  // Falls back to the simple one-to-one mapping, so that a character is still appended.
  if (U_FAILURE(status) || n > 8) {
    append_utf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp))));
    return;
  }
  // U16_NEXT advances i and joins surrogate pairs. U+0130 yields two code points, i and U+0307.
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U16_NEXT(dst, i, n, c);
    append_utf8(out, static_cast<char32_t>(c));
  }
}

}  // namespace platform::char_props
