// The sanitizer: its own passes and the order of the whole chain.

#include <gtest/gtest.h>

#include <string>

#include "latex/sanitize.h"
#include "repair_cases.h"

namespace {

namespace s = latex::sanitize;
using latex_tests::expect_repairs;

TEST(Sanitizer, InvisibleCharactersGo) {
  using namespace std::string_literals;
  expect_repairs({
      {s::strip_bom_and_control_chars, "", ""},
      {s::strip_bom_and_control_chars, "\xEF\xBB\xBF", ""},
      {s::strip_bom_and_control_chars, "\xEF\xBB\xBF" "a\xEF\xBB\xBF", "a\xEF\xBB\xBF"},
      {s::strip_bom_and_control_chars, "a\x07" "b\x7F" "c\u0085d\x01\x1F\u009F"s + "\0e"s, "abcde"},
      {s::strip_bom_and_control_chars, "a\tb\nc\r\nd\u00A0e\u00A1", "a\tb\nc\r\nd\u00A0e\u00A1"},
      {s::strip_function_application_mark, "f\u2061(x) $\\sin\u2061x$", "f(x) $\\sinx$"},
      {s::strip_mail_symbols, "a\u2709b \U0001F4E7 $x\u2709$ \u2764\uFE0F", "ab  $x$ \u2764"},
  });
}

TEST(Sanitizer, CaptionsAndEmptyEmphasis) {
  expect_repairs({
      {s::fix_caption_internal_newlines, "\\caption{A long\n  caption\r\n text }", "\\caption{A long caption text}"},
      {s::fix_caption_internal_newlines, "\\caption  {Two\nlines}", "\\caption{Two lines}"},
      {s::fix_caption_internal_newlines, "\\caption {one   line}", "\\caption {one   line}"},
      // Only the part before the first closing brace is matched and joined.
      {s::fix_caption_internal_newlines, "\\caption{A \\textbf{b}\nc}", "\\caption{A \\textbf{b}\nc}"},
      {s::fix_caption_internal_newlines, "\\caption{A\n\\textbf{b} c}", "\\caption{A \\textbf{b} c}"},
      {s::drop_empty_emph, "a\\emph{ }b\\emph{}c\\emph{  }d", "abc\\emph{  }d"},
  });
}

TEST(Sanitizer, RunsTheRepairsInOrder) {
  expect_repairs({
      {s::sanitize_latex_source_for_preview_compile, "", ""},
      {s::sanitize_latex_source_for_preview_compile, "Plain text.\n\n$x^2$\n", "Plain text.\n\n$x^2$\n"},
      // The braces come first, then the wrap outside math sees the unit.
      {s::sanitize_latex_source_for_preview_compile, "5~\\mathrmkg and $5~\\mathrmkg$",
       "\\ensuremath{5~\\mathrm{kg}} and $5~\\mathrm{kg}$"},
      {s::sanitize_latex_source_for_preview_compile, "$\\mathrm\\mathrm\\mathrm\\hbar + \\mathrm23$",
       "$\\hbar + \\mathrm{2}3$"},
      // A symbol after a backslash becomes a command; the last step then
      // splits the letter glued to it.
      {s::sanitize_latex_source_for_preview_compile, "$\\\u03B1i, \\muL$", "$\\alpha_{i}, \\mu L$"},
      {s::sanitize_latex_source_for_preview_compile, "$\\text{\\epsilon}$ and \\text{\\epsilon}",
       "$\\varepsilon$ and \\varepsilon"},
      {s::sanitize_latex_source_for_preview_compile, "\\textn, \\emph{}x\\caption{a\nb}",
       "\\text{n}, x\\caption{a b}"},
  });
}

// These literal repairs bring their own dollar signs; inside math they
// write the formula without them, which would close the math there.
TEST(Sanitizer, FormulaLiteralsRespectMath) {
  expect_repairs({
      {s::sanitize_latex_source_for_preview_compile, "a \\text{\\delta} b", "a $\\delta$ b"},
      {s::sanitize_latex_source_for_preview_compile, "$x+\\text{\\delta}$", "$x+\\delta$"},
      {s::sanitize_latex_source_for_preview_compile, "\\[x+\\text{\\\\delta}\\] \\text{\\\\delta}",
       "\\[x+\\delta\\] $\\delta$"},
      {s::sanitize_latex_source_for_preview_compile, "the \\Deltat step and $\\Deltar=\\DeltaR$",
       "the $\\Delta t$ step and $\\Delta r=\\Delta R$"},
      {s::sanitize_latex_source_for_preview_compile, "\\$ \\Deltar", "\\$ $\\Delta r$"},
      {s::sanitize_latex_source_for_preview_compile, "a\\\\[1ex] \\Deltar $\\Deltar$", "a\\\\[1ex] $\\Delta r$ $\\Delta r$"},
  });
}

// The repairs that would cut longer commands leave them whole: the kernel's
// and those of the packages the text loads.
TEST(Sanitizer, KeepsLongerCommandsWhole) {
  const std::string text =
      "\\usepackage{amssymb}\\multicolumn{2}{c}{$a\\cdots b$} \\phantom{x} \\numberline{1} \\pitchfork "
      "$a \\leqslant b \\simeq c \\pmod{3}$\n";
  EXPECT_EQ(s::sanitize_latex_source_for_preview_compile(text), text);
}

}  // namespace
