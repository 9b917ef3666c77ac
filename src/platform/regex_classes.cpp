#include "platform/regex_classes.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "platform/text.h"
#include "platform/unicode.h"

namespace platform::regex::detail {

namespace {

// The ASCII word characters are listed too so that the engine's bitmap
// answers for them without a property lookup; they stand between two
// property escapes so that a '-' next to a \w in brackets is still refused
// rather than read as a range.
// Spelled as literals so that they are ready before any other file's static
// initialisation compiles a pattern.
#define VORELLE_WORD_ITEMS R"(\p{Alphabetic}A-Za-z0-9_\p{M}\p{Nd}\p{Pc}\p{Join_Control})"
#define VORELLE_WORD "[" VORELLE_WORD_ITEMS "]"
#define VORELLE_NO_WORD_BEFORE "(?<!" VORELLE_WORD ")"
#define VORELLE_WORD_BEFORE "(?<=" VORELLE_WORD ")"
#define VORELLE_NO_WORD_AFTER "(?!" VORELLE_WORD ")"
#define VORELLE_WORD_AFTER "(?=" VORELLE_WORD ")"
constexpr std::string_view kWordItems = VORELLE_WORD_ITEMS;
constexpr std::string_view kWord = VORELLE_WORD;
constexpr std::string_view kNonWord = "[^" VORELLE_WORD_ITEMS "]";
constexpr std::string_view kNoWordBefore = VORELLE_NO_WORD_BEFORE;
constexpr std::string_view kWordBefore = VORELLE_WORD_BEFORE;
constexpr std::string_view kNoWordAfter = VORELLE_NO_WORD_AFTER;
constexpr std::string_view kWordAfter = VORELLE_WORD_AFTER;
constexpr std::string_view kBoundary =
    "(?:" VORELLE_WORD_BEFORE VORELLE_NO_WORD_AFTER "|" VORELLE_NO_WORD_BEFORE VORELLE_WORD_AFTER ")";
constexpr std::string_view kNonBoundary =
    "(?:" VORELLE_WORD_BEFORE VORELLE_WORD_AFTER "|" VORELLE_NO_WORD_BEFORE VORELLE_NO_WORD_AFTER ")";
#undef VORELLE_WORD_AFTER
#undef VORELLE_NO_WORD_AFTER
#undef VORELLE_WORD_BEFORE
#undef VORELLE_NO_WORD_BEFORE
#undef VORELLE_WORD
#undef VORELLE_WORD_ITEMS
constexpr std::string_view kSpace = R"(\p{White_Space})";
constexpr std::string_view kNonSpace = R"(\P{White_Space})";
// Matches nothing; stands in for a `\W` taken out of a bracket so that the
// bracket keeps its shape (a range next to it is still refused).
constexpr std::string_view kNothing = R"(\P{Any})";

enum class Kind {
  Atom,         // matches something (a character, a class, an anchor, a backreference...)
  Quant,        // a repetition of the item before it
  Open,         // a group opens
  Close,        // a group closes
  Alt,          // '|'
  Boundary,     // \b
  NonBoundary,  // \B
  Skip,         // matches nothing and separates nothing: comments, option settings
};

struct Token {
  Kind kind = Kind::Atom;
  std::size_t in = 0;      // where it starts in the pattern
  std::size_t in_len = 0;  // its length there
  std::string out;         // its replacement (empty with `copied`)
  bool copied = true;      // the original text stands unchanged
  bool word = false;       // an Atom that is always exactly one \w character
  bool plain = false;      // an Open whose group matches just its content
  std::size_t min = 1;     // a Quant's least count
  std::size_t partner = 0; // Open <-> Close
};

bool is_word_char(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  return unicode::is_alphabetic(c);
}

// White space that (?x) ignores: the Pattern_White_Space characters.
std::size_t pattern_space_len(std::string_view p, std::size_t i) {
  const char c = p[i];
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (static_cast<unsigned char>(c) < 0x80) return 0;
  std::size_t len = 1;
  const char32_t cp = text::decode_at(p, i, &len);
  if (cp == 0x85 || cp == 0x200E || cp == 0x200F || cp == 0x2028 || cp == 0x2029) return len;
  return 0;
}

std::size_t char_len(std::string_view p, std::size_t i) {
  std::size_t len = 1;
  text::decode_at(p, i, &len);
  return std::max<std::size_t>(len, 1);
}

// Length of the text from `i` up to and including the first `close` (or to
// the end when there is none).
std::size_t through(std::string_view p, std::size_t i, char close) {
  const std::size_t at = p.find(close, i);
  return at == std::string_view::npos ? p.size() - i : at + 1 - i;
}

// Length of the escape at `i` (p[i] == '\\'), for escapes that are copied as
// they are: \x{..}, \o{..}, \p{..}, \N{..}, \g{..}, \k<..>, \cX, \123, \n ...
std::size_t escape_len(std::string_view p, std::size_t i) {
  if (i + 1 >= p.size()) return 1;
  const char e = p[i + 1];
  const std::size_t after = i + 2;
  auto braced = [&](char open, char close) -> std::optional<std::size_t> {
    if (after < p.size() && p[after] == open) return 2 + through(p, after, close);
    return std::nullopt;
  };
  switch (e) {
    case 'x': case 'o': case 'N': case 'p': case 'P': {
      if (auto n = braced('{', '}')) return *n;
      if (e == 'x') {
        std::size_t n = 2;
        while (n < 4 && i + n < p.size() && std::isxdigit(static_cast<unsigned char>(p[i + n]))) ++n;
        return n;
      }
      if ((e == 'p' || e == 'P') && after < p.size()) return 2 + char_len(p, after);
      return 2;
    }
    case 'g': case 'k': {
      if (auto n = braced('{', '}')) return *n;
      if (auto n = braced('<', '>')) return *n;
      if (auto n = braced('\'', '\'')) return *n;
      std::size_t n = 2;
      if (i + n < p.size() && (p[i + n] == '-' || p[i + n] == '+')) ++n;
      while (i + n < p.size() && p[i + n] >= '0' && p[i + n] <= '9') ++n;
      return n;
    }
    case 'c':
      return after < p.size() ? 2 + char_len(p, after) : 2;
    default:
      if (e >= '0' && e <= '9') {
        std::size_t n = 2;
        while (i + n < p.size() && p[i + n] >= '0' && p[i + n] <= '9') ++n;
        return n;
      }
      return 1 + char_len(p, i + 1);
  }
}

// A POSIX class name such as "[:alpha:]" starting at `i` (p[i] == '['), by
// the engine's own test; its length, or 0.
std::size_t posix_len(std::string_view p, std::size_t i) {
  if (i + 1 >= p.size()) return 0;
  const char term = p[i + 1];
  if (term != ':' && term != '.' && term != '=') return 0;
  for (std::size_t j = i + 2; j < p.size(); ++j) {
    if (p[j] == '\\' && j + 1 < p.size() && (p[j + 1] == ']' || p[j + 1] == '\\')) {
      ++j;
    } else if ((p[j] == '[' && j + 1 < p.size() && p[j + 1] == term) || p[j] == ']') {
      return 0;
    } else if (p[j] == term && j + 1 < p.size() && p[j + 1] == ']') {
      return j + 2 - i;
    }
  }
  return 0;
}

struct ClassResult {
  std::size_t len = 0;
  std::string out;
  bool changed = false;
  bool word = false;
};

// The bracket class at `i` (p[i] == '[').
ClassResult bracket(std::string_view p, std::size_t i) {
  ClassResult r;
  std::size_t j = i + 1;
  bool negated = false;
  if (j < p.size() && p[j] == '^') {
    negated = true;
    ++j;
  }
  std::string inner;
  bool has_non_word = false;  // a \W inside
  bool all_word = true;
  bool any = false;
  bool first = true;
  bool closed = false;
  while (j < p.size()) {
    const char c = p[j];
    if (c == ']' && !first) {
      closed = true;
      ++j;
      break;
    }
    first = false;
    any = true;
    if (c == '[') {
      if (const std::size_t n = posix_len(p, j)) {
        // [:word:] and [:space:] are \w and \s by another name.
        const std::string_view name = p.substr(j, n);
        j += n;
        r.changed = true;
        if (name == "[:word:]") {
          inner.append(kWordItems);
          continue;
        }
        all_word = false;
        if (name == "[:^word:]") {
          inner.append(kNothing);
          has_non_word = true;
        } else if (name == "[:space:]") {
          inner.append(kSpace);
        } else if (name == "[:^space:]") {
          inner.append(kNonSpace);
        } else {
          inner.append(name);
        }
        continue;
      }
    }
    if (c == '\\' && j + 1 < p.size()) {
      const char e = p[j + 1];
      if (e == 'Q') {
        const std::size_t end = p.find("\\E", j + 2);
        const std::size_t stop = end == std::string_view::npos ? p.size() : end + 2;
        inner.append(p.substr(j, stop - j));
        all_word = false;
        j = stop;
        continue;
      }
      switch (e) {
        case 'w': inner.append(kWordItems); r.changed = true; j += 2; continue;
        case 'W': inner.append(kNothing); has_non_word = true; all_word = false; r.changed = true; j += 2; continue;
        case 's': inner.append(kSpace); all_word = false; r.changed = true; j += 2; continue;
        case 'S': inner.append(kNonSpace); all_word = false; r.changed = true; j += 2; continue;
        case 'd': inner.append("\\d"); j += 2; continue;
        default: break;
      }
      const std::size_t n = escape_len(p, j);
      inner.append(p.substr(j, n));
      all_word = false;
      j += n;
      continue;
    }
    // A literal character, perhaps the start of a range.
    const std::size_t n = char_len(p, j);
    std::size_t len = 1;
    const char32_t lo = text::decode_at(p, j, &len);
    if (j + n + 1 < p.size() && p[j + n] == '-' && p[j + n + 1] != ']' && p[j + n + 1] != '\\' &&
        p[j + n + 1] != '[') {
      const std::size_t hn = char_len(p, j + n + 1);
      const char32_t hi = text::decode_at(p, j + n + 1, &len);
      auto within = [&](char32_t a, char32_t b) { return lo >= a && hi <= b && lo <= hi; };
      if (!(within('a', 'z') || within('A', 'Z') || within('0', '9'))) all_word = false;
      inner.append(p.substr(j, n + 1 + hn));
      j += n + 1 + hn;
      continue;
    }
    if (!is_word_char(lo)) all_word = false;
    inner.append(p.substr(j, n));
    j += n;
  }
  r.len = j - i;
  if (!closed) {  // the engine reports the missing ']'
    r.out = std::string(p.substr(i, r.len));
    r.changed = false;
    return r;
  }
  r.word = !negated && any && all_word;
  if (!has_non_word) {
    r.out = negated ? "[^" + inner + "]" : "[" + inner + "]";
  } else if (!negated) {
    // Something listed, or not a word character.
    r.out = "(?:[" + inner + "]|" + std::string(kNonWord) + ")";
  } else {
    // A word character that is none of those listed.
    r.out = "(?:(?![" + inner + "])" + std::string(kWord) + ")";
  }
  return r;
}

class Lexer {
 public:
  explicit Lexer(std::string_view p) : p_(p) {}

