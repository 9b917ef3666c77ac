// The preview compile beside plain xelatex on the same main.tex with the
// same passes (a 10-page English document and a 3-page Chinese one, each
// needing one pass), measured alternately in one run; and the time from a
// cancel to the compile's "Cancelled" while the engine runs.
//
//   build/vorelle_bench --benchmark_filter=LatexCompile
//
// Counters: compile_ms and xelatex_ms (medians), overhead_ms (the median
// of the paired differences) and overhead_pct of it over xelatex, budget_ms
// (5 % of xelatex plus 100 ms), cpu_overhead_ms (the same difference in
// processor time, this process and its children); cancel_p50_ms, cancel_p99_ms. Without xelatex (or, for the
// Chinese document, ctex) the benchmark is skipped with a message.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "latex/compile.h"
#include "latex/engine.h"
#include "latex/preview_fix.h"
#include "platform/process.h"
#include "scratch_dir.h"
#include "vector_db/vector_db.h"

namespace {

namespace fs = std::filesystem;
namespace cl = latex::compile;
namespace en = latex::engine;
using Clock = std::chrono::steady_clock;

std::string english_pages(int pages) {
  std::string text =
      "\\documentclass[11pt]{article}\n\\usepackage{amsmath,amssymb}\n\\begin{document}\n"
      "\\section*{Transport in layered media}\n";
  for (int p = 0; p < pages; ++p) {
    for (int s = 0; s < 6; ++s) {
      text += "The effective coefficient of layer " + std::to_string(p * 6 + s) +
              " follows from the harmonic mean of the local values, and the flux through the stack is "
              "the same in every layer once the profile has settled. We write the balance as\n"
              "\\begin{equation*}\nJ = -D_{\\mathrm{eff}} \\frac{\\partial c}{\\partial x}, \\qquad "
              "D_{\\mathrm{eff}} = \\Bigl(\\sum_{i=1}^{n} \\frac{h_i}{H D_i}\\Bigr)^{-1},\n\\end{equation*}\n"
              "which holds for $n \\geq 2$ layers of thickness $h_i$ and total height $H$. Measured values "
              "agree with this estimate within the scatter of the repeated runs.\n\n";
    }
  }
  return text + "\\end{document}\n";
}

std::string chinese_pages(int pages) {
  std::string text = "\\documentclass{article}\n\\begin{document}\n";
  for (int p = 0; p < pages * 8; ++p) {
    text += "多孔介质中的扩散过程由有效扩散系数描述，层状结构的有效系数等于各层系数的调和平均。"
            "实验在恒温条件下进行，每组样品重复测量五次，结果取平均值并给出标准差。"
            "测得的通量 $J$ 与浓度梯度成正比，比例系数与理论估计一致。\n\n";
  }
  return text + "\\end{document}\n";
}

bool have(const char* what) {
  auto r = platform::process::run({.argv = {"kpsewhich", what}, .stdout_mode = platform::process::Output::Capture},
                                  std::chrono::seconds(60));
  return r && r->status.success() && !r->stdout_text.empty();
}

void use_scratch_data_dir() {
  static std::once_flag once;
  std::call_once(once, [] { app::set_app_data_dir(bench_support::make_scratch_dir("vorelle-latex-data")); });
}

// Processor time of this process and of the children it has collected, in
// seconds: far less sensitive to the load of a shared machine than wall
// time.
double cpu_seconds() {
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage u{};
    ::getrusage(who, &u);
    total += u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  }
  return total;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

cl::CompileLatexResult compile_once(const std::string& source) {
  std::lock_guard<std::mutex> lock(en::compile_lock());
  return cl::compile_latex_inner(source, std::nullopt, ++en::compile_ticket(), false);
}

// One plain xelatex pass over `compiled` in a fresh folder, as the engine
// runs it; seconds, or a negative value when it failed.
double plain_xelatex(const std::string& compiled) {
  const fs::path dir = bench_support::make_scratch_dir("vorelle-xelatex");
  std::ofstream(dir / "main.tex") << compiled;
  platform::process::Command cmd;
  cmd.argv = {"xelatex", "-interaction=nonstopmode", "-halt-on-error", "-no-shell-escape", "main.tex"};
  cmd.working_dir = dir;
  cmd.stdout_mode = platform::process::Output::Discard;
  cmd.stderr_mode = platform::process::Output::Discard;
  const auto t0 = Clock::now();
  auto r = platform::process::run(cmd, std::chrono::minutes(5));
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  std::error_code ec;
  fs::remove_all(dir, ec);
  return r && r->status.success() ? s : -1;
}

void compare(benchmark::State& state, const std::string& source, bool chinese) {
  if (!platform::process::find_in_path("xelatex")) {
    state.SkipWithError("xelatex is missing (scripts/download_tectonic.sh)");
    return;
  }
  if (chinese && !have("ctexart.cls")) {
    state.SkipWithError("ctex is missing (texlive-lang-chinese, scripts/download_tectonic.sh)");
    return;
  }
  use_scratch_data_dir();
  const std::string compiled = latex::preview_fix::build_compiled_source(source, false);
  // Taken in pairs, in alternating order, so that both sides of a pair meet
  // the same load on this shared machine; the overhead is the median of the
  // pairs' differences.
  std::vector<double> ours, plain, diffs, cpu_diffs;
  bool ours_first = true;
  for (auto _ : state) {
    double o = 0, x = 0, o_cpu = 0, x_cpu = 0;
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == ours_first) {
        const auto t0 = Clock::now();
        const double c0 = cpu_seconds();
        const cl::CompileLatexResult r = compile_once(source);
        o_cpu = cpu_seconds() - c0;
        o = std::chrono::duration<double>(Clock::now() - t0).count();
        if (r.status != cl::CompileLatexResult::Status::Ok) {
          state.SkipWithError(("compile failed: " + r.message.substr(0, 300)).c_str());
          return;
        }
      } else {
        const double c0 = cpu_seconds();
        x = plain_xelatex(compiled);
        x_cpu = cpu_seconds() - c0;
        if (x < 0) {
          state.SkipWithError("plain xelatex failed on the compiled source");
          return;
        }
      }
    }
    ours_first = !ours_first;
    ours.push_back(o);
    plain.push_back(x);
    diffs.push_back(o - x);
    cpu_diffs.push_back(o_cpu - x_cpu);
  }
  const double c = median(ours) * 1e3, x = median(plain) * 1e3, d = median(diffs) * 1e3;
  state.counters["compile_ms"] = c;
  state.counters["xelatex_ms"] = x;
  state.counters["overhead_ms"] = d;
  state.counters["overhead_pct"] = 100.0 * d / x;
  state.counters["budget_ms"] = 0.05 * x + 100.0;
  state.counters["cpu_overhead_ms"] = median(cpu_diffs) * 1e3;
}

