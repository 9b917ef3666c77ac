// Documents database at scale, each operation timed beside what a user would
// otherwise run on the same file in the same iteration, and reported as a
// ratio (the machine is shared and noisy, so absolute times drift):
// - listing 10,000 documents of 5 KB against a plain SELECT of the listed
//   columns on a connection with the common settings;
// - a content save against an UPDATE + COMMIT of the same row with the same
//   settings;
// and, for the profile, the word count of one such document, a content save
// that also writes its automatic version, and the first opening of a current
// file in a process.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/sqlite.h"
#include "stories_db/stories_db.h"
#include "stories_db/text.h"
#include "stories_db/workspace.h"
#include "utils/sqlite_conn.h"
#include "vector_db/vector_db.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kDocuments = 10000;

fs::path bench_dir() {
  static const fs::path dir = bench_support::make_scratch_dir("vorelle-stories-bench");
  return dir;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The reference's and the operation's times summed over the iterations,
// reported per iteration beside their ratio.
struct SideBySide {
  double reference_ms = 0;
  double operation_ms = 0;
  void add(Clock::time_point start, Clock::time_point reference_done, Clock::time_point operation_done) {
    reference_ms += ms(reference_done - start);
    operation_ms += ms(operation_done - reference_done);
  }
  void report(benchmark::State& state, const char* reference, const char* operation) const {
    const double n = static_cast<double>(state.iterations());
    state.counters[reference] = reference_ms / n;
    state.counters[operation] = operation_ms / n;
    state.counters["ratio"] = operation_ms / reference_ms;
  }
};

// About 5 KB of a typical paper draft: headings, prose with citations and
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
  for (int i = 0; body.size() < 4800; ++i) {
    body += paragraph;
    if (i % 3 == 2) body += "\\begin{equation}\\label{eq:" + std::to_string(i) + "} a^2 + b^2 = c^2 \\end{equation}\n";
    if (i % 4 == 3) body += "\\subsection*{Detail " + std::to_string(i) + "}\n";
  }
  return "\\documentclass{article}\n\\usepackage{amsmath}\n\\title{Paper " + std::to_string(n) +
         "}\n\\begin{document}\n\\maketitle\n" + body + "\n\\end{document}";
}

fs::path db_path() { return bench_dir() / stories_db::kStoriesFileName; }

// A data directory with kDocuments documents, filled once through SQL with
// the counts a content save would have stored.
void prepare_documents() {
  static const bool done = [] {
    app::set_app_data_dir(bench_dir());
    auto lease = stories_db::open_and_set_up();
    if (!lease) std::abort();
    platform::sqlite::Connection& conn = **lease;
    if (!conn.execute_batch("BEGIN")) std::abort();
    auto st = conn.prepare(
        "INSERT INTO stories (id, title, content, status, word_count, reading_time_min, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, 'draft', ?4, ?5, ?6, ?6)");
    if (!st) std::abort();
    for (int i = 0; i < kDocuments; ++i) {
      const std::string content = sample_document(i);
      const std::uint32_t words = stories_db::word_count(content);
      (void)st->bind_text(1, "doc-" + std::to_string(i));
      (void)st->bind_text(2, stories_db::extract_title(content));
      (void)st->bind_text(3, content);
      (void)st->bind_int64(4, words);
      (void)st->bind_int64(5, stories_db::reading_time_minutes(words));
      (void)st->bind_int64(6, 1'700'000'000 + i);
      if (!st->run()) std::abort();
      st->reset();
    }
    if (!conn.execute_batch("COMMIT")) std::abort();
    return true;
  }();
  (void)done;
}

// The reference's own connection, opened once with the common settings.
platform::sqlite::Connection& reference_connection() {
  static auto* conn = [] {
    auto c = utils::sqlite_conn::open_configured(db_path());
    if (!c) std::abort();
    return new platform::sqlite::Connection(std::move(c).value());
  }();
  return *conn;
}

// What the list shows, read with one plain SELECT.
std::vector<stories_db::StoryListItem> select_listed_columns(platform::sqlite::Connection& conn) {
  auto st = conn.prepare(
      "SELECT id, title, status, word_count, reading_time_min, created_at, updated_at FROM stories "
      "ORDER BY updated_at DESC");
  if (!st) std::abort();
  std::vector<stories_db::StoryListItem> items;
  while (*st->step()) {
    stories_db::StoryListItem item;
    item.id = std::string(st->column_text(0));
    item.title = std::string(st->column_text(1));
    item.status = std::string(st->column_text(2));
    item.word_count = static_cast<std::uint32_t>(st->column_int64(3));
    item.reading_time_min = static_cast<std::uint32_t>(st->column_int64(4));
    item.created_at = st->column_int64(5);
    item.updated_at = st->column_int64(6);
    items.push_back(std::move(item));
  }
  return items;
}

void BM_ListDocumentsVersusSelect(benchmark::State& state) {
  prepare_documents();
  auto& conn = reference_connection();
  SideBySide times;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto plain = select_listed_columns(conn);
    const auto t1 = Clock::now();
    auto items = stories_db::list_stories();
    const auto t2 = Clock::now();
    if (!items || items->size() != plain.size() || plain.size() != static_cast<std::size_t>(kDocuments)) {
      state.SkipWithError("list failed");
      break;
    }
    benchmark::DoNotOptimize(items);
    times.add(t0, t1, t2);
  }
  times.report(state, "select_ms", "list_ms");
}
BENCHMARK(BM_ListDocumentsVersusSelect)->Unit(benchmark::kMillisecond)->Iterations(20);

