// Writing embedding vectors into an answer: a hybrid hit carries its 384
// floats, ten hits an answer. Beside it, the same array written by the JSON
// library the program reads with.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "platform/json.h"

namespace {

std::vector<float> embedding_floats() {
  std::mt19937 rng(384);
  std::normal_distribution<float> dist(0.0f, 0.05f);
  std::vector<float> v(10 * 384);
  for (float& f : v) f = dist(rng);
  return v;
}

void BM_JsonWriteEmbeddingFloats(benchmark::State& state) {
  const auto floats = embedding_floats();
  std::string out;
  for (auto _ : state) {
    out.clear();
    out += '[';
    for (std::size_t i = 0; i < floats.size(); ++i) {
      if (i) out += ',';
      platform::json::write_f32(out, floats[i]);
    }
    out += ']';
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(floats.size()));
}
BENCHMARK(BM_JsonWriteEmbeddingFloats);

void BM_JsonWriteEmbeddingFloatsLibrary(benchmark::State& state) {
  const nlohmann::json array = embedding_floats();
  for (auto _ : state) {
    std::string out = array.dump();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(array.size()));
}
BENCHMARK(BM_JsonWriteEmbeddingFloatsLibrary);

}  // namespace
