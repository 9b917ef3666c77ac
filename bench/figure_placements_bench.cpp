// The vector figure placement scan beside poppler's pdftotext reading the
// same files, in the same run (best of three passes each): pages per second
// of each and their ratio (vs_pdftotext, above 1 when the scan is faster).
//
// BM_FigurePlacementsCorpus runs over the generated corpus of the PDF
// benchmarks (see pdf_corpus.h). BM_TexCorpusFigurePlacements runs over the
// LaTeX corpus of scripts/tex_corpus (VORELLE_TEX_CORPUS), whose manifests
// list every figure with its kind and page, and scores the findings too: the
// share of figures of each kind whose page gets a region, and the regions
// found on pages without a figure.

#include <benchmark/benchmark.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "pdf_corpus.h"
#include "tex_corpus.h"
#include "utils/pdf_figure_placements.h"

namespace {

namespace fp = utils::pdf_figure_placements;

// Runs the scan and pdftotext over `paths` (best of three each) and sets the counters.
void compare_with_pdftotext(benchmark::State& state, const std::vector<std::string>& paths, std::size_t pages) {
  double ours = 0, reference = 0;
  std::size_t regions = 0;
  for (auto _ : state) {
    ours = bench_pdf::best_of_three([&] {
      regions = 0;
      for (const std::string& p : paths) {
        auto r = fp::detect_vector_figure_rects(p, {});
        if (r.ok()) regions += r.value().size();
      }
    });
    reference = bench_pdf::best_of_three([&] {
      for (const std::string& p : paths) bench_pdf::run_pdftotext(p, nullptr);
    });
  }
  const double n = static_cast<double>(pages);
  state.counters["pages"] = n;
  state.counters["regions"] = static_cast<double>(regions);
  state.counters["pages_per_s"] = n / ours;
  state.counters["pdftotext_pages_per_s"] = n / reference;
  state.counters["vs_pdftotext"] = reference / ours;
}

void BM_FigurePlacementsCorpus(benchmark::State& state) {
  const bench_pdf::Corpus& c = bench_pdf::corpus();
  if (!c.error.empty()) return state.SkipWithError(c.error.c_str());
  if (!bench_pdf::run_pdftotext(c.paths.front(), nullptr))
    return state.SkipWithError("pdftotext (poppler-utils) is missing");
  compare_with_pdftotext(state, c.paths, c.pages);
}
BENCHMARK(BM_FigurePlacementsCorpus)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// ------------------------------------------------------------ the LaTeX corpus

void BM_TexCorpusFigurePlacements(benchmark::State& state) {
  const bench_tex::TexCorpus& c = bench_tex::tex_corpus();
  if (!c.error.empty()) return state.SkipWithError(c.error.c_str());
  if (!bench_pdf::run_pdftotext(c.papers.front().path, nullptr))
    return state.SkipWithError("pdftotext (poppler-utils) is missing");
  std::vector<std::string> paths;
  for (const bench_tex::Paper& p : c.papers) paths.push_back(p.path);
  compare_with_pdftotext(state, paths, c.pages);

  // What the scan finds, against the figures' pages.
  std::map<std::string, std::pair<std::size_t, std::size_t>> by_kind;  // kind: (found, all)
  std::size_t stray = 0;
  for (const bench_tex::Paper& p : c.papers) {
    auto r = fp::detect_vector_figure_rects(p.path, {});
    std::set<std::uint32_t> found, figure_pages;
    if (r.ok())
      for (const auto& region : r.value()) found.insert(region.page);
    for (const bench_tex::Figure& f : p.figures) {
      figure_pages.insert(f.page);
      auto& [hit, all] = by_kind[f.kind];
      ++all;
      if (found.count(f.page) > 0) ++hit;
    }
    if (r.ok())
      for (const auto& region : r.value()) stray += figure_pages.count(region.page) == 0 ? 1 : 0;
  }
  for (const auto& [kind, counts] : by_kind)
    state.counters["found_" + kind] = static_cast<double>(counts.first) / static_cast<double>(counts.second);
  state.counters["regions_off_figure_pages"] = static_cast<double>(stray);
}
BENCHMARK(BM_TexCorpusFigurePlacements)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
