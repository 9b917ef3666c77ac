// Library search over 100,000 chunks written directly into a library:
// - semantic top-10 in memory against a plain scan (sum) of the same floats
//   in the same map, both timed in the same run;
// - hybrid search through search_across_libraries for 100 fixed queries of
//   one to four corpus words, in memory and with the library kept on disk
//   (p50, p90 and the slowest query);
// - a strict search answered from the candidate cache.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <shared_mutex>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "vector_db/cross_library_search.h"
#include "vector_db/search.h"
#include "vector_db/storage.h"
#include "vector_db/vector_db.h"

namespace {

namespace fs = std::filesystem;
namespace cls = vector_db::cross_library_search;
using Clock = std::chrono::steady_clock;

constexpr int kChunks = 100000;
constexpr int kDims = 384;
constexpr int kQueries = 100;

const char* const kWords[] = {
    "analysis", "method",   "result",   "data",     "model",    "sample",   "measure",  "effect",   "study",
    "protein",  "cell",     "signal",   "network",  "theory",   "value",    "process",  "surface",  "layer",
    "energy",   "structure", "function", "response", "control",  "growth",   "rate",     "system",   "pattern",
    "field",    "region",   "source",   "level",    "factor",   "change",   "group",    "test",     "sequence",
    "matrix",   "particle", "temperature", "pressure", "material", "quantum", "graphene", "oxide",  "carbon",
    "metal",    "solution", "reaction", "phase",    "observed", "significant", "higher", "lower",   "between",
    "within",   "across",   "during",   "after",    "before",   "using",    "based",    "novel",    "robust",
    "efficient", "stable",  "linear",   "complex",  "natural",  "standard", "primary",  "general",  "specific",
};
constexpr std::size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);

fs::path bench_dir() {
  static const fs::path dir = bench_support::make_scratch_dir("vorelle-search-bench");
  return dir;
}

std::vector<float> unit_vector(std::mt19937& rng) {
  std::normal_distribution<float> normal;
  std::vector<float> v(kDims);
  float norm = 0.0f;
  for (auto& x : v) {
    x = normal(rng);
    norm += x * x;
  }
  norm = std::sqrt(norm);
  for (auto& x : v) x /= norm;
  return v;
}

// Sentences of corpus words, about 600 to 900 bytes a chunk.
std::string paragraph(std::mt19937& rng) {
  std::string out;
  const int sentences = 6 + static_cast<int>(rng() % 4);
  for (int s = 0; s < sentences; ++s) {
    const int words = 8 + static_cast<int>(rng() % 10);
    for (int w = 0; w < words; ++w) {
      std::string word = kWords[rng() % kWordCount];
      if (w == 0) word[0] = static_cast<char>(word[0] - 32);
      out += word;
      out += w + 1 == words ? ". " : " ";
    }
  }
  return out;
}

