// The plain-text extractor beside poppler's pdftotext on the same generated
// corpus of papers (one- and two-column, at least 200 pages), in one run:
// pages per second of each, and the word-level agreement of our page texts
// with pdftotext's (2 × common words in order / all words, over all pages;
// and with the words common in any order, which leaves the two readers'
// block order aside).
//
// The corpus comes from scripts/gen_pdf_fixtures.py (Debian's python3 with
// reportlab); set VORELLE_BENCH_PDF_CORPUS to a folder to reuse one. pdftotext
// runs as a child process per file, as it would be used; it is a reference
// measurement only.

#include <benchmark/benchmark.h>

#include "pdf_corpus.h"
#include "platform/pdf_plain_text.h"
#include "platform/unicode.h"
#include "utils/pdf.h"

namespace {

using bench_pdf::Corpus;
using bench_pdf::corpus;
using bench_pdf::run_pdftotext;
using bench_pdf::slurp;

struct Agreement {
  double in_order = -1;   // 2 × LCS / (words of both), summed over pages
  double any_order = -1;  // the same with the words common in any order: reading order aside
};

// Word agreement with pdftotext over the corpus.
Agreement word_agreement(const Corpus& c) {
  std::size_t common = 0, common_any = 0, total = 0;
  for (std::size_t f = 0; f < c.paths.size(); ++f) {
    auto ours = platform::pdf_plain_text::extract_pages(c.bytes[f]);
    std::vector<std::string> ref;
    if (!ours.ok() || !bench_pdf::pdftotext_pages(c.paths[f], &ref)) return {};
    bench_pdf::page_list_agreement(ours.value(), ref, &common, &total, &common_any);
  }
  if (total == 0) return {1.0, 1.0};
  return {static_cast<double>(common) / static_cast<double>(total),
          static_cast<double>(common_any) / static_cast<double>(total)};
}

void BM_PlainExtractorCorpus(benchmark::State& state) {
  const Corpus& c = corpus();
  if (!c.error.empty()) {
    state.SkipWithError(c.error.c_str());
    return;
  }
  for (auto _ : state) {
    // From the file, as extract_text_by_pages reads it.
    for (const std::string& p : c.paths) {
      auto pages = platform::pdf_plain_text::extract_pages(slurp(p));
      benchmark::DoNotOptimize(pages);
    }
  }
  state.counters["pages"] = static_cast<double>(c.pages);
  state.counters["pages_per_s"] =
      benchmark::Counter(static_cast<double>(c.pages * state.iterations()), benchmark::Counter::kIsRate);
  static const Agreement agreement = word_agreement(c);
  state.counters["word_agreement_vs_pdftotext"] = agreement.in_order;
  state.counters["word_agreement_any_order"] = agreement.any_order;
}
BENCHMARK(BM_PlainExtractorCorpus)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PdftotextCorpus(benchmark::State& state) {
  const Corpus& c = corpus();
  if (!c.error.empty()) {
    state.SkipWithError(c.error.c_str());
    return;
  }
  if (!run_pdftotext(c.paths.front(), nullptr)) {
    state.SkipWithError("pdftotext (poppler-utils) is missing");
    return;
  }
  for (auto _ : state) {
    for (const std::string& p : c.paths) {
      std::string out;
      run_pdftotext(p, &out);
      benchmark::DoNotOptimize(out);
    }
  }
  state.counters["pages"] = static_cast<double>(c.pages);
  state.counters["pages_per_s"] =
      benchmark::Counter(static_cast<double>(c.pages * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PdftotextCorpus)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainExtractorLongPaper(benchmark::State& state) {
  const Corpus& c = corpus();
  if (!c.error.empty()) {
    state.SkipWithError(c.error.c_str());
    return;
  }
  for (auto _ : state) {
    auto pages = platform::pdf_plain_text::extract_pages(slurp(c.long_paper));
    benchmark::DoNotOptimize(pages);
  }
  state.counters["pages"] = static_cast<double>(c.long_pages);
  state.counters["pages_per_s"] =
      benchmark::Counter(static_cast<double>(c.long_pages * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainExtractorLongPaper)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PdftotextLongPaper(benchmark::State& state) {
  const Corpus& c = corpus();
  if (!c.error.empty()) {
    state.SkipWithError(c.error.c_str());
    return;
  }
  if (!run_pdftotext(c.long_paper, nullptr)) {
    state.SkipWithError("pdftotext (poppler-utils) is missing");
    return;
  }
  for (auto _ : state) {
    std::string out;
    run_pdftotext(c.long_paper, &out);
    benchmark::DoNotOptimize(out);
  }
  state.counters["pages"] = static_cast<double>(c.long_pages);
  state.counters["pages_per_s"] =
      benchmark::Counter(static_cast<double>(c.long_pages * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PdftotextLongPaper)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole plain path per file: extraction plus the text clean-up.
void BM_ExtractTextByPagesCorpus(benchmark::State& state) {
  const Corpus& c = corpus();
  if (!c.error.empty()) {
    state.SkipWithError(c.error.c_str());
    return;
  }
  for (auto _ : state) {
    for (const std::string& p : c.paths) {
      auto pages = utils::pdf::extract_text_by_pages(p);
      benchmark::DoNotOptimize(pages);
    }
  }
  state.counters["pages_per_s"] =
      benchmark::Counter(static_cast<double>(c.pages * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExtractTextByPagesCorpus)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
