#pragma once
// Formulas and pictures inside the paragraphs of a Word document: whether a
// text is LaTeX typed as text, how every formula's LaTeX is normalised, when
// a paragraph's formulas are display formulas, the MathML that formula
// objects keep in their picture description, and the pictures of a drawing
// with their captions.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "docx/read/xml.h"

namespace docx::read {

// A formula's LaTeX as it enters the block model: controls removed, Word's
// linear "\mathrmd" braced, a few symbols as commands; text without any
// markup becomes "\text{...}". Empty: drop the formula.
std::string math_latex_for_piece(std::string_view latex);

// The text is LaTeX the author typed as plain text (and not prose that
// mentions a command).
bool looks_like_word_latex_text(std::string_view text);

// The text is only an equation number such as "(3)", "（3）", "[2-4]" or "3.".
bool text_is_equation_label_only(std::string_view text);

// Inline formulas turned into display formulas where the paragraph holds
// nothing else but an equation number and is laid out as a display.
Pieces promote_paragraph_display_math(const platform::xml::Element& p, Pieces pieces,
                                      const std::optional<std::string>& align);

struct DocPrAttrs {
  std::string descr;  // empty when absent
  std::optional<std::string> title, name;
};
// The first docPr/cNvPr below the element with a non-blank descr, title or
// name.
std::optional<DocPrAttrs> docpr_attrs_from_drawing_run(const platform::xml::Element& e);

// The LaTeX of a formula object whose picture description carries MathML.
std::optional<std::string> math_latex_from_mathtype_drawing_run(const platform::xml::Element& e);

// The Image pieces of a drawing, each with the drawing's caption; pictures
// that were not saved add a warning.
Pieces image_pieces_from_drawing_run(const platform::xml::Element& e, const ImageMap& images, Warnings& warnings);

// The relationship ids of the pictures below the element, leaving out
// deleted pictures and the previews of formula objects.
std::set<std::string> collect_embedded_image_rel_ids(const platform::xml::Element& e);

// The same ids gathered one part of a tree at a time: each part's ancestors
// must still be linked when it is added.
class ReferencedImageIds {
 public:
  ReferencedImageIds();
  ~ReferencedImageIds();
  ReferencedImageIds(const ReferencedImageIds&) = delete;
  ReferencedImageIds& operator=(const ReferencedImageIds&) = delete;
  // The element and everything below it.
  void add(const platform::xml::Element& part);
  std::set<std::string> take();

 private:
  struct Walk;
  std::unique_ptr<Walk> walk_;
};

}  // namespace docx::read
