/*
 * Turns the formulas and drawings of a Word paragraph into normalised LaTeX and image pieces.
 * Formula text goes through math_latex_for_piece, and once a paragraph's pieces are known,
 * promote_paragraph_display_math decides whether its inline formulas stand as displays. A drawing
 * is read through its picture descriptions: one that carries MathML is a formula, and any other
 * text there can serve as the caption of its pictures. ReferencedImageIds applies the same
 * distinction when it gathers relationship ids, so formula previews are left out. It can work part
 * by part, provided each part is still linked to its ancestors.
 */
#include "docx/read/math.h"

#include <array>
#include <unordered_map>

#include "latex/scan.h"
#include "docx/mathml_import.h"
#include "docx/omml_import.h"
#include "platform/regex.h"
#include "platform/text.h"
#include "platform/unicode.h"

namespace docx::read {

namespace xml = platform::xml;
namespace text = platform::text;
using latex::scan::fixed_pattern;
using platform::regex::Regex;

namespace {

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// Goes by code point and copies the original bytes of each one kept, so multi-byte characters stay
// whole. Tab, line feed and carriage return are controls too, but they pass because they act as
// white space.
std::string without_controls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (text::CodePoint c : text::CodePoints(s)) {
    const bool control = platform::unicode::general_category(c.cp) == platform::unicode::Category::Cc;
    if (control && c.cp != '\t' && c.cp != '\n' && c.cp != '\r') continue;
    out.append(s.substr(c.offset, c.len));
  }
  return out;
}

// Every `chr` in `t` becomes the command `latex`; a letter that follows
// it is kept apart from the command's name (2πr is 2\pi r, not \pir).
std::string replace_with_command(std::string_view t, std::string_view chr, std::string_view latex) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = t.find(chr); at != std::string_view::npos; at = t.find(chr, from)) {
    docx::omml_import::append_latex(out, t.substr(from, at - from));
    docx::omml_import::append_latex(out, latex);
    // Searching resumes behind the match, so text already handled is not looked at again; whatever
    // follows the last match is added after the loop.
    from = at + chr.size();
  }
  docx::omml_import::append_latex(out, t.substr(from));
  return out;
}

// Compares the name alone and leaves the namespace out, so one test serves both DrawingML and VML
// elements.
bool local_is(const xml::Element& e, std::string_view a, std::string_view b) { return e.name == a || e.name == b; }

// The picture's relationship id: r:embed, else r:id.
std::optional<std::string> picture_rel_id(const xml::Element& e) {
  if (auto v = attr_val(e, "embed")) return v;
  return attr_val(e, "id");
}

bool descr_carries_mathml(std::string_view descr) {
  return !descr.empty() && docx::mathml_import::mathml_from_docpr_descr(descr).has_value();
}

}  // namespace

std::string math_latex_for_piece(std::string_view latex) {
  // Trimmed a second time because dropping a control character at either end can expose white
  // space behind it.
  std::string t = trimmed(without_controls(text::trim(latex)));

  // Matches only where a letter follows the command directly: "\mathrmd" becomes "\mathrm{d}" and
  // "\mathrmd2" becomes "\mathrm{d2}".
  static const Regex kMathrm = fixed_pattern(R"(\\mathrm([A-Za-z][A-Za-z0-9]*))");
  // Ends when a pass changes nothing. A braced command no longer matches, since the pattern wants
  // a letter where the brace now stands.
  for (;;) {
    std::string next = kMathrm.replace_all(t, "\\mathrm{$1}");
    if (next == t) break;
    t = std::move(next);
  }

  struct Symbol {
    std::string_view chr, latex;
  };
  static constexpr std::array<Symbol, 15> kSymbols = {{
      {"\u03A9", "\\Omega"}, {"\u03BC", "\\mu"},   {"\u03C0", "\\pi"},     {"\u0394", "\\Delta"}, {"\u00D7", "\\times"},
      {"\u00B7", "\\cdot"},  {"\u00B1", "\\pm"},   {"\u2213", "\\mp"},     {"\u2264", "\\leq"},   {"\u2265", "\\geq"},
      {"\u2260", "\\neq"},   {"\u2248", "\\approx"}, {"\u2192", "\\to"},   {"\u221E", "\\infty"}, {"\u2212", "-"},
  }};
  for (const Symbol& s : kSymbols) {
    // If the command already occurs in the text, the character is left as it is. The minus sign is
    // exempt from that test: a plain "-" elsewhere in the formula says nothing about whether
    // U+2212 still needs replacing.
    if (contains(t, s.chr) && (s.latex == "-" || !contains(t, s.latex))) t = replace_with_command(t, s.chr, s.latex);
  }

  // This test comes after the symbols, so a lone "π" has become "\pi" and counts as markup, while
  // "abc" has none and goes on to be wrapped as "\text{abc}".
  if (t.find_first_of("\\_^{") != std::string::npos) return t;
  const std::string_view plain = text::trim(t);
  if (plain.empty()) return {};
  return "\\text{" + docx::omml_import::escape_text_mode(plain) + "}";
}

