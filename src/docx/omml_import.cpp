/*
 * Turns Office Math elements into LaTeX by recursive descent: omml_node_to_latex chooses a
 * converter by element name, and the converters call back into it for their children. Text at the
 * leaves is escaped and its symbols become commands. Pieces are mostly joined through LatexText,
 * which adds a space where a letter would otherwise lengthen a command name. omml_root_to_latex is
 * the entry for a whole formula, as it alone runs the clean-up over the finished text. Absent
 * parts become empty strings or defaults, not errors.
 */
#include "docx/omml_import.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <vector>

#include "platform/regex.h"
#include "platform/text.h"
#include "platform/unicode.h"

namespace docx::omml_import {

namespace {

namespace xml = platform::xml;
namespace text = platform::text;
using platform::regex::Regex;

// Independent of the locale; the bytes of a multi-byte UTF-8 character do not count as letters.
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Documents use either the transitional or the strict namespace, and both are accepted by their
// endings.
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
  // The reference points into the argument, which the callers keep in function-local statics so
  // that it stays valid.
  return *compiled;
}

// The spacing rule covers literal pieces too: "\left" before "." gets no space, "\pi" before "r"
// does.
std::string latex_cat(std::initializer_list<std::string_view> pieces) {
  LatexText out;
  for (std::string_view p : pieces) out.append(p);
  return out.take();
}

// An empty item still gets its separator, so an empty matrix cell keeps its column: "a", "" and
// "b" joined by " & " give "a &  & b".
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
  // Looks at direct children and takes the first match. The namespace is checked as well, because
  // Word's own elements can share a local name with Office Math ones. The pointer belongs to the
  // tree.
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

// Reads the `val` of a setting such as `fPr`/`type`. A missing property element, child or
// attribute all give null, so the caller applies one default for the three cases.
const std::string* m_property_value(const xml::Element& e, std::string_view property, std::string_view child) {
  const xml::Element* p = m_child(e, property);
  if (!p) return nullptr;
  const xml::Element* c = m_child(*p, child);
  if (!c) return nullptr;
  return attribute_named(*c, "val");
}

// An empty value is kept and differs from an absent one; the delimiters depend on that. The view
// borrows from whichever argument it came from.
std::string_view value_or(const std::string* value, std::string_view fallback) {
  return value ? std::string_view(*value) : fallback;
}

// The LaTeX of the named Office Math child; empty when it is missing.
std::string part(const xml::Element& e, std::string_view name) {
  const xml::Element* c = m_child(e, name);
  return c ? omml_node_to_latex(*c) : std::string();
}

// One string per element, empty ones included, so that positions in rows and lists are kept.
std::vector<std::string> converted(const std::vector<const xml::Element*>& elements) {
  std::vector<std::string> out;
  out.reserve(elements.size());
  for (const xml::Element* e : elements) out.push_back(omml_node_to_latex(*e));
  return out;
}

// ------------------------------------------------------------ elements

std::string fraction(const xml::Element& e) {
  const std::string_view type = value_or(m_property_value(e, "fPr", "type"), "bar");
  const std::string num = part(e, "num"), den = part(e, "den");
  // \binom draws parentheses of its own; delimiter() therefore looks for this fraction type and
  // leaves out the pair around it.
  if (type == "noBar") return latex_cat({"\\binom{", num, "}{", den, "}"});
  // The braces keep each side one group: a+b over c becomes "{a+b}/{c}". Types not named here are
  // written as \frac.
  if (type == "lin") return latex_cat({"{", num, "}/{", den, "}"});
  return latex_cat({"\\frac{", num, "}{", den, "}"});
}

std::string radical(const xml::Element& e) {
  const std::string body = part(e, "e");
  if (const xml::Element* deg = m_child(e, "deg")) {
    const std::string degree = omml_node_to_latex(*deg);
    // A degree that converts to nothing gives a plain square root instead of empty brackets.
    if (!degree.empty()) return latex_cat({"\\sqrt[", degree, "]{", body, "}"});
  }
  return latex_cat({"\\sqrt{", body, "}"});
}

std::string sub_sup(const xml::Element& e) {
  // Empty scripts are left out here, so a base without either comes back bare, whereas script()
  // writes the braces of an empty script when it has a base.
  const std::string base = part(e, "e"), sub = part(e, "sub"), sup = part(e, "sup");
  if (!sub.empty() && !sup.empty()) return latex_cat({base, "_{", sub, "}^{", sup, "}"});
  if (!sub.empty()) return latex_cat({base, "_{", sub, "}"});
  if (!sup.empty()) return latex_cat({base, "^{", sup, "}"});
  return base;
}

// One script on a base: nothing when both are empty.
std::string script(const xml::Element& e, std::string_view name, std::string_view mark) {
  const std::string base = part(e, "e"), s = part(e, name);
  // With one of the two present the braces are still written: base "x" without a subscript gives
  // "x_{}".
  if (base.empty() && s.empty()) return {};
  return latex_cat({base, mark, "{", s, "}"});
}

std::string function(const xml::Element& e) {
  const xml::Element* name = m_child(e, "fName");
  // The name is converted first, so a name that carries scripts or a limit arrives as LaTeX, for
  // example "\lim_{n}", and omml_function_name lets it through.
  const std::string n = omml_function_name(name ? omml_children_to_latex(*name) : std::string());
  // Trimming removes the separating space when the name or the argument is missing: "sin" and "x"
  // give "\sin x", "sin" alone gives "\sin".
  return std::string(text::trim(latex_cat({n, " ", part(e, "e")})));
}

std::string nary(const xml::Element& e) {
  // Without a character the operator is an integral, the Office Math default.
  std::string out = omml_nary_operator(value_or(m_property_value(e, "naryPr", "chr"), "\u222B"));
  const std::string sub = part(e, "sub"), sup = part(e, "sup"), body = part(e, "e");
  if (!sub.empty()) append_latex(out, latex_cat({"_{", sub, "}"}));
  if (!sup.empty()) append_latex(out, latex_cat({"^{", sup, "}"}));
  // The space sets the body apart from the operator or its scripts: "\sum_{i=1}^{n} x".
  if (!body.empty()) append_latex(out, latex_cat({" ", body}));
  return out;
}

std::string delimiter(const xml::Element& e) {
  // These hold LaTeX already, not the characters of the file: a left brace reads "\{" and an empty
  // character ".", which is what the comparisons below expect.
  const std::string begin = omml_delimiter_char(m_property_value(e, "dPr", "begChr"), "(");
  const std::string end = omml_delimiter_char(m_property_value(e, "dPr", "endChr"), ")");
  const std::string sep = omml_delimiter_char(m_property_value(e, "dPr", "sepChr"), "|");
  const std::vector<const xml::Element*> items = m_children(e, "e");
  // A binomial coefficient is written as a fraction without bar inside
  // parentheses; \binom draws those parentheses itself.
  if (begin == "(" && end == ")" && items.size() == 1) {
    const xml::Element* only = nullptr;
    int count = 0;
    for (const xml::Node& n : items[0]->children) {
      // Property elements do not count, everything else does. A pair holding a fraction without
      // bar and then "+1" counts two, so it keeps its \left( and \right).
      if (!n.element || (is_math(*n.element) && n.element->name.ends_with("Pr"))) continue;
      only = n.element.get();
      ++count;
    }
    if (count == 1 && is_math(*only) && only->name == "f" &&
        value_or(m_property_value(*only, "fPr", "type"), "bar") == "noBar")
      return fraction(*only);
  }
  const std::string inner = join(converted(items), latex_cat({" ", sep, " "}));
  // A brace on the left of a lone matrix is a case distinction.
  constexpr std::string_view kMatrixBegin = "\\begin{matrix}", kMatrixEnd = "\\end{matrix}";
  // `end` is "." when the closing character is present but empty. The search from position 1
  // rejects text with a second matrix: two side by side also start and end with the right markers,
  // but cutting the outer markers off would leave unmatched ones inside.
  if (begin == "\\{" && end == "." && items.size() == 1 && inner.starts_with(kMatrixBegin) &&
      inner.ends_with(kMatrixEnd) && inner.find(kMatrixBegin, 1) == std::string::npos) {
    return latex_cat({"\\begin{cases}", std::string_view(inner).substr(kMatrixBegin.size(),
                                                               inner.size() - kMatrixBegin.size() - kMatrixEnd.size()),
                      "\\end{cases}"});
  }
  return latex_cat({"\\left", begin, inner, "\\right", end});
}

std::string matrix(const xml::Element& e) {
  std::vector<std::string> rows;
  for (const xml::Element* row : m_children(e, "mr")) rows.push_back(join(converted(m_children(*row, "e")), " & "));
  return latex_cat({"\\begin{matrix}", join(rows, " \\\\ "), "\\end{matrix}"});
}

// Each `e` child is one line; the break stands between lines, with none after the last.
std::string equation_array(const xml::Element& e) {
  return latex_cat({"\\begin{aligned}", join(converted(m_children(e, "e")), " \\\\ "), "\\end{aligned}"});
}

// The LaTeX accent for an accent character: a combining mark, or the
// spacing form that stands for one (U+02C6 for U+0302, U+02D9 for U+0307,
// U+00A8 for U+0308, ...), as Word, other producers and this program's own
// export write them. Empty for a character that is no accent.
}  // namespace

