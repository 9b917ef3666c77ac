/*
 * Turns a LaTeX formula into Office Math markup in one pass, without building a tree: each parsing
 * step returns finished XML and its caller wraps it. A formula goes to a Parser, whose content()
 * strings elements together; an element is a primary with its scripts, and a primary may be a
 * group, a plain run or a command looked up in command_table. Groups, matrix cells and equation
 * rows are cut out as text and given to further Parsers, which share one nesting counter so that
 * recursion stays bounded. The first error stops the whole conversion and is passed up unchanged
 * until the entry point adds the formula.
 */
#include "utils/latex_omml.h"

#include <initializer_list>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/text.h"

namespace utils::latex_omml {

namespace {

using platform::err;
using platform::Result;
namespace text = platform::text;

constexpr std::string_view kMathNamespace = "http://schemas.openxmlformats.org/officeDocument/2006/math";
// Two characters, a pair of backslashes; each is doubled once more by the C++ literal.
constexpr std::string_view kLineBreak = "\\\\";

// ------------------------------------------------------------ writers

std::string cat(std::initializer_list<std::string_view> parts) {
  // The parts are measured first so that the result is allocated once. They are only views, so
  // they must live until the call returns; the temporaries passed in by the callers do.
  std::size_t n = 0;
  for (std::string_view p : parts) n += p.size();
  std::string out;
  out.reserve(n);
  for (std::string_view p : parts) out += p;
  return out;
}

// Text for element content and attribute values. The apostrophe stays as it
// is: every attribute is written between double quotes.
void append_escaped(std::string& out, std::string_view s) {
  // Each input byte is looked at once, so the "&" of an entity just written is not escaped again:
  // "a<b" becomes "a&lt;b".
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
}

std::string escaped(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  append_escaped(out, s);
  return out;
}

// Plain text gets escaped here. The wrap functions below take finished markup for their content
// and must not escape it, or the tags inside would show up as text.
std::string run_text(std::string_view t, bool upright = false) {
  std::string out = upright ? "<m:r><m:rPr><m:nor /></m:rPr><m:t>" : "<m:r><m:t>";
  append_escaped(out, t);
  out += "</m:t></m:r>";
  return out;
}

// A run in a math style of its own: "p" upright (\mathrm), "b" bold
// upright (\mathbf).
std::string styled_run_text(std::string_view t, std::string_view sty) {
  // The style goes into the attribute unescaped, which holds because the command table supplies
  // just "p" and "b".
  std::string out = cat({"<m:r><m:rPr><m:sty m:val=\"", sty, "\"/></m:rPr><m:t>"});
  append_escaped(out, t);
  out += "</m:t></m:r>";
  return out;
}

std::string wrap_fraction(std::string_view num, std::string_view den) {
  return cat({"<m:f><m:num>", num, "</m:num><m:den>", den, "</m:den></m:f>"});
}

std::string wrap_binomial(std::string_view num, std::string_view den) {
  // A binomial has no element of its own: it is a fraction without its bar, set inside a pair of
  // parentheses.
  return cat({"<m:d><m:dPr><m:begChr m:val=\"(\"/><m:endChr m:val=\")\"/></m:dPr><m:e><m:f><m:fPr>"
              "<m:type m:val=\"noBar\"/></m:fPr><m:num>",
              num, "</m:num><m:den>", den, "</m:den></m:f></m:e></m:d>"});
}

std::string wrap_radical(std::string_view e, const std::optional<std::string>& degree) {
  // An absent degree and an empty one differ: \sqrt{x} hides the degree, while \sqrt[]{x} writes
  // an empty one without the hiding property.
  if (!degree)
    return cat({"<m:rad><m:radPr><m:degHide m:val=\"1\"/></m:radPr><m:deg></m:deg><m:e>", e, "</m:e></m:rad>"});
  return cat({"<m:rad><m:deg>", *degree, "</m:deg><m:e>", e, "</m:e></m:rad>"});
}

std::string wrap_accent(std::string_view e, std::string_view chr) {
  return cat({"<m:acc><m:accPr><m:chr m:val=\"", escaped(chr), "\"/></m:accPr><m:e>", e, "</m:e></m:acc>"});
}

std::string wrap_bar(std::string_view e, std::string_view pos) {
  return cat({"<m:bar><m:barPr><m:pos m:val=\"", pos, "\"/></m:barPr><m:e>", e, "</m:e></m:bar>"});
}

std::string wrap_group_char(std::string_view e, std::string_view chr, std::string_view pos) {
  return cat({"<m:groupChr><m:groupChrPr><m:chr m:val=\"", escaped(chr), "\"/><m:pos m:val=\"", pos,
              "\"/></m:groupChrPr><m:e>", e, "</m:e></m:groupChr>"});
}

// An empty delimiter is written as an empty value: no delimiter on that side.
std::string wrap_m_d(std::string_view e, std::string_view begin, std::string_view end) {
  return cat({"<m:d><m:dPr><m:begChr m:val=\"", escaped(begin), "\"/><m:endChr m:val=\"", escaped(end),
              "\"/></m:dPr><m:e>", e, "</m:e></m:d>"});
}

std::string wrap_scripts(std::string base, const std::optional<std::string>& sub,
                         const std::optional<std::string>& sup) {
  // The subscript is written before the superscript whatever the order in the source, so x_i^2 and
  // x^2_i give the same markup. Without scripts the base passes through untouched.
  if (sub && sup)
    return cat({"<m:sSubSup><m:e>", base, "</m:e><m:sub>", *sub, "</m:sub><m:sup>", *sup, "</m:sup></m:sSubSup>"});
  if (sub) return cat({"<m:sSub><m:e>", base, "</m:e><m:sub>", *sub, "</m:sub></m:sSub>"});
  if (sup) return cat({"<m:sSup><m:e>", base, "</m:e><m:sup>", *sup, "</m:sup></m:sSup>"});
  return base;
}

// ------------------------------------------------------------ commands

enum class Kind {
  Function,     // an upright run of the name
  Fraction,     // \frac and its display and text forms
  Binomial,
  Sqrt,
  Accent,       // text: the accent character
  BarTop,
  BarBottom,
  GroupTop,     // text: the brace character
  GroupBottom,
  Box,
  Phantom,
  Text,         // \text, \mbox, \operatorname
  Font,         // text: "u" for upright, "" for italic
  Tag,
  Label,
  Nothing,      // style switches and limit placement
  Space,
  Left,
  Right,
  Begin,
  Symbol,       // text: what the run holds
};

// The meaning of text depends on the kind, as noted at the kinds above. It views a string literal,
// so it stays valid for the whole run.
struct Command {
  Kind kind;
  std::string_view text;
};

// Names are matched exactly, with their case: "delta" and "Delta" are two entries. A name that is
// not here makes the whole formula fail in Parser::command. "end" is left out as well, since
// environment() consumes the end tags itself and one met elsewhere has no partner.
const std::unordered_map<std::string_view, Command>& command_table() {
  static const auto* table = new std::unordered_map<std::string_view, Command>{
      {"ln", {Kind::Function, {}}},  {"sin", {Kind::Function, {}}}, {"cos", {Kind::Function, {}}},
      {"tan", {Kind::Function, {}}}, {"cot", {Kind::Function, {}}}, {"sec", {Kind::Function, {}}},
      {"csc", {Kind::Function, {}}}, {"log", {Kind::Function, {}}}, {"exp", {Kind::Function, {}}},
      {"min", {Kind::Function, {}}}, {"max", {Kind::Function, {}}}, {"det", {Kind::Function, {}}},
      {"frac", {Kind::Fraction, {}}}, {"dfrac", {Kind::Fraction, {}}}, {"tfrac", {Kind::Fraction, {}}},
      {"binom", {Kind::Binomial, {}}}, {"sqrt", {Kind::Sqrt, {}}},
      // Accents as the combining marks Word writes for them.
      {"hat", {Kind::Accent, "\u0302"}}, {"widehat", {Kind::Accent, "\u0302"}},
      {"vec", {Kind::Accent, "\u2192"}}, {"dot", {Kind::Accent, "\u0307"}}, {"ddot", {Kind::Accent, "\u0308"}},
      // \bar is an accent over one symbol (Word's bar accent), \overline a
      // bar over the whole base.
      {"bar", {Kind::Accent, "\u0305"}}, {"overline", {Kind::BarTop, {}}}, {"underline", {Kind::BarBottom, {}}},
      {"overbrace", {Kind::GroupTop, "\u23DE"}}, {"underbrace", {Kind::GroupBottom, "\u23DF"}},
      {"boxed", {Kind::Box, {}}}, {"phantom", {Kind::Phantom, {}}},
      {"text", {Kind::Text, {}}}, {"mbox", {Kind::Text, {}}}, {"operatorname", {Kind::Text, {}}},
      {"mathrm", {Kind::Font, "p"}}, {"mathbf", {Kind::Font, "b"}}, {"mathit", {Kind::Font, ""}},
      {"tag", {Kind::Tag, {}}}, {"label", {Kind::Label, {}}},
      {"limits", {Kind::Nothing, {}}}, {"nolimits", {Kind::Nothing, {}}}, {"displaystyle", {Kind::Nothing, {}}},
      {"textstyle", {Kind::Nothing, {}}}, {"scriptstyle", {Kind::Nothing, {}}},
      {"scriptscriptstyle", {Kind::Nothing, {}}},
      {"quad", {Kind::Space, {}}}, {"qquad", {Kind::Space, {}}},
      {"left", {Kind::Left, {}}}, {"right", {Kind::Right, {}}}, {"begin", {Kind::Begin, {}}},
      // Lower-case Greek.
      {"alpha", {Kind::Symbol, "\u03B1"}}, {"beta", {Kind::Symbol, "\u03B2"}}, {"gamma", {Kind::Symbol, "\u03B3"}},
      {"delta", {Kind::Symbol, "\u03B4"}}, {"epsilon", {Kind::Symbol, "\u03F5"}},
      {"varepsilon", {Kind::Symbol, "\u03B5"}}, {"zeta", {Kind::Symbol, "\u03B6"}}, {"eta", {Kind::Symbol, "\u03B7"}},
      {"theta", {Kind::Symbol, "\u03B8"}}, {"iota", {Kind::Symbol, "\u03B9"}}, {"kappa", {Kind::Symbol, "\u03BA"}},
      {"lambda", {Kind::Symbol, "\u03BB"}}, {"mu", {Kind::Symbol, "\u03BC"}}, {"nu", {Kind::Symbol, "\u03BD"}},
      {"xi", {Kind::Symbol, "\u03BE"}}, {"pi", {Kind::Symbol, "\u03C0"}}, {"rho", {Kind::Symbol, "\u03C1"}},
      {"sigma", {Kind::Symbol, "\u03C3"}}, {"tau", {Kind::Symbol, "\u03C4"}}, {"upsilon", {Kind::Symbol, "\u03C5"}},
      {"phi", {Kind::Symbol, "\u03C6"}}, {"chi", {Kind::Symbol, "\u03C7"}}, {"psi", {Kind::Symbol, "\u03C8"}},
      {"omega", {Kind::Symbol, "\u03C9"}},
      // Upper-case Greek that differs from Latin letters.
      {"Delta", {Kind::Symbol, "\u0394"}}, {"Theta", {Kind::Symbol, "\u0398"}}, {"Lambda", {Kind::Symbol, "\u039B"}},
      {"Xi", {Kind::Symbol, "\u039E"}}, {"Pi", {Kind::Symbol, "\u03A0"}}, {"Sigma", {Kind::Symbol, "\u03A3"}},
      {"Phi", {Kind::Symbol, "\u03A6"}}, {"Psi", {Kind::Symbol, "\u03A8"}}, {"Omega", {Kind::Symbol, "\u03A9"}},
      // Operators and relations.
      {"pm", {Kind::Symbol, "\u00B1"}}, {"times", {Kind::Symbol, "\u00D7"}}, {"div", {Kind::Symbol, "\u00F7"}},
      {"cdot", {Kind::Symbol, "\u00B7"}}, {"circ", {Kind::Symbol, "\u00B0"}}, {"leq", {Kind::Symbol, "\u2264"}},
      {"geq", {Kind::Symbol, "\u2265"}}, {"neq", {Kind::Symbol, "\u2260"}}, {"approx", {Kind::Symbol, "\u2248"}},
      {"sim", {Kind::Symbol, "\u223C"}}, {"propto", {Kind::Symbol, "\u221D"}}, {"in", {Kind::Symbol, "\u2208"}},
      {"notin", {Kind::Symbol, "\u2209"}}, {"subseteq", {Kind::Symbol, "\u2286"}}, {"cap", {Kind::Symbol, "\u2229"}},
      {"cup", {Kind::Symbol, "\u222A"}}, {"forall", {Kind::Symbol, "\u2200"}}, {"exists", {Kind::Symbol, "\u2203"}},
      {"emptyset", {Kind::Symbol, "\u2205"}}, {"infty", {Kind::Symbol, "\u221E"}},
      {"partial", {Kind::Symbol, "\u2202"}}, {"nabla", {Kind::Symbol, "\u2207"}}, {"ell", {Kind::Symbol, "\u2113"}},
      {"ldots", {Kind::Symbol, "\u2026"}}, {"cdots", {Kind::Symbol, "\u22EF"}},
      // Large operators: plain runs, their limits are ordinary scripts.
      {"sum", {Kind::Symbol, "\u2211"}}, {"prod", {Kind::Symbol, "\u220F"}}, {"int", {Kind::Symbol, "\u222B"}},
      {"iint", {Kind::Symbol, "\u222C"}}, {"iiint", {Kind::Symbol, "\u222D"}}, {"oint", {Kind::Symbol, "\u222E"}},
      // Arrows.
      {"to", {Kind::Symbol, "\u2192"}}, {"rightarrow", {Kind::Symbol, "\u2192"}},
      {"leftarrow", {Kind::Symbol, "\u2190"}}, {"leftrightarrow", {Kind::Symbol, "\u2194"}},
      {"Rightarrow", {Kind::Symbol, "\u21D2"}}, {"Leftarrow", {Kind::Symbol, "\u21D0"}},
      {"Leftrightarrow", {Kind::Symbol, "\u21D4"}},
      {"lim", {Kind::Function, {}}},
  };
  return *table;
}

// The delimiters that `\left` and `\right` take as commands.
std::optional<std::string_view> delimiter_command(std::string_view name) {
  // Kept apart from command_table, so these names work only after \left and \right; a \langle
  // standing alone is an unsupported command.
  static const auto* table = new std::unordered_map<std::string_view, std::string_view>{
      {"langle", "\u27E8"}, {"rangle", "\u27E9"}, {"lvert", "|"},       {"rvert", "|"},
      {"vert", "|"},        {"lVert", "\u2016"},  {"rVert", "\u2016"},  {"Vert", "\u2016"},
      {"lfloor", "\u230A"}, {"rfloor", "\u230B"}, {"lceil", "\u2308"},  {"rceil", "\u2309"},
      {"backslash", "\\"},
  };
  auto it = table->find(name);
  if (it == table->end()) return std::nullopt;
  return it->second;
}

// ------------------------------------------------------------ scanning

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The byte of the bracket that closes a group whose opening bracket ends
// just before `start` (`{` `}`, `(` `)` or `[` `]`), counting nested pairs.
// Backslashes are not looked at: `\{` and `\}` count like bare braces.
std::optional<std::size_t> find_matching(std::string_view s, std::size_t start, char open = '{', char close = '}') {
  // The opening bracket is already behind start, hence the depth of 1. For "{a{b}c}" and start 1
  // the depth goes to 2 at byte 2, back to 1 at byte 4 and to 0 at byte 6, which is the answer.
  int depth = 1;
  for (std::size_t i = start; i < s.size(); ++i) {
    if (s[i] == open) {
      ++depth;
    } else if (s[i] == close && --depth == 0) {
      return i;
    }
  }
  return std::nullopt;
}

// The pieces of `s` between top-level occurrences of `sep` (`\\` or `&`):
// not inside braces and not inside an environment; `\&` is never a
// separator. At least one piece; a text ending in `sep` ends with an empty
// piece.
std::vector<std::string_view> split_top_level(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> pieces;
  // Closing marks without an opening one are ignored, so neither counter falls below zero, where a
  // separator would no longer be recognised. Splitting "a & {b & c}" at "&" gives "a " and " {b &
  // c}".
  int braces = 0;
  int envs = 0;
  std::size_t start = 0;
  std::size_t i = 0;
  // Byte by byte: every mark looked for is ASCII, and no byte of a
  // multi-byte character is.
  while (i < s.size()) {
    const char c = s[i];
    if (c == '{') {
      ++braces;
    } else if (c == '}' && braces > 0) {
      --braces;
    } else if (c == '\\') {
      const std::string_view rest = s.substr(i);
      // The environment counters do not look at the name: a begin tag of one environment and an
      // end tag of another still pair up here. Checking names is left to Parser::environment.
      if (rest.starts_with("\\begin{")) {
        ++envs;
      } else if (rest.starts_with("\\end{") && envs > 0) {
        --envs;
      }
    }
    // Callers split at the line break before they split at "&", so a backslash right before a
    // top-level "&" is its escape and not the second half of a line break.
    if (c == sep[0] && braces == 0 && envs == 0 && s.substr(i).starts_with(sep) &&
        !(sep == "&" && i > 0 && s[i - 1] == '\\')) {
      pieces.push_back(s.substr(start, i - start));
      i += sep.size();
      start = i;
      continue;
    }
    ++i;
  }
  pieces.push_back(s.substr(start));
  return pieces;
}

// ------------------------------------------------------------ the parser

class Parser {
 public:
  // `nesting` counts the elements open around this piece of text; every
  // parser of one formula shares it.
  Parser(std::string_view s, int* nesting) : s_(s), nesting_(nesting) {}