  std::vector<Token> run() {
    std::vector<std::size_t> opens;
    std::vector<bool> saved_x;
    while (i_ < p_.size()) {
      const char c = p_[i_];
      if (x_) {
        if (const std::size_t n = pattern_space_len(p_, i_)) {
          add(Kind::Skip, n);
          continue;
        }
        if (c == '#') {
          add(Kind::Skip, through(p_, i_, '\n'));
          continue;
        }
      }
      switch (c) {
        case '\\': escape(); break;
        case '[': {
          ClassResult r = bracket(p_, i_);
          Token& t = add(Kind::Atom, r.len);
          t.word = r.word;
          if (r.changed) replace(t, std::move(r.out));
          break;
        }
        case '(': {
          const Open o = open_kind();
          if (o.kind == Kind::Open) {
            saved_x.push_back(x_);
            if (o.x) x_ = *o.x;
            opens.push_back(tokens_.size());
            add(Kind::Open, o.len).plain = o.plain;
          } else {
            if (o.x) x_ = *o.x;
            add(o.kind, o.len);
          }
          break;
        }
        case ')': {
          Token& t = add(Kind::Close, 1);
          if (!opens.empty()) {
            t.partner = opens.back();
            tokens_[opens.back()].partner = tokens_.size() - 1;
            opens.pop_back();
            x_ = saved_x.back();
            saved_x.pop_back();
          }
          break;
        }
        case '|': add(Kind::Alt, 1); break;
        case '*': case '+': case '?': {
          if (c != '*' && !tokens_.empty() && tokens_.back().kind == Kind::Quant) {
            add(Kind::Skip, 1);  // lazy or possessive form of the quantifier before
          } else {
            add(Kind::Quant, 1).min = c == '+' ? 1 : 0;
          }
          break;
        }
        case '{': {
          std::size_t j = i_ + 1, min = 0;
          bool digits = false;
          while (j < p_.size() && p_[j] >= '0' && p_[j] <= '9') {
            min = std::min<std::size_t>(min * 10 + static_cast<std::size_t>(p_[j] - '0'), 100000);
            digits = true;
            ++j;
          }
          if (digits && j < p_.size() && p_[j] == ',') {
            ++j;
            while (j < p_.size() && p_[j] >= '0' && p_[j] <= '9') ++j;
          }
          if (digits && j < p_.size() && p_[j] == '}') {
            add(Kind::Quant, j + 1 - i_).min = min;
          } else {
            add(Kind::Atom, 1);  // a literal brace
          }
          break;
        }
        case '^': case '$': case '.': add(Kind::Atom, 1); break;
        default: {
          const std::size_t n = char_len(p_, i_);
          std::size_t len = 1;
          add(Kind::Atom, n).word = is_word_char(text::decode_at(p_, i_, &len));
        }
      }
    }
    return std::move(tokens_);
  }