std::string_view accent_command(std::string_view c) {
  if (c == "^") return "\\hat";
  if (c == "~") return "\\tilde";
  if (c == ".") return "\\dot";
  char32_t cp = 0;
  // Only a single character is decoded; longer text leaves cp at 0.
  if (!c.empty() && text::char_count(c) == 1) cp = text::first_char(c);
  // A spacing accent is replaced by its combining mark, so the switch need not list both forms. A
  // character without such a mark goes on unchanged.
  if (const char32_t mark = platform::unicode::combining_mark_of_spacing_accent(cp)) cp = mark;
  // Some characters that are not combining marks, such as U+203E or the arrow U+2192, are listed
  // beside the mark they stand in for.
  switch (cp) {
    case 0x0302: return "\\hat";
    case 0x0303:
    case 0x223C: return "\\tilde";
    case 0x0304:
    case 0x0305:
    case 0x00AF:
    case 0x203E: return "\\bar";
    case 0x0307: return "\\dot";
    case 0x0308: return "\\ddot";
    case 0x20DB: return "\\dddot";
    case 0x0301: return "\\acute";
    case 0x0300: return "\\grave";
    case 0x0306: return "\\breve";
    case 0x030C: return "\\check";
    case 0x20D7:
    case 0x2192: return "\\vec";
    case 0x20D6:
    case 0x2190: return "\\overleftarrow";
    case 0x20E1:
    case 0x2194: return "\\overleftrightarrow";
    default: return {};
  }
}

