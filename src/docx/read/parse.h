#pragma once
// The body of a Word document as blocks: paragraphs, headings, lists,
// tables and pictures, in reading order, with at most 10,000 blocks taken
// before a table or a plain paragraph.

#include <cstddef>
#include <memory>
#include <vector>

#include "docx/blocks.h"
#include "docx/read/xml.h"

namespace docx::read {

inline constexpr std::size_t kMaxBodyBlocks = 10000;

// The body's blocks built one child of the body at a time, in reading
// order, for a reader that hands over each child as the parser reads it and
// then lets it go. The walk stops early, with the blocks so far, at the
// block cap or once `deadline` has passed.
class BodyBlocks {
 public:
  BodyBlocks(const StyleTable& styles, const NumberingState& numbering, Warnings& warnings, const ImageMap& images,
             const LinkMap& links, const Deadline& deadline);
  ~BodyBlocks();
  BodyBlocks(const BodyBlocks&) = delete;
  BodyBlocks& operator=(const BodyBlocks&) = delete;
  // False once the walk has stopped.
  bool add(const platform::xml::Element& body_child);
  // A child of a paragraph of the body, handed over as soon as it is read
  // and before the paragraph itself: its pieces are made then, so that a
  // paragraph of a million runs is never held whole. Answers whether the
  // child is still needed when the paragraph comes (its properties are).
  bool add_paragraph_part(const platform::xml::Element& part);
  std::vector<docx::DocxExportBlock> finish();

 private:
  struct Walk;
  std::unique_ptr<Walk> walk_;
};

// The walk stops early, with the blocks so far, once `deadline` has passed.
std::vector<docx::DocxExportBlock> parse_body(const platform::xml::Element& body, const StyleTable& styles,
                                              const NumberingState& numbering, Warnings& warnings,
                                              const ImageMap& images, const LinkMap& links,
                                              const Deadline& deadline = {});

// The block-level elements below the element: paragraphs and tables, with
// content controls unwrapped.
void collect_body_block_nodes(const platform::xml::Element& e, std::vector<const platform::xml::Element*>& out);

}  // namespace docx::read