 private:
  struct Open {
    Kind kind = Kind::Open;
    std::size_t len = 1;
    bool plain = false;
    std::optional<bool> x;  // (?x) switched on or off
  };

  Token& add(Kind k, std::size_t len) {
    Token t;
    t.kind = k;
    t.in = i_;
    t.in_len = len;
    tokens_.push_back(std::move(t));
    i_ += len;
    return tokens_.back();
  }

  static void replace(Token& t, std::string out) {
    t.out = std::move(out);
    t.copied = false;
  }

  void escape() {
    if (i_ + 1 >= p_.size()) {
      add(Kind::Atom, 1);
      return;
    }
    switch (p_[i_ + 1]) {
      case 'Q': {
        const std::size_t end = p_.find("\\E", i_ + 2);
        const std::size_t len = end == std::string_view::npos ? p_.size() - i_ : end + 2 - i_;
        add(len == 4 ? Kind::Skip : Kind::Atom, len);  // "\Q\E" is nothing at all
        return;
      }
      case 'E': add(Kind::Skip, 2); return;
      case 'w': { Token& t = add(Kind::Atom, 2); t.word = true; replace(t, std::string(kWord)); return; }
      case 'W': replace(add(Kind::Atom, 2), std::string(kNonWord)); return;
      case 's': replace(add(Kind::Atom, 2), std::string(kSpace)); return;
      case 'S': replace(add(Kind::Atom, 2), std::string(kNonSpace)); return;
      case 'd': add(Kind::Atom, 2).word = true; return;
      case 'b': add(Kind::Boundary, 2); return;
      case 'B': add(Kind::NonBoundary, 2); return;
      default: add(Kind::Atom, escape_len(p_, i_)); return;
    }
  }

