/*
 * Turns an Office Math XML tree into LaTeX by recursive descent. omml_root_to_latex converts an
 * element and then tidies the finished text once. omml_node_to_latex picks a converter by element
 * name, and the converters fetch their named children through helpers that lead back to it;
 * elements without a converter are walked child by child. Text is trimmed and escaped at the
 * leaves, so the layers above add just markup. Pieces are joined under one spacing rule, which
 * keeps a command such as \alpha from merging with a letter after it.
 */
#include "commands/omml_import.h"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <vector>

#include "platform/regex.h"
#include "platform/text.h"

namespace commands::omml_import {

namespace {

namespace xml = platform::xml;
namespace text = platform::text;
using platform::regex::Regex;

// Independent of the locale, and false for every byte of a multi-byte UTF-8 character. These are
// the letters that can continue a LaTeX command name.
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The transitional and strict forms of the format use different namespace URIs. Comparing the
// endings accepts both, whatever precedes them.
bool in_namespace(const xml::Element& e, std::string_view transitional, std::string_view strict) {
  return e.ns.ends_with(transitional) || e.ns.ends_with(strict);
}

bool is_math(const xml::Element& e) {
  return in_namespace(e, "officeDocument/2006/math", "ooxml/officeDocument/math");
}

bool is_word(const xml::Element& e) {
  return in_namespace(e, "wordprocessingml/2006/main", "ooxml/wordprocessingml/main");
}

// A fixed pattern, compiled once; one that does not compile is a fault of
// this program, not of its input.
const Regex& fixed(const platform::Result<Regex>& compiled) {
  if (!compiled.ok()) {
    std::fputs("regex\n", stderr);
    std::abort();
  }
  return *compiled;
}

// The spacing rule applies between all the pieces: "\\left", "\\langle" and "x" give `\left\langle
// x`.
std::string latex_cat(std::initializer_list<std::string_view> pieces) {
  LatexText out;
  for (std::string_view p : pieces) out.append(p);
  return out.take();
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  LatexText out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The separator is added as it is, as append_latex's callers always did.
    if (i) out.append_raw(sep);
    out.append(items[i]);
  }
  return out.take();
}

// ------------------------------------------------------------ tree lookups

const xml::Element* m_child(const xml::Element& e, std::string_view name) {
  // Looks at direct children only, and the first match wins. The namespace is checked too, since
  // another vocabulary may use the same local name. The pointer belongs to the tree and is valid
  // as long as the tree is.
  for (const xml::Node& n : e.children)
    if (n.element && n.element->name == name && is_math(*n.element)) return n.element.get();
  return nullptr;
}

std::vector<const xml::Element*> m_children(const xml::Element& e, std::string_view name) {
  std::vector<const xml::Element*> out;
  for (const xml::Node& n : e.children)
    if (n.element && n.element->name == name && is_math(*n.element)) out.push_back(n.element.get());
  return out;
}

// Null means that the property element, its child or the val attribute is missing. A value that is
// present but empty comes back as an empty string, a difference that omml_delimiter_char relies
// on.
const std::string* m_property_value(const xml::Element& e, std::string_view property, std::string_view child) {
  const xml::Element* p = m_child(e, property);
  if (!p) return nullptr;
  const xml::Element* c = m_child(*p, child);
  if (!c) return nullptr;
  return attribute_named(*c, "val");
}

// The view refers to one of the two arguments, which must outlive it. An empty string counts as a
// value and does not bring in the fallback.
std::string_view value_or(const std::string* value, std::string_view fallback) {
  return value ? std::string_view(*value) : fallback;
}

// The LaTeX of the named Office Math child; empty when it is missing.
std::string part(const xml::Element& e, std::string_view name) {
  const xml::Element* c = m_child(e, name);
  return c ? omml_node_to_latex(*c) : std::string();
}

// An element that converts to nothing still yields an empty string, so that an empty matrix cell
// keeps its place between the separators.
std::vector<std::string> converted(const std::vector<const xml::Element*>& elements) {
  std::vector<std::string> out;
  out.reserve(elements.size());
  for (const xml::Element* e : elements) out.push_back(omml_node_to_latex(*e));
  return out;
}

// ------------------------------------------------------------ elements

std::string fraction(const xml::Element& e) {
  // A type that is neither noBar nor lin is drawn as an ordinary fraction, just like a missing
  // one.
  const std::string_view type = value_or(m_property_value(e, "fPr", "type"), "bar");
  const std::string num = part(e, "num"), den = part(e, "den");
  if (type == "noBar") return latex_cat({"\\binom{", num, "}{", den, "}"});
  if (type == "lin") return latex_cat({"{", num, "}/{", den, "}"});
  return latex_cat({"\\frac{", num, "}{", den, "}"});
}

std::string radical(const xml::Element& e) {
  const std::string body = part(e, "e");
  if (const xml::Element* deg = m_child(e, "deg")) {
    const std::string degree = omml_node_to_latex(*deg);
    // Office can leave an empty degree element on a square root, which must not become
    // `\sqrt[]{x}`. With degree 3 and body x the result is `\sqrt[3]{x}`.
    if (!degree.empty()) return latex_cat({"\\sqrt[", degree, "]{", body, "}"});
  }
  return latex_cat({"\\sqrt{", body, "}"});
}

// Unlike script, this leaves out the braces of an empty script: base x with just a superscript 2
// gives `x^{2}`.
std::string sub_sup(const xml::Element& e) {
  const std::string base = part(e, "e"), sub = part(e, "sub"), sup = part(e, "sup");
  if (!sub.empty() && !sup.empty()) return latex_cat({base, "_{", sub, "}^{", sup, "}"});
  if (!sub.empty()) return latex_cat({base, "_{", sub, "}"});
  if (!sup.empty()) return latex_cat({base, "^{", sup, "}"});
  return base;
}

// One script on a base: nothing when both are empty.
std::string script(const xml::Element& e, std::string_view name, std::string_view mark) {
  const std::string base = part(e, "e"), s = part(e, name);
  // One side is enough to write the script: an empty base with subscript 2 gives `_{2}`, and base
  // x with an empty subscript gives `x_{}`.
  if (base.empty() && s.empty()) return {};
  return latex_cat({base, mark, "{", s, "}"});
}

std::string function(const xml::Element& e) {
  const xml::Element* name = m_child(e, "fName");
  const std::string n = omml_function_name(name ? omml_children_to_latex(*name) : std::string());
  // Trimming removes the joining space when the name or the argument is empty. The name sin with
  // argument x gives `\sin x`.
  return std::string(text::trim(latex_cat({n, " ", part(e, "e")})));
}

std::string nary(const xml::Element& e) {
  // A missing chr stands for the integral sign. With ∑, lower limit i=1, upper limit n and body x,
  // the steps below build `\sum_{i=1}^{n} x`.
  std::string out = omml_nary_operator(value_or(m_property_value(e, "naryPr", "chr"), "\u222B"));
  const std::string sub = part(e, "sub"), sup = part(e, "sup"), body = part(e, "e");
  if (!sub.empty()) append_latex(out, latex_cat({"_{", sub, "}"}));
  if (!sup.empty()) append_latex(out, latex_cat({"^{", sup, "}"}));
  if (!body.empty()) append_latex(out, latex_cat({" ", body}));
  return out;
}

std::string delimiter(const xml::Element& e) {
  // Each character has its own fallback, used when the property is missing. Two arguments a and b
  // without any properties give `\left(a | b\right)`.
  const std::string begin = omml_delimiter_char(m_property_value(e, "dPr", "begChr"), "(");
  const std::string end = omml_delimiter_char(m_property_value(e, "dPr", "endChr"), ")");
  const std::string sep = omml_delimiter_char(m_property_value(e, "dPr", "sepChr"), "|");
  const std::string inner = join(converted(m_children(e, "e")), latex_cat({" ", sep, " "}));
  return latex_cat({"\\left", begin, inner, "\\right", end});
}

std::string matrix(const xml::Element& e) {
  std::vector<std::string> rows;
  for (const xml::Element* row : m_children(e, "mr")) rows.push_back(join(converted(m_children(*row, "e")), " & "));
  return latex_cat({"\\begin{matrix}", join(rows, " \\\\ "), "\\end{matrix}"});
}

std::string equation_array(const xml::Element& e) {
  return latex_cat({"\\begin{aligned}", join(converted(m_children(e, "e")), " \\\\ "), "\\end{aligned}"});
}

// The mark may be an ASCII character, a spacing symbol or a combining one, so several spellings
// lead to the same command. A mark that matches none of the cases leaves the base without an
// accent.
std::string accent(const xml::Element& e) {
  const std::string_view c = text::trim(value_or(m_property_value(e, "accPr", "chr"), ""));
  const std::string base = part(e, "e");
  auto wrap = [&](std::string_view command) { return latex_cat({command, "{", base, "}"}); };
  auto degree = [&] { return latex_cat({base, "^{\\circ}"}); };
  if (c == ".") return wrap("\\dot");
  if (c == "^") return wrap("\\hat");
  if (c == "~") return wrap("\\tilde");
  if (c == "\u20D7" || c == "\u2192") return wrap("\\vec");
  // A ring or degree sign is set as a superscript after the base, not as an accent over it: base x
  // gives `x^{\circ}`.
  if (c == "\u02DA" || c == "\u00B0") return degree();
  if (c == "\u0302") return wrap("\\hat");
  if (c == "\u0303") return wrap("\\tilde");
  if (c == "\u0304" || c == "\u00AF") return wrap("\\bar");
  if (c == "\u0307") return wrap("\\dot");
  if (c == "\u0308") return wrap("\\ddot");
  // Catches a mark that is spelled out, such as `\circ`.
  if (c.find("circ") != std::string_view::npos) return degree();
  return base;
}

std::string bar(const xml::Element& e) {
  const std::string* pos = m_property_value(e, "barPr", "pos");
  const bool below = pos && *pos == "bot";
  return latex_cat({below ? "\\underline{" : "\\overline{", part(e, "e"), "}"});
}

std::string group_char(const xml::Element& e) {
  const std::string_view pos = value_or(m_property_value(e, "groupChrPr", "pos"), "top");
  const std::string_view chr = value_or(m_property_value(e, "groupChrPr", "chr"), "\u23DE");
  // Either sign of a lower brace is enough: the position, or the bottom brace character itself.
  const bool below = pos == "bot" || chr == "\u23DF";
  return latex_cat({below ? "\\underbrace{" : "\\overbrace{", part(e, "e"), "}"});
}

// ------------------------------------------------------------ clean-up

// `^` and a bare integer (an optional minus, ASCII digits) become `^{...}`.
std::string brace_bare_superscripts(std::string_view s) {
  // LaTeX raises only the token right after a caret, so `x^12` would leave the 2 on the line. Here
  // `x^12` becomes `x^{12}` and `x^-1` becomes `x^{-1}`, while `x^{2}` and `x^a` pass through
  // unchanged.
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '^') {
      out += s[i++];
      continue;
    }
    std::size_t j = i + 1;
    std::string_view sign;
    if (s.substr(j).starts_with("-")) {
      sign = "-";
      j += 1;
    } else if (s.substr(j).starts_with("\u2212")) {
      sign = "-";
      // U+2212 takes three bytes in UTF-8. It is written out as an ASCII minus.
      j += 3;
    }
    const std::size_t digits = j;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
    // Without digits only the caret is copied and the scan resumes right after it, so a sign that
    // was read ahead is not lost.
    if (j == digits) {
      out += s[i++];
      continue;
    }
    out += "^{";
    out += sign;
    out += s.substr(digits, j - digits);
    out += '}';
    i = j;
  }
  return out;
}