  // A sequence of elements up to the end of the text.
  Result<std::string> content() {
    // Blanks are skipped before each test for the end, because an element asked for at the end of
    // the text is an error. An element that succeeds has moved the position on, so the loop ends.
    // An empty text gives an empty string, not an error.
    std::string out;
    skip_ws();
    while (!at_end()) {
      auto e = element();
      if (!e) return e;
      out += *e;
      skip_ws();
    }
    return out;
  }

 private:
  bool at_end() const { return pos_ >= s_.size(); }
  // Needs a position inside the text, so callers test at_end() first.
  char peek() const { return s_[pos_]; }
  // The byte length of the character at the position.
  std::size_t char_len() const { return text::next_char_boundary(s_, pos_) - pos_; }

  void skip_ws() {
    while (!at_end()) {
      // ASCII is decided on the byte alone: the space and the range from tab to carriage return.
      // Decoding is needed just for the wider Unicode blanks.
      if (static_cast<unsigned char>(peek()) < 0x80) {
        const char c = peek();
        if (c == ' ' || (c >= '\t' && c <= '\r')) {
          ++pos_;
          continue;
        }
        return;
      }
      std::size_t len = 0;
      if (!text::is_unicode_whitespace(text::decode_at(s_, pos_, &len))) return;
      pos_ += len;
    }
  }

