// The desktop window beside what it can be set against, in the same run:
//   - a round trip of a trivial main command from the page through the
//     bridge (its own socket to the page's process), beside the same call
//     through `vorelle serve --stdio` and beside the web engine's script
//     messages, the other way in: a message the window refuses at once;
//   - serving a 1 MB asset from the table (decompressing it), beside
//     `brotli -d` of the same bytes;
//   - the time from starting `vorelle` to the placeholder page's first
//     command, beside `vorelle invoke` of the same command.
// The window runs under an Xvfb of the benchmark's own; without Xvfb (or a
// build without a window) those two are skipped.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "../tests/test_support.h"
#include "platform/brotli.h"
#include "platform/process.h"
#include "scratch_dir.h"
#include "shell/window_bridge.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::Child;
using testing_support::sh_quote;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One X server for the whole run; empty display when none could start.
const std::string& display() {
  static const std::string* name = [] {
    auto* n = new std::string();
    if (!platform::process::find_in_path("Xvfb")) return n;
    static Child* server = new Child("exec Xvfb -displayfd 1 -nolisten tcp -noreset -screen 0 1920x1080x24");
    if (server->wait_for_out_lines(1, std::chrono::seconds(60)))
      *n = ":" + server->out().substr(0, server->out().find('\n'));
    return n;
  }();
  return *name;
}

// The environment of a window process with folders of its own.
std::string window_env(const std::filesystem::path& home) {
  const std::string h = home.string();
  return "env -u WAYLAND_DISPLAY DISPLAY=" + display() + " HOME=" + sh_quote(h) + " XDG_CONFIG_HOME=" +
         sh_quote(h + "/config") + " XDG_DATA_HOME=" + sh_quote(h + "/data") + " XDG_CACHE_HOME=" +
         sh_quote(h + "/cache") + " WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 ";
}

// The number after `key` in `text`.
double number_after(const std::string& text, const std::string& key) {
  const std::size_t at = text.find(key);
  return at == std::string::npos ? -1 : std::atof(text.c_str() + at + key.size());
}

constexpr int kBatch = 50, kBatches = 40, kWarmup = 20;
constexpr const char* kTrivialMainCommand = "get_openalex_debug_status";

