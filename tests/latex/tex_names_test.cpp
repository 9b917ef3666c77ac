// The command names the glued-command repairs leave whole: the names a
// document defines, and those the installed TeX defines (read from its
// macro files and bibliography styles, the kernel naming the primitives).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "latex/sanitize.h"
#include "latex/tex_names.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace tn = latex::tex_names;
namespace s = latex::sanitize;

std::vector<std::string> definitions(const std::string& text) {
  std::vector<std::string> names;
  tn::collect_definitions(text, names);
  return names;
}

TEST(TexNames, DefinitionFormsNameWhatTheyDefine) {
  struct Case {
    const char* text;
    std::vector<std::string> names;
  } cases[] = {
      {"\\def\\foo#1{x}", {"foo"}},
      {"\\long\\gdef\\foo@bar{x}", {"foo@bar"}},
      {"\\newcommand{\\etalchar}[1]{$^{#1}$}", {"etalchar"}},
      {"\\newcommand*\\vx{x}\\renewcommand {\\vy}{y}", {"vx", "vy"}},
      {"\\DeclareRobustCommand{\\thetag}{}", {"thetag"}},
      {"\\DeclareMathOperator*{\\argmax}{arg\\,max}", {"argmax"}},
      {"\\NewDocumentCommand\\mux{m}{#1}", {"mux"}},
      {"\\let\\nullx\\relax \\chardef\\pis=1", {"nullx", "pis"}},
      {"\\newenvironment{picx}{}{}", {"picx", "endpicx"}},
      {"\\newtheorem{lemma}{Lemma}\\newcounter{tag}", {"lemma", "thetag"}},
      {"\\expandafter\\def\\csname mux\\endcsname{}", {"mux"}},
      {"\\@namedef{pix}{}", {"pix"}},
      {"\\newlength{\\mylen}\\newcount\\mycount", {"mylen", "mycount"}},
      {"\\newcommand", {}},
      {"\\def 1", {}},
      {"plain text, \\relax and \\foo", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(definitions(c.text), c.names) << c.text;
}

TEST(TexNames, MathDefinitionsOfADocument) {
  tn::MathDefinitions m;
  tn::collect_math_definitions(
      "\\def\\beq{\\begin{equation}}\\def\\eeq{\\end{equation}}\\newcommand{\\bea}{\\begin{eqnarray}}"
      "\\newcommand\\be[1]{\\begin{equation}#1}\\def\\dd{$$}\\def\\bx{\\begin{itemize}}"
      "\\newenvironment{eqn}{\\begin{equation}}{\\end{equation}}\\newenvironment{nums}[1]{\\par\\[}{\\]}"
      "\\newenvironment{boxy}{\\begin{center}}{\\end{center}}",
      m);
  EXPECT_EQ(m.openers, (std::vector<std::string>{"beq", "bea"}));  // \be takes an argument
  EXPECT_EQ(m.closers, (std::vector<std::string>{"eeq"}));
  EXPECT_EQ(m.environments, (std::vector<std::string>{"eqn", "nums"}));
}

TEST(TexNames, KeepsNamesThatBeginWithARepairedName) {
  for (const char* name : {"multiply", "thetag", "etalchar", "pic", "cdots", "leqslant", "mathrmfoo", "Pisymbol"})
    EXPECT_TRUE(tn::keep(name)) << name;
  for (const char* name : {"mu", "theta", "section", "alp", "mu@x", "pi1"}) EXPECT_FALSE(tn::keep(name)) << name;
}

TEST(TexNames, LoadsAreReadFromTheDocument) {
  std::vector<std::string> loads;
  tn::collect_loads(
      "\\documentclass[twocolumn]{elsarticle}\n\\usepackage[utf8]{inputenc}\\usepackage{amsmath, amssymb}\n"
      "\\RequirePackage{xcolor}\\input{defs}\\input pgfcore.code.tex \\bibliographystyle{alpha}\n"
      "\\usetikzlibrary{arrows.meta,calc}\\usepackage{\\foo}",
      loads);
  EXPECT_EQ(loads, (std::vector<std::string>{"elsarticle.cls", "inputenc.sty", "amsmath.sty", "amssymb.sty",
                                             "xcolor.sty", "defs.tex", "pgfcore.code.tex", "alpha.bst",
                                             "tikzlibraryarrows.meta.code.tex", "tikzlibrarycalc.code.tex"}));
}

// A small TeX tree: a class that loads a package, which inputs a code file;
// a package nobody loads; a bibliography style; the kernel.
class SmallTree : public ::testing::Test {
 protected:
  void write(const fs::path& rel, const std::string& text) {
    fs::create_directories((root_.path() / rel).parent_path());
    std::ofstream(root_.path() / rel, std::ios::binary) << text;
  }
  void SetUp() override {
    write("tex/latex/foo/fooclass.cls", "\\RequirePackage{foo}\\def\\pifoo{}");
    write("tex/latex/foo/foo.sty", "\\def\\mufoo{}\\newcommand{\\pix}{}\\def\\section{}\\input foo.code.tex");
    write("tex/generic/foo/foo.code.tex", "\\def\\etafoo{}");
    write("tex/latex/bar/bar.sty", "\\def\\mubar{}\\newenvironment{barform}[1][]{\\start@align\\tw@}{\\endalign}");
    write("bibtex/bst/foo/alphax.bst", "\"\\newcommand{\\etalx}[1]{#1}\" write$");
    write("tex/latex/base/latex.ltx", "\\multiply\\count@ by 2 \\nullfont \\mu");
  }
  testing_support::TempDir root_;
};

TEST_F(SmallTree, NamesComeFromTheFilesTheDocumentLoads) {
  const tn::Tree tree({root_.path().string()});
  EXPECT_EQ(tree.names_loaded_by("\\documentclass{fooclass}\\bibliographystyle{alphax}"),
            (std::vector<std::string>{"etafoo", "etalx", "mufoo", "multiply", "nullfont", "pifoo", "pix"}));
  // The kernel's names always count; a package the document does not load
  // does not.
  EXPECT_EQ(tree.names_loaded_by("\\usepackage{missing}"), (std::vector<std::string>{"multiply", "nullfont"}));
  EXPECT_EQ(tree.names_loaded_by("\\usepackage{bar}"), (std::vector<std::string>{"mubar", "multiply", "nullfont"}));
  // And the environments they define to open math.
  EXPECT_EQ(tree.loaded_by("\\usepackage{bar}").math_environments, (std::vector<std::string>{"barform"}));
  EXPECT_TRUE(tree.loaded_by("\\usepackage{foo}").math_environments.empty());
}

TEST_F(SmallTree, TheTreesFileListFindsTheFiles) {
  // With an ls-R database, only the files it lists are found.
  write("ls-R", "% ls-R -- filename database for kpathsea; do not change this line.\n./:\ntex\n\n"
                "./tex/latex/bar:\nbar.sty\n");
  const tn::Tree tree({root_.path().string()});
  EXPECT_EQ(tree.names_loaded_by("\\usepackage{bar}\\usepackage{foo}"), (std::vector<std::string>{"mubar"}));
}

TEST(TexNames, NamesTheDocumentDefinesAreNeverSplit) {
  // \etalchar is what the alpha bibliography style writes into every .bbl.
  const std::string src = "\\newcommand{\\etalchar}[1]{$^{#1}$}\\newcommand\\muX{}\n\\etalchar{a} \\muX \\muL";
  EXPECT_EQ(s::sanitize_latex_source_for_preview_compile(src),
            "\\newcommand{\\etalchar}[1]{$^{#1}$}\\newcommand\\muX{}\n\\etalchar{a} \\muX \\mu L");
  // The single repairs read the definitions from the text they are given.
  EXPECT_EQ(s::fix_greek_command_glued("\\def\\etaxy{}\\etaxy \\etaab"), "\\def\\etaxy{}\\etaxy \\eta\\,\\mathrm{ab}");
  EXPECT_EQ(s::fix_mu_concatenated_latin_letters("\\def\\muz{}\\muz\\muy"), "\\def\\muz{}\\muz\\mu y");
}

TEST(TexNames, NamesTheInstalledTexDefinesAreNeverSplit) {
  if (tn::installed().empty()) GTEST_SKIP() << "no TeX installation (scripts/download_tectonic.sh)";
  // Names of the kernel and the engine's primitives, amsmath, mathtools,
  // siunitx, TikZ, pifont and the alpha bibliography style, in a document
  // that loads them.
  const std::string preamble =
      "\\documentclass{article}\n\\usepackage{amsmath,mathtools,amssymb,siunitx,tikz,pifont}\n"
      "\\bibliographystyle{alpha}\n\\begin{document}\n";
  const char* names[] = {"multiply", "nullfont", "number", "numexpr", "picture", "thetag", "multline",
                         "multicolumn", "etalchar", "approxcolon", "num", "pic", "cdots", "leqslant",
                         "simeq", "pmod", "Pisymbol"};
  for (const char* name : names) {
    const std::string use = preamble + "\\" + name + "{x} \\" + name + ".\n\\end{document}\n";
    EXPECT_EQ(s::sanitize_latex_source_for_preview_compile(use), use) << name;
  }
  // What no loaded file defines is still taken apart.
  EXPECT_EQ(s::sanitize_latex_source_for_preview_compile(preamble + "\\alphaBeta \\muL"),
            preamble + "\\alpha\\,\\mathrm{Beta} \\mu L");
}

}  // namespace
