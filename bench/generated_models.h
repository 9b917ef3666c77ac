#pragma once
// Networks that scripts/gen_onnx_fixtures.py writes for the benchmarks.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/onnx.h"

namespace bench_support {

// The folder `dir` filled by `gen_onnx_fixtures.py KIND dir` (made once per
// process, and not again when `ready` finds it complete), or nothing with
// the benchmark skipped and why: ONNX Runtime, or python's onnx and numpy,
// missing.
inline std::optional<std::filesystem::path> generated_models(
    benchmark::State& state, const std::string& kind, const std::filesystem::path& dir,
    const std::function<bool(const std::filesystem::path&)>& ready) {
  struct Made {
    std::optional<std::filesystem::path> dir;
    std::string failure;
  };
  static std::map<std::string, Made> made;
  auto [it, fresh] = made.try_emplace(kind);
  Made& m = it->second;
  if (fresh) {
    if (auto rt = platform::onnx::ensure_runtime(); !rt) {
      m.failure = rt.error();
    } else {
      if (!ready(dir)) {
        const std::string cmd = std::string("/usr/bin/python3 ") + VORELLE_SOURCE_DIR + "/scripts/gen_onnx_fixtures.py " +
                                kind + " '" + dir.string() + "' >/dev/null";
        if (std::system(cmd.c_str()) != 0) m.failure = "the network generator failed (python3 with onnx and numpy needed)";
      }
      if (m.failure.empty()) m.dir = dir;
    }
  }
  if (!m.dir) state.SkipWithError(m.failure.c_str());
  return m.dir;
}

}  // namespace bench_support
