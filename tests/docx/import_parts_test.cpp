// The pieces of the DOCX import over XML snippets: attribute and namespace
// rules, run properties, the paragraph walk, formulas and pictures,
// paragraph classification, the body's blocks and the notes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "docx/read/math.h"
#include "docx/read/parse.h"
#include "docx/read/props.h"
#include "docx/read/read.h"
#include "docx/read/runs.h"
#include "docx/read/xml.h"
#include "docx/read/zip_io.h"
#include "docx_import_fixture.h"

namespace {

using namespace docx::read;
using docx::DocxExportBlock;
using docx_import_fixture::json;
using docx_import_fixture::p;
using docx_import_fixture::r;
using docx_import_fixture::Snippet;

// ------------------------------------------------------------ XML rules

TEST(DocxImportXml, UnsignedAttributes) {
  // A value counts only if the whole string is digits with an optional leading plus, so "7a", " 7"
  // and a lone "+" give no value. The range is the full 32 bits: 4294967295 is accepted, and
  // 4294967296 is refused rather than wrapped to 0.
  const struct {
    const char* value;
    std::optional<std::uint32_t> want;
  } cases[] = {{"7", 7},          {"+7", 7},      {"-1", {}}, {"7a", {}},         {"", {}},
               {"+", {}},         {"4294967295", 4294967295u}, {"4294967296", {}}, {" 7", {}}};
  for (const auto& c : cases) {
    Snippet s(std::string(R"(<w:numId w:val=")") + c.value + R"("/>)");
    // The printed value identifies the failing row, since the loop shares one expectation for the
    // whole table.
    EXPECT_EQ(attr_u32(s.element(), "val"), c.want) << c.value;
  }
}

TEST(DocxImportXml, AttributesByLocalNameAndNamespacesByForm) {
  // The lookup ignores the prefix, so r:id answers to "id". An attribute that is present but empty
  // yields an empty string, which callers can tell apart from the nullopt of a missing one.
  Snippet s(R"(<w:hyperlink r:id="rId3" w:anchor=""/>)");
  EXPECT_EQ(attr_val(s.element(), "id"), std::optional<std::string>("rId3"));
  EXPECT_EQ(attr_val(s.element(), "anchor"), std::optional<std::string>(""));
  EXPECT_EQ(attr_val(s.element(), "tooltip"), std::nullopt);

  // The namespace URI decides, not the prefix or the local name. A bare p has the right local name
  // but no namespace and is refused, while the strict-form URIs are accepted even under the
  // arbitrary prefixes s and k.
  Snippet bare("<p/>");
  EXPECT_FALSE(is_w(bare.element(), "p"));
  Snippet strict(R"(<s:p xmlns:s="http://purl.oclc.org/ooxml/wordprocessingml/main"/>)");
  EXPECT_TRUE(is_w(strict.element(), "p"));
  Snippet math(R"(<k:oMath xmlns:k="http://purl.oclc.org/ooxml/officeDocument/math"/>)");
  EXPECT_TRUE(is_m(math.element(), "oMath"));
}

TEST(DocxImportXml, WarningsOnce) {
  Warnings w;
  push_warning_once(w, "a");
  // The repeat of "a" comes after "b", so the test shows that the check looks through the whole
  // list and not just at the last entry, and that first-seen order is kept.
  push_warning_once(w, "b");
  push_warning_once(w, "a");
  EXPECT_EQ(w, (Warnings{"a", "b"}));
}

// ------------------------------------------------------------ runs

TEST(DocxImportRuns, OnOffProperties) {
  // The element's presence alone means on. Only the exact lowercase spellings "0", "false" and
  // "off" switch it off, so "False" still reads as on.
  const struct {
    const char* rpr;
    bool bold;
  } cases[] = {
      {"<w:b/>", true},
      {R"(<w:b w:val="0"/>)", false},
      {R"(<w:b w:val="false"/>)", false},
      {R"(<w:b w:val="off"/>)", false},
      {R"(<w:b w:val="False"/>)", true},
      {R"(<w:b w:val="1"/>)", true},
      {R"(<w:b w:val="0"/><w:bCs/>)", true},
      {"<w:i/>", false},
  };
  for (const auto& c : cases) {
    Snippet s(std::string("<w:rPr>") + c.rpr + "</w:rPr>");
    // Bold is the OR of b and bCs, as combined here. That is why an explicit b of 0 followed by a
    // bare bCs still expects bold, and why an italic element alone does not.
    EXPECT_EQ(rpr_bool(s.element(), "b") || rpr_bool(s.element(), "bCs"), c.bold) << c.rpr;
  }
}

// The runs of one paragraph as JSON.
std::string runs_of(const std::string& paragraph_xml, Warnings* warnings = nullptr, const LinkMap& links = {},
                    const ImageMap& images = {}) {
  Snippet s(paragraph_xml);
  Warnings own;
  // Callers that don't care about warnings pass null and get a throwaway list, so nothing leaks
  // from one call into the next.
  Warnings& w = warnings ? *warnings : own;
  std::string out = "[";
  // The walk yields pieces in document order, and pieces_to_runs then merges them and turns typed
  // LaTeX into formulas. Expected strings therefore describe the state after both steps.
  for (const auto& run : pieces_to_runs(walk_p_in_order(s.element(), w, images, links))) {
    // The string already holds the opening bracket, so a length above 1 means a run has been
    // written. With no runs the result is exactly "[]".
    if (out.size() > 1) out += ',';
    out += json(run);
  }
  return out + "]";
}

// Expected runs are compared as strings, so key order and the explicit null and false fields must
// match what the serialiser writes. The defaults describe plain text with no link; a caller
// overrides a whole group of fields at once.
std::string text_run(const std::string& text, const std::string& flags = R"("bold":false,"italic":false,"superscript":false,"subscript":false)",
                     const std::string& link = R"("hyperlink":null,"anchor":null)") {
  std::string t;
  // The writer adds the quotes and escapes breaks, tabs and backslashes, which lets tests pass raw
  // text such as "a\n".
  platform::json::write_string(t, text);
  return R"({"text":)" + t + "," + flags + "," + link + R"(,"mathLatex":null,"mathDisplay":false})";
}

// A formula run carries empty text and no formatting; its content sits only in mathLatex. The
// display flag stays false unless the paragraph was promoted.
std::string math_run(const std::string& latex, bool display = false) {
  std::string l;
  platform::json::write_string(l, latex);
  return R"({"text":"","bold":false,"italic":false,"superscript":false,"subscript":false,"hyperlink":null,"anchor":null,"mathLatex":)" +
         l + R"(,"mathDisplay":)" + (display ? "true" : "false") + "}";
}

// Deleted and moved-away text disappears while inserted and moved-in text stays, and the survivors
// merge into one run because their formatting is equal. A break is kept as a newline at the end of
// its run and then closes it, so a, break, b gives "a\n" and "b" although the formatting never
// changes.
TEST(DocxImportRuns, ParagraphWalk) {
  // Note ids are trimmed, so " 3 " becomes a superscript "[3]" that keeps the run's own bold, and
  // an empty id yields no run. A content control is read only through its sdtContent; a run placed
  // directly in the sdt is dropped. The U+FB01 ligature is spelled out as "fi".
  const struct {
    const char* name;
    // Formatting matters for typed LaTeX: "10" and an italic "^{-3}" are separate pieces and join
    // into one formula, whereas the same two with equal formatting end as the plain text
    // "10^{-3}". A fraction typed within a single text still becomes a formula.
    std::string xml;
    std::string runs;
  } cases[] = {
      {"revisions read as accepted",
       p("<w:del><w:r><w:delText>gone</w:delText><w:t>gone</w:t></w:r></w:del><w:ins>" + r("kept ") +
         "</w:ins><w:moveFrom>" + r("away") + "</w:moveFrom><w:moveTo>" + r("moved") + "</w:moveTo>"),
       "[" + text_run("kept moved") + "]"},
      {"equal formatting merges", p(r("a") + r("b")), "[" + text_run("ab") + "]"},
      {"a break ends the run", p("<w:r><w:t>a</w:t><w:br/><w:t>b</w:t></w:r>"),
       "[" + text_run("a\n") + "," + text_run("b") + "]"},
      {"a leading break", p("<w:r><w:br/><w:t>b</w:t></w:r>"), "[" + text_run("\n") + "," + text_run("b") + "]"},
      {"tab and ligature", p("<w:r><w:tab/><w:t>\xEF\xAC\x81nd</w:t></w:r>"), "[" + text_run("\tfind") + "]"},
      {"note reference", p(R"(<w:r><w:rPr><w:b/></w:rPr><w:footnoteReference w:id=" 3 "/></w:r>)"),
       "[" + text_run("[3]", R"("bold":true,"italic":false,"superscript":true,"subscript":false)") + "]"},
      {"note reference without id", p(R"(<w:r><w:footnoteReference w:id=""/></w:r>)"), "[]"},
      {"content control", p("<w:sdt><w:sdtContent>" + r("in") + "</w:sdtContent></w:sdt><w:sdt>" + r("x") + "</w:sdt>"),
       "[" + text_run("in") + "]"},
      {"alternate content reads the choice",
       p("<w:r><mc:AlternateContent><mc:Choice><w:t>yes</w:t></mc:Choice><mc:Fallback><w:t>no</w:t></mc:Fallback>"
         "</mc:AlternateContent></w:r>"),
       "[" + text_run("yes") + "]"},
      {"alternate content without a choice reads the fallback",
       p("<w:r><mc:AlternateContent><mc:Fallback><w:t>fb</w:t></mc:Fallback></mc:AlternateContent></w:r>"),
       "[" + text_run("fb") + "]"},
      {"simple fields and smart tags give nothing",
       p(R"(<w:fldSimple w:instr="PAGE">)" + r("1") + "</w:fldSimple><w:smartTag>" + r("s") + "</w:smartTag>"), "[]"},
      {"vertical alignment",
       p(R"(<w:r><w:rPr><w:vertAlign w:val="subscript"/></w:rPr><w:t>2</w:t></w:r>)"),
       "[" + text_run("2", R"("bold":false,"italic":false,"superscript":false,"subscript":true)") + "]"},
      {"blank formula gives nothing", p("<m:oMath><m:r><m:t> </m:t></m:r></m:oMath>"), "[]"},
      {"split typed LaTeX becomes one formula", p(r("10") + r("^{-3}", "<w:i/>")), "[" + math_run("10^{-3}") + "]"},
      {"the same with equal formatting stays text", p(r("10") + r("^{-3}")), "[" + text_run("10^{-3}") + "]"},
      {"typed LaTeX in one text", p(r("\\frac{a}{b}")), "[" + math_run("\\frac{a}{b}") + "]"},
  };
  for (const auto& c : cases) EXPECT_EQ(runs_of(c.xml), c.runs) << c.name;
}

TEST(DocxImportRuns, HyperlinksOuterWins) {
  // Relationship ids map to their resolved targets. rId9, used below, is deliberately absent.
  const LinkMap links = {{"rId1", "https://a.example/"}, {"rId2", "https://b.example/"}};
  // An id that is not in the map leaves the hyperlink null but does not discard the anchor, which
  // is trimmed from " sec1 " to "sec1".
  EXPECT_EQ(runs_of(p(R"(<w:hyperlink r:id="rId9" w:anchor=" sec1 ">)" + r("x") + "</w:hyperlink>"), nullptr, links),
            "[" + text_run("x", R"("bold":false,"italic":false,"superscript":false,"subscript":false)",
                           R"("hyperlink":null,"anchor":"sec1")") +
                "]");
  // With nested links the text gets the target of the outer one, rId1, and the inner rId2 is
  // ignored.
  EXPECT_EQ(runs_of(p(R"(<w:hyperlink r:id="rId1"><w:hyperlink r:id="rId2">)" + r("y") + "</w:hyperlink></w:hyperlink>"),
                    nullptr, links),
            "[" + text_run("y", R"("bold":false,"italic":false,"superscript":false,"subscript":false)",
                           R"("hyperlink":"https://a.example/","anchor":null)") +
                "]");
}

TEST(DocxImportRuns, DrawingsWithoutPicturesWarnOnce) {
  Warnings w;
  // This drawing has a graphic but no blip, so there is no picture to import.
  const std::string chart = "<w:r><w:drawing><wp:inline><a:graphic/></wp:inline></w:drawing></w:r>";
  // Two such drawings in one paragraph produce no runs and a single warning.
  EXPECT_EQ(runs_of(p(chart + chart), &w), "[]");
  EXPECT_EQ(w, Warnings{"Skipped one or more Word drawings that are not importable images."});
  // A deleted drawing must stay silent. Its rId1 is not in the empty image map, so looking inside
  // the deletion would be expected to leave a warning here.
  Warnings deleted;
  runs_of(p("<w:r><w:del>" + std::string("<w:drawing><a:blip r:embed=\"rId1\"/></w:drawing>") + "</w:del></w:r>"),
          &deleted);
  EXPECT_TRUE(deleted.empty());
}

// ------------------------------------------------------------ formulas

TEST(DocxImportMath, FormulaNormalisation) {
  // Input with no LaTeX is wrapped whole in \text{}, with the Unicode minus turned into a hyphen
  // and special characters escaped, as in "10%" giving "10\%". Input that already has commands or
  // braces is not wrapped. A \mathrm that lost its braces gets them back around the letters and
  // digits that follow, so "\mathrmab2" becomes "\mathrm{ab2}".
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"x", "\\text{x}"},
      {"5 \u2212 3", "\\text{5 - 3}"},
      {"\\mathrmd x", "\\mathrm{d} x"},
      {"\\mathrmab2 + \\mathrmc", "\\mathrm{ab2} + \\mathrm{c}"},
      {"\u03A9 and \\Omega", "\u03A9 and \\Omega"},
      // A command written for a character is kept apart from a letter.
      {"a\u00D7b", "a\\times b"},
      {"2\u03C0r", "2\\pi r"},
      {"\u00D71", "\\times1"},
      {"\x01 \x02 ", ""},
      {"x^{2}", "x^{2}"},
      {"10%", "\\text{10\\%}"},
      {"a & b # c } ~", "\\text{a \\& b \\# c \\} \\textasciitilde{}}"},
  };
  // The rows with a multiplication sign differ only in what follows it. Before the letter b a
  // space is needed, because "\timesb" would read as another command; before the digit 1 none is
  // added. Control characters and spaces alone reduce to an empty string.
  for (const auto& c : cases) EXPECT_EQ(math_latex_for_piece(c.in), c.out) << c.in;
}

TEST(DocxImportMath, TypedLatex) {
  // The check leans towards leaving text alone. Plain powers such as "E=mc^2" or "10^3" and a bare
  // "\alpha+\beta" stay text, while a fraction, a multiplication sign between operands or a
  // negative exponent such as "10^-3" counts. Prose around a command, in English or Chinese, keeps
  // the whole text as text.
  const struct {
    const char* text;
    bool latex;
  } cases[] = {
      {"\\frac{a}{b}", true},   {"a \u00D7 b", true},  {"E=mc^2", false},   {"x^{2}+y^{2}", false},
      {"\\alpha+\\beta", false}, {"10^-3", true},      {"10^3", false},     {"The value of \\mu is small", false},
      {"\u516C\u5F0F \\frac{a}{b}", false},           {"", false},         {"\\text{ohm law} \\Omega", true},
  };
  for (const auto& c : cases) EXPECT_EQ(looks_like_word_latex_text(c.text), c.latex) << c.text;
}

TEST(DocxImportMath, EquationLabels) {
  // A label is a whole number, bare, in round, full-width or square brackets, or followed by a
  // dot; a bracketed range with an en dash also counts.
  for (const char* yes : {"(1)", "\uFF082\uFF09", "[3]", "4.", "(2 \u2013 3)", "5"}) EXPECT_TRUE(text_is_equation_label_only(yes)) << yes;
  // "2.1" looks like a section number or a decimal and is refused, as are letters in brackets.
  for (const char* no : {"2.1", "(a)", "where"}) EXPECT_FALSE(text_is_equation_label_only(no)) << no;
}

TEST(DocxImportMath, DisplayPromotion) {
  // The label begins with a tab, the usual way to push an equation number to the margin, so the
  // tab must not count as other content.
  const std::string math = "<m:oMath><m:r><m:t>x</m:t></m:r></m:oMath>";
  const std::string label = "<w:r><w:tab/><w:t>(7)</w:t></w:r>";
  // The same two formulas and label are promoted when centred or when a right tab stop is set, but
  // not when the paragraph is merely start-aligned. A formula alone is promoted even when
  // left-aligned, and an ordinary word beside it prevents promotion even when centred.
  const struct {
    const char* name;
    std::string xml;
    bool display;
  } cases[] = {
      {"centred, two formulas and a label", p(math + math + label, R"(<w:jc w:val="center"/>)"), true},
      {"start without tab stops", p(math + math + label, R"(<w:jc w:val="start"/>)"), false},
      {"start with a right tab stop", p(math + math + label, R"(<w:tabs><w:tab w:val="right" w:pos="9000"/></w:tabs>)"),
       true},
      {"one formula alone", p(math, R"(<w:jc w:val="left"/>)"), true},
      {"a formula and a word", p(math + r(" where"), R"(<w:jc w:val="center"/>)"), false},
  };
  for (const auto& c : cases) {
    Snippet s(c.xml);
    Warnings w;
    // Promotion runs on the walked pieces and takes the alignment from the paragraph's own
    // properties, so both must come from the same element.
    Pieces pieces = promote_paragraph_display_math(s.element(), walk_p_in_order(s.element(), w, {}, {}),
                                                   parse_p_pr(s.element()).align);
    bool display = false;
    // One display piece is enough; the test does not look at how many formulas were promoted or
    // what became of the label.
    for (const Piece& piece : pieces) display = display || std::holds_alternative<DisplayMathPiece>(piece);
    EXPECT_EQ(display, c.display) << c.name;
  }
}

TEST(DocxImportMath, PicturesAndCaptions) {
  // Only rId7 resolves; the unknown-id case further down relies on rId8 being missing.
  const ImageMap images = {{"rId7", {"assets/a.png"}}};
  // The caption is the trimmed description, else the title, else the name. A name of the form
  // "Picture 3" is treated as a generated default and gives no caption, while "Figure 2" and a
  // bare "Picture" are kept.
  const struct {
    const char* name;
    std::string docpr;
    std::optional<std::string> caption;
  } cases[] = {
      {"default name", R"(name="Picture 3")", std::nullopt},
      {"own name", R"(name="Figure 2")", "Figure 2"},
      {"name without a space", R"(name="Picture")", "Picture"},
      {"description first", R"(name="n" title="t" descr=" d ")", "d"},
      {"title before name", R"(name="n" title="t")", "t"},
  };
  for (const auto& c : cases) {
    Snippet s(docx_import_fixture::drawing("rId7", c.docpr));
    Warnings w;
    // The function takes the drawing element itself, so it is first found inside the fixture's
    // snippet. The result of find_first is dereferenced directly, so the snippet has to contain a
    // drawing.
    Pieces pieces = image_pieces_from_drawing_run(*s.element().find_first("drawing"), images, w);
    // This asserts instead of expecting, because the lines below index the first piece and must
    // not run on an empty list.
    ASSERT_EQ(pieces.size(), 1u) << c.name;
    EXPECT_EQ(std::get<ImagePiece>(pieces[0]).relative_path, "assets/a.png");
    EXPECT_EQ(std::get<ImagePiece>(pieces[0]).caption, c.caption) << c.name;
    EXPECT_TRUE(w.empty());
  }
  // The older VML form names its picture through r:id on imagedata rather than r:embed on a blip,
  // and goes through the same lookup.
  Snippet vml(R"(<w:pict><v:shape><v:imagedata r:id="rId7"/></v:shape></w:pict>)");
  // One list collects the warnings of the next three calls. The VML picture adds none, the blip
  // without an id adds the first message and the unknown id adds the second, which fixes their
  // order in the final check.
  Warnings w;
  EXPECT_EQ(image_pieces_from_drawing_run(vml.element(), images, w).size(), 1u);
  Snippet no_id(R"(<w:drawing><a:blip/></w:drawing>)");
  EXPECT_TRUE(image_pieces_from_drawing_run(no_id.element(), images, w).empty());
  Snippet unknown(R"(<w:drawing><a:blip r:embed="rId8"/></w:drawing>)");
  EXPECT_TRUE(image_pieces_from_drawing_run(unknown.element(), images, w).empty());
  EXPECT_EQ(w, (Warnings{"Skipped one or more Word images whose relationship id could not be read.",
                         "Skipped one or more Word images that could not be imported safely."}));
}

TEST(DocxImportMath, FormulaObjectsAreFormulasNotPictures) {
  // The description is nested three deep: XML entities decode to a JSON object, whose mathml
  // string holds escaped MathML. Decoding the attribute turns \&quot; into \", which the JSON
  // layer then reads as a plain quote. The markup inside is a single identifier y.
  const std::string descr =
      R"({&quot;mathml&quot;:&quot;&lt;math xmlns=\&quot;http://www.w3.org/1998/Math/MathML\&quot;&gt;&lt;mi&gt;y&lt;/mi&gt;&lt;/math&gt;&quot;})";
  // Three drawings, three fates: rId1 carries the formula description, rId2 is an ordinary
  // picture, and rId3 sits in a deletion.
  const std::string body = "<w:body>" + p(docx_import_fixture::drawing("rId1", "name=\"Object 1\" descr=\"" + descr + "\"")) +
                           p(docx_import_fixture::drawing("rId2")) + "<w:p><w:del>" +
                           docx_import_fixture::drawing("rId3") + "</w:del></w:p></w:body>";
  Snippet s(body);
  // Only ids that will be shown as pictures are collected, so neither the formula's preview image
  // nor a deleted picture is requested.
  EXPECT_EQ(collect_embedded_image_rel_ids(s.element()), (std::set<std::string>{"rId2"}));
  // A formula without markup is upright text, as for Office Math.
  EXPECT_EQ(runs_of(p(docx_import_fixture::drawing("rId1", "descr=\"" + descr + "\""))), "[" + math_run("\\text{y}") + "]");
}

// ------------------------------------------------------------ paragraph properties

TEST(DocxImportProps, Alignment) {
  // The result is reduced to start, end, center and both: left and right fold into start and end,
  // and distribute folds into both. A jc without a value leaves the alignment unset, which differs
  // from an explicit start.
  const struct {
    const char* jc;
    std::optional<std::string> align;
  } cases[] = {{R"(<w:jc w:val="end"/>)", "end"},     {R"(<w:jc w:val="right"/>)", "end"},
               {R"(<w:jc w:val="left"/>)", "start"},  {R"(<w:jc w:val="start"/>)", "start"},
               {R"(<w:jc w:val="distribute"/>)", "both"}, {R"(<w:jc w:val="both"/>)", "both"},
               {R"(<w:jc w:val="center"/>)", "center"}, {"<w:jc/>", std::nullopt}};
  // The temporary snippet lives until the end of the full expression, so its element may be used
  // here but must not be kept for a later statement.
  for (const auto& c : cases) EXPECT_EQ(parse_p_pr(Snippet(p("", c.jc)).element()).align, c.align) << c.jc;
}

TEST(DocxImportProps, Numbering) {
  // The properties are held by value because the snippet is gone after this statement. A missing
  // ilvl counts as level 0.
  ParagraphProps a = parse_p_pr(Snippet(p("", R"(<w:numPr><w:numId w:val="4"/></w:numPr>)")).element());
  EXPECT_TRUE(a.has_num_pr);
  EXPECT_EQ(a.num_id, 4u);
  EXPECT_EQ(a.ilvl, 0u);
  // An unreadable numId leaves the id unset without affecting the level, which is still read as 2.
  ParagraphProps b = parse_p_pr(Snippet(p("", R"(<w:numPr><w:ilvl w:val="2"/><w:numId w:val="abc"/></w:numPr>)")).element());
  EXPECT_EQ(b.num_id, std::nullopt);
  EXPECT_EQ(b.ilvl, 2u);

  // Two hops lead to a format: num 5 points to abstract 1 and num 6 to abstract 2. Abstract 2
  // defines only level 1, so asking num 6 for level 0 finds nothing.
  const std::string part = std::string("<w:numbering") + docx_import_fixture::kNamespaces + ">" +
                           R"(<w:abstractNum w:abstractNumId="1"><w:lvl w:ilvl="0"><w:numFmt w:val="upperRoman"/></w:lvl>)"
                           R"(<w:lvl w:ilvl="1"><w:numFmt w:val="UpperRoman"/></w:lvl><w:lvl w:ilvl="2"/></w:abstractNum>)"
                           R"(<w:abstractNum w:abstractNumId="2"><w:lvl w:ilvl="1"><w:numFmt w:val="decimal"/></w:lvl></w:abstractNum>)"
                           R"(<w:num w:numId="5"><w:abstractNumId w:val="1"/></w:num>)"
                           R"(<w:num w:numId="6"><w:abstractNumId w:val="2"/></w:num></w:numbering>)";
  const NumberingState numbering = parse_numbering(part);
  Warnings w;
  EXPECT_TRUE(list_ordered_for(numbering, 5, 0, w));
  EXPECT_FALSE(list_ordered_for(numbering, 5, 1, w));  // the format differs in case
  EXPECT_FALSE(list_ordered_for(numbering, 5, 2, w));  // no format: bullet
  EXPECT_TRUE(list_ordered_for(numbering, 5, 7, w));   // missing level: level 0
  EXPECT_FALSE(list_ordered_for(numbering, 6, 0, w));  // neither the level nor level 0
  // Falling back to bullets within a known num is silent. Only a num id that does not exist warns,
  // and the second unknown id below checks that the message is not repeated.
  EXPECT_TRUE(w.empty());
  EXPECT_FALSE(list_ordered_for(numbering, 99, 0, w));
  EXPECT_FALSE(list_ordered_for(numbering, 98, 0, w));
  EXPECT_EQ(w, Warnings{"Some list numbering could not be resolved; using bullets as fallback."});
}

TEST(DocxImportProps, HeadingsTitlesAndSubtitles) {
  // An outline level is zero-based and capped at 3: 0 gives level 1 and 5 gives level 3. Numbers
  // in a style id are not capped the same way, since Heading4 gives 2 and Heading10 gives 1. The
  // style's name can supply the level when the id says nothing, as "heading 3" does for a1.
  const struct {
    const char* id;
    const char* name;
    std::optional<std::uint32_t> outline;
    std::optional<std::uint8_t> level;
    // A name that ends in Title counts, such as "Slide Title", but "Title Slide" does not. The
    // Chinese word alone is the title, while the same word followed by 2 is a level 2 heading.
    // German and French subtitles map to the same "Subtitle".
    std::optional<std::string> title;
  } cases[] = {
      {"Heading2", "", {}, 2, {}},
      {"a1", "heading 3", {}, 3, {}},
      {"Heading4", "", {}, 2, {}},
      {"Heading10", "", {}, 1, {}},
      {"x", "Body", 0, 1, {}},
      {"x", "Body", 5, 3, {}},
      {"x", "\u6807\u9898", {}, {}, "Title"},
      {"x", "\u6807\u9898 2", {}, 2, {}},
      {"Title", "", {}, {}, "Title"},
      {"Untertitel", "", {}, {}, "Subtitle"},
      {"x", "Book Title", {}, {}, "Title"},
      {"x", "Slide Title", {}, {}, "Title"},
      {"x", "Title Slide", {}, {}, {}},
      {"x", "Bibliography Title", {}, {}, "Title"},
      {"x", "Sous-titre", {}, {}, "Subtitle"},
  };
  for (const auto& c : cases) {
    // Both functions see the same style in every row, so the table also shows that a heading is
    // not taken for a title or the reverse.
    StyleInfo style{c.name, c.outline};
    EXPECT_EQ(heading_level_from_style(c.id, &style), c.level) << c.id << "/" << c.name;
    EXPECT_EQ(word_title_subtitle(c.id, &style), c.title) << c.id << "/" << c.name;
  }
  // A style id with no entry in the style table arrives as null; an id that means nothing by
  // itself then gives no title.
  EXPECT_EQ(word_title_subtitle("x", nullptr), std::nullopt);
}

TEST(DocxImportProps, CoreProperties) {
  const std::string core =
      R"(<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" )"
      R"(xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" xmlns:o="urn:other">)"
      R"(<dc:title> </dc:title><o:title> Other </o:title><dc:creator>Ann</dc:creator>)"
      R"(<dcterms:created>2023-05-04T10:00:00Z</dcterms:created><dcterms:modified>2024-01-01T00:00:00Z</dcterms:modified>)"
      R"(</cp:coreProperties>)";
  CoreProperties c = parse_core_xml(core);
  // The blank dc:title is passed over, and the next element with the local name title supplies the
  // trimmed value, even though it belongs to another namespace.
  EXPECT_EQ(c.title, "Other");
  EXPECT_EQ(c.creator, "Ann");
  // The created date wins over the modified one and is cut to its day: "2023-05-04T10:00:00Z"
  // becomes "2023-05-04".
  EXPECT_EQ(c.date, "2023-05-04");
  // A part with a DOCTYPE and none of the properties gives empty fields rather than an exception.
  CoreProperties none = parse_core_xml("<!DOCTYPE x><x/>");
  EXPECT_FALSE(none.title || none.creator || none.date);
}

// ------------------------------------------------------------ the body

std::string numbered(const std::string& text, int num_id, int ilvl = 0, const std::string& more = "") {
  // The extra properties go before numPr, which lets a caller add a pStyle. The level is written
  // even when it is 0.
  return p(r(text), more + R"(<w:numPr><w:ilvl w:val=")" + std::to_string(ilvl) + R"("/><w:numId w:val=")" +
                        std::to_string(num_id) + R"("/></w:numPr>)");
}

