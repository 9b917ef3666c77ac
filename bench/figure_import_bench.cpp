// The render-based figure import and the figure pass of a PDF read as a
// writing document:
//   build/vorelle_bench --benchmark_filter='RenderFigureImport|DocumentImportFigurePass'
//
// BM_RenderFigureImportPerPage: run_render_figure_import over the first
// pages of the generated corpus, every page a candidate (given as raster
// hints), with PDFium in the PDF workers at 1600 pixels and the ink-blob
// detector (no layout network is shipped), the crops saved into a scratch
// folder; ms_per_page. x_pdftoppm is its wall time over that of
// `pdftoppm -png -scale-to 1600` drawing the same pages into PNG files,
// each side the best of three passes taken in turn.
// BM_DocumentImportFigurePass: read_pdf_text_for_document_import on the
// long corpus paper with a document id (figure pass) and without (text
// only), best of three each in turn; x_text is the figure pass's share
// (with − without) over the text part (without).

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/data_dir.h"
#include "pdf_import/document_import.h"
#include "pdf_corpus.h"
#include "pdf_import/paths.h"
#include "pdf_import/pipeline.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using bench_pdf::corpus;

constexpr std::size_t kFiles = 3;
constexpr std::uint32_t kPagesPerFile = 6;

// A child run to its end; true when it exited with 0.
bool run_child(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The page texts the import would see: pdftotext's, which only decide
// nothing here since every page is a hint.
std::vector<std::string> page_texts(const std::string& path) {
  std::vector<std::string> pages;
  bench_pdf::pdftotext_pages(path, &pages);
  if (pages.size() > kPagesPerFile) pages.resize(kPagesPerFile);
  return pages;
}

void BM_RenderFigureImportPerPage(benchmark::State& state) {
  const auto& c = corpus();
  if (!c.error.empty()) return state.SkipWithError(c.error.c_str());
  if (!pdf_import::paths::resolve_pdfium_lib())
    return state.SkipWithError("the PDFium library is missing (scripts/setup places it)");
  const fs::path scratch = bench_support::make_scratch_dir("vorelle-bench-figure-import");
  std::vector<std::string> files(c.paths.begin(), c.paths.begin() + std::min(kFiles, c.paths.size()));
  std::vector<std::vector<std::string>> texts;
  for (const std::string& f : files) texts.push_back(page_texts(f));
  // Every page of a file is a candidate.
  std::vector<std::vector<std::uint32_t>> hints(files.size());
  for (std::size_t i = 0; i < files.size(); ++i)
    for (std::uint32_t p = 1; p <= texts[i].size(); ++p) hints[i].push_back(p);

  std::atomic<std::size_t> saved{0};
  pdf_import::pipeline::RenderFigureImportDeps deps;
  deps.save_asset = [&](std::string_view, std::string_view name, std::string_view bytes) -> platform::Result<std::string> {
    std::ofstream(scratch / std::string(name), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ++saved;
    return "assets/" + std::string(name);
  };
  std::size_t pages = 0, failed = 0;
  auto ours = [&] {
    pages = failed = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
      auto out = pdf_import::pipeline::run_render_figure_import(files[i], "bench", texts[i], hints[i], {}, {},
                                                                std::nullopt, deps);
      pages += texts[i].size();
      for (const std::string& w : out.warnings) failed += w.find(" figure render failed: ") != std::string::npos;
    }
  };
  bool poppler_ok = true;
  auto poppler = [&] {
    for (std::size_t i = 0; i < files.size(); ++i)
      for (std::uint32_t p : hints[i])
        poppler_ok &= run_child({"pdftoppm", "-q", "-png", "-scale-to", "1600", "-f", std::to_string(p), "-l",
                                 std::to_string(p), files[i], (scratch / "poppler").string()});
  };
  ours();  // workers started, PDFium loaded
  for (auto _ : state) ours();
  state.counters["ms_per_page"] = benchmark::Counter(
      static_cast<double>(pages) * static_cast<double>(state.iterations()) / 1000.0,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["crops"] = static_cast<double>(saved.load()) / static_cast<double>(state.iterations() + 1);
  double best_ours = 1e300, best_poppler = 1e300;
  for (int i = 0; i < 3; ++i) {
    best_ours = std::min(best_ours, bench_pdf::seconds_of(ours));
    best_poppler = std::min(best_poppler, bench_pdf::seconds_of(poppler));
  }
  if (failed) return state.SkipWithError("pages failed to render");
  if (!poppler_ok) return state.SkipWithError("pdftoppm failed or is missing (poppler-utils)");
  state.counters["x_pdftoppm"] = best_ours / best_poppler;
}
BENCHMARK(BM_RenderFigureImportPerPage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_DocumentImportFigurePass(benchmark::State& state) {
  const auto& c = corpus();
  if (!c.error.empty()) return state.SkipWithError(c.error.c_str());
  const fs::path data = bench_support::make_scratch_dir("vorelle-bench-figure-pass");
  app::set_app_data_dir(data);
  namespace di = pdf_import::document_import;
  auto import = [&](std::optional<std::string> id) {
    return [&c, id] {
      auto r = di::read_pdf_text_for_document_import_blocking({}, c.long_paper, id, std::nullopt);
      benchmark::DoNotOptimize(r);
    };
  };
  for (auto _ : state) import(std::string("bench-doc"))();
  double with = 1e300, without = 1e300;
  for (int i = 0; i < 3; ++i) {
    with = std::min(with, bench_pdf::seconds_of(import(std::string("bench-doc"))));
    without = std::min(without, bench_pdf::seconds_of(import(std::nullopt)));
  }
  state.counters["pages"] = static_cast<double>(c.long_pages);
  state.counters["text_s"] = without;
  state.counters["figure_pass_s"] = with - without;
  state.counters["x_text"] = (with - without) / without;
}
BENCHMARK(BM_DocumentImportFigurePass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
