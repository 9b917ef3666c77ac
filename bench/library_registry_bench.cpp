// The library registry on the paths every search and command takes: a
// registry lookup among 200 libraries, the listing of a data directory with
// 200 library files, the selection read, and `ensure_loaded` / `count` on a
// library that is already in memory (each still reads the folder-import flag
// from its database first).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "vector_db/storage.h"
#include "vector_db/vector_db.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
namespace vdb = vector_db;

constexpr int kLibraries = 200;

fs::path registry_dir() {
  static const fs::path dir = bench_support::make_scratch_dir("vorelle-registry-bench");
  return dir;
}

// 200 registered libraries, lib0 with 1,000 chunks loaded into memory.
void prepare() {
  static const bool done = [] {
    const fs::path dir = registry_dir();
    for (int i = 0; i < kLibraries; ++i) {
      fs::path db = dir / ("vector_db_lib" + std::to_string(i) + ".sqlite");
      if (i == 0) {
        if (!vdb::storage::init_db(db)) std::abort();
        vdb::ChunkMap scratch;
        std::vector<vdb::VectorChunk> batch;
        for (int c = 0; c < 1000; ++c) {
          vdb::VectorChunk ch;
          ch.id = "c" + std::to_string(c);
          ch.document_id = "d" + std::to_string(c % 20);
          ch.content = "chunk text " + std::to_string(c);
          ch.embedding.assign(384, 0.01f);
          batch.push_back(std::move(ch));
        }
        if (!vdb::storage::store_chunks(db, scratch, std::move(batch), false)) std::abort();
      } else {
        std::ofstream(db) << "";
      }
    }
    if (!vdb::init_vector_db(dir / "vector_db.sqlite")) std::abort();
    if (!vdb::set_selected_libraries({"lib0", "lib7", "lib42"})) std::abort();
    return true;
  }();
  (void)done;
}

void BM_GetLibraryDbPath(benchmark::State& state) {
  prepare();
  for (auto _ : state) benchmark::DoNotOptimize(vdb::get_library_db_path("lib123"));
}
BENCHMARK(BM_GetLibraryDbPath);

void BM_GetSelectedLibraries(benchmark::State& state) {
  prepare();
  for (auto _ : state) benchmark::DoNotOptimize(vdb::get_selected_libraries());
}
BENCHMARK(BM_GetSelectedLibraries);

void BM_ListLibraries200(benchmark::State& state) {
  prepare();
  for (auto _ : state) benchmark::DoNotOptimize(vdb::list_libraries());
}
BENCHMARK(BM_ListLibraries200);

void BM_EnsureLoadedWhenInMemory(benchmark::State& state) {
  prepare();
  vdb::VectorDB handle = vdb::get_vector_db_manager()->libraries.at("lib0");
  if (!handle.ensure_loaded()) std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(handle.ensure_loaded());
}
BENCHMARK(BM_EnsureLoadedWhenInMemory);

void BM_CountWhenInMemory(benchmark::State& state) {
  prepare();
  vdb::VectorDB handle = vdb::get_vector_db_manager()->libraries.at("lib0");
  if (!handle.ensure_loaded()) std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(handle.count());
}
BENCHMARK(BM_CountWhenInMemory);

}  // namespace