// The body's block types, in order, with the warnings.
struct BodyResult {
  std::vector<DocxExportBlock> blocks;
  Warnings warnings;
  std::string types() const {
    std::string out;
    for (const auto& b : blocks) {
      if (!out.empty()) out += ' ';
      // The variant's index selects the name, so kBlockTypeNames must keep the same order as the
      // block alternatives.
      out += docx::kBlockTypeNames[b.value.index()];
    }
    return out;
  }
};

BodyResult body(const std::string& inner, const ImageMap& images = {}) {
  // numId 1: bullets; 2 and 3: numbers.
  static const NumberingState numbering = parse_numbering(
      std::string("<w:numbering") + docx_import_fixture::kNamespaces + ">" +
      R"(<w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:numFmt w:val="bullet"/></w:lvl></w:abstractNum>)"
      R"(<w:abstractNum w:abstractNumId="1"><w:lvl w:ilvl="0"><w:numFmt w:val="decimal"/></w:lvl></w:abstractNum>)"
      R"(<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num><w:num w:numId="2"><w:abstractNumId w:val="1"/></w:num>)"
      R"(<w:num w:numId="3"><w:abstractNumId w:val="1"/></w:num></w:numbering>)");
  static const StyleTable styles = {{"Heading1", {"heading 1", {}}}};
  Snippet s("<w:body>" + inner + "</w:body>");
  BodyResult out;
  // The warnings are filled in by reference while the blocks are returned, so both end up in one
  // result.
  out.blocks = parse_body(s.element(), styles, numbering, out.warnings, images, {});
  return out;
}

