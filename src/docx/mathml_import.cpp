/*
 * Finds the MathML that a picture description carries and turns MathML elements into LaTeX. The
 * two halves meet outside these functions: mathml_from_docpr_descr returns text, while
 * mathml_node_to_latex takes parsed elements, so the text has to go through the XML reader in
 * between. The walk is recursive: leaf elements become escaped text or symbol commands, elements
 * of a fixed shape place their children by position, and other elements pass their children
 * through. Character, accent and delimiter mappings come from the Office Math importer, so both
 * kinds of formula share one vocabulary.
 */
#include "docx/mathml_import.h"

#include <initializer_list>

#include "docx/omml_import.h"
#include "platform/json.h"
#include "platform/text.h"

namespace docx::mathml_import {

namespace {

namespace xml = platform::xml;
namespace text = platform::text;
using docx::omml_import::LatexText;

// Compares the end of the namespace, so what stands before it does not matter. An element without
// a namespace is not MathML here.
bool is_mathml(const xml::Element& e) { return e.ns.ends_with("1998/Math/MathML"); }

// Joining through LatexText puts a space between a command and a letter that follows: "\alpha" and
// "x" give "\alpha x", not "\alphax".
std::string latex_cat(std::initializer_list<std::string_view> pieces) {
  LatexText out;
  for (std::string_view p : pieces) out.append(p);
  return out.take();
}

}  // namespace

std::string decode_xml_entities(std::string_view s) {
  std::string out(s);
  // The first pair names its type because the bare braces after it give the loop nothing to deduce
  // from. "&amp;lt;" comes out as "&lt;", since "&lt;" was looked for before "&amp;" was decoded.
  for (auto [entity, plain] : {std::pair<std::string_view, std::string_view>{"&quot;", "\""},
                               {"&lt;", "<"},
                               {"&gt;", ">"},
                               {"&amp;", "&"},
                               {"&#xA;", "\n"}}) {
    if (out.find(entity) != std::string::npos) out = text::replace_all(out, entity, plain);
  }
  return out;
}

std::optional<std::string> mathml_from_docpr_descr(std::string_view descr) {
  const std::string_view trimmed = text::trim(descr);
  // Ordinary picture descriptions leave here, before any decoding or JSON parsing.
  if (trimmed.empty() || trimmed.find("mathml") == std::string_view::npos) return std::nullopt;
  auto parsed = platform::json::parse(decode_xml_entities(trimmed));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const platform::json::Value* member = parsed->find("mathml");
  if (!member || !member->is_string()) return std::nullopt;
  // A second round, for markup escaped within the JSON string: "&amp;lt;math" became "&lt;math"
  // before parsing and becomes "<math" now.
  std::string mathml = decode_xml_entities(member->as_string());
  if (text::trim(mathml).empty()) return std::nullopt;
  return mathml;
}

std::string escape_math_characters(std::string_view s) {
  return docx::omml_import::escape_characters(s, docx::omml_import::Characters::MathMl);
}

std::string mo_to_latex_symbol(std::string_view raw) {
  struct Symbol {
    std::string_view chr, latex;
  };
  // An entry matches the whole trimmed text, not a part of it. The mover case relies on "\bar"
  // coming from here to recognise an overline.
  static constexpr Symbol kSymbols[] = {
      {"\u00D7", "\\times"}, {"\u00B7", "\\cdot"}, {"\u22C5", "\\cdot"},   {"\u00B1", "\\pm"},
      {"\u2213", "\\mp"},    {"\u00AF", "\\bar"},  {"\u203E", "\\bar"},    {"\u2265", "\\geq"},
      {"\u2264", "\\leq"},   {"\u2260", "\\neq"},  {"\u2248", "\\approx"}, {"\u221E", "\\infty"},
      {"\u2211", "\\sum"},   {"\u222B", "\\int"},  {"\u2192", "\\to"},     {"\u2190", "\\leftarrow"},
      {"\u2194", "\\leftrightarrow"},              {"\u2212", "-"},
  };
  const std::string_view t = text::trim(raw);
  if (t.size() == 1 && std::string_view("!()+,-./:;=?\\").find(t[0]) != std::string_view::npos)
    return std::string(t);
  for (const Symbol& s : kSymbols)
    if (t == s.chr) return std::string(s.latex);
  // Text that is already a command is left alone; escaping would turn a typed "\{" into "\\{", a
  // line break and an open group.
  if (t.size() >= 2 && t[0] == '\\') return std::string(t);
  return escape_math_characters(t);
}

Fences fence_delimiters(const std::string* open, const std::string* close) {
  const std::string_view o = open ? std::string_view(*open) : "(";
  const std::string_view c = close ? std::string_view(*close) : ")";
  // The parentheses stay for a value that neither the command lookup nor the comparisons below
  // recognise.
  Fences f{"(", ")"};
  const std::string_view open_command = docx::omml_import::delimiter_command(text::trim(o));
  const std::string_view close_command = docx::omml_import::delimiter_command(text::trim(c));
  if (!open_command.empty()) f.open = open_command;
  if (!close_command.empty()) f.close = close_command;
  // Braces need their backslash, because a bare one after \left would open a group. The full-width
  // forms count as the ASCII characters.
  if (o == "[" || o == "\uFF3B") f.open = "[";
  else if (o == "{" || o == "\uFF5B") f.open = "\\{";
  else if (o == "|") f.open = "|";
  if (c == "]" || c == "\uFF3D") f.close = "]";
  else if (c == "}" || c == "\uFF5D") f.close = "\\}";
  else if (c == "|") f.close = "|";
  return f;
}

std::string mathml_children_to_latex(const xml::Element& element) {
  LatexText out;
  // Text between the elements, such as indentation, is skipped.
  for (const xml::Node& n : element.children)
    if (n.element) out.append(mathml_node_to_latex(*n.element));
  return out.take();
}

std::string mathml_node_to_latex(const xml::Element& e) {
  const std::string_view name = e.name;
  if (name == "mi" || name == "mn" || (name == "mtext" && is_mathml(e)))
    return escape_math_characters(docx::omml_import::element_text(e));
  if (name == "mo") return mo_to_latex_symbol(docx::omml_import::element_text(e));
  if (!is_mathml(e)) return mathml_children_to_latex(e);

  // The first three element children, converted on demand.
  const xml::Element* kids[3] = {nullptr, nullptr, nullptr};
  int found = 0;
  for (const xml::Node& n : e.children) {
    // Text nodes are not counted, so white space between base and script does not shift their
    // positions.
    if (!n.element) continue;
    kids[found++] = n.element.get();
    if (found == 3) break;
  }
  // A missing child reads as empty, so an incomplete element still gives balanced braces.
  auto child = [&](int i) { return kids[i] ? mathml_node_to_latex(*kids[i]) : std::string(); };

  if (name == "msub") {
    const std::string base = child(0), sub = child(1);
    if (base.empty() && sub.empty()) return {};
    return latex_cat({base, "_{", sub, "}"});
  }
  if (name == "msup") return latex_cat({child(0), "^{", child(1), "}"});
  if (name == "msubsup") {
    const std::string base = child(0), sub = child(1), sup = child(2);
    if (sub.empty()) return latex_cat({base, "^{", sup, "}"});
    if (sup.empty()) return latex_cat({base, "_{", sub, "}"});
    return latex_cat({base, "_{", sub, "}^{", sup, "}"});
  }
  if (name == "mfrac") return latex_cat({"\\frac{", child(0), "}{", child(1), "}"});
  if (name == "msqrt") return latex_cat({"\\sqrt{", child(0), "}"});
  // MathML puts the radicand first and the index second: children x and 3 give "\sqrt[3]{x}".
  if (name == "mroot") return latex_cat({"\\sqrt[", child(1), "]{", child(0), "}"});
  if (name == "mover") {
    const std::string base = child(0), over = child(1);
    if (over == "\\bar" || over.find("\u00AF") != std::string::npos || over.find("&#xAF") != std::string::npos)
      return latex_cat({"\\overline{", base, "}"});
    // An accent over its base (a hat, a dot, a tilde, an arrow).
    if (kids[1] && kids[1]->name == "mo") {
      // The operator's own text is looked up, since `over` is already LaTeX: an arrow U+2192 has
      // become "\to" there, but here it still yields "\vec".
      const std::string_view accent = docx::omml_import::accent_command(text::trim(docx::omml_import::element_text(*kids[1])));
      if (!accent.empty()) return latex_cat({accent, "{", base, "}"});
    }
    return latex_cat({base, "^{", over, "}"});
  }
  if (name == "mfenced") {
    const Fences f = fence_delimiters(docx::omml_import::attribute_named(e, "open"), docx::omml_import::attribute_named(e, "close"));
    // Takes all element children, not just the first three. Angle brackets around x give
    // "\left\langle x\right\rangle".
    return latex_cat({"\\left", f.open, mathml_children_to_latex(e), "\\right", f.close});
  }
  return mathml_children_to_latex(e);
}

}  // namespace docx::mathml_import
