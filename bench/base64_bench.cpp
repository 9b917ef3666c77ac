// Base64 of file-sized buffers (file reads answer whole files as base64) and
// the generic read check, which canonicalises the path and the data root.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/base64.h"
#include "utils/path_security.h"
#include "vector_db/read_roots.h"
#include "vector_db/vector_db.h"

namespace {

// The fixed seed gives the same bytes in every run, so timings of two runs cover the same input.
// Each byte is the low eight bits of one draw.
std::string random_bytes(std::size_t n) {
  std::mt19937 rng(42);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

void BM_Base64Encode(benchmark::State& state) {
  // Built before the loop, so the generator's time is not counted.
  std::string bytes = random_bytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::string text = platform::base64::encode(bytes);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
// 64 KiB and 25 MiB.
BENCHMARK(BM_Base64Encode)->Arg(64 << 10)->Arg(25 << 20);

void BM_Base64Decode(benchmark::State& state) {
  std::string text = platform::base64::encode(random_bytes(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    auto bytes = platform::base64::decode(text);
    benchmark::DoNotOptimize(bytes);
  }
  // Counts the decoded bytes, not the text, which is about a third longer, so the rate can be set
  // beside the encoder's.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Base64Decode)->Arg(64 << 10)->Arg(25 << 20);

void BM_ReadCheck(benchmark::State& state) {
  namespace fs = std::filesystem;
  // The process id keeps two benchmark processes from sharing, and removing, one folder.
  fs::path dir = fs::temp_directory_path() / ("vorelle-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir / "a/b");
  std::ofstream(dir / "a/b/file.txt") << "x";
  // The file lies under the data root set here, and both exist on disk while the loop runs.
  app::set_app_data_dir(dir);
  const std::string path = (dir / "a/b/file.txt").string();
  for (auto _ : state) {
    auto r = vector_db::canonicalize_allowed_read_path(path);
    benchmark::DoNotOptimize(r);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_ReadCheck);

}  // namespace