std::string clean_up(std::string s) {
  if (s.find("\\cdotp") != std::string::npos) s = text::replace_all(s, "\\cdotp", "\\cdot");
  if (s.find("\\circ") != std::string::npos) {
    // A `\circ` with an empty script of its own comes out of script as `\circ^{}`. Inside another
    // superscript that makes `^{\circ^{}}`, which is reduced here to the plain degree sign.
    s = text::replace_all(s, "^{\\circ^{}}", "^{\\circ}");
    s = text::replace_all(s, "_{\\circ_{}}", "_{\\circ}");
  }
  // Decimal commas lost as a capital X ("1X05"), as some equation editors
  // write them.
  if (s.find('X') != std::string::npos) {
    // At least two digits must follow the X: `1X05` becomes `1.05`, while `2X3` is left alone.
    static const auto kDigitX = Regex::compile(R"((?P<a>\d)X(?P<b>\d{2,}))");
    s = fixed(kDigitX).replace_all(s, "${a}.${b}");
  }
  if (s.find('^') != std::string::npos) s = brace_bare_superscripts(s);
  return s;
}

}  // namespace

// ------------------------------------------------------------ shared helpers

void append_latex(std::string& out, std::string_view piece) {
  // Adds a space only where a command would otherwise swallow the next letters: `\alpha` and `x`
  // give `\alpha x`, but `ab` and `c` give `abc`. The end of the text is scanned again on every
  // call, which LatexText avoids by remembering it.
  if (piece.empty()) return;
  if (is_ascii_letter(piece[0]) && !out.empty() && is_ascii_letter(out.back())) {
    // Does the text end in a backslash and letters, with that backslash not
    // itself escaped (as in the line break `\\` before a word)?
    std::size_t i = out.size();
    while (i > 0 && is_ascii_letter(out[i - 1])) --i;
    // Backslashes pair up from the left, so only an odd run leaves one that starts a command. In
    // `\\a` the two form a line break, and a following `b` needs no space.
    std::size_t slashes = 0;
    while (i > slashes && out[i - 1 - slashes] == '\\') ++slashes;
    if (slashes % 2 == 1) out += ' ';
  }
  out += piece;
}

