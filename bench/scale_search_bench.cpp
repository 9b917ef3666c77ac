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
// - the listings (the whole list, a page and its count) against raw SELECTs
//   that make the same answer bytes, through the server and in process;
// - the server's resident memory once the library is searched.
// Libraries are made once under /tmp/vorelle-bench-scale (scale_library.h).

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "library/documents.h"
#include "scale_library.h"
#include "vector_db/search.h"
#include "vector_db/storage.h"
#include "vector_db/vector_db.h"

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

// Which queries have no keyword hit in a library on disk (their search
// falls back to scoring every vector): a keyword-only search of each.
std::vector<bool> without_keyword_hits(const Library& lib, const std::vector<std::string>& qs) {
  const auto store = vector_db::document::DocumentStore::with_sqlite_persistence(lib.db);
  std::vector<bool> out;
  for (const auto& q : qs) {
    auto found = vector_db::search::hybrid_search(vector_db::ChunkMap{}, std::nullopt, q, 10, store, false, lib.db);
    out.push_back(found && found->empty());
  }
  return out;
}

// p50 and p90 of the queries with keyword hits, and the median of those
// without (the exact scan of every vector), beside the whole run's.
void report_by_kind(benchmark::State& state, const Timings& t, const std::vector<bool>& fallback) {
  std::vector<double> kw, fb;
  for (std::size_t i = 0; i < t.ours.size(); ++i) (fallback[i % fallback.size()] ? fb : kw).push_back(t.ours[i]);
  state.counters["fallback_queries"] = static_cast<double>(std::count(fallback.begin(), fallback.end(), true));
  state.counters["keyword_p50_ms"] = percentile(kw, 0.5);
  state.counters["keyword_p90_ms"] = percentile(kw, 0.9);
  state.counters["keyword_max_ms"] = percentile(kw, 1.0);
  state.counters["fallback_p50_ms"] = percentile(fb, 0.5);
}

// The same search in process: hybrid_search on the library file, a stand-in
// query vector for each query (the server embeds the text; the library's
// vectors are stand-ins as well).
void hybrid_in_process_versus_fts5(benchmark::State& state, std::size_t papers) {
  const Library lib = bench_scale::library("scale", papers);
  if (!lib.error.empty()) return state.SkipWithError(lib.error.c_str());
  auto& fts = reference_fts(lib);
  const auto qs = queries(kQueries, 5);
  const auto fallback = without_keyword_hits(lib, qs);
  const auto store = vector_db::document::DocumentStore::with_sqlite_persistence(lib.db);
  std::mt19937 rng(17);
  std::vector<std::vector<float>> vectors;
  for (std::size_t i = 0; i < qs.size(); ++i) vectors.push_back(stand_in_vector(rng));
  Timings t;
  for (auto _ : state) {
    for (std::size_t i = 0; i < qs.size(); ++i) {
      const auto t0 = Clock::now();
      auto found = vector_db::search::hybrid_search(vector_db::ChunkMap{}, std::span<const float>(vectors[i]), qs[i],
                                                    10, store, false, lib.db);
      t.ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      if (!found) return state.SkipWithError(found.error().c_str());
      t.reference.push_back(fts5_query_ms(fts, qs[i]));
    }
  }
  report_by_kind(state, t, fallback);
  report(state, t, "hybrid");
}
void BM_ScaleSearchHybridDiskInProcess10000(benchmark::State& s) { hybrid_in_process_versus_fts5(s, 10000); }
BENCHMARK(BM_ScaleSearchHybridDiskInProcess10000)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// The exact scan of every vector (the search without keyword hits), read
// in ranges at once as the search reads it, against one scan in storage order.
void BM_ScaleSearchFallbackScan10000(benchmark::State& state) {
  const Library lib = bench_scale::library("scale", 10000);
  if (!lib.error.empty()) return state.SkipWithError(lib.error.c_str());
  std::mt19937 rng(29);
  std::vector<double> split_ms, one_ms;
  const auto answered = vector_db::storage::split_scans_answered();
  for (auto _ : state) {
    const auto q = stand_in_vector(rng);
    auto t0 = Clock::now();
    auto split = vector_db::storage::semantic_search_sqlite_streaming_inner(lib.db, q, 10, 5'000'000);
    split_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    t0 = Clock::now();
    auto one = vector_db::storage::semantic_search_sqlite_streaming_inner(lib.db, q, 10, 5'000'000, 1);
    one_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (!split || !one) return state.SkipWithError("the scan failed");
  }
  state.counters["split_answered"] = static_cast<double>(vector_db::storage::split_scans_answered() - answered);
  state.counters["split_p50_ms"] = percentile(split_ms, 0.5);
  state.counters["one_scan_p50_ms"] = percentile(one_ms, 0.5);
  state.counters["split_vs_one"] = percentile(split_ms, 0.5) / std::max(percentile(one_ms, 0.5), 1e-6);
  state.counters["load"] = load_average();
}
BENCHMARK(BM_ScaleSearchFallbackScan10000)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

