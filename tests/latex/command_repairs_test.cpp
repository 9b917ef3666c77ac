// The repairs of command names and symbols: \mathrm artefacts, \textn,
// Unicode symbols after a backslash, and commands glued to letters.

#include <gtest/gtest.h>

#include <string>

#include "latex/sanitize.h"
#include "latex/tex_names.h"
#include "repair_cases.h"

namespace {

namespace s = latex::sanitize;
using latex_tests::expect_repairs;

TEST(MathrmRepairs, BraceUnwrapAndDrop) {
  expect_repairs({
      {s::brace_mathrm_letter_run, R"(\mathrmabc)", R"(\mathrm{abc})"},
      {s::brace_mathrm_letter_run, R"(\mathrmdx2 and \mathrmK)", R"(\mathrm{dx2} and \mathrm{K})"},
      {s::brace_mathrm_letter_run, R"(\mathrm{abc} \mathrm abc \mathrm2)", R"(\mathrm{abc} \mathrm abc \mathrm2)"},
      {s::drop_mathrm_before_slash, R"(\mathrm{/\Omega} \mathrm{/\mu} \mathrm /s \mathrm/)", R"(/\Omega /\mu /s /)"},
      {s::unwrap_mathrm_symbols, R"(\mathrm\alpha \mathrm\infty \mathrm\int \mathrm\in)", R"(\alpha \infty \int \in)"},
      {s::unwrap_mathrm_symbols, "\\mathrm\u03BC \\mathrm\u00B5 \\mathrm\u03A9 \\mathrm\u2126 \\mathrm\u0394", R"(\mu \mu \Omega \Omega \Delta)"},
      {s::unwrap_mathrm_symbols, "\\mathrm μ", "\\mathrm μ"},
      {s::unwrap_mathrm_symbols, R"(\mathrm\textasciicircum{}2 \mathrm\textasciicircum 3 \text{\textasciicircum{}})",
       R"(\mbox{^}2 \mbox{^} 3 \mbox{^})"},
      {s::unwrap_mathrm_symbols, R"(\mathrm\hbar)", R"(\mathrm\hbar)"},
      {s::unwrap_mathrm_before_ascii_math_commands, R"(\mathrm\hbar \mathrm\@x)", R"(\hbar \@x)"},
      // A chain loses two links a pass: three need two passes.
      {s::unwrap_mathrm_before_ascii_math_commands, R"(\mathrm\mathrm\mathrm\foo)", R"(\foo)"},
      {s::brace_mathrm_digit, R"(\mathrm23 \mathrm{4})", R"(\mathrm{2}3 \mathrm{4})"},
  });
}

TEST(TextnCommand, BecomesTextNUnlessALongerCommand) {
  expect_repairs({
      {s::fix_textn_command, R"(a\textn)", R"(a\text{n})"},
      {s::fix_textn_command, R"(\textn x \textn1 \textn{)", R"(\text{n} x \text{n}1 \text{n}{)"},
      {s::fix_textn_command, R"(\textnormal{x} \textnu \textnormalx)", R"(\textnormal{x} \textnu \textnormalx)"},
  });
}

TEST(EscapedUnicodeSymbols, BecomeTheirCommands) {
  expect_repairs({
      {s::replace_escaped_unicode_symbols, "\\α+\\β", R"(\alpha+\beta)"},
      // No space is added: the letter after the symbol joins the command.
      {s::replace_escaped_unicode_symbols, "\\αx", R"(\alphax)"},
      // In a doubled backslash the second one takes the symbol.
      {s::replace_escaped_unicode_symbols, "\\\\α", R"(\\alpha)"},
      {s::replace_escaped_unicode_symbols, "\\\u03A9 \\\u2126 \\ϵ \\ς \\ϕ \\⋅ \\≤ \\⊆", R"(\Omega \Omega \varepsilon \sigma \phi \cdot \le \subseteq)"},
      {s::replace_escaped_unicode_symbols, "\\ℏ \\Α \\ο α \\", "\\ℏ \\Α \\ο α \\"},
  });
}

TEST(GluedCommands, GetASpaceBeforeTheLetter) {
  expect_repairs({
      {s::fix_mu_concatenated_latin_letters, R"(\muL \mum)", R"(\mu L \mu m)"},
      {s::fix_cdot_concatenated_latin_letters, R"(a\cdotx)", R"(a\cdot x)"},
      {s::fix_times_concatenated_latin_letters, R"(2\timesA)", R"(2\times A)"},
      {s::fix_glued_relation_commands, R"(\leN \geN \leqN \neqx \approxy \pm@)", R"(\le N \ge N \leq N \neq x \approx y \pm @)"},
      {s::fix_glued_relation_commands, R"(\notinA \equivB \simx \subseteqC \supseteqD)",
       R"(\notin A \equiv B \sim x \subseteq C \supseteq D)"},
  });
}

// The glued-letter repairs would cut longer commands that begin with the
// names they look for; known ones stay whole.
// Names that the kernel or a package the text loads defines (the installed
// TeX is read; see tex_names_test.cpp for the names a document defines).
TEST(GluedCommands, SpareKnownLongerCommands) {
  if (latex::tex_names::installed().empty()) GTEST_SKIP() << "no TeX installation";
  expect_repairs({
      {s::fix_mu_concatenated_latin_letters, R"(\usepackage{multirow}\multicolumn{2}{c}{x} \multirow{2}{*}{y})",
       R"(\usepackage{multirow}\multicolumn{2}{c}{x} \multirow{2}{*}{y})"},
      {s::fix_cdot_concatenated_latin_letters, R"(a\cdots b \cdotp)", R"(a\cdots b \cdotp)"},
      {s::fix_glued_relation_commands, R"(\usepackage{amsmath,amssymb}a\leqslant b\geqslant c\simeq d\pmod{3}\pmb{x})",
       R"(\usepackage{amsmath,amssymb}a\leqslant b\geqslant c\simeq d\pmod{3}\pmb{x})"},
      {s::fix_glued_relation_commands, R"(\usepackage{amssymb}\approxeq \subseteqq \leqq)",
       R"(\usepackage{amssymb}\approxeq \subseteqq \leqq)"},
      // Without the package that defines it, a name is taken apart.
      {s::fix_mu_concatenated_latin_letters, R"(\multirow)", R"(\mu ltirow)"},
  });
}

}  // namespace