namespace {

std::string accent(const xml::Element& e) {
  // An accent without a character is a circumflex: the Office Math default,
  // and how Word writes a hat.
  const std::string* chr = m_property_value(e, "accPr", "chr");
  const std::string_view c = chr ? text::trim(*chr) : std::string_view("\u0302");
  const std::string base = part(e, "e");
  // A ring or degree sign is written as a raised circle: over A it gives "A^{\circ}".
  if (c == "\u02DA" || c == "\u00B0") return latex_cat({base, "^{\\circ}"});
  if (const std::string_view command = accent_command(c); !command.empty())
    return latex_cat({command, "{", base, "}"});
  // Catches a character given by name, such as "\circ". An accent that is still unknown is dropped
  // and the base kept.
  if (c.find("circ") != std::string_view::npos) return latex_cat({base, "^{\\circ}"});
  return base;
}

std::string bar(const xml::Element& e) {
  const std::string* pos = m_property_value(e, "barPr", "pos");
  // Only "bot" puts the line below; a missing or different position puts it above.
  const bool below = pos && *pos == "bot";
  return latex_cat({below ? "\\underline{" : "\\overline{", part(e, "e"), "}"});
}

// A character over or under its base. Without properties it is the Office
// Math default: a bottom curly bracket below.
std::string group_char(const xml::Element& e) {
  const std::string_view pos = value_or(m_property_value(e, "groupChrPr", "pos"), "bot");
  const std::string_view chr = text::trim(value_or(m_property_value(e, "groupChrPr", "chr"), "\u23DF"));
  const bool below = pos == "bot";
  const std::string body = part(e, "e");
  if (chr == "\u23DE" || chr == "\u23DF" || chr == "\uFE37" || chr == "\uFE38") {
    const bool under = below || chr == "\u23DF" || chr == "\uFE38";
    return latex_cat({under ? "\\underbrace{" : "\\overbrace{", body, "}"});
  }
  struct Arrow {
    std::string_view chr, over, under;
  };
  static constexpr Arrow kArrows[] = {
      {"\u2192", "\\overrightarrow", "\\underrightarrow"},
      {"\u2190", "\\overleftarrow", "\\underleftarrow"},
      {"\u2194", "\\overleftrightarrow", "\\underleftrightarrow"},
  };
  for (const Arrow& a : kArrows)
    if (chr == a.chr) return latex_cat({below ? a.under : a.over, "{", body, "}"});
  // This is a character given as empty; an absent one has already become the default brace.
  if (chr.empty()) return body;
  // Both commands take the small character first and the base second.
  return latex_cat({below ? "\\underset{" : "\\overset{", omml_math_text_fragment(chr), "}{", body, "}"});
}

// Whether a run is set upright: as normal text (`m:nor`) or in the plain
// math style (`m:sty` "p"); "b" and "bi" are bold, upright and italic.
struct RunStyle {
  bool normal_text = false;
  // Points into the attribute value in the tree; empty when the run names no style.
  std::string_view sty;
};

RunStyle run_style(const xml::Element& r) {
  RunStyle style;
  const xml::Element* pr = m_child(r, "rPr");
  if (!pr) return style;
  if (const xml::Element* nor = m_child(*pr, "nor")) {
    const std::string* val = attribute_named(*nor, "val");
    // The element alone switches normal text on; "0", "false" and "off" switch it off again.
    style.normal_text = !val || (*val != "0" && *val != "false" && *val != "off");
  }
  if (const std::string* sty = m_property_value(r, "rPr", "sty")) style.sty = *sty;
  return style;
}

bool has_ascii_letter(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return is_ascii_letter(c); });
}

