// Paper-text heuristics on a typical first page, and the text kit under them.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/regex.h"
#include "platform/unicode.h"
#include "utils/paper_extract/formatting.h"
#include "utils/paper_extract/heuristics.h"
#include "utils/paper_extract/text_kit.h"

namespace {

// Times the paper-text heuristics, a regex replacement and Unicode lower-casing on one synthetic
// first page. The page is built on first use and shared by reference; it mixes a header, title,
// authors, affiliations, equations, dates and headings, with repeated prose for bulk. Each
// benchmark prepares its input before the loop, as the page itself, its lines or a copy without
// line breaks, so the loop times the calls alone.
const std::string& first_page() {
  static const std::string page = [] {
    std::string s =
        "ARTICLE\n"
        "https://doi.org/10.1038/s41467-020-12345-6 OPEN\n"
        "Observation of topological states in photonic quasicrystals\n"
        "Alice Smith1,2, Bob Jones2\u2020, Carol White3*\n"
        "1Department of Physics, University of Oxford, Oxford, UK.\n"
        "2Institute of Optics, Chinese Academy of Sciences, Beijing, China.\n"
        "Abstract\n"
        "Topological insulators have attracted great attention due to their robust edge states. "
        "Here we report the observation of such states in a photonic quasicrystal, where the "
        "lack of periodicity was long thought to prevent them.\n"
        "1 Introduction\n"
        "E = mc2 (1)\n"
        "\u03B1 + \u03B2 \u2192 \u03B3\n"
        "Received: 1 May 2020; Accepted: 2 June 2020\n"
        "2.1 Sample preparation\n";
    // Each pass adds one 153-byte line ending in a newline, 1,224 bytes of body prose in all.
    for (int i = 0; i < 8; ++i)
      s += "The samples were grown by molecular beam epitaxy on a silicon substrate and then "
           "annealed at high temperature for several hours before the measurements.\n";
    return s;
  }();
  return page;
}

void BM_AnalyzeTextFormatting(benchmark::State& state) {
  const std::string& page = first_page();
  for (auto _ : state) {
    auto runs = utils::paper_extract::formatting::analyze_text_formatting(page);
    // Makes the result count as used, so the compiler cannot drop the call being timed.
    benchmark::DoNotOptimize(runs);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_AnalyzeTextFormatting);

void BM_LineClassifiersPerLine(benchmark::State& state) {
  using namespace utils::paper_extract::heuristics;
  const auto lines = utils::paper_extract::text_kit::lines(first_page());
  for (auto _ : state) {
    // Summing the results keeps all four calls alive, and each line goes through every classifier
    // whatever the earlier ones answered.
    int hits = 0;
    for (std::string_view line : lines) {
      hits += looks_like_template_or_header(line);
      hits += looks_like_author_names_only(line);
      hits += looks_like_affiliation_line(line);
      hits += looks_like_body_prose(line);
    }
    benchmark::DoNotOptimize(hits);
  }
  // An item is one line, so its time covers four classifier calls.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
}
BENCHMARK(BM_LineClassifiersPerLine);

void BM_SplitGluedFrontMatter(benchmark::State& state) {
  std::string glued = first_page();
  // Each newline becomes one space, so the length stays that of the page but the splitter gets no
  // line breaks to go by.
  for (char& c : glued)
    if (c == '\n') c = ' ';
  for (auto _ : state) {
    auto r = utils::paper_extract::heuristics::split_glued_front_matter(glued);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * glued.size()));
}
BENCHMARK(BM_SplitGluedFrontMatter);

void BM_RegexReplaceAll(benchmark::State& state) {
  // Compiled once, ahead of the loop, so the figure leaves pattern compilation out.
  static const auto re = platform::regex::Regex::compile(R"(\b(\w+)\s+(\w+)\b)");
  const std::string& page = first_page();
  for (auto _ : state) {
    // Swaps neighbouring words in pairs. Since \s+ also matches a newline, "ARTICLE\nhttps" at the
    // top becomes "https ARTICLE", and pairs can span lines.
    auto out = re->replace_all(page, "$2 $1");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_RegexReplaceAll);

void BM_UnicodeToLower(benchmark::State& state) {
  const std::string& page = first_page();
  for (auto _ : state) {
    auto out = platform::unicode::to_lower(page);
    benchmark::DoNotOptimize(out);
  }
  // Counts input bytes; the Greek letters, dagger and arrow take several bytes each in UTF-8.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_UnicodeToLower);

}  // namespace
