// Search and listing of libraries of real-size papers, through the server as
// the front end reaches them (`vorelle serve --stdio`), each beside its
// reference in the same loop, as ratios (this machine is shared and noisy):
//   scripts/real_papers --articles && build/vorelle_bench --benchmark_filter=ScaleSearch
//
// - hybrid_search against an FTS5 query of the same words (as a phrase, the
//   first ten matching rows with their text) over the same chunks, at 2,000
//   and 10,000 papers (libraries kept on disk), and at 2,000 papers held in
//   memory (the memory threshold raised for that server);
// - hybrid_search at 40,000 to 60,000 chunks, where a library passes from
//   memory to disk;
// - get_library_documents against a raw SELECT of the same rows;
// - the server's resident memory once the library is searched.
// Libraries are made once under /tmp/vorelle-bench-scale (scale_library.h).

#include <benchmark/benchmark.h>

#include "scale_library.h"

namespace {

using namespace bench_scale;

constexpr std::size_t kQueries = 60;

struct Timings {
  std::vector<double> ours, reference;
};

void report(benchmark::State& state, Timings& t, const char* ours_name) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < t.ours.size(); ++i) ratios.push_back(t.ours[i] / std::max(t.reference[i], 1e-6));
  const double p50o = percentile(t.ours, 0.5), p90o = percentile(t.ours, 0.9);
  const double p50r = percentile(t.reference, 0.5), p90r = percentile(t.reference, 0.9);
  state.counters[std::string(ours_name) + "_p50_ms"] = p50o;
  state.counters[std::string(ours_name) + "_p90_ms"] = p90o;
  state.counters["ref_p50_ms"] = p50r;
  state.counters["ref_p90_ms"] = p90r;
  state.counters["p50_ratio"] = p50o / std::max(p50r, 1e-6);
  state.counters["p90_ratio"] = p90o / std::max(p90r, 1e-6);
  state.counters["ratio_min"] = percentile(ratios, 0.0);
  state.counters["ratio_median"] = percentile(ratios, 0.5);
  state.counters["ratio_max"] = percentile(ratios, 1.0);
  state.counters["load"] = load_average();
}

// The reference: an FTS5 table of the same chunks' contents, beside the library.
platform::sqlite::Connection& reference_fts(const Library& lib) {
  static std::map<std::string, platform::sqlite::Connection>* by_db = new std::map<std::string, platform::sqlite::Connection>();
  auto it = by_db->find(lib.db.string());
  if (it != by_db->end()) return it->second;
  const fs::path ref = lib.db.parent_path().parent_path().parent_path() / "reference_fts.sqlite";
  const bool made = fs::exists(ref);
  auto conn = platform::sqlite::Connection::open(ref.string());
  if (!made) {
    (void)conn->execute_batch("ATTACH DATABASE '" + lib.db.string() +
                              "' AS lib; CREATE VIRTUAL TABLE ref USING fts5(content);"
                              "INSERT INTO ref (rowid, content) SELECT rowid, content FROM lib.vector_chunks;"
                              "DETACH DATABASE lib;");
  }
  return by_db->emplace(lib.db.string(), std::move(*conn)).first->second;
}

