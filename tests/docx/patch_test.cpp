// Patching a built document part: formulas in place of their placeholder
// runs, and header rows marked, on small synthetic parts.

#include "docx/patch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/xml.h"
#include "utils/latex_omml.h"

namespace {

using docx::inject_table_header_rows;
using docx::MathPlaceholders;
using docx::patch_document_xml;
using docx::replace_w_r_placeholder;

// The wrapper declares the m prefix on itself, so an inline formula does not depend on the
// surrounding part to declare it.
const std::string kInlineOpen = "<m:oMath xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\">";

// The text goes in unescaped, so callers must pass none that holds <, > or &.
std::string run(const std::string& text) { return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>"; }

// The expected text comes from the converter itself, so these tests check where a formula lands
// and what its run loses, not the Office Math inside. Callers must pass a formula the converter
// accepts.
std::string inline_math(const std::string& latex) {
  return kInlineOpen + utils::latex_omml::latex_to_omml_children(latex).value() + "</m:oMath>";
}

std::string display_math(const std::string& latex) {
  return utils::latex_omml::latex_to_omml_display_block(latex).value();
}

// The part mixes a placeholder run without properties, an ordinary bold run that must survive, and
// an italic run whose properties have to go together with its placeholder.
TEST(DocxPatch, FormulasReplaceTheirWholeRuns) {
  const std::string part = "<w:body><w:p>" + run("[[VORELLE_MTH:0]]") +
                           "<w:r><w:rPr><w:b/></w:rPr><w:t>and</w:t></w:r>" +
                           "<w:r><w:rPr><w:i/></w:rPr><w:t>[[VORELLE_MTH:1]]</w:t></w:r></w:p><w:p>" +
                           run("[[VORELLE_EQ:0]]") + "</w:p></w:body>";
  // A formula's position in its vector is the number in its placeholder, counted apart for the two
  // kinds: MTH:1 takes \alpha, while EQ:0 takes the fraction.
  MathPlaceholders ph;
  ph.inline_latex = {"x^2", "\\alpha"};
  ph.display_latex = {"\\frac{a}{b}"};
  auto patched = patch_document_xml(part, ph, {});
  ASSERT_TRUE(patched.ok()) << patched.error();
  EXPECT_EQ(*patched, "<w:body><w:p>" + inline_math("x^2") + "<w:r><w:rPr><w:b/></w:rPr><w:t>and</w:t></w:r>" +
                          inline_math("\\alpha") + "</w:p><w:p>" + display_math("\\frac{a}{b}") + "</w:p></w:body>");
  // Cutting runs out as text could leave tags unbalanced, so the result is parsed as well.
  EXPECT_TRUE(platform::xml::parse(*patched).ok());
}

TEST(DocxPatch, WithoutFormulasOrHeaderRowsThePartStaysAsItIs) {
  const std::string part = "<w:body><w:tbl><w:tr><w:tc/></w:tr></w:tbl>" + run("[[VORELLE_MTH:0]]") + "</w:body>";
  // Counts that are all zero ask for nothing, so even {0, 0, 0} against a single table is no
  // error. The placeholder stays because no formula is listed for it.
  for (const std::vector<std::uint64_t>& counts : {std::vector<std::uint64_t>{}, {0}, {0, 0, 0}}) {
    EXPECT_EQ(patch_document_xml(part, {}, counts).value(), part);
  }
  // With nothing to patch, the text need not be XML at all, and a leading byte order mark is kept.
  EXPECT_EQ(patch_document_xml("\xEF\xBB\xBFplain text", {}, {}).value(), "\xEF\xBB\xBFplain text");
}

TEST(DocxPatch, TheFirstFailureEndsThePatching) {
  // Display formulas go first, then inline ones, each from its last index.
  const std::string part = run("[[VORELLE_MTH:0]]") + run("[[VORELLE_MTH:1]]") + run("[[VORELLE_EQ:0]]") +
                           run("[[VORELLE_EQ:1]]");
  // The expected error belongs to the formula reached first. In the first case \frac56, display
  // index 1, wins over two bad inline formulas; in the fourth, inline index 0 is the only bad one
  // and is reached last. \frac12 and its like fail because their arguments have no braces.
  const struct {
    std::vector<std::string> inline_latex, display_latex;
    const char* error;
  } cases[] = {
      {{"\\frac12", "\\frac34"}, {"x", "\\frac56"},
       "Cannot safely export display equation: expected braced argument for \\frac in formula `\\frac56`"},
      {{"\\frac12", "\\frac34"}, {"\\frac78", "x"},
       "Cannot safely export display equation: expected braced argument for \\frac in formula `\\frac78`"},
      {{"\\frac12", "\\frac34"}, {"x", "y"},
       "Cannot safely export inline equation: expected braced argument for \\frac in formula `\\frac34`"},
      {{"\\frac12", "z"}, {"x", "y"},
       "Cannot safely export inline equation: expected braced argument for \\frac in formula `\\frac12`"},
      // A placeholder the part lacks, found before the formula after it fails.
      {{"\\frac12", "z", "w"}, {"x", "y"}, "missing math placeholder [[VORELLE_MTH:2]]"},
      {{"z"}, {"x", "y", "v"}, "missing math placeholder [[VORELLE_EQ:2]]"},
  };
  for (const auto& c : cases) {
    MathPlaceholders ph;
    ph.inline_latex = c.inline_latex;
    ph.display_latex = c.display_latex;
    auto patched = patch_document_xml(part, ph, {});
    ASSERT_FALSE(patched.ok());
    EXPECT_EQ(patched.error(), c.error);
  }
}

TEST(DocxPatch, PlaceholdersSharingARunAreReplacedOneAfterAnother) {
  // The run of the later formula goes first and takes the earlier
  // placeholder with it.
  MathPlaceholders ph;
  ph.inline_latex = {"a", "b"};
  auto patched = patch_document_xml(run("[[VORELLE_MTH:0]] [[VORELLE_MTH:1]]"), ph, {});
  // Losing formula a this way ends in an error, not in a document that quietly lacks it.
  ASSERT_FALSE(patched.ok());
  EXPECT_EQ(patched.error(), "missing math placeholder [[VORELLE_MTH:0]]");
}

TEST(DocxPatch, ATokenKeepsAUsersLookAlikeText) {
  MathPlaceholders ph;
  ph.token = "5f0c";
  ph.inline_latex = {"x"};
  ph.display_latex = {"y"};
  // The token goes between the prefix and the index; with no token set, the form is
  // [[VORELLE_MTH:0]].
  EXPECT_EQ(ph.inline_placeholder(0), "[[VORELLE_MTH:5f0c:0]]");
  EXPECT_EQ(ph.display_placeholder(12), "[[VORELLE_EQ:5f0c:12]]");
  // The user's runs stand before the real placeholders, so a search that ignored the token would
  // replace them first.
  const std::string users = run("[[VORELLE_MTH:0]]") + run("[[VORELLE_EQ:0]]");
  auto patched = patch_document_xml(users + run("[[VORELLE_EQ:5f0c:0]]") + run("[[VORELLE_MTH:5f0c:0]]"), ph, {});
  ASSERT_TRUE(patched.ok()) << patched.error();
  EXPECT_EQ(*patched, users + display_math("y") + inline_math("x"));
}

TEST(DocxPatch, CharactersXmlForbidsLeaveTheFormula) {
  MathPlaceholders ph;
  // U+0001, U+001F and U+FFFE (the last three bytes) may not appear in XML 1.0. They vanish with
  // nothing in their place, while the real space after U+001F stays.
  ph.inline_latex = {"x\x01+\x1F y\xEF\xBF\xBE"};
  auto patched = patch_document_xml(run("[[VORELLE_MTH:0]]"), ph, {});
  ASSERT_TRUE(patched.ok()) << patched.error();
  EXPECT_EQ(*patched, inline_math("x+ y"));
}

TEST(DocxPatch, FormulasTooDeepForAnXmlReaderAreRefused) {
  // Each superscript nests the Office Math two elements deeper; the formula
  // sits in a table cell, as deep as the part ever puts one.
  const std::string cell_open = "<w:document><w:body><w:tbl><w:tr><w:tc><w:p>";
  const std::string cell_close = "</w:p></w:tc></w:tr></w:tbl></w:body></w:document>";
  bool refused = false, accepted = false;
  // The range straddles the limit without fixing the exact level at which refusal starts, so a
  // small change in nesting does not break the test.
  for (int levels = 115; levels <= 135; ++levels) {
    std::string latex = "x";
    // The formula is wrapped from the inside out: two levels give x^{x^{x}}.
    for (int i = 0; i < levels; ++i) latex = "x^{" + latex + "}";
    for (bool display : {false, true}) {
      MathPlaceholders ph;
      (display ? ph.display_latex : ph.inline_latex).push_back(latex);
      const std::string placeholder = display ? "[[VORELLE_EQ:0]]" : "[[VORELLE_MTH:0]]";
      auto patched = patch_document_xml(cell_open + run(placeholder) + cell_close, ph, {});
      if (patched.ok()) {
        accepted = true;
        // An accepted formula must also parse, so the patching may not allow more depth than the
        // reader does.
        auto doc = platform::xml::parse(*patched);
        EXPECT_TRUE(doc.ok()) << levels << ": " << doc.error();
      } else {
        refused = true;
        EXPECT_EQ(patched.error(), std::string(display ? "Cannot safely export display equation: "
                                                       : "Cannot safely export inline equation: ") +
                                       "formula nesting too deep in formula `" + latex + "`");
      }
    }
  }
  // Without these two checks the loop would also pass if every depth were accepted, or every one
  // refused, and the limit would go untested.
  EXPECT_TRUE(refused);
  EXPECT_TRUE(accepted);
}

TEST(DocxPatch, APartThatIsNotUtf8IsRefused) {
  // The bad byte follows the five characters of the opening tag and "ab", hence index 7. The
  // encoding is checked even though there is nothing to patch.
  auto patched = patch_document_xml("<w:t>ab\xFF</w:t>", {}, {});
  ASSERT_FALSE(patched.ok());
  EXPECT_EQ(patched.error(), "document.xml not utf-8: invalid utf-8 sequence of 1 bytes from index 7");
}

TEST(DocxPatch, ThePlaceholdersRunIsFoundAroundIt) {
  // The second case shows that the nearest run start before the placeholder is used, and that one
  // call replaces just the first occurrence. The third matters because "<w:rPr" begins with
  // "<w:r", so a bare prefix search would stop at the wrong tag.
  const struct {
    const char* text;
    const char* want;  // or the error
    bool ok;
  } cases[] = {
      {"<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>@@</w:t></w:r></w:p>", "<w:p>X</w:p>", true},
      {"<w:r><w:t>a</w:t></w:r><w:r><w:t>@@</w:t></w:r><w:r><w:t>@@</w:t></w:r>",
       "<w:r><w:t>a</w:t></w:r>X<w:r><w:t>@@</w:t></w:r>", true},
      // The run properties' own tag is no run start.
      {"<w:rPr><w:t>@@</w:t></w:r>", "no <w:r before math placeholder", false},
      {"<w:t>@@</w:t></w:r>", "no <w:r before math placeholder", false},
      {"<w:r><w:t>@@</w:t>", "no </w:r> after math placeholder", false},
      {"<w:r><w:t>Q</w:t></w:r>", "missing math placeholder @@", false},
  };
  for (const auto& c : cases) {
    auto r = replace_w_r_placeholder(c.text, "@@", "X");
    ASSERT_EQ(r.ok(), c.ok) << c.text;
    EXPECT_EQ(r.ok() ? *r : r.error(), c.want) << c.text;
  }
}

// These properties already hold an element, which shows that the header mark is put in front of
// what is there.
const std::string kProps = "<w:trPr><w:cantSplit/></w:trPr>";
// What a row ends up with when its properties were empty or absent.
const std::string kHeader = "<w:trPr><w:tblHeader /></w:trPr>";

// Each string is placed between the row's opening tag and its cell, so an empty string gives a row
// without properties.
std::string table(const std::vector<std::string>& rows) {
  std::string t = "<w:tbl><w:tblPr/>";
  for (const std::string& r : rows) t += "<w:tr>" + r + "<w:tc><w:p/></w:tc></w:tr>";
  return t + "</w:tbl>";
}

TEST(DocxPatch, HeaderRowsAreMarkedInTheirProperties) {
  // A count is the number of rows to mark from the top of its table. Self-closed properties, with
  // or without a space, have to be opened up, and a row with none gets them as its first child.
  const struct {
    std::string text;
    std::vector<std::uint64_t> counts;
    std::string want;
  } cases[] = {
      {table({kProps, kProps}), {1},
       table({"<w:trPr><w:tblHeader /><w:cantSplit/></w:trPr>", kProps})},
      {table({"<w:trPr />", "<w:trPr/>", ""}), {3}, table({kHeader, kHeader, kHeader})},
      {table({kProps}), {0}, table({kProps})},
      // The n-th count marks the n-th table.
      {table({kProps, kProps}) + "<w:p/>" + table({kProps, kProps, kProps}) + table({kProps}), {0, 2, 0},
       table({kProps, kProps}) + "<w:p/>" +
           table({"<w:trPr><w:tblHeader /><w:cantSplit/></w:trPr>", "<w:trPr><w:tblHeader /><w:cantSplit/></w:trPr>",
                  kProps}) +
           table({kProps})},
      // Rows without properties and without cells.
      {"<w:tbl><w:tr></w:tr><w:tr></w:tr></w:tbl>", {2},
       "<w:tbl><w:tr>" + kHeader + "</w:tr><w:tr>" + kHeader + "</w:tr></w:tbl>"},
  };
  for (const auto& c : cases) {
    auto r = inject_table_header_rows(c.text, c.counts);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.want) << c.text;
  }
}

TEST(DocxPatch, TheRowCursorSkips32CharactersPastEachMarkedRow) {
  // After a row whose properties were opened with "<w:trPr>", the next
  // search starts 38 characters after the row's tag in the marked text; a
  // row starting before that is passed over.
  const std::string text = "<w:tbl><w:tr><w:trPr></w:tr><w:tr>A</w:tr><w:tr>B</w:tr></w:tbl>";
  // In the marked text the three rows start at offsets 7, 43 and 57. The search resumes at 7 + 38
  // = 45, which is past the row of A but before the row of B. The 38 is the row tag's 6 characters
  // plus the 32 of kHeader. A marked row with closed properties takes at least 45 characters, so
  // the row after it is not passed over.
  auto r = inject_table_header_rows(text, {2});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "<w:tbl><w:tr><w:trPr><w:tblHeader /></w:tr><w:tr>A</w:tr><w:tr>" + kHeader + "B</w:tr></w:tbl>");
}

