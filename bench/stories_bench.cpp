// Documents database: listing 10,000 documents of about 6 KB (every word
// count computed from the content), the word count of one such document, a
// content save with its automatic version, and opening plus set-up of a
// current file.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/sqlite.h"
#include "stories_db/stories_db.h"
#include "stories_db/text.h"
#include "stories_db/workspace.h"
#include "vector_db/vector_db.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr int kDocuments = 10000;

fs::path bench_dir() {
  static const fs::path dir = bench_support::make_scratch_dir("vorelle-stories-bench");
  return dir;
}

// About 6 KB of a typical paper draft: headings, prose with citations and
// labels, inline and display math, comments and a figure.
std::string sample_document(int n) {
  std::string body;
  const std::string paragraph =
      "Graphene quantum dots exhibit size-dependent photoluminescence \\cite{smith2020} that makes them "
      "attractive for bio-imaging; their band gap $E_g \\propto 1/d$ shrinks with the diameter $d$. "
      "We compare the well-known synthesis routes \\vorellecite{r1}{c1}{p. 4} and report yields in "
      "Table~\\ref{tab:yield}. % TODO: add the 2019 data\n"
      "\\textbf{Results} show that it's the surface chemistry, not the size alone, that matters.\n\n";
  body += "\\section{Introduction " + std::to_string(n) + "}\n";
  for (int i = 0; body.size() < 5200; ++i) {
    body += paragraph;
    if (i % 3 == 2) body += "\\begin{equation}\\label{eq:" + std::to_string(i) + "} a^2 + b^2 = c^2 \\end{equation}\n";
    if (i % 4 == 3) body += "\\subsection*{Detail " + std::to_string(i) + "}\n";
  }
  return "\\documentclass{article}\n\\usepackage{amsmath}\n\\title{Paper " + std::to_string(n) +
         "}\n\\begin{document}\n\\maketitle\n" + body + "\n\\end{document}";
}

// A data directory with kDocuments documents, filled once.
void prepare_documents() {
  static const bool done = [] {
    vector_db::set_app_data_dir(bench_dir());
    auto conn = stories_db::open_and_set_up();
    if (!conn) std::abort();
    if (!conn->execute_batch("BEGIN")) std::abort();
    auto st = conn->prepare(
        "INSERT INTO stories (id, title, content, status, word_count, reading_time_min, created_at, updated_at) "
        "VALUES (?1, 'Paper', ?2, 'draft', 0, 0, ?3, ?3)");
    for (int i = 0; i < kDocuments; ++i) {
      (void)st->bind_text(1, "doc-" + std::to_string(i));
      (void)st->bind_text(2, sample_document(i));
      (void)st->bind_int64(3, 1'700'000'000 + i);
      if (!st->run()) std::abort();
      st->reset();
    }
    if (!conn->execute_batch("COMMIT")) std::abort();
    return true;
  }();
  (void)done;
}

void BM_ListDocuments(benchmark::State& state) {
  prepare_documents();
  for (auto _ : state) {
    auto items = stories_db::list_stories();
    if (!items || items->size() != static_cast<std::size_t>(kDocuments)) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(items);
  }
}
BENCHMARK(BM_ListDocuments)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_WordCountOneDocument(benchmark::State& state) {
  const std::string content = sample_document(1);
  for (auto _ : state) benchmark::DoNotOptimize(stories_db::word_count(content));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content.size()));
  state.counters["bytes"] = static_cast<double>(content.size());
}
BENCHMARK(BM_WordCountOneDocument)->Unit(benchmark::kMicrosecond);

std::int64_t g_bench_now = 1'800'000'000;
std::int64_t bench_now() { return g_bench_now; }

// Each save lands 300 s after the previous one, so every save also writes an
// automatic version of the state before it (and prunes at 200).
void BM_ContentSaveWithCapture(benchmark::State& state) {
  prepare_documents();
  stories_db::workspace::set_time_source(&bench_now);
  std::vector<double> micros;
  const std::string base = sample_document(7);
  int n = 0;
  for (auto _ : state) {
    g_bench_now += 300;
    const std::string content = base + "% edit " + std::to_string(++n);
    const auto start = std::chrono::steady_clock::now();
    auto r = stories_db::update_story_content("doc-7", content);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (!r) state.SkipWithError(r.error().c_str());
  }
  stories_db::workspace::set_time_source(nullptr);
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) state.counters["p50_us"] = micros[micros.size() / 2];
}
BENCHMARK(BM_ContentSaveWithCapture)->Unit(benchmark::kMicrosecond)->Iterations(300);

void BM_OpenAndSetUpCurrentFile(benchmark::State& state) {
  prepare_documents();
  for (auto _ : state) {
    auto conn = stories_db::open_and_set_up();
    if (!conn) state.SkipWithError(conn.error().c_str());
    benchmark::DoNotOptimize(conn);
  }
}
BENCHMARK(BM_OpenAndSetUpCurrentFile)->Unit(benchmark::kMicrosecond);

}  // namespace
