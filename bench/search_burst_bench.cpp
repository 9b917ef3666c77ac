// A burst of searches against the same searches one by one, through
// `vorelle serve --stdio` as the front end sends them:
//   build/vorelle_bench --benchmark_filter=SearchBurst
//
// A library of 5,000 chunks (search_corpus.h) is written into a
// data folder; each round starts a serving process (the `vorelle` beside
// this program, or VORELLE_BENCH_SERVE_PROGRAM), warms it with three
// searches, and sends 2,000 `hybrid_search` calls of distinct one- to
// four-word queries: all in one write (burst), or each after the answer of
// the one before (sequence). Rounds alternate sequence and burst, each in a
// new process over its own copy of the data folder, so both meet the same
// (empty) caches.
//
// Counters: burst_over_sequence_{min,median,max} over the rounds (a round's
// burst time over the same round's sequence time), the times, the most
// threads the process had during a burst (threads_max, read from /proc) and
// the task pool's bound on jobs that run at once (task_slots: the usable
// cores); failed counts calls that did not answer with a list of hits.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/runtime.h"
#include "scratch_dir.h"
#include "search_corpus.h"
#include "served.h"
#include "vector_db/storage.h"
#include "vector_db/vector_db.h"

namespace {

namespace fs = std::filesystem;
namespace json = platform::json;
using Clock = std::chrono::steady_clock;

constexpr int kChunks = 5000;
constexpr int kCalls = 2000;
constexpr int kRounds = 3;

// The library "burst" in the data folder under `home`.
bool write_library(const fs::path& home) {
  const fs::path data = home / "config" / "Vorelle";
  fs::create_directories(data);
  if (!vector_db::init_vector_db(data / "vector_db.sqlite")) return false;
  if (!vector_db::create_library("burst")) return false;
  vector_db::ChunkMap scratch;
  return vector_db::storage::store_chunks(vector_db::library_db_path(data, "burst"), scratch,
                                          bench_support::search_corpus::make_corpus(kChunks), false)
      .ok();
}

std::vector<std::string> search_lines() {
  using bench_support::search_corpus::kWordCount;
  using bench_support::search_corpus::kWords;
  std::mt19937 rng(5);
  std::vector<std::string> out;
  for (int i = 0; i < kCalls; ++i) {
    std::string q;
    for (int w = 0, n = 1 + i % 4; w < n; ++w) q += (w ? " " : "") + std::string(kWords[rng() % kWordCount]);
    out.push_back("{\"id\":" + std::to_string(i) + ",\"cmd\":\"hybrid_search\",\"args\":{\"query\":" +
                  json::to_compact(json::Value(q)) + ",\"topK\":10,\"libraryNames\":[\"burst\"]}}\n");
  }
  return out;
}

int threads_of(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  return 0;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_SearchBurstVersusSequence(benchmark::State& state) {
  const fs::path master = bench_support::make_scratch_dir("vorelle-bench-search-burst");
  if (!write_library(master)) {
    state.SkipWithError("the library could not be written");
    return;
  }
  std::string program = (fs::read_symlink("/proc/self/exe").parent_path() / "vorelle").string();
  if (const char* p = std::getenv("VORELLE_BENCH_SERVE_PROGRAM"); p && *p) program = p;
  const std::vector<std::string> lines = search_lines();
  std::string all;
  for (const std::string& l : lines) all += l;

  for (auto _ : state) {
    std::vector<double> sequence_s, burst_s, ratios;
    int failed = 0, threads_max = 0;
    for (int round = 0; round < kRounds; ++round) {
      double took[2] = {};
      for (int burst = 0; burst < 2; ++burst) {
        const fs::path home = bench_support::make_scratch_dir("vorelle-bench-search-burst");
        std::error_code ec;
        fs::copy(master / "config", home / "config", fs::copy_options::recursive, ec);
        if (ec) {
          state.SkipWithError("the data folder could not be copied");
          return;
        }
        bench_support::Served served(program, home);
        if (!served.ok()) {
          state.SkipWithError("the serving program could not be started");
          return;
        }
        for (int w = 0; w < 3; ++w) {  // the library and the tokenizer loaded
          served.send(lines[static_cast<std::size_t>(w)]);
          if (!served.next_answer()) {
            state.SkipWithError("no answer");
            return;
          }
        }
        auto answered = [&] {
          auto a = served.next_answer();
          if (!a) return false;
          if (a->second.rfind("ok [", 0) != 0) ++failed;
          return true;
        };
        const auto t0 = Clock::now();
        if (burst) {
          served.send(all);
          for (int i = 0; i < kCalls; ++i) {
            if (!answered()) break;
            if (i % 20 == 0) threads_max = std::max(threads_max, threads_of(served.pid()));
          }
        } else {
          for (const std::string& line : lines) {
            served.send(line);
            if (!answered()) break;
          }
        }
        took[burst] = seconds(Clock::now() - t0);
      }
      sequence_s.push_back(took[0]);
      burst_s.push_back(took[1]);
      ratios.push_back(took[1] / took[0]);
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["burst_over_sequence_min"] = ratios.front();
    state.counters["burst_over_sequence_median"] = median(ratios);
    state.counters["burst_over_sequence_max"] = ratios.back();
    state.counters["sequence_s"] = median(sequence_s);
    state.counters["burst_s"] = median(burst_s);
    state.counters["threads_max"] = threads_max;
    state.counters["task_slots"] = static_cast<double>(platform::runtime::task_pool_slots());
    state.counters["failed"] = failed;
  }
}
BENCHMARK(BM_SearchBurstVersusSequence)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
