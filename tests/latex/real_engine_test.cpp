// The real engine (resources/bin/tectonic over XeLaTeX) on English and
// Chinese documents and on the failures whose log phrases the messages
// read. Skipped, saying what is missing, where TeX is not installed.

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "latex/compile.h"
#include "latex/engine.h"
#include "platform/base64.h"
#include "platform/process.h"
#include "test_support.h"
#include "vector_db/vector_db.h"

namespace {

namespace fs = std::filesystem;
namespace cl = latex::compile;
namespace en = latex::engine;
using Status = cl::CompileLatexResult::Status;

// kpsewhich prints the path of a file TeX can find. A run that could not start, a failing status
// and empty output all count as not installed, so callers skip rather than fail.
bool have_tex_file(const char* name) {
  auto r = platform::process::run({.argv = {"kpsewhich", name}, .stdout_mode = platform::process::Output::Capture},
                                  std::chrono::seconds(60));
  return r && r->status.success() && !r->stdout_text.empty();
}

// Gives each test its own data folder and points the engine lookup at the repository's resources.
// Tests that want to look at logs or supply assets do so through tmp_.
class RealEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    // This comes first because a skip returns from SetUp at once, leaving the data folder and the
    // lookup unchanged and the test body unrun.
    if (!platform::process::find_in_path("xelatex")) GTEST_SKIP() << "xelatex is not installed (scripts/download_tectonic.sh)";
    app::set_app_data_dir(tmp_.path());
    en::EngineLookup l;
    // The resources folder is found as a sibling of the fixtures folder, so moving the fixtures
    // breaks the lookup.
    l.build_time_dir = fs::path(VORELLE_TEST_FIXTURES_DIR).parent_path() / "resources";
    guard_ = std::make_unique<cl::ScopedEngineLookup>(l);
  }
  // Takes the compile lock before raising the ticket, so this run holds the newest ticket when it
  // starts. The limit of 300 seconds covers waiting for the lock too. Without a document id no
  // images folder is named.
  cl::CompileLatexResult compile(const std::string& source, std::optional<std::string> document_id = std::nullopt) {
    return testing_support::within(std::chrono::seconds(300), [&] {
      std::lock_guard<std::mutex> lock(en::compile_lock());
      return cl::compile_latex_inner(source, document_id, ++en::compile_ticket(), false);
    });
  }
  testing_support::TempDir tmp_;
  // A pointer, since the override can start only in SetUp, after the skip check. Declared after
  // tmp_, it is destroyed first, so the lookup is restored before the folder goes.
  std::unique_ptr<cl::ScopedEngineLookup> guard_;
};

TEST_F(RealEngine, EnglishArticle) {
  const auto r = compile(
      "\\documentclass{article}\n\\usepackage{amsmath}\n\\begin{document}\n\\section{Intro}\\label{s}\n"
      "Hello, see Section~\\ref{s} and\n\\begin{equation}\nE = mc^2 + x_{i}\n\\end{equation}\n\\end{document}\n");
  // Stops here on failure with the engine's message, because the next line dereferences the PDF,
  // which a failed run need not have.
  ASSERT_EQ(r.status, Status::Ok) << r.message;
  EXPECT_TRUE(platform::base64::decode(*r.pdf_base64)->starts_with("%PDF-"));
}

TEST_F(RealEngine, ChineseArticle) {
  // The source names no CJK package itself. ctexart is the class the preamble repair puts in place
  // of `article` for Chinese text, so the test depends on that file.
  if (!have_tex_file("ctexart.cls")) GTEST_SKIP() << "ctex is not installed (texlive-lang-chinese)";
  const auto r = compile("\\documentclass{article}\n\\begin{document}\n中文预览，测试。\n\\end{document}\n");
  ASSERT_EQ(r.status, Status::Ok) << r.message;
  EXPECT_TRUE(platform::base64::decode(*r.pdf_base64)->starts_with("%PDF-"));
}

