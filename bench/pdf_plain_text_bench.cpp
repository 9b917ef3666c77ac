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
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/pdf_plain_text.h"
#include "platform/unicode.h"
#include "utils/pdf.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Corpus {
  std::string long_paper;  // one long two-column paper: no per-file start-up in the comparison
  std::size_t long_pages = 0;
  std::vector<std::string> paths;
  std::vector<std::string> bytes;
  std::size_t pages = 0;
  std::string error;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const Corpus& corpus() {
  static Corpus* c = [] {
    auto* c = new Corpus();
    fs::path dir;
    if (const char* env = std::getenv("VORELLE_BENCH_PDF_CORPUS"); env && *env) {
      dir = env;
    } else {
      dir = fs::temp_directory_path() / "vorelle-bench-pdf-corpus";  // reused between runs
    }
    if (!fs::exists(dir) || fs::is_empty(dir)) {
      std::string cmd = std::string("/usr/bin/python3 ") + VORELLE_SOURCE_DIR + "/scripts/gen_pdf_fixtures.py corpus '" +
                        dir.string() + "' 240 >/dev/null";
      if (std::system(cmd.c_str()) != 0) {
        c->error = "corpus generator failed (needs /usr/bin/python3 with reportlab)";
        return c;
      }
    }
    fs::path long_paper = dir / "onefile" / "long_paper.pdf";
    if (!fs::exists(long_paper)) {
      fs::create_directories(long_paper.parent_path());
      std::string cmd = std::string("/usr/bin/python3 ") + VORELLE_SOURCE_DIR + "/scripts/gen_pdf_fixtures.py onefile '" +
                        long_paper.string() + "' 240 >/dev/null";
      if (std::system(cmd.c_str()) != 0) {
        c->error = "corpus generator failed (needs /usr/bin/python3 with reportlab)";
        return c;
      }
    }
    c->long_paper = long_paper.string();
    if (auto pages = platform::pdf_plain_text::extract_pages(slurp(long_paper)); pages.ok())
      c->long_pages = pages.value().size();
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().extension() == ".pdf") c->paths.push_back(e.path().string());
    std::sort(c->paths.begin(), c->paths.end());
    for (const std::string& p : c->paths) {
      c->bytes.push_back(slurp(p));
      auto pages = platform::pdf_plain_text::extract_pages(c->bytes.back());
      if (pages.ok()) c->pages += pages.value().size();
    }
    return c;
  }();
  return *c;
}

// Runs pdftotext on one file and returns its output (pages end with "\f").
bool run_pdftotext(const std::string& path, std::string* out) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addclose(&fa, fds[1]);
  const char* argv[] = {"pdftotext", "-q", path.c_str(), "-", nullptr};
  pid_t pid;
  int rc = posix_spawnp(&pid, "pdftotext", &fa, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return false;
  }
  char buf[65536];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0)
    if (out) out->append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Words of a page text, composed (NFC): pdftotext writes an accent it joins
// to a letter as a combining mark after it, the same text in another form.
std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> w;
  std::istringstream in(platform::unicode::nfc(text));
  std::string s;
  while (in >> s) w.push_back(s);
  return w;
}

std::size_t lcs(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::size_t> prev(b.size() + 1, 0), cur(b.size() + 1, 0);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j)
      cur[j] = a[i - 1] == b[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], cur[j - 1]);
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

// Words common to both, in any order.
std::size_t common_words(std::vector<std::string> a, std::vector<std::string> b) {
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  std::size_t n = 0;
  for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
    if (a[i] == b[j]) {
      ++n, ++i, ++j;
    } else if (a[i] < b[j]) {
      ++i;
    } else {
      ++j;
    }
  }
  return n;
}

struct Agreement {
  double in_order = -1;   // 2 × LCS / (words of both), summed over pages
  double any_order = -1;  // the same with the words common in any order: reading order aside
};

// Word agreement with pdftotext over the corpus.
Agreement word_agreement(const Corpus& c) {
  std::size_t common = 0, common_any = 0, total = 0;
  for (std::size_t f = 0; f < c.paths.size(); ++f) {
    auto ours = platform::pdf_plain_text::extract_pages(c.bytes[f]);
    std::string ref;
    if (!ours.ok() || !run_pdftotext(c.paths[f], &ref)) return {};
    std::vector<std::string> ref_pages;
    std::size_t start = 0;
    for (std::size_t p; (p = ref.find('\f', start)) != std::string::npos; start = p + 1)
      ref_pages.push_back(ref.substr(start, p - start));
    for (std::size_t i = 0; i < std::max(ours.value().size(), ref_pages.size()); ++i) {
      auto a = words_of(i < ours.value().size() ? ours.value()[i] : "");
      auto b = words_of(i < ref_pages.size() ? ref_pages[i] : "");
      common += 2 * lcs(a, b);
      common_any += 2 * common_words(a, b);
      total += a.size() + b.size();
    }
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
