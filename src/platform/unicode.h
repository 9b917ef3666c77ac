#pragma once
// Unicode character data for UTF-8 text: code-point iteration, the character
// properties the text heuristics ask about, per-character full case mapping
// (without context) and the CJK ranges the system names.
//
// All functions are pure and thread-safe. Malformed UTF-8 never fails: each
// byte that does not start a well-formed sequence is read as U+FFFD of length
// one, so offsets always advance and always land inside the text.
//
// The ASCII-only case forms that keep byte positions live in platform/text.h
// (`ascii_upper`, `ascii_lower`); Unicode White_Space is
// `platform::text::is_unicode_whitespace`.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::unicode {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// ------------------------------------------------------------ code points

// Decodes the character starting at byte `i` (< s.size()). `len` receives the
// number of bytes consumed (1 to 4). Overlong forms, surrogates, values above
// U+10FFFF and truncated or broken sequences give U+FFFD with length 1.
char32_t decode(std::string_view s, std::size_t i, std::size_t* len);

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
      if (pos_ < s_.size()) cp_ = decode(s_, pos_, &len_);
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

// First and last character of `s`; 0 when `s` is empty.
char32_t first_char(std::string_view s);
char32_t last_char(std::string_view s);

// Byte offset of the start of the character that contains byte `i`
// (i itself when it is a boundary; s.size() when i >= s.size()).
std::size_t floor_char_boundary(std::string_view s, std::size_t i);

// Byte length of the first `n` characters of `s` (all of s when shorter).
std::size_t prefix_bytes(std::string_view s, std::size_t n);

// ------------------------------------------------------------ properties

bool is_alphabetic(char32_t cp);   // Alphabetic
bool is_uppercase(char32_t cp);    // Uppercase (A-Z in ASCII)
bool is_lowercase(char32_t cp);    // Lowercase (a-z in ASCII)
bool is_numeric(char32_t cp);      // general category Nd, Nl or No
bool is_alphanumeric(char32_t cp); // Alphabetic or numeric
bool is_white_space(char32_t cp);  // White_Space
bool is_ascii_digit(char32_t cp);  // 0-9 only
bool is_ascii_alpha(char32_t cp);  // A-Z, a-z only

// The Unicode general category of a character.
enum class Category {
  Lu, Ll, Lt, Lm, Lo,      // letters
  Mn, Mc, Me,              // marks
  Nd, Nl, No,              // numbers
  Pc, Pd, Ps, Pe, Pi, Pf, Po,  // punctuation
  Sm, Sc, Sk, So,          // symbols
  Zs, Zl, Zp,              // separators
  Cc, Cf, Cs, Co, Cn,      // control, format, surrogate, private use, unassigned
};
Category general_category(char32_t cp);
// Any of the punctuation categories Pc, Pd, Ps, Pe, Pi, Pf, Po.
bool is_punctuation(char32_t cp);

// ------------------------------------------------------------ normalization

// Canonical composition (NFC) and decomposition (NFD), compatibility
// composition (NFKC). Malformed bytes become U+FFFD first.
std::string nfc(std::string_view s);
std::string nfd(std::string_view s);
std::string nfkc(std::string_view s);

// ------------------------------------------------------------ case mapping

// Full case mapping of one character without context (the unconditional
// SpecialCasing entries apply: 'ß' upper-cases to "SS", 'İ' lower-cases to
// "i̇"; final sigma is not applied).
std::string upper_of(char32_t cp);
std::string lower_of(char32_t cp);
void append_upper(std::string& out, char32_t cp);
void append_lower(std::string& out, char32_t cp);

// The per-character mappings above applied to each character of `s`.
// Lengths may change; malformed bytes become U+FFFD.
std::string to_upper(std::string_view s);
std::string to_lower(std::string_view s);

// ------------------------------------------------------------ CJK ranges
// The system names several CJK sets; each caller uses the one its rule names.

// U+3400-U+4DBF, U+4E00-U+9FFF, U+F900-U+FAFF.
bool is_cjk_ideograph(char32_t cp);
// The three ranges above and U+20000-U+2A6DF (extension B).
bool is_cjk_ideograph_or_ext_b(char32_t cp);
// U+3400-U+9FFF as one span (extension A, the Yijing hexagrams and the
// unified ideographs).
bool is_in_cjk_span_3400_9fff(char32_t cp);

// ------------------------------------------------------------ words

// Maximal runs of characters that are not White_Space, in order, as views
// into `s`.
std::vector<std::string_view> split_whitespace(std::string_view s);
std::size_t word_count(std::string_view s);
// The words of `s` joined by one U+0020 (collapses runs and line breaks,
// drops leading and trailing white space).
std::string join_words(std::string_view s);

}  // namespace platform::unicode