  // What the '(' at i_ opens.
  Open open_kind() const {
    Open o;
    const std::string_view rest = p_.substr(i_);
    auto at = [&](std::size_t k) { return k < rest.size() ? rest[k] : '\0'; };
    if (at(1) == '*') {
      // (*pla:...) and the other alphabetic assertions open a group; a verb
      // such as (*SKIP) or (*UCP) is one item.
      std::size_t k = 2;
      while (k < rest.size() && ((rest[k] >= 'a' && rest[k] <= 'z') || rest[k] == '_')) ++k;
      if (k > 2 && at(k) == ':') {
        o.len = k + 1;
        return o;
      }
      o.kind = Kind::Atom;
      o.len = through(rest, 0, ')');
      return o;
    }
    if (at(1) != '?') {
      o.plain = true;  // a capture group
      return o;
    }
    const char k = at(2);
    if (k == '#') {
      o.kind = Kind::Skip;
      o.len = through(rest, 0, ')');
      return o;
    }
    if (k == ':' || k == '>' || k == '|') {
      o.len = 3;
      o.plain = true;
      return o;
    }
    if (k == '=' || k == '!') {
      o.len = 3;
      return o;
    }
    if (k == '<' || k == 'P' || k == '\'') {
      if (k == '<' && (at(3) == '=' || at(3) == '!')) {
        o.len = 4;
        return o;
      }
      if (k == 'P' && (at(3) == '>' || at(3) == '=')) {  // a call or backreference by name
        o.kind = Kind::Atom;
        o.len = through(rest, 0, ')');
        return o;
      }
      const std::size_t name_start = k == 'P' ? 4 : 3;
      const char close = k == '\'' ? '\'' : '>';
      const std::size_t end = rest.find(close, name_start);
      o.len = end == std::string_view::npos ? 3 : end + 1;
      o.plain = true;
      return o;
    }
    if (k == '(') {
      // A condition: an assertion is parsed as a group of its own; a group
      // number, name or recursion test is part of the opening.
      if (at(3) == '?' || at(3) == '*') {
        o.len = 2;
        return o;
      }
      const std::size_t end = rest.find(')', 3);
      o.len = end == std::string_view::npos ? 3 : end + 1;
      return o;
    }
    // Option letters, then ')' (they hold to the end of the group) or ':'
    // (they hold inside the new group).
    std::size_t j = 2;
    bool negate = false;
    std::optional<bool> x;
    while (j < rest.size() && std::string_view("imnsxJU-^").find(rest[j]) != std::string_view::npos) {
      if (rest[j] == '-') negate = true;
      if (rest[j] == '^') x = false;
      if (rest[j] == 'x') x = !negate;
      ++j;
    }
    if (at(j) == ')') {
      o.kind = Kind::Skip;
      o.len = j + 1;
      o.x = x;
      return o;
    }
    if (at(j) == ':') {
      o.len = j + 1;
      o.plain = true;
      o.x = x;
      return o;
    }
    // (?R), (?1), (?-1), (?&name), (?C...) and the like: one item.
    o.kind = Kind::Atom;
    o.len = through(rest, 0, ')');
    return o;
  }

