// Writing a user's file the safe way (a unique temporary file, flushed to
// the device, renamed over the target) beside the tool a user would run to
// put the same bytes there, `cp`, measured alternately in one run: the
// copy of a cached preview PDF (20 MB) to an export path, once in process
// (copy_preview_pdf_to_path) and once as a user's call runs it (`vorelle
// invoke copy_preview_pdf_to_path`).
//
//   build/vorelle_bench --benchmark_filter=UserFileWrite
//
// Counters: ours_ms and cp_ms (medians), and the ratio of each pair
// (ours / cp) as ratio_min, ratio_p50 and ratio_max.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "latex/preview_files.h"
#include "platform/process.h"
#include "scratch_dir.h"
#include "vector_db/vector_db.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Setup {
  fs::path home, data, cached, out;
};

const Setup& setup() {
  static const Setup s = [] {
    Setup s;
    s.home = bench_support::make_scratch_dir("vorelle-user-write");
    s.data = s.home / "Vorelle";
    app::set_app_data_dir(s.data);
    s.cached = s.data / "preview-pdf-cache" / "doc.pdf";
    fs::create_directories(s.cached.parent_path());
    std::string pdf = "%PDF-1.5\n";
    pdf.resize(20'000'000, 'x');
    std::ofstream(s.cached, std::ios::binary) << pdf;
    s.out = s.home / "exports";
    fs::create_directories(s.out);
    return s;
  }();
  return s;
}

bool cp(const fs::path& from, const fs::path& to) {
  auto r = platform::process::run({.argv = {"cp", from.string(), to.string()}}, std::chrono::minutes(1));
  return r && r->status.success();
}

void report(benchmark::State& state, const std::vector<double>& ours, const std::vector<double>& tool) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < ours.size() && i < tool.size(); ++i) ratios.push_back(ours[i] / tool[i]);
  std::sort(ratios.begin(), ratios.end());
  state.counters["ours_ms"] = median(ours);
  state.counters["cp_ms"] = median(tool);
  if (!ratios.empty()) {
    state.counters["ratio_min"] = ratios.front();
    state.counters["ratio_p50"] = ratios[ratios.size() / 2];
    state.counters["ratio_max"] = ratios.back();
  }
}

// Runs `ours` and then `cp` of the same file once per iteration.
template <class Ours>
void alternate(benchmark::State& state, Ours ours_write) {
  const Setup& s = setup();
  std::vector<double> ours, tool;
  for (auto _ : state) {
    auto t0 = Clock::now();
    const std::string failed = ours_write(s);
    ours.push_back(ms_since(t0));
    if (!failed.empty()) {
      state.SkipWithError(failed.c_str());
      return;
    }
    t0 = Clock::now();
    if (!cp(s.cached, s.out / "cp.pdf")) {
      state.SkipWithError("cp failed");
      return;
    }
    tool.push_back(ms_since(t0));
  }
  report(state, ours, tool);
}

void BM_UserFileWriteInProcess(benchmark::State& state) {
  alternate(state, [](const Setup& s) {
    auto r = latex::preview_files::copy_preview_pdf_to_path(s.cached.string(), (s.out / "ours.pdf").string());
    return r ? std::string() : r.error();
  });
}
BENCHMARK(BM_UserFileWriteInProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(21);

void BM_UserFileWriteThroughTheProgram(benchmark::State& state) {
  alternate(state, [](const Setup& s) {
    platform::process::Command c;
    c.argv = {VORELLE_BIN, "invoke", "copy_preview_pdf_to_path",
              "{\"srcPath\":\"" + s.cached.string() + "\",\"destPath\":\"" + (s.out / "ours.pdf").string() + "\"}"};
    c.env_set = {{"XDG_CONFIG_HOME", s.home.string()}};
    c.stderr_mode = platform::process::Output::Discard;
    auto r = platform::process::run(c, std::chrono::minutes(1));
    return r && r->status.success() ? std::string() : std::string("vorelle invoke failed");
  });
}
BENCHMARK(BM_UserFileWriteThroughTheProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(11);

}  // namespace
