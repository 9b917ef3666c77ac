// Inputs that could make a repair run away or cut a character.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "latex/preview_fix.h"
#include "platform/text.h"

namespace {

namespace pf = latex::preview_fix;

std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::string repaired(const std::string& text) { return pf::repair_imported_latex(text).value(); }

// The square-root repairs read runs of "f" and "i" as a garbled radical
// sign with nested repetitions; 100 KB of them must still come to an end.
TEST(Robustness, LongRunsOfRadicalLettersEnd) {
  const std::string run = repeat("fi", 50'000);
  EXPECT_EQ(repaired(run), run);
  EXPECT_EQ(pf::build_compiled_source(run, true), run);

  const std::string unmatched = "= ff" + run + " x";
  EXPECT_EQ(repaired(unmatched), unmatched);

  // The run is the radical sign; the last "f" is all the radicand there is,
  // and it goes with the sign's other letters.
  const std::string root = "\u00BC ff" + repeat("if", 50'000) + "; (1)";
  EXPECT_EQ(repaired(root), "= $\\sqrt{}$ (1)");
  EXPECT_EQ(pf::build_compiled_source(root, false), "= $\\sqrt{}$ (1)");
}

TEST(Robustness, ManyUnclosedGroupsStayLinear) {
  // Each \ensuremath and \includegraphics asks for the brace that closes
  // its group; none closes here.
  const std::string text = repeat("\\ensuremath{\\includegraphics{x_", 20'000);
  const std::string out = pf::build_compiled_source(text, false);
  EXPECT_TRUE(platform::text::is_valid_utf8(out));
  EXPECT_EQ(out, repeat("\\ensuremath{\\includegraphics{x\\_", 20'000));
}

// Random texts built from the pieces the repairs look for, multi-byte
// characters among them: every output is valid UTF-8.
TEST(Robustness, RandomTextsNeverSplitACharacter) {
  const std::vector<std::string> pieces = {
      "\\",  "\\\\", "$",  "$$", "\\$", "\\[", "\\]", "{", "}", "_", "^", "~", " ", "\n", "\r\n", "\t",
      "\\mathrm", "\\ensuremath{", "\\includegraphics[", "]", "\\text{", "\\emph{", "\\caption{",
      "\\alpha", "\\mu", "\\cdot", "\\leq", "\\Delta", "\\textn", "\\sum_{i=1}^{N}", "=", ",", ";", ".",
      "1", "23", "x", "N", "kg", "ff", "ii", "¼", "ð", "Þ", "（", "）", "，", "。", "、",
      "α", "Δ", "μ", "µ", "Ω", "Ω", "−", "√", "²", "₂", "𝛼", "𝑥", "中", "文", "\u3400", "한", "あ",
      "\u2061", "\u2709", "\uFE0F", "\U0001F4E7", "\xEF\xBB\xBF", "\x07", "\u0085",
      "\\documentclass{article}\n", "\\begin{document}\n", "\\usepackage{ctex}\n", "\\setCJKmainfont{X}\n",
      "\\IfFontExistsTF{PingFang SC}{\n", "\\title{", "\\date{\\Today}",
  };
  std::mt19937 rng(20240517);
  std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(1, 80);
  for (int round = 0; round < 1500; ++round) {
    std::string text;
    for (int n = length(rng); n > 0; --n) text += pieces[piece(rng)];
    ASSERT_TRUE(platform::text::is_valid_utf8(text));
    for (const std::string& out :
         {pf::build_compiled_source(text, false), pf::build_compiled_source(text, true), repaired(text),
          pf::ensure_cjk_fonts_aggressive(text)}) {
      ASSERT_TRUE(platform::text::is_valid_utf8(out)) << "input: " << text << "\noutput: " << out;
    }
  }
}

}  // namespace
