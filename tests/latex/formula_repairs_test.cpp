// Formulas damaged by Word and PDF import, and the dollar-sign and CJK
// repairs.

#include <gtest/gtest.h>

#include <string>

#include "latex/sanitize.h"
#include "repair_cases.h"

namespace {

namespace s = latex::sanitize;
using latex_tests::expect_repairs;

// The Word repairs depend on context: a\_{i} loses its backslash between \[ and \] but keeps it in
// $...$ and in prose, and a \[ with no closing \] changes nothing. Likewise min{ and max{ gain a
// backslash inside dollar math, while w=max{d} in prose stays.
TEST(FormulaRepairs, WordImportArtefacts) {
  // A unit after a number loses its \emph when it is one letter, so 5\emph{g} becomes 5g but
  // 3\emph{kg} stays.
  expect_repairs({
      {s::fix_word_escapes_in_display_math, R"(\[a\_{i}+b\^{2}\] and $a\_{i}$ and c\_{j})",
       R"(\[a_{i}+b^{2}\] and $a\_{i}$ and c\_{j})"},
      {s::fix_word_escapes_in_display_math, "\\[\n x\\_{1}\n\\] \\[y\\^{2}\\]", "\\[\n x_{1}\n\\] \\[y^{2}\\]"},
      {s::fix_word_escapes_in_display_math, R"(\[ a\_{i} without end)", R"(\[ a\_{i} without end)"},
      {s::fix_word_import_min_max_in_math, R"($y=min{a,b}$ and $z=max{c}$ but w=max{d})",
       R"($y=\min{a,b}$ and $z=\max{c}$ but w=max{d})"},
      {s::fix_word_import_min_max_in_math, R"($$y=min{a}$$)", R"($$y=\min{a}$$)"},
      {s::fix_digit_emph_single_letter, R"(5\emph{g}, 2.5\emph{m} and 3\emph{kg})", R"(5g, 2.5m and 3\emph{kg})"},
      {s::fix_mangled_percent_text_subscript, R"(x\_\{\%text\{max\}\} y\_\{text\{a\}\} z\_\{\text\{b\}\})",
       R"(x_{\text{max}} y_{\text{a}} z_{\text{b}})"},
  });
}

// The run-together j=14 is read as the range 1 to 4 and split off as its own formula, joined by a
// full-width comma. ASCII and full-width parentheses both come back as they were. Where the range
// is already written out, just its missing opening dollar is added.
TEST(FormulaRepairs, ConstraintGlitchKeepsItsParentheses) {
  expect_repairs({
      {s::fix_pdf_import_j14_constraint_glitch, R"(($j=14N_{j}\leq N_{max}^{a}$))",
       R"(($1\leq j\leq 4$，$N_{j}\leq N_{max}^{\text{a}}$))"},
      {s::fix_pdf_import_j14_constraint_glitch, R"(（$j=14N_{j}\leq  N_{max}^{b,c}$）)",
       R"(（$1\leq j\leq 4$，$N_{j}\leq N_{max}^{\text{b,c}}$）)"},
      {s::fix_pdf_import_j14_constraint_glitch, R"((1\leq j\leq 4$ and （1\leq j\leq 4$)",
       R"(($1\leq j\leq 4$ and （$1\leq j\leq 4$)"},
      {s::fix_pdf_import_j14_constraint_glitch, R"(\text{j(j=1,2,3,4)})", R"(j\in\{1,2,3,4\})"},
  });
}

// In i=1Nw_{i}^{2} the N becomes the upper limit and w_{i}^{2} the summand, whereas in maxk=1K_{j}
// the whole K_{j} is the limit.
TEST(FormulaRepairs, SumsInDisplayBlocks) {
  // TeX rejects two subscripts or two superscripts on one base. So the stray _{k} after ^{N} moves
  // into the limit as N_{k}, and ^{nX_{i}}^{2} is split so that the limit keeps n and X_{i} takes
  // the square. These two repairs also work outside display blocks.
  expect_repairs({
      {s::fix_corrupted_sum_notation_in_display_math, R"(\[Z=maxk=1K_{j}\])", R"(\[Z=\max\sum_{k=1}^{K_{j}}\])"},
      {s::fix_corrupted_sum_notation_in_display_math, R"(\[S=i=1Nw_{i}^{2}\])", R"(\[S=\sum_{i=1}^{N} w_{i}^{2}\])"},
      {s::fix_corrupted_sum_notation_in_display_math, R"(\[y=k=1nX_{k}\])", R"(\[y=\sum_{k=1}^{n} X_{k}\])"},
      {s::fix_corrupted_sum_notation_in_display_math, R"(\[w_{d}=w_{d}=x\])", R"(\[\overline{w}_{d}=x\])"},
      {s::fix_corrupted_sum_notation_in_display_math, R"(\[\sum_{i=1}^{N}_{k}\])", R"(\[\sum_{i=1}^{N_{k}}\])"},
      // Outside display blocks the sum repairs leave the text alone.
      {s::fix_corrupted_sum_notation_in_display_math, R"(S=i=1Nw_{i}^{2} and maxk=1K)", R"(S=i=1Nw_{i}^{2} and maxk=1K)"},
      {s::fix_double_subscript_after_sum, R"($\sum_{i=1}^{N}_{k}$)", R"($\sum_{i=1}^{N_{k}}$)"},
      {s::fix_double_superscript_after_sum, R"(\sum_{i=1}^{nX_{i}}^{2} \sum_{j=1}^{Nw_{j}}^{3})",
       R"(\sum_{i=1}^{n} X_{i}^{2} \sum_{j=1}^{N} w_{j}^{3})"},
  });
}

// A radicand of 2D followed by p dW yields the full step formula, in either letter case; another
// radicand, such as a+b, yields a plain root. The last row shows that ð12Þ becomes (12) even where
// the root before it is left alone.
TEST(FormulaRepairs, GarbledSquareRootsAndEquationNumbers) {
  expect_repairs({
      {s::fix_corrupted_pdf_sqrt_artifact, R"(\Deltar ¼ ffiffiffiffiffiffi 2D p dW; ð3Þ)",
       R"($\Delta r = \sqrt{2D\Delta t}\,\mathrm{d}W$ (3))"},
      {s::fix_corrupted_pdf_sqrt_artifact, R"(step x ¼ ffiffi 2D p dW; (4))",
       R"(step x$\Delta r = \sqrt{2D\Delta t}\,\mathrm{d}W$ (4))"},
      {s::fix_corrupted_pdf_sqrt_artifact, R"(Δr ¼ FFIFFI 2d P dw; ð7Þ)", R"($\Delta r = \sqrt{2D\Delta t}\,\mathrm{d}W$ (7))"},
      {s::fix_corrupted_pdf_sqrt_artifact, R"(y = ffiffi a+b ; ð5Þ)", R"(y = $\sqrt{a+b}$ (5))"},
      {s::fix_corrupted_pdf_sqrt_artifact, R"(=ffii 2D p dW;(1))", R"($\sqrt{2D\Delta t}\,\mathrm{d}W$ (1))"},
      {s::fix_corrupted_pdf_sqrt_artifact, R"(= ffi \alpha ; (2) and ð12Þ)", R"(= ffi \alpha ; (2) and (12))"},
  });
  // At 81 characters the radicand is too long to be repaired, so a stray "= ffi" cannot swallow a
  // long stretch of prose up to a later semicolon.
  const std::string long_radicand = "= ffi " + std::string(81, 'a') + "; (9)";
  EXPECT_EQ(s::fix_corrupted_pdf_sqrt_artifact(long_radicand), long_radicand);
}

// The escaped dollar in front triggers the repair: it becomes a plain one, the doubled dollars
// shrink to one on each side, and spaces next to them go.
TEST(DollarRepairs, DoubledAndEscapedDollarsAroundEnsuremath) {
  expect_repairs({
      {s::fix_broken_double_dollar_ensuremath, R"(\$$\ensuremath{\alpha}$$)", R"($\ensuremath{\alpha}$)"},
      {s::fix_broken_double_dollar_ensuremath, R"(\$$ \ensuremath{\alpha}  $$)", R"($\ensuremath{\alpha}$)"},
      {s::fix_broken_double_dollar_ensuremath, R"(\$ $\ensuremath{\alpha}$$)", R"($\ensuremath{\alpha}$)"},
      {s::fix_broken_double_dollar_ensuremath, R"(\$$\ensuremath{\mathrm{x}}$$)", R"($\ensuremath{\mathrm{x}}$)"},
      {s::fix_broken_double_dollar_ensuremath, R"(\$\ensuremath{a} b)", R"($\ensuremath{a} b)"},
      // Display math between doubled dollar signs keeps its closing pair.
      {s::fix_broken_double_dollar_ensuremath, R"($$a^{2}$$ and $$\frac{1}{2}$$)", R"($$a^{2}$$ and $$\frac{1}{2}$$)"},
      {s::fix_broken_double_dollar_ensuremath, R"($$\ensuremath{x}$$)", R"($$\ensuremath{x}$$)"},
  });
}

// A dollar between two digits counts as a closing one when Chinese text directly follows the
// second digit, so 5$2a and 5$2 with a space after it stay. In 12$3$4中 the match 12$3 uses up the
// 3, leaving no digit in front of $4中.
TEST(DollarRepairs, ValuesBeforeChineseText) {
  // An already closed $x=5$ gets no second dollar, and \$ before ASCII punctuation stays escaped
  // because it may be a real currency sign.
  expect_repairs({
      {s::fix_math_dollar_before_digit_cjk, "3.5$2中", "3.5$，2中"},
      {s::fix_math_dollar_before_digit_cjk, "2x$3中", "2x$，3中"},
      {s::fix_math_dollar_before_digit_cjk, "5$2a 5$2 中 5$2", "5$2a 5$2 中 5$2"},
      // The first match is kept and the search goes on after it.
      {s::fix_math_dollar_before_digit_cjk, "12$3$4中", "12$3$4中"},
      {s::fix_unclosed_math_before_cjk_digit_comma, "$a=5,3中", "$a=5$，3中"},
      {s::fix_unclosed_math_before_cjk_digit_comma, "$a=5.2m，3中", "$a=5.2m$，3中"},
      {s::fix_unclosed_math_before_cjk_digit_comma, "$a=5,3x $x=5$,3中", "$a=5,3x $x=5$,3中"},
      {s::fix_trailing_escaped_dollar_before_cjk_punct, R"(=5\$，=6\$。=7\$；=2.5m\$、)", "=5$，=6$。=7$；=2.5m$、"},
      {s::fix_trailing_escaped_dollar_before_cjk_punct, R"(=5\$, =6\$.)", R"(=5\$, =6\$.)"},
      {s::wrap_d_text_subscript_math_fragment, R"(有 d_{\text{max}}=5.0m\$ 的)", R"(有 $d_{\text{max}}=5.0m$ 的)"},
      {s::wrap_d_text_subscript_math_fragment, R"(d_{\text{a}}=1\$ and $d_{\text{a}}=1\$)",
       R"(d_{\text{a}}=1\$ and $d_{\text{a}}=1\$)"},
  });
}

// Math fonts usually lack Chinese glyphs, so script contents move into \text. Scripts already
// boxed by \text or \mbox are not wrapped twice, and braces without ^ or _ are no script.
TEST(DollarRepairs, ChineseInScriptsGoesIntoText) {
  expect_repairs({
      {s::wrap_cjk_in_script_braces, "x^{中文} y_{最大值}", "x^{\\text{中文}} y_{\\text{最大值}}"},
      {s::wrap_cjk_in_script_braces, "x^{\u3400}", "x^{\\text{\u3400}}"},
      {s::wrap_cjk_in_script_braces, R"(x_{\text{中}} x_{\mbox{中}} {中文} x_{abc})", R"(x_{\text{中}} x_{\mbox{中}} {中文} x_{abc})"},
  });
}

}  // namespace