  std::string_view read_ident() {
    // Stops at the first byte that is no ASCII letter, so "\alpha2" reads as the name "alpha"
    // followed by the number 2.
    const std::size_t start = pos_;
    while (!at_end() && is_ascii_letter(peek())) ++pos_;
    return s_.substr(start, pos_ - start);
  }

  // The piece gets a parser with a position of its own, so brackets inside it cannot run past its
  // end. The nesting counter is passed on, or each group would start again from zero.
  Result<std::string> nested(std::string_view piece) { return Parser(piece, nesting_).content(); }

  // The text between the bracket at the position and its partner, the
  // position moved past both; absent when the bracket is never closed.
  std::optional<std::string_view> take_bracketed(char open = '{', char close = '}') {
    // Expects the position on the opening bracket. For "{ab}c" at 0 the partner is byte 3, the
    // inner text is "ab" and the position becomes 4. When there is no partner the position stays
    // where it was.
    auto end = find_matching(s_, pos_ + 1, open, close);
    if (!end) return std::nullopt;
    const std::string_view inner = s_.substr(pos_ + 1, *end - pos_ - 1);
    pos_ = *end + 1;
    return inner;
  }

  // A primary with the scripts that follow it.
  Result<std::string> element() {
    // Every recursion of the parser passes through here, so this test bounds the depth of the call
    // stack: "{{x}}" has three elements open when it reaches x. The guard below lowers the count
    // on each return, errors included, so siblings do not add up.
    if (*nesting_ >= kMaxNesting) return err("formula nesting too deep");
    ++*nesting_;
    struct Leave {
      int* n;
      ~Leave() { --*n; }
    } leave{nesting_};

    // The result is compared further down as markup, not by command name. \operatorname{lim}
    // yields the same run as \lim and so gets its subscript below it too.
    auto base = primary();
    if (!base) return base;
    std::optional<std::string> sub, sup;
    // Both scripts may follow in either order, with blanks between them. A second script of the
    // same kind replaces the first.
    for (;;) {
      skip_ws();
      if (at_end() || (peek() != '_' && peek() != '^')) break;
      const bool is_sub = peek() == '_';
      ++pos_;
      auto arg = script_arg();
      if (!arg) return arg;
      (is_sub ? sub : sup) = std::move(arg).value();
    }
    // A limit sets its subscript below it, as Word writes one.
    if (*base == run_text("lim", true) && sub && !sup)
      return cat({"<m:limLow><m:e><m:r><m:rPr><m:sty m:val=\"p\"/></m:rPr><m:t>lim</m:t></m:r></m:e><m:lim>", *sub,
                  "</m:lim></m:limLow>"});
    // A lim that has a superscript as well, or no subscript, ends up here and is written like any
    // other base.
    return wrap_scripts(std::move(base).value(), sub, sup);
  }

