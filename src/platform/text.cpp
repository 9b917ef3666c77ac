/*
 * Checks, repairs, measures and edits UTF-8 text held as bytes. Most functions walk the string one
 * character at a time through decode_char or decode_at, moving on by the length these report, so
 * malformed bytes are stepped over as units of their own. Work that starts from the end or the
 * middle of a string first goes through floor_char_boundary to find where a character begins.
 * Trimming and line splitting return views into the caller's text, which must outlive them; the
 * case and replacement functions return new strings.
 */
#include "platform/text.h"

namespace platform::text {

// ------------------------------------------------------------ decoding

bool is_valid_utf8(std::string_view s) { return !utf8_error(s).has_value(); }

// Describes only the first malformed sequence and gives its byte index; nothing is returned for
// well-formed text, including empty text.
std::optional<std::string> utf8_error(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Char c = decode_char(bytes, i);
    if (c.valid) {
      i += c.len;
      continue;
    }
    // A lead byte whose sequence runs into the end is cut short, not wrong.
    unsigned char lead = static_cast<unsigned char>(bytes[i]);
    // Only 0xC2 to 0xF4 can begin a multi-byte character, so any other byte is wrong whatever
    // might follow it. For "a" followed by E2 82, a reported length of 2 at index 1 reaches the
    // end, 3, and the error is "incomplete".
    bool multi = lead >= 0xC2 && lead <= 0xF4;
    if (multi && i + c.len == bytes.size())
      return "incomplete utf-8 byte sequence from index " + std::to_string(i);
    return "invalid utf-8 sequence of " + std::to_string(c.len) + " bytes from index " + std::to_string(i);
  }
  return std::nullopt;
}

std::string utf8_lossy(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  // run marks the start of the well-formed stretch not yet copied. Such stretches are appended
  // whole when a bad sequence or the end is reached.
  std::size_t run = 0, i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Char c = decode_char(s, i);
    if (!c.valid) {
      out.append(s.substr(run, i - run));
      // These three bytes are U+FFFD in UTF-8, written once for each malformed sequence that
      // decode_char reports.
      out += "\xEF\xBF\xBD";
      run = i + c.len;
    }
    i += c.len;
  }
  out.append(s.substr(run));
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  // Surrogates and values above 0x10FFFF have no UTF-8 form, so they are replaced before a length
  // is chosen, which keeps the output well-formed.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementChar;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // The lead byte takes the top 4 bits and two more bytes take 6 each: U+20AC becomes E2 82 AC.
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

std::string to_utf8(char32_t cp) {
  std::string out;
  append_utf8(out, cp);
  return out;
}

std::size_t char_count(std::string_view s) {
  std::size_t count = 0, i = 0, len = 0;
  while (i < s.size()) {
    decode_at(s, i, &len);
    i += len;
    ++count;
  }
  return count;
}

char32_t first_char(std::string_view s) {
  if (s.empty()) return 0;
  std::size_t len;
  return decode_at(s, 0, &len);
}

char32_t last_char(std::string_view s) {
  if (s.empty()) return 0;
  std::size_t len;
  // The last byte may be the tail of a longer character, so the search steps back to its start
  // before decoding.
  return decode_at(s, floor_char_boundary(s, s.size() - 1), &len);
}

// ------------------------------------------------------------ boundaries

std::size_t floor_char_boundary(std::string_view s, std::size_t i) {
  if (i >= s.size()) return s.size();
  std::size_t start = i;
  // A character has at most four bytes, so at most three steps back can reach its lead byte.
  while (start > 0 && i - start < 3 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
    --start;
  // Only a well-formed sequence that covers i makes `start` its boundary.
  std::size_t len;
  decode_at(s, start, &len);
  // In the three bytes of "€", i = 2 leads back to 0, and 0 + 3 covers it, so 0 is returned. In
  // "a" followed by a stray 0x80, i = 1 also leads back to 0, but "a" ends at 1, so the stray byte
  // is its own boundary.
  return (start + len > i) ? start : i;
}

bool is_char_boundary(std::string_view s, std::size_t i) {
  return i >= s.size() || floor_char_boundary(s, i) == i;
}

// From inside a character this gives the end of that same character: in "€a", i = 1 gives 3.
std::size_t next_char_boundary(std::string_view s, std::size_t i) {
  if (i >= s.size()) return s.size();
  const std::size_t start = floor_char_boundary(s, i);
  std::size_t len;
  decode_at(s, start, &len);
  return start + len;
}

// Turns a count of characters into a byte offset, stopping at the end when the text has fewer than
// n.
std::size_t prefix_bytes(std::string_view s, std::size_t n) {
  std::size_t i = 0, len = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) {
    decode_at(s, i, &len);
    i += len;
  }
  return i;
}

// ------------------------------------------------------------ lines

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::size_t end = lf;
    // The test against start keeps an empty line from looking at the byte before it, which at the
    // start of the text does not exist.
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = lf + 1;
  }
  return lines;
}

// ------------------------------------------------------------ white space, case

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len = 1;
    char32_t cp = decode_at(s, i, &len);
    if (!is_unicode_whitespace(cp)) break;
    i += len;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    // end - 1 may fall inside a multi-byte space such as U+3000, so its first byte is found before
    // it is judged and removed.
    std::size_t start = floor_char_boundary(s, end - 1);
    std::size_t len = 1;
    char32_t cp = decode_at(s, start, &len);
    if (!is_unicode_whitespace(cp)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

// Only the bytes of A to Z change, so multi-byte characters pass through intact and letters such
// as "É" keep their case.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  // An empty pattern matches at every position without moving forward, so the loop below would
  // never end.
  if (from.empty()) return std::string(s);
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  for (;;) {
    std::size_t hit = s.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos));
    out.append(to);
    // Continues after the match in the source, so matches do not overlap and inserted text is not
    // searched again: replacing "aa" with "b" in "aaa" gives "ba".
    pos = hit + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

// Works on single bytes, so UTF-8 text stays well-formed only if both from and to are ASCII.
std::string replace_char(std::string_view s, char from, char to) {
  std::string out(s);
  for (char& c : out)
    if (c == from) c = to;
  return out;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view x) {
  // The size test comes first because the unsigned subtraction would wrap around when x is longer
  // than s.
  return s.size() >= x.size() && s.substr(s.size() - x.size()) == x;
}

}  // namespace platform::text
