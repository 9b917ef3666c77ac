// Formulas between LaTeX and Word's Office Math, each way, over 10,000 mixed
// formulas (fractions, roots, scripts, sums and integrals, matrices, cases,
// aligned rows, delimiters, accents, text):
//   BM_LatexToOmml      our export conversion, formulas per second;
//   BM_OmmlToLatex      our import conversion of the parsed trees (the XML
//                       parsing left out);
//   BM_OmmlXmlParse     that XML parsing alone, its share noted apart;
//   BM_PandocToDocx     pandoc converting the same formulas, as one Markdown
//                       document of display formulas, to a DOCX file;
//   BM_PandocFromDocx   pandoc reading that DOCX back to Markdown.
// Compare the rates of one run: the machine is shared and its speed varies.
// The pandoc benchmarks are skipped with a message when pandoc is absent.
//
//   build/vorelle_bench --benchmark_filter='Omml|Pandoc'

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "docx/omml_import.h"
#include "platform/process.h"
#include "platform/xml.h"
#include "scratch_dir.h"
#include "utils/latex_omml.h"

namespace {

namespace xml = platform::xml;

constexpr int kFormulas = 10000;

// Templates of the formulas an author writes; '@' takes a letter and '#' a
// number, varied per formula.
constexpr const char* kTemplates[] = {
    R"(\frac{@+#}{@-#})",
    R"(@^{#} + @_{#})",
    R"(\sqrt[#]{@^2 + #})",
    R"(\sqrt{\frac{@}{#}})",
    R"(\sum_{i=1}^{#} @_i^2)",
    R"(\int_0^{#} @(t)\,dt)",
    R"(\prod_{k=1}^{n} (1 + @_k))",
    R"(\lim_{n \to \infty} \left(1 + \frac{#}{n}\right)^n)",
    R"(\begin{pmatrix} @ & # \\ # & @ \end{pmatrix})",
    R"(\begin{bmatrix} 1 & 0 & @ \\ 0 & 1 & # \end{bmatrix})",
    R"(\begin{cases} @ & @ \geq # \\ -@ & @ < # \end{cases})",
    R"(\begin{aligned} @ &= # + @ \\ @^2 &= # \end{aligned})",
    R"(\left\langle @, # \right\rangle)",
    R"(\left\{ @ \in S : @ > # \right\})",
    R"(\vec{@} \cdot \vec{@} = #)",
    R"(\hat{@} + \bar{@} = \overline{@ + #})",
    R"(\alpha_{#} + \beta^{@} \leq \gamma)",
    R"(@ = # \text{ if } @ > 0)",
    R"(\binom{#}{@})",
    R"(e^{-\frac{@^2}{#}})",
    R"(f(@) = @^2 + #@ + 1)",
    R"(\frac{\partial f}{\partial @} = #)",
    R"(\sin @ + \cos @ = #)",
    R"(\underbrace{@ + \cdots + @}_{#})",
    R"(\boxed{E = mc^2 + #})",
    R"(\left| @ - # \right| < \epsilon)",
    R"(@ \times # \div @ \pm #)",
    R"(\mathbf{@} = \mathrm{d}\mathit{@} / #)",
};

const std::vector<std::string>& formulas() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> out;
    const std::string letters = "abcdfghkmnpqrstuvwxyz";
    for (int i = 0; i < kFormulas; ++i) {
      std::string f;
      int k = 0;
      for (const char* c = kTemplates[i % std::size(kTemplates)]; *c; ++c) {
        if (*c == '@') {
          f += letters[(i + 7 * k++) % letters.size()];
        } else if (*c == '#') {
          f += std::to_string((i * 31 + 17 * k++) % 997);
        } else {
          f += *c;
        }
      }
      out.push_back(std::move(f));
    }
    return out;
  }();
  return all;
}

// The OMML documents our export writes for the formulas it converts.
const std::vector<std::string>& omml_documents() {
  static const std::vector<std::string> docs = [] {
    std::vector<std::string> out;
    for (const std::string& f : formulas()) {
      auto omml = utils::latex_omml::latex_to_omml_display_block(f);
      if (omml) out.push_back(std::move(omml).value());
    }
    return out;
  }();
  return docs;
}

