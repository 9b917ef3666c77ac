// Figures of the LaTeX corpus read as writing documents, scored against the
// pages the corpus generator records for each figure (scripts/tex_corpus
// makes the corpus and runs every 'TexCorpus' benchmark; not part of CI):
//   VORELLE_TEX_CORPUS=build/tex-corpus build/vorelle_bench --benchmark_filter=TexCorpusFigures
//
// figure_share: the share of recorded figures whose page received at least
// one image; stray_images: images placed on pages that hold no recorded
// figure (tables and formulas count as stray when no figure shares their
// page). Papers whose record lists no figure page are left out.

#include <benchmark/benchmark.h>

#include <map>
#include <set>

#include "app/data_dir.h"
#include "pdf_import/document_import.h"
#include "scratch_dir.h"
#include "tex_corpus.h"

namespace {

void BM_TexCorpusFigures(benchmark::State& state) {
  const bench_tex::TexCorpus& corpus = bench_tex::tex_corpus();
  if (!corpus.error.empty()) return state.SkipWithError(corpus.error.c_str());
  // The papers with at least one figure whose page TeX recorded, and those pages.
  std::vector<std::pair<const bench_tex::Paper*, std::vector<std::uint32_t>>> papers;
  for (const bench_tex::Paper& paper : corpus.papers) {
    std::vector<std::uint32_t> pages;
    for (const bench_tex::Figure& f : paper.figures)
      if (f.page != 0) pages.push_back(f.page);
    if (!pages.empty()) papers.emplace_back(&paper, std::move(pages));
  }
  if (papers.empty()) return state.SkipWithError("no paper of the corpus records its figure pages");
  app::set_app_data_dir(bench_support::make_scratch_dir("vorelle-bench-tex-figures"));

  std::size_t figures = 0, found = 0, stray = 0, images = 0;
  for (auto _ : state) {
    figures = found = stray = images = 0;
    int n = 0;
    for (const auto& [paper, pages] : papers) {
      auto r = pdf_import::document_import::read_pdf_text_for_document_import_blocking(
          {}, paper->path, "tex-" + std::to_string(n++), std::nullopt);
      if (!r) continue;
      std::map<std::uint32_t, std::size_t> per_page;
      for (const auto& image : r->images) ++per_page[image.page];
      const std::set<std::uint32_t> figure_set(pages.begin(), pages.end());
      figures += pages.size();
      for (std::uint32_t p : pages) found += per_page.count(p);
      for (const auto& [page, count] : per_page) {
        images += count;
        if (!figure_set.count(page)) stray += count;
      }
    }
  }
  state.counters["papers"] = static_cast<double>(papers.size());
  state.counters["figures"] = static_cast<double>(figures);
  state.counters["figure_share"] = figures ? static_cast<double>(found) / static_cast<double>(figures) : 0.0;
  state.counters["images"] = static_cast<double>(images);
  state.counters["stray_images"] = static_cast<double>(stray);
}
BENCHMARK(BM_TexCorpusFigures)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