// Each source provokes a different TeX error, and the checks match fixed parts of the message,
// leaving out line numbers and wording that vary between installations.
TEST_F(RealEngine, FailuresReadFromTheLog) {
  auto undefined = compile("\\documentclass{article}\n\\begin{document}\n\\badmacro\n\\end{document}\n");
  ASSERT_EQ(undefined.status, Status::Err);
  EXPECT_TRUE(undefined.message.starts_with("LaTeX compilation failed:\n! Undefined control sequence.")) << undefined.message;
  EXPECT_NE(undefined.message.find("TeX log (line "), std::string::npos) << undefined.message;
  EXPECT_NE(undefined.message.find(">> "), std::string::npos) << undefined.message;
  // The failed source is kept under the data folder's logs, where it can be compared with the
  // error.
  EXPECT_TRUE(fs::exists(tmp_.path() / "logs" / "last-preview-compile.tex"));

  // A body with nothing in it gets a message of its own, compared whole because it contains
  // nothing taken from the log.
  auto empty = compile("\\documentclass{article}\n\\begin{document}\n\\end{document}\n");
  EXPECT_EQ(empty.message,
            "LaTeX compilation failed: the document is empty. Add some content between \\begin{document} and "
            "\\end{document} before compiling.");

  auto font = compile("\\documentclass{article}\n\\usepackage{fontspec}\n\\setmainfont{No Such Font 1234}\n"
                      "\\begin{document}\nx\n\\end{document}\n");
  EXPECT_TRUE(font.message.starts_with("LaTeX compilation failed (font not found):\n")) << font.message;

  // `\over` in running text makes TeX report a missing dollar sign, the same error a bare `_` or
  // `^` causes, so the hint appears although the source has neither character.
  auto dollar = compile("\\documentclass{article}\n\\begin{document}\na \\over b\n\\end{document}\n");
  EXPECT_NE(dollar.message.find("Hint: `_` and `^` in normal text start math mode."), std::string::npos)
      << dollar.message;
}

// TeX reads and writes only inside its work folder: a document cannot put
// a file from elsewhere into the PDF or the error text, nor write one
// elsewhere, while files beside it (the document's images) still work.
TEST_F(RealEngine, ConfinedToItsWorkFolder) {
  // Placing the temporary folder inside tmp_ fixes the depth of the work folder, which the
  // relative path below counts on. The directory is created before the first compile uses it.
  testing_support::ScopedEnv tmpdir("TMPDIR", (tmp_.path() / "t").c_str());
  fs::create_directories(tmp_.path() / "t");
  const fs::path secret = tmp_.path() / "outside" / "secretnotes.tex";
  // An invented word, so finding it in a message can only mean that the file was read.
  testing_support::write_file(secret, "Zq7SecretWords\n");
  const std::string head = "\\documentclass{article}\n\\begin{document}\nBefore ";
  const std::string tail = "\n\\end{document}\n";
  // The work folder is TMPDIR/vorelle_latex_XXXXXX: two levels up is tmp_.
  for (const std::string& reach : {secret.string(), std::string("../../outside/secretnotes.tex")}) {
    // Names the path in failure output, since both rounds run the same checks.
    SCOPED_TRACE(reach);
    const auto r = compile(head + "\\input{" + reach + "}" + tail);
    ASSERT_EQ(r.status, Status::Err);
    EXPECT_EQ(r.message.find("Zq7SecretWords"), std::string::npos) << r.message;
    // TeX cuts its lines at 79 characters: a long path ends the line early.
    EXPECT_TRUE(r.message.starts_with("LaTeX compilation failed:\n! LaTeX Error: File `")) << r.message;
  }

  const fs::path written = tmp_.path() / "outside" / "written.tex";
  // `\immediate` makes TeX open and write at once instead of waiting for a finished page, so the
  // attempt is really made during the run.
  const auto w = compile(head + "\\newwrite\\w\\immediate\\openout\\w=" + written.string() +
                         "\\immediate\\write\\w{x}\\immediate\\closeout\\w" + tail);
  EXPECT_EQ(w.status, Status::Err) << w.message;
  EXPECT_FALSE(fs::exists(written));

  // A file in the data folder's `assets/images/doc1` is reached from the document as
  // `assets/part.tex`, provided the compile is given the id `doc1`.
  testing_support::write_file(tmp_.path() / "assets" / "images" / "doc1" / "part.tex", "InsideWords\n");
  const auto inside = compile(head + "\\input{assets/part.tex}" + tail, std::string("doc1"));
  EXPECT_EQ(inside.status, Status::Ok) << inside.message;
}