void LatexText::append(std::string_view piece) { add(piece, true); }
// Leaves out the space but still records how the text ends, so that a later append decides
// correctly.
void LatexText::append_raw(std::string_view piece) { add(piece, false); }

// Applies the rule of append_latex without rereading the text. Three fields describe its end:
// whether it is a letter, whether its last letters form a command, and how many backslashes it
// closes with.
void LatexText::add(std::string_view piece, bool rule) {
  if (piece.empty()) return;
  const bool spaced = rule && command_word_ && is_ascii_letter(piece[0]);
  if (spaced) out_ += ' ';
  out_ += piece;
  // What the text now ends in, read from the piece alone: its trailing
  // letters, and the backslashes before them (or at its end), which continue
  // the text's own run only where the piece is nothing but that run.
  const std::size_t n = piece.size();
  std::size_t letters = n;
  while (letters > 0 && is_ascii_letter(piece[letters - 1])) --letters;
  if (letters == n) {
    std::size_t slashes = n;
    while (slashes > 0 && piece[slashes - 1] == '\\') --slashes;
    // A piece made of nothing but backslashes lengthens the run already there, so `\` followed by
    // `\` counts two. Any other character in the piece starts the count afresh.
    trailing_backslashes_ = (slashes == 0 ? trailing_backslashes_ : 0) + (n - slashes);
    ends_in_letter_ = false;
    command_word_ = false;
    return;
  }
  if (letters == 0) {
    // The piece is all letters. After an added space it is a word of its own, no longer part of
    // the command. Directly after backslashes it is a command if their number is odd, as when `\`
    // is followed by `alpha`.
    if (spaced) command_word_ = false;
    else if (!ends_in_letter_) command_word_ = trailing_backslashes_ % 2 == 1;
    // else the text's run of letters goes on, and remains what it was
  } else {
    std::size_t slashes = letters;
    while (slashes > 0 && piece[slashes - 1] == '\\') --slashes;
    std::size_t run = letters - slashes;
    // The backslashes reach back to the start of the piece, so those ending the earlier text
    // belong to the same run: `\` followed by `\a` counts two, and the `a` is plain text.
    if (slashes == 0) run += trailing_backslashes_;
    command_word_ = run % 2 == 1;
  }
  ends_in_letter_ = true;
  trailing_backslashes_ = 0;
}