// The page's clock is coarse, so calls are timed in batches of fifty; the
// per-call time of each batch is one sample.
void BM_BridgeRoundTripBesideStdio(benchmark::State& state) {
  if (display().empty()) {
    state.SkipWithError("Xvfb is missing or did not start");
    return;
  }
  double page_p50 = 0, stdio_p50 = 0, engine_p50 = 0;
  for (auto _ : state) {
    const auto home = bench_support::make_scratch_dir("vorelle-window-bench");
    testing_support::write_file(home / "pages/index.html",
                                "<!doctype html><html><head><meta charset=\"utf-8\"></head><body>"
                                "<script type=\"module\" src=\"/page.js\"></script></body></html>");
    testing_support::write_file(home / "pages/page.js", std::string(R"(
const { invoke } = window.vorelle;
const cmd = ')") + kTrivialMainCommand + R"(';
const raw = window.webkit.messageHandlers.vorelle;
async function p50(call) {
  const per = [];
  for (let b = 0; b < )" + std::to_string(kBatches) + R"(; ++b) {
    const t0 = performance.now();
    for (let i = 0; i < )" + std::to_string(kBatch) + R"(; ++i) await call();
    per.push((performance.now() - t0) / )" + std::to_string(kBatch) + R"();
  }
  per.sort((a, b) => a - b);
  return per[per.length >> 1];
}
(async () => {
  for (let i = 0; i < )" + std::to_string(kWarmup) + R"(; ++i) await invoke(cmd);
  const bridge = await p50(() => invoke(cmd));
  const engine = await p50(() => raw.postMessage('').catch(() => {}));
  await invoke('write_app_log', { message: '[bench] p50_ms ' + bridge + ' engine_ms ' + engine + ' end' });
  await invoke('plugin:window|destroy');
})();
)");
    Child page("exec " + window_env(home) + VORELLE_WINDOW_HARNESS + " " + sh_quote((home / "pages").string()));
    if (!page.wait_for_err(" end\n", std::chrono::seconds(300))) {
      state.SkipWithError(("the page did not report: " + page.err()).c_str());
      return;
    }
    page_p50 = number_after(page.err(), "[bench] p50_ms ");
    engine_p50 = number_after(page.err(), " engine_ms ");
    page.finish(std::chrono::seconds(60));

    Child stdio("exec env XDG_CONFIG_HOME=" + sh_quote((home / "stdio").string()) + " " + VORELLE_BIN +
                " serve --stdio");
    const std::string request = std::string("{\"id\":1,\"cmd\":\"") + kTrivialMainCommand + "\",\"args\":{}}\n";
    std::size_t answered = 0;
    auto call = [&] {
      stdio.write(request);
      stdio.wait_for_out_lines(++answered, std::chrono::seconds(60));
    };
    for (int i = 0; i < kWarmup; ++i) call();
    std::vector<double> per;
    for (int b = 0; b < kBatches; ++b) {
      const auto t0 = Clock::now();
      for (int i = 0; i < kBatch; ++i) call();
      per.push_back(seconds_since(t0) * 1000 / kBatch);
    }
    stdio_p50 = median(per);
    stdio.finish(std::chrono::seconds(60));
  }
  state.counters["page_p50_ms"] = page_p50;
  state.counters["stdio_p50_ms"] = stdio_p50;
  state.counters["page_over_stdio"] = stdio_p50 > 0 ? page_p50 / stdio_p50 : 0;
  state.counters["engine_message_p50_ms"] = engine_p50;
  state.counters["page_over_engine_message"] = engine_p50 > 0 ? page_p50 / engine_p50 : 0;
}
BENCHMARK(BM_BridgeRoundTripBesideStdio)->Iterations(1)->Unit(benchmark::kSecond);

// About 1 MB of script-like text, compressed as the build compresses assets.
std::string one_megabyte_script() {
  std::mt19937 rng(7);
  std::string text;
  while (text.size() < 1024 * 1024) {
    text += "export function f" + std::to_string(rng() % 100000) + "(a, b) { return a * " +
            std::to_string(rng() % 1000) + " + b.map((x) => x." + std::string(1, static_cast<char>('a' + rng() % 26)) +
            "); }\n";
  }
  return text;
}

void BM_AssetServeBesideBrotliTool(benchmark::State& state) {
  if (!platform::process::find_in_path("brotli")) {
    state.SkipWithError("the brotli tool is missing");
    return;
  }
  const std::string packed = platform::brotli::compress(one_megabyte_script());
  const auto dir = bench_support::make_scratch_dir("vorelle-asset-bench");
  testing_support::write_file(dir / "app.js.br", packed);
  const std::vector<shell::assets::Entry> table = {{"/assets/app-0a1b2c3d.js", packed}};
  std::vector<double> serve, tool;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto reply = shell::window::serve_asset(table, "vorelle://localhost/assets/app-0a1b2c3d.js");
    serve.push_back(seconds_since(t0));
    benchmark::DoNotOptimize(reply);
    platform::process::Command cmd;
    cmd.argv = {"brotli", "-d", "-c", (dir / "app.js.br").string()};
    cmd.stdout_mode = platform::process::Output::Capture;
    t0 = Clock::now();
    auto out = platform::process::run(cmd, std::chrono::seconds(60));
    tool.push_back(seconds_since(t0));
    if (!out || out->stdout_text.size() != reply.body.size()) {
      state.SkipWithError("brotli -d gave other bytes");
      return;
    }
  }
  state.counters["serve_ms"] = median(serve) * 1000;
  state.counters["brotli_ms"] = median(tool) * 1000;
  state.counters["serve_over_brotli"] = median(serve) / median(tool);
}
BENCHMARK(BM_AssetServeBesideBrotliTool)->Iterations(30)->Unit(benchmark::kMillisecond);

// From the start of `vorelle` to the placeholder's first command (its
// get_app_config logs "[config] resolve_feedback_api_url"), beside `vorelle
// invoke get_app_config`, each with a fresh data folder.
void BM_StartToFirstCallBesideInvoke(benchmark::State& state) {
  if (display().empty()) {
    state.SkipWithError("Xvfb is missing or did not start");
    return;
  }
  std::vector<double> window, invoke;
  for (auto _ : state) {
    const auto home = bench_support::make_scratch_dir("vorelle-start-bench");
    auto t0 = Clock::now();
    Child app("exec " + window_env(home) + VORELLE_BIN);
    if (!app.wait_for_err("[config] resolve_feedback_api_url", std::chrono::seconds(120))) {
      state.SkipWithError(("the placeholder made no call: " + app.err()).c_str());
      return;
    }
    window.push_back(seconds_since(t0));
    t0 = Clock::now();
    auto r = testing_support::run_command("env XDG_CONFIG_HOME=" + sh_quote((home / "invoke").string()) + " " +
                                          VORELLE_BIN + " invoke get_app_config");
    invoke.push_back(seconds_since(t0));
    if (r.status != 0) {
      state.SkipWithError("vorelle invoke failed");
      return;
    }
  }
  state.counters["window_s"] = median(window);
  state.counters["window_min_s"] = *std::min_element(window.begin(), window.end());
  state.counters["window_max_s"] = *std::max_element(window.begin(), window.end());
  state.counters["invoke_s"] = median(invoke);
  state.counters["window_over_invoke"] = median(window) / median(invoke);
}
BENCHMARK(BM_StartToFirstCallBesideInvoke)->Iterations(7)->Unit(benchmark::kSecond);

}  // namespace