void BM_LatexCompile_English10PagesBesideXelatex(benchmark::State& state) {
  static const std::string source = english_pages(10);
  compare(state, source, false);
}
BENCHMARK(BM_LatexCompile_English10PagesBesideXelatex)->Iterations(11)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LatexCompile_Chinese3PagesBesideXelatex(benchmark::State& state) {
  static const std::string source = chinese_pages(3);
  compare(state, source, true);
}
BENCHMARK(BM_LatexCompile_Chinese3PagesBesideXelatex)->Iterations(11)->Unit(benchmark::kMillisecond)->UseRealTime();

// From cancel_latex_compile to the compile's answer, with the engine running.
void BM_LatexCompile_CancelToCancelled(benchmark::State& state) {
  if (!platform::process::find_in_path("xelatex")) {
    state.SkipWithError("xelatex is missing (scripts/download_tectonic.sh)");
    return;
  }
  use_scratch_data_dir();
  static const std::string source = english_pages(10);
  std::vector<double> waits;
  for (auto _ : state) {
    auto pending = std::async(std::launch::async, [] {
      return cl::compile_latex(app::AppHandle{}, source, std::nullopt, std::nullopt);
    });
    while (!en::has_active_child()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto t0 = Clock::now();
    (void)cl::cancel_latex_compile();
    const auto r = pending.get();
    waits.push_back(std::chrono::duration<double>(Clock::now() - t0).count() * 1e3);
    if (!r || r->status != cl::CompileLatexResult::Status::Cancelled) {
      state.SkipWithError("the cancelled compile did not answer Cancelled");
      return;
    }
  }
  std::sort(waits.begin(), waits.end());
  state.counters["cancel_p50_ms"] = waits[waits.size() / 2];
  state.counters["cancel_p99_ms"] = waits[std::min(waits.size() - 1, waits.size() * 99 / 100)];
}
BENCHMARK(BM_LatexCompile_CancelToCancelled)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
