// Exported files read by other programs: the executable's answer and file,
// python-docx opening it, and pandoc reading its text, lists, table and
// formulas. Each reader that is missing skips its test with a message.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "docx_fixture.h"
#include "office_math/round_trip_formulas.h"
#include "platform/process.h"
#include "platform/regex.h"
#include "platform/text.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::run_command;
using testing_support::sh_quote;

using docx_fixture::kDocument;

// A data directory of its own for the executable, with one image of
// document "doc1".
struct Home {
  testing_support::TempDir tmp;
  Home() { testing_support::write_file(tmp / "Vorelle/assets/images/doc1/pic.png", docx_fixture::png(40, 30)); }
  testing_support::RunResult invoke(const std::string& args_file) const {
    return run_command("env XDG_CONFIG_HOME=" + sh_quote(tmp.path().string()) + " " + VORELLE_TEST_BIN +
                       " invoke write_docx_to_path @" + sh_quote(args_file));
  }
  // Writes the arguments to a file and runs the export with them.
  testing_support::RunResult export_to(const fs::path& target, const std::string& blocks) const {
    std::string path;
    platform::json::write_string(path, target.string());
    const fs::path args = tmp / "args.json";
    testing_support::write_file(args, R"({"path":)" + path + R"(,"documentId":"doc1","blocks":)" + blocks + "}");
    return invoke(args.string());
  }
};

struct Ran {
  bool ok = false;
  std::string out, error;
};

// A program run without a shell; `missing` when it is not installed.
Ran run(const std::vector<std::string>& argv, bool* missing) {
  *missing = !platform::process::find_in_path(argv[0]).has_value() && !fs::exists(argv[0]);
  if (*missing) return {};
  platform::process::Command cmd;
  cmd.argv = argv;
  cmd.stdout_mode = platform::process::Output::Capture;
  cmd.stderr_mode = platform::process::Output::Capture;
  auto done = platform::process::run(cmd, std::chrono::minutes(2));
  if (!done) return {false, "", done.error()};
  return {done->status.success(), done->stdout_text, done->stderr_text};
}

// The file the executable writes for kDocument.
struct Exported {
  Home home;
  fs::path file = home.tmp / "out.docx";
  Exported() {
    auto r = home.export_to(file, kDocument);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "null\n");
  }
};

TEST(DocxOutsideReaders, TheExecutableWritesTheFile) {
  Exported x;
  const std::string doc = docx_fixture::entry(testing_support::read_file(x.file), "word/document.xml");
  for (const char* piece : {"<m:oMathPara", "<m:oMath", "<w:tblHeader />", "<w:bookmarkStart w:id=\"10000\""}) {
    EXPECT_NE(doc.find(piece), std::string::npos) << piece;
  }
}

TEST(DocxOutsideReaders, PythonDocxOpensTheFile) {
  Exported x;
  bool missing = false;
  const Ran py = run({testing_support::kPython, "-c",
                      "import docx, sys\n"
                      "d = docx.Document(sys.argv[1])\n"
                      "for p in d.paragraphs: print(p.style.name + '|' + p.text)\n"
                      "print('tables', len(d.tables), 'pictures', len(d.inline_shapes))\n"
                      "print([[c.text for c in row.cells] for row in d.tables[0].rows])\n",
                      x.file.string()},
                     &missing);
  if (missing || py.error.find("No module named 'docx'") != std::string::npos) {
    GTEST_SKIP() << "python3 with python3-docx is missing (scripts/setup installs it)";
  }
  ASSERT_TRUE(py.ok) << py.error;
  // Its paragraph text leaves out the runs inside links ("[1]").
  EXPECT_EQ(py.out,
            "Title|A Study\nHeading 1|Methods\nNormal|We fit  to the data.\nNormal|\nNormal|first point\n"
            "Normal|second point\nNormal|step one\nNormal|step two\nNormal|\nCaption|Figure 1\n"
            "Normal|As shown in .\nHeading 1|References\nBibliography|[1] Smith, J. (2020). A paper.\n"
            "tables 1 pictures 1\n[['Name', 'Value'], ['alpha', '0.5']]\n");
}

