// Our PDF text path on papers made the way published papers are made: the
// LaTeX corpus of scripts/gen_tex_corpus.py (journal, conference and preprint
// classes, one and two columns, pdfLaTeX with Type 1 and bitmap Type 3 fonts,
// XeLaTeX with OpenType and TrueType fonts). VORELLE_TEX_CORPUS names the
// folder; scripts/tex_corpus makes it and runs
//   build/vorelle_bench --benchmark_filter=TexCorpus
// Without the folder every benchmark here is skipped with a message.
//
// Per extractor (the plain one alone and with the text clean-up, PDFium's
// page records): pages per second,
// the word agreement with pdftotext (in order, and in any order, which
// leaves block order aside), and the recall of the words the generator
// knows are on page 1 (title and abstract; in any order and in order),
// which does not trust pdftotext where it is wrong itself (it drops the
// ligatures of bitmap fonts and reads some two-column pages out of order).
// Per producer variant and overall, on stderr.
//
// Page 1's title: what finding it in the page-1 record costs beside the
// library page texts and beside pdftotext, as ratios.
//
// Title and abstract: chosen by the import's own choice from the library
// page texts, page 1's title by font size, the document information and the
// second plain extraction (the cover OCR left out), against the generator's
// ground truth: exact after white-space normalisation, and a token F1.
// Misses are listed on stderr.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commands/pdf/import.h"
#include "paper_scores.h"
#include "pdf_corpus.h"
#include "tex_corpus.h"
#include "pdf_import/first_page_title.h"
#include "pdf_import/hybrid.h"
#include "pdf_import/paths.h"
#include "pdf_import/render/pdfium.h"
#include "platform/json.h"
#include "platform/pdf_plain_text.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "utils/paper_extract/title.h"
#include "utils/pdf.h"

