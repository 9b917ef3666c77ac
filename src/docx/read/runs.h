#pragma once
// One Word paragraph read into pieces (formatted text, breaks, formulas,
// pictures), and pieces turned into the runs of the block model. Tracked
// changes are read as accepted: insertions and moved-to text stay,
// deletions and moved-away text go.

#include <string_view>
#include <vector>

#include "docx/blocks.h"
#include "docx/read/xml.h"

namespace docx::read {

// The on/off value of the named property inside a `w:rPr`: absent is off,
// a bare element is on, "false", "0" and "off" are off, anything else on.
bool rpr_bool(const platform::xml::Element& rpr, std::string_view name);

struct RunFlags {
  bool bold = false, italic = false, superscript = false, subscript = false;
};

Pieces walk_p_in_order(const platform::xml::Element& p, Warnings& warnings, const ImageMap& images,
                       const LinkMap& links);
void walk_p_child(const platform::xml::Element& node, Warnings& warnings, const ImageMap& images,
                  const LinkMap& links, Pieces& out);
void parse_w_r_child(const platform::xml::Element& node, const RunFlags& flags, Warnings& warnings,
                     const ImageMap& images, Pieces& out);

std::vector<docx::DocxExportRun> pieces_to_runs(Pieces pieces);

// A run's display text: its formula when it has one, else its text.
std::string_view run_display_text(const docx::DocxExportRun& run);

}  // namespace docx::read
