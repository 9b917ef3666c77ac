/*
 * Turns raw bytes into tokens on demand: next() returns a token's kind and leaves its value in the
 * matching public field. The lexer keeps one offset into a view it does not own, so the bytes must
 * outlive it. Malformed input raises no error; it is skipped, read to the end of the data or
 * returned as a keyword. skip_inline_image drives the same lexer, then moves its offset past image
 * data that would make no sense as tokens.
 */
#pragma once
// A forgiving tokenizer for content streams and CMaps: numbers, strings,
// names, array and dictionary brackets and bare keywords (operators).

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::pdf_plain_text::detail {

enum class Tok { End, Number, String, Name, ArrayBegin, ArrayEnd, DictBegin, DictEnd, Keyword };

inline bool is_pdf_space(unsigned char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == 0;
}
inline bool is_pdf_delim(unsigned char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' ||
         c == '/' || c == '%';
}
// The -1 lets read_name leave a malformed escape as it is and read_hex pass over white space
// between digits.
inline int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Lexer {
 public:
  explicit Lexer(std::string_view data) : d_(data) {}

  // Reads the next token. String and name bytes go to `text`; keywords are
  // views into the data. Stray closing brackets and braces are skipped in a
  // loop: a stream may hold any number of them.
  Tok next() {
    unsigned char c;
    for (;;) {
      skip_space();
      if (p_ >= d_.size()) return Tok::End;
      c = static_cast<unsigned char>(d_[p_]);
      // A single '>' is dropped here, so the '>' case below can be sure of a pair and step two
      // bytes.
      if (c == '>' && !(p_ + 1 < d_.size() && d_[p_ + 1] == '>')) {
        ++p_;
        continue;
      }
      if (c == '{' || c == '}' || c == ')') {
        ++p_;
        continue;
      }
      break;
    }
    switch (c) {
      case '(':
        read_literal();
        return Tok::String;
      case '<':
        if (p_ + 1 < d_.size() && d_[p_ + 1] == '<') {
          p_ += 2;
          return Tok::DictBegin;
        }
        read_hex();
        return Tok::String;
      case '>':
        p_ += 2;
        return Tok::DictEnd;
      case '[':
        ++p_;
        return Tok::ArrayBegin;
      case ']':
        ++p_;
        return Tok::ArrayEnd;
      case '/':
        read_name();
        return Tok::Name;
      default:
        break;
    }
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      // A failed read leaves the position alone, so a bare "-" is read again from the same byte as
      // a keyword.
      if (read_number()) return Tok::Number;
    }
    std::size_t start = p_;
    while (p_ < d_.size() && !is_pdf_space(static_cast<unsigned char>(d_[p_])) &&
           !is_pdf_delim(static_cast<unsigned char>(d_[p_])))
      ++p_;
    if (p_ == start) ++p_;  // a lone delimiter we do not know
    keyword = d_.substr(start, p_ - start);
    return Tok::Keyword;
  }

  std::size_t pos() const { return p_; }
  void set_pos(std::size_t p) { p_ = p; }
  std::string_view data() const { return d_; }

  // Each field changes just with its own token kind and otherwise keeps an old value, so look at
  // the returned kind first. `text` serves both strings and names, and the next one overwrites it.
  double number = 0;
  bool number_is_int = false;
  std::string text;
  std::string_view keyword;

 private:
  void skip_space() {
    while (p_ < d_.size()) {
      unsigned char c = static_cast<unsigned char>(d_[p_]);
      if (is_pdf_space(c)) {
        ++p_;
      } else if (c == '%') {
        while (p_ < d_.size() && d_[p_] != '\n' && d_[p_] != '\r') ++p_;
      } else {
        break;
      }
    }
  }

  bool read_number() {
    std::size_t p = p_;
    bool neg = false;
    // Forgiving about repeated signs ("--5") as some writers produce.
    while (p < d_.size() && (d_[p] == '+' || d_[p] == '-')) {
      // Each minus flips the sign: "--5" reads as 5 and "---5" as -5.
      if (d_[p] == '-') neg = !neg;
      ++p;
    }
    double v = 0;
    bool digits = false;
    while (p < d_.size() && d_[p] >= '0' && d_[p] <= '9') {
      v = v * 10 + (d_[p] - '0');
      ++p;
      digits = true;
    }
    bool is_int = true;
    if (p < d_.size() && d_[p] == '.') {
      // The dot alone decides this, so "5." has the value 5 but does not count as an integer.
      is_int = false;
      ++p;
      double scale = 0.1;
      while (p < d_.size() && d_[p] >= '0' && d_[p] <= '9') {
        v += (d_[p] - '0') * scale;
        scale *= 0.1;
        ++p;
        digits = true;
      }
    }
    // Signs or a dot without a digit are refused before any member has changed, which next()
    // relies on when it falls back to a keyword.
    if (!digits) return false;
    number = neg ? -v : v;
    number_is_int = is_int;
    // Reading stops at the first byte that does not fit: "1.2.3" gives 1.2 and then 0.3.
    p_ = p;
    return true;
  }

  void read_name() {
    ++p_;
    text.clear();
    while (p_ < d_.size()) {
      unsigned char c = static_cast<unsigned char>(d_[p_]);
      if (is_pdf_space(c) || is_pdf_delim(c)) break;
      // "#41" becomes 4 * 16 + 1 = 65, an 'A'. A '#' without two hex digits after it stays in the
      // name as an ordinary byte.
      if (c == '#' && p_ + 2 < d_.size() && hex_value(d_[p_ + 1]) >= 0 && hex_value(d_[p_ + 2]) >= 0) {
        text.push_back(static_cast<char>(hex_value(d_[p_ + 1]) * 16 + hex_value(d_[p_ + 2])));
        p_ += 3;
        continue;
      }
      text.push_back(static_cast<char>(c));
      ++p_;
    }
  }

  void read_hex() {
    ++p_;
    text.clear();
    // The first digit of a pair waits here; -1 means none is waiting.
    int hi = -1;
    while (p_ < d_.size() && d_[p_] != '>') {
      int v = hex_value(static_cast<unsigned char>(d_[p_]));
      ++p_;
      if (v < 0) continue;
      if (hi < 0) {
        hi = v;
      } else {
        text.push_back(static_cast<char>(hi * 16 + v));
        hi = -1;
      }
    }
    // An odd last digit is taken as if a 0 followed: "<414>" gives the bytes 0x41 and 0x40.
    if (hi >= 0) text.push_back(static_cast<char>(hi * 16));
    if (p_ < d_.size()) ++p_;
  }

  void read_literal() {
    ++p_;
    text.clear();
    // Unescaped parentheses may nest and belong to the string: "(a(b)c)" yields a(b)c, and just
    // the one that brings the depth to 0 is left out.
    int depth = 1;
    while (p_ < d_.size()) {
      char c = d_[p_++];
      if (c == '\\') {
        if (p_ >= d_.size()) break;
        char e = d_[p_++];
        switch (e) {
          case 'n': text.push_back('\n'); break;
          case 'r': text.push_back('\r'); break;
          case 't': text.push_back('\t'); break;
          case 'b': text.push_back('\b'); break;
          case 'f': text.push_back('\f'); break;
          // A backslash before a line end joins the two lines and adds nothing; CR LF counts as
          // one line end.
          case '\r':
            if (p_ < d_.size() && d_[p_] == '\n') ++p_;
            break;
          case '\n': break;
          default:
            if (e >= '0' && e <= '7') {
              int v = e - '0';
              // Takes at most two more octal digits: "\101" runs 1, 8, 65 and gives 'A'. Three
              // digits can exceed a byte, so "\777" (511) is masked to 255.
              for (int k = 0; k < 2 && p_ < d_.size() && d_[p_] >= '0' && d_[p_] <= '7'; ++k)
                v = v * 8 + (d_[p_++] - '0');
              text.push_back(static_cast<char>(v & 0xFF));
            } else {
              // Drops the backslash and keeps the byte, so escaped parentheses never reach the
              // depth count.
              text.push_back(e);
            }
        }
        continue;
      }
      if (c == '(') {
        ++depth;
      } else if (c == ')') {
        if (--depth == 0) break;
      }
      text.push_back(c);
    }
  }

  std::string_view d_;
  std::size_t p_ = 0;
};

