// The compiled source: CJK preamble normalisation, pdfTeX-only lines, the
// whole chain, and the repair_imported_latex command.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_call.h"
#include "latex/preview_fix.h"
#include "platform/json.h"
#include "test_support.h"

namespace {

namespace pf = latex::preview_fix;

// Stands in the expected texts where a source had `\documentclass{article}` or
// `\documentclass[UTF8]{ctexart}`. A `report` class line is kept as written, so that row spells it
// out instead.
const std::string kClass = "\\documentclass[scheme=plain,fontset=fandol]{ctexart}";
const std::string kCtex = "\\usepackage[scheme=plain,fontset=fandol]{ctex}";
// In the CJK rows this line comes directly before kCtex, and the expected strings compare that
// order byte for byte.
const std::string kFontspec = "\\usepackage{fontspec}";

// Shared input for the font step alone, the whole chain, the import repair, the command and the
// executable. Changing it moves the expected text of five tests at once. It mixes an inputenc
// line, a CJK package and a system font, so several steps have work to do.
const std::string kWorkedExample =
    "\\documentclass{article}\n"
    "\\usepackage[utf8]{inputenc}\n"
    "\\usepackage{xeCJK}\n"
    "\\setCJKmainfont{PingFang SC}\n"
    "\\begin{document}\n"
    "中文\n"
    "\\end{document}\n";
// What the whole chain leaves of kWorkedExample. The font step alone still keeps the inputenc line
// and two blank lines after it; the pdfTeX step then takes that line together with the blank
// lines, so the setup follows the class line directly.
const std::string kWorkedResult = kClass + "\n" + kFontspec + "\n" + kCtex +
                                  "\n"
                                  "\\begin{document}\n"
                                  "中文\n"
                                  "\\end{document}\n";

// The negative rows mark where the ranges stop. U+3400 counts but U+20000 does not, a Hangul
// syllable counts but the conjoining Jamo U+1100 does not, and Bopomofo U+3105, the compatibility
// ideograph U+F900 and Greek letters stay outside. Full-width punctuation counts by itself,
// without an ideograph beside it.
TEST(SourceHasCjk, CountsTheSevenRangesOnly) {
  struct Case {
    const char* text;
    bool cjk;
  } const cases[] = {
      {"", false},          {"plain ASCII", false}, {"a，b", true},       {"end。", true},
      {"한", true},         {"あ", true},           {"カ", true},         {"\u3400", true},
      {"中", true},         {"\uFF5E", true},       {"\u3105", false},    {"\u1100", false},
      {"\U00020000", false}, {"\uF900", false},     {"αβγ", false},
  };
  for (const Case& c : cases) EXPECT_EQ(pf::source_has_cjk(c.text), c.cjk) << c.text;
}

TEST(NeedsCjkPreviewNormalize, LooksForCjkAndItsPackages) {
  struct Case {
    const char* text;
    bool needs;
  } const cases[] = {
      {"plain", false},
      {"中", true},
      {"\\PassOptionsToPackage{UTF8}{ctex}", true},
      {"\\PassOptionsToPackage{x}{y}", false},
      {"\\usepackage{ctex}", false},
      {"\\setCJKsansfont{X}", true},
      {"\\documentclass{ctexbook}", true},
      {"\\usepackage{CJKutf8}", true},
      {"\\usepackage[slantfont]{xeCJK}", true},
  };
  for (const Case& c : cases) EXPECT_EQ(pf::needs_cjk_preview_normalize(c.text), c.needs) << c.text;
}

// The rows fix where the setup goes. It follows a class line that ends in a newline, even when no
// `\begin{document}` comes after; when text follows the class on the same line, it goes in front
// of the class; and without a class it opens the text. Blank lines left right after the class
// vanish, while those after a kept inputenc line remain.
TEST(EnsureCjkFontsInPreamble, SetsUpCjkDocumentsForCtexWithFandol) {
  struct Case {
    std::string in;
    std::string out;
  } const cases[] = {
      {kWorkedExample,
       kClass + "\n\\usepackage[utf8]{inputenc}\n\n\n" + kFontspec + "\n" + kCtex + "\n\\begin{document}\n中文\n\\end{document}\n"},
      // A full-width comma alone counts as CJK.
      {"\\documentclass{article}\n\\begin{document}\nA，B\n\\end{document}\n",
       kClass + "\n" + kFontspec + "\n" + kCtex + "\n\\begin{document}\nA，B\n\\end{document}\n"},
      {"中文", kFontspec + "\n" + kCtex + "\n中文"},
      {"\\documentclass{report}\n\\begin{document}\n中\n\\end{document}",
       "\\documentclass{report}\n" + kFontspec + "\n" + kCtex + "\n\\begin{document}\n中\n\\end{document}"},
      {"\\documentclass{article}\n中", kClass + "\n" + kFontspec + "\n" + kCtex + "\n中"},
      {"\\documentclass{article}中", kFontspec + "\n" + kCtex + "\n" + kClass + "中"},
      // "{ctexart}" is no "{ctex}": the package line still comes.
      {"\\documentclass[UTF8]{ctexart}\n\\begin{document}中\\end{document}",
       kClass + "\n" + kFontspec + "\n" + kCtex + "\n\\begin{document}中\\end{document}"},
      // Earlier ctex and fontspec lines make way for the inserted ones.
      {"\\documentclass{article}\n\\usepackage{fontspec}\n\\usepackage[UTF8]{ctex}\n\\begin{document}中\\end{document}",
       kClass + "\n" + kFontspec + "\n" + kCtex + "\n\\begin{document}中\\end{document}"},
      {"\\documentclass{article}\n\\usepackage{polyglossia}\n\\setdefaultlanguage{english}\n"
       "\\setotherlanguages{french}\n\\setmainfont{Times New Roman}[Ligatures=TeX]\n"
       "\\PassOptionsToPackage{UTF8}{ctex}\n\\begin{document}中\\end{document}",
       kClass + "\n" + kFontspec + "\n" + kCtex + "\n\\begin{document}中\\end{document}"},
      {"\\documentclass{article}\n\\usepackage{CJKutf8}\n\\usepackage[encapsulated]{CJK}\n"
       "\\setCJKmainfont{FandolSong}\n\\setCJKmonofont{Fandol}\n\\begin{document}中\\end{document}",
       kClass + "\n" + kFontspec + "\n" + kCtex + "\n\\begin{document}中\\end{document}"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the streamed input tells which row
  // failed.
  for (const Case& c : cases) EXPECT_EQ(pf::ensure_cjk_fonts_in_preamble(c.in), c.out) << c.in;
}

TEST(EnsureCjkFontsInPreamble, RemovesFontAvailabilityTests) {
  // Two shapes of the test in one preamble: PingFang with branches over several lines, and Times
  // New Roman with the first branch on one line and `{%` opening the second. Both must disappear
  // whole, since a leftover brace would unbalance the preamble.
  const std::string pingfang =
      "\\documentclass{article}\n"
      "\\usepackage{fontspec}\n"
      "\\IfFontExistsTF{PingFang SC}{\n"
      "  \\setCJKmainfont{PingFang SC}\n"
      "}{\n"
      "  \\setCJKmainfont{FandolSong}\n"
      "}\n"
      "\\IfFontExistsTF{Times New Roman}{\\setmainfont{Times New Roman}}{%\n"
      "  \\setmainfont{TeX Gyre Termes}\n"
      "}\n"
      "\\begin{document}\n"
      "中文\n"
      "\\end{document}\n";
  // The source's own fontspec line goes too, so the result holds a single one, inserted with ctex.
  EXPECT_EQ(pf::ensure_cjk_fonts_in_preamble(pingfang),
            kClass + "\n" + kFontspec + "\n" + kCtex + "\n\\begin{document}\n中文\n\\end{document}\n");
  // Without FandolSong the block goes up to the first lone closing brace.
  EXPECT_EQ(pf::strip_pingfang_if_font_exists_blocks("a\n\\IfFontExistsTF{PingFang SC}{x}{\n  y\n}\nb"), "a\nb");
  // The font name decides: the same shape asking for `Other` comes back byte for byte, including
  // its line breaks.
  EXPECT_EQ(pf::strip_pingfang_if_font_exists_blocks("a\n\\IfFontExistsTF{Other}{x}{\n}\nb"),
            "a\n\\IfFontExistsTF{Other}{x}{\n}\nb");
}

// Without CJK characters no fontspec line is inserted and the class stays, yet ctex and font lines
// are still rewritten. Two ctex lines become two kCtex lines; duplicates are not merged. A removed
// PassOptions line takes its newline along, whereas a removed font line leaves an empty line,
// hence the `\n\nx` endings.
TEST(EnsureCjkFontsInPreamble, TextWithoutCjk) {
  struct Case {
    std::string in;
    std::string out;
  } const cases[] = {
      {"\\documentclass{article}\n\\begin{document}\nHello\n\\end{document}\n",
       "\\documentclass{article}\n\\begin{document}\nHello\n\\end{document}\n"},
      // A ctex package line that already names the Fandol set stays.
      {"\\usepackage[fontset=fandol,UTF8]{ctex}\n\\usepackage[UTF8]{ctex}\n\\usepackage{ctex}\n",
       "\\usepackage[fontset=fandol,UTF8]{ctex}\n" + kCtex + "\n" + kCtex + "\n"},
      {"\\PassOptionsToPackage{UTF8}{ctex}\n\\usepackage{ctex}\n\\setCJKmainfont{SimSun}\nx",
       kCtex + "\n\nx"},
      {"\\usepackage{xeCJK}\n\\setCJKmainfont{Noto Serif CJK SC}[BoldFont=X]\nx", "\\usepackage{xeCJK}\n\nx"},
  };
  for (const Case& c : cases) EXPECT_EQ(pf::ensure_cjk_fonts_in_preamble(c.in), c.out) << c.in;
}

// A name must begin with the full word Fandol: `Fandol` passes, `Fando` is dropped. Bracketed
// options go with their command, but the newline stays, so the two dropped lines at the end leave
// two empty ones before `x`.
TEST(StripSystemCjkFontLines, KeepsFandolFontsOnly) {
  EXPECT_EQ(pf::strip_system_cjk_font_lines("\\setCJKmainfont{FandolSong}\n\\setCJKsansfont{Fandol}\n"
                                            "\\setCJKmonofont{Noto Sans Mono CJK SC}[Scale=0.9]\n"
                                            "\\setCJKmainfont{Fando}\nx"),
            "\\setCJKmainfont{FandolSong}\n\\setCJKsansfont{Fandol}\n\n\nx");
  // The reverse filter: explicit Fandol fonts go, other fonts stay. Here the indentation and the
  // newline go as well, so `a` is followed directly by the `Other` line.
  EXPECT_EQ(pf::strip_redundant_explicit_fandol_cjk_lines("a\n\\setCJKmainfont{FandolSong}[Bold=X]\n"
                                                          "  \\setCJKsansfont{FandolHei}\n\\setCJKmonofont{Other}\n"),
            "a\n\\setCJKmonofont{Other}\n");
}

TEST(StripPdftexIncompat, RemovesPdftexOnlyLinesAndTheBlankLinesAfterThem) {
  // Both spellings of the glyphtounicode input are present, with braces and with a space. The last
  // line is a longer command that merely begins with `\pdfgentounicode`; it must survive, which
  // guards against matching by prefix.
  const std::string in =
      "\\documentclass{article}\n"
      "\\usepackage[T1]{fontenc}\n"
      "\n"
      "\\usepackage[utf8]{inputenc}\n"
      "\\usepackage{glyphtounicode}\n"
      "\\input{glyphtounicode}\n"
      "\\input glyphtounicode\n"
      "\\pdfgentounicode=1\n"
      "\\pdfoutput=1\n"
      "\\RequirePDFTeX\n"
      "\\usepackage{amsmath}\n"
      "\\pdfgentounicodex\n";
  EXPECT_EQ(pf::strip_pdftex_incompat_for_xetex_preview(in),
            "\\documentclass{article}\n\\usepackage{amsmath}\n\\pdfgentounicodex\n");
}

// Of the old preamble only usable title data is carried over; packages and `\newcommand` lines are
// lost, so a body that needs its own macros cannot rely on this path. `\titlepage` is not mistaken
// for `\title`, nested braces are matched to their end, an author may span lines, and the unclosed
// `\date{` is dropped rather than swallowing the document.
TEST(EnsureCjkFontsAggressive, RebuildsAMinimalPreamble) {
  const std::string in =
      "\\documentclass[11pt]{article}\n"
      "\\usepackage{xeCJK}\n"
      "\\newcommand{\\x}{y}\n"
      "\\titlepage\n"
      "\\title[Short]{Long}\n"
      "\\title {A {nested} title}\n"
      "\\author{Zhang\n San}\n"
      "\\date{\n"
      "\\begin{document}\n"
      "中\n"
      "\\end{document}\n";
  EXPECT_EQ(pf::ensure_cjk_fonts_aggressive(in),
            kClass +
                "\n\\usepackage{amsmath}\n\\usepackage{graphicx}\n\\usepackage{hyperref}\n"
                "\\title {A {nested} title}\n\\author{Zhang\n San}\n\n" +
                kFontspec + "\n" + kCtex + "\n\\begin{document}\n中\n\\end{document}\n");
  // With no `\begin{document}` there is no preamble to rebuild, and the result equals that of the
  // ordinary font step.
  EXPECT_EQ(pf::ensure_cjk_fonts_aggressive("\\documentclass{article}\n中"),
            pf::ensure_cjk_fonts_in_preamble("\\documentclass{article}\n中"));
}

TEST(BuildCompiledSource, TheWorkedExample) {
  EXPECT_EQ(pf::build_compiled_source(kWorkedExample, false), kWorkedResult);
  // The extra fixes find nothing to change in this input, so the flag must not alter the result.
  EXPECT_EQ(pf::build_compiled_source(kWorkedExample, true), kWorkedResult);
}

// The two `\mathrm{}` rows differ only in the flag: empty and blank groups survive without it and
// disappear with it. Unicode outside math is wrapped piece by piece, so `x²` becomes
// `x\ensuremath{^{2}}`, but a number tied to its unit is wrapped as one, as in `5~\mathrm{mg}`.
// Existing `$$a^{2}$$` display math stays untouched.
TEST(BuildCompiledSource, LiteralsUnicodeMathAndExtraFixes) {
  struct Case {
    std::string in;
    bool extra;
    std::string out;
  } const cases[] = {
      // Only the form that never compiles stands for a percent sign.
      {"a\\textbackslash{}b \\textbackslash{\\}c", false, "a\\textbackslash{}b \\%c"},
      {"\\date{\\Today} \\date{\\Today }", false, "\\date{\\today} \\date{\\today}"},
      {"$\\mathrm{}x\\mathrm{ }$", false, "$\\mathrm{}x\\mathrm{ }$"},
      {"$\\mathrm{}x\\mathrm{ }$", true, "$x$"},
      {"α and x²", false, "\\ensuremath{\\alpha} and x\\ensuremath{^{2}}"},
      {"5~\\mathrm{mg} of H₂O", false, "\\ensuremath{5~\\mathrm{mg}} of H\\ensuremath{_{2}}O"},
      {"$$a^{2}$$ and \\$$\\ensuremath{\\mathrm{x}}$$", false, "$$a^{2}$$ and $\\ensuremath{\\mathrm{x}}$"},
      // Longer commands that begin with a repaired name stay whole.
      {"\\usepackage{amssymb}\\multicolumn{2}{c}{$a\\cdots b$} \\phantom{x} \\numberline{1} $a \\leqslant b \\simeq c$",
       false,
       "\\usepackage{amssymb}\\multicolumn{2}{c}{$a\\cdots b$} \\phantom{x} \\numberline{1} $a \\leqslant b \\simeq c$"},
      {"", true, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(pf::build_compiled_source(c.in, c.extra), c.out) << c.in;
}

// This entry point keeps `α` and `²` as typed, unlike build_compiled_source, and leaves empty
// `\mathrm{}` groups as the chain does without its extra fixes. It still drops the fontenc line,
// repairs the percent sign and splits the glued `\mathrmkg` into a wrapped unit.
TEST(RepairImportedLatex, RepairsWithoutUnicodeMath) {
  struct Case {
    std::string in;
    std::string out;
  } const cases[] = {
      {kWorkedExample, kWorkedResult},
      {"α and x²", "α and x²"},
      {"", ""},
      {"\\usepackage[T1]{fontenc}\n\\textbackslash{\\} $\\mathrm{}x$ \\mathrmkg", "\\% $\\mathrm{}x$ \\ensuremath{\\mathrm{kg}}"},
  };
  for (const Case& c : cases) {
    auto r = pf::repair_imported_latex(c.in);
    // ASSERT rather than EXPECT, because value() on the next line needs a successful result.
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), c.out) << c.in;
  }
}

// Builds both the requests and the expected answers. LaTeX is full of backslashes and newlines,
// which must be escaped to form valid JSON.
std::string json_string(const std::string& s) {
  std::string out;
  platform::json::write_string(out, s);
  return out;
}

TEST(RepairImportedLatexCommand, AnswersTheRepairedTextAsAString) {
  using testing_support::call_command;
  auto a = call_command("repair_imported_latex", "{\"source\":" + json_string(kWorkedExample) + "}");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.body, json_string(kWorkedResult));
  // An empty source is a valid argument and answers an empty JSON string; only the absent key
  // below is an error.
  a = call_command("repair_imported_latex", R"({"source":""})");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.body, R"("")");
  a = call_command("repair_imported_latex", R"({})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.body,
            "invalid args `source` for command `repair_imported_latex`: command repair_imported_latex missing "
            "required key source");
}

// Runs the command in a separate process, which adds argument reading, the exit status and the
// newline printed after the answer to what the test above checks.
TEST(RepairImportedLatexCommand, ThroughTheExecutable) {
  using testing_support::run_command;
  using testing_support::sh_quote;
  // Holds the request file and serves as the configuration folder, so a run does not touch the
  // user's own. It must outlive the runs below.
  testing_support::TempDir home;
  testing_support::write_file(home / "ex.json", "{\"source\":" + json_string(kWorkedExample) + "}");
  // The JSON passes through a shell, so it is quoted as one word; otherwise its quotes and
  // backslashes would be changed on the way.
  auto invoke = [&](const std::string& args) {
    // The time limit only turns a hang into a failure; no test waits for it.
    return run_command("timeout 300 env XDG_CONFIG_HOME=" + sh_quote(home.path().string()) + " " +
                       VORELLE_TEST_BIN + " invoke repair_imported_latex " + sh_quote(args));
  };
  // A leading `@` makes the program read the arguments from the named file instead of the command
  // line.
  auto r = invoke("@" + (home / "ex.json").string());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, json_string(kWorkedResult) + "\n");
  r = invoke(R"({"source":"α and x²"})");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\"α and x²\"\n");
  r = invoke(R"({"source":""})");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\"\"\n");
}

}  // namespace
