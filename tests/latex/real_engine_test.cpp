// The real engine (resources/bin/tectonic over XeLaTeX) on English and
// Chinese documents and on the failures whose log phrases the messages
// read. Skipped, saying what is missing, where TeX is not installed.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "commands/latex/compile.h"
#include "commands/latex/engine.h"
#include "platform/base64.h"
#include "platform/process.h"
#include "test_support.h"
#include "vector_db/vector_db.h"

namespace {

namespace fs = std::filesystem;
namespace cl = commands::latex::compile;
namespace en = commands::latex::engine;
using Status = cl::CompileLatexResult::Status;

bool have_tex_file(const char* name) {
  auto r = platform::process::run({.argv = {"kpsewhich", name}, .stdout_mode = platform::process::Output::Capture},
                                  std::chrono::seconds(60));
  return r && r->status.success() && !r->stdout_text.empty();
}

class RealEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::process::find_in_path("xelatex")) GTEST_SKIP() << "xelatex is not installed (scripts/download_tectonic.sh)";
    app::set_app_data_dir(tmp_.path());
    en::EngineLookup l;
    l.build_time_dir = fs::path(VORELLE_TEST_FIXTURES_DIR).parent_path() / "resources";
    guard_ = std::make_unique<cl::ScopedEngineLookup>(l);
  }
  cl::CompileLatexResult compile(const std::string& source) {
    return testing_support::within(std::chrono::seconds(300), [&] {
      std::lock_guard<std::mutex> lock(en::compile_lock());
      return cl::compile_latex_inner(source, std::nullopt, ++en::compile_ticket(), false);
    });
  }
  testing_support::TempDir tmp_;
  std::unique_ptr<cl::ScopedEngineLookup> guard_;
};

TEST_F(RealEngine, EnglishArticle) {
  const auto r = compile(
      "\\documentclass{article}\n\\usepackage{amsmath}\n\\begin{document}\n\\section{Intro}\\label{s}\n"
      "Hello, see Section~\\ref{s} and\n\\begin{equation}\nE = mc^2 + x_{i}\n\\end{equation}\n\\end{document}\n");
  ASSERT_EQ(r.status, Status::Ok) << r.message;
  EXPECT_TRUE(platform::base64::decode(*r.pdf_base64)->starts_with("%PDF-"));
}

TEST_F(RealEngine, ChineseArticle) {
  if (!have_tex_file("ctexart.cls")) GTEST_SKIP() << "ctex is not installed (texlive-lang-chinese)";
  const auto r = compile("\\documentclass{article}\n\\begin{document}\n中文预览，测试。\n\\end{document}\n");
  ASSERT_EQ(r.status, Status::Ok) << r.message;
  EXPECT_TRUE(platform::base64::decode(*r.pdf_base64)->starts_with("%PDF-"));
}

TEST_F(RealEngine, FailuresReadFromTheLog) {
  auto undefined = compile("\\documentclass{article}\n\\begin{document}\n\\badmacro\n\\end{document}\n");
  ASSERT_EQ(undefined.status, Status::Err);
  EXPECT_TRUE(undefined.message.starts_with("LaTeX compilation failed:\n! Undefined control sequence.")) << undefined.message;
  EXPECT_NE(undefined.message.find("TeX log (line "), std::string::npos) << undefined.message;
  EXPECT_NE(undefined.message.find(">> "), std::string::npos) << undefined.message;
  EXPECT_TRUE(fs::exists(tmp_.path() / "logs" / "last-preview-compile.tex"));

  auto empty = compile("\\documentclass{article}\n\\begin{document}\n\\end{document}\n");
  EXPECT_EQ(empty.message,
            "LaTeX compilation failed: the document is empty. Add some content between \\begin{document} and "
            "\\end{document} before compiling.");

  auto font = compile("\\documentclass{article}\n\\usepackage{fontspec}\n\\setmainfont{No Such Font 1234}\n"
                      "\\begin{document}\nx\n\\end{document}\n");
  EXPECT_TRUE(font.message.starts_with("LaTeX compilation failed (font not found):\n")) << font.message;

  auto dollar = compile("\\documentclass{article}\n\\begin{document}\na \\over b\n\\end{document}\n");
  EXPECT_NE(dollar.message.find("Hint: `_` and `^` in normal text start math mode."), std::string::npos)
      << dollar.message;
}

// What researchers' papers load compiles, and the parts the repairs keep
// (a label with an underscore, a link target, verbatim text, display math
// between doubled dollar signs) compile as written.
TEST_F(RealEngine, PapersWithTheirPackagesAndKeptParts) {
  const char* packages[][2] = {{"hyperref", "hyperref.sty"}, {"natbib", "natbib.sty"},
                               {"algorithm2e", "algorithm2e.sty"}, {"siunitx", "siunitx.sty"},
                               {"tikz", "tikz.sty"}, {"booktabs", "booktabs.sty"}};
  std::string preamble = "\\documentclass{article}\n\\usepackage{amsmath,amssymb,graphicx}\n";
  for (const auto& p : packages) {
    if (!have_tex_file(p[1])) GTEST_SKIP() << p[1] << " is not installed (scripts/download_tectonic.sh)";
    preamble += std::string("\\usepackage{") + p[0] + "}\n";
  }
  const auto r = compile(preamble +
                         "\\newcommand{\\etalchar}[1]{$^{#1}$}\n\\begin{document}\n"
                         "\\section{Intro}\\label{sec:intro_main}\nSee Section~\\ref{sec:intro_main} and "
                         "\\href{http://example.org/a_b}{the site}, \\url{http://example.org/c_d}, "
                         "\\verb+a_b^c+ and \\SI{5}{\\milli\\metre}.\n$$a = \\alpha, \\quad x^2 + y_i = 1$$\n"
                         "$$E = \u03b1$$\n\\etalchar{+} \\begin{tikzpicture}\\draw (0,0) -- (1,1);"
                         "\\end{tikzpicture}\n\\end{document}\n");
  ASSERT_EQ(r.status, Status::Ok) << r.message;
}

TEST_F(RealEngine, AnErrorInsideAPackagePointsAtTheLineThatLoadsIt) {
  const auto r = compile("\\documentclass{article}\n\n\\usepackage[nonsense]{amsthm}\n\\begin{document}\nHi.\n"
                         "\\end{document}\n");
  ASSERT_EQ(r.status, Status::Err);
  EXPECT_NE(r.message.find("TeX stopped in amsthm.sty (its line "), std::string::npos) << r.message;
  EXPECT_NE(r.message.find("which the document loads at line 3:\n"), std::string::npos) << r.message;
  EXPECT_NE(r.message.find(">>    3 | \\usepackage[nonsense]{amsthm}\n"), std::string::npos) << r.message;
}

}  // namespace
