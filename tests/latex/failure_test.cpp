// What a failed compile tells the user: the log summary, the messages of
// every failure kind from canned engine logs, the undefined-command hint,
// the source excerpt, and the copies kept in the logs folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "latex/failure.h"
#include "test_support.h"
#include "vector_db/vector_db.h"

namespace {

namespace fs = std::filesystem;
namespace fl = latex::failure;

// Line N reads "line N", so an excerpt shows at once whether its numbers match its text.
std::string numbered_source(int lines) {
  std::string s;
  for (int i = 1; i <= lines; ++i) s += "line " + std::to_string(i) + "\n";
  return s;
}

TEST(LatexFailureSummary, KeepsErrorLinesAndDropsNoise) {
  const std::string log =
      "This is XeTeX, Version 3.141592653\n"
      "(/usr/share/texlive/texmf-dist/tex/latex/base/article.cls\n"
      "Fontconfig error: Cannot load default config file\n"
      "  ! Undefined control sequence.  \r\n"
      "l.3 \\badmacro\n"
      "LaTeX Warning: Reference `x' on page 1 undefined on input line 5.\n"
      "note: Running TeX ...\n"
      "Here is how much of TeX's memory you used:\n";
  // Three of the eight lines remain. The error line also loses its indentation and the carriage
  // return at its end.
  EXPECT_EQ(fl::summarize_tectonic_failure_log(log),
            "! Undefined control sequence.\nl.3 \\badmacro\n"
            "LaTeX Warning: Reference `x' on page 1 undefined on input line 5.");
}

TEST(LatexFailureSummary, NoiseOnlyIsEmptyAndPlainLogGivesItsLast12Lines) {
  // A log of nothing but noise gives an empty text. It must not fall back to the last lines, which
  // would show the user the noise after all.
  EXPECT_EQ(fl::summarize_tectonic_failure_log("Fontconfig error: x\n(a.sty)\n\n  \nfoo is deprecated.\n"), "");
  std::string log;
  for (int i = 1; i <= 15; ++i) log += "plain " + std::to_string(i) + "\n";
  std::string expected;
  // Twelve of the fifteen lines are kept, numbers 4 to 15, joined without a newline at the end.
  for (int i = 4; i <= 15; ++i) expected += (i > 4 ? "\n" : "") + std::string("plain ") + std::to_string(i);
  EXPECT_EQ(fl::summarize_tectonic_failure_log(log), expected);
}

TEST(LatexFailureSummary, LongSummaryIsCutOnACharacterBoundary) {
  // 1,749 two-byte characters put byte 3,500 in the middle of one.
  const std::string line = "! " + std::string(3497, 'a') + "é" + "ééé";
  // The "! " and 3,497 letters make 3,499 bytes, so the two bytes of the first "é" lie on both
  // sides of the limit of 3,500. The cut moves back to 3,499 instead of leaving half a character.
  const std::string summary = fl::summarize_tectonic_failure_log(line);
  EXPECT_EQ(summary, "! " + std::string(3497, 'a') + "\n… (log truncated)");
  const std::string copy = fl::log_copy_text(std::string(11999, 'b') + "éz");
  // The same rule at the larger limit of the copied log: 11,999 letters fit, and the "é" would end
  // at byte 12,001, so it is dropped whole.
  EXPECT_EQ(copy, std::string(11999, 'b') + "…\n(truncated)");
  EXPECT_EQ(fl::log_copy_text("short"), "short");
}

TEST(LatexFailureExcerpt, MarksTheReportedLine) {
  const std::string src = numbered_source(20);
  EXPECT_EQ(*fl::latex_error_line_context("./main.tex:12: Undefined control sequence.", src),
            "Compiled source near line 12:\n"
            "      9 | line 9\n     10 | line 10\n     11 | line 11\n>>   12 | line 12\n     13 | line 13\n"
            "     14 | line 14\n");
  EXPECT_EQ(*fl::latex_error_line_context("! Undefined control sequence.\nl.1 \\x\n", src),
            "Compiled source near line 1:\n>>    1 | line 1\n      2 | line 2\n      3 | line 3\n");
  // A number past the end still gives an answer: the last nine lines, 12 to 20, with the final one
  // marked.
  EXPECT_EQ(*fl::latex_error_line_context("l.25 \\x\n", src),
            "TeX reported line 25, but compiled source has only 20 lines (showing tail):\n"
            "     12 | line 12\n     13 | line 13\n     14 | line 14\n     15 | line 15\n     16 | line 16\n"
            "     17 | line 17\n     18 | line 18\n     19 | line 19\n>>   20 | line 20\n");
  // Digits outside ASCII, too large a number, line 0, no source: no excerpt.
  EXPECT_FALSE(fl::latex_error_line_context("main.tex:١٢: x", src));
  // The number does not fit an integer type. It must be treated as no line number and must not
  // wrap round to some valid line.
  EXPECT_FALSE(fl::latex_error_line_context("main.tex:99999999999999999999999: x", src));
  EXPECT_FALSE(fl::latex_error_line_context("l.0 x\n", src));
  EXPECT_FALSE(fl::latex_error_line_context("l.2 x\n", ""));
  // A line number too large for the file-line form falls back to TeX's marker.
  EXPECT_TRUE(fl::latex_error_line_context("main.tex:99999999999999999999999: x\nl.2 y\n", src));
}

TEST(LatexFailureHint, UndefinedCommandWithItsLine) {
  // The carriage return after the error line must not keep the next line from being recognised as
  // its "l.3" marker.
  EXPECT_EQ(*fl::latex_undefined_cs_hint("! Undefined control sequence.\r\nl.3 \\badmacro\n  here\n"),
            "TeX log (line 3): \\badmacro");
  // A marker without a command after it gives no hint, as there would be nothing to name.
  EXPECT_FALSE(fl::latex_undefined_cs_hint("! Undefined control sequence.\nl.3 \n"));
  EXPECT_FALSE(fl::latex_undefined_cs_hint("! Undefined control sequence.\nsomething else\n"));
}

// ----------------------------------------------------------- the final report

class FinalReport : public ::testing::Test {
 protected:
  // The report writes copies into the logs folder below this one, so each test needs its own.
  void SetUp() override { app::set_app_data_dir(tmp_.path()); }
  // Whether the CJK wording is used depends on the request's text, which is passed apart from the
  // compiled source. The default has no CJK characters.
  std::string report(const std::string& log, const std::string& request = "plain text",
                     const std::vector<fs::path>& caches = {}) {
    return fl::final_failure_report(log, kCompiled, "/opt/tectonic", caches, request);
  }
  testing_support::TempDir tmp_;
  const std::string kCompiled = "\\documentclass{article}\n\\begin{document}\n\\badmacro\n\\end{document}\n";
};

// Every line names an lmroman font, which puts the log under the stricter rule for that font.
std::string missing(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "Missing character: There is no ∀ in font lmroman10-regular!\n";
  return s;
}

TEST_F(FinalReport, RowsFromCannedLogs) {
  const std::string empty_log =
      "No pages of output.\nwarning: did not produce \"main.xdv\"; this may mean that your document is empty\n";
  // Compared as a whole: this message comes without a diagnostics section.
  EXPECT_EQ(report(empty_log), fl::kEmptyDocumentMessage);

  // Three lines are the smallest number that counts as a font problem; the check with two lines
  // below falls back to the general report.
  const std::string glyphs3 = "could not represent character x\ncould not represent character y\n"
                              "could not represent character z\n";
  EXPECT_TRUE(report(glyphs3).starts_with(
      "LaTeX compilation failed: the chosen fonts could not represent some characters (e.g. Unicode math symbols or "
      "glyphs outside the main font). Use LaTeX commands in math mode"));
  EXPECT_NE(report(glyphs3).find("\n\n--- Diagnostics (for support) ---\ntectonic: /opt/tectonic\n"
                                 "TeX caches: (none found — run ./scripts/download_tectonic.sh)\n"),
            std::string::npos);
  // Two missing glyphs are no font case.
  EXPECT_TRUE(report("could not represent character x\ncould not represent character y\n")
                  .starts_with("LaTeX compilation failed:\n"));

  // The same log as before, now with CJK text in the request. Without a cache the advice is to
  // fetch one, while with a cache it turns to the fonts.
  EXPECT_TRUE(report(glyphs3, "中文").starts_with(
      "LaTeX compilation failed: CJK fonts could not load (TeX cache not found). Run "
      "./scripts/download_tectonic.sh from the repo root, then scripts/setup (full restart).\n\n--- Diagnostics"));
  fs::path cache = tmp_.path() / "cache";
  // Two files, so that the diagnostics have to report bundle_files=2.
  testing_support::write_file(cache / "files" / "a", "x");
  testing_support::write_file(cache / "files" / "b", "x");
  EXPECT_TRUE(report(glyphs3, "中文", {cache})
                  .starts_with("LaTeX compilation failed: the chosen fonts could not render some CJK characters. PDF "
                               "preview uses \\documentclass[fontset=fandol]{ctexart} with bundled Fandol fonts. From "
                               "repo root: (1) ./scripts/download_tectonic.sh, (2) rm -rf "
                               "shell/target/debug/vorelle-tectonic-cache, (3) scripts/setup and fully quit/reopen "
                               "the app.\n\n--- Diagnostics"));
  EXPECT_NE(report(glyphs3, "中文", {cache}).find("TeX caches (1):\n  1. " + cache.string() +
                                                   " (bundle_files=2, cjk_warmup=false)\n"),
            std::string::npos);

  EXPECT_EQ(report("! LaTeX Error: Environment lemma undefined.\n"),
            "LaTeX compilation failed: undefined environment (e.g. theorem). Add in the preamble: "
            "\\usepackage{amsthm} and \\newtheorem{theorem}{Theorem} (and \\newtheorem{lemma}[theorem]{Lemma} if you "
            "use it).");

  // The summary of this log is empty, so a general sentence takes its place instead of a heading
  // with nothing below it.
  EXPECT_EQ(report("Fontconfig error: nothing else\n"),
            "LaTeX compilation failed. Check the preamble and main content for syntax errors, missing packages, or "
            "unsupported commands.");
}

TEST_F(FinalReport, LmromanLogsCountOnlyWithoutMissingCharacterLines) {
  // "lmroman" in the log: any "Missing character:" line rules the font case out.
  EXPECT_TRUE(report(missing(3)).starts_with("LaTeX compilation failed:\nMissing character:"));
  // Names lmroman too, but reports the glyphs in the other wording, so these three lines do count.
  const std::string represent = "font lmroman10\ncould not represent character a\ncould not represent character b\n"
                                "could not represent character c\n";
  EXPECT_TRUE(report(represent).starts_with("LaTeX compilation failed: the chosen fonts"));
  // Without "lmroman", Missing character lines count.
  EXPECT_TRUE(report("Missing character: x\nMissing character: y\nMissing character: z\n")
                  .starts_with("LaTeX compilation failed: the chosen fonts"));
  // An undefined command rules it out either way.
  EXPECT_TRUE(report("Missing character: x\nMissing character: y\nMissing character: z\n"
                     "! Undefined control sequence.\nl.3 \\badmacro\n")
                  .starts_with("LaTeX compilation failed:\n"));
}

TEST_F(FinalReport, UndefinedCommandGetsHintAndExcerptAndCopiesAreKept) {
  const std::string log = "! Undefined control sequence.\nl.3 \\badmacro\n\nNo pages of output.\n";
  // The parts come in a fixed order, divided by empty lines: summary, hint, excerpt. The source
  // has only four lines, so the excerpt ends at 4.
  EXPECT_EQ(report(log),
            "LaTeX compilation failed:\n! Undefined control sequence.\nl.3 \\badmacro\n\n"
            "TeX log (line 3): \\badmacro\n\n"
            "Compiled source near line 3:\n"
            "      1 | \\documentclass{article}\n      2 | \\begin{document}\n>>    3 | \\badmacro\n"
            "      4 | \\end{document}\n");
  EXPECT_EQ(testing_support::read_file(tmp_.path() / "logs" / "last-preview-compile.tex"), kCompiled);
  // The copy holds the log as the engine wrote it, including the "No pages of output." line that
  // the summary leaves out.
  EXPECT_EQ(testing_support::read_file(tmp_.path() / "logs" / "last-preview-tectonic.log"), log);
}

TEST_F(FinalReport, MissingDollarHint) {
  EXPECT_EQ(report("! Missing $ inserted.\n"),
            "LaTeX compilation failed:\n! Missing $ inserted.\n\n"
            "Hint: `_` and `^` in normal text start math mode. Escape as `\\_` / `\\^`, or wrap URLs with "
            "`\\url{...}` (and `\\usepackage{url}` or `hyperref`).");
}

TEST(LatexFailureMessages, LadderMessages) {
  const std::string log = "! Package fontspec Error: The font \"Foo\" cannot be found.\n";
  EXPECT_TRUE(fl::tectonic_log_indicates_font_lookup_failure(log));
  // The package name and "Error" are not enough; the log must also say that a font cannot be
  // found.
  EXPECT_FALSE(fl::tectonic_log_indicates_font_lookup_failure("fontspec Error only"));
  EXPECT_TRUE(fl::first_attempt_font_message(log).starts_with(
      "LaTeX compilation failed (font not found):\n! Package fontspec Error: The font \"Foo\" cannot be found.\n\n"
      "Hint: "));
  // The message after a retry has the same heading but ends with the summary, without the hint
  // that the first attempt adds.
  EXPECT_EQ(fl::retry_font_message(log),
            "LaTeX compilation failed (font not found):\n! Package fontspec Error: The font \"Foo\" cannot be found.");
  EXPECT_EQ(fl::background_failure_message("! Emergency stop.\n"), "LaTeX background prefetch failed:\n! Emergency stop.");
}

// TeX's "l.N" counts lines of the file it was reading when it stopped. When
// that is a class or package the document loads, the excerpt names the
// file and shows the document's line that loads it.
TEST(LatexFailureExcerpt, ErrorsInsideLoadedFilesPointAtTheirLoadingLine) {
  // The numbers at the right are the line numbers in the source, which the excerpts below refer
  // to. Inserting a line shifts them all.
  const std::string src =
      "\\documentclass[review]{elsarticle}\n"  // 1
      "\\usepackage{amsmath}\n"                // 2
      "\\usepackage[nonsense]{xcolor, graphicx}\n"  // 3
      "\\bibliographystyle{plain}\n"           // 4
      "\\begin{document}\n"                    // 5
      "Text.\n"                                // 6
      "\\bibliography{refs}\n"                 // 7
      "\\end{document}\n";                     // 8
  // The parenthesis before main.tex is never closed, so the document stays the outermost open file
  // in every case.
  const std::string head =
      "This is XeTeX, Version 3.141592653\n(./main.tex\nLaTeX2e <2022-11-01> patch level 1\n";
  struct Case {
    const char* why;
    std::string log;
    std::string excerpt;
  } cases[] = {
      {"an option error in a package",
       head + "(/usr/share/texlive/texmf-dist/tex/latex/elsarticle/elsarticle.cls\nDocument Class: elsarticle\n"
              "(/usr/share/texlive/texmf-dist/tex/latex/base/article.cls (/usr/share/texlive/texmf-dist/tex/latex/"
              "base/size10.clo)))\n(/usr/share/texlive/texmf-dist/tex/latex/amsmath/amsmath.sty)\n"
              "(/usr/share/texlive/texmf-dist/tex/latex/xcolor/xcolor.sty\n"
              "Package xcolor Info: Driver file: xetex.def on input line 227.\n"
              "(Package xcolor)       Model `RGB' substituted by `rgb' on input line 1353.\n"
              "! LaTeX Error: Unknown option `nonsense' for package `xcolor'.\n\nl.1400 \\ProcessOptions\\relax\n",
       "TeX stopped in xcolor.sty (its line 1400), which the document loads at line 3:\n"
       "      1 | \\documentclass[review]{elsarticle}\n      2 | \\usepackage{amsmath}\n"
       ">>    3 | \\usepackage[nonsense]{xcolor, graphicx}\n      4 | \\bibliographystyle{plain}\n"
       "      5 | \\begin{document}\n"},
      {"a package that the class loads",
       head + "(/usr/share/texlive/texmf-dist/tex/latex/elsarticle/elsarticle.cls\n"
              "(/usr/share/texlive/texmf-dist/tex/latex/natbib/natbib.sty\n! Undefined control sequence.\nl.12 \\x\n",
       "TeX stopped in natbib.sty (its line 12), loaded by elsarticle.cls, which the document loads at line 1:\n"
       ">>    1 | \\documentclass[review]{elsarticle}\n      2 | \\usepackage{amsmath}\n"
       "      3 | \\usepackage[nonsense]{xcolor, graphicx}\n"},
      {"the bibliography LaTeX reads back",
       head + "(./main.aux) (./main.bbl\n! Missing $ inserted.\nl.9 a_b\n",
       "TeX stopped in main.bbl (its line 9), which the document loads at line 7:\n"
       "      4 | \\bibliographystyle{plain}\n      5 | \\begin{document}\n      6 | Text.\n"
       ">>    7 | \\bibliography{refs}\n      8 | \\end{document}\n"},
      {"a file no line of the document names",
       head + "(/usr/share/texlive/texmf-dist/tex/latex/base/size11.clo\n! Undefined control sequence.\nl.3 \\x\n",
       "TeX stopped in size11.clo (its line 3), a file the document loads.\n"},
      {"closed files and parentheses of messages do not count",
       head + "(/usr/share/texlive/texmf-dist/tex/latex/amsmath/amsmath.sty (see the manual) done)\n"
              "! Undefined control sequence.\nl.6 Text.\n",
       "Compiled source near line 6:\n      3 | \\usepackage[nonsense]{xcolor, graphicx}\n"
       "      4 | \\bibliographystyle{plain}\n      5 | \\begin{document}\n>>    6 | Text.\n"
       "      7 | \\bibliography{refs}\n      8 | \\end{document}\n"},
  };
  for (const Case& c : cases) {
    auto got = fl::latex_error_line_context(c.log, src);
    // Must stop the test, because the next line reads the value.
    ASSERT_TRUE(got) << c.why;
    EXPECT_EQ(*got, c.excerpt) << c.why;
  }
}

TEST(LatexFailureExcerpt, FileNamesWrappedAtTheLogsLineWidth) {
  // TeX breaks its log lines at 79 characters, file names included.
  const std::string first = "(/usr/share/texlive/texmf-dist/tex/latex/somewhere/deep/inside/the/tree/abcdefg";
  // Guards the test's own data: the name is joined with the next line only when the line is
  // exactly 79 characters long, so one letter more or less would test something else.
  ASSERT_EQ(first.size(), 79u);
  const std::string log = "(./main.tex\n" + first + "\n/pkgname.sty\n! Undefined control sequence.\nl.2 \\x\n";
  // The files are listed from the outside in, so the last one is where the error happened.
  EXPECT_EQ(fl::tex_files_open_at_error(log),
            (std::vector<std::string>{"./main.tex",
                                      "/usr/share/texlive/texmf-dist/tex/latex/somewhere/deep/inside/the/tree/abcdefg/"
                                      "pkgname.sty"}));
  // Either a path or a known ending is enough to count as a file.
  for (const char* word : {"./x", "/a/b", "a.sty", "main.bbl", "tikzlibrarycalc.code.tex"})
    EXPECT_TRUE(fl::looks_like_tex_file(word)) << word;
  // A dot alone does not make a file name. Otherwise remarks in parentheses in a log, such as
  // "(e.g. ...)", would be taken for opened files.
  for (const char* word : {"see", "e.g.", "hyperref", "v1.2", ""}) EXPECT_FALSE(fl::looks_like_tex_file(word)) << word;
}

}  // namespace
