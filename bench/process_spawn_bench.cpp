// Starting a child that dies with the program (the TeX engine's way: a
// guard process leads its group) beside a plain start of the same program,
// alternately in one run, from a process holding a few hundred MiB of
// written memory as the program does once its libraries are loaded: the
// guard's fork must not cost the program page by page while the child
// runs.
//
//   build/vorelle_bench --benchmark_filter=ProcessSpawn
//
// Counters: plain_ms and guarded_ms (medians of start to end of `sleep
// 0.2`, which runs while this process keeps writing its memory), and the
// ratio of each pair (guarded / plain) as ratio_min, ratio_p50, ratio_max;
// cpu_plain_ms and cpu_guarded_ms: this process's own processor time for
// each (the copy-on-write cost of a guard that shares its memory lands
// here).

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/process.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double self_cpu_ms() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Runs `sleep 0.2` and, while it runs, writes every page of `memory`.
bool run_once(bool guarded, std::vector<char>& memory) {
  platform::process::Command c;
  c.argv = {"sleep", "0.2"};
  c.die_with_parent = guarded;
  auto child = platform::process::Child::spawn(c);
  if (!child) return false;
  while (!child->has_ended()) {
    for (std::size_t i = 0; i < memory.size(); i += 4096) ++memory[i];
  }
  return child->wait().status.success();
}

void BM_ProcessSpawnGuardedBesidePlain(benchmark::State& state) {
  std::vector<char> memory(static_cast<std::size_t>(state.range(0)) << 20, 1);
  std::vector<double> plain, guarded, cpu_plain, cpu_guarded, ratios;
  for (auto _ : state) {
    for (bool g : {false, true}) {
      const double cpu0 = self_cpu_ms();
      const auto t0 = Clock::now();
      if (!run_once(g, memory)) {
        state.SkipWithError("the child failed");
        return;
      }
      (g ? guarded : plain).push_back(ms_since(t0));
      (g ? cpu_guarded : cpu_plain).push_back(self_cpu_ms() - cpu0);
    }
    ratios.push_back(guarded.back() / plain.back());
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["plain_ms"] = median(plain);
  state.counters["guarded_ms"] = median(guarded);
  state.counters["cpu_plain_ms"] = median(cpu_plain);
  state.counters["cpu_guarded_ms"] = median(cpu_guarded);
  state.counters["ratio_min"] = ratios.front();
  state.counters["ratio_p50"] = ratios[ratios.size() / 2];
  state.counters["ratio_max"] = ratios.back();
}
BENCHMARK(BM_ProcessSpawnGuardedBesidePlain)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(15);

}  // namespace