void hybrid_versus_fts5(benchmark::State& state, std::size_t papers, bool in_memory) {
  const Library lib = bench_scale::library("scale", papers);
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
  if (!in_memory) report_by_kind(state, t, without_keyword_hits(lib, qs));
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
    libs.push_back(bench_scale::library("step", n));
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

// ------------------------------------------------------------ listings
//
// Each listing against a raw SELECT that delivers the same bytes: on a
// connection and a thread of its own (as the server runs a call), the
// SELECT reads every column the listing reads and makes the answer line the
// user gets, each row's entry taken from the server's answer by its document
// id (or the count itself), and writes it into a pipe as large as the
// server's, read by the same reader. The first call of each compares the two
// lines byte for byte.

constexpr int kListingCalls = 200;

// The entries of an answer line `{"id":…,"ok":[…]}` by their document ids.
std::map<std::string, std::string> entries_by_id(const std::string& answer) {
  std::map<std::string, std::string> out;
  std::size_t i = answer.find("\"ok\":[");
  if (i == std::string::npos) return out;
  int depth = 0;
  bool in_string = false;
  std::size_t start = 0;
  for (i += 6; i < answer.size(); ++i) {
    const char c = answer[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (depth++ == 0) start = i;
    } else if (c == '}' || c == ']') {
      if (--depth < 0) break;
      if (depth > 0) continue;
      std::string entry = answer.substr(start, i + 1 - start);
      constexpr std::string_view kId = "{\"document_id\":\"";
      if (entry.compare(0, kId.size(), kId) != 0) continue;
      std::string id = entry.substr(kId.size(), entry.find('"', kId.size()) - kId.size());
      out.emplace(std::move(id), std::move(entry));
    }
  }
  return out;
}

// The answer line `{"id":…,"ok":…}` that the rows of `sql` make, into
// `line` (its memory kept from the calls before): the entries of the listed
// document ids in row order, or with `count` the first column of the only
// row. Every column a listing reads is read.
void raw_line(std::string& line, platform::sqlite::Connection& conn, const std::map<std::string, std::string>& entries,
              int id, const std::string& sql, const std::vector<std::string>& params, bool count) {
  line.assign("{\"id\":").append(std::to_string(id)).append(",\"ok\":");
  auto st = conn.prepare(sql);
  for (std::size_t i = 0; i < params.size(); ++i) (void)st->bind_text(static_cast<int>(i) + 1, params[i]);
  if (!count) line += '[';
  bool first = true;
  while (true) {
    auto row = st->step();
    if (!row || !*row) break;
    if (count) {
      line += std::to_string(*st->get_int64(0));
      continue;
    }
    const std::string_view doc = st->column_text(0);
    std::size_t bytes = st->column_text(1).size() + st->column_text(2).size();
    benchmark::DoNotOptimize(bytes);
    benchmark::DoNotOptimize(st->get_optional_int64(3));
    auto entry = entries.find(std::string(doc));
    if (entry == entries.end()) continue;
    if (!first) line += ',';
    first = false;
    line += entry->second;
  }
  if (!count) line += ']';
  line += '}';
}

class RawListing {
 public:
  RawListing(const fs::path& db, int pipe_bytes, std::map<std::string, std::string> entries)
      : conn_(platform::sqlite::Connection::open(db.string()).value()), entries_(std::move(entries)) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    from_ = fds[0];
    to_ = fds[1];
    (void)fcntl(to_, F_SETPIPE_SZ, pipe_bytes);
    worker_ = std::thread([this] { run(); });
  }
  ~RawListing() {
    {
      std::lock_guard held(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
    close(from_);
    close(to_);
  }

  // `sql` with its text parameters; the line holds the rows' entries, or
  // with `count` the first column of the only row. Answers the line.
  std::string call(int id, const std::string& sql, const std::vector<std::string>& params, bool count) {
    {
      std::lock_guard held(lock_);
      job_ = Job{id, sql, params, count};
    }
    wake_.notify_all();
    return reader_.read_line(from_);
  }

 private:
  struct Job {
    int id;
    std::string sql;
    std::vector<std::string> params;
    bool count;
  };

  void run() {
    for (;;) {
      Job job;
      {
        std::unique_lock held(lock_);
        wake_.wait(held, [&] { return stop_ || job_; });
        if (stop_) return;
        job = std::move(*job_);
        job_.reset();
      }
      raw_line(line_, conn_, entries_, job.id, job.sql, job.params, job.count);
      line_ += '\n';
      const std::string& line = line_;
      for (std::size_t done = 0; done < line.size();) {
        const ssize_t n = write(to_, line.data() + done, line.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
    }
  }

  platform::sqlite::Connection conn_;
  std::map<std::string, std::string> entries_;
  std::string line_;
  int from_ = -1, to_ = -1;
  LineReader reader_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::optional<Job> job_;
  bool stop_ = false;
  std::thread worker_;
};

// The answer line with its id replaced by `id`.
std::string with_id(const std::string& line, int id) {
  const std::size_t comma = line.find(',');
  return "{\"id\":" + std::to_string(id) + line.substr(comma);
}

// The pairs of a listing: one command of the server against one raw
// statement, called in turn `kListingCalls` times.
struct ListingPair {
  std::string cmd, args;
  std::string sql;
  std::vector<std::string> params;
  bool count = false;
};

// `after_commit`: a commit (from a connection of the bench, to a key that
// nothing reads) before each call, so that nothing kept from the call before
// holds.
void listing_versus_select(benchmark::State& state, std::size_t papers, const std::vector<ListingPair>& pairs,
                           bool after_commit = false) {
  const Library lib = bench_scale::library("scale", papers);
  if (!lib.error.empty()) return state.SkipWithError(lib.error.c_str());
  Server server(lib.data);
  if (!server.ok()) return state.SkipWithError("the server did not start");
  std::string all;
  call_ms(server, "get_library_documents", "{\"libraryName\":" + json_text(lib.name) + "}", &all);
  if (all.find("\"ok\"") == std::string::npos) return state.SkipWithError(all.c_str());
  RawListing raw(lib.db, fcntl(server.answer_fd(), F_GETPIPE_SZ), entries_by_id(all));
  auto writer = platform::sqlite::Connection::open(lib.db.string());
  std::size_t commits = 0;
  auto commit = [&] {
    if (!after_commit) return;
    // A value that changes: SQLite writes nothing for a row left as it was.
    commits += writer
                   ->execute_batch("INSERT OR REPLACE INTO library_kv (key, value) VALUES ('bench_commit', '" +
                                   std::to_string(commits) + "')")
                   .ok();
  };
  int next_raw_id = 0;
  std::vector<Timings> t(pairs.size());
  std::vector<std::size_t> bytes(pairs.size());
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    std::string answer;
    call_ms(server, pairs[k].cmd, pairs[k].args, &answer);
    const std::string line = raw.call(++next_raw_id, pairs[k].sql, pairs[k].params, pairs[k].count);
    if (with_id(answer, next_raw_id) != line) {
      const std::string why = pairs[k].cmd + ": the raw SELECT makes other bytes than the server's answer";
      return state.SkipWithError(why.c_str());
    }
    bytes[k] = answer.size();
  }
  for (auto _ : state) {
    for (int i = 0; i < kListingCalls; ++i) {
      for (std::size_t k = 0; k < pairs.size(); ++k) {
        commit();
        t[k].ours.push_back(call_ms(server, pairs[k].cmd, pairs[k].args));
        commit();
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(raw.call(++next_raw_id, pairs[k].sql, pairs[k].params, pairs[k].count));
        t[k].reference.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
    }
  }
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    benchmark::State& s = state;
    Timings& tk = t[k];
    std::vector<double> ratios;
    for (std::size_t i = 0; i < tk.ours.size(); ++i) ratios.push_back(tk.ours[i] / std::max(tk.reference[i], 1e-6));
    const std::string at = pairs.size() == 1 ? "" : pairs[k].cmd + "_";
    const double p50o = percentile(tk.ours, 0.5), p90o = percentile(tk.ours, 0.9);
    const double p50r = percentile(tk.reference, 0.5), p90r = percentile(tk.reference, 0.9);
    s.counters[at + "p50_ms"] = p50o;
    s.counters[at + "p90_ms"] = p90o;
    s.counters[at + "ref_p50_ms"] = p50r;
    s.counters[at + "ref_p90_ms"] = p90r;
    s.counters[at + "p50_ratio"] = p50o / std::max(p50r, 1e-6);
    s.counters[at + "p90_ratio"] = p90o / std::max(p90r, 1e-6);
    s.counters[at + "ratio_median"] = percentile(ratios, 0.5);
    s.counters[at + "answer_bytes"] = static_cast<double>(bytes[k]);
  }
  state.counters["load"] = load_average();
  if (after_commit) state.counters["commits"] = static_cast<double>(commits);
}

// The whole list.
void whole_listing(benchmark::State& state, std::size_t papers, bool after_commit = false) {
  listing_versus_select(state, papers,
                        {{"get_library_documents", "{\"libraryName\":\"scale\"}",
                          "SELECT document_id, file_path, title, total_pages FROM document_metadata "
                          "WHERE file_path IS NOT NULL AND trim(file_path) != ''",
                          {},
                          false}},
                        after_commit);
}

// The pager: a page of 50 past the first 100 with a two-word search, and the
// count of the same search.
void paged_listing(benchmark::State& state, std::size_t papers) {
  const std::string words = "%the%", more = "%of%";
  const std::string search =
      " AND (LOWER(COALESCE(title, '')) LIKE ? ESCAPE '\\' OR LOWER(file_path) LIKE ? ESCAPE '\\')"
      " AND (LOWER(COALESCE(title, '')) LIKE ? ESCAPE '\\' OR LOWER(file_path) LIKE ? ESCAPE '\\')";
  const std::string where = " FROM document_metadata WHERE file_path IS NOT NULL AND trim(file_path) != ''" + search;
  listing_versus_select(
      state, papers,
      {{"get_library_documents_page",
        "{\"libraryName\":\"scale\",\"offset\":100,\"limit\":50,\"search\":\"The of\"}",
        "SELECT document_id, file_path, title, total_pages" + where + " ORDER BY document_id LIMIT 50 OFFSET 100",
        {words, words, more, more},
        false},
       {"count_library_documents", "{\"libraryName\":\"scale\",\"search\":\"The of\"}", "SELECT COUNT(*)" + where,
        {words, words, more, more},
        true}});
}

void BM_ScaleSearchListing2000(benchmark::State& s) { whole_listing(s, 2000); }
void BM_ScaleSearchListing10000(benchmark::State& s) { whole_listing(s, 10000); }
void BM_ScaleSearchListingAfterCommit2000(benchmark::State& s) { whole_listing(s, 2000, true); }
void BM_ScaleSearchListingAfterCommit10000(benchmark::State& s) { whole_listing(s, 10000, true); }
void BM_ScaleSearchListingPaged2000(benchmark::State& s) { paged_listing(s, 2000); }
void BM_ScaleSearchListingPaged10000(benchmark::State& s) { paged_listing(s, 10000); }
BENCHMARK(BM_ScaleSearchListing2000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScaleSearchListing10000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScaleSearchListingAfterCommit2000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScaleSearchListingAfterCommit10000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScaleSearchListingPaged2000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScaleSearchListingPaged10000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The whole list in process: the command's body (its kept answer made into
// the answer line, as the server makes it) against the raw SELECT making the
// same line, with no pipe on either side.
void whole_listing_in_process(benchmark::State& state, std::size_t papers, bool after_commit = false) {
  const Library lib = bench_scale::library("scale", papers);
  if (!lib.error.empty()) return state.SkipWithError(lib.error.c_str());
  if (!vector_db::init_vector_db(lib.data / "vector_db.sqlite")) return state.SkipWithError("no registry");
  // The listing writes its start and done lines to standard error.
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  dup2(null, STDERR_FILENO);
  // Both lines are made in buffers kept between calls, as the reference's.
  std::string our_line;
  auto ours = [&](int id) -> const std::string& {
    auto written = library::documents::get_library_documents_json_sync(lib.name);
    our_line.assign("{\"id\":").append(std::to_string(id)).append(",\"ok\":");
    if (written) our_line.append(*written->text).append("}");
    return our_line;
  };
  auto conn = platform::sqlite::Connection::open(lib.db.string());
  const std::string sql =
      "SELECT document_id, file_path, title, total_pages FROM document_metadata "
      "WHERE file_path IS NOT NULL AND trim(file_path) != ''";
  const std::string first = ours(1);
  const auto entries = entries_by_id(first);
  Timings t;
  std::string line;
  raw_line(line, *conn, entries, 1, sql, {}, false);
  if (line != first) {
    state.SkipWithError("the raw SELECT makes other bytes than the listing");
  } else {
    auto writer = platform::sqlite::Connection::open(lib.db.string());
    std::size_t commits = 0;
    for (auto _ : state) {
      for (int i = 0; i < kListingCalls; ++i) {
        if (after_commit) {
          commits += writer
                         ->execute_batch("INSERT OR REPLACE INTO library_kv (key, value) VALUES ('bench_commit', '" +
                                         std::to_string(commits) + "')")
                         .ok();
        }
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(ours(i));
        t.ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        t0 = Clock::now();
        raw_line(line, *conn, entries, i, sql, {}, false);
        benchmark::DoNotOptimize(line);
        t.reference.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
    }
  }
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(null);
  vector_db::testing::reset_registry();
  if (!t.ours.empty()) report(state, t, "listing");
}
void BM_ScaleSearchListingInProcess2000(benchmark::State& s) { whole_listing_in_process(s, 2000); }
void BM_ScaleSearchListingInProcess10000(benchmark::State& s) { whole_listing_in_process(s, 10000); }
void BM_ScaleSearchListingInProcessAfterCommit2000(benchmark::State& s) { whole_listing_in_process(s, 2000, true); }
void BM_ScaleSearchListingInProcessAfterCommit10000(benchmark::State& s) { whole_listing_in_process(s, 10000, true); }
BENCHMARK(BM_ScaleSearchListingInProcess2000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScaleSearchListingInProcess10000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScaleSearchListingInProcessAfterCommit2000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScaleSearchListingInProcessAfterCommit10000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);


}  // namespace
