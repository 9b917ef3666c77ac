#pragma once
// MathML to LaTeX, for formula objects of Word documents that keep their
// formula as MathML in the description of their preview picture.
//
// Never fails: an element it does not know passes through as the LaTeX of
// its children. Pure functions, callable from any thread; the walk recurses
// once per element level, which the XML reader's own depth limit bounds.

#include <optional>
#include <string>
#include <string_view>

#include "platform/xml.h"

namespace docx::mathml_import {

// The MathML text carried by a picture description (the `descr` attribute
// as the XML reader delivered it): the string member "mathml" of the JSON
// object the description holds, entities decoded; absent when there is none
// or it is blank.
std::optional<std::string> mathml_from_docpr_descr(std::string_view descr);

// One MathML element as LaTeX (possibly empty). Elements outside the MathML
// namespace are read only as `mi`, `mn` and `mo`.
std::string mathml_node_to_latex(const platform::xml::Element& element);

// The element children as LaTeX, one after another.
std::string mathml_children_to_latex(const platform::xml::Element& element);

// An operator's text as LaTeX: the common symbols as commands.
std::string mo_to_latex_symbol(std::string_view text);

// Special characters escaped, a few symbols as commands.
std::string escape_math_characters(std::string_view text);

// The `open` and `close` values of `mfenced` (absent: the parentheses) as
// they follow `\left` and `\right`.
struct Fences {
  std::string open, close;
};
Fences fence_delimiters(const std::string* open, const std::string* close);

// The five entities a description may still hold, "&amp;" last, so that a
// doubly encoded entity is decoded once.
std::string decode_xml_entities(std::string_view text);

}  // namespace docx::mathml_import
