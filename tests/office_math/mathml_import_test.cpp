// MathML to LaTeX: the MathML a picture description carries, and its
// elements with and without the MathML namespace.

#include "docx/mathml_import.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/xml.h"

namespace {

namespace xml = platform::xml;
using namespace docx::mathml_import;

// Parses the text and converts from its root element. A parse failure comes back as a string
// starting with `parse error: `, so an ordinary case shows the reason in its mismatch and the
// depth test can look for it.
std::string latex_of(const std::string& mathml) {
  auto doc = xml::parse(mathml);
  if (!doc) return "parse error: " + doc.error();
  return mathml_node_to_latex(doc->root);
}

// The default namespace on `math` is inherited by the unprefixed elements inside, so cases can
// list bare fragments, even several siblings. The wrapper itself adds nothing to the LaTeX.
std::string in_ns(const std::string& inner) {
  return "<math xmlns=\"http://www.w3.org/1998/Math/MathML\">" + inner + "</math>";
}

// In the second case, decoding turns `&amp;lt;` into `&lt;` before the JSON is read, and decoding
// the member then gives `<`. No result is expected when the member is missing, blank, not a string
// or spelled in another case. Spaces around a usable value are kept.
TEST(MathmlImport, FindsTheMathmlOfADescription) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"{\"mathml\":\"<math><mi>x</mi></math>\"}", "<math><mi>x</mi></math>"},
      // The description's entities are decoded, and again those of the member.
      {"{\"mathml\":\"&amp;lt;math/&amp;gt;\\n\"}", "<math/>\n"},
      {"  {\"mathml\":\" <math/> \", \"other\":1}  ", " <math/> "},
      // Entities of the whole description are decoded before it is read as
      // JSON.
      {"{&quot;mathml&quot;:&quot;x&quot;}", "x"},
      {"not json mathml", std::nullopt},
      {"{\"mathml\":1}", std::nullopt},
      {"{\"mathml\":\"  \\n \"}", std::nullopt},
      {"{\"MathML\":\"<math/>\"}", std::nullopt},
      {"[\"mathml\"]", std::nullopt},
      {"{\"latex\":\"x\"}", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& [descr, want] : cases) EXPECT_EQ(mathml_from_docpr_descr(descr), want) << descr;
}

// Argument order changes for `mroot`, which lists the base before the index, so x and 3 become
// `\sqrt[3]{x}`. An `mrow` with no content drops its script from `msubsup`. Fences that are
// absent, empty or longer than one character fall back to parentheses, and full-width brackets
// become their ASCII forms. A space follows a command only before a letter: `\times b`, but
// `\zeta\ell`.
TEST(MathmlImport, ConvertsElementsInTheNamespace) {
  const std::pair<std::string, std::string> cases[] = {
      {"<msup><mi>x</mi><mn>2</mn></msup>", "x^{2}"},
      {"<msup/>", "^{}"},
      {"<msub/>", ""},
      {"<msub><mi>x</mi><mi>i</mi></msub>", "x_{i}"},
      {"<msub><mi/><mi>i</mi></msub>", "_{i}"},
      {"<msubsup><mi>x</mi><mrow/><mn>2</mn></msubsup>", "x^{2}"},
      {"<msubsup><mi>x</mi><mi>i</mi><mrow/></msubsup>", "x_{i}"},
      {"<msubsup><mi>x</mi><mi>i</mi><mn>2</mn></msubsup>", "x_{i}^{2}"},
      {"<msubsup><mi>x</mi></msubsup>", "x^{}"},
      {"<mfrac><mi>a</mi><mi>b</mi></mfrac>", "\\frac{a}{b}"},
      {"<msqrt><mi>x</mi><mi>y</mi></msqrt>", "\\sqrt{x}"},
      {"<mroot><mi>x</mi><mn>3</mn></mroot>", "\\sqrt[3]{x}"},
      {"<mover><mi>x</mi><mo>\u00af</mo></mover>", "\\overline{x}"},
      {"<mover><mi>x</mi><mo>\u203e</mo></mover>", "\\overline{x}"},
      // Accents over their base.
      {"<mover><mi>x</mi><mo>^</mo></mover>", "\\hat{x}"},
      {"<mover accent=\"true\"><mi>x</mi><mo>\u02d9</mo></mover>", "\\dot{x}"},
      {"<mover><mi>u</mi><mo>\u02c6</mo></mover>", "\\hat{u}"},
      {"<mover><mi>v</mi><mo>\u2192</mo></mover>", "\\vec{v}"},
      {"<mover><mi>x</mi><mi>y</mi></mover>", "x^{y}"},
      {"<mfenced open=\"[\" close=\")\"><mi>a</mi></mfenced>", "\\left[a\\right)"},
      {"<mfenced open=\"{\" close=\"}\"><mi>a</mi></mfenced>", "\\left\\{a\\right\\}"},
      {"<mfenced open=\"\u27e8\"><mi>a</mi></mfenced>", "\\left\\langle a\\right)"},
      {"<mfenced open=\"\u230a\" close=\"\u230b\"><mi>x</mi></mfenced>", "\\left\\lfloor x\\right\\rfloor"},
      {"<mfenced open=\"\u2016\" close=\"\u2016\"><mi>v</mi></mfenced>", "\\left\\|v\\right\\|"},
      {"<mfenced><mi>a</mi><mi>b</mi></mfenced>", "\\left(ab\\right)"},
      {"<mfenced open=\"|\" close=\"|\"><mi>a</mi></mfenced>", "\\left|a\\right|"},
      {"<mfenced open=\"\uff08\" close=\"\uff09\"><mi>a</mi></mfenced>", "\\left(a\\right)"},
      {"<mfenced open=\"\uff3b\" close=\"\uff3d\"><mi>a</mi></mfenced>", "\\left[a\\right]"},
      {"<mfenced open=\"\uff5b\" close=\"\uff5d\"><mi>a</mi></mfenced>", "\\left\\{a\\right\\}"},
      {"<mfenced open=\"[[\" close=\"\"><mi>a</mi></mfenced>", "\\left(a\\right)"},
      {"<mrow><mi> a </mi><mo> + </mo><mn>1</mn></mrow>", " a +1"},
      {"<mstyle><mtext>if x</mtext></mstyle>", "if x"},
      {"<mi>\u03bc</mi><mo>\u2264</mo><mo>%</mo><mi>a_b</mi>", "\\mu\\leq\\%a\\_b"},
      {"<munder><mi>x</mi><mo>_</mo></munder>", "x\\_"},
      // A command word never runs into a following letter.
      {"<mo>\u00d7</mo><mi>b</mi>", "\\times b"},
      {"<mi>\u03bcm</mi>", "\\mu m"},
      {"<mo>\u2264</mo><mi>x</mi>", "\\leq x"},
      // A command typed into an identifier stays one command.
      {"<mi>\\alpha</mi>", "\\alpha"},
      {"<mi>\\alpha</mi><mi>x</mi>", "\\alpha x"},
      {"<mi>\u03b6</mi><mi>\u2113</mi>", "\\zeta\\ell"},
  };
  for (const auto& [inner, want] : cases) EXPECT_EQ(latex_of(in_ns(inner)), want) << inner;
}

