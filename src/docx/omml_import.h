#pragma once
// Office Math (OMML, the `m:` elements of a Word document) to LaTeX, for the
// DOCX import.
//
// The conversion never fails: an element it does not know passes through as
// the LaTeX of its children, and an empty text is the only sign that nothing
// was recognised. Both namespace forms of Office Math (transitional and
// strict) are read. Pure functions of the tree, callable from any thread; the
// walk recurses once per element level, which the XML reader's own depth
// limit bounds.

#include <string>
#include <string_view>

#include "platform/xml.h"

namespace docx::omml_import {

// One `m:oMath` or `m:oMathPara` element as LaTeX, cleaned up.
std::string omml_root_to_latex(const platform::xml::Element& element);

// One element as LaTeX, without the clean-up; empty for an element outside
// the Office Math namespace.
std::string omml_node_to_latex(const platform::xml::Element& element);

// The element children of an element in order: property elements, deleted
// text and proofing marks are skipped, insertions and moved-to text read.
std::string omml_children_to_latex(const platform::xml::Element& element);

// The text of one `m:t` as LaTeX: special characters escaped, a few symbols
// as commands, a single typed command kept as it is.
std::string omml_math_text_fragment(std::string_view text);

// A function name of `m:func`: the known names as commands, others through
// `\operatorname`.
std::string omml_function_name(std::string_view text);

// The operator character of `m:nary` as a LaTeX large operator.
std::string omml_nary_operator(std::string_view text);

// A delimiter character of `m:d` (`value` absent: `fallback`) as it follows
// `\left` or `\right`; "." for none.
std::string omml_delimiter_char(const std::string* value, std::string_view fallback);

// ---- shared with the MathML import

// Appends a piece of LaTeX. Where the text so far ends in a command word
// (\times) and the piece starts with a letter as XeTeX reads letters (an
// ASCII letter, any Unicode letter such as ϵ, ℓ or a CJK character, or a
// combining mark), a space goes between, so the two never read as one
// longer command name.
void append_latex(std::string& out, std::string_view piece);

// LaTeX built piece by piece by the rule of append_latex, at a cost linear
// in what is appended: it keeps what the rule asks of the text so far
// instead of reading back over its trailing letters each time, which made a
// formula of one long run of letters quadratic.
class LatexText {
 public:
  void append(std::string_view piece);
  // Appends the piece as it stands, without the rule's space.
  void append_raw(std::string_view piece);
  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void add(std::string_view piece, bool rule);

  std::string out_;
  bool ends_in_letter_ = false;
  bool command_word_ = false;             // ends in letters after an odd run of backslashes
  std::size_t trailing_backslashes_ = 0;  // the run of backslashes it ends in
};

// The command of a delimiter character after `\left` or `\right` (⟨ is
// `\langle`, ⌊ `\lfloor`, ‖ and ∥ `\|`, ∣ `|`, a backslash `\backslash`);
// empty for a character that stands for itself.
std::string_view delimiter_command(std::string_view c);

// The LaTeX accent command for an accent character: a combining mark, or
// the spacing form that stands for one (U+02C6 for U+0302, U+02D9 for
// U+0307, U+00A8 for U+0308, ...), or "^", "~", "."; empty for a character
// that is no accent.
std::string_view accent_command(std::string_view c);

// The command of a Greek letter or a math symbol (α `\alpha`, ε
// `\varepsilon`, ϵ `\epsilon`, ∈ `\in`, ° `\circ`, ⋯ `\cdots`, …); empty for other
// characters. These are the characters the export writes for its commands,
// and they read back as those commands.
std::string_view symbol_command(char32_t cp);

// Text as LaTeX, character by character: `# $ % & _ { }` get a backslash,
// the minus sign becomes `-`, micro and mu `\mu`, times `\times`, omega and
// the ohm sign `\Omega`. The Office Math set also writes the backslash as
// `\textbackslash{}`, the caret as `\mbox{^}` and ± → ∂ ∏ ∑ ∞ ∫ ≈ ≠ ≤ ≥ as
// commands; the MathML set copies those as they are.
enum class Characters { MathMl, OfficeMath };
std::string escape_characters(std::string_view text, Characters set);

// Text for `\text{...}`: `# $ % & _ { }` get a backslash, the backslash
// becomes `\textbackslash{}`, `^` `\textasciicircum{}` and `~`
// `\textasciitilde{}`.
std::string escape_text_mode(std::string_view text);

// The value of the first attribute of that name, found by its local name or,
// where its prefix was left unresolved, by the part after the colon; null
// when absent.
const std::string* attribute_named(const platform::xml::Element& element, std::string_view name);

// The element's text: its first child when that child is text, else empty.
std::string_view element_text(const platform::xml::Element& element);

}  // namespace docx::omml_import
