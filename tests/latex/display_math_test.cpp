// Display-math environments count as math for the source repairs: their
// bodies keep "^", "_" and Greek commands as written, while text around
// them is repaired as before.

#include <gtest/gtest.h>

#include <string>

#include "latex/preview_fix.h"

namespace {

namespace pf = latex::preview_fix;

// Leaves out the preamble, which the repairs may extend, so that only the body is compared. The
// text must contain \begin{document}: otherwise substr gets npos and throws.
std::string body_of(const std::string& compiled) {
  const std::size_t start = compiled.find("\\begin{document}");
  return compiled.substr(start);
}

// Each block holds "^", "_" and Greek commands, which would be changed in plain text. The starred
// names have to be recognised as well.
TEST(DisplayMathEnvironments, BodiesStayAsWritten) {
  const char* envs[] = {"equation", "equation*", "align", "align*", "gather", "multline*", "eqnarray", "displaymath"};
  for (const char* env : envs) {
    const std::string block = std::string("\\begin{") + env + "}\n  E(\\theta) = \\kappa \\nabla^2 u + x_0\n\\end{" +
                              env + "}\n";
    const std::string doc = "\\documentclass{article}\n\\begin{document}\n" + block + "\\end{document}\n";
    EXPECT_EQ(body_of(pf::build_compiled_source(doc, false)), "\\begin{document}\n" + block + "\\end{document}\n")
        << env;
  }
}

// Being inside an environment is not enough: itemize is text, so its "_" is escaped. The same "^2"
// stays in the equation and becomes "\^{}2" right after it.
TEST(DisplayMathEnvironments, TextAroundThemIsStillRepaired) {
  const std::string doc =
      "\\documentclass{article}\n\\begin{document}\n\\begin{itemize}\\item file_name\\end{itemize}\n"
      "\\begin{equation}a^2\\end{equation} then x^2\n\\end{document}\n";
  EXPECT_EQ(body_of(pf::build_compiled_source(doc, false)),
            "\\begin{document}\n\\begin{itemize}\\item file\\_name\\end{itemize}\n"
            "\\begin{equation}a^2\\end{equation} then x\\^{}2\n\\end{document}\n");
}

}  // namespace
