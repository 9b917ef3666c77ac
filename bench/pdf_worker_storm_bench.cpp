// Good PDF calls beside hostile ones in one `vorelle serve --stdio`:
//   build/vorelle_bench --benchmark_filter=PdfWorkerStorm
//
// One serving process (the `vorelle` beside this program, or
// VORELLE_BENCH_SERVE_PROGRAM) is sent 24 two-page `parse_pdf` calls at once
// (the reference, after one such round that starts the workers), then the
// two crafted files of scripts/gen_pdf_fixtures.py
// (20,000 empty pages; a small damaged PDF whose OCR is slow) as
// `read_pdf_text_for_document_import` with the same 24 calls right after
// them. The k-th good answer of the storm is set against the k-th of the
// reference: x_median and x_worst are the median and the largest of those
// ratios; failed counts good calls that did not answer their normal text.
// The hostile calls are not waited for: the process is killed once the good
// ones are in.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"
#include "scratch_dir.h"
#include "served.h"

namespace {

namespace fs = std::filesystem;
namespace json = platform::json;
using Clock = std::chrono::steady_clock;

using bench_support::Served;

std::string call(int id, const char* cmd, const char* key, const std::string& path) {
  return "{\"id\":" + std::to_string(id) + ",\"cmd\":\"" + cmd + "\",\"args\":{\"" + key +
         "\":" + json::to_compact(json::Value(path)) + "}}\n";
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_PdfWorkerStorm(benchmark::State& state) {
  const fs::path dir = bench_support::make_scratch_dir("vorelle-bench-worker-storm");
  const std::string gen = std::string("/usr/bin/python3 ") + VORELLE_SOURCE_DIR + "/scripts/gen_pdf_fixtures.py ";
  if (std::system((gen + "crafted '" + (dir / "crafted").string() + "' >/dev/null").c_str()) != 0 ||
      std::system((gen + "fixtures '" + (dir / "fixtures").string() + "' >/dev/null").c_str()) != 0) {
    state.SkipWithError("scripts/gen_pdf_fixtures.py failed (python3 with reportlab needed)");
    return;
  }
  std::string program = (fs::read_symlink("/proc/self/exe").parent_path() / "vorelle").string();
  if (const char* p = std::getenv("VORELLE_BENCH_SERVE_PROGRAM"); p && *p) program = p;
  const std::string good = (dir / "fixtures" / "standard_fonts.pdf").string();

  for (auto _ : state) {
    Served served(program, dir);
    if (!served.ok()) {
      state.SkipWithError("the serving program could not be started");
      return;
    }
    served.send(call(0, "parse_pdf", "filePath", good));  // starts a worker
    auto first = served.next_answer();
    if (!first) {
      state.SkipWithError("no answer");
      return;
    }
    const std::string normal = first->second;
    // The answer times of 24 good calls sent at once, after `before`; the
    // count of those that did not answer their normal text in `failed`.
    auto batch = [&](int base, const std::string& before, int* failed) {
      std::string lines = before;
      for (int id = 1; id <= 24; ++id) lines += call(base + id, "parse_pdf", "filePath", good);
      const auto t0 = Clock::now();
      served.send(lines);
      std::vector<double> times;
      while (times.size() < 24) {
        auto a = served.next_answer();
        if (!a) break;
        if (a->first <= base || a->first > base + 24) continue;
        times.push_back(ms(Clock::now() - t0));
        if (a->second != normal) ++*failed;
      }
      *failed += static_cast<int>(24 - times.size());
      std::sort(times.begin(), times.end());
      return times;
    };
    int failed = 0;
    (void)batch(3000, "", &failed);  // every worker started and warm
    const std::vector<double> alone = batch(1000, "", &failed);
    const std::vector<double> times =
        batch(2000,
              call(100, "read_pdf_text_for_document_import", "path",
                   (dir / "crafted" / "empty_pages_20000.pdf").string()) +
                  call(101, "read_pdf_text_for_document_import", "path",
                       (dir / "crafted" / "slow_ocr_damaged.pdf").string()),
              &failed);
    std::vector<double> ratios;
    for (std::size_t k = 0; k < std::min(alone.size(), times.size()); ++k) ratios.push_back(times[k] / alone[k]);
    std::sort(ratios.begin(), ratios.end());
    const double reference = alone.empty() ? 0 : alone.back();
    state.counters["alone_last_ms"] = reference;
    state.counters["storm_last_ms"] = times.empty() ? 0 : times.back();
    state.counters["x_median"] = ratios.empty() ? 0 : ratios[ratios.size() / 2];
    state.counters["x_worst"] = ratios.empty() ? 0 : ratios.back();
    state.counters["failed"] = failed;
  }
}
BENCHMARK(BM_PdfWorkerStorm)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
