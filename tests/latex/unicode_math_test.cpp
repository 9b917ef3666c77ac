// Unicode math characters as commands, the Greek-command wrapping outside
// math, the script markers, \includegraphics paths and \mathrm units
// outside math.

#include <gtest/gtest.h>

#include <string>

#include "latex/sanitize.h"

namespace {

namespace s = latex::sanitize;

// One row gives a repair its text and the exact text that must come back. Rows where both are
// equal pin down what the repair must leave alone.
struct Case {
  const char* in;
  const char* out;
};

// The wrap holds only what the character itself becomes, so in "x²" the x stays outside and the
// root sign gets an empty group with its x after it. Characters that turn into plain text, such as
// the minus sign and the italic math letters, get no wrap. The superscript minus and ζ are not
// converted at all, which is why "10⁻³" changes only in its last character.
TEST(ReplaceUnicodeMath, RewritesCharactersAndWrapsThemOutsideMath) {
  const Case cases[] = {
      {"α", R"(\ensuremath{\alpha})"},
      {"\U0001D6FC", R"(\ensuremath{\alpha})"},
      {"\U0001D716", R"(\ensuremath{\varepsilon})"},
      {"\U0001D70D", R"(\ensuremath{\varsigma})"},
      {"Δ", R"(\ensuremath{\Delta})"},
      {"$Δ$", R"($\Delta$)"},
      {"x²", R"(x\ensuremath{^{2}})"},
      {"H₂O", R"(H\ensuremath{_{2}}O)"},
      {"10⁻³", "10⁻\\ensuremath{^{3}}"},
      {"a−b ≤ c", R"(a-b \ensuremath{\le} c)"},
      {"√x", R"(\ensuremath{\sqrt{}}x)"},
      {"φ ε", R"(\ensuremath{\varphi} \ensuremath{\varepsilon})"},
      {"\U0001D465 + \U0001D44C, \U0001D455", "x + Y, h"},
      {"ζ stays", "ζ stays"},
  };
  // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run reports each
  // failing row with its input.
  for (const Case& c : cases) EXPECT_EQ(s::replace_unicode_math(c.in), c.out) << c.in;
}

// A braced script goes into the wrap with its command, up to the matching brace, so \alpha_{i{j}}
// stays in one piece. Glued digits become a subscript and go in too: \pi2 gives \pi_{2}. The
// unbraced script in \alpha_1 stays outside, and its underscore is escaped as running text. Wraps
// already in the text take in the script or digits that follow them, and a doubled wrap becomes
// one.
TEST(ReplaceUnicodeMath, WrapsGreekCommandsOnlyOutsideMath) {
  const Case cases[] = {
      {R"(\alpha)", R"(\ensuremath{\alpha})"},
      {R"(\alpha_{ij} and \beta^{2})", R"(\ensuremath{\alpha_{ij}} and \ensuremath{\beta^{2}})"},
      {R"(\alpha_{i{j}})", R"(\ensuremath{\alpha_{i{j}}})"},
      {R"(\pi2)", R"(\ensuremath{\pi_{2}})"},
      {R"(\alpha_1)", R"(\ensuremath{\alpha}\_1)"},
      // Display math between doubled dollar signs is math too.
      {R"($\alpha$ and \[\beta\] and $$\gamma$$)", R"($\alpha$ and \[\beta\] and $$\gamma$$)"},
      // An escaped dollar sign opens no math.
      {R"(costs \$5, \alpha)", R"(costs \$5, \ensuremath{\alpha})"},
      // A line break with its spacing ("\\[2pt]") opens no math, and the
      // dollar sign after a line break is unescaped.
      {R"(A\\[2pt] \alpha x_1 \\$\beta_1$ \\\alpha)", R"(A\\[2pt] \ensuremath{\alpha} x\_1 \\$\beta_1$ \\\ensuremath{\alpha})"},
      {R"(\ensuremath{\alpha} \ensuremath{\beta}_{i} \ensuremath{\beta}2)",
       R"(\ensuremath{\alpha} \ensuremath{\beta_{i}} \ensuremath{\beta_{2}})"},
      {R"(\ensuremath{\ensuremath{x}})", R"(\ensuremath{x})"},
      // Longer commands are never cut.
      {R"(\usepackage{pifont}\Pisymbol{x} \numberline{2} \epsilon)",
       R"(\usepackage{pifont}\Pisymbol{x} \numberline{2} \ensuremath{\epsilon})"},
      {R"(\alphaBeta)", R"(\ensuremath{\alpha}\,\mathrm{Beta})"},
  };
  for (const Case& c : cases) EXPECT_EQ(s::replace_unicode_math(c.in), c.out) << c.in;
}

// A marker followed by a brace group counts as a script and is kept. A bare caret becomes \^{}
// with an empty group, because \^ is an accent command and would otherwise put its accent on the
// next letter. Markers that are already escaped gain no second backslash.
TEST(ReplaceUnicodeMath, EscapesBareScriptMarkersInRunningText) {
  const Case cases[] = {
      {"file_name and x^y", R"(file\_name and x\^{}y)"},
      {"a_{i} b^{2}", "a_{i} b^{2}"},
      {R"($a_b^c$ \[a_b\] \ensuremath{a_b})", R"($a_b^c$ \[a_b\] \ensuremath{a_b})"},
      {R"(\_ \^{} \# \% \&)", R"(\_ \^{} \# \% \&)"},
      // A line break before an underscore: the underscore gets escaped.
      {R"(line\\_next)", R"(line\\\_next)"},
      // A figure's path is the file's name: it stays as written.
      {R"(\includegraphics{fig_1.png})", R"(\includegraphics{fig_1.png})"},
      {R"(\includegraphics[width=0.5\linewidth]{img/a_b_c.pdf})",
       R"(\includegraphics[width=0.5\linewidth]{img/a_b_c.pdf})"},
      {R"(\includegraphics{fig\_1.png})", R"(\includegraphics{fig\_1.png})"},
      {"Plain text, nothing else.\n", "Plain text, nothing else.\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(s::replace_unicode_math(c.in), c.out) << c.in;
}

// Δ is written as a bare \Delta: a letter right after it must not join the
// command's name.
TEST(ReplaceUnicodeMath, KeepsALetterAfterDeltaApart) {
  // Only a letter needs the space, since a digit or a parenthesis ends a command name by itself.
  // The italic math x counts as a letter because it is written as a plain x.
  const Case cases[] = {
      {"Δx", R"(\ensuremath{\Delta} x)"},
      {"$Δx$", R"($\Delta x$)"},
      {"$Δ\U0001D465$", R"($\Delta x$)"},
      {"$Δ2$", R"($\Delta2$)"},
      {"$Δ(x)$", R"($\Delta(x)$)"},
  };
  for (const Case& c : cases) EXPECT_EQ(s::replace_unicode_math(c.in), c.out) << c.in;
}

// What is glued on decides the form: digits or a single letter become a subscript, while a longer
// run of letters becomes upright text after a thin space. This repair adds no \ensuremath, even
// outside math.
TEST(FixGreekCommandGlued, SplitsGluedDigitsAndLetters) {
  const Case cases[] = {
      {R"(\alpha12)", R"(\alpha_{12})"},
      {R"(\alphaBeta)", R"(\alpha\,\mathrm{Beta})"},
      {R"(\alphai,)", R"(\alpha_{i},)"},
      {R"(\alphai)", R"(\alpha_{i})"},
      {R"(\omegat \phix)", R"(\omega_{t} \phi_{x})"},
      {R"(\alphai\betaj\gammak)", R"(\alpha_{i}\beta_{j}\gamma_{k})"},
      // A name the text defines itself stays whole.
      {R"(\def\alphaxy{}\alphaxy \alphazw)", R"(\def\alphaxy{}\alphaxy \alpha\,\mathrm{zw})"},
      {R"(\alpha \beta_{1})", R"(\alpha \beta_{1})"},
      // Known longer commands that begin with a Greek name stay whole.
      {R"(\usepackage{siunitx,amssymb}\multicolumn{2}{c}{x} \numberline{1} \num{3.5} \pitchfork \phantom{x})",
       R"(\usepackage{siunitx,amssymb}\multicolumn{2}{c}{x} \numberline{1} \num{3.5} \pitchfork \phantom{x})"},
  };
  for (const Case& c : cases) EXPECT_EQ(s::fix_greek_command_glued(c.in), c.out) << c.in;
}

// The wrap reaches back over a number only across a tie: "2.5~" goes in whole, but before "\," or
// after "10^{5}" only the spacing does. Missing braces are not added here, so \mathrmkg is wrapped
// as it stands. In the last row the first wrap has already taken \cdot, so the second starts at
// \mathrm.
TEST(FixMathrmOutsideMathMode, WrapsUnitExpressionsWithTheirNumber) {
  const Case cases[] = {
      {R"(5~\mathrm{mg}~\mathrm{L}^{-1})", R"(\ensuremath{5~\mathrm{mg}~\mathrm{L}^{-1}})"},
      {R"($5~\mathrm{mg}~\mathrm{L}^{-1}$)", R"($5~\mathrm{mg}~\mathrm{L}^{-1}$)"},
      {R"(t = 5\,\mathrm{s})", R"(t = 5\ensuremath{\,\mathrm{s}})"},
      {R"(the mass 2.5~\mathrm{kg})", R"(the mass \ensuremath{2.5~\mathrm{kg}})"},
      {R"(3\times10^{5}~\mathrm{m})", R"(3\times10^{5}\ensuremath{~\mathrm{m}})"},
      {R"(x\times\mathrm{m})", R"(x\ensuremath{\times\mathrm{m}})"},
      {R"(\mathrm{mol}~\cdot~\mathrm{L}^{-1} left)", R"(\ensuremath{\mathrm{mol}~\cdot~\mathrm{L}^{-1}} left)"},
      {R"(\mathrm{kg}~\mathrm{m}^{-3}.)", R"(\ensuremath{\mathrm{kg}~\mathrm{m}^{-3}}.)"},
      {R"(\mathrmkg)", R"(\ensuremath{\mathrmkg})"},
      {R"(\[\mathrm{d}x\] \ensuremath{\mathrm{m}} \includegraphics{\mathrm{x}})",
       R"(\[\mathrm{d}x\] \ensuremath{\mathrm{m}} \includegraphics{\mathrm{x}})"},
      {R"(\ensuremath{\alpha}\mathrm{m})", R"(\ensuremath{\alpha}\mathrm{m})"},
      {R"(a\\[1ex] 5~\mathrm{kg})", R"(a\\[1ex] \ensuremath{5~\mathrm{kg}})"},
      // A wrap never reaches back into the one before it.
      {R"(\mathrm{a}~\cdot\mathrm{b})", R"(\ensuremath{\mathrm{a}~\cdot}\ensuremath{\mathrm{b}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(s::fix_mathrm_outside_math_mode(c.in), c.out) << c.in;
}

// A tie is taken only when a unit or \cdot follows it, and a script only when its brace closes.
TEST(MathrmUnitExprEnd, TakesScriptsTiesAndFollowingUnits) {
  // Both positions are byte offsets from the start of the text, and the end is one past the last
  // byte of the expression.
  struct EndCase {
    const char* text;
    std::size_t pos;
    std::size_t end;
  };
  // In the first row \mathrm{kg} ends at 11, the tie at 12, \mathrm{m} at 22 and the exponent at
  // 27. In the third the open exponent is left out, so the end stays at 10. In the sixth the start
  // is 2 and the end 16, before a tie that leads to no unit.
  const EndCase cases[] = {
      {R"(\mathrm{kg}~\mathrm{m}^{-3} rest)", 0, 27},
      {R"(\mathrm{mol}~\cdot~\mathrm{L}^{-1})", 0, 34},
      {R"(\mathrm{m}^{2)", 0, 10},
      {R"(\mathrm{m)", 0, 8},
      {R"(\mathrmkg+)", 0, 9},
      {R"(x \mathrm{s}_{0}~x)", 2, 16},
      {R"(\math)", 0, 5},
  };
  for (const EndCase& c : cases) EXPECT_EQ(s::mathrm_unit_expr_end(c.text, c.pos), c.end) << c.text;
}

TEST(Literals, EnsuremathAndIncludegraphicsExtents) {
  EXPECT_EQ(s::take_ensuremath_literal(R"(x \ensuremath{a{b}} y)", 2), R"(\ensuremath{a{b}})");
  // Text between the command and its first brace is kept as part of the literal.
  EXPECT_EQ(s::take_ensuremath_literal(R"(\ensuremath x{a} y)", 0), R"(\ensuremath x{a})");
  // The only closing brace ends the inner group, so the outer one stays open and there is no
  // literal.
  EXPECT_EQ(s::take_ensuremath_literal(R"(\ensuremath{a{b})", 0), std::nullopt);
  EXPECT_EQ(s::take_ensuremath_literal(R"(\ensuremath)", 0), std::nullopt);
  // The command must stand exactly at the given position; the text after it is not searched.
  EXPECT_EQ(s::take_ensuremath_literal(R"(x \ensuremath{a})", 0), std::nullopt);
  EXPECT_EQ(s::take_includegraphics_literal(R"(\includegraphics[width=1cm]{a_b.png} x)", 0),
            R"(\includegraphics[width=1cm]{a_b.png})");
  EXPECT_EQ(s::take_includegraphics_literal(R"(\includegraphics{a{b}c}d)", 0), R"(\includegraphics{a{b}c})");
  // The option bracket never closes, so the complete brace group after it does not count.
  EXPECT_EQ(s::take_includegraphics_literal(R"(\includegraphics[width=1cm{a.png})", 0), std::nullopt);
  EXPECT_EQ(s::take_includegraphics_literal(R"(\includegraphics)", 0), std::nullopt);
}

TEST(MergeAndCollapse, MoveScriptsInsideAndUnnest) {
  EXPECT_EQ(s::merge_ensuremath_subscript_outside(R"(\ensuremath{\alpha}_{i} \ensuremath{\Omega}^{2} \ensuremath{\pi}12)"),
            R"(\ensuremath{\alpha_{i}} \ensuremath{\Omega^{2}} \ensuremath{\pi_{12}})");
  // One call removes all the doubled levels, not just one.
  EXPECT_EQ(s::collapse_nested_ensuremath(R"(\ensuremath{\ensuremath{\ensuremath{x}}})"), R"(\ensuremath{x})");
  // The inner wrap stays because it is not the whole content of the outer one: the b follows it.
  EXPECT_EQ(s::collapse_nested_ensuremath(R"(\ensuremath{\ensuremath{a}b})"), R"(\ensuremath{\ensuremath{a}b})");
}

}  // namespace