  Result<std::string> script_arg() {
    skip_ws();
    if (at_end()) return err("missing script argument");
    if (peek() == '{') {
      auto inner = take_bracketed();
      if (!inner) return err("unclosed script argument");
      return nested(*inner);
    }
    // A command is one argument as a whole: x^\alpha raises the alpha, not
    // its backslash alone.
    if (peek() == '\\') return primary();
    // An argument without braces is a single character, where primary() would take a whole number:
    // x^12 raises the 1, and the 2 follows as the next element.
    const std::size_t len = char_len();
    std::string out = run_text(s_.substr(pos_, len));
    pos_ += len;
    return out;
  }

  Result<std::string> primary() {
    skip_ws();
    if (at_end()) return err("unexpected end of formula");
    const char c = peek();
    // A group leaves no element of its own in the output, but it is one base: in {a+b}^2 the
    // script applies to all of a+b.
    if (c == '{') {
      auto inner = take_bracketed();
      if (!inner) return err("unclosed formula group");
      return nested(*inner);
    }
    // Parentheses are paired here so that a script after them applies to the whole bracket, as in
    // (a+b)^2. Square brackets get no such treatment and come out as plain runs, and so does a
    // closing parenthesis without an opening one.
    if (c == '(') {
      auto inner = take_bracketed('(', ')');
      if (!inner) return err("unclosed parenthesized formula");
      auto e = nested(*inner);
      if (!e) return e;
      return wrap_m_d(*e, "(", ")");
    }
    // Letters standing together form one run, so in ab^2 the base of the script is ab.
    if (is_ascii_letter(c)) return run_text(read_ident());
    if (is_ascii_digit(c) || c == '.') {
      const std::size_t start = pos_;
      while (!at_end() && (is_ascii_digit(peek()) || peek() == '.')) ++pos_;
      return run_text(s_.substr(start, pos_ - start));
    }
    if (c != '\\') {
      // The whole character is taken, not one byte, so that a symbol typed directly, such as "≤",
      // is not cut in the middle.
      const std::size_t len = char_len();
      std::string out = run_text(s_.substr(pos_, len));
      pos_ += len;
      return out;
    }
    ++pos_;
    if (at_end()) return err("unsupported LaTeX control symbol");
    const char next = peek();
    switch (next) {
      // These spacing commands all give one ordinary space, whatever their width in LaTeX; the
      // negative space below gives nothing.
      case ' ':
      case ',':
      case ':':
      case ';':
        ++pos_;
        return run_text(" ");
      case '!':
        ++pos_;
        return std::string();
      case '#':
      case '$':
      case '%':
      case '&':
      case '_':
      case '{':
      case '}':
        ++pos_;
        // The position has already moved on, so the escaped character is the one just before it.
        return run_text(std::string_view(&s_[pos_ - 1], 1));
      case '\\':
        // Rows are separated before their text is parsed, so a break that arrives here sits inside
        // a group or next to an environment, where there are no rows to end.
        return err("unexpected formula line break outside an aligned environment");
      default:
        break;
    }
    if (!is_ascii_letter(next)) return err("unsupported LaTeX control symbol");
    return command(read_ident());
  }