TEST(DocxOutsideReaders, PandocReadsTheFilesText) {
  Exported x;
  bool missing = false;
  const Ran md = run({"pandoc", x.file.string(), "-t", "markdown"}, &missing);
  if (missing) GTEST_SKIP() << "pandoc is missing (scripts/setup installs it)";
  ASSERT_TRUE(md.ok) << md.error;
  for (const char* piece : {"# Methods\n", "We fit $y = ax + b$ to the data.", "$$\\int_{0}^{1}f(x)\\ dx$$",
                            "-   first point\n\n-   second point\n", "1.  step one\n\n2.  step two\n",
                            "  Name                                Value\n", "  alpha                               0.5\n",
                            "# References\n", "\\[1\\] Smith, J. (2020). A paper."}) {
    EXPECT_NE(md.out.find(piece), std::string::npos) << piece << "\n" << md.out;
  }
}

TEST(DocxOutsideReaders, AFailedExportThroughTheExecutableKeepsTheOldFile) {
  Home home;
  const fs::path target = home.tmp / "out.docx";
  ASSERT_EQ(home.export_to(target, kDocument).status, 0);
  const std::string before = testing_support::read_file(target);
  const struct {
    std::string path;
    std::string blocks;
    std::string answer;
  } cases[] = {
      {target.string(), R"([{"type":"paragraph","runs":[{"mathLatex":"\\frac12"}]}])",
       R"("Cannot safely export inline equation: expected braced argument for \\frac in formula `\\frac12`")"},
      {target.string(), "[]", R"("No content to export")"},
      {"out.docx", kDocument, R"("Export path must be absolute")"},
  };
  for (const auto& c : cases) {
    auto r = home.export_to(c.path, c.blocks);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.answer + "\n");
    EXPECT_EQ(testing_support::read_file(target), before);
  }
}

// ------------------------------------------------------------ formulas through pandoc

// A formula's TeX with the differences of spelling that do not change it
// taken out: white space and spacing commands (\, \; \! and "\ ") dropped,
// braces around a single character or command dropped, a row break before
// \end dropped, and \dfrac, \to, \bar and \lbrack written as \frac,
// \rightarrow, \overline and "[".
std::string normalised(std::string_view tex) {
  static const std::map<std::string, std::string> kSynonyms = {
      {"\\dfrac", "\\frac"}, {"\\to", "\\rightarrow"}, {"\\bar", "\\overline"}, {"\\lbrack", "["}, {"\\rbrack", "]"}};
  std::string out;
  for (std::size_t i = 0; i < tex.size();) {
    const char c = tex[i];
    if (c == ' ' || c == '\n' || c == '\t') {
      ++i;
    } else if (c == '\\' && i + 1 < tex.size() && std::isalpha(static_cast<unsigned char>(tex[i + 1]))) {
      std::size_t j = i + 1;
      while (j < tex.size() && std::isalpha(static_cast<unsigned char>(tex[j]))) ++j;
      const std::string command(tex.substr(i, j - i));
      auto synonym = kSynonyms.find(command);
      out += synonym == kSynonyms.end() ? command : synonym->second;
      i = j;
    } else if (c == '\\' && i + 1 < tex.size()) {
      const char next = tex[i + 1];
      if (next != ' ' && next != ',' && next != ';' && next != '!') out += tex.substr(i, 2);
      i += 2;
    } else {
      out += c;
      ++i;
    }
  }
  static const auto single = platform::regex::Regex::compile(R"(\{(\\[A-Za-z]+|[^{}\\])\})").value();
  for (std::string before; before != out;) {
    before = out;
    out = single.replace_all(out, "$1");
  }
  return platform::text::replace_all(out, "\\\\\\end{", "\\end{");
}

