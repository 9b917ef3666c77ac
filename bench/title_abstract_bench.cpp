// Title and abstract extraction as the import runs them: on one first page
// and on the whole text of a long paper (every page joined), plus the title
// choice and the candidate order.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "utils/paper_extract/abstract_extract.h"
#include "utils/paper_extract/metadata.h"
#include "utils/paper_extract/title.h"

namespace {

namespace pe = utils::paper_extract;

// Times title extraction, abstract extraction, title choice and title-group sorting on fixed text
// built in memory. One first page is the base fixture, and the long text starts with that same
// page and adds filler, so both sizes hold the same title and abstract. Both texts are
// function-local statics: the first call builds them, and later iterations get a reference to the
// same string.
const std::string& title_page() {
  static const std::string page =
      "Contents lists available at ScienceDirect\n"
      "Journal of Applied Surface Chemistry\n"
      "journal homepage: www.elsevier.com/locate/jasc\n\n"
      "Adsorption kinetics of phenol on activated carbon derived from coconut shells\n"
      "Maria Gonzalez a, Peter Lindqvist b,*, Hao Chen a\n"
      "a Department of Chemical Engineering, University of Valencia, 46100 Valencia, Spain\n"
      "b Institute of Materials Science, Lund University, 22100 Lund, Sweden\n\n"
      "A R T I C L E I N F O\nArticle history:\nReceived 12 March 2021\nAccepted 3 June 2021\n\n"
      "Keywords:\nAdsorption\nActivated carbon\n\n"
      "A B S T R A C T\n"
      "Activated carbon prepared from coconut shells by steam activation was tested as an\n"
      "adsorbent for phenol in water. Batch experiments covered a range of initial\n"
      "concentrations, temperatures and contact times. The uptake followed a pseudo-second\n"
      "order model, and the equilibrium data fitted the Langmuir isotherm. The results show\n"
      "that this cheap material is a practical choice for treating phenol in effluents.\n\n"
      "1. Introduction\n"
      "Phenol is a common pollutant in the waste water of refineries and chemical plants.\n";
  return page;
}

// About 40 pages of 3 KB each, joined as the import joins them.
const std::string& long_paper() {
  // Each added page is a blank line plus 30 sentences of 101 bytes, so 2 + 3030 = 3032 bytes.
  // Forty of them put about 121 KB after the title page, whose title and abstract stay at the very
  // start.
  static const std::string text = [] {
    std::string s = title_page();
    for (int page = 0; page < 40; ++page) {
      s += "\n\n";
      for (int i = 0; i < 30; ++i)
        s += "The samples were grown by molecular beam epitaxy on a silicon substrate and then "
             "annealed for hours.\n";
    }
    return s;
  }();
  return text;
}

void BM_ExtractTitle_FirstPage(benchmark::State& state) {
  // DoNotOptimize takes the result so that the compiler cannot drop a call whose value is
  // otherwise unused.
  for (auto _ : state) benchmark::DoNotOptimize(pe::title::extract_title(title_page()));
}
BENCHMARK(BM_ExtractTitle_FirstPage);

void BM_ExtractAbstract_FirstPage(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(pe::abstract_extract::extract_abstract(title_page()));
}
BENCHMARK(BM_ExtractAbstract_FirstPage);

void BM_ExtractTitle_LongPaper(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(pe::title::extract_title(long_paper()));
  // The library divides this total by the measured time, so it must cover all iterations, not one
  // pass over the text.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * long_paper().size()));
}
BENCHMARK(BM_ExtractTitle_LongPaper);

void BM_ExtractAbstract_LongPaper(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(pe::abstract_extract::extract_abstract(long_paper()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * long_paper().size()));
}
BENCHMARK(BM_ExtractAbstract_LongPaper);

void BM_ChooseImportTitle(benchmark::State& state) {
  const std::optional<std::string> extracted = "Adsorption kinetics of phenol on activated carbon";
  // The embedded title is the extracted one continued by five more words and a journal suffix, so
  // the two candidates agree at the start but differ in length.
  const std::optional<std::string> embedded =
      "Adsorption kinetics of phenol on activated carbon derived from coconut shells - Journal of "
      "Applied Surface Chemistry";
  for (auto _ : state)
    benchmark::DoNotOptimize(pe::metadata::choose_import_title(extracted, embedded, std::nullopt,
                                                               long_paper(), "paper.pdf"));
}
BENCHMARK(BM_ChooseImportTitle);

void BM_SortTitleGroups(benchmark::State& state) {
  std::vector<pe::title::TitleGroup> groups;
  for (int i = 0; i < 300; ++i) {
    pe::title::TitleGroup g;
    g.lines = {"candidate"};
    // The remainder runs from 0 to 10, giving sizes 12.0 to 17.0 in half steps: i = 0 gives 12.0,
    // i = 1 gives 17.0, i = 2 gives 16.5.
    g.size = 12.0f + static_cast<float>((i * 7919) % 11) * 0.5f;
    // Positions fall in 0 to 54 and repeat every 55 groups, as do the sizes, so groups 0 and 55
    // tie on both and the sort also meets equal keys.
    g.position = static_cast<std::size_t>((i * 104729) % 55);
    groups.push_back(g);
  }
  for (auto _ : state) {
    // The sort works in place, so each iteration needs a fresh unsorted copy; without it, every
    // pass after the first would time sorted input. The copy is part of the measured time.
    auto copy = groups;
    pe::title::sort_title_groups(copy);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_SortTitleGroups);

}  // namespace
