// Figures of the LaTeX corpus read as writing documents, scored against the
// pages the corpus generator records for each figure (scripts/tex_corpus
// makes the corpus and runs every 'TexCorpus' benchmark; not part of CI):
//   VORELLE_TEX_CORPUS=build/tex-corpus build/vorelle_bench --benchmark_filter=TexCorpusFigures
//
// figure_share: the share of recorded figures whose page received at least
// one image; stray_images: images placed on pages that hold no recorded
// figure (tables and formulas count as stray when no figure shares their
// page). Papers whose record ("figures", each with its "page") lists no
// figure page are left out.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "app/data_dir.h"
#include "commands/pdf_document_import.h"
#include "pdf_corpus.h"
#include "platform/json.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// The pages of the paper's figures, one entry per figure: the "page" of
// each member of "figures" (a figure whose page LaTeX did not record is
// left out).
std::vector<std::uint32_t> figure_pages(const fs::path& record) {
  std::vector<std::uint32_t> out;
  auto v = platform::json::parse(bench_pdf::slurp(record));
  if (!v.ok()) return out;
  const platform::json::Value* figures = v.value().find("figures");
  if (!figures || !figures->is_array()) return out;
  for (const platform::json::Value& f : figures->as_array()) {
    const platform::json::Value* page = f.is_object() ? f.find("page") : nullptr;
    if (page && page->is_number()) out.push_back(static_cast<std::uint32_t>(page->as_double()));
  }
  return out;
}

void BM_TexCorpusFigures(benchmark::State& state) {
  const char* env = std::getenv("VORELLE_TEX_CORPUS");
  if (!env || !*env || !fs::is_directory(env))
    return state.SkipWithError("VORELLE_TEX_CORPUS names no corpus folder (scripts/tex_corpus makes one)");
  std::vector<std::pair<fs::path, std::vector<std::uint32_t>>> papers;
  for (const auto& e : fs::directory_iterator(env)) {
    if (e.path().extension() != ".json") continue;
    fs::path pdf = fs::path(e.path()).replace_extension(".pdf");
    auto pages = figure_pages(e.path());
    if (fs::exists(pdf) && !pages.empty()) papers.emplace_back(pdf, std::move(pages));
  }
  if (papers.empty()) return state.SkipWithError("no paper of the corpus records its figure pages");
  app::set_app_data_dir(bench_support::make_scratch_dir("vorelle-bench-tex-figures"));

  std::size_t figures = 0, found = 0, stray = 0, images = 0;
  for (auto _ : state) {
    figures = found = stray = images = 0;
    int n = 0;
    for (const auto& [pdf, pages] : papers) {
      auto r = commands::pdf_document_import::read_pdf_text_for_document_import_blocking(
          {}, pdf.string(), "tex-" + std::to_string(n++), std::nullopt);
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