  // The braced text after a command, unparsed. `label` names the command in
  // the errors.
  Result<std::string_view> required_group_raw(std::string_view label) {
    // Blanks before the brace are allowed, as in "\frac {a} {b}", but the brace itself is
    // required: the short form \frac12 is an error.
    skip_ws();
    if (at_end() || peek() != '{') return err(cat({"expected braced argument for ", label}));
    auto inner = take_bracketed();
    if (!inner) return err(cat({"unclosed braced argument for ", label}));
    return *inner;
  }

  Result<std::string> required_group(std::string_view label) {
    auto raw = required_group_raw(label);
    if (!raw) return raw.take_error();
    return nested(*raw);
  }

  // `[...]` after `\sqrt`: absent when the next character is not `[`.
  Result<std::optional<std::string>> optional_bracket() {
    // A missing bracket is no error, since the degree is optional. After this returns, the
    // position is at the radicand in both cases, apart from blanks.
    skip_ws();
    if (at_end() || peek() != '[') return std::optional<std::string>();
    auto inner = take_bracketed('[', ']');
    if (!inner) return err("unclosed optional bracket");
    auto e = nested(*inner);
    if (!e) return e.take_error();
    return std::optional<std::string>(std::move(e).value());
  }

  Result<std::string> command(std::string_view name) {
    const auto& table = command_table();
    auto it = table.find(name);
    if (it == table.end()) return err(cat({"unsupported LaTeX math command: \\", name}));
    const Command& cmd = it->second;
    const std::string label = cat({"\\", name});
    switch (cmd.kind) {
      case Kind::Function:
        return run_text(name, true);
      case Kind::Fraction:
      case Kind::Binomial: {
        // The two groups must be read in this order, because each call moves the position past its
        // group.
        auto num = required_group(label);
        if (!num) return num;
        auto den = required_group(label);
        if (!den) return den;
        return cmd.kind == Kind::Fraction ? wrap_fraction(*num, *den) : wrap_binomial(*num, *den);
      }
      case Kind::Sqrt: {
        auto degree = optional_bracket();
        if (!degree) return degree.take_error();
        auto e = required_group(label);
        if (!e) return e;
        return wrap_radical(*e, *degree);
      }
      case Kind::Accent:
      case Kind::BarTop:
      case Kind::BarBottom:
      case Kind::GroupTop:
      case Kind::GroupBottom:
      case Kind::Box:
      case Kind::Phantom: {
        auto e = required_group(label);
        if (!e) return e;
        // All these kinds take one parsed group and differ just in the wrapper. The character to
        // set over or under it comes from the table.
        switch (cmd.kind) {
          case Kind::Accent: return wrap_accent(*e, cmd.text);
          case Kind::BarTop: return wrap_bar(*e, "top");
          case Kind::BarBottom: return wrap_bar(*e, "bot");
          case Kind::GroupTop: return wrap_group_char(*e, cmd.text, "top");
          case Kind::GroupBottom: return wrap_group_char(*e, cmd.text, "bot");
          case Kind::Box: return cat({"<m:borderBox><m:e>", *e, "</m:e></m:borderBox>"});
          default: return cat({"<m:phant><m:e>", *e, "</m:e></m:phant>"});
        }
      }
      case Kind::Text:
      case Kind::Font:
      case Kind::Tag:
      case Kind::Label: {
        // Taken raw, because text is not math: \text{if x_1} keeps its underscore as written.
        // Trimming drops blanks at the edges only.
        auto raw = required_group_raw(label);
        if (!raw) return raw.take_error();
        const std::string_view trimmed = text::trim(*raw);
        if (cmd.kind == Kind::Text) return run_text(trimmed, true);
        // The number follows the formula in brackets, after a space: \tag{3} gives " (3)".
        if (cmd.kind == Kind::Tag) return run_text(cat({" (", trimmed, ")"}), true);
        // The argument has been read and is dropped; left in place, the label's name would appear
        // as part of the formula.
        if (cmd.kind == Kind::Label) return std::string();
        // A font over plain text is one run; over formula content the font
        // is dropped and the content kept.
        if (raw->find_first_of("\\^_") == std::string_view::npos)
          return cmd.text.empty() ? run_text(trimmed) : styled_run_text(trimmed, cmd.text);
        // So \mathbf{x_1} becomes an x with a subscript, in the usual math style.
        return nested(*raw);
      }
      case Kind::Nothing:
        // Empty markup lets the parse go on as though the command were not there.
        return std::string();
      case Kind::Space:
        return run_text(" ");
      case Kind::Left:
        return left_right();
      case Kind::Right:
        // left_right() consumes the \right that belongs to it, so one that gets here has no
        // partner.
        return err("unexpected \\right without \\left");
      case Kind::Begin:
        return environment();
      case Kind::Symbol:
        return run_text(cmd.text);
    }
    return err(cat({"unsupported LaTeX math command: \\", name}));
  }

