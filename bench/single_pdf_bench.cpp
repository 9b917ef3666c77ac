// The commands that read PDFs without a library, against the extraction they
// wrap:
//   build/vorelle_bench --benchmark_filter='DirectoryRead|DocumentImport'
//
// BM_DirectoryReadCorpus: import_pdf_directory over a folder holding the
// generated corpus (page texts of every PDF on its timed worker, chunks
// numbered through each document); x_extraction is its time over the time of
// the page-text extraction alone on the same files, so 1.10 means 10 % on top.
// BM_DocumentImportLongPaper: read_pdf_text_for_document_import on the long
// two-column paper (PDFium's page count, the hybrid extraction, running
// headers, the suggested header, the cap, the figure pass); x_extraction is
// its time over the hybrid extraction alone with the same limit.
// Both ratios take the best of five passes of each side, in turn, in
// processor time of the whole process; x_control is the extraction timed the
// same way against itself, the resolution of the figure on this machine.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <system_error>

#include "library/common.h"
#include "library/import/import.h"
#include "pdf_import/document_import.h"
#include "pdf_corpus.h"
#include "pdf_import/hybrid.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using bench_pdf::best_ratio;
using bench_pdf::corpus;

// A folder holding the corpus files alone (hard links where the file system
// allows, else copies): the corpus folder also holds the long paper.
const std::string& corpus_folder() {
  static const std::string dir = [] {
    const fs::path d = bench_support::make_scratch_dir("vorelle-bench-directory-read");
    for (const std::string& p : corpus().paths) {
      const fs::path to = d / fs::path(p).filename();
      std::error_code ec;
      fs::create_hard_link(p, to, ec);
      if (ec) fs::copy_file(p, to, ec);
    }
    return d.string();
  }();
  return dir;
}

void BM_DirectoryReadCorpus(benchmark::State& state) {
  const auto& c = corpus();
  if (!c.error.empty()) {
    state.SkipWithError(c.error.c_str());
    return;
  }
  const std::string& dir = corpus_folder();
  auto listed = library::common::read_pdf_files_in_folder(dir);
  if (!listed || listed->size() != c.paths.size()) {
    state.SkipWithError("the corpus folder could not be made");
    return;
  }
  for (auto _ : state) {
    auto r = library::import::import_pdf_directory(dir, "doc");
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.counters["pdfs"] = static_cast<double>(listed->size());
  state.counters["pages"] = static_cast<double>(c.pages);
  auto extraction = [&] {
    for (const std::string& p : *listed) benchmark::DoNotOptimize(pdf_import::hybrid::extract_library_page_texts(p));
  };
  static const double ratio = best_ratio(
      [&] { benchmark::DoNotOptimize(library::import::import_pdf_directory(dir, "doc")); }, extraction);
  static const double control = best_ratio(extraction, extraction);
  state.counters["x_extraction"] = ratio;
  state.counters["x_control"] = control;
}
BENCHMARK(BM_DirectoryReadCorpus)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_DocumentImportLongPaper(benchmark::State& state) {
  const auto& c = corpus();
  if (!c.error.empty()) {
    state.SkipWithError(c.error.c_str());
    return;
  }
  namespace di = pdf_import::document_import;
  auto import = [&] {
    return di::read_pdf_text_for_document_import_blocking({}, c.long_paper, std::string("bench-doc"), std::nullopt);
  };
  for (auto _ : state) {
    auto r = import();
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.counters["pages"] = static_cast<double>(c.long_pages);
  auto extraction = [&] {
    benchmark::DoNotOptimize(pdf_import::jobs::extract_hybrid_page_texts_with_timeout(
        c.long_paper, di::extraction_time_limit(static_cast<std::uint32_t>(c.long_pages))));
  };
  static const double ratio = best_ratio([&] { benchmark::DoNotOptimize(import()); }, extraction);
  static const double control = best_ratio(extraction, extraction);
  state.counters["x_extraction"] = ratio;
  state.counters["x_control"] = control;
}
BENCHMARK(BM_DocumentImportLongPaper)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