// Works by elimination first and evidence second: anything that reads as prose once the commands
// are stripped is refused, then one known command or symbol is enough to accept.
bool looks_like_word_latex_text(std::string_view raw) {
  const std::string_view s = text::trim(raw);
  if (s.empty()) return false;
  static const Regex kTextCommands = fixed_pattern(R"(\\(?:text|mathrm|mathbf|operatorname)\s*\{[^{}]*\})");
  static const Regex kCommands = fixed_pattern(R"(\\[A-Za-z]+)");
  // Two words of Latin letters with white space between. Each try starts at
  // the first letter of a word: a try inside a word finds what the try at
  // its first letter found, and trying every letter of a long word costs the
  // square of its length.
  static const Regex kProse = fixed_pattern(
      R"((?<![A-Za-z])[A-Za-z]{3,}\s+[A-Za-z]{2,}|(?<![A-Za-z])[A-Za-z]{2,}\s+[A-Za-z]{3,})");
  // The commands with a text argument go first, argument included. If the bare names were stripped
  // first, "\text{for all}" would leave "{for all}", and those two words would count as prose.
  const std::string rest = kCommands.replace_all(kTextCommands.replace_all(s, ""), "");
  // CJK ideographs outside the stripped arguments mark the text as prose.
  for (text::CodePoint c : text::CodePoints(rest))
    if (c.cp >= 0x3400 && c.cp <= 0x9FFF) return false;
  if (kProse.is_match(rest)) return false;

  static constexpr std::array<std::string_view, 31> kSignals = {
      "\\mathrm", "\\frac", "\\Omega", "\u03A9",   "\\mu",   "\u03BC", "\\times", "\u00D7", "\\cdot",   "\u00B7",
      "\\sqrt",   "\\sum",  "\\int",   "\u2264",   "\u2265", "\u2260", "\u2248",  "\u00B1", "\u2213",   "\u221E",
      "\u2211",   "\u222B", "\u221A",  "\\leq",    "\\geq",  "\\neq",  "\\approx", "\\pm",  "\\to",     "\\Delta",
      "\\pi"};
  // Looks in the full text, because `rest` has already lost its commands.
  for (std::string_view signal : kSignals)
    if (contains(s, signal)) return true;
  // Last chance for powers of ten without a listed signal: "10^-3" passes, "x^2" does not because
  // it lacks "10", and "10^3" does not because it has neither a backslash nor a minus.
  return contains(s, "^") && contains(s, "10") && (contains(s, "\\") || contains(s, "\u2212") || contains(s, "-"));
}

bool text_is_equation_label_only(std::string_view s) {
  // One closing mark at most may follow the number, so "(3)" and "3." match but "3.1" does not. A
  // range such as "2-4" counts as one number.
  static const Regex kLabel = fixed_pattern(R"(^[\s\(（\[]*\d+(?:\s*[-–—]\s*\d+)?[\)）\]\.]?\s*$)");
  return kLabel.is_match(s);
}