  // The delimiter after `\left` or `\right`; empty for `.`.
  Result<std::string> delimiter() {
    // An empty string is a valid answer and means no delimiter on this side, which is why a
    // missing one has to be an error instead.
    skip_ws();
    if (at_end()) return err("missing delimiter");
    const std::string_view rest = s_.substr(pos_);
    // \| is the double bar of a norm, not the single bar of |x|.
    if (rest.starts_with("\\|")) {
      pos_ += 2;
      return std::string("\u2016");
    }
    if (rest.starts_with("\\{") || rest.starts_with("\\}")) {
      pos_ += 2;
      // rest still starts at the old position, so its second byte is the brace although pos_ has
      // moved on.
      return std::string(1, rest[1]);
    }
    if (rest.size() > 1 && rest[0] == '\\' && is_ascii_letter(rest[1])) {
      // A delimiter command stands for its character.
      ++pos_;
      auto chr = delimiter_command(read_ident());
      if (!chr) return err("missing delimiter");
      return std::string(*chr);
    }
    if (rest[0] == '.') {
      ++pos_;
      return std::string();
    }
    // Whatever else stands here is taken as the delimiter, one whole character, so "(", "[" and
    // "|" need no cases of their own.
    const std::size_t len = char_len();
    pos_ += len;
    return std::string(rest.substr(0, len));
  }

