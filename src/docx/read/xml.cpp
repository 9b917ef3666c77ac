/*
 * Holds the small lookups the DOCX readers share for matching elements, reading attributes and
 * collecting warnings. Absence is reported as nullopt or a null pointer, so callers can tell a
 * missing attribute from an empty one. Element matching goes through ns_is, while attribute lookup
 * ignores namespaces.
 */
#include "docx/read/xml.h"

#include <algorithm>

#include "docx/omml_import.h"
#include "platform/text.h"

namespace docx::read {

namespace xml = platform::xml;

namespace {

// Only the end of the namespace is compared, so whatever precedes the given suffix is accepted.
bool ns_is(const xml::Element& e, std::string_view transitional, std::string_view strict) {
  return !e.ns.empty() && (e.ns.ends_with(transitional) || e.ns.ends_with(strict));
}

}  // namespace

bool is_w(const xml::Element& e, std::string_view name) {
  return e.name == name && ns_is(e, "/wordprocessingml/2006/main", "/ooxml/wordprocessingml/main");
}

bool is_m(const xml::Element& e, std::string_view name) {
  return e.name == name && ns_is(e, "/officeDocument/2006/math", "/ooxml/officeDocument/math");
}

bool in_dublin_core(const xml::Element& e) { return e.ns.ends_with("/dc/elements/1.1/"); }
bool in_dcmi_terms(const xml::Element& e) { return e.ns.ends_with("/dc/terms/"); }

// The value is copied out, so the result may outlive the element.
std::optional<std::string> attr_val(const xml::Element& e, std::string_view name) {
  const std::string* v = docx::omml_import::attribute_named(e, name);
  if (v == nullptr) return std::nullopt;
  return *v;
}

std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after each digit keeps value below 2^32 before the next multiplication, so the
    // 64-bit sum cannot overflow. "4294967295" passes, "4294967296" fails on its last digit, and
    // "+" alone was refused above.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<std::uint32_t> attr_u32(const xml::Element& e, std::string_view name) {
  const std::string* v = docx::omml_import::attribute_named(e, name);
  if (v == nullptr) return std::nullopt;
  return parse_u32(*v);
}

bool is_under_word_revision_del(const xml::Element& e) {
  for (const xml::Element* p = e.parent; p != nullptr; p = p->parent)
    if (is_w(*p, "del")) return true;
  return false;
}

// Looks at direct children only. The pointer refers into the tree, which must outlive it.
const xml::Element* first_w_child(const xml::Element& e, std::string_view name) {
  for (const xml::Node& n : e.children)
    if (n.kind == xml::Node::Kind::Element && is_w(*n.element, name)) return n.element.get();
  return nullptr;
}

std::string_view element_text(const xml::Element& e) { return docx::omml_import::element_text(e); }

void push_warning_once(Warnings& warnings, std::string_view text) {
  // The linear search keeps the warnings in the order they were first raised.
  if (std::find(warnings.begin(), warnings.end(), text) == warnings.end()) warnings.emplace_back(text);
}

std::string trimmed(std::string_view s) { return std::string(platform::text::trim(s)); }

}  // namespace docx::read