  std::string_view p_;
  std::size_t i_ = 0;
  bool x_ = false;
  std::vector<Token> tokens_;
};

// Reasoning about which side of a \b is sure to be a word character.
class Shapes {
 public:
  explicit Shapes(const std::vector<Token>& t) : t_(t) {}

  // The next token after `i` that is not Skip (t_.size() when none).
  std::size_t next(std::size_t i) const {
    for (++i; i < t_.size(); ++i) {
      if (t_[i].kind != Kind::Skip) return i;
    }
    return t_.size();
  }
  // The token before `i` that is not Skip (npos when none).
  std::size_t prev(std::size_t i) const {
    while (i-- > 0) {
      if (t_[i].kind != Kind::Skip) return i;
    }
    return npos;
  }

  bool quantified(std::size_t item_end) const {
    const std::size_t q = next(item_end);
    return q < t_.size() && t_[q].kind == Kind::Quant;
  }

  // Whatever matches from token `i` on starts with a \w character.
  bool starts_word(std::size_t i, int depth = 0) const {
    if (i >= t_.size() || depth > 32) return false;
    const Token& t = t_[i];
    std::size_t end = i;
    if (t.kind == Kind::Atom) {
      if (!t.word) return false;
    } else if (t.kind == Kind::Open && t.plain && t.partner > i) {
      for (std::size_t a : alternatives(i)) {
        if (!starts_word(a, depth + 1)) return false;
      }
      end = t.partner;
    } else {
      return false;
    }
    const std::size_t q = next(end);
    return !(q < t_.size() && t_[q].kind == Kind::Quant && t_[q].min == 0);
  }