  bool at_right() const {
    const std::string_view rest = s_.substr(pos_);
    // The letter test keeps longer commands apart: in "\rightarrow" the byte after the six of
    // "\right" is an "a", so it is an ordinary symbol, while "\right)" closes the pair.
    return rest.starts_with("\\right") && !(rest.size() > 6 && is_ascii_letter(rest[6]));
  }

  Result<std::string> left_right() {
    auto open = delimiter();
    if (!open) return open;
    std::string inner;
    for (;;) {
      skip_ws();
      // This test has to come before element(), which would report the \right as an error. An
      // inner \left consumes its own \right within element(), so the first one seen here belongs
      // to this pair.
      if (at_right()) {
        pos_ += 6;
        break;
      }
      if (at_end()) return err("missing \\right delimiter");
      auto e = element();
      if (!e) return e;
      inner += *e;
    }
    auto close = delimiter();
    if (!close) return close;
    // With "." on both sides there is nothing to draw, so the content is returned without a
    // delimiter element around it.
    if (open->empty() && close->empty()) return inner;
    return wrap_m_d(inner, *open, *close);
  }

  Result<std::string> environment() {
    auto raw = required_group_raw("\\begin");
    if (!raw) return raw.take_error();
    const std::string_view name = text::trim(*raw);
    const std::string begin_tag = cat({"\\begin{", name, "}"});
    const std::string end_tag = cat({"\\end{", name, "}"});
    // The matching end tag, counting the same environment nested inside.
    // Each search goes on from where the last one stopped, so a long run of
    // nested tags is read once.
    int depth = 1;
    // begin and end are the next tags at or after from. One tag is consumed per round, and a
    // position is searched for again only once from has passed it.
    std::size_t from = pos_;
    std::size_t begin = s_.find(begin_tag, from);
    std::size_t end = s_.find(end_tag, from);
    std::string_view body;
    for (;;) {
      if (end == std::string_view::npos) return err(cat({"missing ", end_tag}));
      // npos is the largest value, so when no further begin tag exists this is false and the end
      // tag is taken. With one matrix inside another the depth goes 1, 2, 1, 0, and the second end
      // tag closes the outer one.
      if (begin < end) {
        ++depth;
        from = begin + begin_tag.size();
        begin = s_.find(begin_tag, from);
        if (end < from) end = s_.find(end_tag, from);
        continue;
      }
      if (--depth == 0) {
        // pos_ still stands right after the opening tag, so this is the whole body, inner
        // environments with their tags included. Only then does the position jump past the end
        // tag.
        body = text::trim(s_.substr(pos_, end - pos_));
        pos_ = end + end_tag.size();
        break;
      }
      from = end + end_tag.size();
      end = s_.find(end_tag, from);
      if (begin < from) begin = s_.find(begin_tag, from);
    }
    return environment_body(name, body, nesting_);
  }

  // A view, not a copy: the text must outlive the parser. Results are strings of their own and may
  // be kept.
  std::string_view s_;
  std::size_t pos_ = 0;
  int* nesting_;