// Counts letters of any script, so that Chinese words qualify for \text. has_ascii_letter is the
// narrower test that guards the math font commands.
bool has_letter(std::string_view s) {
  for (text::CodePoint c : text::CodePoints(s))
    if (platform::unicode::is_alphabetic(c.cp)) return true;
  return false;
}

// Declared ahead because the table of names stands further down, while run() needs the test here.
bool is_function_name(std::string_view name);

// A run: its text, in the style the run asks for when it is upright or
// bold and holds words (operators and digits keep their plain form).
std::string run(const xml::Element& r) {
  const RunStyle style = run_style(r);
  // Italic is what LaTeX gives letters in math anyway, so such a run needs no wrapper.
  if (!style.normal_text && (style.sty.empty() || style.sty == "i")) return omml_children_to_latex(r);
  // The unconverted text of all `t` children, needed for the tests below and for \text, where math
  // commands would not work.
  std::string raw;
  for (const xml::Node& n : r.children)
    if (n.element && is_math(*n.element) && n.element->name == "t") raw += element_text(*n.element);
  const std::string_view t = text::trim(raw);
  // Words of text (Chinese ones too) stay text; operators and digits keep
  // their plain form.
  if (style.normal_text && has_letter(t)) {
    if (is_function_name(t)) return latex_cat({"\\", t});
    // Uses `raw`, not the trimmed text, because spaces at the ends matter between words and
    // formula: " if " gives "\text{ if }".
    return latex_cat({"\\text{", escape_text_mode(raw), "}"});
  }
  if (t.empty() || !has_ascii_letter(t)) return omml_children_to_latex(r);
  if (style.sty == "p" && is_function_name(t)) return latex_cat({"\\", t});
  // Converted as math, so symbols inside \mathrm, \mathbf or \boldsymbol become commands too.
  const std::string inner = omml_children_to_latex(r);
  if (style.sty == "p") return latex_cat({"\\mathrm{", inner, "}"});
  if (style.sty == "b") return latex_cat({"\\mathbf{", inner, "}"});
  if (style.sty == "bi") return latex_cat({"\\boldsymbol{", inner, "}"});
  // Reached for a style value that is none of the known ones; the text stays unwrapped.
  return inner;
}

// ------------------------------------------------------------ clean-up

// `^` and a bare integer (an optional minus, ASCII digits) become `^{...}`.
std::string brace_bare_superscripts(std::string_view s) {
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
      // The minus sign U+2212 takes three bytes in UTF-8; it is written back as an ASCII hyphen.
      sign = "-";
      j += 3;
    }
    const std::size_t digits = j;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
    // Without digits only the caret is copied and reading goes on right after it, so "^{2}" and
    // "^-x" come out unchanged.
    if (j == digits) {
      out += s[i++];
      continue;
    }
    // TeX raises just one token after a caret, so "x^10" would show the 0 on the line; it becomes
    // "x^{10}", and "x^-12y" becomes "x^{-12}y".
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
    // A degree sign with an empty script of its own, itself used as a script, leaves these shapes;
    // the empty inner script is removed.
    s = text::replace_all(s, "^{\\circ^{}}", "^{\\circ}");
    s = text::replace_all(s, "_{\\circ_{}}", "_{\\circ}");
  }
  // Decimal commas lost as a capital X ("1X05"), as some equation editors
  // write them.
  if (s.find('X') != std::string::npos) {
    // At least two digits must follow the X: "1X05" becomes "1.05", while "2X3" stays, as the X
    // may be a letter there. The pattern is compiled on first use.
    static const auto kDigitX = Regex::compile(R"((?P<a>\d)X(?P<b>\d{2,}))");
    s = fixed(kDigitX).replace_all(s, "${a}.${b}");
  }
  if (s.find('^') != std::string::npos) s = brace_bare_superscripts(s);
  return s;
}

}  // namespace