// The engine's whole process group dies with the program, also when the
// program is killed, and the work folder the kill left behind goes at the
// program's next start.
TEST_F(RealEngine, DiesWithTheProgramAndItsFolderGoesAtTheNextStart) {
  const fs::path tmpdir = tmp_.path() / "t";
  fs::create_directories(tmpdir);
  // Both runs share this prefix. The second must see the same TMPDIR, or it would not find the
  // folder left by the first.
  const std::string env = "TMPDIR=" + testing_support::sh_quote(tmpdir.string()) +
                          " XDG_CONFIG_HOME=" + testing_support::sh_quote((tmp_.path() / "home").string()) + " ";
  // `exec` replaces the shell, and env in turn becomes the program, so the child's pid is the
  // program's own and the kill below reaches it, not a wrapper.
  testing_support::Child server("exec env " + env + VORELLE_TEST_BIN + " serve --stdio");
  // TeX in an endless loop: it writes to its log until it is stopped.
  server.write("{\"id\":1,\"cmd\":\"compile_latex\",\"args\":{\"source\":\"\\\\documentclass{article}"
               "\\\\begin{document}\\\\def\\\\x{\\\\message{loop}\\\\x}\\\\x\\\\end{document}\"}}\n");
  fs::path work;
  // A main.log with content shows that TeX is truly running. Killing earlier could leave no engine
  // process to check.
  ASSERT_TRUE(testing_support::eventually([&] {
    for (const auto& e : fs::directory_iterator(tmpdir))
      if (fs::exists(e.path() / "main.log") && fs::file_size(e.path() / "main.log") > 0) work = e.path();
    return !work.empty();
  }, std::chrono::seconds(120))) << server.err();
  EXPECT_TRUE(work.filename().string().starts_with("vorelle_latex_"));

  // The engine's processes: those working in the folder.
  std::vector<int> engine;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::error_code ec;
    // Entries of /proc that are not processes have no `cwd` link, and some processes refuse to
    // show it. The error code turns both into an empty path, which never equals the work folder,
    // so stoi is given process numbers.
    if (fs::read_symlink(e.path() / "cwd", ec) == work) engine.push_back(std::stoi(e.path().filename().string()));
  }
  // With an empty list the loop after the kill would pass without checking anything.
  ASSERT_FALSE(engine.empty());

  // SIGKILL cannot be caught, so no handler or destructor of the program gets to stop the engine
  // or delete the folder.
  ASSERT_EQ(::kill(server.pid(), SIGKILL), 0);
  for (int pid : engine) EXPECT_TRUE(testing_support::eventually([&] { return testing_support::process_ended(pid); })) << pid;
  EXPECT_TRUE(fs::exists(work)) << "a killed program removes nothing";

  // get_app_config compiles nothing, so the removal must come from starting the program.
  const auto next = testing_support::run_command(env + VORELLE_TEST_BIN + " invoke get_app_config");
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_FALSE(fs::exists(work));
  EXPECT_NE(next.err.find("[LaTeX] removed 1 work folder(s) left by an ended run"), std::string::npos) << next.err;
}

// What researchers' papers load compiles, and the parts the repairs keep
// (a label with an underscore, a link target, verbatim text, display math
// between doubled dollar signs) compile as written.
TEST_F(RealEngine, PapersWithTheirPackagesAndKeptParts) {
  // Pairs the name the document loads with the file to look for. The order is also the loading
  // order in the preamble.
  const char* packages[][2] = {{"hyperref", "hyperref.sty"}, {"natbib", "natbib.sty"},
                               {"algorithm2e", "algorithm2e.sty"}, {"siunitx", "siunitx.sty"},
                               {"tikz", "tikz.sty"}, {"booktabs", "booktabs.sty"}};
  std::string preamble = "\\documentclass{article}\n\\usepackage{amsmath,amssymb,graphicx}\n";
  for (const auto& p : packages) {
    // One missing package skips the whole test, as the document below uses several of them
    // together.
    if (!have_tex_file(p[1])) GTEST_SKIP() << p[1] << " is not installed (scripts/download_tectonic.sh)";
    preamble += std::string("\\usepackage{") + p[0] + "}\n";
  }
  // Underscores and carets appear in a label, link targets and verbatim text, where escaping or
  // wrapping them would change the meaning. The second display has a bare Unicode alpha inside
  // math, and `\etalchar` has math within its own definition.
  const auto r = compile(preamble +
                         "\\newcommand{\\etalchar}[1]{$^{#1}$}\n\\begin{document}\n"
                         "\\section{Intro}\\label{sec:intro_main}\nSee Section~\\ref{sec:intro_main} and "
                         "\\href{http://example.org/a_b}{the site}, \\url{http://example.org/c_d}, "
                         "\\verb+a_b^c+ and \\SI{5}{\\milli\\metre}.\n$$a = \\alpha, \\quad x^2 + y_i = 1$$\n"
                         "$$E = \u03b1$$\n\\etalchar{+} \\begin{tikzpicture}\\draw (0,0) -- (1,1);"
                         "\\end{tikzpicture}\n\\end{document}\n");
  ASSERT_EQ(r.status, Status::Ok) << r.message;
}

// amsthm rejects the unknown option, so TeX stops inside the package file while the cause is in
// the document. The message must name both places. The package's own line number is not compared,
// as it depends on the installed release.
TEST_F(RealEngine, AnErrorInsideAPackagePointsAtTheLineThatLoadsIt) {
  const auto r = compile("\\documentclass{article}\n\n\\usepackage[nonsense]{amsthm}\n\\begin{document}\nHi.\n"
                         "\\end{document}\n");
  ASSERT_EQ(r.status, Status::Err);
  EXPECT_NE(r.message.find("TeX stopped in amsthm.sty (its line "), std::string::npos) << r.message;
  // The blank second line counts, which makes the loading line number 3 in the source as the user
  // wrote it.
  EXPECT_NE(r.message.find("which the document loads at line 3:\n"), std::string::npos) << r.message;
  EXPECT_NE(r.message.find(">>    3 | \\usepackage[nonsense]{amsthm}\n"), std::string::npos) << r.message;
}

}  // namespace
