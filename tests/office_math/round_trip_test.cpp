// Formulas out to Word and back: LaTeX to Office Math, the OMML read as a
// Word part, and back to LaTeX. What comes back is the formula in the
// import's own spelling: scripts and limits braced, matrices with their
// delimiters as `\left`/`\right` pairs (cases as cases), alignment marks
// gone, upright text as `\text`, Greek letters, symbols, accents and
// delimiters as the commands they came from. Whatever comes back converts
// out again. formula_render_test.cpp compiles such formulas of real papers
// both ways and compares the pages.

#include <gtest/gtest.h>

#include <string>

#include "docx/omml_import.h"
#include "math_support.h"
#include "office_math/round_trip_formulas.h"
#include "platform/xml.h"
#include "utils/latex_omml.h"

namespace {

using office_math::kTrips;
using office_math::Trip;

// The LaTeX the import reads from an OMML document; the parse error if the
// document does not read.
std::string read_back(const std::string& document) {
  auto doc = platform::xml::parse(document);
  if (!doc) return "not XML: " + doc.error();
  return docx::omml_import::omml_root_to_latex(doc->root);
}

TEST(OfficeMathRoundTrip, LatexComesBackInTheImportsSpelling) {
  for (const Trip& t : kTrips) {
    auto omml = utils::latex_omml::latex_to_omml_children(t.latex);
    ASSERT_TRUE(omml.ok()) << t.latex << ": " << omml.error();
    const std::string back = read_back(math_support::omath(*omml));
    EXPECT_EQ(back, t.back) << t.latex;
    // What the import writes, the export reads.
    auto again = utils::latex_omml::latex_to_omml_children(back);
    EXPECT_TRUE(again.ok()) << back << ": " << again.error();
    // The display block reads back like the inline fragment.
    auto block = utils::latex_omml::latex_to_omml_display_block(t.latex);
    ASSERT_TRUE(block.ok()) << t.latex << ": " << block.error();
    EXPECT_EQ(read_back(*block), t.back) << t.latex;
  }
}

}  // namespace