 public:
  // Defined after the class, because it calls the matrix and equation functions, and these in turn
  // create Parsers and need the complete type.
  static Result<std::string> environment_body(std::string_view name, std::string_view body, int* nesting);
};

Result<std::string> matrix_from_latex(std::string_view body, int* nesting) {
  std::string rows;
  bool any = false;
  for (std::string_view row : split_top_level(body, kLineBreak)) {
    // A blank row is skipped, so a line break after the last row adds nothing. Blank cells are
    // kept as empty elements, because the later cells would otherwise move a column to the left.
    if (text::trim(row).empty()) continue;
    any = true;
    rows += "<m:mr>";
    for (std::string_view cell : split_top_level(row, "&")) {
      auto e = Parser(text::trim(cell), nesting).content();
      if (!e) return e;
      rows += cat({"<m:e>", *e, "</m:e>"});
    }
    rows += "</m:mr>";
  }
  if (!any) return err("empty matrix environment");
  return cat({"<m:m>", rows, "</m:m>"});
}

// Rows of aligned equations; the alignment marks are dropped. One row alone
// is no array: the body is then read as ordinary formula content.
Result<std::string> equation_array_from_latex(std::string_view body, int* nesting) {
  std::string rows;
  int count = 0;
  for (std::string_view row : split_top_level(body, kLineBreak)) {
    if (text::trim(row).empty()) continue;
    std::string joined;
    // The pieces around each mark are put together before parsing, so "x &= 1" is read as "x = 1".
    // The parser views this local string, which lasts until the row's markup has been copied into
    // rows.
    for (std::string_view piece : split_top_level(row, "&")) joined += piece;
    auto e = Parser(text::trim(joined), nesting).content();
    if (!e) return e;
    rows += cat({"<m:e>", *e, "</m:e>"});
    ++count;
  }
  if (count >= 2) return cat({"<m:eqArr>", rows, "</m:eqArr>"});
  return Parser(body, nesting).content();
}

Result<std::string> Parser::environment_body(std::string_view name, std::string_view body, int* nesting) {
  struct Fence {
    std::string_view name, open, close;
  };
  // The empty closing value of cases leaves the right side open, so just the left brace is drawn
  // around the rows.
  static constexpr Fence kFenced[] = {
      {"pmatrix", "(", ")"}, {"bmatrix", "[", "]"},           {"Bmatrix", "{", "}"},
      {"vmatrix", "|", "|"}, {"Vmatrix", "\u2016", "\u2016"}, {"cases", "{", ""},
  };
  if (name == "matrix" || name == "smallmatrix") return matrix_from_latex(body, nesting);
  for (const Fence& f : kFenced) {
    if (name != f.name) continue;
    auto m = matrix_from_latex(body, nesting);
    if (!m) return m;
    return wrap_m_d(*m, f.open, f.close);
  }
  if (name == "array") {
    // The column layout argument ("{lcr}") goes; the cells stay.
    const std::string_view rest = text::trim_start(body);
    // The search starts at 1, just after the brace at 0. If that brace is never closed, the body
    // stays as it is and is read as cells.
    if (!rest.empty() && rest[0] == '{') {
      if (auto close = find_matching(rest, 1)) body = text::trim(rest.substr(*close + 1));
    }
    return matrix_from_latex(body, nesting);
  }
  if (name == "aligned" || name == "alignedat" || name == "gathered" || name == "split")
    return equation_array_from_latex(body, nesting);
  return err(cat({"unsupported LaTeX math environment: ", name}));
}

}  // namespace

Result<std::string> latex_to_omml_children(std::string_view latex) {
  const std::string_view formula = text::trim(latex);
  // A blank formula gives one run with a space rather than an error, so the caller still gets an
  // element to place.
  if (formula.empty()) return run_text(" ");
  // Starts at zero for each formula and is lent by pointer to all its parsers, none of which
  // outlives this call.
  int nesting = 0;
  if (formula.find("\\begin{") == std::string_view::npos && split_top_level(formula, kLineBreak).size() > 1)
    return equation_array_from_latex(formula, &nesting);
  auto parsed = Parser(formula, &nesting).content();
  // The formula is added at this level because a nested parser knows just its own piece of it.
  if (!parsed) return err(cat({parsed.error(), " in formula `", formula, "`"}));
  // Reached when everything parsed gave empty markup, for example a formula holding nothing but
  // \displaystyle or a \label.
  if (parsed->empty()) return err("formula produced no visible content");
  return parsed;
}

Result<std::string> latex_to_omml_display_block(std::string_view latex) {
  auto children = latex_to_omml_children(latex);
  if (!children) return children;
  // The "m" prefix is bound on this outer element. The children use the prefix without declaring
  // it, so whoever places the result of latex_to_omml_children elsewhere has to bind it there.
  return cat({"<m:oMathPara xmlns:m=\"", kMathNamespace,
              "\"><m:oMathParaPr><m:jc m:val=\"centerGroup\"/></m:oMathParaPr><m:oMath>", *children,
              "</m:oMath></m:oMathPara>"});
}

}  // namespace utils::latex_omml