// A list stays open while paragraphs of the same kind follow each other. The kind, bullet or
// number, is what counts: ids 2 and 3 are both decimal and share one list, while a blank paragraph
// closes it even if it is numbered itself.
TEST(DocxImportBody, Lists) {
  const std::string nested = "Nested Word list levels are imported in reading order but indentation hierarchy is simplified.";
  // In the nested case levels 2 and 1 are not defined, so they take the bullet format of level 0
  // and all three items share one list with one warning. Numbering beats a heading style, unless
  // numId is 0, which lets the heading through again.
  const struct {
    const char* name;
    std::string xml;
    std::string types;
    Warnings warnings;
  } cases[] = {
      {"an empty paragraph splits a list", numbered("a", 1) + p("") + numbered("b", 1), "bulletList bulletList", {}},
      {"an empty numbered paragraph splits too", numbered("a", 1) + numbered(" ", 1) + numbered("b", 1),
       "bulletList bulletList", {}},
      {"kinds change", numbered("a", 2) + numbered("b", 1), "orderedList bulletList", {}},
      {"numbering ids do not split", numbered("a", 2) + numbered("b", 3), "orderedList", {}},
      {"nested levels are flat", numbered("a", 1) + numbered("b", 1, 2) + numbered("c", 1, 1), "bulletList", {nested}},
      {"a numbered heading is an item", numbered("a", 2, 0, R"(<w:pStyle w:val="Heading1"/>)"), "orderedList", {}},
      {"numId 0 switches numbering off", numbered("a", 0, 0, R"(<w:pStyle w:val="Heading1"/>)"), "heading", {}},
  };
  for (const auto& c : cases) {
    BodyResult b = body(c.xml);
    EXPECT_EQ(b.types(), c.types) << c.name;
    EXPECT_EQ(b.warnings, c.warnings) << c.name;
  }
  // Items keep only their runs; neither the numbering id nor the level survives in the output.
  EXPECT_EQ(json(body(numbered("a", 2) + numbered("b", 3)).blocks[0]),
            R"({"type":"orderedList","items":[{"runs":[)" + text_run("a") + R"(]},{"runs":[)" + text_run("b") + "]}]}");
}

