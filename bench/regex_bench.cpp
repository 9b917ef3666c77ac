// Regular expressions over a page of English prose: the Perl classes and word
// boundaries, which the system's heuristics lean on.

#include <benchmark/benchmark.h>

#include <string>

#include "platform/regex.h"

namespace {

// Times one regular expression per benchmark over the same block of prose. Each benchmark hands
// its pattern to run_find_all, which compiles it once, then times find_all over the whole page, so
// the reported bytes per second can be compared between patterns. The page is built on first use
// and shared by later runs.
const std::string& english_page() {
  static const std::string page = [] {
    const char* paragraphs[] = {
        "The history of the printing press is, in large part, the history of how ideas travel. "
        "Before movable type, a book was copied by hand, and every copy carried the errors and "
        "the habits of its scribe. ",
        "When the first presses appeared in the fifteenth century, the cost of a page fell by an "
        "order of magnitude within fifty years; by 1500 more than 20,000 titles had been printed. ",
        "This paper examines how readers responded to that abundance. We propose that the "
        "index, the table of contents and the running head were answers to a new problem: too "
        "many pages to read from beginning to end. ",
        "Our study draws on 312 surviving copies held in 14 libraries, and on the marginal notes "
        "their owners left behind, which show how they searched, skipped and compared. ",
    };
    std::string s;
    // Whole rounds of the paragraphs are added, so the page ends somewhat past 4000 bytes.
    while (s.size() < 4000) {
      for (const char* p : paragraphs) s += p;
      s += "\n\n";
    }
    return s;
  }();
  return page;
}

void run_find_all(benchmark::State& state, const char* pattern) {
  const auto re = platform::regex::Regex::compile(pattern);
  if (!re.ok()) {
    state.SkipWithError(re.error().c_str());
    return;
  }
  const std::string& page = english_page();
  std::size_t n = 0;
  for (auto _ : state) {
    auto found = re->find_all(page);
    // Overwritten, not summed: the counter gives matches per pass, whatever the iteration count.
    n = found.size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["matches"] = static_cast<double>(n);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}

void BM_RegexWordLiteral(benchmark::State& s) { run_find_all(s, R"(\bthe\b)"); }
BENCHMARK(BM_RegexWordLiteral);

void BM_RegexPhrases(benchmark::State& s) {
  // Two matches a round, "This paper" and "We propose"; both need (?i).
  run_find_all(s, R"((?i)\b(?:this paper|this study|we (?:propose|present|study))\b)");
}
BENCHMARK(BM_RegexPhrases);

void BM_RegexCapitalisedWord(benchmark::State& s) { run_find_all(s, R"(\b[A-Z][a-z]+\b)"); }
BENCHMARK(BM_RegexCapitalisedWord);

void BM_RegexWords(benchmark::State& s) { run_find_all(s, R"(\w+)"); }
BENCHMARK(BM_RegexWords);

// Finds the same runs as \w+, which is greedy, so a time difference comes from the boundary
// checks.
void BM_RegexBoundedWords(benchmark::State& s) { run_find_all(s, R"(\b\w+\b)"); }
BENCHMARK(BM_RegexBoundedWords);

void BM_RegexNonWordRuns(benchmark::State& s) { run_find_all(s, R"(\W+)"); }
BENCHMARK(BM_RegexNonWordRuns);

void BM_RegexWhiteSpace(benchmark::State& s) { run_find_all(s, R"(\s+)"); }
BENCHMARK(BM_RegexWhiteSpace);

// The group keeps "20,000" as one match; each round gives four, with 1500, 312 and 14.
void BM_RegexNumbers(benchmark::State& s) { run_find_all(s, R"(\b\d+(?:,\d{3})*\b)"); }
BENCHMARK(BM_RegexNumbers);

void BM_RegexAbsentName(benchmark::State& s) {
  // Matches nothing, as no two capitalised words are adjacent in the page: this times a failing
  // search.
  run_find_all(s, R"(\b[A-Z][a-z]{1,20}\s+[A-Z][a-z]{1,20}\d\s+[A-Z][a-z]{1,20}\s+[A-Z][a-z]{1,20}\d\b)");
}
BENCHMARK(BM_RegexAbsentName);

}  // namespace
