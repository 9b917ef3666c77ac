#pragma once
// The body of a Word document as blocks: paragraphs, headings, lists,
// tables and pictures, in reading order, with at most 10,000 blocks taken
// before a table or a plain paragraph.

#include <cstddef>
#include <vector>

#include "docx/blocks.h"
#include "docx/read/xml.h"

namespace commands::docx_read {

inline constexpr std::size_t kMaxBodyBlocks = 10000;

std::vector<docx::DocxExportBlock> parse_body(const platform::xml::Element& body, const StyleTable& styles,
                                              const NumberingState& numbering, Warnings& warnings,
                                              const ImageMap& images, const LinkMap& links);

// The block-level elements below the element: paragraphs and tables, with
// content controls unwrapped.
void collect_body_block_nodes(const platform::xml::Element& e, std::vector<const platform::xml::Element*>& out);

}  // namespace commands::docx_read