Pieces promote_paragraph_display_math(const xml::Element& p, Pieces pieces, const std::optional<std::string>& align) {
  bool has_image = false, has_display = false;
  std::size_t inline_count = 0;
  std::string rest;
  for (const Piece& piece : pieces) {
    if (std::holds_alternative<ImagePiece>(piece)) has_image = true;
    else if (std::holds_alternative<DisplayMathPiece>(piece)) has_display = true;
    else if (std::holds_alternative<InlineMathPiece>(piece)) ++inline_count;
    else if (auto* t = std::get_if<TextPiece>(&piece)) rest += t->text;
    else if (std::holds_alternative<BreakPiece>(piece)) rest += '\n';
  }
  // Rewrites the inline pieces in place and then moves the whole list out, so it can run once
  // only; each call is therefore the operand of a return.
  auto promoted = [&] {
    for (Piece& piece : pieces)
      if (auto* m = std::get_if<InlineMathPiece>(&piece)) piece = DisplayMathPiece{std::move(m->latex)};
    return std::move(pieces);
  };
  // The order of these tests matters. A picture rules promotion out even beside a display formula,
  // and an existing display formula takes the inline ones with it whatever text surrounds them.
  if (has_image) return pieces;
  if (has_display) return promoted();
  if (inline_count == 0) return pieces;

  // Tabs position the number and are not part of it: "\t(3)" is tested as "(3)".
  const std::string without_tabs = text::replace_all(rest, "\t", "");
  const std::string_view label = text::trim(without_tabs);
  const bool is_label = text::trim(rest).empty() || label.empty() || text_is_equation_label_only(label);
  if (!is_label) return pieces;

  const bool display_alignment = align && (*align == "center" || *align == "end" || *align == "both");
  bool display_tab = false;
  if (const xml::Element* ppr = first_w_child(p, "pPr")) {
    const xml::Element* tabs = nullptr;
    ppr->for_each_child([&](const xml::Element& c) {
      // The walk over the children cannot be ended early, so the null test keeps the first w:tabs.
      if (tabs == nullptr && is_w(c, "tabs")) tabs = &c;
    });
    if (tabs != nullptr) {
      tabs->for_each_descendant([&](const xml::Element& t) {
        if (&t == tabs || !is_w(t, "tab")) return;
        auto v = attr_val(t, "val");
        if (v && (*v == "center" || *v == "right")) display_tab = true;
      });
    }
  }
  // A single formula beside nothing but a number needs no layout hint. With two or more, the
  // paragraph must be centred, end-aligned or justified, or have a centre or right tab stop;
  // otherwise they stay inline.
  if (display_alignment || display_tab || inline_count == 1) return promoted();
  return pieces;
}

namespace {

// The description of the first picture element in document order that has
// one; the walk stops there.
std::optional<DocPrAttrs> first_docpr_attrs(const xml::Element& d) {
  if (local_is(d, "docPr", "cNvPr")) {
    DocPrAttrs a;
    a.descr = trimmed(attr_val(d, "descr").value_or(""));
    // Blank values leave the optional unset, so the test below can treat a set title or name as
    // one with text.
    for (auto [field, name] : {std::pair{&a.title, "title"}, std::pair{&a.name, "name"}}) {
      std::string v = trimmed(attr_val(d, name).value_or(""));
      if (!v.empty()) *field = std::move(v);
    }
    // An element whose three attributes are all blank does not end the search, which goes on with
    // its children and then its later siblings.
    if (!a.descr.empty() || a.title || a.name) return a;
  }
  for (const xml::Node& n : d.children) {
    if (n.kind != xml::Node::Kind::Element) continue;
    if (auto found = first_docpr_attrs(*n.element)) return found;
  }
  return std::nullopt;
}

}  // namespace

std::optional<DocPrAttrs> docpr_attrs_from_drawing_run(const xml::Element& e) { return first_docpr_attrs(e); }

std::optional<std::string> math_latex_from_mathtype_drawing_run(const xml::Element& e) {
  auto attrs = docpr_attrs_from_drawing_run(e);
  if (!attrs) return std::nullopt;
  auto mathml = docx::mathml_import::mathml_from_docpr_descr(attrs->descr);
  if (!mathml) return std::nullopt;
  // `m` is a view into `mathml`, which has to stay alive until the parse is done.
  const std::string_view m = text::trim(*mathml);
  if (!m.starts_with("<")) return std::nullopt;
  auto doc = xml::parse(m);
  if (!doc) return std::nullopt;
  std::string latex = trimmed(docx::mathml_import::mathml_node_to_latex(doc->root));
  if (latex.empty()) return std::nullopt;
  return latex;
}