// Without the namespace, structure is lost and the text of `mi`, `mn` and `mo` is simply joined,
// so a superscript comes out as `x2`; `mtext` is skipped. Elements are matched by local name,
// which is why a prefixed `o:mi` still counts.
TEST(MathmlImport, OutsideTheNamespaceOnlyTokensCount) {
  const std::pair<std::string, std::string> cases[] = {
      {"<math><msup><mi>x</mi><mn>2</mn></msup></math>", "x2"},
      {"<math><mfrac><mi>a</mi><mo>\u00d7</mo></mfrac></math>", "a\\times"},
      {"<math><mtext>gone</mtext><mi>x</mi></math>", "x"},
      {"<o:mi xmlns:o=\"urn:other\">y</o:mi>", "y"},
      // Tokens inside the namespace tree keep working in a foreign wrapper.
      {"<w xmlns=\"urn:w\">" + in_ns("<mfrac><mi>a</mi><mi>b</mi></mfrac>") + "</w>", "\\frac{a}{b}"},
  };
  for (const auto& [mathml, want] : cases) EXPECT_EQ(latex_of(mathml), want) << mathml;
}

// Surrounding spaces are trimmed and text without a mapping passes through, as with `sin`. A
// macron alone maps to `\bar`, although over a base in `mover` it is expected as `\overline`.
TEST(MathmlImport, OperatorsAndEscapes) {
  const std::pair<const char*, const char*> ops[] = {
      {" + ", "+"},         {"(", "("},          {"\\", "\\"},         {"?", "?"},
      {"\u00d7", "\\times"}, {"\u00b7", "\\cdot"}, {"\u22c5", "\\cdot"}, {"\u00b1", "\\pm"},
      {"\u2213", "\\mp"},    {"\u00af", "\\bar"},  {"\u203e", "\\bar"},  {"\u2265", "\\geq"},
      {"\u2264", "\\leq"},   {"\u2260", "\\neq"},  {"\u2248", "\\approx"}, {"\u221e", "\\infty"},
      {"\u2211", "\\sum"},   {"\u222b", "\\int"},  {"\u2192", "\\to"},   {"\u2190", "\\leftarrow"},
      {"\u2194", "\\leftrightarrow"}, {"\u2212", "-"}, {"\\alpha", "\\alpha"}, {"%", "\\%"},
      {"{", "\\{"},          {"sin", "sin"},       {"", ""},             {"\u2202", "\\partial"},
  };
  for (const auto& [in, out] : ops) EXPECT_EQ(mo_to_latex_symbol(in), out) << in;
  // The micro sign and Greek mu both give `\mu`, just as the ohm sign and capital omega both give
  // `\Omega`. Backslash and caret stay as they are, which is what lets a typed `\alpha` survive.
  EXPECT_EQ(escape_math_characters("#$%&_{}\u00b5\u03bc\u00d7\u03a9\u2126\u2212\\^ x"),
            "\\#\\$\\%\\&\\_\\{\\}\\mu\\mu\\times\\Omega\\Omega-\\^ x");
  // Decoding is a single pass: `&amp;quot;` becomes `&quot;` and not a quotation mark. Text that
  // was escaped twice therefore needs two calls.
  EXPECT_EQ(decode_xml_entities("&amp;quot;&quot;&lt;&gt;&#xA;&amp;amp;"), "&quot;\"<>\n&amp;");
}

// The tags are balanced, so depth is the only thing wrong: 300 `mrow` elements plus `math` and
// `mi` make 302 levels. The parser gives up at 256, before any conversion starts.
TEST(MathmlImport, DeepDocumentsStopAtTheReader) {
  std::string deep = "<math xmlns=\"http://www.w3.org/1998/Math/MathML\">";
  for (int i = 0; i < 300; ++i) deep += "<mrow>";
  deep += "<mi>x</mi>";
  for (int i = 0; i < 300; ++i) deep += "</mrow>";
  deep += "</math>";
  // Only the beginning of the message is compared, leaving whatever the parser appends after the
  // number open.
  EXPECT_TRUE(latex_of(deep).starts_with("parse error: Excessive depth in document: 256")) << latex_of(deep);
}

}  // namespace