// The prefix is ignored: asked for "val", it finds `val` and `m:val` but not `interval`, because a
// colon must stand just before the name. The length test keeps that index within the string. The
// first match is returned, pointing into the element.
const std::string* attribute_named(const xml::Element& element, std::string_view name) {
  for (const xml::Attribute& a : element.attributes) {
    if (a.name == name) return &a.value;
    const std::string_view n = a.name;
    if (n.size() > name.size() && n.ends_with(name) && n[n.size() - name.size() - 1] == ':') return &a.value;
  }
  return nullptr;
}

// Reads just the first child, and only if it is text. The view borrows from the element.
std::string_view element_text(const xml::Element& element) {
  if (element.children.empty() || element.children.front().kind != xml::Node::Kind::Text) return {};
  return element.children.front().text;
}

// Every character goes through LatexText, so a command made from a symbol is kept apart from a
// letter after it: `μm` becomes `\mu m`.
std::string escape_characters(std::string_view s, Characters set) {
  const bool office = set == Characters::OfficeMath;
  LatexText out;
  for (text::CodePoint c : text::CodePoints(s)) {
    std::string_view mapped;
    switch (c.cp) {
      case '#': mapped = "\\#"; break;
      case '$': mapped = "\\$"; break;
      case '%': mapped = "\\%"; break;
      case '&': mapped = "\\&"; break;
      case '_': mapped = "\\_"; break;
      case '{': mapped = "\\{"; break;
      case '}': mapped = "\\}"; break;
      case 0x2212: mapped = "-"; break;
      case 0x00B5:
      case 0x03BC: mapped = "\\mu"; break;
      case 0x00D7: mapped = "\\times"; break;
      case 0x03A9:
      case 0x2126: mapped = "\\Omega"; break;
      default: break;
    }
    // In Office text a backslash or caret is a literal character and has to be spelled out. With
    // the other set both pass through, as do the symbols listed here.
    if (mapped.empty() && office) {
      switch (c.cp) {
        case '\\': mapped = "\\textbackslash{}"; break;
        case '^': mapped = "\\mbox{^}"; break;
        case 0x00B1: mapped = "\\pm"; break;
        case 0x2192: mapped = "\\to"; break;
        case 0x2202: mapped = "\\partial"; break;
        case 0x220F: mapped = "\\prod"; break;
        case 0x2211: mapped = "\\sum"; break;
        case 0x221E: mapped = "\\infty"; break;
        case 0x222B: mapped = "\\int"; break;
        case 0x2248: mapped = "\\approx"; break;
        case 0x2260: mapped = "\\neq"; break;
        case 0x2264: mapped = "\\leq"; break;
        case 0x2265: mapped = "\\geq"; break;
        default: break;
      }
    }
    out.append(mapped.empty() ? s.substr(c.offset, c.len) : mapped);
  }
  return out.take();
}

