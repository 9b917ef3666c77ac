/*
 * Turns a Word paragraph into text and formula runs in two stages. walk_p_in_order walks the
 * paragraph's children and appends pieces to one shared vector in document order; walk_p_child
 * takes the paragraph-level elements and passes what lies inside a `w:r` to parse_w_r_child, along
 * with formatting read once for that run. pieces_to_runs then consumes the pieces, folds
 * neighbours of equal formatting into one run, and ends by looking for typed LaTeX that was split
 * across runs. An element that matches no case adds nothing, which is how `w:moveFrom` content
 * drops out.
 */
#include "docx/read/runs.h"

#include "docx/read/math.h"
#include "docx/omml_import.h"
#include "platform/text.h"
#include "utils/pdf.h"

namespace docx::read {

namespace xml = platform::xml;
namespace text = platform::text;
using docx::DocxExportRun;

bool rpr_bool(const xml::Element& rpr, std::string_view name) {
  const xml::Element* e = first_w_child(rpr, name);
  if (e == nullptr) return false;
  auto v = attr_val(*e, "val");
  if (!v) return true;
  return !(*v == "false" || *v == "0" || *v == "off");
}

namespace {

// A formula piece from an Office Math element, when its LaTeX is not blank.
template <class MathPiece>
void push_omml(const xml::Element& e, Pieces& out) {
  // Only the blank test uses the trimmed view; the piece keeps the LaTeX as converted.
  std::string latex = docx::omml_import::omml_root_to_latex(e);
  if (!text::trim(latex).empty()) out.push_back(MathPiece{std::move(latex)});
}

RunFlags run_flags(const xml::Element& r) {
  RunFlags f;
  const xml::Element* rpr = first_w_child(r, "rPr");
  if (rpr == nullptr) return f;
  // The complex-script twins `bCs` and `iCs` count too, so either property of a pair turns the
  // flag on.
  f.bold = rpr_bool(*rpr, "b") || rpr_bool(*rpr, "bCs");
  f.italic = rpr_bool(*rpr, "i") || rpr_bool(*rpr, "iCs");
  if (const xml::Element* va = first_w_child(*rpr, "vertAlign")) {
    auto v = attr_val(*va, "val");
    // Both flags come from the one value, so at most one of them is set; "baseline" or a missing
    // value leaves both off.
    f.superscript = v && *v == "superscript";
    f.subscript = v && *v == "subscript";
  }
  return f;
}

TextPiece text_piece(std::string s, const RunFlags& f) {
  TextPiece t;
  t.text = std::move(s);
  t.bold = f.bold;
  t.italic = f.italic;
  t.superscript = f.superscript;
  t.subscript = f.subscript;
  return t;
}

// A drawing, picture or object below the run that was not deleted.
bool has_live_drawing(const xml::Element& r) {
  bool found = false;
  r.for_each_descendant([&](const xml::Element& d) {
    if (found || !(is_w(d, "drawing") || is_w(d, "pict") || is_w(d, "object"))) return;
    // The climb stops at r, so only a `w:del` between the drawing and the run counts here. Once
    // found is set, later descendants return at once.
    for (const xml::Element* a = d.parent;; a = a->parent) {
      if (a == nullptr || a == &r) {
        found = true;
        return;
      }
      if (is_w(*a, "del")) return;
    }
  });
  return found;
}

void walk_w_r(const xml::Element& r, Warnings& warnings, const ImageMap& images, Pieces& out) {
  const RunFlags flags = run_flags(r);
  // Comparing the piece count before and after shows whether the run gave anything. A drawing
  // beside text that was read therefore raises no general warning.
  const std::size_t before = out.size();
  r.for_each_child([&](const xml::Element& c) { parse_w_r_child(c, flags, warnings, images, out); });
  if (out.size() == before && has_live_drawing(r))
    push_warning_once(warnings, "Skipped one or more Word drawings that are not importable images.");
}

}  // namespace

void parse_w_r_child(const xml::Element& node, const RunFlags& flags, Warnings& warnings, const ImageMap& images,
                     Pieces& out) {
  if (is_w(node, "del")) return;
  if (is_w(node, "ins") || is_w(node, "moveTo")) {
    // The wrapper itself leaves no trace: its children are read as if they stood directly in the
    // run, with the same flags.
    node.for_each_child([&](const xml::Element& c) { parse_w_r_child(c, flags, warnings, images, out); });
    return;
  }
  // The branches are alternatives for the same content, so just one is read; reading both would
  // import it twice. The first Choice wins, and Fallback serves when there is no Choice.
  if (node.name == "AlternateContent") {
    const xml::Element* branch = node.first_child("Choice");
    if (branch == nullptr) branch = node.first_child("Fallback");
    if (branch != nullptr)
      branch->for_each_child([&](const xml::Element& c) { parse_w_r_child(c, flags, warnings, images, out); });
    return;
  }
  if (is_m(node, "oMath")) return push_omml<InlineMathPiece>(node, out);
  if (is_w(node, "t")) {
    const std::string_view t = element_text(node);
    // Text recognised as LaTeX becomes a formula piece, which has no place for the run's flags.
    // Ligatures are expanded for ordinary text alone.
    if (looks_like_word_latex_text(t)) out.push_back(InlineMathPiece{std::string(t)});
    else out.push_back(text_piece(utils::pdf::expand_typographic_ligatures(t), flags));
    return;
  }
  if (is_w(node, "br")) {
    out.push_back(BreakPiece{});
    return;
  }
  if (is_w(node, "tab")) {
    out.push_back(text_piece("\t", flags));
    return;
  }
  if (is_w(node, "footnoteReference") || is_w(node, "endnoteReference")) {
    const std::string id = trimmed(attr_val(node, "id").value_or(""));
    if (id.empty()) return;
    // The mark is raised whatever the run's own position was, so subscript is cleared to keep the
    // two from both being set. Id "3" gives the text "[3]"; bold and italic carry over.
    RunFlags mark = flags;
    mark.superscript = true;
    mark.subscript = false;
    out.push_back(text_piece("[" + id + "]", mark));
    return;
  }
  if (is_w(node, "drawing") || is_w(node, "pict") || is_w(node, "object")) {
    // This test looks at all ancestors, so it also catches a deletion wrapped around the whole
    // run.
    if (is_under_word_revision_del(node)) return;
    // A formula is tried before a picture, so an equation object that yields LaTeX does not also
    // bring in its preview image.
    auto latex = math_latex_from_mathtype_drawing_run(node);
    if (latex && !text::trim(*latex).empty()) {
      out.push_back(InlineMathPiece{std::move(*latex)});
      return;
    }
    Pieces images_found = image_pieces_from_drawing_run(node, images, warnings);
    for (Piece& p : images_found) out.push_back(std::move(p));
  }
}

void walk_p_child(const xml::Element& node, Warnings& warnings, const ImageMap& images, const LinkMap& links,
                  Pieces& out) {
  if (is_w(node, "del")) return;
  if (is_w(node, "ins") || is_w(node, "moveTo")) {
    node.for_each_child([&](const xml::Element& c) { walk_p_child(c, warnings, images, links, out); });
    return;
  }
  if (is_w(node, "r")) return walk_w_r(node, warnings, images, out);
  if (is_w(node, "hyperlink")) {
    // An index, not a pointer or iterator, because the children append to out and may make it
    // reallocate. Everything from this index on was added by the link's content.
    const std::size_t first = out.size();
    node.for_each_child([&](const xml::Element& c) { walk_p_child(c, warnings, images, links, out); });
    docx::OptionalText target;
    // An id that is not in the map leaves target empty, and the text stays as unlinked text.
    if (auto id = attr_val(node, "id"))
      if (auto it = links.find(*id); it != links.end()) target = it->second;
    docx::OptionalText anchor;
    if (auto a = attr_val(node, "anchor")) {
      std::string t = trimmed(*a);
      if (!t.empty()) anchor = std::move(t);
    }
    for (std::size_t i = first; i < out.size(); ++i) {
      // Only text pieces have link fields; formulas, breaks and pictures inside the link stay as
      // they are.
      if (auto* t = std::get_if<TextPiece>(&out[i])) {
        t->hyperlink = target;
        t->anchor = anchor;
      }
    }
    return;
  }
  if (is_w(node, "sdt")) {
    if (const xml::Element* content = first_w_child(node, "sdtContent"))
      content->for_each_child([&](const xml::Element& c) { walk_p_child(c, warnings, images, links, out); });
    return;
  }
  if (is_m(node, "oMathPara")) return push_omml<DisplayMathPiece>(node, out);
  if (is_m(node, "oMath")) return push_omml<InlineMathPiece>(node, out);
}

Pieces walk_p_in_order(const xml::Element& p, Warnings& warnings, const ImageMap& images, const LinkMap& links) {
  Pieces out;
  p.for_each_child([&](const xml::Element& c) { walk_p_child(c, warnings, images, links, out); });
  return out;
}

std::string_view run_display_text(const DocxExportRun& run) {
  return run.math_latex ? std::string_view(*run.math_latex) : std::string_view(run.text);
}

namespace {

DocxExportRun formula_run(std::string latex, bool display) {
  DocxExportRun r;
  r.math_latex = std::move(latex);
  r.math_display = display;
  return r;
}

// Link and anchor are compared as well, so linked text never melts into its plain neighbour.
bool same_format(const DocxExportRun& r, const TextPiece& t) {
  return r.bold == t.bold && r.italic == t.italic && r.superscript == t.superscript && r.subscript == t.subscript &&
         r.hyperlink == t.hyperlink && r.anchor == t.anchor;
}

// Text runs split by formatting that together are typed LaTeX become one
// formula.
// The runs are rewritten in place: a paragraph of a million runs is not
// held twice.
std::vector<DocxExportRun> merge_split_latex(std::vector<DocxExportRun> runs) {
  std::size_t kept = 0;  // runs[0, kept) is the answer so far; it never passes i
  auto keep = [&](DocxExportRun&& r) {
    // While nothing has been dropped, r is runs[kept] itself, and the guard avoids moving a run
    // onto itself.
    if (&r != &runs[kept]) runs[kept] = std::move(r);
    ++kept;
  };
  std::size_t i = 0;
  while (i < runs.size()) {
    if (runs[i].math_latex) {
      keep(std::move(runs[i++]));
      continue;
    }
    // The stretch [i, end) of text runs holds at least one run, since runs[i] is no formula, so
    // the outer loop always advances. Its text is copied into joined, which lets keep overwrite
    // those slots.
    std::size_t end = i;
    std::string joined;
    while (end < runs.size() && !runs[end].math_latex) joined += runs[end++].text;
    const std::string_view j = text::trim(joined);
    bool replaced = false;
    if (!j.empty() && looks_like_word_latex_text(j)) {
      // Text that looks like LaTeX must also be free of spaces or hold one of the marks below. "a
      // \times b" passes through "\times" despite its spaces.
      bool signal = j.find(' ') == std::string_view::npos;
      for (std::string_view s : {"\\times", "\\frac", "10^", "10^{-", "_{", "^{-"})
        signal = signal || j.find(s) != std::string_view::npos;
      if (signal) {
        std::string latex = math_latex_for_piece(j);
        if (!latex.empty()) {
          keep(formula_run(std::move(latex), false));
          replaced = true;
        }
      }
    }
    if (!replaced)
      for (std::size_t k = i; k < end; ++k) keep(std::move(runs[k]));
    i = end;
  }
  // Drops the moved-from tail. Two text runs joined into one formula, followed by another formula,
  // leave kept at 2 of 3, so one slot goes.
  runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(kept), runs.end());
  return runs;
}

}  // namespace

