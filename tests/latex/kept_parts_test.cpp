// What the preview repairs never touch in a source that compiles: math
// between doubled dollar signs and in \(...\), keys, names and addresses
// (labels, references, citations, URLs and link targets, inputs, figure
// paths, bibliographies), verbatim text, comments and definitions. Each row
// is a document body as build_compiled_source and repair_imported_latex see
// it; the text around the kept parts is still repaired.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "latex/preview_fix.h"
#include "latex/scan.h"
#include "latex/sanitize.h"
#include "latex/tex_names.h"

namespace {

namespace pf = latex::preview_fix;
namespace s = latex::sanitize;

std::string compiled_body(const std::string& body) {
  const std::string doc = "\\documentclass{article}\n\\begin{document}\n" + body + "\n\\end{document}\n";
  std::string out = pf::build_compiled_source(doc, false);
  const std::string head = "\\documentclass{article}\n\\begin{document}\n";
  const std::string tail = "\n\\end{document}\n";
  if (!out.starts_with(head) || !out.ends_with(tail)) return "unexpected frame: " + out;
  return out.substr(head.size(), out.size() - head.size() - tail.size());
}

struct Row {
  const char* why;
  const char* body;
  const char* compiled;  // nullptr: the body comes back unchanged
};

TEST(KeptParts, CompiledSourceKeepsThemByteForByte) {
  const Row rows[] = {
      // Math between doubled dollar signs is math.
      {"display math with a Greek command", "$$a = \\alpha$$", nullptr},
      {"display math with a Greek letter", "$$E = \u03b1$$", "$$E = \\ensuremath{\\alpha}$$"},
      {"scripts in display math", "$$x^2 + y_i = 1$$", nullptr},
      {"two displays in a row", "$$a_1$$ and $$b^2$$ then c_d", "$$a_1$$ and $$b^2$$ then c\\_d"},
      {"two inline formulas glued", "$a_1$$b_2$ and c_d", "$a_1$$b_2$ and c\\_d"},
      {"inline math in \\( \\)", "\\(x_1 + \\alpha\\) and y_2", "\\(x_1 + \\alpha\\) and y\\_2"},
      {"a \\text box with math inside a display", "\\[ a_1 \\text{ for $b_2$ and } c_3 \\]", nullptr},
      {"an inline formula closed by two dollar signs", "$\u03b1$$ rest", "$\\ensuremath{\\alpha}$ rest"},
      // Math the document opens with its own commands and environments.
      {"commands that stand for math delimiters",
       "\\def\\beq{\\begin{equation}}\\newcommand{\\eeq}{\\end{equation}}\n\\beq a_1 = \\alpha^2 \\eeq c_d",
       "\\def\\beq{\\begin{equation}}\\newcommand{\\eeq}{\\end{equation}}\n\\beq a_1 = \\alpha^2 \\eeq c\\_d"},
      {"an environment that opens math",
       "\\newenvironment{eqn}[1][]{\\begin{equation}}{\\end{equation}}\n\\begin{eqn} x_1 \\end{eqn} y_2",
       "\\newenvironment{eqn}[1][]{\\begin{equation}}{\\end{equation}}\n\\begin{eqn} x_1 \\end{eqn} y\\_2"},
      // Keys, names and addresses.
      {"label", "\\section{Intro}\\label{sec:intro_main} text_1", "\\section{Intro}\\label{sec:intro_main} text\\_1"},
      {"references", "see \\ref{fig_a}, \\eqref{eq:a_1}, \\pageref{p_1} and \\autoref{t_2}", nullptr},
      {"citations", "as in \\cite{smith_2010,doe_2} and \\citep[p.~5]{a_b}, \\citeauthor*{c_d}", nullptr},
      {"a reference with its text first (aomart)", "\\pfullref{Equation~}{E_SXgYy} a_b",
       "\\pfullref{Equation~}{E_SXgYy} a\\_b"},
      {"a URL", "\\url{http://example.org/a_b%20c#x^y}", nullptr},
      {"a URL between other delimiters", "\\url|http://example.org/a_b|", nullptr},
      {"a link's target, not its text", "\\href{http://example.org/a_b}{the_site}",
       "\\href{http://example.org/a_b}{the\\_site}"},
      {"inputs", "\\input{sec_1}\\include{part_2}\\input sec_3.tex", nullptr},
      {"a figure path", "\\includegraphics[width=0.5\\linewidth]{figs/fig_1.png}", nullptr},
      {"bibliography", "\\bibliographystyle{my_style}\\bibliography{refs_a,refs_b}", nullptr},
      {"a bibliography item", "\\bibitem[Smith(2010)]{smith_2010} A_B", "\\bibitem[Smith(2010)]{smith_2010} A\\_B"},
      // Verbatim text and comments.
      {"\\verb", "\\verb+a_b^c $x+ and x_y", "\\verb+a_b^c $x+ and x\\_y"},
      {"\\verb*", "\\verb*|a_b| d_e", "\\verb*|a_b| d\\_e"},
      {"verbatim environment", "\\begin{verbatim}\na_b $ \\alpha \u03b1\n\\end{verbatim}", nullptr},
      {"short verbatim after \\MakeShortVerb", "|a_b| \\MakeShortVerb{\\|} |\\tilde{\\phi}_1| c_d $|x|$",
       "|a\\_b| \\MakeShortVerb{\\|} |\\tilde{\\phi}_1| c\\_d $|x|$"},
      {"short verbatim with the bare character", "\\MakeShortVerb{@} @a_b \\alpha@ c_d",
       "\\MakeShortVerb{@} @a_b \\alpha@ c\\_d"},
      {"a verbatim environment the document declares",
       "\\DefineVerbatimEnvironment{code}{Verbatim}{}\n\\begin{code}\na_b \\alphaCKM\n\\end{code} e_f",
       "\\DefineVerbatimEnvironment{code}{Verbatim}{}\n\\begin{code}\na_b \\alphaCKM\n\\end{code} e\\_f"},
      {"an environment that opens verbatim text",
       "\\newenvironment{snip}{\\VerbatimEnvironment\\begin{Verbatim}}{\\end{Verbatim}}\n\\begin{snip}\na_b\n\\end{snip}",
       nullptr},
      {"TeX's character codes", "{\\catcode`\\^^M=12 \\endlinechar=-1 x^^I}", nullptr},
      {"lstlisting environment", "\\begin{lstlisting}\nint a_b = x^2; // $\n\\end{lstlisting}", nullptr},
      {"a comment with a dollar sign", "% costs $5 and a_b\ntext x_1", "% costs $5 and a_b\ntext x\\_1"},
      {"an escaped percent sign is no comment", "50\\% of a_b", "50\\% of a\\_b"},
      {"a comment after a line break", "a\\\\% c_d\nx_y", "a\\\\% c_d\nx\\_y"},
      {"a caption with a comment is not joined into it", "\\caption{First % note\n second}", nullptr},
      // Definitions.
      {"a command with scripts in its body", "\\newcommand{\\vx}{x_i^2}\\newcommand*\\vy[1]{y_{#1}}", nullptr},
      {"\\def with parameters", "\\def\\foo#1{#1_a^b}\\gdef\\bar{\\alpha_1}", nullptr},
      {"an environment", "\\newenvironment{proofx}{\\par P_1:}{\\qed_2}", nullptr},
      {"a math operator", "\\DeclareMathOperator*{\\argmax}{arg\\,max_x}", nullptr},
  };
  for (const Row& r : rows) EXPECT_EQ(compiled_body(r.body), r.compiled ? r.compiled : r.body) << r.why;
}

TEST(KeptParts, EnvironmentsALoadedPackageDefinesToOpenMath) {
  const auto loaded = latex::tex_names::installed().loaded_by("\\usepackage{lpform}");
  if (std::find(loaded.math_environments.begin(), loaded.math_environments.end(), "lpformulation") ==
      loaded.math_environments.end())
    GTEST_SKIP() << "lpform is not installed (scripts/download_tectonic.sh)";
  EXPECT_EQ(compiled_body("\\usepackage{lpform}\\begin{lpformulation}[(P)] \\max & u_i x_i \\end{lpformulation} z_1"),
            "\\usepackage{lpform}\\begin{lpformulation}[(P)] \\max & u_i x_i \\end{lpformulation} z\\_1");
}

TEST(KeptParts, ImportedLatexKeepsThemToo) {
  const std::string doc =
      "\\documentclass{article}\n\\begin{document}\n\\label{a_b} \\url{x_y} \\verb|c_d| % e_f\n"
      "g\\mathrmkg\n\\end{document}\n";
  EXPECT_EQ(*pf::repair_imported_latex(doc),
            "\\documentclass{article}\n\\begin{document}\n\\label{a_b} \\url{x_y} \\verb|c_d| % e_f\n"
            "g\\ensuremath{\\mathrm{kg}}\n\\end{document}\n");
}

TEST(KeptParts, UnclosedConstructsAreNotKept) {
  // Without their end, nothing is kept whole: the repairs see the text.
  EXPECT_EQ(compiled_body("\\label{a_b"), "\\label{a\\_b");
  EXPECT_EQ(compiled_body("\\verb+a_b"), "\\verb+a\\_b");
  EXPECT_EQ(compiled_body("\\begin{verbatim} a_b"), "\\begin{verbatim} a\\_b");
}

TEST(KeptParts, GroupsAndBracketsCloseWhereTeXClosesThem) {
  struct Case {
    const char* source;
    const char* body;
  };
  const Case cases[] = {
      // A "]" inside braces does not end the optional argument.
      {"\\cite[p.~{]}3]{k_1}", "\\cite[p.~{]}3]{k_1}"},
      // An escaped brace neither opens nor closes.
      {"\\label{a\\}_b}", "\\label{a\\}_b}"},
      {"\\label{a\\{_b}", "\\label{a\\{_b}"},
      // An optional argument cannot close past the group it stands in.
      {"{\\cite[a}]{k_1}", "{\\cite[a}]{k\\_1}"},
      // Nested groups close at their own depth.
      {"\\label{a{b}c_d} e_f", "\\label{a{b}c_d} e\\_f"},
  };
  for (const Case& c : cases) EXPECT_EQ(compiled_body(c.source), c.body) << c.source;
}

TEST(KeptParts, PlaceholderCharactersInTheSourceTurnProtectionOff) {
  // A source that already holds the private-use characters the protection
  // uses is repaired as a whole, and its characters come back unchanged.
  const std::string body = "\U000F0000\U000F0001 \\label{a_b}";
  EXPECT_EQ(compiled_body(body), "\U000F0000\U000F0001 \\label{a\\_b}");
}

TEST(KeptParts, SanitizerAloneKeepsThem) {
  EXPECT_EQ(s::sanitize_latex_source_for_preview_compile("\\ref{eq_\\alphai} \\alphai."),
            "\\ref{eq_\\alphai} \\alpha_{i}.");
  EXPECT_EQ(s::replace_unicode_math("\\label{a_b} a_b"), "\\label{a_b} a\\_b");
}

TEST(KeptParts, ManyUnclosedConstructsAreReadOnce) {
  // Each unclosed "\\begin{verbatim}", "\\url{" or "\\cite[" once read the
  // rest of the text for its end: minutes for these sources. The closed part
  // after them is still kept, and nothing else is.
  struct Case {
    const char* unclosed;
    int count;
    const char* closed;
  };
  const Case cases[] = {
      {"\\begin{verbatim}x_", 200'000, "\\begin{lstlisting}k_1\\end{lstlisting}"},
      {"\\url{x_ \\cite[y ", 100'000, "\\label{k_1}"},
  };
  for (const Case& c : cases) {
    std::string source;
    for (int i = 0; i < c.count; ++i) source += c.unclosed;
    const std::size_t prefix = 2 * std::string_view(c.unclosed).size();
    source += c.closed;
    source += " y_2";
    latex::scan::Protected parts;
    std::string hidden = source;
    parts.hide(hidden);
    EXPECT_EQ(hidden.find("k_1"), std::string::npos) << c.unclosed;
    EXPECT_EQ(hidden.substr(0, prefix), source.substr(0, prefix)) << c.unclosed;
    EXPECT_TRUE(hidden.ends_with(" y_2")) << c.unclosed;
    parts.show(hidden);
    EXPECT_EQ(hidden, source) << c.unclosed;
  }
}

}  // namespace