// ------------------------------------------------------------ shared helpers

bool starts_with_tex_letter(std::string_view piece) {
  if (piece.empty()) return false;
  if (is_ascii_letter(piece[0])) return true;
  // Other ASCII characters are settled without decoding.
  if (static_cast<unsigned char>(piece[0]) < 0x80) return false;
  // XeTeX reads every Unicode letter (and mark) as a letter of a command
  // name: \partialϵ is one undefined command.
  const char32_t cp = text::first_char(piece);
  using platform::unicode::Category;
  // Combining marks are asked for by category, in addition to the alphabetic test.
  const Category c = platform::unicode::general_category(cp);
  return platform::unicode::is_alphabetic(cp) || c == Category::Mn || c == Category::Mc || c == Category::Me;
}

bool ends_with_command_word(std::string_view out) {
  if (out.empty() || !is_ascii_letter(out.back())) return false;
  // A backslash and letters, with that backslash not itself escaped (as in
  // the line break `\\` before a word).
  std::size_t i = out.size();
  while (i > 0 && is_ascii_letter(out[i - 1])) --i;
  std::size_t slashes = 0;
  while (i > slashes && out[i - 1 - slashes] == '\\') ++slashes;
  // An odd number of backslashes means that the last one starts a command. "\beta" has one and is
  // a command; "\\beta" has two and is a line break before a word; "\\\beta" is a break and then a
  // command.
  return slashes % 2 == 1;
}

// Applies the same rule as LatexText::append to an ordinary string, reading the end of `out` anew
// on each call.
void append_latex(std::string& out, std::string_view piece) {
  if (piece.empty()) return;
  if (starts_with_tex_letter(piece) && ends_with_command_word(out)) out += ' ';
  out += piece;
}

void LatexText::append(std::string_view piece) { add(piece, true); }
// Leaves out the space but still updates the state, so that a later append judges the end of the
// text correctly.
void LatexText::append_raw(std::string_view piece) { add(piece, false); }

void LatexText::add(std::string_view piece, bool rule) {
  if (piece.empty()) return;
  // Decided from the state before this piece. The space goes in before the state is updated, and
  // the branches below take account of it through `spaced`.
  const bool spaced = rule && command_word_ && starts_with_tex_letter(piece);
  if (spaced) out_ += ' ';
  out_ += piece;
  // What the text now ends in, read from the piece alone: its trailing
  // letters, and the backslashes before them (or at its end), which continue
  // the text's own run only where the piece is nothing but that run.
  const std::size_t n = piece.size();
  // Becomes the index where the trailing letters of the piece begin: n when it ends in another
  // character, 0 when it is letters throughout.
  std::size_t letters = n;
  while (letters > 0 && is_ascii_letter(piece[letters - 1])) --letters;
  if (letters == n) {
    std::size_t slashes = n;
    while (slashes > 0 && piece[slashes - 1] == '\\') --slashes;
    // Only a piece made of backslashes alone continues an earlier run: "\" after "\" counts 2.
    // With any other character before them, the count starts afresh within the piece.
    trailing_backslashes_ = (slashes == 0 ? trailing_backslashes_ : 0) + (n - slashes);
    ends_in_letter_ = false;
    command_word_ = false;
    return;
  }
  if (letters == 0) {
    // The space has ended the command, so the piece is an ordinary word. Without it, letters right
    // after an odd run of backslashes form a command name: "\" and then "pi".
    if (spaced) command_word_ = false;
    else if (!ends_in_letter_) command_word_ = trailing_backslashes_ % 2 == 1;
    // else the text's run of letters goes on, and remains what it was
  } else {
    std::size_t slashes = letters;
    while (slashes > 0 && piece[slashes - 1] == '\\') --slashes;
    std::size_t run = letters - slashes;
    // The backslashes reach back to the start of the piece, so those already in the text belong to
    // the same run: "\\" followed by "\pi" makes three, and \pi is a command.
    if (slashes == 0) run += trailing_backslashes_;
    command_word_ = run % 2 == 1;
  }
  ends_in_letter_ = true;
  trailing_backslashes_ = 0;
}

