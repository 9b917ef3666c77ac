// Library search, each measurement beside its reference in the same run:
// - hybrid search of 18,000 chunks in memory through search_across_libraries
//   for 100 fixed queries of one to four corpus words, each query followed
//   by an SQLite FTS5 phrase query (top 10 by rank) of the same words over
//   the same chunk texts: p50 and p90 of both and the ratio of the p90s;
// - the same at the size users have: the 2,000 papers of real size of
//   scale_library.h (about 186,000 chunks) held in memory, each search made
//   as the server makes it (query embedded, answer written as JSON), each
//   beside an FTS5 query of the same words (the first ten rows with their
//   text) over the same chunks;
// - semantic top-10 of 100,000 chunks in memory against a plain scan (sum)
//   of the same floats in the same map;
// - hybrid search of 100,000 chunks kept on disk (p50, p90, slowest);
// - a strict search answered from the candidate cache, with the library in
//   memory and as in a new process (wall time per search, p50 and p90),
//   beside the same search with the cache switched off;
// - the heap a library of 18,000 chunks takes once loaded, per chunk, beside
//   the bytes of its rows' texts and vectors.

#include <benchmark/benchmark.h>
#include <malloc.h>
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
#include <unordered_map>
#include <vector>

#include "platform/sqlite.h"
#include "embedding/embedding.h"
#include "scale_library.h"
#include "scratch_dir.h"
#include "search_corpus.h"
#include "vector_db/cross_library_search.h"
#include "vector_db/search.h"
#include "vector_db/storage.h"
#include "vector_db/vector_db.h"