TEST(DocxImportBody, ImagesSplitParagraphs) {
  const ImageMap images = {{"rId1", {"assets/a.png"}}};
  const std::string pic = docx_import_fixture::drawing("rId1", R"(name="Fig")");
  // Blocks cannot hold pictures inline, so the text before and after the picture becomes two
  // paragraphs around an image block. A paragraph with only a picture leaves no empty paragraph
  // behind, as the next check shows.
  EXPECT_EQ(body(p(r("before") + pic + r("after"), R"(<w:jc w:val="center"/>)"), images).types(),
            "paragraph image paragraph");
  EXPECT_EQ(body(p(pic), images).types(), "image");
  BodyResult heading = body(p(r("Head") + pic, R"(<w:pStyle w:val="Heading1"/>)"), images);
  EXPECT_EQ(heading.types(), "heading image");
  EXPECT_EQ(json(heading.blocks[1]), R"({"type":"image","relativePath":"assets/a.png","caption":"Fig"})");
  EXPECT_EQ(body(numbered("item", 1) + "", images).types(), "bulletList");
  // The picture inside the first item closes the list, so the following item starts a second list
  // although its numbering is the same.
  EXPECT_EQ(body(p(r("item") + pic, R"(<w:numPr><w:numId w:val="1"/></w:numPr>)") + numbered("next", 1), images).types(),
            "bulletList image bulletList");
}

