// A validating single pass over info.json that builds nothing: the listings
// look up a page of summaries in a file of thousands, and reading every
// summary into a document tree first costs more than the whole page.
//
// The pass may only answer "accepted" for texts that the full reading
// accepts; anything it does not fully check answers "not sure" and the full
// reading decides. So it is strict JSON (as the reader is), plus the type
// rules of the listing record.

#include "library/info_json_scan.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "platform/text.h"


namespace library::info_json::scan {

namespace {

// Well below the reader's own nesting limit.
constexpr int kMaxDepth = 64;

enum class Field : std::uint8_t {
  Text,       // string or null
  Unsigned64,
  Unsigned32,
  Signed32,
  Float,
  Authors,
  TextList,
};

struct Known {
  std::string_view name;
  Field kind;
};

// The members of the listing record, in record order.
constexpr std::array<Known, 17> kSummaryFields = {{
    {"title", Field::Text},
    {"abstract", Field::Text},
    {"doi", Field::Text},
    {"cited_by_count", Field::Unsigned64},
    {"publication_date", Field::Text},
    {"journal", Field::Text},
    {"journal_field_percentile", Field::Float},
    {"journal_rank_in_library", Field::Unsigned32},
    {"authors", Field::Authors},
    {"publication_year", Field::Signed32},
    {"volume", Field::Text},
    {"pages", Field::Text},
    {"metadata_source", Field::Text},
    {"match_confidence", Field::Float},
    {"pmid", Field::Text},
    {"pmcid", Field::Text},
    {"mesh_terms", Field::TextList},
}};

// Bytes that end a plain ASCII run inside a string: the quote, the
// backslash, the control characters and the start of a multi-byte character.
constexpr std::array<bool, 256> kStringStops = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  for (int c = 0x80; c < 0x100; ++c) t[c] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}();

class Scanner {
 public:
  explicit Scanner(std::string_view text) : t_(text) {}

  bool document(std::unordered_map<std::string, std::string_view>& spans) {
    ws();
    const bool ok = object(0, [&](std::string_view key, int) {
      const std::size_t start = pos_;
      if (!summary()) return false;
      spans.insert_or_assign(std::string(key), t_.substr(start, pos_ - start));
      return true;
    });
    return ok && end();
  }

 private:
  bool at_end() const { return pos_ >= t_.size(); }
  char peek() const { return at_end() ? '\0' : t_[pos_]; }
  bool eat(char c) {
    if (peek() != c || at_end()) return false;
    ++pos_;
    return true;
  }
  void ws() {
    while (!at_end()) {
      char c = t_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos_;
    }
  }
  bool end() {
    ws();
    return at_end();
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  bool hex4(unsigned* out) {
    if (pos_ + 4 > t_.size()) return false;
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hex(t_[pos_ + i]);
      if (h < 0) return false;
      v = v * 16 + static_cast<unsigned>(h);
    }
    pos_ += 4;
    *out = v;
    return true;
  }

  // One well-formed multi-byte UTF-8 character.
  bool utf8_character() {
    const unsigned char lead = static_cast<unsigned char>(t_[pos_]);
    const std::size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (pos_ + len > t_.size() || !platform::text::is_valid_utf8(t_.substr(pos_, len))) return false;
    pos_ += len;
    return true;
  }

  // A string at the current position; `raw` is the text between the quotes.
  bool string(std::string_view* raw, bool* escaped) {
    if (!eat('"')) return false;
    const std::size_t start = pos_;
    for (;;) {
      while (!at_end() && !kStringStops[static_cast<unsigned char>(t_[pos_])]) ++pos_;
      if (at_end()) return false;
      const char c = t_[pos_];
      if (c == '"') break;
      if (static_cast<unsigned char>(c) >= 0x80) {
        if (!utf8_character()) return false;
        continue;
      }
      if (c != '\\') return false;  // a control character
      *escaped = true;
      ++pos_;
      if (at_end()) return false;
      const char e = t_[pos_++];
      if (e == 'u') {
        unsigned cp = 0;
        if (!hex4(&cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          unsigned low = 0;
          if (!eat('\\') || !eat('u') || !hex4(&low) || low < 0xDC00 || low > 0xDFFF) return false;
        }
      } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') {
        return false;
      }
    }
    *raw = t_.substr(start, pos_ - start);
    ++pos_;
    return true;
  }

  // A number token; `integer` when it has neither fraction nor exponent.
  bool number(std::string_view* token, bool* integer) {
    const std::size_t start = pos_;
    eat('-');
    if (eat('0')) {
    } else if (peek() >= '1' && peek() <= '9') {
      while (peek() >= '0' && peek() <= '9' && !at_end()) ++pos_;
    } else {
      return false;
    }
    *integer = true;
    if (eat('.')) {
      *integer = false;
      if (!(peek() >= '0' && peek() <= '9')) return false;
      while (peek() >= '0' && peek() <= '9' && !at_end()) ++pos_;
    }
    if (peek() == 'e' || peek() == 'E') {
      *integer = false;
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (!(peek() >= '0' && peek() <= '9')) return false;
      while (peek() >= '0' && peek() <= '9' && !at_end()) ++pos_;
    }
    *token = t_.substr(start, pos_ - start);
    // The reader refuses a number whose value overflows a double; an
    // integer of up to 19 digits cannot.
    if (*integer && token->size() <= 19) return true;
    double v = 0;
    auto r = std::from_chars(token->data(), token->data() + token->size(), v);
    return r.ec == std::errc() && std::isfinite(v);  // underflow too is left to the reader
  }

