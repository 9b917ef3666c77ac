// LaTeX formulas to Office Math: the exact OMML of each construct, the exact
// error texts, and formulas nested deeper than the parser goes.

#include "utils/latex_omml.h"

#include <gtest/gtest.h>

#include <string>

#include "math_support.h"

namespace {

using math_support::R;
using math_support::U;
using utils::latex_omml::latex_to_omml_children;
using utils::latex_omml::latex_to_omml_display_block;

// Both arguments are finished OMML and are pasted in verbatim, so plain text has to go through `R`
// or `U` first. This also lets the builders nest: `sub(R("x"), frac(R("1"), R("2")))` puts a whole
// fraction inside `m:sub`.
std::string sub(const std::string& e, const std::string& s) {
  return "<m:sSub><m:e>" + e + "</m:e><m:sub>" + s + "</m:sub></m:sSub>";
}
// The exponent may hold several siblings in a row. For `e^{-x^2}` the expected value passes
// `R("-") + sup(R("x"), R("2"))`, a run followed by a nested script, and both land in the one
// `m:sup`.
std::string sup(const std::string& e, const std::string& s) {
  return "<m:sSup><m:e>" + e + "</m:e><m:sup>" + s + "</m:sup></m:sSup>";
}
// The subscript comes before the superscript, as in the written element, whatever order the LaTeX
// used: `x^2_1` and `x_1^2` both expect `subsup(R("x"), R("1"), R("2"))`. The parameters share one
// type, so swapping the last two still compiles and merely expects the wrong formula.
std::string subsup(const std::string& e, const std::string& b, const std::string& p) {
  return "<m:sSubSup><m:e>" + e + "</m:e><m:sub>" + b + "</m:sub><m:sup>" + p + "</m:sup></m:sSubSup>";
}
// `begin` and `end` go into attribute values unescaped, so callers pass them already escaped, as
// with `&gt;` for `\right>`. An empty string keeps the element and writes `m:val=""`, the form
// expected for a side given as a dot when the other side has a character.
std::string delim(const std::string& begin, const std::string& end, const std::string& e) {
  return "<m:d><m:dPr><m:begChr m:val=\"" + begin + "\"/><m:endChr m:val=\"" + end + "\"/></m:dPr><m:e>" + e +
         "</m:e></m:d>";
}
// This is the plain barred fraction without `m:fPr`. The `\binom` case spells out its own markup
// because it needs the `noBar` type there.
std::string frac(const std::string& n, const std::string& d) {
  return "<m:f><m:num>" + n + "</m:num><m:den>" + d + "</m:den></m:f>";
}
// With no tag the result is a bare series of `m:e` elements, which `matrix` takes as one row. With
// a tag such as `eqArr` the same series is wrapped in that element. An empty string still yields
// `<m:e></m:e>`, so an empty matrix cell keeps its place.
std::string cells(std::initializer_list<std::string> es, std::string_view tag = "") {
  std::string out;
  for (const std::string& e : es) out += "<m:e>" + e + "</m:e>";
  // The view is copied into a `std::string` because a string literal and a `string_view` cannot be
  // joined with `+`.
  return tag.empty() ? out : "<m:" + std::string(tag) + ">" + out + "</m:" + std::string(tag) + ">";
}
// Each argument is one finished row from untagged `cells`; the `m:mr` wrapper is added here. Rows
// are neither counted nor padded, so a row of three cells followed by a row of one can be expected
// as it stands.
std::string matrix(std::initializer_list<std::string> rows) {
  std::string out = "<m:m>";
  for (const std::string& r : rows) out += "<m:mr>" + r + "</m:mr>";
  return out + "</m:m>";
}

// One table row: the formula and the complete markup expected for it. The expected side is a
// `std::string` because the builders assemble it at run time.
struct Case {
  const char* latex;
  std::string omml;
};

// Results are compared as text, not as parsed XML, so attribute order, entity spelling and
// `<m:deg></m:deg>` against a self-closed tag all matter. Near neighbours in the table differ on
// purpose: `x^12` raises the 1 alone and leaves 2 as a run, while `x^{12}` raises both;
// `\mathbf{x}` gets a bold run, while `\mathbf{x^2}` is expected as ordinary unstyled content.
TEST(LatexOmml, WritesEachConstructExactly) {
  const Case cases[] = {
      // Blank formulas are one space run.
      {"", R(" ")},
      {" \t\n", R(" ")},
      // Identifiers are ASCII letter runs; digits and dots run together;
      // any other character is a run of its own.
      {"ab", R("ab")},
      {"a b", R("a") + R("b")},
      {"3.14", R("3.14")},
      {"2x", R("2") + R("x")},
      {"\u03b1\u6c34", R("\u03b1") + R("\u6c34")},
      {"[0, 1)", R("[") + R("0") + R(",") + R("1") + R(")")},
      {"a<b>c&d\"e'f", R("a") + R("&lt;") + R("b") + R("&gt;") + R("c") + R("&amp;") + R("d") + R("&quot;") +
                           R("e") + R("'") + R("f")},
      // Scripts: the last of each kind wins, any order.
      {"x_a_b", sub(R("x"), R("b"))},
      {"x^2_1", subsup(R("x"), R("1"), R("2"))},
      {"x_1^2", subsup(R("x"), R("1"), R("2"))},
      {"x^12", sup(R("x"), R("1")) + R("2")},
      {"x^{12}", sup(R("x"), R("12"))},
      {"e^{-x^2}", sup(R("e"), R("-") + sup(R("x"), R("2")))},
      // A command is one script argument.
      {"x^\\alpha", sup(R("x"), R("\u03b1"))},
      {"x_\\frac{1}{2}", sub(R("x"), frac(R("1"), R("2")))},
      {"x^\\,", sup(R("x"), R(" "))},
      // Groups add nothing; parentheses are a delimiter object.
      {"{a}{b}", R("a") + R("b")},
      {"f(x)", R("f") + delim("(", ")", R("x"))},
      {"()", delim("(", ")", "")},
      {"(a(b))", delim("(", ")", R("a") + delim("(", ")", R("b")))},
      // Fractions, binomials, radicals.
      {"\\frac{a}{b}", frac(R("a"), R("b"))},
      {"\\dfrac {a} {b}", frac(R("a"), R("b"))},
      {"\\binom{n}{k}",
       "<m:d><m:dPr><m:begChr m:val=\"(\"/><m:endChr m:val=\")\"/></m:dPr><m:e><m:f><m:fPr><m:type "
       "m:val=\"noBar\"/></m:fPr><m:num>" +
           R("n") + "</m:num><m:den>" + R("k") + "</m:den></m:f></m:e></m:d>"},
      {"\\sqrt{x}", "<m:rad><m:radPr><m:degHide m:val=\"1\"/></m:radPr><m:deg></m:deg><m:e>" + R("x") +
                        "</m:e></m:rad>"},
      {"\\sqrt[3]{x}", "<m:rad><m:deg>" + R("3") + "</m:deg><m:e>" + R("x") + "</m:e></m:rad>"},
      {"\\sqrt[]{x}", "<m:rad><m:deg></m:deg><m:e>" + R("x") + "</m:e></m:rad>"},
      {"\\sqrt[n[2]]{x}", "<m:rad><m:deg>" + R("n") + R("[") + R("2") + R("]") + "</m:deg><m:e>" + R("x") +
                              "</m:e></m:rad>"},
      // Accents, bars, braces, boxes.
      {"\\hat{x}", "<m:acc><m:accPr><m:chr m:val=\"\u0302\"/></m:accPr><m:e>" + R("x") + "</m:e></m:acc>"},
      {"\\widehat{x}", "<m:acc><m:accPr><m:chr m:val=\"\u0302\"/></m:accPr><m:e>" + R("x") + "</m:e></m:acc>"},
      {"\\vec{v}", "<m:acc><m:accPr><m:chr m:val=\"\u2192\"/></m:accPr><m:e>" + R("v") + "</m:e></m:acc>"},
      {"\\dot{x}", "<m:acc><m:accPr><m:chr m:val=\"\u0307\"/></m:accPr><m:e>" + R("x") + "</m:e></m:acc>"},
      {"\\ddot{x}", "<m:acc><m:accPr><m:chr m:val=\"\u0308\"/></m:accPr><m:e>" + R("x") + "</m:e></m:acc>"},
      // \bar is Word's bar accent over one symbol; \overline the bar over
      // the whole base.
      {"\\bar{x}", "<m:acc><m:accPr><m:chr m:val=\"\u0305\"/></m:accPr><m:e>" + R("x") + "</m:e></m:acc>"},
      {"\\overline{x}", "<m:bar><m:barPr><m:pos m:val=\"top\"/></m:barPr><m:e>" + R("x") + "</m:e></m:bar>"},
      {"\\underline{x}", "<m:bar><m:barPr><m:pos m:val=\"bot\"/></m:barPr><m:e>" + R("x") + "</m:e></m:bar>"},
      {"\\overbrace{x}", "<m:groupChr><m:groupChrPr><m:chr m:val=\"\u23de\"/><m:pos m:val=\"top\"/></m:groupChrPr>"
                         "<m:e>" + R("x") + "</m:e></m:groupChr>"},
      {"\\underbrace{x}", "<m:groupChr><m:groupChrPr><m:chr m:val=\"\u23df\"/><m:pos m:val=\"bot\"/>"
                          "</m:groupChrPr><m:e>" + R("x") + "</m:e></m:groupChr>"},
      {"\\boxed{x}", "<m:borderBox><m:e>" + R("x") + "</m:e></m:borderBox>"},
      {"\\phantom{x}", "<m:phant><m:e>" + R("x") + "</m:e></m:phant>"},
      // Text, fonts, tags, labels, spacing, style switches.
      {"\\text{ if }", U("if")},
      {"\\text{a\\b{c} <\"&'>}", U("a\\b{c} &lt;&quot;&amp;'&gt;")},
      {"\\operatorname{rank}", U("rank")},
      // Upright and bold in Office Math's own styles.
      {"\\mathbf{x}", "<m:r><m:rPr><m:sty m:val=\"b\"/></m:rPr><m:t>x</m:t></m:r>"},
      {"\\mathrm{ d }", "<m:r><m:rPr><m:sty m:val=\"p\"/></m:rPr><m:t>d</m:t></m:r>"},
      {"\\mathit{x}", R("x")},
      {"\\mathbf{x^2}", sup(R("x"), R("2"))},
      {"\\mathrm{\\alpha}", R("\u03b1")},
      {"x\\tag{1.2}", R("x") + U(" (1.2)")},
      {"a\\label{eq:1}", R("a")},
      {"\\displaystyle\\limits a\\nolimits", R("a")},
      {"a\\quad b\\qquad c", R("a") + R(" ") + R("b") + R(" ") + R("c")},
      {"a\\,b\\:c\\;d\\ e\\!f", R("a") + R(" ") + R("b") + R(" ") + R("c") + R(" ") + R("d") + R(" ") + R("e") +
                                    R("f")},
      {"\\#\\$\\%\\&\\_\\{\\}", R("#") + R("$") + R("%") + R("&amp;") + R("_") + R("{") + R("}")},
      // Symbols, functions, large operators as plain runs with scripts.
      {"\\alpha\\Omega\\leq\\to\\ldots", R("\u03b1") + R("\u03a9") + R("\u2264") + R("\u2192") + R("\u2026")},
      {"\\sin x", U("sin") + R("x")},
      {"\\lim_{n\\to\\infty} a_n",
       "<m:limLow><m:e><m:r><m:rPr><m:sty m:val=\"p\"/></m:rPr><m:t>lim</m:t></m:r></m:e><m:lim>" + R("n") +
           R("\u2192") + R("\u221e") + "</m:lim></m:limLow>" + sub(R("a"), R("n"))},
      {"\\sum_{i=1}^n i", subsup(R("\u2211"), R("i") + R("=") + R("1"), R("n")) + R("i")},
      {"\\int_0^1", subsup(R("\u222b"), R("0"), R("1"))},
      // Stray closing characters are characters.
      {"a)", R("a") + R(")")},
      {"a}", R("a") + R("}")},
      {"&", R("&amp;")},
  };
  for (const Case& c : cases) {
    auto got = latex_to_omml_children(c.latex);
    // The fatal form is needed because the next step dereferences the result, which holds a value
    // only on success. It leaves the test function at once, so rows after a rejected formula are
    // not tried in that run.
    ASSERT_TRUE(got.ok()) << c.latex << ": " << got.error();
    // A mismatch is not fatal, so one run can report several wrong rows; the formula is streamed
    // to tell them apart.
    EXPECT_EQ(*got, c.omml) << c.latex;
  }
}

// Each named symbol and function, as the export's table of them reads.
TEST(LatexOmml, SymbolsAndFunctionNames) {
  // Names are stored without the backslash, which the loop adds. Some rows are easy to confuse:
  // `epsilon` is U+03F5 while `varepsilon` is U+03B5, `circ` gives the degree sign U+00B0, and
  // `to` and `rightarrow` share one arrow.
  const std::pair<const char*, const char*> symbols[] = {
      {"alpha", "\u03b1"}, {"beta", "\u03b2"}, {"gamma", "\u03b3"}, {"delta", "\u03b4"}, {"epsilon", "\u03f5"},
      {"varepsilon", "\u03b5"}, {"zeta", "\u03b6"}, {"eta", "\u03b7"}, {"theta", "\u03b8"}, {"iota", "\u03b9"},
      {"kappa", "\u03ba"}, {"lambda", "\u03bb"}, {"mu", "\u03bc"}, {"nu", "\u03bd"}, {"xi", "\u03be"},
      {"pi", "\u03c0"}, {"rho", "\u03c1"}, {"sigma", "\u03c3"}, {"tau", "\u03c4"}, {"upsilon", "\u03c5"},
      {"phi", "\u03c6"}, {"chi", "\u03c7"}, {"psi", "\u03c8"}, {"omega", "\u03c9"},
      {"Delta", "\u0394"}, {"Theta", "\u0398"}, {"Lambda", "\u039b"}, {"Xi", "\u039e"}, {"Pi", "\u03a0"},
      {"Sigma", "\u03a3"}, {"Phi", "\u03a6"}, {"Psi", "\u03a8"}, {"Omega", "\u03a9"},
      {"pm", "\u00b1"}, {"times", "\u00d7"}, {"div", "\u00f7"}, {"cdot", "\u00b7"}, {"circ", "\u00b0"},
      {"leq", "\u2264"}, {"geq", "\u2265"}, {"neq", "\u2260"}, {"approx", "\u2248"}, {"sim", "\u223c"},
      {"propto", "\u221d"}, {"in", "\u2208"}, {"notin", "\u2209"}, {"subseteq", "\u2286"}, {"cap", "\u2229"},
      {"cup", "\u222a"}, {"forall", "\u2200"}, {"exists", "\u2203"}, {"emptyset", "\u2205"}, {"infty", "\u221e"},
      {"partial", "\u2202"}, {"nabla", "\u2207"}, {"ell", "\u2113"}, {"ldots", "\u2026"}, {"cdots", "\u22ef"},
      {"sum", "\u2211"}, {"prod", "\u220f"}, {"int", "\u222b"}, {"iint", "\u222c"}, {"iiint", "\u222d"},
      {"oint", "\u222e"}, {"to", "\u2192"}, {"rightarrow", "\u2192"}, {"leftarrow", "\u2190"},
      {"leftrightarrow", "\u2194"}, {"Rightarrow", "\u21d2"}, {"Leftarrow", "\u21d0"}, {"Leftrightarrow", "\u21d4"},
  };
  // The array takes its size from its rows, so adding or losing a row stops the build until this
  // number is changed with it. A symbol cannot drop out of the test unnoticed.
  static_assert(std::size(symbols) == 71);
  for (const auto& [name, text] : symbols) {
    auto got = latex_to_omml_children(std::string("\\") + name);
    ASSERT_TRUE(got.ok()) << name << ": " << got.error();
    // Symbols are expected as plain runs, unlike the function names below, which are expected as
    // upright ones.
    EXPECT_EQ(*got, R(text)) << name;
  }
  // The name serves as both the command and the expected text, so `\sin` must give an upright run
  // reading `sin`. `lim` belongs here only while it stands alone: with a subscript, the construct
  // table expects `m:limLow` and a run styled with `m:sty` instead.
  for (const char* name :
       {"ln", "sin", "cos", "tan", "cot", "sec", "csc", "log", "exp", "min", "max", "det", "lim"}) {
    auto got = latex_to_omml_children(std::string("\\") + name);
    ASSERT_TRUE(got.ok()) << name << ": " << got.error();
    EXPECT_EQ(*got, U(name)) << name;
  }
  // Names near the table's are not in it.
  for (const char* name : {"Gamma", "Alpha", "epsilonx", "sinh", "arcsin", "tilde", "le"}) {
    // These names guard against matching by prefix. `\epsilonx` must not become epsilon followed
    // by x, nor `\sinh` become `\sin` followed by h; the whole letter run is the command name.
    // `\le` checks the opposite direction, a name shorter than the known `\leq`.
    auto got = latex_to_omml_children(std::string("\\") + name);
    ASSERT_FALSE(got.ok()) << name;
    // The command appears twice in the message, first as the rejected name and then as the quoted
    // formula, because here the formula consists of nothing else.
    EXPECT_EQ(got.error(), std::string("unsupported LaTeX math command: \\") + name + " in formula `\\" + name + "`");
  }
}

// The two sides are chosen independently, so `\left[` may close with `\right>`. A dot on one side
// gives an empty character, while dots on both sides leave the bare content with no `m:d` around
// it. The `\rightarrow` row checks that a command merely beginning with `\right` does not end the
// pair.
TEST(LatexOmml, DelimiterPairs) {
  const Case cases[] = {
      {"\\left( a \\right)", delim("(", ")", R("a"))},
      {"\\left.\\frac{a}{b}\\right|", delim("", "|", frac(R("a"), R("b")))},
      {"\\left. x \\right.", R("x")},
      {"\\left( a \\rightarrow b \\right)", delim("(", ")", R("a") + R("\u2192") + R("b"))},
      {"\\left\\{ x \\right\\}", delim("{", "}", R("x"))},
      {"\\left\\| x \\right\\|", delim("\u2016", "\u2016", R("x"))},
      {"\\left[ x \\right>", delim("[", "&gt;", R("x"))},
      {"\\left\u27e8 x \\right\u27e9", delim("\u27e8", "\u27e9", R("x"))},
      {"\\left(\\left[x\\right]\\right)", delim("(", ")", delim("[", "]", R("x")))},
      // Delimiter commands stand for their characters.
      {"\\left\\langle x \\right\\rangle", delim("\u27e8", "\u27e9", R("x"))},
      {"\\left\\lvert x \\right\\rvert", delim("|", "|", R("x"))},
      {"\\left\\vert x \\right.", delim("|", "", R("x"))},
      {"\\left\\lVert x \\right\\rVert", delim("\u2016", "\u2016", R("x"))},
      {"\\left\\Vert x \\right\\Vert", delim("\u2016", "\u2016", R("x"))},
      {"\\left\\lfloor x \\right\\rfloor", delim("\u230a", "\u230b", R("x"))},
      {"\\left\\lceil x \\right\\rceil", delim("\u2308", "\u2309", R("x"))},
      {"\\left\\backslash x \\right/", delim("\\", "/", R("x"))},
  };
  for (const Case& c : cases) {
    auto got = latex_to_omml_children(c.latex);
    ASSERT_TRUE(got.ok()) << c.latex << ": " << got.error();
    // The comparison is against serialized XML, which is why the row closing with `>` expects
    // `&gt;` in the attribute.
    EXPECT_EQ(*got, c.omml) << c.latex;
  }
}

// Matrix-like environments become `m:m`, with a delimiter object around it where the environment
// has brackets; aligned ones become `m:eqArr` with one `m:e` per row. The cases also fix what
// counts as a row: a trailing `\\` before the end tag adds none, and a blank row between two
// top-level equations is dropped.
TEST(LatexOmml, EnvironmentsAndRows) {
  // The same 2 by 2 body is shared by the matrix variants, so those rows differ only in the
  // delimiters around it. It expands to two `m:mr` elements holding a, b and c, d.
  const std::string two_by_two = matrix({cells({R("a"), R("b")}), cells({R("c"), R("d")})});
  const Case cases[] = {
      {"\\begin{matrix} a & b \\\\ c & d \\end{matrix}", two_by_two},
      {"\\begin{ matrix } a & b \\\\ c & d \\\\ \\end{matrix}", two_by_two},
      {"\\begin{smallmatrix}a&b\\\\c&d\\end{smallmatrix}", two_by_two},
      {"\\begin{pmatrix} a & b \\\\ c & d \\end{pmatrix}", delim("(", ")", two_by_two)},
      {"\\begin{bmatrix} a & b \\\\ c & d \\end{bmatrix}", delim("[", "]", two_by_two)},
      {"\\begin{Bmatrix} a & b \\\\ c & d \\end{Bmatrix}", delim("{", "}", two_by_two)},
      {"\\begin{vmatrix} a & b \\\\ c & d \\end{vmatrix}", delim("|", "|", two_by_two)},
      {"\\begin{Vmatrix} a & b \\\\ c & d \\end{Vmatrix}", delim("\u2016", "\u2016", two_by_two)},
      {"\\begin{array}{cc} a & b \\\\ c & d \\end{array}", two_by_two},
      {"\\begin{array} a & b \\\\ c & d \\end{array}", two_by_two},
      // Rows keep their own lengths; empty cells stay empty; `\&` and
      // separators inside braces are no separators.
      {"\\begin{matrix} a & & b\\&c \\\\ {c & d} \\end{matrix}",
       matrix({cells({R("a"), "", R("b") + R("&amp;") + R("c")}), cells({R("c") + R("&amp;") + R("d")})})},
      {"\\begin{cases} x & x>0 \\\\ 0 & \\text{else} \\end{cases}",
       delim("{", "", matrix({cells({R("x"), R("x") + R("&gt;") + R("0")}), cells({R("0"), U("else")})}))},
      // The body of an environment ends at the end tag of its own depth.
      {"\\begin{matrix} \\begin{matrix} a \\\\ b \\end{matrix} & c \\end{matrix}",
       matrix({cells({matrix({cells({R("a")}), cells({R("b")})}), R("c")})})},
      // Equation arrays: the alignment marks go.
      {"\\begin{aligned} a &= b \\\\ c &= d \\end{aligned}",
       cells({R("a") + R("=") + R("b"), R("c") + R("=") + R("d")}, "eqArr")},
      {"\\begin{gathered} a \\\\ b \\end{gathered}", cells({R("a"), R("b")}, "eqArr")},
      {"\\begin{split} a \\\\ b \\end{split}", cells({R("a"), R("b")}, "eqArr")},
      {"\\begin{alignedat}{2} a &= b \\\\ c &= d \\end{alignedat}",
       cells({R("2") + R("a") + R("=") + R("b"), R("c") + R("=") + R("d")}, "eqArr")},
      // One row is no array: the body is ordinary content, `&` included.
      {"\\begin{aligned} a &= b \\end{aligned}", R("a") + R("&amp;") + R("=") + R("b")},
      // Top-level rows without an environment.
      {"a \\\\ b", cells({R("a"), R("b")}, "eqArr")},
      {"a &= 1 \\\\ \\\\ b &= 2", cells({R("a") + R("=") + R("1"), R("b") + R("=") + R("2")}, "eqArr")},
  };
  for (const Case& c : cases) {
    auto got = latex_to_omml_children(c.latex);
    ASSERT_TRUE(got.ok()) << c.latex << ": " << got.error();
    EXPECT_EQ(*got, c.omml) << c.latex;
  }
}

TEST(LatexOmml, ErrorsNameTheFormula) {
  // Both members can be plain literals here, since no builder takes part in an error text.
  struct Bad {
    const char* latex;
    const char* error;
  };
  const Bad cases[] = {
      {"(0, 1]", "unclosed parenthesized formula in formula `(0, 1]`"},
      {" \\frac12 ", "expected braced argument for \\frac in formula `\\frac12`"},
      {"\\frac{a}{b", "unclosed braced argument for \\frac in formula `\\frac{a}{b`"},
      {"\\text x", "expected braced argument for \\text in formula `\\text x`"},
      {"\\left(a", "missing \\right delimiter in formula `\\left(a`"},
      {"\\left", "missing delimiter in formula `\\left`"},
      {"\\left\\foo x\\right)", "missing delimiter in formula `\\left\\foo x\\right)`"},
      {"\\right)", "unexpected \\right without \\left in formula `\\right)`"},
      {"\\begin{matrix}\\end{matrix}", "empty matrix environment in formula `\\begin{matrix}\\end{matrix}`"},
      {"\\begin{matrix} \\\\ \\end{matrix}", "empty matrix environment in formula `\\begin{matrix} \\\\ \\end{matrix}`"},
      {"\\begin{foo}x\\end{foo}", "unsupported LaTeX math environment: foo in formula `\\begin{foo}x\\end{foo}`"},
      {"\\begin{pmatrix} a", "missing \\end{pmatrix} in formula `\\begin{pmatrix} a`"},
      {"\\begin{aligned} a \\\\ \\end{aligned}",
       "unexpected formula line break outside an aligned environment in formula `\\begin{aligned} a \\\\ "
       "\\end{aligned}`"},
      {"{a \\\\ b}", "unexpected formula line break outside an aligned environment in formula `{a \\\\ b}`"},
      {"\\Gamma", "unsupported LaTeX math command: \\Gamma in formula `\\Gamma`"},
      {"x^", "missing script argument in formula `x^`"},
      {"x^{y", "unclosed script argument in formula `x^{y`"},
      {"x^\\frac12", "expected braced argument for \\frac in formula `x^\\frac12`"},
      {"{x", "unclosed formula group in formula `{x`"},
      {"\\sqrt[3{x}", "unclosed optional bracket in formula `\\sqrt[3{x}`"},
      {"a\\", "unsupported LaTeX control symbol in formula `a\\`"},
      {"\\@", "unsupported LaTeX control symbol in formula `\\@`"},
      {"\\|", "unsupported LaTeX control symbol in formula `\\|`"},
      {"x_", "missing script argument in formula `x_`"},
      {"\\frac{a}{}^", "missing script argument in formula `\\frac{a}{}^`"},
      // Nothing visible.
      {"\\label{eq:1}", "formula produced no visible content"},
      {"\\displaystyle \\!", "formula produced no visible content"},
      {"{}", "formula produced no visible content"},
      // Rows at the top level answer without the formula.
      {"a \\\\", "unexpected formula line break outside an aligned environment"},
      {"\\\\", "unexpected formula line break outside an aligned environment"},
      {"a \\\\ \\frac1", "expected braced argument for \\frac"},
  };
  for (const Bad& c : cases) {
    auto got = latex_to_omml_children(c.latex);
    // The streamed `*got` is evaluated only when the assertion fails, which is exactly when the
    // result holds a value to print.
    ASSERT_FALSE(got.ok()) << c.latex << " gave " << *got;
    EXPECT_EQ(got.error(), c.error) << c.latex;
  }
}

// The display form trims the formula and wraps the same fragment in a centred `m:oMathPara`. The
// wrapper declares the `m` prefix itself, whereas the fragments checked in the other tests use
// that prefix without declaring it.
TEST(LatexOmml, DisplayBlockWrapsTheFragment) {
  auto got = latex_to_omml_display_block(" x ");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got,
            "<m:oMathPara xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\"><m:oMathParaPr>"
            "<m:jc m:val=\"centerGroup\"/></m:oMathParaPr><m:oMath>" +
                R("x") + "</m:oMath></m:oMathPara>");
  auto bad = latex_to_omml_display_block("\\frac12");
  ASSERT_FALSE(bad.ok());
  // A conversion error comes through with the same text as from `latex_to_omml_children`; the
  // display wrapper adds nothing to it.
  EXPECT_EQ(bad.error(), "expected braced argument for \\frac in formula `\\frac12`");
}