TEST(DocxImportBody, Tables) {
  auto tc = [](const std::string& inner, const std::string& tcpr = "") {
    return "<w:tc>" + (tcpr.empty() ? "" : "<w:tcPr>" + tcpr + "</w:tcPr>") + inner + "</w:tc>";
  };
  auto tr = [](const std::string& cells, bool header) {
    // The std::string wrapper is needed: both arms of the conditional are plain C strings, and
    // adding one to a literal would not compile.
    return "<w:tr>" + std::string(header ? "<w:trPr><w:tblHeader/></w:trPr>" : "") + cells + "</w:tr>";
  };
  // Only the unbroken block of header rows at the top counts. Header, plain, header gives 1, and a
  // header mark that first appears on row two gives 0.
  auto header_rows = [&](bool a, bool b, bool c) {
    BodyResult t = body("<w:tbl>" + tr(tc(p(r("1"))), a) + tr(tc(p(r("2"))), b) + tr(tc(p(r("3"))), c) + "</w:tbl>");
    return std::get<DocxExportBlock::Table>(t.blocks.at(0).value).header_rows;
  };
  EXPECT_EQ(header_rows(true, true, false), 2u);
  EXPECT_EQ(header_rows(true, false, true), 1u);
  EXPECT_EQ(header_rows(false, true, false), 0u);

  // This returns the first row as JSON, which shows how the paragraphs of one cell are joined.
  // Cell paragraphs normally get a newline run between them, but not where a number or a path
  // seems to have been split.
  auto cell_runs = [&](const std::string& cell) {
    BodyResult t = body("<w:tbl>" + tr(tc(cell), false) + "</w:tbl>");
    return json(std::get<DocxExportBlock::Table>(t.blocks.at(0).value).rows.at(0));
  };
  // "×10" alone is typed math; it joins the number before it.
  EXPECT_EQ(cell_runs(p(r("3.5")) + p(r("\u00D710"))), R"({"cells":[[)" + text_run("3.5") + "," + math_run("\\times10") + "]]}");
  // "2." followed by "5 mm" reads as a decimal broken over two paragraphs, so no newline goes
  // between them; the parts still remain separate runs.
  EXPECT_EQ(cell_runs(p(r("2.")) + p(r("5 mm"))), R"({"cells":[[)" + text_run("2.") + "," + text_run("5 mm") + "]]}");
  EXPECT_EQ(cell_runs(p(r("one")) + p(r("two"))),
            R"({"cells":[[)" + text_run("one") + "," + text_run("\n") + "," + text_run("two") + "]]}");
  EXPECT_EQ(cell_runs(p(r("a_b")) + p(r("/c"))), R"({"cells":[[)" + text_run("a_b") + "," + text_run("/c") + "]]}");
  // A numbered paragraph in a cell becomes plain text, without a list or a number in front.
  EXPECT_EQ(cell_runs(numbered("plain", 2)), R"({"cells":[[)" + text_run("plain") + "]]}");

  const std::string nested = "<w:tbl>" + tr(tc(p(r("inner"))), false) + "</w:tbl>";
  // One row combines a horizontal span, a vertical merge and three nested tables. Each kind of
  // warning appears once, and the text of the inner tables does not reach the outer cells: the
  // first keeps only "own" and the second is empty.
  BodyResult n = body("<w:tbl>" + tr(tc(p(r("own")) + nested + nested, R"(<w:gridSpan w:val="2"/>)") + tc(nested, "<w:vMerge/>"), false) +
                      "</w:tbl>");
  EXPECT_EQ(json(n.blocks.at(0)), R"({"type":"table","rows":[{"cells":[[)" + text_run("own") + R"(],[]]}],"headerRows":0})");
  EXPECT_EQ(n.warnings, (Warnings{"Table has merged cells or spans; layout may be simplified.",
                                  "Nested tables are flattened to text placeholders."}));

  const ImageMap images = {{"rId1", {"assets/a.png"}}};
  BodyResult pics = body("<w:tbl>" + tr(tc(p(r("t") + docx_import_fixture::drawing("rId1"))), false) + "</w:tbl>", images);
  // A picture in a cell becomes a block of its own after the table, and the cell keeps its text.
  EXPECT_EQ(pics.types(), "table image");
  EXPECT_EQ(pics.warnings, Warnings{"Moved one or more images out of Word table cells so the table text stays editable."});
  // A row without cells leaves nothing to show, so no table block is produced.
  EXPECT_EQ(body("<w:tbl><w:tr/></w:tbl>").types(), "");
}

