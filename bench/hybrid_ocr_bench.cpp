// The hybrid page extraction and the text-line OCR, in one run:
//   build/vorelle_bench --benchmark_filter='Hybrid|Ocr'
//
// BM_HybridPagesCorpus: page texts of the generated corpus by the first
// pass (PDFium and the plain extractor at once, the per-page choice), each
// file a call as an import makes it; counters give the ratio to pdftotext
// and to PDFium's page records alone, timed once on the same corpus.
// BM_Ocr*: whole-page OCR of two-column pages rendered 2200 pixels wide,
// with the generated networks (scripts/gen_onnx_fixtures.py) and with the
// networks of resources/ocr; lines per second, and the share of the time
// spent outside the runtime (line finding and network input).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "pdf_corpus.h"
#include "pdf_import/hybrid.h"
#include "pdf_import/ocr.h"
#include "pdf_import/paths.h"
#include "pdf_import/render/pdfium.h"
#include "platform/onnx.h"

namespace {

namespace fs = std::filesystem;
using bench_pdf::best_of_three;
using bench_pdf::seconds_of;
using bench_pdf::corpus;
using pdf_import::render::PageBitmap;
using pdf_import::render::pdfium::PdfiumPageRenderer;

void BM_HybridPagesCorpus(benchmark::State& state) {
  const auto& c = corpus();
  if (!c.error.empty()) {
    state.SkipWithError(c.error.c_str());
    return;
  }
  if (!pdf_import::paths::resolve_pdfium_lib()) {
    state.SkipWithError("the PDFium library is missing (scripts/setup places it)");
    return;
  }
  for (auto _ : state) {
    for (const std::string& path : c.paths) {
      auto texts = pdf_import::hybrid::extract_library_page_texts(path);
      benchmark::DoNotOptimize(texts);
    }
  }
  const double pages = static_cast<double>(c.pages);
  state.counters["pages"] = pages;
  state.counters["pages_per_s"] = benchmark::Counter(pages * state.iterations(), benchmark::Counter::kIsRate);

  static const double hybrid_s = best_of_three([&] {
    for (const std::string& p : c.paths) benchmark::DoNotOptimize(pdf_import::hybrid::extract_library_page_texts(p));
  });
  static const double pdftotext_s = best_of_three([&] {
    for (const std::string& p : c.paths) bench_pdf::run_pdftotext(p, nullptr);
  });
  static const double records_s = best_of_three([&] {
    for (const std::string& p : c.paths) {
      auto r = PdfiumPageRenderer::try_new();
      if (r) benchmark::DoNotOptimize(r.value()->extract_all_page_text_details(p));
    }
  });
  state.counters["x_pdftotext"] = pdftotext_s / hybrid_s;
  state.counters["x_pdfium_records"] = records_s / hybrid_s;
}
BENCHMARK(BM_HybridPagesCorpus)->Unit(benchmark::kMillisecond)->UseRealTime();

// Two pages of the long two-column paper rendered 2200 pixels wide.
const std::vector<PageBitmap>& two_column_pages(std::string* why) {
  static std::string failure;
  static std::vector<PageBitmap>* pages = [] {
    auto* out = new std::vector<PageBitmap>();
    const auto& c = corpus();
    if (!c.error.empty()) {
      failure = c.error;
      return out;
    }
    auto r = PdfiumPageRenderer::try_new();
    if (!r) {
      failure = r.error();
      return out;
    }
    for (std::uint32_t p : {2u, 3u}) {
      auto b = r.value()->render_page(c.long_paper, p, 2200);
      if (!b) {
        failure = b.error();
        return out;
      }
      out->push_back(std::move(b).value());
    }
    return out;
  }();
  *why = failure;
  return *pages;
}

// The generated networks, made once per run.
std::optional<fs::path> generated_models(std::string* why) {
  static std::optional<fs::path> dir;
  static std::string failure;
  static bool tried = false;
  if (!tried) {
    tried = true;
    fs::path d = fs::temp_directory_path() / "vorelle-bench-onnx-fixtures";
    std::string cmd = std::string("/usr/bin/python3 ") + VORELLE_SOURCE_DIR + "/scripts/gen_onnx_fixtures.py '" +
                      d.string() + "' >/dev/null";
    if (std::system(cmd.c_str()) != 0) failure = "ONNX fixture generator failed (python3 with onnx needed)";
    else dir = d / "latin";
  }
  *why = failure;
  return dir;
}

void run_ocr(benchmark::State& state, const std::optional<fs::path>& models) {
  std::string why;
  const auto& pages = two_column_pages(&why);
  if (pages.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  auto engine = pdf_import::ocr::PortableOcrEngine::try_new_in(models);
  if (!engine) {
    state.SkipWithError(engine.error().c_str());
    return;
  }
  std::size_t lines = 0;
  for (const PageBitmap& p : pages)
    lines += pdf_import::ocr::projected_text_lines({p.rgba.data(), p.width, p.height}).size();

  double pass_s = 0;
  for (auto _ : state) {
    pass_s += seconds_of([&] {
      for (const PageBitmap& p : pages) benchmark::DoNotOptimize(engine.value()->recognize_page(p));
    });
  }
  pass_s /= static_cast<double>(state.iterations());
  const double seconds_per_pass = [&] {
    // What the engine does besides running the networks: line finding, and
    // each line's input (made once for both networks).
    return seconds_of([&] {
      for (const PageBitmap& p : pages) {
        const platform::image::RgbaView view{p.rgba.data(), p.width, p.height};
        for (const auto& box : pdf_import::ocr::projected_text_lines(view)) {
          std::uint32_t w;
          benchmark::DoNotOptimize(pdf_import::ocr::line_input(view, box, &w));
        }
      }
    });
  }();
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["lines_per_s"] =
      benchmark::Counter(static_cast<double>(lines * state.iterations()), benchmark::Counter::kIsRate);
  state.counters["outside_runtime_share"] = seconds_per_pass / pass_s;
}

void BM_OcrLinesGeneratedNetworks(benchmark::State& state) {
  std::string why;
  auto models = generated_models(&why);
  if (!models) {
    state.SkipWithError(why.c_str());
    return;
  }
  run_ocr(state, models);
}
BENCHMARK(BM_OcrLinesGeneratedNetworks)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OcrLinesInstalledNetworks(benchmark::State& state) {
  auto models = pdf_import::paths::resolve_ocr_dir();
  if (!models) {
    state.SkipWithError("the recognition networks are missing (scripts/download_ocr_models.sh places them)");
    return;
  }
  run_ocr(state, models);
}
BENCHMARK(BM_OcrLinesInstalledNetworks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
