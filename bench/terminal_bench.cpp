// The cost of the terminal's status line per progress event (read the
// payload, update the tracker, lay out the line) beside reading the same
// payload alone, in turn in the same run; the ratio is what the status line
// adds over the event's own JSON.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/json.h"
#include "shell/terminal.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace term = shell::terminal;

// One PDF's events of an import, as the import writes them.
std::vector<std::string> import_events(int i, int n) {
  const std::string at = std::to_string(i) + "/" + std::to_string(n) + ": paper_" + std::to_string(i) + ".pdf";
  auto event = [&](const char* stage, const std::string& message, int current, int total) {
    return R"({"stage":")" + std::string(stage) + R"(","message":")" + message + R"(","progress":0.25,"current":)" +
           std::to_string(current) + R"(,"total":)" + std::to_string(total) + "}";
  };
  return {event("parsing", "Parsing PDF " + at + "...", i, n),
          event("parsing", "Text extracted from PDF " + at + " (12 pages)", i, n),
          event("parsing", "Created 9 chunks from PDF " + at, i, n),
          event("embedding", "Generating embeddings: 9/9 texts", 9, 9),
          event("storing", "Stored PDF " + at, i, n)};
}

void BM_StatusLinePerEvent(benchmark::State& state) {
  std::vector<std::string> events;
  for (int i = 1; i <= 50; ++i)
    for (auto& e : import_events(i, 50)) events.push_back(std::move(e));
  double line_s = 0, parse_s = 0;
  std::size_t count = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    term::ProgressTracker tracker(t0);
    for (const auto& e : events) {
      tracker.take(e, Clock::now());
      benchmark::DoNotOptimize(tracker.status(Clock::now(), 119));
    }
    auto t1 = Clock::now();
    for (const auto& e : events) benchmark::DoNotOptimize(platform::json::parse(e));
    auto t2 = Clock::now();
    line_s += std::chrono::duration<double>(t1 - t0).count();
    parse_s += std::chrono::duration<double>(t2 - t1).count();
    count += events.size();
  }
  state.counters["line_us_per_event"] = line_s * 1e6 / static_cast<double>(count);
  state.counters["parse_us_per_event"] = parse_s * 1e6 / static_cast<double>(count);
  state.counters["line_over_parse"] = parse_s > 0 ? line_s / parse_s : 0;
}
BENCHMARK(BM_StatusLinePerEvent)->Unit(benchmark::kMillisecond);

}  // namespace
