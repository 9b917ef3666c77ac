/*
 * Turns the formatting XML of a Word package into small lookup values and then answers questions
 * from them. The styles and numbering parts are each digested once into tables, which have to
 * exist before a paragraph's style or list level can be resolved. For a paragraph, the style id
 * and numbering reference read from its properties are the keys into those tables, and the
 * classifiers fall back step by step from the most direct evidence to the weakest. A part that
 * does not parse yields an empty result rather than an error, so the lookups simply find nothing.
 */
#include "docx/read/props.h"

#include <array>

#include "platform/text.h"

namespace docx::read {

namespace xml = platform::xml;
namespace text = platform::text;

// Only direct children of the properties element are consulted, so nothing is inherited from the
// named style here. A paragraph without properties returns the defaults.
ParagraphProps parse_p_pr(const xml::Element& p) {
  ParagraphProps out;
  const xml::Element* ppr = first_w_child(p, "pPr");
  if (ppr == nullptr) return out;
  if (const xml::Element* style = first_w_child(*ppr, "pStyle")) out.style_id = attr_val(*style, "val");
  if (const xml::Element* jc = first_w_child(*ppr, "jc")) {
    // An alignment element without a value leaves the alignment unset, while an unlisted value
    // such as "left" becomes "start".
    if (auto v = attr_val(*jc, "val")) {
      if (*v == "both" || *v == "distribute") out.align = "both";
      else if (*v == "right" || *v == "end") out.align = "end";
      else if (*v == "center") out.align = "center";
      else out.align = "start";
    }
  }
  if (const xml::Element* num_pr = first_w_child(*ppr, "numPr")) {
    // Set even when the id is missing or unreadable, so a caller can tell a paragraph with a
    // numbering element from one with none.
    out.has_num_pr = true;
    if (const xml::Element* id = first_w_child(*num_pr, "numId")) out.num_id = attr_u32(*id, "val");
    if (const xml::Element* lvl = first_w_child(*num_pr, "ilvl")) out.ilvl = attr_u32(*lvl, "val").value_or(0);
  }
  return out;
}

bool list_ordered_for(const NumberingState& numbering, std::optional<std::uint32_t> num_id, std::uint32_t ilvl,
                      Warnings& warnings) {
  // A missing id takes the same path as an unknown one: both end at the fallback below.
  auto abstract = num_id ? numbering.num_to_abstract.find(*num_id) : numbering.num_to_abstract.end();
  if (abstract == numbering.num_to_abstract.end()) {
    bool warned = false;
    // The warnings list itself is the record of having warned, so this search phrase must stay
    // part of the message below, or the warning would repeat for each unresolved list item.
    for (const std::string& w : warnings) warned = warned || w.find("list numbering") != std::string::npos;
    if (!warned) warnings.emplace_back("Some list numbering could not be resolved; using bullets as fallback.");
    return false;
  }
  auto levels = numbering.abstract_levels.find(abstract->second);
  if (levels == numbering.abstract_levels.end() || levels->second.empty()) return false;
  // An undefined level borrows the kind of level 0: with only levels 0 and 1 defined, level 3 is
  // ordered exactly when level 0 is.
  if (auto it = levels->second.find(ilvl); it != levels->second.end()) return it->second;
  if (auto it = levels->second.find(0); it != levels->second.end()) return it->second;
  return false;
}

namespace {

// The digit rule shared by "heading" and "标题" styles.
std::uint8_t level_by_digit(std::string_view s) {
  // The digit may stand anywhere and 1 is tested first, so "heading 21" gives 1. Text without any
  // of the three digits, such as plain "heading", gives 2.
  if (s.find('1') != std::string_view::npos) return 1;
  if (s.find('2') != std::string_view::npos) return 2;
  if (s.find('3') != std::string_view::npos) return 3;
  return 2;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

template <std::size_t N>
bool one_of(std::string_view s, const std::array<std::string_view, N>& words) {
  for (std::string_view w : words)
    if (s == w) return true;
  return false;
}

}  // namespace

std::optional<std::uint8_t> heading_level_from_id_or_name(std::string_view s) {
  if (contains(s, "heading")) return level_by_digit(s);
  if (contains(s, "标题")) {
    // The bare word is a document title, not a heading; word_title_subtitle lists it among its
    // title names.
    if (s == "标题") return std::nullopt;
    return level_by_digit(s);
  }
  return std::nullopt;
}

// The first source that gives a level wins, so an id of "Heading1" decides even if the name or
// outline level disagrees. A null style leaves the id as the only evidence.
std::optional<std::uint8_t> heading_level_from_style(std::string_view style_id, const StyleInfo* style) {
  if (auto level = heading_level_from_id_or_name(text::ascii_lower(style_id))) return level;
  if (style == nullptr) return std::nullopt;
  if (auto level = heading_level_from_id_or_name(text::ascii_lower(style->name))) return level;
  if (style->outline_level) {
    // Outline levels count from 0 and heading levels from 1.
    if (*style->outline_level == 0) return 1;
    if (*style->outline_level == 1) return 2;
    return 3;
  }
  return std::nullopt;
}

std::optional<std::string> word_title_subtitle(std::string_view style_id, const StyleInfo* style) {
  static constexpr std::array<std::string_view, 6> kTitleIds = {"title", "titel", "titre", "tytul", "titulo", "título"};
  static constexpr std::array<std::string_view, 5> kSubtitleIds = {"subtitle", "podtytul", "soustitre", "subtitulo",
                                                                   "untertitel"};
  static constexpr std::array<std::string_view, 6> kTitleNames = {"title", "titel", "titre", "titulo", "título", "标题"};
  // Ids must match a listed word in full; the looser substring tests further down apply only to
  // names.
  const std::string id = text::ascii_lower(style_id);
  if (one_of(id, kTitleIds)) return "Title";
  if (one_of(id, kSubtitleIds)) return "Subtitle";
  if (style == nullptr) return std::nullopt;
  const std::string n = text::ascii_lower(text::trim(style->name));
  // Must come before the title tests: "subtitle" contains "title" and would otherwise be returned
  // as "Title" by the last one.
  if (contains(n, "subtitle") || contains(n, "sous-titre") || contains(n, "untertitel") || contains(n, "副标题"))
    return "Subtitle";
  if (one_of(n, kTitleNames)) return "Title";
  if (n.ends_with(" title")) return "Title";
  // The excluded words keep out names that merely mention a title, such as "title page".
  if (contains(n, "title") && !contains(n, "character") && !contains(n, "slide") && !contains(n, "page") &&
      !contains(n, "bibliography"))
    return "Title";
  return std::nullopt;
}

StyleTable parse_styles(std::string_view source) {
  StyleTable table;
  auto doc = xml::parse(source);
  if (!doc) return table;
  doc->root.for_each_descendant([&](const xml::Element& e) {
    if (!is_w(e, "style")) return;
    auto id = attr_val(e, "styleId");
    if (!id) return;
    StyleInfo info;
    if (const xml::Element* name = first_w_child(e, "name")) info.name = attr_val(*name, "val").value_or("");
    const xml::Element* outline = nullptr;
    // The outline level sits inside the style's paragraph properties, not directly under the
    // style, hence the search through all descendants; the first one found counts.
    e.for_each_descendant([&](const xml::Element& d) {
      if (outline == nullptr && &d != &e && is_w(d, "outlineLvl")) outline = &d;
    });
    if (outline != nullptr) info.outline_level = attr_u32(*outline, "val");
    // When an id occurs twice, the later style replaces the earlier.
    table[*id] = std::move(info);
  });
  return table;
}

// Builds two maps that list_ordered_for chains: instance id to abstract id, then abstract id to
// its levels. They are joined only at lookup, so the order of the definitions in the part does not
// matter.
NumberingState parse_numbering(std::string_view source) {
  NumberingState state;
  auto doc = xml::parse(source);
  if (!doc) return state;
  static constexpr std::array<std::string_view, 8> kOrdered = {"decimal",     "ordinal",    "arabic",
                                                               "lowerRoman",  "upperRoman", "lowerLetter",
                                                               "upperLetter", "cardinalText"};
  doc->root.for_each_descendant([&](const xml::Element& e) {
    if (!is_w(e, "abstractNum")) return;
    auto id = attr_u32(e, "abstractNumId");
    if (!id) return;
    std::map<std::uint32_t, bool> levels;
    e.for_each_child([&](const xml::Element& lvl) {
      if (!is_w(lvl, "lvl")) return;
      std::string format = "bullet";
      if (const xml::Element* f = first_w_child(lvl, "numFmt")) format = attr_val(*f, "val").value_or("bullet");
      // A level without a number counts as level 0, and one without a format as a bullet.
      levels[attr_u32(lvl, "ilvl").value_or(0)] = one_of(format, kOrdered);
    });
    state.abstract_levels[*id] = std::move(levels);
  });
  doc->root.for_each_descendant([&](const xml::Element& e) {
    if (!is_w(e, "num") || e.children.empty()) return;
    auto id = attr_u32(e, "numId");
    if (!id) return;
    // Here the abstract id is a child element with a value, whereas on the definition above it is
    // an attribute.
    if (const xml::Element* a = first_w_child(e, "abstractNumId"))
      if (auto abstract = attr_u32(*a, "val")) state.num_to_abstract[*id] = *abstract;
  });
  return state;
}

CoreProperties parse_core_xml(std::string_view source) {
  CoreProperties out;
  auto doc = xml::parse(source);
  if (!doc) return out;
  auto text_of = [](const xml::Element& e) -> std::optional<std::string> {
    // Blank text counts as absent, so a later element can still fill the field.
    std::string t = trimmed(element_text(e));
    if (t.empty()) return std::nullopt;
    return t;
  };
  // The first non-blank match in document order wins; for the date that may be either the created
  // or the modified stamp.
  doc->root.for_each_descendant([&](const xml::Element& e) {
    const bool dc = in_dublin_core(e), terms = in_dcmi_terms(e);
    if (!out.title && e.name == "title" && (dc || terms)) out.title = text_of(e);
    else if (!out.creator && e.name == "creator" && (dc || terms)) out.creator = text_of(e);
    else if (!out.date && (e.name == "modified" || e.name == "created") && terms) {
      if (auto t = text_of(e)) {
        // The calendar date of the time stamp: its first ten characters.
        out.date = t->substr(0, text::prefix_bytes(*t, 10));
      }
    }
  });
  // Second chance for a title or creator still unset: any element of that name is accepted,
  // whatever its namespace. The date has no such fallback.
  for (const auto& wanted : {std::pair{&out.title, "title"}, std::pair{&out.creator, "creator"}}) {
    // Named copies, not a structured binding: clang 14 (the fuzz build)
    // cannot capture bindings in a lambda.
    std::optional<std::string>* const field = wanted.first;
    const std::string_view name = wanted.second;
    if (*field) continue;
    doc->root.for_each_descendant([&](const xml::Element& e) {
      if (!*field && e.name == name) *field = text_of(e);
    });
  }
  return out;
}

}  // namespace docx::read