namespace {

namespace fs = std::filesystem;
namespace cls = vector_db::cross_library_search;
using Clock = std::chrono::steady_clock;
using namespace bench_support::search_corpus;

constexpr int kLargeChunks = 100000;
constexpr int kSmallChunks = 18000;
constexpr int kQueries = 100;

fs::path bench_dir() {
  static const fs::path dir = bench_support::make_scratch_dir("vorelle-search-bench");
  return dir;
}

fs::path data_dir() { return bench_dir() / "data"; }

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

// The libraries "bench" (100,000 chunks) and "small" (18,000), each written
// once into the data folder of a registry.
void ensure_library(const char* name, int n) {
  static std::vector<std::string> made;
  if (std::find(made.begin(), made.end(), name) != made.end()) return;
  fs::create_directories(data_dir());
  if (!vector_db::init_vector_db(data_dir() / "vector_db.sqlite")) std::abort();
  if (!vector_db::create_library(name)) std::abort();
  vector_db::ChunkMap scratch;
  if (!vector_db::storage::store_chunks(vector_db::library_db_path(data_dir(), name), scratch, make_corpus(n), false)) {
    std::abort();
  }
  made.push_back(name);
}

// A fresh registry over the same files, with the given memory limit, so
// that the libraries are loaded (or kept on disk) again.
void reopen(const char* memory_max) {
  ::setenv("VORELLE_VECTOR_CHUNKS_MEMORY_MAX", memory_max, 1);
  vector_db::testing::reset_registry();
  if (!vector_db::init_vector_db(data_dir() / "vector_db.sqlite")) std::abort();
}

vector_db::VectorDB handle(const char* name) {
  auto m = vector_db::get_vector_db_manager();
  std::shared_lock lock(m->lock);
  return m->libraries.at(name);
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
  ensure_library("bench", kLargeChunks);
  reopen("200000");
  auto db = handle("bench");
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

// ------------------------------------------------------------ hybrid beside FTS5

// The chunk texts of "small" in an FTS5 table of a file of its own.
platform::sqlite::Connection fts_reference() {
  const fs::path path = bench_dir() / "fts5_reference.sqlite";
  const bool fresh = !fs::exists(path);
  auto conn = platform::sqlite::Connection::open(path.string());
  if (!conn) std::abort();
  if (fresh) {
    if (!conn->execute_batch("CREATE VIRTUAL TABLE passages USING fts5(id UNINDEXED, content); BEGIN;")) std::abort();
    auto st = conn->prepare("INSERT INTO passages (id, content) VALUES (?1, ?2)");
    if (!st) std::abort();
    for (const auto& c : make_corpus(kSmallChunks)) {
      st->reset();
      if (!st->bind_text(1, c.id) || !st->bind_text(2, c.content) || !st->run()) std::abort();
    }
    if (!conn->execute_batch("COMMIT;")) std::abort();
  }
  return std::move(conn).value();
}

// The ten best passages holding the words as a phrase, with their texts.
std::size_t fts_phrase_top10(platform::sqlite::Statement& st, const std::string& query) {
  st.reset();
  if (!st.bind_text(1, "\"" + query + "\"")) std::abort();
  std::size_t rows = 0;
  for (;;) {
    auto row = st.step();
    if (!row) std::abort();
    if (!*row) return rows;
    auto id = st.get_text(0);
    auto content = st.get_text(1);
    if (!id || !content) std::abort();
    benchmark::DoNotOptimize(content->size());
    ++rows;
  }
}

void BM_HybridInMemoryVersusFts5Phrase(benchmark::State& state) {
  ensure_library("small", kSmallChunks);
  reopen("200000");
  auto fts = fts_reference();
  auto st = fts.prepare("SELECT id, content FROM passages WHERE passages MATCH ?1 ORDER BY rank LIMIT 10");
  if (!st) std::abort();
  // The first search loads the library; the first FTS5 query reads its index.
  if (!cls::search_across_libraries(query_vector(), "warm up", 10, {"small"}, false)) std::abort();
  fts_phrase_top10(*st, "warm up");
  std::vector<double> hybrid, phrase;
  for (auto _ : state) {
    for (const auto& q : queries()) {
      auto t0 = Clock::now();
      auto r = cls::search_across_libraries(query_vector(), q, 10, {"small"}, false);
      auto t1 = Clock::now();
      if (!r) std::abort();
      benchmark::DoNotOptimize(r);
      fts_phrase_top10(*st, q);
      auto t2 = Clock::now();
      hybrid.push_back(ms(t1 - t0));
      phrase.push_back(ms(t2 - t1));
    }
  }
  state.counters["hybrid_p50_ms"] = percentile(hybrid, 0.5);
  state.counters["hybrid_p90_ms"] = percentile(hybrid, 0.9);
  state.counters["fts5_p50_ms"] = percentile(phrase, 0.5);
  state.counters["fts5_p90_ms"] = percentile(phrase, 0.9);
  state.counters["p90_ratio"] = percentile(hybrid, 0.9) / percentile(phrase, 0.9);
}
BENCHMARK(BM_HybridInMemoryVersusFts5Phrase)->Unit(benchmark::kMillisecond)->Iterations(5);

// The first ten rows holding the words as a phrase, with their texts.
void first_ten(platform::sqlite::Statement& st, const std::string& query) {
  st.reset();
  if (!st.bind_text(1, "\"" + query + "\"")) std::abort();
  std::size_t bytes = 0;
  for (;;) {
    auto row = st.step();
    if (!row) std::abort();
    if (!*row) break;
    bytes += st.column_text(1).size();
  }
  benchmark::DoNotOptimize(bytes);
}

// The 2,000-paper library in memory, searched in process as the server's
// command searches it: the query embedded, the library searched, the answer
// written as JSON. The reference runs the same words as an FTS5 phrase over
// an FTS5 table of the same chunk texts, kept beside the library.
void BM_HybridScaleMemoryVersusFts5(benchmark::State& state) {
  const bench_scale::Library lib = bench_scale::library("scale", 2000);
  if (!lib.error.empty()) return state.SkipWithError(lib.error.c_str());
  const fs::path ref_path = lib.db.parent_path().parent_path().parent_path() / "reference_fts.sqlite";
  const bool made = fs::exists(ref_path);
  auto ref = platform::sqlite::Connection::open(ref_path.string());
  if (!ref) return state.SkipWithError("no reference database");
  if (!made && !ref->execute_batch("ATTACH DATABASE '" + lib.db.string() +
                                   "' AS lib; CREATE VIRTUAL TABLE ref USING fts5(content);"
                                   "INSERT INTO ref (rowid, content) SELECT rowid, content FROM lib.vector_chunks;"
                                   "DETACH DATABASE lib;")) {
    return state.SkipWithError("the reference could not be made");
  }
  auto st = ref->prepare("SELECT rowid, content FROM ref WHERE ref MATCH ?1 LIMIT 10");
  if (!st) return state.SkipWithError("the reference query could not be prepared");
  ::setenv("VORELLE_VECTOR_CHUNKS_MEMORY_MAX", "100000000", 1);
  vector_db::testing::reset_registry();
  if (!vector_db::init_vector_db(lib.data / "vector_db.sqlite")) return state.SkipWithError("no registry");
  std::string answer, failure;
  auto search = [&](const std::string& q) {
    auto vec = embedding::generate_embedding(q);
    if (!vec) return failure = "embedding: " + vec.error(), false;
    auto found = cls::search_across_libraries(std::move(*vec), q, 10, {lib.name}, false);
    if (!found) return failure = "search: " + found.error(), false;
    answer.clear();
    answer += '[';
    for (std::size_t i = 0; i < found->size(); ++i) {
      if (i) answer += ',';
      vector_db::write_json(answer, (*found)[i]);
    }
    answer += ']';
    benchmark::DoNotOptimize(answer);
    return true;
  };
  const auto qs = bench_scale::queries(60, 5);
  // The first search loads the library.
  for (std::size_t i = 0; i < 4; ++i) {
    if (!search(qs[i])) return state.SkipWithError(failure.c_str());
  }
  std::vector<double> ours, reference, ratios;
  for (auto _ : state) {
    for (const auto& q : qs) {
      auto t0 = Clock::now();
      if (!search(q)) return state.SkipWithError(failure.c_str());
      auto t1 = Clock::now();
      first_ten(*st, q);
      auto t2 = Clock::now();
      ours.push_back(ms(t1 - t0));
      reference.push_back(ms(t2 - t1));
      ratios.push_back(ms(t1 - t0) / std::max(ms(t2 - t1), 1e-6));
    }
  }
  vector_db::testing::reset_registry();
  ::unsetenv("VORELLE_VECTOR_CHUNKS_MEMORY_MAX");
  state.counters["hybrid_p50_ms"] = percentile(ours, 0.5);
  state.counters["hybrid_p90_ms"] = percentile(ours, 0.9);
  state.counters["fts5_p50_ms"] = percentile(reference, 0.5);
  state.counters["fts5_p90_ms"] = percentile(reference, 0.9);
  state.counters["p50_ratio"] = percentile(ours, 0.5) / percentile(reference, 0.5);
  state.counters["p90_ratio"] = percentile(ours, 0.9) / percentile(reference, 0.9);
  state.counters["ratio_min"] = percentile(ratios, 0.0);
  state.counters["ratio_median"] = percentile(ratios, 0.5);
  state.counters["ratio_max"] = percentile(ratios, 1.0);
  state.counters["load"] = bench_scale::load_average();
}
BENCHMARK(BM_HybridScaleMemoryVersusFts5)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_HybridHundredQueriesDiskOnly(benchmark::State& state) {
  ensure_library("bench", kLargeChunks);
  reopen("1000");
  // The first search marks the library disk-only.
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
BENCHMARK(BM_HybridHundredQueriesDiskOnly)->Unit(benchmark::kMillisecond)->Iterations(1);

// ------------------------------------------------------------ candidate cache

// Strict searches of the first 20 queries, each stored once; then every
// iteration answers all 20 from the cache and, beside them, the same
// searches with the cache switched off. With `restart` the registry is new
// before each search, as in a new process, and nothing is computed.
void strict_cache_hits(benchmark::State& state, bool restart) {
  ensure_library("small", kSmallChunks);
  reopen("200000");
  const std::vector<std::string> qs(queries().begin(), queries().begin() + 20);
  for (const auto& q : qs) {
    if (!cls::search_across_libraries(query_vector(), q, 10, {"small"}, true)) std::abort();
  }
  std::vector<double> hits, computed;
  for (auto _ : state) {
    for (const auto& q : qs) {
      if (restart) reopen("200000");
      auto t0 = Clock::now();
      auto r = cls::search_across_libraries(query_vector(), q, 10, {"small"}, true);
      hits.push_back(ms(Clock::now() - t0));
      if (!r) std::abort();
      benchmark::DoNotOptimize(r);
    }
    if (restart) continue;
    ::setenv("VORELLE_PER_LIBRARY_CANDIDATE_CACHE", "off", 1);
    for (const auto& q : qs) {
      auto t0 = Clock::now();
      auto r = cls::search_across_libraries(query_vector(), q, 10, {"small"}, true);
      computed.push_back(ms(Clock::now() - t0));
      if (!r) std::abort();
      benchmark::DoNotOptimize(r);
    }
    ::unsetenv("VORELLE_PER_LIBRARY_CANDIDATE_CACHE");
  }
  state.counters["hit_p50_ms"] = percentile(hits, 0.5);
  state.counters["hit_p90_ms"] = percentile(hits, 0.9);
  if (computed.empty()) return;
  state.counters["computed_p50_ms"] = percentile(computed, 0.5);
  state.counters["computed_p90_ms"] = percentile(computed, 0.9);
}

void BM_StrictCacheHitLoaded(benchmark::State& state) { strict_cache_hits(state, false); }
BENCHMARK(BM_StrictCacheHitLoaded)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_StrictCacheHitNewProcess(benchmark::State& state) { strict_cache_hits(state, true); }
BENCHMARK(BM_StrictCacheHitNewProcess)->Unit(benchmark::kMillisecond)->Iterations(3);

// ------------------------------------------------------------ memory

void BM_LoadedLibraryHeapPerChunk(benchmark::State& state) {
  ensure_library("small", kSmallChunks);
  double held = 0;
  std::vector<double> load;
  for (auto _ : state) {
    reopen("200000");
    auto db = handle("small");
    const std::size_t before = mallinfo2().uordblks;
    const auto t0 = Clock::now();
    if (!db.ensure_loaded()) std::abort();
    load.push_back(ms(Clock::now() - t0));
    held = static_cast<double>(mallinfo2().uordblks - before);
  }
  state.counters["load_ms"] = percentile(load, 0.5);
  double row_bytes = 0;
  for (const auto& c : make_corpus(kSmallChunks)) {
    row_bytes += static_cast<double>(c.id.size() + c.document_id.size() + c.content.size() +
                                     c.embedding.size() * sizeof(float));
  }
  state.counters["heap_bytes_per_chunk"] = held / kSmallChunks;
  state.counters["row_bytes_per_chunk"] = row_bytes / kSmallChunks;
  state.counters["heap_per_row_byte"] = held / row_bytes;
}
BENCHMARK(BM_LoadedLibraryHeapPerChunk)->Unit(benchmark::kMillisecond)->Iterations(5);

// What the index adds to a load: 18,000 chunks (with their search texts
// made already) put into a library's table, beside the same into a plain map.
void BM_TableInsertVersusPlainMap(benchmark::State& state) {
  const std::vector<vector_db::VectorChunk> corpus = make_corpus(kSmallChunks);
  const std::vector<vector_db::ChunkEntry> made(corpus.begin(), corpus.end());
  std::vector<double> plain, table;
  for (auto _ : state) {
    std::vector<vector_db::ChunkEntry> a = made, b = made;
    auto t0 = Clock::now();
    std::unordered_map<std::string, vector_db::ChunkEntry> map;
    for (auto& e : a) {
      std::string id = e.id;
      map.insert_or_assign(std::move(id), std::move(e));
    }
    auto t1 = Clock::now();
    vector_db::ChunkTable chunks;
    for (auto& e : b) {
      std::string id = e.id;
      chunks.insert_or_assign(std::move(id), std::move(e));
    }
    chunks.shrink_to_fit();
    auto t2 = Clock::now();
    plain.push_back(ms(t1 - t0));
    table.push_back(ms(t2 - t1));
  }
  state.counters["plain_ms"] = percentile(plain, 0.5);
  state.counters["table_ms"] = percentile(table, 0.5);
  state.counters["ratio"] = percentile(table, 0.5) / percentile(plain, 0.5);
}
BENCHMARK(BM_TableInsertVersusPlainMap)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
