// Library database throughput: storing 100,000 chunks of 384 floats, loading
// them back into memory, and one streaming top-10 search over them from disk.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "vector_db/storage.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
namespace storage = vector_db::storage;

// Times three database operations on one corpus generated in memory: storing it, loading it back
// and searching it. The scratch folder, the corpus and the filled database are function-local
// statics, each built on first use and then shared. The store benchmark writes a fresh database
// per iteration, while the load and search benchmarks read the one that filled_db writes once.
// Each benchmark fetches its shared data before its loop, so building it stays out of the figures.
constexpr int kChunks = 100000;
constexpr int kDims = 384;

// A scratch folder removed at exit.
fs::path bench_dir() {
  static const fs::path dir = bench_support::make_scratch_dir("vorelle-bench");
  return dir;
}

std::vector<vector_db::VectorChunk> make_corpus() {
  std::mt19937 rng(42);
  std::normal_distribution<float> normal;
  std::vector<vector_db::VectorChunk> out;
  out.reserve(kChunks);
  const std::string filler =
      "Results indicate that the proposed method improves retrieval quality across the evaluated "
      "corpora while keeping latency low; further work will examine larger collections and "
      "multilingual settings in more detail. ";
  for (int i = 0; i < kChunks; ++i) {
    vector_db::VectorChunk c;
    // Forty chunks make a document, as ten pages of four. For i = 12345 the id is
    // "chunk-doc308-6-1", with page_number 7 and chunk_index 1.
    c.id = "chunk-doc" + std::to_string(i / 40) + "-" + std::to_string(i % 40 / 4) + "-" + std::to_string(i % 4);
    c.document_id = "lib-" + std::to_string(i / 40);
    // The filler has 212 characters, so i % 200 stays inside it and lengths vary from 212 to 411.
    c.content = filler + filler.substr(0, i % 200);
    c.page_number = static_cast<std::uint32_t>(i % 40 / 4 + 1);
    c.chunk_index = static_cast<std::uint32_t>(i % 4);
    c.embedding.resize(kDims);
    float norm = 0.0f;
    for (auto& x : c.embedding) {
      x = normal(rng);
      norm += x * x;
    }
    norm = std::sqrt(norm);
    // At unit length a vector's dot product with itself is 1, the highest any two of these vectors
    // can reach.
    for (auto& x : c.embedding) x /= norm;
    // Starts lie 500 apart and no content exceeds 411 bytes, so the ranges never overlap.
    c.start_index = static_cast<std::uint64_t>(i) * 500;
    c.end_index = c.start_index + c.content.size();
    out.push_back(std::move(c));
  }
  return out;
}

const std::vector<vector_db::VectorChunk>& corpus() {
  static const auto c = make_corpus();
  return c;
}

// A database holding the corpus, written once for the readers.
const fs::path& filled_db() {
  static const fs::path db = [] {
    fs::path p = bench_dir() / "filled.sqlite";
    vector_db::ChunkMap scratch;
    if (!storage::store_chunks(p, scratch, corpus(), false)) std::abort();
    return p;
  }();
  return db;
}

void BM_StoreChunks100k(benchmark::State& state) {
  const auto& chunks = corpus();
  int round = 0;
  for (auto _ : state) {
    // The pause keeps the corpus copy, with about 154 MB of embeddings, out of the store time.
    state.PauseTiming();
    fs::path db = bench_dir() / ("store-" + std::to_string(round++) + ".sqlite");
    auto batch = chunks;  // the call takes its list over
    vector_db::ChunkMap scratch;
    state.ResumeTiming();
    auto r = storage::store_chunks(db, scratch, std::move(batch), false);
    if (!r) state.SkipWithError(r.error().c_str());
    state.PauseTiming();
    // SQLite may leave the two side files in WAL mode; fs::remove just returns false for a file
    // that is absent.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db.string() + suffix);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kChunks);
}
BENCHMARK(BM_StoreChunks100k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_LoadFromDb100k(benchmark::State& state) {
  const fs::path& db = filled_db();
  for (auto _ : state) {
    vector_db::ChunkMap map;
    auto r = storage::load_from_db(db, map);
    if (!r) state.SkipWithError(r.error().c_str());
    if (map.chunks.size() != kChunks) state.SkipWithError("not every chunk loaded");
    state.PauseTiming();
    {
      // Swapping the chunks into a local frees them while the clock is stopped; otherwise the
      // map's destructor would run in timed code.
      vector_db::ChunkMap dropped;
      dropped.chunks.swap(map.chunks);
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kChunks);
}
BENCHMARK(BM_LoadFromDb100k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_StreamingSearchTop10(benchmark::State& state) {
  const fs::path& db = filled_db();
  // The query is a stored chunk's own embedding, so the best hit is known in advance.
  std::vector<float> query = corpus()[12345].embedding;
  for (auto _ : state) {
    auto r = storage::semantic_search_sqlite_streaming_inner(db, query, 10, std::nullopt);
    if (!r) state.SkipWithError(r.error().c_str());
    if (r->empty() || r->front().id != corpus()[12345].id) state.SkipWithError("wrong best hit");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * kChunks);
}
BENCHMARK(BM_StreamingSearchTop10)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
