#pragma once
// Small UTF-8 text helpers that need no tables: decoding and encoding,
// character boundaries, lossy repair, lines, Unicode white space, trims,
// ASCII case, replacing.
//
// Every UTF-8 reader of the system decodes here. Malformed UTF-8 never fails:
// each byte that does not start a well-formed sequence is read as U+FFFD of
// length one, so offsets always advance and always land inside the text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::text {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// ------------------------------------------------------------ decoding

// One step of strict decoding at a byte position.
struct Utf8Char {
  char32_t cp;      // the code point; U+FFFD when not well formed
  std::size_t len;  // its byte length; when not well formed, the length of
                    // the maximal subpart (the longest start of a
                    // well-formed sequence found there, at least one byte)
  bool valid;
};

// Decodes the character starting at byte `i` (< s.size()). Overlong forms,
// surrogates, values above U+10FFFF and truncated or broken sequences are not
// well formed. Inline: every writer and reader of text goes through it.
inline Utf8Char decode_char(std::string_view s, std::size_t i) {
  const std::size_t n = s.size();
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {c, 1, true};
  // The well-formed sequences: the lead byte fixes the length and the range
  // of the second byte (which rules out overlong forms, surrogates and values
  // above U+10FFFF); later bytes are any continuation byte.
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 2, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 3, cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 4, cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {kReplacementChar, 1, false};
  }
  for (std::size_t k = 1; k < need; ++k) {
    if (i + k >= n) return {kReplacementChar, k, false};
    const unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if (cc < lo || cc > hi) return {kReplacementChar, k, false};
    cp = (cp << 6) | (cc & 0x3F);
    lo = 0x80, hi = 0xBF;
  }
  return {cp, need, true};
}

// Decodes the character starting at byte `i` (< s.size()); `len` receives the
// number of bytes consumed (1 to 4). A sequence that is not well formed gives
// U+FFFD with length 1.
inline char32_t decode_at(std::string_view s, std::size_t i, std::size_t* len) {
  const Utf8Char c = decode_char(s, i);
  *len = c.valid ? c.len : 1;
  return c.cp;
}

bool is_valid_utf8(std::string_view s);

// Nothing for valid UTF-8; otherwise where and how it goes wrong, e.g.
// "invalid utf-8 sequence of 1 bytes from index 3" or "incomplete utf-8 byte
// sequence from index 7".
std::optional<std::string> utf8_error(std::string_view bytes);

// The text with each maximal subpart of an ill-formed sequence replaced by
// one U+FFFD (the usual lossy UTF-8 decoding); valid text comes back as is.
std::string utf8_lossy(std::string_view s);

// Appends the UTF-8 form of `cp` (U+FFFD for a surrogate or a value above
// U+10FFFF).
void append_utf8(std::string& out, char32_t cp);
std::string to_utf8(char32_t cp);

// One decoded character and where it sits in the text.
struct CodePoint {
  char32_t cp;
  std::size_t offset;  // byte offset of its first byte
  std::size_t len;     // its byte length
};

// Iterates the characters of a UTF-8 text: `for (CodePoint c : CodePoints(s))`.
class CodePoints {
 public:
  explicit CodePoints(std::string_view s) : s_(s) {}

  class iterator {
   public:
    using value_type = CodePoint;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(std::string_view s, std::size_t pos) : s_(s), pos_(pos) { load(); }
    CodePoint operator*() const { return {cp_, pos_, len_}; }
    iterator& operator++() {
      pos_ += len_;
      load();
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const iterator& o) const { return pos_ == o.pos_; }
    bool operator!=(const iterator& o) const { return pos_ != o.pos_; }

   private:
    void load() {
      if (pos_ < s_.size()) cp_ = decode_at(s_, pos_, &len_);
      else len_ = 0;
    }
    std::string_view s_;
    std::size_t pos_ = 0;
    char32_t cp_ = 0;
    std::size_t len_ = 0;
  };

  iterator begin() const { return iterator(s_, 0); }
  iterator end() const { return iterator(s_, s_.size()); }

 private:
  std::string_view s_;
};

// Number of characters (Unicode scalar values; each malformed byte counts one).
std::size_t char_count(std::string_view s);

// First and last character of `s`; 0 when `s` is empty. The last character
// of s.substr(0, i) is the one before byte i.
char32_t first_char(std::string_view s);
char32_t last_char(std::string_view s);

// ------------------------------------------------------------ boundaries
// Boundaries are those of the decoding above: the start of a well-formed
// character, or of a malformed byte.

// Byte offset of the start of the character that contains byte `i`
// (i itself when it is a boundary; s.size() when i >= s.size()).
std::size_t floor_char_boundary(std::string_view s, std::size_t i);

// Whether byte `i` starts a character (0 and s.size() and beyond do).
bool is_char_boundary(std::string_view s, std::size_t i);

// The boundary after the character that contains byte `i` (s.size() when
// i >= s.size()).
std::size_t next_char_boundary(std::string_view s, std::size_t i);

// Byte length of the first `n` characters of `s` (all of s when shorter).
std::size_t prefix_bytes(std::string_view s, std::size_t n);

// ------------------------------------------------------------ lines

// The lines of a text: split at every line feed, a carriage return directly
// before a line feed dropped; a line feed at the very end starts no further
// line; an empty text has no lines.
std::vector<std::string_view> split_lines(std::string_view text);

// ------------------------------------------------------------ white space, case

// Unicode White_Space (the set a Unicode-aware trim removes).
bool is_unicode_whitespace(char32_t cp);

// Removes Unicode white space at both ends / at the start / at the end.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

std::string replace_all(std::string_view s, std::string_view from, std::string_view to);
std::string replace_char(std::string_view s, char from, char to);

bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);

}  // namespace platform::text