std::vector<vector_db::VectorChunk> make_corpus() {
  std::mt19937 rng(42);
  std::vector<vector_db::VectorChunk> out;
  out.reserve(kChunks);
  for (int i = 0; i < kChunks; ++i) {
    vector_db::VectorChunk c;
    c.document_id = "doc" + std::to_string(i / 40);
    c.page_number = static_cast<std::uint32_t>(i % 40 / 4 + 1);
    c.chunk_index = static_cast<std::uint32_t>(i % 40);
    c.id = "chunk-" + c.document_id + "-" + std::to_string(c.page_number) + "-" + std::to_string(c.chunk_index);
    c.content = paragraph(rng);
    c.embedding = unit_vector(rng);
    c.start_index = static_cast<std::uint64_t>(i % 40) * 1000;
    c.end_index = c.start_index + c.content.size();
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<std::string> make_queries() {
  std::mt19937 rng(7);
  std::vector<std::string> out;
  for (int i = 0; i < kQueries; ++i) {
    const int n = 1 + i % 4;
    std::string q;
    for (int w = 0; w < n; ++w) q += (w ? " " : "") + std::string(kWords[rng() % kWordCount]);
    out.push_back(q);
  }
  return out;
}

const std::vector<std::string>& queries() {
  static const auto q = make_queries();
  return q;
}

const std::vector<float>& query_vector() {
  static const auto v = [] {
    std::mt19937 rng(99);
    return unit_vector(rng);
  }();
  return v;
}

// The library "bench" written once into the data folder of a registry.
void ensure_library() {
  static const bool done = [] {
    const fs::path data = bench_dir() / "data";
    fs::create_directories(data);
    if (!vector_db::init_vector_db(data / "vector_db.sqlite")) std::abort();
    if (!vector_db::create_library("bench")) std::abort();
    vector_db::ChunkMap scratch;
    if (!vector_db::storage::store_chunks(vector_db::library_db_path(data, "bench"), scratch, make_corpus(), false)) {
      std::abort();
    }
    return true;
  }();
  (void)done;
}

// A fresh registry over the same files, with the given memory limit, so
// that the library is loaded (or kept on disk) again.
void reopen(const char* memory_max) {
  ensure_library();
  ::setenv("VORELLE_VECTOR_CHUNKS_MEMORY_MAX", memory_max, 1);
  vector_db::testing::reset_registry();
  if (!vector_db::init_vector_db(bench_dir() / "data" / "vector_db.sqlite")) std::abort();
}

vector_db::VectorDB handle() {
  auto m = vector_db::get_vector_db_manager();
  std::shared_lock lock(m->lock);
  return m->libraries.at("bench");
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// The plain scan: every float of every vector in the map, summed with the
// same eight running sums the cosine uses.
float raw_scan_sum(const vector_db::ChunkMap& map) {
  typedef float Lanes4 __attribute__((vector_size(16)));
  std::shared_lock lock(map.lock);
  Lanes4 low = {}, high = {};
  for (const auto& [id, c] : map.chunks) {
    const float* p = c.embedding.data();
    const std::size_t n = c.embedding.size() - c.embedding.size() % 8;
    for (std::size_t i = 0; i < n; i += 8) {
      Lanes4 a, b;
      std::memcpy(&a, p + i, sizeof a);
      std::memcpy(&b, p + i + 4, sizeof b);
      low += a;
      high += b;
    }
  }
  const Lanes4 s = low + high;
  return (s[0] + s[1]) + (s[2] + s[3]);
}

void BM_SemanticTop10VersusRawScan(benchmark::State& state) {
  reopen("200000");
  auto db = handle();
  if (!db.ensure_loaded()) std::abort();
  double raw_total = 0, semantic_total = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(raw_scan_sum(db.chunks()));
    auto t1 = Clock::now();
    auto hits = vector_db::search::semantic_search(db.chunks(), query_vector(), 10);
    auto t2 = Clock::now();
    benchmark::DoNotOptimize(hits);
    raw_total += ms(t1 - t0);
    semantic_total += ms(t2 - t1);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["raw_scan_ms"] = raw_total / n;
  state.counters["semantic_ms"] = semantic_total / n;
  state.counters["ratio"] = semantic_total / raw_total;
}
BENCHMARK(BM_SemanticTop10VersusRawScan)->Unit(benchmark::kMillisecond)->Iterations(20);

// All 100 queries once per iteration; the counters are per query.
void hybrid_queries(benchmark::State& state, const char* memory_max) {
  reopen(memory_max);
  // The first search loads the library (or marks it disk-only).
  if (!cls::search_across_libraries(query_vector(), "warm up", 10, {"bench"}, false)) std::abort();
  std::vector<double> each;
  for (auto _ : state) {
    for (const auto& q : queries()) {
      auto t0 = Clock::now();
      auto r = cls::search_across_libraries(query_vector(), q, 10, {"bench"}, false);
      each.push_back(ms(Clock::now() - t0));
      if (!r) std::abort();
      benchmark::DoNotOptimize(r);
    }
  }
  state.counters["p50_ms"] = percentile(each, 0.5);
  state.counters["p90_ms"] = percentile(each, 0.9);
  state.counters["max_ms"] = percentile(each, 1.0);
}

void BM_HybridHundredQueriesInMemory(benchmark::State& state) { hybrid_queries(state, "200000"); }
BENCHMARK(BM_HybridHundredQueriesInMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_HybridHundredQueriesDiskOnly(benchmark::State& state) { hybrid_queries(state, "1000"); }
BENCHMARK(BM_HybridHundredQueriesDiskOnly)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_StrictCacheHit(benchmark::State& state) {
  reopen("200000");
  const std::string q = "graphene oxide";
  // The first strict search computes and stores the pool.
  if (!cls::search_across_libraries(query_vector(), q, 10, {"bench"}, true)) std::abort();
  for (auto _ : state) {
    auto r = cls::search_across_libraries(query_vector(), q, 10, {"bench"}, true);
    if (!r) std::abort();
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_StrictCacheHit)->Unit(benchmark::kMillisecond);

}  // namespace