const std::vector<xml::Document>& omml_trees() {
  static const std::vector<xml::Document> trees = [] {
    std::vector<xml::Document> out;
    for (const std::string& d : omml_documents()) {
      auto doc = xml::parse(d);
      if (doc) out.push_back(std::move(doc).value());
    }
    return out;
  }();
  return trees;
}

void formulas_per_second(benchmark::State& state, std::size_t n) {
  state.counters["formulas"] = static_cast<double>(n);
  state.counters["formulas_per_s"] =
      benchmark::Counter(static_cast<double>(n * state.iterations()), benchmark::Counter::kIsRate);
}

void BM_LatexToOmml(benchmark::State& state) {
  const auto& all = formulas();
  std::size_t failed = 0;
  for (auto _ : state) {
    failed = 0;
    for (const std::string& f : all) {
      auto omml = utils::latex_omml::latex_to_omml_children(f);
      failed += omml.ok() ? 0 : 1;
      benchmark::DoNotOptimize(omml);
    }
  }
  formulas_per_second(state, all.size());
  // Every template is within the converter's subset: 0 here, else the
  // figures compare less work.
  state.counters["refused"] = static_cast<double>(failed);
}
BENCHMARK(BM_LatexToOmml)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OmmlToLatex(benchmark::State& state) {
  const auto& trees = omml_trees();
  for (auto _ : state) {
    for (const xml::Document& d : trees) {
      std::string latex = docx::omml_import::omml_root_to_latex(d.root);
      benchmark::DoNotOptimize(latex);
    }
  }
  formulas_per_second(state, trees.size());
}
BENCHMARK(BM_OmmlToLatex)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OmmlXmlParse(benchmark::State& state) {
  const auto& docs = omml_documents();
  for (auto _ : state) {
    for (const std::string& d : docs) {
      auto doc = xml::parse(d);
      benchmark::DoNotOptimize(doc);
    }
  }
  formulas_per_second(state, docs.size());
}
BENCHMARK(BM_OmmlXmlParse)->Unit(benchmark::kMillisecond)->UseRealTime();

// ------------------------------------------------------------ pandoc

bool pandoc_present() { return platform::process::find_in_path("pandoc").has_value(); }

const std::filesystem::path& pandoc_dir() {
  static const std::filesystem::path dir = bench_support::make_scratch_dir("vorelle-office-math");
  return dir;
}

// The formulas as one Markdown document, one display formula a paragraph.
std::filesystem::path markdown_document() {
  const std::filesystem::path path = pandoc_dir() / "formulas.md";
  if (!std::filesystem::exists(path)) {
    std::ofstream out(path);
    for (const std::string& f : formulas()) out << "$$" << f << "$$\n\n";
  }
  return path;
}

bool run_pandoc(const std::vector<std::string>& args, std::string* error) {
  platform::process::Command cmd;
  cmd.argv = {"pandoc"};
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  cmd.stderr_mode = platform::process::Output::Capture;
  auto done = platform::process::run(cmd, std::chrono::minutes(10));
  if (!done) {
    *error = done.error();
    return false;
  }
  if (!done->status.success()) {
    *error = "pandoc failed: " + done->stderr_text;
    return false;
  }
  return true;
}

void BM_PandocToDocx(benchmark::State& state) {
  if (!pandoc_present()) {
    state.SkipWithError("pandoc is missing (scripts/setup installs it)");
    return;
  }
  const std::string md = markdown_document().string();
  const std::string docx = (pandoc_dir() / "formulas.docx").string();
  std::string error;
  for (auto _ : state) {
    if (!run_pandoc({"-f", "markdown", "-t", "docx", "-o", docx, md}, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  formulas_per_second(state, formulas().size());
}
BENCHMARK(BM_PandocToDocx)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_PandocFromDocx(benchmark::State& state) {
  if (!pandoc_present()) {
    state.SkipWithError("pandoc is missing (scripts/setup installs it)");
    return;
  }
  const std::string docx = (pandoc_dir() / "formulas.docx").string();
  std::string error;
  if (!std::filesystem::exists(docx) &&
      !run_pandoc({"-f", "markdown", "-t", "docx", "-o", docx, markdown_document().string()}, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const std::string back = (pandoc_dir() / "back.md").string();
  for (auto _ : state) {
    if (!run_pandoc({"-f", "docx", "-t", "markdown", "-o", back, docx}, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  formulas_per_second(state, formulas().size());
}
BENCHMARK(BM_PandocFromDocx)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
