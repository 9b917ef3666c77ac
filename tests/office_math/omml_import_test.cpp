// Office Math to LaTeX: each element of a Word formula, the text of runs,
// tracked changes, the clean-ups, and trees deeper than a document may be.

#include "docx/omml_import.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>

#include "math_support.h"
#include "platform/xml.h"

namespace {

namespace xml = platform::xml;
using docx::omml_import::omml_delimiter_char;
using docx::omml_import::omml_function_name;
using docx::omml_import::omml_math_text_fragment;
using docx::omml_import::omml_nary_operator;
using docx::omml_import::omml_root_to_latex;
using math_support::omath;

std::string r(std::string_view t) { return "<m:r><m:t>" + std::string(t) + "</m:t></m:r>"; }
std::string e(std::string_view inner) { return "<m:e>" + std::string(inner) + "</m:e>"; }

// The LaTeX of Office Math content inside an `m:oMath`.
std::string latex_of(const std::string& inner) {
  auto doc = xml::parse(omath(inner));
  if (!doc) return "parse error: " + doc.error();
  return omml_root_to_latex(doc->root);
}

struct Case {
  std::string omml;
  std::string latex;
};

TEST(OmmlImport, ConvertsEachElement) {
  const Case cases[] = {
      {"<m:sSup>" + e(r("x")) + "<m:sup>" + r("2") + "</m:sup></m:sSup>", "x^{2}"},
      {"<m:sSub>" + e(r("x")) + "<m:sub>" + r("i") + "</m:sub></m:sSub>", "x_{i}"},
      {"<m:sSub><m:e/><m:sub/></m:sSub>", ""},
      {"<m:sSup><m:e/><m:sup>" + r("2") + "</m:sup></m:sSup>", "^{2}"},
      {"<m:sSubSup>" + e(r("x")) + "<m:sub>" + r("i") + "</m:sub><m:sup>" + r("2") + "</m:sup></m:sSubSup>",
       "x_{i}^{2}"},
      {"<m:sSubSup>" + e(r("x")) + "<m:sub/><m:sup>" + r("2") + "</m:sup></m:sSubSup>", "x^{2}"},
      {"<m:sSubSup>" + e(r("x")) + "<m:sub>" + r("i") + "</m:sub><m:sup/></m:sSubSup>", "x_{i}"},
      {"<m:sSubSup>" + e(r("x")) + "</m:sSubSup>", "x"},
      {"<m:sPre><m:sub>" + r("a") + "</m:sub><m:sup>" + r("b") + "</m:sup>" + e(r("X")) + "</m:sPre>", "{}_{a}^{b}X"},
      // Fractions by type.
      {"<m:f><m:fPr><m:type m:val=\"lin\"/></m:fPr><m:num>" + r("a") + "</m:num><m:den>" + r("b") + "</m:den></m:f>",
       "{a}/{b}"},
      {"<m:f><m:fPr><m:type m:val=\"noBar\"/></m:fPr><m:num>" + r("a") + "</m:num><m:den>" + r("b") +
           "</m:den></m:f>",
       "\\binom{a}{b}"},
      {"<m:f><m:fPr><m:type m:val=\"skw\"/></m:fPr><m:num>" + r("a") + "</m:num><m:den>" + r("b") + "</m:den></m:f>",
       "\\frac{a}{b}"},
      {"<m:f><m:num>" + r("a") + "</m:num><m:den>" + r("b") + "</m:den></m:f>", "\\frac{a}{b}"},
      // Radicals: a degree only when it writes something.
      {"<m:rad><m:deg>" + r("3") + "</m:deg>" + e(r("x")) + "</m:rad>", "\\sqrt[3]{x}"},
      {"<m:rad><m:radPr><m:degHide m:val=\"1\"/></m:radPr><m:deg/>" + e(r("x")) + "</m:rad>", "\\sqrt{x}"},
      {"<m:rad>" + e(r("x")) + "</m:rad>", "\\sqrt{x}"},
      // Delimiters.
      {"<m:d>" + e(r("a")) + e(r("b")) + "</m:d>", "\\left(a | b\\right)"},
      {"<m:d><m:dPr><m:begChr m:val=\"\"/><m:endChr m:val=\"|\"/></m:dPr>" + e(r("a")) + "</m:d>",
       "\\left.a\\right|"},
      {"<m:d><m:dPr><m:begChr m:val=\"{\"/><m:endChr m:val=\"}\"/><m:sepChr m:val=\",\"/></m:dPr>" + e(r("a")) +
           e(r("b")) + "</m:d>",
       "\\left\\{a , b\\right\\}"},
      {"<m:d><m:dPr><m:begChr m:val=\"\u27e8\"/><m:endChr m:val=\"\u232a\"/></m:dPr>" + e(r("a")) + "</m:d>",
       "\\left\\langle a\\right\\rangle"},
      {"<m:d><m:dPr><m:begChr m:val=\" [ \"/><m:endChr m:val=\"\u2016\"/></m:dPr>" + e(r("a")) + "</m:d>",
       "\\left[a\\right\\|"},
      // Delimiter characters read back as the commands TeX needs after
      // \left and \right.
      {"<m:d><m:dPr><m:begChr m:val=\"\u230a\"/><m:endChr m:val=\"\u230b\"/></m:dPr>" + e(r("x")) + "</m:d>",
       "\\left\\lfloor x\\right\\rfloor"},
      {"<m:d><m:dPr><m:begChr m:val=\"\u2308\"/><m:endChr m:val=\"\u2309\"/></m:dPr>" + e(r("x")) + "</m:d>",
       "\\left\\lceil x\\right\\rceil"},
      {"<m:d><m:dPr><m:begChr m:val=\"\u2223\"/><m:endChr m:val=\"\u2223\"/></m:dPr>" + e(r("A")) + "</m:d>",
       "\\left|A\\right|"},
      {"<m:d><m:dPr><m:begChr m:val=\"\u2225\"/><m:endChr m:val=\"\u2225\"/></m:dPr>" + e(r("v")) + "</m:d>",
       "\\left\\|v\\right\\|"},
      // A brace on the left of a lone matrix is a case distinction.
      {"<m:d><m:dPr><m:begChr m:val=\"{\"/><m:endChr m:val=\"\"/></m:dPr><m:e><m:m><m:mr>" + e(r("a")) + e(r("b")) +
           "</m:mr></m:m></m:e></m:d>",
       "\\begin{cases}a & b\\end{cases}"},
      // Matrices and equation arrays.
      {"<m:m><m:mr>" + e(r("a")) + e(r("b")) + "</m:mr><m:mr>" + e(r("c")) + e(r("d")) + "</m:mr></m:m>",
       "\\begin{matrix}a & b \\\\ c & d\\end{matrix}"},
      {"<m:eqArr>" + e(r("a")) + e(r("b")) + "</m:eqArr>", "\\begin{aligned}a \\\\ b\\end{aligned}"},
      // N-ary operators: the character, the limits, a space before the body.
      {"<m:nary><m:naryPr><m:chr m:val=\"\u2211\"/></m:naryPr><m:sub>" + r("i=1") + "</m:sub><m:sup>" + r("n") +
           "</m:sup>" + e(r("x")) + "</m:nary>",
       "\\sum_{i=1}^{n} x"},
      {"<m:nary><m:sub>" + r("0") + "</m:sub><m:sup>" + r("1") + "</m:sup>" + e(r("f")) + "</m:nary>",
       "\\int_{0}^{1} f"},
      {"<m:nary><m:naryPr><m:chr m:val=\"\u220f\"/></m:naryPr><m:sub/><m:sup/><m:e/></m:nary>", "\\prod"},
      // Functions.
      {"<m:func><m:fName>" + r("sin") + "</m:fName>" + e(r("x")) + "</m:func>", "\\sin x"},
      {"<m:func><m:fName>" + r("foo") + "</m:fName>" + e(r("x")) + "</m:func>", "\\operatorname{foo} x"},
      {"<m:func><m:fName><m:limLow>" + e(r("lim")) + "<m:lim>" + r("n\u2192\u221e") + "</m:lim></m:limLow></m:fName>" +
           e(r("a")) + "</m:func>",
       "\\lim_{n\\to\\infty} a"},
      {"<m:func><m:fName/>" + e(r("x")) + "</m:func>", "x"},
      // Limits above and below.
      {"<m:limLow>" + e(r(" lim ")) + "<m:lim>" + r("x") + "</m:lim></m:limLow>", "\\lim_{x}"},
      {"<m:limLow>" + e(r("max")) + "<m:lim>" + r("x") + "</m:lim></m:limLow>", "max_{x}"},
      {"<m:limUpp>" + e(r("x")) + "<m:lim>" + r("a") + "</m:lim></m:limUpp>", "x^{a}"},
      // Accents in the order of their table.
      {"<m:acc><m:accPr><m:chr m:val=\"\u0302\"/></m:accPr>" + e(r("x")) + "</m:acc>", "\\hat{x}"},
      // The spacing forms the export (and other producers) write.
      {"<m:acc><m:accPr><m:chr m:val=\"\u02c6\"/></m:accPr>" + e(r("x")) + "</m:acc>", "\\hat{x}"},
      {"<m:acc><m:accPr><m:chr m:val=\"\u02d9\"/></m:accPr>" + e(r("x")) + "</m:acc>", "\\dot{x}"},
      {"<m:acc><m:accPr><m:chr m:val=\"\u00a8\"/></m:accPr>" + e(r("x")) + "</m:acc>", "\\ddot{x}"},
      {"<m:acc><m:accPr><m:chr m:val=\"\u02dc\"/></m:accPr>" + e(r("x")) + "</m:acc>", "\\tilde{x}"},
      {"<m:acc><m:accPr><m:chr m:val=\"\u0305\"/></m:accPr>" + e(r("x")) + "</m:acc>", "\\bar{x}"},
      {"<m:acc><m:accPr><m:chr m:val=\"\u02c7\"/></m:accPr>" + e(r("x")) + "</m:acc>", "\\check{x}"},
      {"<m:acc><m:accPr><m:chr m:val=\"\u0301\"/></m:accPr>" + e(r("x")) + "</m:acc>", "\\acute{x}"},
      {"<m:acc><m:accPr><m:chr m:val=\"\u20db\"/></m:accPr>" + e(r("x")) + "</m:acc>", "\\dddot{x}"},
      {"<m:acc><m:accPr><m:chr m:val=\"\u2606\"/></m:accPr>" + e(r("x")) + "</m:acc>", "x"},
      {"<m:acc><m:accPr><m:chr m:val=\".\"/></m:accPr>" + e(r("x")) + "</m:acc>", "\\dot{x}"},
      {"<m:acc><m:accPr><m:chr m:val=\"^\"/></m:accPr>" + e(r("x")) + "</m:acc>", "\\hat{x}"},
      {"<m:acc><m:accPr><m:chr m:val=\" ~ \"/></m:accPr>" + e(r("x")) + "</m:acc>", "\\tilde{x}"},
      {"<m:acc><m:accPr><m:chr m:val=\"\u20d7\"/></m:accPr>" + e(r("v")) + "</m:acc>", "\\vec{v}"},
      {"<m:acc><m:accPr><m:chr m:val=\"\u2192\"/></m:accPr>" + e(r("v")) + "</m:acc>", "\\vec{v}"},
      {"<m:acc><m:accPr><m:chr m:val=\"\u02da\"/></m:accPr>" + e(r("x")) + "</m:acc>", "x^{\\circ}"},
      {"<m:acc><m:accPr><m:chr m:val=\"\u0303\"/></m:accPr>" + e(r("x")) + "</m:acc>", "\\tilde{x}"},
      {"<m:acc><m:accPr><m:chr m:val=\"\u00af\"/></m:accPr>" + e(r("x")) + "</m:acc>", "\\bar{x}"},
      {"<m:acc><m:accPr><m:chr m:val=\"\u0307\"/></m:accPr>" + e(r("x")) + "</m:acc>", "\\dot{x}"},
      {"<m:acc><m:accPr><m:chr m:val=\"\u0308\"/></m:accPr>" + e(r("x")) + "</m:acc>", "\\ddot{x}"},
      {"<m:acc><m:accPr><m:chr m:val=\"circle\"/></m:accPr>" + e(r("x")) + "</m:acc>", "x^{\\circ}"},
      // Without a character, an accent is a circumflex (as Word writes a hat).
      {"<m:acc>" + e(r("x")) + "</m:acc>", "\\hat{x}"},
      {"<m:acc><m:accPr><m:ctrlPr/></m:accPr>" + e(r("x")) + "</m:acc>", "\\hat{x}"},
      // Bars, braces, boxes.
      {"<m:bar>" + e(r("x")) + "</m:bar>", "\\overline{x}"},
      {"<m:bar><m:barPr><m:pos m:val=\"bot\"/></m:barPr>" + e(r("x")) + "</m:bar>", "\\underline{x}"},
      // Without properties: a bottom curly bracket below.
      {"<m:groupChr>" + e(r("x")) + "</m:groupChr>", "\\underbrace{x}"},
      {"<m:groupChr><m:groupChrPr><m:chr m:val=\"\u23de\"/><m:pos m:val=\"top\"/></m:groupChrPr>" + e(r("x")) +
           "</m:groupChr>",
       "\\overbrace{x}"},
      // Arrows over and under their base, and another character.
      {"<m:groupChr><m:groupChrPr><m:chr m:val=\"\u2192\"/><m:pos m:val=\"top\"/></m:groupChrPr>" + e(r("AB")) +
           "</m:groupChr>",
       "\\overrightarrow{AB}"},
      {"<m:groupChr><m:groupChrPr><m:chr m:val=\"\u2190\"/></m:groupChrPr>" + e(r("x")) + "</m:groupChr>",
       "\\underleftarrow{x}"},
      {"<m:groupChr><m:groupChrPr><m:chr m:val=\"=\"/><m:pos m:val=\"top\"/></m:groupChrPr>" + e(r("x")) +
           "</m:groupChr>",
       "\\overset{=}{x}"},
      {"<m:groupChr><m:groupChrPr><m:pos m:val=\"bot\"/></m:groupChrPr>" + e(r("x")) + "</m:groupChr>",
       "\\underbrace{x}"},
      {"<m:groupChr><m:groupChrPr><m:chr m:val=\"\u23df\"/><m:pos m:val=\"top\"/></m:groupChrPr>" + e(r("x")) +
           "</m:groupChr>",
       "\\underbrace{x}"},
      {"<m:borderBox>" + e(r("x")) + "</m:borderBox>", "\\boxed{x}"},
      {"<m:phant>" + e(r("x")) + "</m:phant>", "\\phantom{x}"},
      {"<m:box>" + e(r("x")) + "</m:box>", "x"},
      // Unknown elements pass their children through; property elements
      // and elements of other namespaces write nothing.
      {"<m:unknown>" + r("x") + "</m:unknown>", "x"},
      {"<m:r><m:rPr><m:sty m:val=\"i\"/></m:rPr><m:ctrlPr>" + r("hidden") + "</m:ctrlPr><m:t>x</m:t></m:r>", "x"},
      // Upright and bold runs keep their style; function names become
      // their commands; operators and digits stay plain.
      {"<m:r><m:rPr><m:nor/></m:rPr><m:t> if </m:t></m:r>", "\\text{ if }"},
      {"<m:r><m:rPr><m:nor/></m:rPr><m:t>a_b%</m:t></m:r>", "\\text{a\\_b\\%}"},
      {"<m:r><m:rPr><m:nor/></m:rPr><m:t>sin</m:t></m:r>" + r("x"), "\\sin x"},
      {"<m:r><m:rPr><m:sty m:val=\"p\"/></m:rPr><m:t>d</m:t></m:r>" + r("x"), "\\mathrm{d}x"},
      {"<m:r><m:rPr><m:sty m:val=\"p\"/></m:rPr><m:t>=</m:t></m:r>", "="},
      {"<m:r><m:rPr><m:sty m:val=\"b\"/></m:rPr><m:t>x</m:t></m:r>", "\\mathbf{x}"},
      {"<m:r><m:rPr><m:sty m:val=\"bi\"/></m:rPr><m:t>\u03b2</m:t></m:r>", "\\beta"},
      {"<m:r><m:rPr><m:sty m:val=\"bi\"/></m:rPr><m:t>v</m:t></m:r>", "\\boldsymbol{v}"},
      {"<m:r><m:rPr><m:nor m:val=\"0\"/></m:rPr><m:t>ab</m:t></m:r>", "ab"},
      {"<o:x xmlns:o=\"urn:other\">" + r("y") + "</o:x>" + r("x"), "x"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(latex_of(c.omml), c.latex) << c.omml;
}

TEST(OmmlImport, TracksChangesAsAccepted) {
  const std::string inner = r("a") + "<w:del><m:r><m:t>gone</m:t></m:r></w:del>" +
                            "<w:ins><m:r><m:t>b</m:t></m:r></w:ins><w:proofErr w:type=\"spellStart\"/>" +
                            "<w:moveTo>" + r("c") + "</w:moveTo><w:moveFrom>" + r("moved") + "</w:moveFrom>" +
                            "<w:rPr>" + r("props") + "</w:rPr>";
  EXPECT_EQ(latex_of(inner), "abc");
}

TEST(OmmlImport, ReadsBothNamespaceForms) {
  auto doc = xml::parse(
      "<m:oMathPara xmlns:m=\"http://purl.oclc.org/ooxml/officeDocument/math\" "
      "xmlns:w=\"http://purl.oclc.org/ooxml/wordprocessingml/main\"><m:oMath><m:f><m:num>" +
      r("a") + "</m:num><m:den><w:del>" + r("z") + "</w:del>" + r("b") + "</m:den></m:f></m:oMath></m:oMathPara>");
  ASSERT_TRUE(doc.ok()) << doc.error();
  EXPECT_EQ(omml_root_to_latex(doc->root), "\\frac{a}{b}");
  // The root itself outside the math namespace gives nothing.
  auto other = xml::parse("<oMath><r><t>x</t></r></oMath>");
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(omml_root_to_latex(other->root), "");
}

// The text of one `m:t`.
TEST(OmmlImport, RunText) {
  const std::pair<const char*, const char*> cases[] = {
      {"x", "x"},
      {"  ", ""},
      {"\\le", "\\leq"},
      {" \\ge ", "\\geq"},
      {"\\ne", "\\neq"},
      {"\\alpha", "\\alpha"},
      {"\\", "\\textbackslash{}"},
      {"\\alpha\\beta", "\\textbackslash{}alpha\\textbackslash{}beta"},
      {"\\frac{a}", "\\textbackslash{}frac\\{a\\}"},
      {"^12", "^{12}"},
      {"^-3", "^{-3}"},
      {"^\u0663", "^{\u0663}"},
      {"x^2", "x\\mbox{^}2"},
      {"a_b", "a\\_b"},
      {"50%", "50\\%"},
      {"#$&{}", "\\#\\$\\&\\{\\}"},
      {"\u22121", "-1"},
      {"\u00b1\u00b5\u03bc\u00d7\u03a9\u2126\u2192\u2202\u220f\u2211\u221e\u222b\u2248\u2260\u2264\u2265",
       "\\pm\\mu\\mu\\times\\Omega\\Omega\\to\\partial\\prod\\sum\\infty\\int\\approx\\neq\\leq\\geq"},
      // A command word never runs into a following letter.
      {"\u00d7b", "\\times b"},
      {"\u03bcm", "\\mu m"},
      {"\u221e1", "\\infty1"},
      // Greek letters and symbols read back as the commands the export
      // writes them for, apart from a following letter.
      {"\u03b1x", "\\alpha x"},
      {"\u2202\u03b5", "\\partial\\varepsilon"},
      {"\u03b5\u03f5\u03b6\u2113\u2208\u00b0\u22ef\u2026", "\\varepsilon\\epsilon\\zeta\\ell\\in\\circ\\cdots\\ldots"},
      {"\u2032", "'"},
      {"\u4e2d", "\u4e2d"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(omml_math_text_fragment(in), out) << in;
}

// Where a command word meets a letter, a space keeps them apart: every
// letter XeTeX reads as one (ASCII, Greek, ℓ, CJK, marks), and only after a
// command word (a line break is no command).
TEST(OmmlImport, KeepsCommandWordsApartFromLetters) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"\\partial", "\u03f5", "\\partial \u03f5"},
      {"\\times", "\u4e2d", "\\times \u4e2d"},
      {"\\ell", "\u2113", "\\ell \u2113"},
      {"\\to", "x", "\\to x"},
      {"\\to", "\u0301", "\\to \u0301"},
      {"\\to", "1", "\\to1"},
      {"\\to", "\u2212", "\\to\u2212"},
      {"a\\\\", "b", "a\\\\b"},
      {"x", "\u03b1", "x\u03b1"},
  };
  for (const auto& [out, piece, joined] : cases) {
    std::string text = out;
    docx::omml_import::append_latex(text, piece);
    EXPECT_EQ(text, joined) << out << " + " << piece;
  }
}

TEST(OmmlImport, NamesOperatorsAndDelimiters) {
  const std::pair<const char*, const char*> functions[] = {
      {"sin", "\\sin"},          {" \\\\arctan ", "\\arctan"}, {"gcd", "\\gcd"},
      {"foo", "\\operatorname{foo}"}, {"a_b", "\\operatorname{a\\_b}"}, {"\\lim_{x}", "\\lim_{x}"},
      {"", ""},                  {"\\\\", ""},
  };
  for (const auto& [in, out] : functions) EXPECT_EQ(omml_function_name(in), out) << in;

  const std::pair<const char*, const char*> operators[] = {
      {"\u2211", "\\sum"},     {"sum", "\\sum"},       {"\u220f", "\\prod"},     {"\u2210", "\\coprod"},
      {"", "\\int"},           {" \u222b ", "\\int"},  {"\u222c", "\\iint"},     {"\u222d", "\\iiint"},
      {"\u222e", "\\oint"},    {"\u22c3", "\\bigcup"}, {"\u22c2", "\\bigcap"},   {"\u22c1", "\\bigvee"},
      {"\u22c0", "\\bigwedge"}, {"bigwedge", "\\bigwedge"}, {"\\odot", "\\odot"}, {"\u2a01", "\\mathop{\u2a01}"},
      {"%", "\\mathop{\\%}"},
  };
  for (const auto& [in, out] : operators) EXPECT_EQ(omml_nary_operator(in), out) << in;

  const std::string values[] = {"", " ", "{", "}", "\u27e8", "\u2329", "\u27e9", "\u232a", " [ ", "\u2016",
                                "\u2225", "\u2223", "\u230a", "\u2309", "\\", "/"};
  const char* delimiters[] = {".", ".", "\\{", "\\}", "\\langle", "\\langle", "\\rangle", "\\rangle", "[", "\\|",
                              "\\|", "|", "\\lfloor", "\\rceil", "\\backslash", "/"};
  for (std::size_t i = 0; i < std::size(values); ++i)
    EXPECT_EQ(omml_delimiter_char(&values[i], "("), delimiters[i]) << values[i];
  EXPECT_EQ(omml_delimiter_char(nullptr, ")"), ")");
}

// The clean-ups run on the whole text, in order.
TEST(OmmlImport, CleansUpTheWholeFormula) {
  const Case cases[] = {
      {r("\\cdotp"), "\\cdot"},
      {"<m:sSup>" + e(r("x")) + "<m:sup><m:sSup>" + e(r("\\circ")) + "<m:sup/></m:sSup></m:sup></m:sSup>",
       "x^{\\circ}"},
      {"<m:sSub>" + e(r("x")) + "<m:sub><m:sSub>" + e(r("\\circ")) + "<m:sub/></m:sSub></m:sub></m:sSub>",
       "x_{\\circ}"},
      {r("1X05") + r("+") + r("2X5"), "1.05+2X5"},
      {r("1X") + r("05"), "1.05"},
      // Bare superscript numbers (left by a typed command) are braced.
      {r("\\alpha^2"), "\\alpha^{2}"},
      {r("\\beta^\u22123") + r("\\gamma^-"), "\\beta^{-3}\\gamma^-"},
      {r("\\delta^"), "\\delta^"},
  };
  for (const Case& c : cases) EXPECT_EQ(latex_of(c.omml), c.latex) << c.omml;
}

// Command words from separate runs never run into one another.
TEST(OmmlImport, CommandWordsStaySeparateAcrossRuns) {
  EXPECT_EQ(latex_of(r("\u00d7") + r("b")), "\\times b");
  EXPECT_EQ(latex_of(r("\\alpha") + r("x")), "\\alpha x");
  EXPECT_EQ(latex_of(r("\\alpha") + r("\\beta")), "\\alpha\\beta");
  EXPECT_EQ(latex_of(r("\\%") + r("x")), "\\%x");
}

// A tree deeper than a document may be (built by hand, as no reader gives
// one) still converts; the reader refuses such a document outright.
TEST(OmmlImport, DeepTrees) {
  xml::Element root;
  root.name = "oMath";
  root.ns = math_support::kMathNs;
  xml::Element* at = &root;
  for (int i = 0; i < 300; ++i) {
    xml::Node n;
    n.kind = xml::Node::Kind::Element;
    n.element = std::make_unique<xml::Element>();
    n.element->name = i % 2 ? "e" : "sSup";
    n.element->ns = root.ns;
    n.element->parent = at;
    xml::Element* next = n.element.get();
    at->children.push_back(std::move(n));
    at = next;
  }
  xml::Node t;
  t.kind = xml::Node::Kind::Text;
  t.text = "x";
  xml::Node run;
  run.kind = xml::Node::Kind::Element;
  run.element = std::make_unique<xml::Element>();
  run.element->name = "t";
  run.element->ns = root.ns;
  run.element->children.push_back(std::move(t));
  at->children.push_back(std::move(run));
  // Each sSup holds only its base: x^{} inside 150 of them.
  std::string want = "x";
  for (int i = 0; i < 150; ++i) want += "^{}";
  EXPECT_EQ(omml_root_to_latex(root), want);

  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "<m:e>";
  deep += r("x");
  for (int i = 0; i < 300; ++i) deep += "</m:e>";
  auto parsed = xml::parse(omath(deep));
  ASSERT_FALSE(parsed.ok());
  EXPECT_TRUE(parsed.error().starts_with("Excessive depth in document: 256")) << parsed.error();
}

// LaTeX built a piece at a time keeps append_latex's rule (a space where a
// command word would run into a following letter) while it no longer reads
// back over the text: the two agree on every sequence of pieces.
TEST(OmmlImport, LatexTextFollowsTheAppendRule) {
  const char* const pieces[] = {"a", "bc", "\\", "\\x", "\\times", "\\", "\\\\", "1", " ", "{", "x}",
                                "\\al", "pha", "\\\\b", "", "\\\\\\c"};
  const std::size_t n = std::size(pieces);
  // Every sequence of four pieces, and a few long ones.
  for (std::size_t code = 0; code < n * n * n * n; ++code) {
    std::string expected;
    docx::omml_import::LatexText built;
    for (std::size_t k = 0, c = code; k < 4; ++k, c /= n) {
      docx::omml_import::append_latex(expected, pieces[c % n]);
      built.append(pieces[c % n]);
    }
    ASSERT_EQ(built.str(), expected) << code;
  }
  std::string expected;
  docx::omml_import::LatexText built;
  for (std::size_t i = 0; i < 5000; ++i) {
    const char* piece = pieces[(i * 7 + i / 13) % n];
    docx::omml_import::append_latex(expected, piece);
    built.append(piece);
  }
  EXPECT_EQ(built.str(), expected);
  // A raw piece is added as it is.
  docx::omml_import::LatexText raw;
  raw.append("\\times");
  raw.append_raw("x");
  raw.append("y");
  EXPECT_EQ(raw.str(), "\\timesx y");
}

}  // namespace