// Lists delimiters that have a spelling other than their own character. An empty result leaves the
// choice to the caller: parentheses and square brackets are absent because they stand for
// themselves, and braces because the callers escape them.
std::string_view delimiter_command(std::string_view c) {
  struct Delimiter {
    std::string_view chr, latex;
  };
  static constexpr Delimiter kDelimiters[] = {
      {"\u27E8", "\\langle"}, {"\u2329", "\\langle"}, {"\u27E9", "\\rangle"}, {"\u232A", "\\rangle"},
      {"\u230A", "\\lfloor"}, {"\u230B", "\\rfloor"}, {"\u2308", "\\lceil"},  {"\u2309", "\\rceil"},
      {"\u2223", "|"},        {"\u2016", "\\|"},      {"\u2225", "\\|"},      {"\\", "\\backslash"},
      {"\u2191", "\\uparrow"}, {"\u2193", "\\downarrow"}, {"\u2195", "\\updownarrow"},
      {"\u21D1", "\\Uparrow"}, {"\u21D3", "\\Downarrow"}, {"\u21D5", "\\Updownarrow"},
  };
  for (const Delimiter& d : kDelimiters)
    if (c == d.chr) return d.latex;
  return {};
}

// The last lookup of escape_characters; an empty result means that the character is copied as it
// is. Symbols that function maps itself, such as \mu, \Omega and \times, are not repeated here.
std::string_view symbol_command(char32_t cp) {
  switch (cp) {
    // Greek letters (the lunate form U+03F5 is \epsilon's shape, U+03B5
    // \varepsilon's).
    case 0x03B1: return "\\alpha";
    case 0x03B2: return "\\beta";
    case 0x03B3: return "\\gamma";
    case 0x03B4: return "\\delta";
    case 0x03B5: return "\\varepsilon";
    case 0x03F5: return "\\epsilon";
    case 0x03B6: return "\\zeta";
    case 0x03B7: return "\\eta";
    case 0x03B8: return "\\theta";
    case 0x03D1: return "\\vartheta";
    case 0x03B9: return "\\iota";
    case 0x03BA: return "\\kappa";
    case 0x03BB: return "\\lambda";
    case 0x03BD: return "\\nu";
    case 0x03BE: return "\\xi";
    case 0x03C0: return "\\pi";
    case 0x03D6: return "\\varpi";
    case 0x03C1: return "\\rho";
    case 0x03F1: return "\\varrho";
    case 0x03C3: return "\\sigma";
    case 0x03C2: return "\\varsigma";
    case 0x03C4: return "\\tau";
    case 0x03C5: return "\\upsilon";
    case 0x03C6: return "\\phi";
    case 0x03D5: return "\\phi";
    case 0x03C7: return "\\chi";
    case 0x03C8: return "\\psi";
    case 0x03C9: return "\\omega";
    case 0x0393: return "\\Gamma";
    case 0x0394: return "\\Delta";
    case 0x0398: return "\\Theta";
    case 0x039B: return "\\Lambda";
    case 0x039E: return "\\Xi";
    case 0x03A0: return "\\Pi";
    case 0x03A3: return "\\Sigma";
    case 0x03A5: return "\\Upsilon";
    case 0x03A6: return "\\Phi";
    case 0x03A8: return "\\Psi";
    // Operators, relations and other symbols.
    case 0x00F7: return "\\div";
    case 0x00B7: return "\\cdot";
    case 0x22C5: return "\\cdot";
    case 0x00B0: return "\\circ";
    case 0x2218: return "\\circ";
    case 0x223C: return "\\sim";
    case 0x221D: return "\\propto";
    case 0x2208: return "\\in";
    case 0x2209: return "\\notin";
    case 0x220B: return "\\ni";
    case 0x2282: return "\\subset";
    case 0x2283: return "\\supset";
    case 0x2286: return "\\subseteq";
    case 0x2287: return "\\supseteq";
    case 0x2229: return "\\cap";
    case 0x222A: return "\\cup";
    case 0x2200: return "\\forall";
    case 0x2203: return "\\exists";
    case 0x2205: return "\\emptyset";
    case 0x2207: return "\\nabla";
    case 0x2202: return "\\partial";
    case 0x220F: return "\\prod";
    case 0x2113: return "\\ell";
    case 0x2026: return "\\ldots";
    case 0x22EF: return "\\cdots";
    case 0x2213: return "\\mp";
    case 0x2261: return "\\equiv";
    case 0x226A: return "\\ll";
    case 0x226B: return "\\gg";
    case 0x2227: return "\\wedge";
    case 0x2228: return "\\vee";
    case 0x00AC: return "\\neg";
    case 0x2297: return "\\otimes";
    case 0x2295: return "\\oplus";
    case 0x222C: return "\\iint";
    case 0x222D: return "\\iiint";
    case 0x222E: return "\\oint";
    case 0x2190: return "\\leftarrow";
    case 0x2194: return "\\leftrightarrow";
    case 0x21D2: return "\\Rightarrow";
    case 0x21D0: return "\\Leftarrow";
    case 0x21D4: return "\\Leftrightarrow";
    case 0x21A6: return "\\mapsto";
    // Primes become apostrophes, which TeX raises by itself in math.
    case 0x2032: return "'";
    case 0x2033: return "''";
    default: return {};
  }
}