TEST(DocxImportBody, ContentControlsAndWrappers) {
  // A content control is opened and its paragraph read, while the content of a customXml wrapper
  // is left out, hence one paragraph and not two.
  EXPECT_EQ(body("<w:sdt><w:sdtContent>" + p(r("in")) + "</w:sdtContent></w:sdt><w:customXml>" + p(r("out")) +
                 "</w:customXml>")
                .types(),
            "paragraph");
}

TEST(DocxImportBody, BlockCap) {
  std::string many;
  // The inclusive bound makes one paragraph more than the limit, the smallest input that triggers
  // truncation.
  for (std::size_t i = 0; i <= kMaxBodyBlocks; ++i) many += p(r("x"));
  BodyResult capped = body(many);
  EXPECT_EQ(capped.blocks.size(), kMaxBodyBlocks);
  // The message spells out the number, so this text must change together with kMaxBodyBlocks.
  EXPECT_EQ(capped.warnings, Warnings{"Document truncated after 10000 blocks (limit 10000)."});

  // List items never test the cap, and the list is closed at the stop.
  std::string items;
  // Here the paragraphs fill the limit exactly. The two list items that follow are still accepted,
  // the "stop" paragraph meets the cap, and closing the open list adds one block beyond the limit.
  for (std::size_t i = 0; i < kMaxBodyBlocks; ++i) items += p(r("x"));
  items += numbered("a", 1) + numbered("b", 1) + p(r("stop"));
  BodyResult listed = body(items);
  EXPECT_EQ(listed.blocks.size(), kMaxBodyBlocks + 1);
  // The length of "bulletList" is 10, so this compares the type of the last block.
  EXPECT_EQ(listed.types().substr(listed.types().size() - 10), "bulletList");
}

