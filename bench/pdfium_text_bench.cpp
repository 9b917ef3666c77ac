// PDFium page text records beside pdftotext on the generated corpus of the
// plain-extractor benchmark, in one run:
//   build/vorelle_bench --benchmark_filter='Pdfium|PdftotextCorpus'
// Page records per second (each file with a renderer of its own, as a PDF
// job makes one), the word agreement of the records' page texts with
// pdftotext's, a renderer's create-and-drop time and a 1400-pixel render.

#include <benchmark/benchmark.h>

#include "pdf_corpus.h"
#include "pdf_import/paths.h"
#include "pdf_import/render/pdfium.h"

namespace {

using bench_pdf::corpus;
using pdf_import::render::pdfium::PdfiumPageRenderer;

// A renderer once the corpus and PDFium are there; else the benchmark is
// skipped with the reason and the answer is empty.
std::unique_ptr<PdfiumPageRenderer> prepare(benchmark::State& state) {
  const auto& c = corpus();
  if (!c.error.empty()) {
    state.SkipWithError(c.error.c_str());
    return nullptr;
  }
  if (!pdf_import::paths::resolve_pdfium_lib()) {
    state.SkipWithError("the PDFium library is missing (scripts/setup places it)");
    return nullptr;
  }
  auto r = PdfiumPageRenderer::try_new();
  if (!r.ok()) {
    state.SkipWithError(r.error().c_str());
    return nullptr;
  }
  return std::move(r).value();
}

std::vector<std::string> page_texts(PdfiumPageRenderer& r, const std::string& path) {
  std::vector<std::string> out;
  auto pages = r.extract_all_page_text_details(path);
  if (pages.ok())
    for (auto& p : pages.value()) out.push_back(std::move(p.text));
  return out;
}

double agreement_with_pdftotext() {
  const auto& c = corpus();
  auto r = PdfiumPageRenderer::try_new();
  if (!r.ok()) return -1;
  std::size_t common = 0, total = 0;
  for (const std::string& path : c.paths) {
    std::vector<std::string> ref;
    if (!bench_pdf::pdftotext_pages(path, &ref)) return -1;
    bench_pdf::page_list_agreement(page_texts(*r.value(), path), ref, &common, &total);
  }
  return total ? static_cast<double>(common) / static_cast<double>(total) : 1.0;
}

void BM_PdfiumPageRecordsCorpus(benchmark::State& state) {
  if (!prepare(state)) return;
  const auto& c = corpus();
  for (auto _ : state) {
    for (const std::string& path : c.paths) {
      auto r = PdfiumPageRenderer::try_new();
      if (!r.ok()) {
        state.SkipWithError(r.error().c_str());
        return;
      }
      auto pages = r.value()->extract_all_page_text_details(path);
      benchmark::DoNotOptimize(pages);
    }
  }
  state.counters["pages"] = static_cast<double>(c.pages);
  state.counters["pages_per_s"] =
      benchmark::Counter(static_cast<double>(c.pages * state.iterations()), benchmark::Counter::kIsRate);
  static const double agreement = agreement_with_pdftotext();
  state.counters["word_agreement_vs_pdftotext"] = agreement;
}
BENCHMARK(BM_PdfiumPageRecordsCorpus)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PdfiumPageRecordsLongPaper(benchmark::State& state) {
  auto r = prepare(state);
  if (!r) return;
  const auto& c = corpus();
  for (auto _ : state) {
    auto pages = r->extract_all_page_text_details(c.long_paper);
    benchmark::DoNotOptimize(pages);
  }
  state.counters["pages_per_s"] =
      benchmark::Counter(static_cast<double>(c.long_pages * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PdfiumPageRecordsLongPaper)->Unit(benchmark::kMillisecond)->UseRealTime();

// Lookup, dlopen and binding, the lock, FPDF_InitLibrary; then
// FPDF_DestroyLibrary and dlclose.
void BM_PdfiumRendererCreateDrop(benchmark::State& state) {
  if (!prepare(state)) return;
  for (auto _ : state) {
    auto r = PdfiumPageRenderer::try_new();
    if (!r.ok()) {
      state.SkipWithError(r.error().c_str());
      return;
    }
  }
}
BENCHMARK(BM_PdfiumRendererCreateDrop)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Page 1 of the long paper at the layout detector's width.
void BM_PdfiumRender1400(benchmark::State& state) {
  auto r = prepare(state);
  if (!r) return;
  for (auto _ : state) {
    auto bm = r->render_page(corpus().long_paper, 1, 1400);
    benchmark::DoNotOptimize(bm);
  }
}
BENCHMARK(BM_PdfiumRender1400)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