// Passes over an inline image whose "BI" was just read: its dictionary up to
// "ID", then the data up to an "EI" standing alone between white space.
inline void skip_inline_image(Lexer& lx) {
  // Going through the lexer keeps an "ID" inside a string or name from passing for the operator.
  for (;;) {
    Tok t = lx.next();
    if (t == Tok::End) return;
    if (t == Tok::Keyword && lx.keyword == "ID") break;
  }
  std::string_view d = lx.data();
  // Steps over the one white-space byte that separates "ID" from the data.
  std::size_t p = lx.pos() + 1;
  while (p + 2 <= d.size()) {
    std::size_t hit = d.find("EI", p);
    if (hit == std::string_view::npos) {
      lx.set_pos(d.size());
      return;
    }
    // Image bytes can contain "EI" by chance, so it must have white space on both sides; the end
    // of the data also serves as the right side.
    bool before = hit == 0 || is_pdf_space(static_cast<unsigned char>(d[hit - 1]));
    bool after = hit + 2 >= d.size() || is_pdf_space(static_cast<unsigned char>(d[hit + 2]));
    if (before && after) {
      lx.set_pos(hit + 2);
      return;
    }
    p = hit + 1;
  }
  lx.set_pos(d.size());
}

}  // namespace platform::pdf_plain_text::detail