namespace {

namespace fs = std::filesystem;
namespace pe = utils::paper_extract;

using bench_tex::Paper;
using bench_tex::TexCorpus;
using bench_tex::tex_corpus;

// ------------------------------------------------------------ comparisons

using bench_scores::normalized;
using bench_scores::token_f1;
using bench_scores::tokens;

// Agreement and ground-truth recall summed over papers.
struct Tally {
  std::size_t files = 0, pages = 0;
  std::size_t common = 0, common_any = 0, total = 0;  // word agreement with pdftotext
  std::size_t truth_found = 0, truth_in_order = 0, truth_words = 0;  // page 1 words of the title and abstract
  void add(const Paper& p, const std::vector<std::string>& ours) {
    ++files;
    pages += p.reference.size();
    bench_pdf::page_list_agreement(ours, p.reference, &common, &total, &common_any);
    auto truth = tokens(p.title + " " + p.abstract);
    auto first = tokens(ours.empty() ? std::string() : ours.front());
    truth_found += bench_pdf::common_words(first, truth);
    truth_in_order += bench_pdf::lcs(first, truth);
    truth_words += truth.size();
  }
  static double ratio(std::size_t a, std::size_t b) { return b ? static_cast<double>(a) / static_cast<double>(b) : 0; }
  double in_order() const { return ratio(common, total); }
  double any_order() const { return ratio(common_any, total); }
  double truth() const { return ratio(truth_found, truth_words); }
  double truth_order() const { return ratio(truth_in_order, truth_words); }
};

void print_tallies(const char* what, const std::map<std::string, Tally>& by_producer, const Tally& all) {
  std::fprintf(stderr,
               "\n%s: word agreement with pdftotext (in order, any order), recall of the known page-1 words "
               "(any order, in order)\n",
               what);
  std::fprintf(stderr, "  %-20s %5s %5s %9s %9s %9s %9s\n", "producer", "files", "pages", "in order", "any order",
               "truth", "truth ord");
  auto row = [](const std::string& name, const Tally& t) {
    std::fprintf(stderr, "  %-20s %5zu %5zu %9.4f %9.4f %9.4f %9.4f\n", name.c_str(), t.files, t.pages, t.in_order(),
                 t.any_order(), t.truth(), t.truth_order());
  };
  for (const auto& [name, t] : by_producer) row(name, t);
  row("all", all);
}

// Measures one extractor: `pages_of` gives a paper's page texts.
template <class F>
void measure_extractor(benchmark::State& state, const char* what, F&& pages_of) {
  const TexCorpus& c = tex_corpus();
  for (auto _ : state)
    for (const Paper& p : c.papers) benchmark::DoNotOptimize(pages_of(p));
  // Benchmark runs the function more than once: measure and print once.
  static const Tally all = [&] {
    std::map<std::string, Tally> by_producer;
    Tally sum;
    for (const Paper& p : c.papers) {
      auto pages = pages_of(p);
      by_producer[p.producer].add(p, pages);
      sum.add(p, pages);
    }
    print_tallies(what, by_producer, sum);
    return sum;
  }();
  state.counters["pages"] = static_cast<double>(c.pages);
  state.counters["pages_per_s"] =
      benchmark::Counter(static_cast<double>(c.pages * state.iterations()), benchmark::Counter::kIsRate);
  state.counters["agree_in_order"] = all.in_order();
  state.counters["agree_any_order"] = all.any_order();
  state.counters["truth_recall"] = all.truth();
  state.counters["truth_in_order"] = all.truth_order();
}

void BM_TexCorpusPlainText(benchmark::State& state) {
  const TexCorpus& c = tex_corpus();
  if (!c.error.empty()) return state.SkipWithError(c.error.c_str());
  measure_extractor(state, "plain extractor", [](const Paper& p) {
    auto pages = platform::pdf_plain_text::extract_pages(p.bytes);
    return pages.ok() ? std::move(pages).value() : std::vector<std::string>{};
  });
}
BENCHMARK(BM_TexCorpusPlainText)->Unit(benchmark::kMillisecond)->UseRealTime();

// The plain path as the import's second extraction reads it: the extractor
// and the text clean-up (ligatures, line-end hyphens, soft wraps).
void BM_TexCorpusPlainPath(benchmark::State& state) {
  const TexCorpus& c = tex_corpus();
  if (!c.error.empty()) return state.SkipWithError(c.error.c_str());
  measure_extractor(state, "plain path (extractor and clean-up)", [](const Paper& p) {
    auto pages = utils::pdf::extract_normalized_pages(p.bytes);
    return pages.ok() ? std::move(pages).value() : std::vector<std::string>{};
  });
}
BENCHMARK(BM_TexCorpusPlainPath)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TexCorpusPdfiumRecords(benchmark::State& state) {
  const TexCorpus& c = tex_corpus();
  if (!c.error.empty()) return state.SkipWithError(c.error.c_str());
  if (!pdf_import::paths::resolve_pdfium_lib())
    return state.SkipWithError("the PDFium library is missing (scripts/setup places it)");
  // A renderer per file, as a PDF job makes one.
  measure_extractor(state, "PDFium page records", [](const Paper& p) {
    std::vector<std::string> out;
    auto r = pdf_import::render::pdfium::PdfiumPageRenderer::try_new();
    if (!r.ok()) return out;
    auto pages = r.value()->extract_all_page_text_details(p.path);
    if (pages.ok())
      for (auto& page : pages.value()) out.push_back(std::move(page.text));
    return out;
  });
}
BENCHMARK(BM_TexCorpusPdfiumRecords)->Unit(benchmark::kMillisecond)->UseRealTime();

// ------------------------------------------------------------ page 1's title

// What finding page 1's display title adds to the library page texts, which
// read its PDFium record anyway: the title from each paper's page-1 record,
// beside the library page texts of the same papers and beside pdftotext
// reading them, in the same run (best of three passes each), as ratios.
void BM_TexCorpusPageTitle(benchmark::State& state) {
  const TexCorpus& c = tex_corpus();
  if (!c.error.empty()) return state.SkipWithError(c.error.c_str());
  if (!pdf_import::paths::resolve_pdfium_lib())
    return state.SkipWithError("the PDFium library is missing (scripts/setup places it)");
  std::vector<pdf_import::text::PdfPageTextDetail> first_pages;
  {
    auto r = pdf_import::render::pdfium::PdfiumPageRenderer::try_new();
    if (!r.ok()) return state.SkipWithError(r.error().c_str());
    for (const Paper& p : c.papers) {
      auto pages = r.value()->extract_all_page_text_details(p.path);
      if (pages.ok() && !pages.value().empty()) first_pages.push_back(std::move(pages.value().front()));
    }
  }
  double title = 0, reference = 0, texts = 0;
  for (auto _ : state) {
    title = bench_pdf::best_of_three([&] {
      for (const auto& page : first_pages) benchmark::DoNotOptimize(pdf_import::first_page_title::display_title(page));
    });
    reference = bench_pdf::best_of_three([&] {
      for (const Paper& p : c.papers) bench_pdf::run_pdftotext(p.path, nullptr);
    });
    texts = bench_pdf::best_of_three([&] {
      for (const Paper& p : c.papers) benchmark::DoNotOptimize(pdf_import::hybrid::extract_library_pages(p.path));
    });
  }
  const double n = static_cast<double>(c.papers.size());
  state.counters["page_title_ms"] = 1000 * title / n;
  state.counters["pdftotext_ms"] = 1000 * reference / n;
  state.counters["library_pages_ms"] = 1000 * texts / n;
  state.counters["vs_pdftotext"] = title / reference;
  state.counters["vs_library_pages"] = title / texts;
}
BENCHMARK(BM_TexCorpusPageTitle)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// ------------------------------------------------------------ title and abstract

using bench_scores::Chosen;
using bench_scores::clip;
using bench_scores::Score;

void BM_TexCorpusTitleAbstract(benchmark::State& state) {
  const TexCorpus& c = tex_corpus();
  if (!c.error.empty()) return state.SkipWithError(c.error.c_str());
  std::vector<Chosen> chosen;
  for (auto _ : state) {
    chosen.clear();
    for (std::size_t i = 0; i < c.papers.size(); ++i) chosen.push_back(bench_scores::choose_as_import(c.papers[i].path, i));
  }
  struct ClassScores {
    Score text_title, title, abstract;
  };
  std::map<std::string, ClassScores> by_class;
  ClassScores all;
  std::fprintf(stderr, "\ntitle and abstract misses (exact after white-space normalisation):\n");
  for (std::size_t i = 0; i < c.papers.size(); ++i) {
    const Paper& p = c.papers[i];
    const Chosen& ch = chosen[i];
    for (ClassScores* s : {&by_class[p.klass], &all}) {
      s->text_title.add(ch.text_title, p.title);
      s->title.add(ch.title, p.title);
      s->abstract.add(ch.abstract, p.abstract);
    }
    if (normalized(ch.title) != normalized(p.title))
      std::fprintf(stderr, "  %s title (F1 %.2f)\n    got:  %s\n    want: %s\n", p.name.c_str(),
                   token_f1(ch.title, p.title), clip(ch.title, 160).c_str(), p.title.c_str());
    if (!ch.abstract || normalized(*ch.abstract) != normalized(p.abstract))
      std::fprintf(stderr, "  %s abstract (F1 %.2f)\n    got:  %s\n    want: %s\n", p.name.c_str(),
                   ch.abstract ? token_f1(*ch.abstract, p.abstract) : 0.0,
                   ch.abstract ? clip(normalized(*ch.abstract), 160).c_str() : "(none)",
                   clip(p.abstract, 160).c_str());
  }
  std::fprintf(stderr, "\ntitle and abstract per class: exact rate / mean token F1\n");
  std::fprintf(stderr, "  %-20s %5s %15s %15s %15s\n", "class", "files", "text title", "stored title", "abstract");
  auto row = [](const std::string& name, const ClassScores& s) {
    std::fprintf(stderr, "  %-20s %5zu %7.2f / %5.3f %7.2f / %5.3f %7.2f / %5.3f\n", name.c_str(), s.title.n,
                 s.text_title.exact_rate(), s.text_title.mean_f1(), s.title.exact_rate(), s.title.mean_f1(),
                 s.abstract.exact_rate(), s.abstract.mean_f1());
  };
  for (const auto& [name, s] : by_class) row(name, s);
  row("all", all);
  state.counters["papers"] = static_cast<double>(c.papers.size());
  state.counters["title_exact"] = all.title.exact_rate();
  state.counters["title_f1"] = all.title.mean_f1();
  state.counters["text_title_exact"] = all.text_title.exact_rate();
  state.counters["abstract_exact"] = all.abstract.exact_rate();
  state.counters["abstract_f1"] = all.abstract.mean_f1();
}
BENCHMARK(BM_TexCorpusTitleAbstract)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
