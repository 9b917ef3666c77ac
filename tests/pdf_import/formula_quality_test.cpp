// The checks that decide whether LaTeX rebuilt from a text layer becomes an
// editable formula.

#include "pdf_import/formula_quality.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using pdf_import::formula_quality::validate_formula_latex;

// Folds the result into one string, "ok" or the error text, so accepted and refused formulas can
// share one table.
std::string verdict(const std::string& latex) {
  auto r = validate_formula_latex(latex);
  return r ? "ok" : r.error();
}

// `s` lengthened to `bytes` with "+x+x…", which no rule minds.
std::string padded_to(std::string s, std::size_t bytes) {
  while (s.size() < bytes) s += s.size() % 2 ? 'x' : '+';
  // One byte is added at a time, so the length is exactly `bytes`; a string already that long
  // comes back unchanged. The choice by odd or even length makes the two characters alternate.
  return s;
}

// Used to reach the length limit exactly: 819 times the five bytes of \beta is 4095, so one more
// letter gives the allowed 4096 and two give 4097.
std::string repeated(const std::string& piece, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += piece;
  return s;
}

// The checks run in a fixed order and the first that fails gives the message, so the wanted text
// also pins the order. A lone "x" has no math structure either, yet is reported as empty. When a
// rule is added or moved, inputs that break several rules may change their message.
TEST(FormulaQuality, RulesInOrder) {
  const std::string good = "\\alpha + \\beta";
  // Many cases come in pairs on both sides of a limit. Sixteen equal characters in a row are
  // refused and fifteen pass. Three tildes are refused in 59 bytes and pass in 60, while six are
  // refused even in 301. One spaced-out text group passes, two do not. Three separate "ffi" pass,
  // but four, or three run together, are refused. A one-letter start before a row break is refused
  // with a long rest and passes with a short one.
  struct Case {
    std::string latex;
    std::string want;
  } cases[] = {
      {"", "formula LaTeX empty"},
      {"   \t\n", "formula LaTeX empty"},
      {"x", "formula LaTeX empty"},
      {"\u03b1", "formula LaTeX lacks math structure"},  // two bytes pass rule 1
      {repeated("\\beta", 819) + "x", "ok"},  // 4096 bytes
      {repeated("\\beta", 819) + "xy", "formula LaTeX implausibly long"},
      {"\\alpha [][] \\beta", "formula LaTeX contains unknown placeholder tokens"},
      {"\\alpha" + std::string(16, '-') + "\\beta", "formula LaTeX contains repeated-token garbage"},
      {"\\alpha" + std::string(15, '-') + "\\beta", "ok"},
      {"\\alpha" + std::string(16, ' ') + "\\beta", "formula LaTeX contains repeated-token garbage"},
      {padded_to("\\alpha~\\beta~\\gamma~\\delta", 58) + "x", "formula LaTeX contains excessive tilde-separated noise"},
      {padded_to("\\alpha~\\beta~\\gamma~\\delta", 59) + "x", "ok"},
      {padded_to("\\a~\\b~\\c~\\d~\\e~\\f~\\g", 300) + "x", "formula LaTeX contains excessive tilde-separated noise"},
      {"\\mathrm{a b} + \\text{x y z}", "formula LaTeX contains fragmented text-token noise"},
      {"\\mathrm{a b} + \\beta", "ok"},
      {"\\mathrm{abc de} + \\text { x y } + \\beta", "ok"},
      {"\\alpha ffi ffi ffi ffi", "formula LaTeX contains repeated ligature decode noise"},
      {"\\alpha FFIFFIFFI", "formula LaTeX contains repeated ligature decode noise"},
      {"\\alpha ffi ffi ffi \\beta", "ok"},
      {"a \\\\ \\alpha + \\beta + \\gamma + \\delta", "formula LaTeX starts with a detached text-layer fragment"},
      {"ab \\\\ x", "ok"},
      {"\\alpha = mail@example.org", "formula LaTeX looks like flattened text-layer garbage"},
      {"\\alpha ./ \\beta", "formula LaTeX looks like flattened text-layer garbage"},
      {"\\alpha eex2 \\beta", "formula LaTeX looks like flattened text-layer garbage"},
      {"\\alpha Epol./ \\beta", "formula LaTeX looks like flattened text-layer garbage"},
      {"\\alpha ab12= \\beta", "formula LaTeX looks like flattened text-layer garbage"},
      {"\\alpha Nh3 \\beta", "formula LaTeX looks like flattened text-layer garbage"},
      {"\\alpha Nh\u0663 \\beta", "formula LaTeX looks like flattened text-layer garbage"},  // Arabic-Indic digit
      {"a b c d \\\\ e f g h \\alpha", "formula LaTeX looks like flattened text-layer garbage"},
      {"a_{1} b_{2} c d \\\\ e f g h i j \\alpha", "ok"},  // two subscripts: not a flattened matrix
      {"\\frac{a}{b} \\cdot alpha beta gamma delta epsilon zeta theta iota kappa lambda sigma omega", "ok"},
      {"\\sum \\cdot alpha beta gamma delta epsilon zeta theta iota kappa lambda sigma omega",
       "formula LaTeX looks like flattened text-layer garbage"},
      {"\\alpha \\beta Nature Materials", "formula LaTeX contains prose or citation text"},
      {"\\alpha doi:10.1000 \\beta", "formula LaTeX contains prose or citation text"},
      {"x + y", "formula LaTeX lacks math structure"},
      {"x^{2}", "formula LaTeX lacks math structure"},
      {"\\frac{a}{b}", "formula LaTeX lacks math structure"},
      {good, "ok"},
      {"a \\\\ b", "ok"},  // one row break scores 4
  };
  // The message shows just the first 80 bytes, which keeps the cases of about 4096 bytes readable.
  for (const Case& c : cases) EXPECT_EQ(verdict(c.latex), c.want) << c.latex.substr(0, 80);
}

}  // namespace