// For the inside of \text{...}, where a special character has to print as itself. The "{}" after
// the long names ends the command, so a following letter or space is not swallowed. Bytes above
// ASCII pass unchanged.
std::string escape_text_mode(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\textbackslash{}"; break;
      case '^': out += "\\textasciicircum{}"; break;
      case '~': out += "\\textasciitilde{}"; break;
      case '#':
      case '$':
      case '%':
      case '&':
      case '_':
      case '{':
      case '}':
        out += '\\';
        out += c;
        break;
      default: out += c;
    }
  }
  return out;
}

const std::string* attribute_named(const xml::Element& element, std::string_view name) {
  for (const xml::Attribute& a : element.attributes) {
    if (a.name == name) return &a.value;
    const std::string_view n = a.name;
    // Accepts the name behind a prefix: "m:val" matches "val", while "interval" does not, as no
    // colon stands before the ending. The length test keeps the index in range.
    if (n.size() > name.size() && n.ends_with(name) && n[n.size() - name.size() - 1] == ':') return &a.value;
  }
  return nullptr;
}

std::string_view element_text(const xml::Element& element) {
  // An element that is empty or starts with a child element gives an empty view. The text belongs
  // to the element, so the view must not outlive it.
  if (element.children.empty() || element.children.front().kind != xml::Node::Kind::Text) return {};
  return element.children.front().text;
}

std::string escape_characters(std::string_view s, Characters set) {
  const bool office = set == Characters::OfficeMath;
  LatexText out;
  // Set while the previous character was written from a table; it decides below whether a plain
  // character needs the spacing rule.
  bool after_command = false;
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
    // In Office Math text a backslash or caret is a character to be shown. The MathML set skips
    // this block, so a command typed there survives.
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
    if (mapped.empty()) mapped = symbol_command(c.cp);
    // Characters are copied as they are (a typed `\alpha` stays one
    // command); a command written for a character is kept apart from a
    // letter that follows it.
    if (mapped.empty()) {
      // After a mapped character the rule applies: U+03B1 and "x" give "\alpha x". Elsewhere it
      // must not: a typed "\alpha" arrives letter by letter, and the rule would break it into "\a
      // lpha".
      if (after_command) {
        out.append(s.substr(c.offset, c.len));
      } else {
        out.append_raw(s.substr(c.offset, c.len));
      }
      after_command = false;
    } else {
      out.append(mapped);
      after_command = true;
    }
  }
  return out.take();
}

// ------------------------------------------------------------ mappings

std::string omml_math_text_fragment(std::string_view raw) {
  const std::string_view t = text::trim(raw);
  // The short relation names are written in the same long form that the symbol tables use.
  if (t == "\\le") return "\\leq";
  if (t == "\\ge") return "\\geq";
  if (t == "\\ne") return "\\neq";
  if (t.empty()) return {};
  // A single typed command (\alpha) is kept as it is.
  if (t[0] == '\\' && text::char_count(t) >= 2 && t.find('{') == std::string_view::npos &&
      t.find('\\', 1) == std::string_view::npos)
    return std::string(t);
  // A run that reads "^2" or "^-3" is taken as a superscript and gives "^{2}" or "^{-3}". Any
  // other text starting with a caret goes on to be escaped, which shows the caret.
  if (t[0] == '^') {
    static const auto kCaretInteger = Regex::compile(R"(^\^(-?\d+)$)");
    if (auto caps = fixed(kCaretInteger).captures(t)) return latex_cat({"^{", *caps->get(1), "}"});
  }
  return escape_characters(t, Characters::OfficeMath);
}