  bool literal(std::string_view word) {
    if (t_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // Any JSON value.
  bool value(int depth) {
    if (depth > kMaxDepth) return false;
    switch (peek()) {
      case '{': return container('}', depth);
      case '[': return container(']', depth);
      case '"': {
        std::string_view s;
        bool escaped = false;
        return string(&s, &escaped);
      }
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: {
        std::string_view token;
        bool integer = false;
        return number(&token, &integer);
      }
    }
  }

  bool container(char close, int depth) {
    ++pos_;
    ws();
    if (eat(close)) return true;
    for (;;) {
      if (close == '}') {
        std::string_view key;
        bool escaped = false;
        if (!string(&key, &escaped)) return false;
        ws();
        if (!eat(':')) return false;
        ws();
      }
      if (!value(depth + 1)) return false;
      ws();
      if (eat(',')) {
        ws();
        continue;
      }
      return eat(close);
    }
  }

  // The members of an object, each handed to `member` (key, depth); keys
  // written with escapes are left to the full reading, which compares them
  // decoded.
  template <class Member>
  bool object(int depth, Member member) {
    if (depth > kMaxDepth || !eat('{')) return false;
    ws();
    if (eat('}')) return true;
    for (;;) {
      std::string_view key;
      bool escaped = false;
      if (!string(&key, &escaped) || escaped) return false;
      ws();
      if (!eat(':')) return false;
      ws();
      if (!member(key, depth + 1)) return false;
      ws();
      if (eat(',')) {
        ws();
        continue;
      }
      return eat('}');
    }
  }

  template <class Element>
  bool array(Element element) {
    if (!eat('[')) return false;
    ws();
    if (eat(']')) return true;
    for (;;) {
      if (!element()) return false;
      ws();
      if (eat(',')) {
        ws();
        continue;
      }
      return eat(']');
    }
  }

  bool null_or_string() {
    if (peek() == 'n') return literal("null");
    std::string_view s;
    bool escaped = false;
    return string(&s, &escaped);
  }

  // An integer within [min, max], written without fraction or exponent.
  bool integer_in(std::int64_t min, std::uint64_t max) {
    std::string_view token;
    bool integer = false;
    if (!number(&token, &integer) || !integer) return false;
    if (token.front() == '-') {
      if (min >= 0) return false;
      std::int64_t v = 0;
      auto r = std::from_chars(token.data(), token.data() + token.size(), v);
      return r.ec == std::errc() && v >= min;
    }
    std::uint64_t v = 0;
    auto r = std::from_chars(token.data(), token.data() + token.size(), v);
    return r.ec == std::errc() && v <= max;
  }

  bool field(Field kind, int depth) {
    if (peek() == 'n') return literal("null");  // null is absent for every member of the record
    switch (kind) {
      case Field::Text: return null_or_string();
      case Field::Unsigned64: return integer_in(0, UINT64_MAX);
      case Field::Unsigned32: return integer_in(0, UINT32_MAX);
      case Field::Signed32: return integer_in(INT32_MIN, INT32_MAX);
      case Field::Float: {
        std::string_view token;
        bool integer = false;
        return number(&token, &integer);
      }
      case Field::TextList:
        return array([&] {
          std::string_view s;
          bool escaped = false;
          return string(&s, &escaped);
        });
      case Field::Authors: return array([&] { return author(depth + 1); });
    }
    return false;
  }

  bool author(int depth) {
    unsigned seen = 0;
    bool ok = object(depth, [&](std::string_view key, int inner) {
      int bit = key == "display_name" ? 1 : key == "family_name" ? 2 : key == "given_name" ? 4 : 0;
      if (bit == 0) return value(inner);
      if (seen & bit) return false;
      seen |= bit;
      if (bit == 1) {
        std::string_view s;
        bool escaped = false;
        return string(&s, &escaped);
      }
      return null_or_string();
    });
    return ok && (seen & 1);
  }

  bool summary() {
    std::uint32_t seen = 0;
    return object(1, [&](std::string_view key, int depth) {
      for (std::size_t i = 0; i < kSummaryFields.size(); ++i) {
        if (kSummaryFields[i].name != key) continue;
        if (seen & (1u << i)) return false;
        seen |= 1u << i;
        return field(kSummaryFields[i].kind, depth);
      }
      return value(depth);
    });
  }

  std::string_view t_;
  std::size_t pos_ = 0;
};

}  // namespace

bool scan_listing_summaries(std::string_view text, std::unordered_map<std::string, std::string_view>& spans) {
  return Scanner(text).document(spans);
}

}  // namespace library::info_json::scan