// ------------------------------------------------------------ notes

TEST(DocxImportNotes, FootnotesAfterTheBody) {
  // Ids -1 and 0 are the separator notes and are skipped. Note 1 has two paragraphs, note 2 is
  // blank, and x7 checks that an id which is not a number is still kept as written.
  const std::string notes = std::string("<w:footnotes") + docx_import_fixture::kNamespaces + ">" +
                            R"(<w:footnote w:id="-1">)" + p(r("sep")) + "</w:footnote>" +
                            R"(<w:footnote w:id="0">)" + p(r("cont")) + "</w:footnote>" +
                            R"(<w:footnote w:id="1">)" + p(r("One.")) + p(r("More.")) + "</w:footnote>" +
                            R"(<w:footnote w:id="2">)" + p(r(" ")) + "</w:footnote>" +
                            R"(<w:footnote w:id="x7">)" + p(r("Odd.")) + "</w:footnote></w:footnotes>";
  Warnings w;
  std::string out;
  // The heading is the first block returned. The marker "[1] " precedes only the first paragraph
  // of its note and stays a run of its own, although its formatting equals that of the text after
  // it. The blank note leaves no marker.
  for (const auto& b : parse_note_blocks(notes, "footnote", "Footnotes", w)) out += json(b) + "\n";
  EXPECT_EQ(out, R"({"type":"heading","level":1,"runs":[)" + text_run("Footnotes") + "]}\n" +
                     R"({"type":"paragraph","runs":[)" + text_run("[1] ") + "," + text_run("One.") + R"(],"wordStyle":null,"align":null})" + "\n" +
                     R"({"type":"paragraph","runs":[)" + text_run("More.") + R"(],"wordStyle":null,"align":null})" + "\n" +
                     R"({"type":"paragraph","runs":[)" + text_run("[x7] ") + "," + text_run("Odd.") + R"(],"wordStyle":null,"align":null})" + "\n");
  // When the notes hold no text at all, the heading is dropped too, so the document does not end
  // in an empty section.
  EXPECT_TRUE(parse_note_blocks(std::string("<w:footnotes") + docx_import_fixture::kNamespaces + R"(><w:footnote w:id="3">)" +
                                    p(r(" ")) + "</w:footnote></w:footnotes>",
                                "footnote", "Footnotes", w)
                  .empty());
}