namespace {

// Names for which LaTeX has a command of the same spelling; a backslash in front is all they need.
constexpr std::string_view kFunctionNames[] = {
    "ln",   "sin",  "cos",  "tan",  "cot",  "sec",  "csc",  "log",    "exp",    "lim",    "min",
    "max",  "sup",  "inf",  "det",  "gcd",  "sinh", "cosh", "tanh",   "arcsin", "arccos", "arctan",
};

bool is_function_name(std::string_view name) {
  return std::find(std::begin(kFunctionNames), std::end(kFunctionNames), name) != std::end(kFunctionNames);
}

}  // namespace

std::string omml_function_name(std::string_view raw) {
  const std::string_view t = text::trim(raw);
  std::string_view name = t;
  while (!name.empty() && name[0] == '\\') name.remove_prefix(1);
  if (is_function_name(name)) return latex_cat({"\\", name});
  if (name.empty()) return {};
  // A command outside the table, or one with scripts such as "\sin^{-1}", is LaTeX already and
  // stays whole.
  if (t[0] == '\\') return std::string(t);
  // An unlisted name is set upright with the spacing of an operator: "rank" gives
  // "\operatorname{rank}".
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
  const std::string_view t = text::trim(raw);
  if (t.empty()) return "\\int";
  // The operator may be given as the character or as its name: U+2211 and "sum" both give "\sum".
  for (const Operator& o : kOperators)
    if (t == o.chr || t == o.word) return std::string(o.latex);
  if (t[0] == '\\') return std::string(t);
  // \mathop makes LaTeX treat an unknown character as a large operator, so the scripts added by
  // nary() attach to it as limits.
  return latex_cat({"\\mathop{", omml_math_text_fragment(t), "}"});
}

std::string omml_delimiter_char(const std::string* value, std::string_view fallback) {
  const std::string_view t = text::trim(value_or(value, fallback));
  // An absent value has become the fallback by now, so this is a character given as empty. \left
  // and \right still need something after them, and "." draws nothing.
  if (t.empty()) return ".";
  // A bare brace would be read as grouping.
  if (t == "{") return "\\{";
  if (t == "}") return "\\}";
  if (const std::string_view command = delimiter_command(t); !command.empty()) return std::string(command);
  return std::string(t);
}

// ------------------------------------------------------------ the walk

std::string omml_children_to_latex(const xml::Element& element) {
  LatexText out;
  for (const xml::Node& n : element.children) {
    if (!n.element) continue;
    const xml::Element& c = *n.element;
    // Settings such as `rPr` or `fPr` are read by the converters that need them and have no text
    // of their own.
    if (is_math(c) && c.name.ends_with("Pr")) continue;
    if (is_word(c)) {
      // Tracked changes read as accepted.
      if (c.name == "del" || c.name == "proofErr" || c.name == "rPr") continue;
      // Inserted and moved-in content is read as if its wrapper were not there. Word elements not
      // named here go on to omml_node_to_latex, which gives nothing for them.
      if (c.name == "ins" || c.name == "moveTo") {
        out.append(omml_children_to_latex(c));
        continue;
      }
    }
    out.append(omml_node_to_latex(c));
  }
  return out.take();
}

std::string omml_node_to_latex(const xml::Element& e) {
  // An element of another namespace gives nothing, whatever it contains; omml_children_to_latex
  // therefore has to open the Word wrappers itself.
  if (!is_math(e)) return {};
  const std::string_view name = e.name;
  if (name == "t") return omml_math_text_fragment(element_text(e));
  if (name == "r") return run(e);
  if (name == "f") return fraction(e);
  if (name == "rad") return radical(e);
  if (name == "sSub") return script(e, "sub", "_");
  if (name == "sSup") return script(e, "sup", "^");
  if (name == "sSubSup") return sub_sup(e);
  // The empty group gives the leading scripts something to stand on, so they do not attach to
  // whatever precedes the element.
  if (name == "sPre") return latex_cat({"{}_{", part(e, "sub"), "}^{", part(e, "sup"), "}", part(e, "e")});
  if (name == "limLow") {
    const std::string base = part(e, "e");
    const std::string_view trimmed = text::trim(base);
    // The base arrives as "\lim" from an upright run and as "lim" from an italic one; both become
    // the command.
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
  // Containers such as `e`, `num` or `oMath`, and math elements not known here, give the LaTeX of
  // their children.
  return omml_children_to_latex(e);
}

// The clean-up needs the joined text, since a pattern such as "1X05" may be spread over several
// runs. Callers that use omml_node_to_latex directly get the text without it.
std::string omml_root_to_latex(const xml::Element& element) { return clean_up(omml_node_to_latex(element)); }

}  // namespace docx::omml_import