// What pandoc's reader makes of the formulas whose Office Math it reads in
// its own way, normalised as above.
const std::map<std::string_view, std::string_view> kPandocReads = {
    // A fraction without a bar in parentheses.
    {R"(\binom{n}{k})", R"(\left(\frac{n}{k}\right))"},
    // Matrices with their delimiters, and aligned rows, as plain matrices.
    {R"(\begin{vmatrix} a & b \\ c & d \end{vmatrix})", R"(\left|\begin{matrix}a&b\\c&d\end{matrix}\right|)"},
    {R"(\begin{cases} x & x \geq 0 \\ -x & x < 0 \end{cases})",
     R"(\left\{\begin{matrix}x&x\geq0\\-x&x<0\end{matrix}\right.)"},
    {R"(\begin{aligned} a &= b + c \\ d &= e \end{aligned})", R"(\begin{matrix}a=b+c\\d=e\end{matrix})"},
    {R"(a \\ b)", R"(\begin{matrix}a\\b\end{matrix})"},
    // A pair of unlike delimiters as the characters.
    {R"(\left[ 0, 1 \right))", "[0,1)"},
    // Accents as the characters over the letter.
    {R"(\vec{v})", R"(\overset{\rightarrow}{v})"},
    {R"(\hat{x})", R"(\widehat{x})"},
    {R"(\hat{u}_i^2)", R"({\widehat{u}}_i^2)"},
    // An upright letter as a plain one.
    {R"(\mathbf{x} \cdot \mathrm{d}t)", R"(\mathbf{x}\cdot dt)"},
    {R"(\underbrace{a+b})", R"(\overset{a+b}{\underbrace{}})"},
    // A run of letters as one group.
    {R"(\boxed{E = mc^2})", R"(\boxed{E={mc}^2})"},
};

void collect_math(const platform::json::Value& v, std::vector<std::pair<std::string, std::string>>& out) {
  if (v.is_array()) {
    for (const auto& e : v.as_array()) collect_math(e, out);
  } else if (v.is_object()) {
    const auto* t = v.find("t");
    const auto* c = v.find("c");
    if (t && t->is_string() && t->as_string() == "Math" && c && c->is_array() && c->as_array().size() == 2) {
      out.emplace_back(c->as_array()[0].find("t")->as_string(), c->as_array()[1].as_string());
      return;
    }
    for (const auto& [key, member] : v.as_object()) collect_math(member, out);
  }
}

TEST(DocxOutsideReaders, PandocReadsTheFormulasBackAsTheirTex) {
  // Each formula once as a display formula and once inside a sentence.
  std::string blocks = "[";
  for (const auto& trip : office_math::kTrips) {
    std::string latex;
    platform::json::write_string(latex, trip.latex);
    if (blocks.size() > 1) blocks += ",";
    blocks += R"({"type":"paragraph","runs":[{"mathLatex":)" + latex + R"(,"mathDisplay":true}]},)";
    blocks += R"({"type":"paragraph","runs":[{"text":"so "},{"mathLatex":)" + latex + R"(},{"text":"."}]})";
  }
  blocks += "]";
  auto built = docx::build_docx(std::nullopt, docx_fixture::blocks(blocks), {});
  ASSERT_TRUE(built.ok()) << built.error();
  testing_support::TempDir dir;
  const fs::path file = dir / "formulas.docx";
  testing_support::write_file(file, *built);

  bool missing = false;
  const Ran read = run({"pandoc", "-f", "docx", "-t", "json", file.string()}, &missing);
  if (missing) GTEST_SKIP() << "pandoc is missing (scripts/setup installs it)";
  ASSERT_TRUE(read.ok) << read.error;
  auto json = platform::json::parse(read.out);
  ASSERT_TRUE(json.ok()) << json.error();
  std::vector<std::pair<std::string, std::string>> maths;
  collect_math(*json->find("blocks"), maths);
  ASSERT_EQ(maths.size(), 2 * std::size(office_math::kTrips));
  for (std::size_t i = 0; i < std::size(office_math::kTrips); ++i) {
    const std::string_view latex = office_math::kTrips[i].latex;
    auto differs = kPandocReads.find(latex);
    const std::string want = normalised(differs == kPandocReads.end() ? latex : differs->second);
    EXPECT_EQ(maths[2 * i].first, "DisplayMath");
    EXPECT_EQ(normalised(maths[2 * i].second), want) << latex << " read as " << maths[2 * i].second;
    EXPECT_EQ(maths[2 * i + 1].first, "InlineMath");
    EXPECT_EQ(normalised(maths[2 * i + 1].second), want) << latex << " read inline as " << maths[2 * i + 1].second;
  }
}

}  // namespace