double fts5_query_ms(platform::sqlite::Connection& conn, const std::string& query) {
  const auto t0 = Clock::now();
  auto st = conn.prepare("SELECT rowid, content FROM ref WHERE ref MATCH ?1 LIMIT 10");
  (void)st->bind_text(1, "\"" + query + "\"");
  std::size_t bytes = 0;
  while (true) {
    auto row = st->step();
    if (!row || !*row) break;
    bytes += st->column_text(1).size();
  }
  benchmark::DoNotOptimize(bytes);
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double call_ms(Server& server, const std::string& cmd, const std::string& args, std::string* answer = nullptr) {
  const auto t0 = Clock::now();
  std::string a = server.call(cmd, args);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (answer) *answer = std::move(a);
  return ms;
}

void hybrid_versus_fts5(benchmark::State& state, std::size_t papers, bool in_memory) {
  const Library lib = library("scale", papers);
  if (!lib.error.empty()) return state.SkipWithError(lib.error.c_str());
  std::vector<std::string> env;
  if (in_memory) env.push_back("VORELLE_VECTOR_CHUNKS_MEMORY_MAX=100000000");
  Server server(lib.data, env);
  if (!server.ok()) return state.SkipWithError("the server did not start");
  auto& fts = reference_fts(lib);
  const auto qs = queries(kQueries, 5);
  auto args = [&](const std::string& q) {
    return "{\"query\":" + json_text(q) + ",\"topK\":10,\"libraryNames\":[" + json_text(lib.name) + "]}";
  };
  // Warm: the library is opened (and loaded when in memory) once.
  std::string first;
  call_ms(server, "hybrid_search", args(qs[0]), &first);
  if (first.find("\"ok\"") == std::string::npos) return state.SkipWithError(first.c_str());
  for (std::size_t i = 0; i < 3; ++i) call_ms(server, "hybrid_search", args(qs[i]));
  Timings t;
  for (auto _ : state) {
    for (const auto& q : qs) {
      t.ours.push_back(call_ms(server, "hybrid_search", args(q)));
      t.reference.push_back(fts5_query_ms(fts, q));
    }
  }
  report(state, t, "hybrid");
  state.counters["chunks"] = static_cast<double>(lib.chunks);
  state.counters["serve_rss_mib"] = static_cast<double>(server.rss_kib()) / 1024.0;
}

void BM_ScaleSearchHybridDisk2000(benchmark::State& s) { hybrid_versus_fts5(s, 2000, false); }
void BM_ScaleSearchHybridDisk10000(benchmark::State& s) { hybrid_versus_fts5(s, 10000, false); }
void BM_ScaleSearchHybridMemory2000(benchmark::State& s) { hybrid_versus_fts5(s, 2000, true); }
BENCHMARK(BM_ScaleSearchHybridDisk2000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScaleSearchHybridMemory2000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScaleSearchHybridDisk10000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same queries at about 40,000, 50,000 (in memory) and 60,000 chunks
// (on disk): p50 against that of the smallest.
void BM_ScaleSearchStep(benchmark::State& state) {
  const std::size_t sizes[] = {445, 555, 670};
  std::vector<Library> libs;
  for (std::size_t n : sizes) {
    libs.push_back(library("step", n));
    if (!libs.back().error.empty()) return state.SkipWithError(libs.back().error.c_str());
  }
  const auto qs = queries(kQueries, 9);
  std::vector<std::unique_ptr<Server>> servers;
  for (const auto& lib : libs) servers.push_back(std::make_unique<Server>(lib.data));
  std::vector<std::vector<double>> times(libs.size());
  for (std::size_t k = 0; k < libs.size(); ++k) {
    for (std::size_t i = 0; i < 5; ++i) {
      servers[k]->call("hybrid_search", "{\"query\":" + json_text(qs[i]) + ",\"topK\":10,\"libraryNames\":[\"step\"]}");
    }
  }
  for (auto _ : state) {
    for (const auto& q : qs) {
      for (std::size_t k = 0; k < libs.size(); ++k) {
        times[k].push_back(call_ms(*servers[k], "hybrid_search",
                                   "{\"query\":" + json_text(q) + ",\"topK\":10,\"libraryNames\":[\"step\"]}"));
      }
    }
  }
  const double base = percentile(times[0], 0.5);
  for (std::size_t k = 0; k < libs.size(); ++k) {
    const std::string at = std::to_string(libs[k].chunks / 1000) + "k";
    state.counters["p50_ms_" + at] = percentile(times[k], 0.5);
    state.counters["p90_ms_" + at] = percentile(times[k], 0.9);
    state.counters["p50_vs_first_" + at] = percentile(times[k], 0.5) / std::max(base, 1e-6);
  }
  state.counters["load"] = load_average();
}
BENCHMARK(BM_ScaleSearchStep)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

// get_library_documents against the raw SELECT of the rows it lists.
void listing_versus_select(benchmark::State& state, std::size_t papers) {
  const Library lib = library("scale", papers);
  if (!lib.error.empty()) return state.SkipWithError(lib.error.c_str());
  Server server(lib.data);
  auto conn = platform::sqlite::Connection::open(lib.db.string());
  const std::string args = "{\"libraryName\":" + json_text(lib.name) + "}";
  std::string answer;
  call_ms(server, "get_library_documents", args, &answer);
  if (answer.find("\"ok\"") == std::string::npos) return state.SkipWithError(answer.c_str());
  Timings t;
  for (auto _ : state) {
    for (int i = 0; i < 20; ++i) {
      t.ours.push_back(call_ms(server, "get_library_documents", args));
      const auto t0 = Clock::now();
      auto st = conn->prepare("SELECT document_id, file_path, title, total_pages FROM document_metadata");
      std::size_t n = 0;
      while (true) {
        auto row = st->step();
        if (!row || !*row) break;
        n += st->column_text(1).size() + st->column_text(2).size();
      }
      benchmark::DoNotOptimize(n);
      t.reference.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
  }
  report(state, t, "listing");
  state.counters["answer_bytes"] = static_cast<double>(answer.size());
}
void BM_ScaleSearchListing2000(benchmark::State& s) { listing_versus_select(s, 2000); }
void BM_ScaleSearchListing10000(benchmark::State& s) { listing_versus_select(s, 10000); }
BENCHMARK(BM_ScaleSearchListing2000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScaleSearchListing10000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