Pieces image_pieces_from_drawing_run(const xml::Element& e, const ImageMap& images, Warnings& warnings) {
  docx::OptionalText caption;  // shared by the drawing's pictures
  bool decided = false;
  e.for_each_descendant([&](const xml::Element& d) {
    // The walk cannot be stopped, so once a caption is found the remaining elements are passed
    // over here.
    if (decided || !local_is(d, "docPr", "cNvPr")) return;
    const std::string descr = trimmed(attr_val(d, "descr").value_or(""));
    if (!descr.empty()) {
      // A description with MathML is formula data and not a caption. The element's title and name
      // are skipped with it, but a later element can still supply one.
      if (descr_carries_mathml(descr)) return;
      caption = descr;
      decided = true;
      return;
    }
    std::string title = trimmed(attr_val(d, "title").value_or(""));
    if (!title.empty()) {
      caption = std::move(title);
      decided = true;
      return;
    }
    std::string name = trimmed(attr_val(d, "name").value_or(""));
    // Word's default names, such as "Picture 1", say nothing about the content and are not used as
    // captions.
    if (!name.empty() && !text::ascii_lower(name).starts_with("picture ")) {
      caption = std::move(name);
      decided = true;
    }
  });

  Pieces out;
  e.for_each_descendant([&](const xml::Element& d) {
    // DrawingML pictures use blip and VML ones imagedata. Each occurrence yields its own piece,
    // even when two share a relationship id.
    if (!local_is(d, "blip", "imagedata")) return;
    auto id = picture_rel_id(d);
    if (!id) {
      push_warning_once(warnings, "Skipped one or more Word images whose relationship id could not be read.");
      return;
    }
    auto it = images.find(*id);
    if (it == images.end()) {
      push_warning_once(warnings, "Skipped one or more Word images that could not be imported safely.");
      return;
    }
    out.push_back(ImagePiece{it->second.relative_path, caption});
  });
  return out;
}

namespace {

// One walk over the subtree that knows, at every element, whether a `w:del`
// lies above it and which drawing or picture holds it nearest; whether that
// drawing is a formula's preview is found once per drawing. A drawing with
// thousands of pictures is read once, not once per picture.
class ReferencedImages {
 public:
  std::set<std::string> ids;

  void visit(const xml::Element& e, bool under_del, const xml::Element* drawing) {
    if (local_is(e, "blip", "imagedata") && !under_del && !(drawing != nullptr && formula_preview(*drawing))) {
      if (auto id = picture_rel_id(e)) ids.insert(std::move(*id));
    }
    const bool del_below = under_del || is_w(e, "del");
    // A nested drawing takes over for everything below it, so its pictures are judged by its own
    // description and not by the outer one's.
    const xml::Element* drawing_below = (is_w(e, "drawing") || is_w(e, "pict")) ? &e : drawing;
    e.for_each_child([&](const xml::Element& c) { visit(c, del_below, drawing_below); });
  }

  // For a walk that lets go of what it visited: the elements it kept answers
  // for may be gone, and their memory may hold other elements.
  void forget_drawings() { formula_previews_.clear(); }

 private:
  bool formula_preview(const xml::Element& drawing) {
    // The entry goes in before the answer is known, and `fresh` tells the first visit from later
    // ones. The iterator stays valid because nothing in between touches the map.
    auto [at, fresh] = formula_previews_.try_emplace(&drawing, false);
    if (fresh) {
      auto attrs = docpr_attrs_from_drawing_run(drawing);
      at->second = attrs && descr_carries_mathml(attrs->descr);
    }
    return at->second;
  }

  std::unordered_map<const xml::Element*, bool> formula_previews_;
};

}  // namespace

struct ReferencedImageIds::Walk : ReferencedImages {};

ReferencedImageIds::ReferencedImageIds() : walk_(std::make_unique<Walk>()) {}
// Defined here because unique_ptr needs the complete Walk type to destroy it.
ReferencedImageIds::~ReferencedImageIds() = default;

// Looks upwards for the nearest drawing and for a deletion first, so a part gets the same result
// as it would in a walk from the root.
void ReferencedImageIds::add(const xml::Element& part) {
  const xml::Element* drawing = nullptr;
  for (const xml::Element* a = part.parent; a != nullptr && drawing == nullptr; a = a->parent)
    if (is_w(*a, "drawing") || is_w(*a, "pict")) drawing = a;
  walk_->visit(part, is_under_word_revision_del(part), drawing);
  walk_->forget_drawings();
}

// Moves the set out, so call it once, after the last add.
std::set<std::string> ReferencedImageIds::take() { return std::move(walk_->ids); }

std::set<std::string> collect_embedded_image_rel_ids(const xml::Element& e) {
  ReferencedImageIds ids;
  ids.add(e);
  return ids.take();
}

}  // namespace docx::read