// ------------------------------------------------------------ mappings

std::string omml_math_text_fragment(std::string_view raw) {
  // The tests run from special to general. A typed command has to be recognised before the
  // escaping at the end, which would turn its backslash into `\textbackslash{}`. Ordinary text
  // such as `a_1` becomes `a\_1`.
  const std::string_view t = text::trim(raw);
  if (t == "\\le") return "\\leq";
  if (t == "\\ge") return "\\geq";
  if (t == "\\ne") return "\\neq";
  if (t.empty()) return {};
  // A single typed command (\alpha) is kept as it is.
  if (t[0] == '\\' && text::char_count(t) >= 2 && t.find('{') == std::string_view::npos &&
      t.find('\\', 1) == std::string_view::npos)
    return std::string(t);
  // Only a caret with a whole integer counts as a superscript, so `^2` gives `^{2}`. Anything else
  // falls through and its caret is escaped: `^a` gives `\mbox{^}a`.
  if (t[0] == '^') {
    static const auto kCaretInteger = Regex::compile(R"(^\^(-?\d+)$)");
    if (auto caps = fixed(kCaretInteger).captures(t)) return latex_cat({"^{", *caps->get(1), "}"});
  }
  return escape_characters(t, Characters::OfficeMath);
}

std::string omml_function_name(std::string_view raw) {
  static constexpr std::string_view kKnown[] = {
      "ln",   "sin",  "cos",  "tan",  "cot",  "sec",  "csc",  "log",    "exp",    "lim",    "min",
      "max",  "sup",  "inf",  "det",  "gcd",  "sinh", "cosh", "tanh",   "arcsin", "arccos", "arctan",
  };
  // Leading backslashes are dropped for the comparison alone, so `sin` and `\sin` both give
  // `\sin`. An unknown `\foo` is kept as typed, and `foo` becomes `\operatorname{foo}`.
  const std::string_view t = text::trim(raw);
  std::string_view name = t;
  while (!name.empty() && name[0] == '\\') name.remove_prefix(1);
  for (std::string_view k : kKnown)
    if (name == k) return latex_cat({"\\", name});
  // Covers a blank name and also one made up only of backslashes.
  if (name.empty()) return {};
  if (t[0] == '\\') return std::string(t);
  return latex_cat({"\\operatorname{", omml_math_text_fragment(t), "}"});
}

std::string omml_nary_operator(std::string_view raw) {
  struct Operator {
    std::string_view chr, word, latex;
  };
  static constexpr Operator kOperators[] = {
      {"\u2211", "sum", "\\sum"},         {"\u220F", "prod", "\\prod"},     {"\u2210", "coprod", "\\coprod"},
      {"\u222B", "int", "\\int"},         {"\u222C", "iint", "\\iint"},     {"\u222D", "iiint", "\\iiint"},
      {"\u222E", "oint", "\\oint"},       {"\u22C3", "bigcup", "\\bigcup"}, {"\u22C2", "bigcap", "\\bigcap"},
      {"\u22C1", "bigvee", "\\bigvee"}, {"\u22C0", "bigwedge", "\\bigwedge"},
  };
  // The operator may be given as its character or as a bare word: `∑` and `sum` both give `\sum`.
  // A typed command is kept, and another symbol is wrapped in `\mathop{}` so that it still takes
  // limits as an operator.
  const std::string_view t = text::trim(raw);
  if (t.empty()) return "\\int";
  for (const Operator& o : kOperators)
    if (t == o.chr || t == o.word) return std::string(o.latex);
  if (t[0] == '\\') return std::string(t);
  return latex_cat({"\\mathop{", omml_math_text_fragment(t), "}"});
}