std::vector<DocxExportRun> pieces_to_runs(Pieces pieces) {
  std::vector<DocxExportRun> runs;
  runs.reserve(pieces.size());  // at most one run a piece
  for (Piece& piece : pieces) {
    if (auto* t = std::get_if<TextPiece>(&piece)) {
      if (t->text.empty()) continue;
      // Text is not joined across a line break: "a", a break and "b" of equal format give "a\n"
      // and then "b". Empty pieces were skipped above, so front() is valid here.
      if (!runs.empty()) {
        DocxExportRun& last = runs.back();
        if (!last.math_latex && same_format(last, *t) && t->text.front() != '\n' &&
            (last.text.empty() || last.text.back() != '\n')) {
          last.text += t->text;
          continue;
        }
      }
      DocxExportRun r;
      r.text = std::move(t->text);
      r.bold = t->bold;
      r.italic = t->italic;
      r.superscript = t->superscript;
      r.subscript = t->subscript;
      r.hyperlink = std::move(t->hyperlink);
      r.anchor = std::move(t->anchor);
      runs.push_back(std::move(r));
    } else if (std::holds_alternative<BreakPiece>(piece)) {
      // A formula run cannot take the newline, so after one, or at the start of the paragraph, the
      // break becomes a run of its own.
      if (!runs.empty() && !runs.back().math_latex) {
        runs.back().text += '\n';
      } else {
        DocxExportRun r;
        r.text = "\n";
        runs.push_back(std::move(r));
      }
    } else if (auto* m = std::get_if<InlineMathPiece>(&piece)) {
      std::string latex = math_latex_for_piece(m->latex);
      if (!latex.empty()) runs.push_back(formula_run(std::move(latex), false));
    } else if (auto* d = std::get_if<DisplayMathPiece>(&piece)) {
      std::string latex = math_latex_for_piece(d->latex);
      if (!latex.empty()) runs.push_back(formula_run(std::move(latex), true));
    }
  }
  if (runs.size() < 2) return runs;
  // Swapping with an empty vector releases the storage, which clear() need not do.
  Pieces().swap(pieces);  // given up before the runs are rewritten
  return merge_split_latex(std::move(runs));
}

}  // namespace docx::read