  // Whatever matches up to token `i` ends with a \w character.
  bool ends_word(std::size_t i, int depth = 0) const {
    if (i == npos || i >= t_.size() || depth > 32) return false;
    const Token& t = t_[i];
    if (t.kind == Kind::Quant) {
      return t.min > 0 && ends_word(prev(i), depth + 1);
    }
    if (t.kind == Kind::Atom) return t.word;
    if (t.kind == Kind::Close && t.partner < i && t_[t.partner].kind == Kind::Open &&
        t_[t.partner].partner == i && t_[t.partner].plain) {
      for (std::size_t a : alternative_ends(t.partner)) {
        if (!ends_word(a, depth + 1)) return false;
      }
      return true;
    }
    return false;
  }

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

 private:
  // First meaningful token of each alternative of the group opened at `open`
  // (an empty alternative gives its Alt or Close token).
  std::vector<std::size_t> alternatives(std::size_t open) const {
    std::vector<std::size_t> out{next(open)};
    for (std::size_t k = open + 1; k < t_[open].partner; ++k) {
      if (t_[k].kind == Kind::Open && t_[k].partner > k) k = t_[k].partner;
      else if (t_[k].kind == Kind::Alt) out.push_back(next(k));
    }
    return out;
  }
  // Last meaningful token of each alternative.
  std::vector<std::size_t> alternative_ends(std::size_t open) const {
    std::vector<std::size_t> out;
    for (std::size_t k = open + 1; k < t_[open].partner; ++k) {
      if (t_[k].kind == Kind::Open && t_[k].partner > k) k = t_[k].partner;
      else if (t_[k].kind == Kind::Alt) out.push_back(prev(k));
    }
    out.push_back(prev(t_[open].partner));
    for (std::size_t& e : out) {
      if (e != npos && e <= open) e = npos;  // an empty alternative
    }
    return out;
  }

  const std::vector<Token>& t_;
};

}  // namespace

std::size_t Rewritten::original_offset(std::size_t out_offset) const {
  auto it = std::upper_bound(pieces.begin(), pieces.end(), out_offset,
                             [](std::size_t off, const Piece& p) { return off < p.out; });
  if (it == pieces.begin()) return out_offset;
  --it;
  return it->copied ? it->in + (out_offset - it->out) : it->in;
}

Rewritten with_unicode_classes(std::string_view pattern) {
  std::vector<Token> tokens = Lexer(pattern).run();
  const Shapes shapes(tokens);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    Token& t = tokens[i];
    if (t.kind != Kind::Boundary && t.kind != Kind::NonBoundary) continue;
    if (shapes.quantified(i)) continue;  // the engine refuses a repeated \b; let it say so
    const bool boundary = t.kind == Kind::Boundary;
    // Next to a side that is sure to be a word character, only the other
    // side needs a look; a one-sided look keeps the engine's fast scan for
    // where a match can start.
    if (shapes.starts_word(shapes.next(i))) {
      t.out = boundary ? kNoWordBefore : kWordBefore;
    } else if (shapes.ends_word(shapes.prev(i))) {
      t.out = boundary ? kNoWordAfter : kWordAfter;
    } else {
      t.out = boundary ? kBoundary : kNonBoundary;
    }
    t.copied = false;
  }

  Rewritten r;
  r.pattern.reserve(pattern.size() * 2);
  for (const Token& t : tokens) {
    r.pieces.push_back({r.pattern.size(), t.in, t.copied});
    if (t.copied) r.pattern.append(pattern.substr(t.in, t.in_len));
    else r.pattern.append(t.out);
  }
  return r;
}

}  // namespace platform::regex::detail