// Joins `n` copies of `s`; zero or a negative count gives an empty string.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Every kind of nesting stops at the same depth with an error instead of
// running the stack out.
TEST(LatexOmml, DeepNestingFailsCleanly) {
  // One way of nesting, as the text before and after the inner formula. Two levels of `\frac{` and
  // `}{1}` around a give `\frac{\frac{a}{1}}{1}`, so repeating both parts equally often keeps the
  // formula balanced.
  struct Deep {
    std::string open, close;
  };
  const Deep kinds[] = {
      {"{", "}"},
      {"(", ")"},
      {"x^{", "}"},
      {"\\left(", "\\right)"},
      {"\\frac{", "}{1}"},
      {"\\sqrt[", "]{x}"},
      {"\\begin{matrix}", "\\end{matrix}"},
  };
  for (const Deep& k : kinds) {
    // Both counts lie far beyond the limit of 256. `open` is a `std::string`, so the comparison is
    // by content and not by pointer.
    const int levels = k.open == "{" ? 10000 : 2000;
    const std::string deep = repeat(k.open, levels) + "a" + repeat(k.close, levels);
    auto got = latex_to_omml_children(deep);
    ASSERT_FALSE(got.ok()) << k.open;
    // The message quotes the formula uncut. For plain braces that is 10000 + 1 + 10000 = 20001
    // characters, all of which must come back.
    EXPECT_EQ(got.error(), "formula nesting too deep in formula `" + deep + "`") << k.open;
    // A hundred levels of the same construct must still convert, so a limit that is too tight for
    // any one kind shows up here. Only success is checked, not the markup.
    const std::string fine = repeat(k.open, 100) + "a" + repeat(k.close, 100);
    EXPECT_TRUE(latex_to_omml_children(fine).ok()) << k.open;
  }
  // The limit counts elements: 255 groups around one letter are 256.
  EXPECT_TRUE(latex_to_omml_children(repeat("{", 255) + "a" + repeat("}", 255)).ok());
  // One more group makes 257 elements with the letter and must fail. Together with the check
  // above, this pins the boundary from both sides.
  EXPECT_FALSE(latex_to_omml_children(repeat("{", 256) + "a" + repeat("}", 256)).ok());
}

}  // namespace