TEST(DocxPatch, TablesTheBuilderWouldNotWriteAreRefused) {
  // A count of 0 still needs its table to exist and be closed, as the fourth case shows. In the
  // last case the row's end tag comes after the table's, so the search for it must stop at the
  // table's end.
  const struct {
    std::string text;
    std::vector<std::uint64_t> counts;
    const char* error;
  } cases[] = {
      {"<w:p/>", {1}, "missing generated table while adding header rows"},
      {table({kProps}), {0, 1}, "missing generated table while adding header rows"},
      {"<w:tbl><w:tr></w:tr>", {1}, "unclosed generated table"},
      {"<w:tbl><w:tr></w:tr>", {0}, "unclosed generated table"},
      {"<w:tbl></w:tbl>", {1}, "missing generated table row while adding header rows"},
      {table({kProps}), {2}, "missing generated table row while adding header rows"},
      {"<w:tbl><w:tr><w:tc/></w:tbl></w:tr>", {1}, "unclosed generated table row"},
  };
  for (const auto& c : cases) {
    auto r = inject_table_header_rows(c.text, c.counts);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
    // The patching of a whole part ends with the same text, unless no
    // count asks for a header row.
    bool any = false;
    for (auto n : c.counts) any = any || n > 0;
    auto patched = patch_document_xml(c.text, {}, c.counts);
    // The prefix keeps an untouched part from being mistaken for an error text. The case with the
    // single count {0} is the one that takes this way: marking rows refuses it, but patching the
    // whole part leaves it alone.
    EXPECT_EQ(patched.ok() ? "unchanged: " + *patched : patched.error(), any ? c.error : "unchanged: " + c.text);
  }
}

}  // namespace