std::string omml_delimiter_char(const std::string* value, std::string_view fallback) {
  const std::string_view t = text::trim(value_or(value, fallback));
  // A value that is present but blank asks for no visible delimiter. LaTeX needs `\left` and
  // `\right` in pairs, and `.` is its invisible delimiter.
  if (t.empty()) return ".";
  // A bare brace would open or close a LaTeX group instead of being drawn.
  if (t == "{") return "\\{";
  if (t == "}") return "\\}";
  if (t == "\u27E8" || t == "\u2329") return "\\langle";
  if (t == "\u27E9" || t == "\u232A") return "\\rangle";
  return std::string(t);
}

// ------------------------------------------------------------ the walk

std::string omml_children_to_latex(const xml::Element& element) {
  LatexText out;
  for (const xml::Node& n : element.children) {
    // Text directly under a container, such as indentation, is skipped. Text reaches the output
    // only through t elements.
    if (!n.element) continue;
    const xml::Element& c = *n.element;
    // Property elements such as fPr describe their parent and hold no content. The converters read
    // them through m_property_value.
    if (is_math(c) && c.name.ends_with("Pr")) continue;
    if (is_word(c)) {
      // Tracked changes read as accepted.
      if (c.name == "del" || c.name == "proofErr" || c.name == "rPr") continue;
      // Inserted and moved-in content is walked as if its wrapper were not there. Other Word
      // elements go on to omml_node_to_latex, which gives nothing for them.
      if (c.name == "ins" || c.name == "moveTo") {
        out.append(omml_children_to_latex(c));
        continue;
      }
    }
    out.append(omml_node_to_latex(c));
  }
  return out.take();
}

// Containers without a case of their own, such as r, num or e, reach the last line and yield their
// children's LaTeX. That is how part can be used on any named child.
std::string omml_node_to_latex(const xml::Element& e) {
  if (!is_math(e)) return {};
  const std::string_view name = e.name;
  if (name == "t") return omml_math_text_fragment(element_text(e));
  if (name == "f") return fraction(e);
  if (name == "rad") return radical(e);
  if (name == "sSub") return script(e, "sub", "_");
  if (name == "sSup") return script(e, "sup", "^");
  if (name == "sSubSup") return sub_sup(e);
  // The empty group gives the scripts something to attach to in front of the base: sub 1, sup 2
  // and base X give `{}_{1}^{2}X`.
  if (name == "sPre") return latex_cat({"{}_{", part(e, "sub"), "}^{", part(e, "sup"), "}", part(e, "e")});
  if (name == "limLow") {
    const std::string base = part(e, "e");
    const std::string_view trimmed = text::trim(base);
    // The word lim becomes the command whether or not it was typed with a backslash: `x→0` under
    // it gives `\lim_{x\to0}`. As the result begins with a backslash, omml_function_name keeps it
    // unchanged when it serves as a function name.
    if (trimmed == "lim" || trimmed == "\\lim") return latex_cat({"\\lim_{", part(e, "lim"), "}"});
    return latex_cat({base, "_{", part(e, "lim"), "}"});
  }
  if (name == "limUpp") return latex_cat({part(e, "e"), "^{", part(e, "lim"), "}"});
  if (name == "func") return function(e);
  if (name == "nary") return nary(e);
  if (name == "d") return delimiter(e);
  if (name == "m") return matrix(e);
  if (name == "eqArr") return equation_array(e);
  if (name == "acc") return accent(e);
  if (name == "bar") return bar(e);
  if (name == "groupChr") return group_char(e);
  if (name == "borderBox") return latex_cat({"\\boxed{", part(e, "e"), "}"});
  if (name == "phant") return latex_cat({"\\phantom{", part(e, "e"), "}"});
  return omml_children_to_latex(e);
}

// Clean-up waits for the whole text because its patterns can span pieces from different elements,
// such as the parts of `1X05` split over two runs.
std::string omml_root_to_latex(const xml::Element& element) { return clean_up(omml_node_to_latex(element)); }

}  // namespace commands::omml_import