std::int64_t g_bench_now = 1'800'000'000;
std::int64_t bench_now() { return g_bench_now; }

// Every iteration writes the row twice: the reference with an UPDATE and a
// COMMIT of the values a save stores, then the save itself with new content.
// The clock stands still, so only the first save writes an automatic
// version: the burst of saves of a user typing.
void BM_ContentSaveVersusUpdate(benchmark::State& state) {
  prepare_documents();
  stories_db::workspace::set_time_source(&bench_now);
  auto& conn = reference_connection();
  const std::string base = sample_document(7);
  SideBySide times;
  int n = 0;
  for (auto _ : state) {
    const std::string plain = base + "% plain " + std::to_string(++n);
    const std::string saved = base + "% saved " + std::to_string(n);
    const std::uint32_t words = stories_db::word_count(plain);
    const std::string title = stories_db::extract_title(plain);
    const auto t0 = Clock::now();
    {
      auto st = conn.prepare(
          "UPDATE stories SET title = ?1, content = ?2, word_count = ?3, reading_time_min = ?4, updated_at = ?5 "
          "WHERE id = ?6");
      if (!st || !conn.execute_batch("BEGIN IMMEDIATE")) std::abort();
      (void)st->bind_text(1, title);
      (void)st->bind_text(2, plain);
      (void)st->bind_int64(3, words);
      (void)st->bind_int64(4, stories_db::reading_time_minutes(words));
      (void)st->bind_int64(5, g_bench_now);
      (void)st->bind_text(6, "doc-7");
      if (!st->run() || !conn.execute_batch("COMMIT")) std::abort();
    }
    const auto t1 = Clock::now();
    auto r = stories_db::update_story_content("doc-7", saved);
    const auto t2 = Clock::now();
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
    times.add(t0, t1, t2);
  }
  stories_db::workspace::set_time_source(nullptr);
  times.report(state, "update_commit_ms", "save_ms");
}
BENCHMARK(BM_ContentSaveVersusUpdate)->Unit(benchmark::kMillisecond)->Iterations(300);

void BM_WordCountOneDocument(benchmark::State& state) {
  const std::string content = sample_document(1);
  for (auto _ : state) benchmark::DoNotOptimize(stories_db::word_count(content));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content.size()));
  state.counters["bytes"] = static_cast<double>(content.size());
}
BENCHMARK(BM_WordCountOneDocument)->Unit(benchmark::kMicrosecond);

// Each save lands 300 s after the previous one, so every save also writes an
// automatic version of the state before it (and prunes at 200).
void BM_ContentSaveWithCapture(benchmark::State& state) {
  prepare_documents();
  stories_db::workspace::set_time_source(&bench_now);
  const std::string base = sample_document(8);
  int n = 0;
  for (auto _ : state) {
    g_bench_now += 300;
    auto r = stories_db::update_story_content("doc-8", base + "% edit " + std::to_string(++n));
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
  }
  stories_db::workspace::set_time_source(nullptr);
}
BENCHMARK(BM_ContentSaveWithCapture)->Unit(benchmark::kMillisecond)->Iterations(300);

// What an operation pays the first time the process reaches a current file:
// the open with the common settings and the look at the set-up's marker.
void BM_OpenAndSetUpCurrentFile(benchmark::State& state) {
  prepare_documents();
  for (auto _ : state) {
    stories_db::close_kept_connection();
    auto lease = stories_db::open_and_set_up();
    if (!lease) state.SkipWithError(lease.error().c_str());
    benchmark::DoNotOptimize(lease);
  }
}
BENCHMARK(BM_OpenAndSetUpCurrentFile)->Unit(benchmark::kMicrosecond);

}  // namespace