// ------------------------------------------------------------ image targets

TEST(DocxImportImages, TargetsStayInTheArchive) {
  // Relative targets start from word/, and a leading slash starts from the archive root. A parent
  // step may leave word/ but not the archive: "../media/x.png" gives "media/x.png", while
  // "../../x.png" climbs one step too far and gives nothing. Web addresses, drive letters and
  // blank targets are refused as well.
  const struct {
    const char* target;
    std::optional<std::string> entry;
  } cases[] = {
      {"media/image1.png", "word/media/image1.png"},  {"/word/media/image1.png", "word/media/image1.png"},
      {"media\\image1.png", "word/media/image1.png"}, {"../media/x.png", "media/x.png"},
      {"../../x.png", std::nullopt},                  {"https://example.com/x.png", std::nullopt},
      {"C:\\x.png", std::nullopt},                    {"  ", std::nullopt},
      {"./media/./a..b.png", "word/media/a..b.png"},  {"//media//x.png", "media/x.png"},
  };
  // Backslashes count as separators, and empty or single-dot segments vanish. Two dots act as a
  // parent step only as a whole segment, so the file name "a..b.png" passes unchanged.
  for (const auto& c : cases) EXPECT_EQ(image_entry_name(c.target), c.entry) << c.target;
}

}  // namespace
