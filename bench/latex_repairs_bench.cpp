// The LaTeX source repairs: build_compiled_source and repair_imported_latex
// on a 200 KB source (English and Chinese text, units, formulas and the
// artefacts of PDF and Word import), the very first call (which compiles the
// patterns) apart from the steady state, and, in the same run, the compiled
// source of a 10-page document beside one plain xelatex pass of it.
//
//   build/vorelle_bench --benchmark_filter=LatexRepairs
//
// The first-call benchmark must run before the others of this file in the
// process (the filter above keeps their order). Without xelatex the
// comparison is skipped with a message.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "latex/preview_fix.h"
#include "scratch_dir.h"

namespace {

namespace pf = latex::preview_fix;
using Clock = std::chrono::steady_clock;

// Paragraphs as the editor exports them, then the kinds of imported text
// the repairs mend.
const std::vector<std::string>& english_paragraphs() {
  static const std::vector<std::string> paragraphs = {
      "Anomalous diffusion with exponent \\alpha is common in crowded media~\\cite{ref1}. The sample holds "
      "5~\\mathrm{mg}~\\mathrm{L}^{-1} of tracer and the pore size is 2.5~\\mathrm{\\mu m}; temperatures were held "
      "at 298\\,\\mathrm{K}. The mean square displacement follows $\\langle x^2 \\rangle = 2D t^{\\alpha}$ with "
      "$D = 1.2$ and $\\alpha = 0.81 \\pm 0.05$, which we compare with the values of the control series below.\n",
      "For $N$ particles the ensemble average is\n\\[\n\\overline{x^2} = \\frac{1}{N}\\sum_{i=1}^{N} x_i^2 ,\n\\]\n"
      "so that $a \\leqslant b$ and the estimate $\\hat\\theta_n \\to \\theta$ holds for $n \\to \\infty$. Values are "
      "given as mean $\\pm$ standard deviation over five runs, and each run took about ten hours on a workstation.\n",
      "We measure α ≈ 0.8 for t ≥ 10 s and find Δx of about 3 μm; the flux scales as x² while H₂O diffuses at "
      "a rate of 10⁻³ per second. The raw data are kept in data_run_3.csv next to the scripts that made the "
      "figures, so that every number of this section can be traced back to its measurement.\n",
      "The displacement obeys \\Deltar ¼ ffiffiffiffiffiffi 2D p dW; ð3Þ where dW is a Wiener increment, and the "
      "radius follows r ¼ ffiffi a2+b2 ; ð4Þ. The mass is 5~\\mathrmkg and the resistance 2\\mathrm{/\\Omega}, "
      "with \\mathrm\u03bc and \\mathrm\\alpha in the table; \\\u03b1i, $\\leN$ and $\\neqx$ hold, $\\muL$ too.\n",
      "The variance is \\[\\sigma\\_{x}\\^{2} = \\frac{1}{n}\\sum_{i=1}^{N}_{k} x_i\\] and $y=min{a,b}$ with "
      "$z=max{c,d}$; the symbol \\$$\\ensuremath{\\beta}$$ appears inline, \\text{\\delta} is small and the "
      "change \\Deltat was measured twice, once before and once after the calibration of the set-up.\n",
      "\\begin{figure}[t]\n\\centering\n\\includegraphics[width=0.8\\linewidth]{figures/msd_plot_1.png}\n"
      "\\caption{Mean square displacement against lag time;\n  the dashed line has slope 1.}\n\\end{figure}\n",
      "\\begin{table}[h]\n\\centering\n\\begin{tabular}{lcc}\n\\multicolumn{3}{c}{Fitted parameters} \\\\[2pt]\n"
      "\\hline\nSample & $\\alpha$ & $D$ \\\\\nA & 0.81 & 1.2 \\\\\nB & 0.77 & 0.9 \\\\\n\\end{tabular}\n"
      "\\caption{Fit results of the two samples.}\n\\end{table}\n",
  };
  return paragraphs;
}

const std::string kChineseParagraph =
    "示踪粒子的均方位移满足 $\\langle x^2\\rangle \\propto t^{\\alpha}$，其中 $\\alpha=0.8$。粒径满足 "
    "$d=2.5,3个样品中取平均值。最大孔径 d_{\\text{max}}=5.0m\\$ 的样品被剔除，拟合得到 $D=1.2\\$，参数的上标"
    "写作 $k^{最大}$，实验温度为 298~\\mathrm{K}。\n";

const std::string kPreamble =
    "\\documentclass[11pt]{article}\n\\usepackage[utf8]{inputenc}\n\\usepackage[T1]{fontenc}\n"
    "\\usepackage{amsmath,amssymb}\n\\usepackage{graphicx}\n\\input{glyphtounicode}\n\\pdfgentounicode=1\n\n"
    "\\title{Diffusion of tracer particles in porous media}\n\\author{A. Author \\and B. Writer}\n"
    "\\date{\\Today}\n\n\\begin{document}\n\\maketitle\n";

// Sections of the paragraphs above (with the Chinese one when asked) until
// the body holds `bytes`.
std::string document(std::size_t bytes, bool with_chinese) {
  std::string text = kPreamble;
  std::size_t section = 0;
  while (text.size() < bytes) {
    text += "\n\\section{Results of series " + std::to_string(++section) + "}\n";
    for (const std::string& p : english_paragraphs()) text += p + "\n";
    if (with_chinese) text += kChineseParagraph + "\n";
  }
  return text + "\\end{document}\n";
}

const std::string& source_200k() {
  static const std::string text = document(200 * 1024, true);
  return text;
}

const std::string& ten_pages() {
  static const std::string text = document(12 * 1024, false);
  return text;
}

bool patterns_compiled = false;

void BM_LatexRepairs_FirstCall(benchmark::State& state) {
  if (patterns_compiled) {
    state.SkipWithError("the patterns were compiled by an earlier benchmark: run --benchmark_filter=LatexRepairs");
    return;
  }
  const std::string& source = source_200k();
  for (auto _ : state) benchmark::DoNotOptimize(pf::build_compiled_source(source, false));
  patterns_compiled = true;
  state.SetBytesProcessed(static_cast<int64_t>(source.size()) * state.iterations());
}
BENCHMARK(BM_LatexRepairs_FirstCall)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LatexRepairs_BuildCompiledSource200KB(benchmark::State& state) {
  const std::string& source = source_200k();
  patterns_compiled = true;
  for (auto _ : state) benchmark::DoNotOptimize(pf::build_compiled_source(source, false));
  state.SetBytesProcessed(static_cast<int64_t>(source.size()) * state.iterations());
}
BENCHMARK(BM_LatexRepairs_BuildCompiledSource200KB)->Unit(benchmark::kMillisecond);

void BM_LatexRepairs_RepairImported200KB(benchmark::State& state) {
  const std::string& source = source_200k();
  patterns_compiled = true;
  for (auto _ : state) benchmark::DoNotOptimize(pf::repair_imported_latex(source));
  state.SetBytesProcessed(static_cast<int64_t>(source.size()) * state.iterations());
}
BENCHMARK(BM_LatexRepairs_RepairImported200KB)->Unit(benchmark::kMillisecond);

struct XelatexPass {
  std::string error;
  double seconds = 0;
  int pages = 0;
};

// One plain xelatex pass over the compiled source of the 10-page document,
// once per process.
const XelatexPass& xelatex_pass() {
  static const XelatexPass pass = [] {
    XelatexPass p;
    if (std::system("command -v xelatex >/dev/null 2>&1") != 0) {
      p.error = "xelatex is missing: the comparison needs one plain xelatex pass (Debian's texlive-xetex)";
      return p;
    }
    const std::filesystem::path dir = bench_support::make_scratch_dir("vorelle-latex-bench");
    std::ofstream(dir / "main.tex") << pf::build_compiled_source(ten_pages(), false);
    // The figure the document shows (its name as the document writes it): a
    // 1x1 grey PNG.
    static const char kPng[] =
        "\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x00\x00\x00\x00\x3a\x7e"
        "\x9b\x55\x00\x00\x00\x0aIDAT\x78\x9c\x63\x68\x00\x00\x00\x82\x00\x81\x77\xcd\x72\xb6\x00\x00\x00"
        "\x00IEND\xae\x42\x60\x82";
    std::filesystem::create_directories(dir / "figures");
    std::ofstream(dir / "figures" / "msd_plot_1.png", std::ios::binary).write(kPng, sizeof kPng - 1);
    const std::string cmd = "cd '" + dir.string() + "' && xelatex -interaction=nonstopmode -halt-on-error main.tex >/dev/null 2>&1";
    const auto start = Clock::now();
    const int status = std::system(cmd.c_str());
    p.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::stringstream log;
    log << std::ifstream(dir / "main.log").rdbuf();
    std::smatch m;
    const std::string text = log.str();
    if (std::regex_search(text, m, std::regex(R"(Output written on main\.pdf \((\d+) pages?)")))
      p.pages = std::stoi(m[1]);
    if (status != 0 || p.pages == 0) {
      // The scratch folder goes when the process ends: the log's first
      // error line goes into the message.
      std::string first_error;
      if (std::regex_search(text, m, std::regex(R"((^|\n)(! [^\n]*))"))) first_error = m[2];
      p.error = "xelatex did not compile the document: " + (first_error.empty() ? "no PDF" : first_error);
    }
    return p;
  }();
  return pass;
}

void BM_LatexRepairs_BesideXelatex10Pages(benchmark::State& state) {
  const XelatexPass& pass = xelatex_pass();
  if (!pass.error.empty()) {
    state.SkipWithError(pass.error.c_str());
    return;
  }
  patterns_compiled = true;
  const std::string& source = ten_pages();
  const auto start = Clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(pf::build_compiled_source(source, false));
  const double build = std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(state.iterations());
  state.counters["pages"] = pass.pages;
  state.counters["xelatex_ms"] = pass.seconds * 1e3;
  state.counters["build_ms"] = build * 1e3;
  state.counters["build_pct_of_xelatex"] = 100.0 * build / pass.seconds;
  state.SetBytesProcessed(static_cast<int64_t>(source.size()) * state.iterations());
}
BENCHMARK(BM_LatexRepairs_BesideXelatex10Pages)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace
