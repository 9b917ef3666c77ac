#include "vector_db/cross_library_search.h"

#include "vector_db/chunk_terms.h"

#include <chrono>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

#include "platform/fs.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "app/app_log.h"
#include "vector_db/candidate_cache.h"
#include "vector_db/chunk_terms.h"
#include "vector_db/connection_cache.h"
#include "vector_db/library_paths.h"
#include "vector_db/lock_order.h"
#include "vector_db/search.h"
#include "vector_db/storage.h"
#include "vector_db/vector_db.h"

namespace vector_db {
namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds since `start`, as text.
std::string ms_since(Clock::time_point start) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// "[1, 2, 3]"
std::string number_list(const std::vector<std::size_t>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(values[i]);
  }
  return out + "]";
}

// The database's file name in the batch's log lines.
std::string batch_db_name(const std::filesystem::path& db_path) {
  std::string name = db_path.filename().string();
  if (name.empty() || !platform::text::is_valid_utf8(name)) return "vector_chunks.sqlite";
  return name;
}

}  // namespace
}  // namespace vector_db

namespace vector_db::cross_library_search {

using platform::err;
using platform::Result;

namespace {

std::vector<std::string> names_of(const LibraryHandles& libs) {
  std::vector<std::string> out;
  out.reserve(libs.size());
  for (const auto& [name, db] : libs) out.push_back(name);
  return out;
}

// What one library's worker hands back: its hits, or the error that ends
// the call. A worker that threw counts as panicked.
struct WorkerOutcome {
  std::optional<Result<std::vector<VectorChunk>>> result;
  bool panicked = false;
};

// Runs `work(i)` for every library: the others on threads of their own,
// all started first, while the calling thread works on the first library;
// then joins them in order. A thread that cannot be started fails the call
// once the started ones have ended.
template <class Work>
Result<std::vector<WorkerOutcome>> run_per_library(std::size_t n, const char* what, Work work) {
  std::vector<WorkerOutcome> outcomes(n);
  auto run = [&outcomes, &work](std::size_t i) {
    try {
      outcomes[i].result.emplace(work(i));
    } catch (...) {
      outcomes[i].panicked = true;
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(n);
  std::optional<std::string> start_error;
  for (std::size_t i = 1; i < n; ++i) {
    auto started = platform::runtime::start_scoped_thread([&run, i] { run(i); });
    if (!started) {
      start_error = std::string("parallel ") + what + ": could not start a library thread: " + started.error();
      break;
    }
    threads.push_back(std::move(*started));
  }
  if (n > 0 && !start_error) run(0);
  for (auto& t : threads) t.join();
  if (start_error) return err(*start_error);
  return outcomes;
}

// Collects the outcomes in name order: the first error (or panic) wins.
Result<LibraryResults> gather(const LibraryHandles& libs, std::vector<WorkerOutcome>& outcomes,
                              const std::string& panic_text) {
  LibraryResults results;
  for (std::size_t i = 0; i < libs.size(); ++i) {
    if (outcomes[i].panicked || !outcomes[i].result) return err(panic_text);
    if (!*outcomes[i].result) return outcomes[i].result->take_error();
    results.insert_or_assign(libs[i].first, std::move(**outcomes[i].result));
  }
  return results;
}

std::vector<std::size_t> hit_counts(const std::vector<std::string>& names, const LibraryResults& results) {
  std::vector<std::size_t> out;
  for (const auto& n : names) {
    auto it = results.find(n);
    out.push_back(it == results.end() ? 0 : it->second.size());
  }
  return out;
}

struct SingleFlight {
  std::mutex lock;
  std::unordered_map<std::string, std::weak_ptr<std::mutex>> keys;
};
SingleFlight& single_flight() {
  static auto* s = new SingleFlight();
  return *s;
}

// ------------------------------------------------------------ one library, hybrid

Result<std::vector<VectorChunk>> compute_hybrid(const std::string& name, const VectorDB& db,
                                                const std::vector<float>& embedding, const std::string& query,
                                                std::size_t depth, bool strict) {
  const std::string label = "[search] library " + platform::fs::debug_quote(name) + ": ";
  app::app_log::app_log_search_trace(label + "ensure_loaded start");
  auto started = Clock::now();
  if (auto r = db.ensure_loaded(); !r) return r.take_error();
  app::app_log::app_log_search_trace(label + "ensure_loaded ok in " + ms_since(started) + "ms");
  started = Clock::now();
  std::optional<std::filesystem::path> disk_path;
  if (db.disk_only()) disk_path = db.db_path();
  auto hits = search::hybrid_search(db.chunks(), std::span<const float>(embedding), query, depth, db.document_store(),
                                    strict, disk_path);
  if (!hits) return hits;
  app::app_log::app_log_search_trace(label + "hybrid_search done in " + ms_since(started) +
                                "ms local_hits=" + std::to_string(hits->size()));
  fill_file_paths(db.db_path(), *hits);
  return hits;
}

// Each library's PDF paths by document id, as far as searches named them,
// kept until the next commit to its database by any connection: a warm
// search reads one commit mark instead of one record per hit. A document
// without a record is not kept (a failed read must not stick), so it is
// looked up again on the next search.
struct KeptPaths {
  connection_cache::CommitMark mark;
  std::unordered_map<std::string, std::string> by_document;
};
struct KeptPathsOfLibraries {
  std::mutex lock;
  std::map<std::filesystem::path, KeptPaths> libraries;
};
KeptPathsOfLibraries& kept_paths() {
  static auto* kept = new KeptPathsOfLibraries();
  return *kept;
}
// Far above the papers of a real library; past it the kept paths start over.
constexpr std::size_t kKeptPathsPerLibrary = 200000;

// Sets `file_path` of each chunk from the records `read(document ids)` finds,
// asking only for the documents whose path is not kept for the library's
// current commit.
template <class Read>
void apply_file_paths(const std::optional<std::filesystem::path>& db_path, std::vector<VectorChunk>& chunks,
                      Read read) {
  if (chunks.empty()) return;
  // Read before the records: a commit in between only makes the next search
  // read them again.
  const auto mark = db_path ? connection_cache::commit_mark(*db_path) : std::nullopt;
  std::vector<std::string> documents;
  auto& kept = kept_paths();
  if (mark) {
    std::lock_guard held(kept.lock);
    KeptPaths& k = kept.libraries[*db_path];
    if (k.mark != *mark) {
      k.by_document.clear();
      k.mark = *mark;
    }
    for (auto& c : chunks) {
      if (auto it = k.by_document.find(c.document_id); it != k.by_document.end()) {
        c.file_path = it->second;
      } else {
        documents.push_back(c.document_id);
      }
    }
    if (documents.empty()) return;
  } else {
    documents.reserve(chunks.size());
    for (const auto& c : chunks) documents.push_back(c.document_id);
  }
  const auto paths = read(documents);
  for (auto& c : chunks) {
    if (auto it = paths.find(c.document_id); it != paths.end()) c.file_path = it->second;
  }
  if (!mark || paths.empty()) return;
  std::lock_guard held(kept.lock);
  KeptPaths& k = kept.libraries[*db_path];
  if (k.mark != *mark) return;
  if (k.by_document.size() + paths.size() > kKeptPathsPerLibrary) k.by_document.clear();
  for (const auto& [id, path] : paths) k.by_document.insert_or_assign(id, path);
}

// A pool's chunks as the library's map holds them: copies of its entries, or
// nothing when the map is not what a search would read (not loaded, kept on
// disk) or lacks one of them.
std::optional<std::vector<VectorChunk>> pool_from_map(const VectorDB& db,
                                                       const std::vector<candidate_cache::CompactCandidate>& pool) {
  if (db.folder_import_append() || db.disk_only()) return std::nullopt;
  const ChunkMap& map = db.chunks();
  std::shared_lock lock(map.lock);
  lock_order::Hold hold(lock_order::Rank::Chunks, lock_order::Mode::Read);
  if (map.chunks.empty()) return std::nullopt;
  std::vector<VectorChunk> out;
  out.reserve(pool.size());
  for (const auto& c : pool) {
    auto it = map.chunks.find(c.id);
    if (it == map.chunks.end()) return std::nullopt;
    out.push_back(it->second);
  }
  return out;
}

// Whether a search of the library now would read it from disk, decided as
// loading would decide it, without loading: the append mode of a folder
// import, else the flag of a loaded map, else the stored count against the
// memory threshold.
bool searched_on_disk(const VectorDB& db, platform::sqlite::Connection& conn) {
  if (db.folder_import_append()) return true;
  {
    const ChunkMap& map = db.chunks();
    std::shared_lock lock(map.lock);
    lock_order::Hold hold(lock_order::Rank::Chunks, lock_order::Mode::Read);
    if (!map.chunks.empty()) return db.disk_only();
  }
  return storage::count_vector_chunks(conn) > storage::max_vector_chunks_memory_threshold();
}

// The chunks of a stored pool, answered as the search that stored it
// answers: rebuilt from the map or the rows (with their vectors where that
// search has them), cut to `depth`, in the answer form, with their PDF
// paths, all over the one connection of the hit. Nothing when a chunk of
// the pool is gone.
std::optional<std::vector<VectorChunk>> answer_from_pool(const VectorDB& db, platform::sqlite::Connection& conn,
                                                         const std::vector<candidate_cache::CompactCandidate>& pool,
                                                         const std::string& query, std::size_t depth) {
  std::optional<std::vector<VectorChunk>> chunks = pool_from_map(db, pool);
  bool on_disk = false;
  if (!chunks) {
    on_disk = searched_on_disk(db, conn);
    auto rows = candidate_cache::hydrate_compact_candidates(conn, pool, true);
    if (!rows || !*rows) return std::nullopt;
    chunks = std::move(**rows);
  }
  if (chunks->size() > depth) chunks->resize(depth);
  // On disk, an answer from the vector alone is in the semantic form; one
  // from keyword hits has vectors only for a long query.
  if (on_disk && !chunks->empty() && !search::answered_from_keyword_hits(query, depth, true, chunks->front())) {
    for (auto& c : *chunks) search::to_semantic_result_form(c);
  } else {
    const bool vectors = !on_disk || !search::is_short_query(query);
    search::ContextCutter contexts(db.document_store(), &conn);
    for (auto& c : *chunks) {
      if (!vectors) c.embedding.clear();
      search::to_hybrid_result_form(c, contexts);
    }
  }
  if (!chunks->empty()) {
    apply_file_paths(db.db_path(), *chunks, [&](const std::vector<std::string>& documents) {
      return storage::get_document_file_paths(conn, documents);
    });
  }
  return chunks;
}

Result<std::vector<VectorChunk>> hybrid_worker(const std::string& name, const VectorDB& db,
                                               const std::vector<float>& embedding, const std::string& query,
                                               std::size_t depth, std::size_t top_k, bool strict) {
  const auto db_path = db.db_path();
  if (!strict || !candidate_cache::enabled() || !db_path) {
    return compute_hybrid(name, db, embedding, query, depth, strict);
  }
  // One connection serves the whole hit: generation, pool, rows, texts, paths.
  auto conn = candidate_cache::open_for_read(*db_path);
  if (!conn) return compute_hybrid(name, db, embedding, query, depth, strict);
  auto read_generation = candidate_cache::read_index_generation_from_connection(*conn);
  if (!read_generation) return compute_hybrid(name, db, embedding, query, depth, strict);
  const std::uint64_t generation = *read_generation;

  const std::string label = "[search] library " + platform::fs::debug_quote(name) + ": ";
  auto key_lock = candidate_cache_single_flight_lock(
      candidate_cache::single_flight_identity(*db_path, generation, query, true, top_k));
  // Held through load, compute and store: a second search of the same pool
  // waits here and then finds it stored.
  std::lock_guard<std::mutex> held(*key_lock);

  std::uint64_t min_depth = std::max<std::uint64_t>(depth, top_k);
  std::optional<std::vector<VectorChunk>> answer;
  for (;;) {
    auto pool = candidate_cache::load_compact_pool(*conn, generation, query, true, min_depth);
    if (!pool) {
      app::app_log::app_log(label + "candidate cache read degraded to miss: " + pool.error());
      break;
    }
    if (*pool) {
      answer = answer_from_pool(db, *conn, **pool, query, depth);
      if (answer) break;
    }
    if (min_depth == top_k) break;
    min_depth = top_k;
  }
  if (answer) {
    app::app_log::app_log_search_trace(label + "candidate cache hit generation=" + std::to_string(generation) +
                                  " min_depth=" + std::to_string(min_depth) + " hits=" + std::to_string(answer->size()));
    return std::move(*answer);
  }

  auto hits = compute_hybrid(name, db, embedding, query, depth, strict);
  if (!hits) return hits;
  auto stored = candidate_cache::store_candidate_pool(*db_path, generation, query, strict, depth, *hits);
  if (!stored) {
    app::app_log::app_log(label + "candidate cache write ignored: " + stored.error());
  } else if (*stored) {
    app::app_log::app_log_search_trace(label + "candidate cache stored generation=" + std::to_string(generation) +
                                  " depth=" + std::to_string(depth) + " hits=" + std::to_string(hits->size()));
  } else {
    app::app_log::app_log_search_trace(label + "candidate cache skipped after generation changed");
  }
  return hits;
}

Result<std::vector<VectorChunk>> keyword_worker(const std::string& name, const VectorDB& db, const std::string& query,
                                                std::size_t depth) {
  const std::string label = "[search] keyword lib " + platform::fs::debug_quote(name) + ": ";
  auto started = Clock::now();
  if (auto r = db.ensure_loaded(); !r) return r.take_error();
  app::app_log::app_log_search_trace(label + "ensure_loaded " + ms_since(started) + "ms");
  started = Clock::now();
  std::optional<std::filesystem::path> disk_path;
  if (db.disk_only()) disk_path = db.db_path();
  auto hits = search::hybrid_search(db.chunks(), std::nullopt, query, depth, db.document_store(), true, disk_path);
  if (!hits) return hits;
  app::app_log::app_log_search_trace(label + "keyword_search " + ms_since(started) +
                                "ms local_hits=" + std::to_string(hits->size()));
  fill_file_paths(db.db_path(), *hits);
  return hits;
}

}  // namespace

// ------------------------------------------------------------ selection, depth, merge

Result<LibraryHandles> vector_dbs_for_selected_libraries(const std::vector<std::string>& names) {
  auto manager = get_vector_db_manager();
  LibraryHandles out;
  std::vector<std::string> missing;
  {
    std::shared_lock lock(manager->lock);
    lock_order::Hold hold(lock_order::Rank::Registry, lock_order::Mode::Read);
    for (const auto& name : names) {
      auto it = manager->libraries.find(name);
      if (it == manager->libraries.end()) {
        missing.push_back(name);
      } else {
        out.emplace_back(name, it->second);
      }
    }
  }
  if (!missing.empty()) {
    app::app_log::app_log("[search] selected libraries missing from manager (skipped): " + debug_list(missing));
  }
  return out;
}

std::size_t per_library_depth(std::size_t top_k, std::size_t n_names) {
  const std::size_t n = std::max<std::size_t>(n_names, 1);
  if (n == 1) return top_k;
  std::size_t product = 0;
  if (__builtin_mul_overflow(top_k, n, &product)) return kMultiLibraryDepthCap;
  return std::min(product, kMultiLibraryDepthCap);
}

std::vector<VectorChunk> merge_across_libraries_chunks(const std::vector<std::string>& names, LibraryResults results,
                                                       std::size_t top_k) {
  std::vector<VectorChunk> out;
  if (names.empty() || top_k == 0) return out;
  std::vector<std::deque<VectorChunk>> queues;
  for (const auto& name : names) {
    auto node = results.extract(name);
    if (node.empty()) continue;
    queues.emplace_back(std::make_move_iterator(node.mapped().begin()), std::make_move_iterator(node.mapped().end()));
  }
  for (;;) {
    bool took = false;
    for (auto& q : queues) {
      if (out.size() >= top_k) return out;
      if (q.empty()) continue;
      out.push_back(std::move(q.front()));
      q.pop_front();
      took = true;
    }
    if (!took || out.size() >= top_k) return out;
  }
}

std::shared_ptr<std::mutex> candidate_cache_single_flight_lock(const std::string& identity) {
  auto& sf = single_flight();
  std::lock_guard<std::mutex> lock(sf.lock);
  if (sf.keys.size() > 4000) std::erase_if(sf.keys, [](const auto& e) { return e.second.expired(); });
  auto& slot = sf.keys[identity];
  if (auto live = slot.lock()) return live;
  auto fresh = std::make_shared<std::mutex>();
  slot = fresh;
  return fresh;
}

void fill_file_paths(const std::optional<std::filesystem::path>& db_path, std::vector<VectorChunk>& chunks) {
  if (!db_path || chunks.empty()) return;
  apply_file_paths(db_path, chunks, [&](const std::vector<std::string>& documents) {
    if (auto leased = connection_cache::lease(*db_path); leased && *leased) {
      return storage::get_document_file_paths((*leased)->conn(), documents);
    }
    return storage::get_document_file_paths(db_path, documents);
  });
}

// ------------------------------------------------------------ entry points

namespace {

// The words that tell the two searches apart in threads and log lines.
struct SearchKind {
  const char* thread;   // "hybrid_search"
  const char* entry;    // "search_across_libraries (hybrid)"
  const char* diag;     // "hybrid"
};

// Selects the libraries, searches each on its own thread with
// `worker(name, handle, depth)`, and merges their hits in turns.
template <class Worker>
Result<std::vector<VectorChunk>> search_each_library(const SearchKind& kind, const std::string& query,
                                                     std::size_t top_k, const std::vector<std::string>& names,
                                                     Worker worker) {
  const auto started = Clock::now();
  app::app_log::app_log_search_trace(std::string("[search] ") + kind.entry + " start libraries=" + debug_list(names) +
                                " top_k=" + std::to_string(top_k) +
                                " query_len=" + std::to_string(platform::text::char_count(query)));
  auto libs = vector_dbs_for_selected_libraries(names);
  if (!libs) return libs.take_error();
  const std::vector<std::string> selected = names_of(*libs);
  const std::size_t n = std::max<std::size_t>(names.size(), 1);
  const std::size_t depth = per_library_depth(top_k, names.size());

  auto outcomes = run_per_library(libs->size(), kind.thread, [&](std::size_t i) {
    const auto& [name, db] = (*libs)[i];
    return worker(name, db, depth);
  });
  if (!outcomes) return outcomes.take_error();
  auto results = gather(*libs, *outcomes, std::string("parallel ") + kind.thread + " library thread panicked");
  if (!results) return results.take_error();

  const std::string diag = std::string("[search][multi_lib_diag] ") + kind.diag;
  if (app::app_log::multi_lib_search_diag_enabled()) {
    app::app_log::app_log(diag + " pre-merge top_k=" + std::to_string(top_k) + " per_lib_top_k=" + std::to_string(depth) +
                     " n_libs=" + std::to_string(n) + " libraries=" + debug_list(selected) +
                     " local_hits_each=" + number_list(hit_counts(selected, *results)));
  }
  auto merged = merge_across_libraries_chunks(selected, std::move(*results), top_k);
  if (app::app_log::multi_lib_search_diag_enabled()) {
    app::app_log::app_log(diag + " merged_hits=" + std::to_string(merged.size()) + " floor_rounds=" +
                     std::to_string(top_k / n) + " (output cap top_k=" + std::to_string(top_k) + ")");
  }
  app::app_log::app_log_search_trace(std::string("[search] ") + kind.entry + " done in " + ms_since(started) +
                                "ms merged_hits=" + std::to_string(merged.size()));
  return merged;
}

}  // namespace

Result<std::vector<VectorChunk>> search_across_libraries(std::vector<float> embedding, std::string query,
                                                         std::size_t top_k, std::vector<std::string> names,
                                                         bool strict) {
  static constexpr SearchKind kHybrid{"hybrid_search", "search_across_libraries (hybrid)", "hybrid"};
  return search_each_library(kHybrid, query, top_k, names,
                             [&](const std::string& name, const VectorDB& db, std::size_t depth) {
                               return hybrid_worker(name, db, embedding, query, depth, top_k, strict);
                             });
}

Result<std::vector<VectorChunk>> search_across_libraries_keyword_only(std::string query, std::size_t top_k,
                                                                      std::vector<std::string> names) {
  static constexpr SearchKind kKeyword{"keyword_search", "search_across_libraries_keyword_only", "keyword_only"};
  return search_each_library(kKeyword, query, top_k, names,
                             [&](const std::string& name, const VectorDB& db, std::size_t depth) {
                               return keyword_worker(name, db, query, depth);
                             });
}

// ------------------------------------------------------------ keyword batch

std::uint64_t keyword_batch_chunk_cap(std::size_t n_queries) {
  constexpr std::uint64_t kGlobalMax = 2'500'000;
  if (n_queries < 9) return kGlobalMax;
  std::uint64_t cap = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(n_queries), std::uint64_t{24'000}, &cap) ||
      __builtin_add_overflow(cap, std::uint64_t{150'000}, &cap)) {
    return kGlobalMax;
  }
  return std::min(cap, kGlobalMax);
}

namespace {

// The disk pass of one library: every query's hits in one read of the rows,
// then each query's best `depth` into its result map.
Result<void> keyword_batch_disk_pass(const std::string& name, const std::filesystem::path& db_path,
                                     const std::vector<std::string>& queries, std::size_t depth, bool strict,
                                     std::vector<LibraryResults>& per_query) {
  const std::size_t nq = queries.size();
  std::vector<search::HybridKeywordScratch> matchers;
  matchers.reserve(nq);
  for (const auto& q : queries) {
    auto m = search::build_hybrid_keyword_scratch(q, strict, depth, nq);
    if (!m) return m.take_error();
    matchers.push_back(std::move(*m));
  }
  std::vector<std::vector<ScoredChunk>> buffers(nq);
  if (auto r = search::collect_keyword_hits_disk_multi(db_path, matchers, buffers, keyword_batch_chunk_cap(nq)); !r) {
    return r;
  }
  for (std::size_t i = 0; i < nq; ++i) {
    search::sort_by_score(buffers[i]);
    if (buffers[i].size() > depth) buffers[i].resize(depth);
    std::vector<VectorChunk> hits;
    hits.reserve(buffers[i].size());
    for (auto& [score, chunk] : buffers[i]) {
      chunk.embedding.clear();
      hits.push_back(std::move(chunk));
    }
    fill_file_paths(db_path, hits);
    per_query[i].insert_or_assign(name, std::move(hits));
  }
  return {};
}

}  // namespace

Result<std::vector<std::vector<VectorChunk>>> search_across_libraries_keyword_batch(
    const std::vector<std::string>& queries, std::size_t top_k, const std::vector<std::string>& names, bool strict) {
  if (queries.empty()) return std::vector<std::vector<VectorChunk>>{};
  const auto started = Clock::now();
  auto libs = vector_dbs_for_selected_libraries(names);
  if (!libs) return libs.take_error();
  const std::vector<std::string> selected = names_of(*libs);
  const std::size_t depth = per_library_depth(top_k, names.size());
  std::vector<LibraryResults> per_query(queries.size());

  for (const auto& [name, db] : *libs) {
    if (auto r = db.ensure_loaded(); !r) return r.take_error();
    if (db.disk_only() && db.db_path()) {
      if (auto r = keyword_batch_disk_pass(name, *db.db_path(), queries, depth, strict, per_query); !r) {
        return r.take_error();
      }
      continue;
    }
    // Libraries in memory match strictly, whatever the batch asked.
    for (std::size_t i = 0; i < queries.size(); ++i) {
      auto hits = search::hybrid_search(db.chunks(), std::nullopt, queries[i], depth, db.document_store(), true,
                                        std::nullopt);
      if (!hits) return hits.take_error();
      for (auto& c : *hits) c.embedding.clear();
      fill_file_paths(db.db_path(), *hits);
      per_query[i].insert_or_assign(name, std::move(*hits));
    }
  }

  std::vector<std::vector<VectorChunk>> out;
  out.reserve(queries.size());
  std::size_t nonzero = 0;
  std::vector<std::size_t> lengths;
  for (auto& results : per_query) {
    auto merged = merge_across_libraries_chunks(selected, std::move(results), top_k);
    for (auto& c : merged) c.embedding.clear();
    if (!merged.empty()) ++nonzero;
    if (lengths.size() < 16) lengths.push_back(merged.size());
    out.push_back(std::move(merged));
  }
  app::app_log::app_log("[search] keyword_batch done in " + ms_since(started) + "ms n_queries=" +
                   std::to_string(queries.size()) + " n_libs_requested=" +
                   std::to_string(std::max<std::size_t>(names.size(), 1)) + " n_libs_scanned=" +
                   std::to_string(selected.size()) + " libs=" + debug_list(selected) + " merged_nonzero=" +
                   std::to_string(nonzero) + "/" + std::to_string(queries.size()) +
                   " sample_lens_head_16=" + number_list(lengths) + " (no semantic fallback)");
  return out;
}

namespace testing {
std::size_t single_flight_entries() {
  auto& sf = single_flight();
  std::lock_guard<std::mutex> lock(sf.lock);
  return sf.keys.size();
}
}  // namespace testing

}  // namespace vector_db::cross_library_search

namespace vector_db::search {

using platform::Result;

namespace {
// One index expression for a batch: every query's phrases joined by OR.
// Nothing when some query cannot be narrowed down by the index.
std::optional<std::string> batch_match_expression(const std::vector<HybridKeywordScratch>& matchers) {
  std::string joined;
  for (const auto& m : matchers) {
    auto expr = chunk_terms::match_expression(m);
    if (!expr) return std::nullopt;
    if (expr->empty()) continue;
    if (!joined.empty()) joined += " OR ";
    joined += *expr;
  }
  return joined;
}
}  // namespace

Result<void> collect_keyword_hits_disk_multi(const std::filesystem::path& db_path,
                                             const std::vector<HybridKeywordScratch>& matchers,
                                             std::vector<std::vector<ScoredChunk>>& buffers, std::uint64_t chunk_cap) {
  constexpr std::uint64_t kProgressEvery = 250'000;
  constexpr std::uint64_t kScanLineEvery = 1'000'000;
  const std::size_t nq = matchers.size();
  const std::string nq_text = std::to_string(nq);
  const std::string db_name = batch_db_name(db_path);
  const auto started = Clock::now();
  app::app_log::app_log_search_timing("[search_timing] collect_keyword_hits_disk_multi sqlite_scan_begin db=" + db_name +
                                 " n_queries=" + nq_text + " (progress every " + std::to_string(kProgressEvery) +
                                 " chunks; cap " + std::to_string(chunk_cap) + " global_max 2500000)");
  auto full = [&](std::size_t i) { return matchers[i].is_full(buffers[i]); };
  auto all_full = [&] {
    for (std::size_t i = 0; i < nq; ++i) {
      if (!full(i)) return false;
    }
    return true;
  };
  auto counts = [&] {
    std::size_t any = 0, at_cap = 0;
    for (std::size_t i = 0; i < nq; ++i) {
      any += buffers[i].empty() ? 0 : 1;
      at_cap += full(i) ? 1 : 0;
    }
    return " queries_with_any_hit=" + std::to_string(any) + "/" + nq_text + " queries_at_keyword_cap=" +
           std::to_string(at_cap) + "/" + nq_text;
  };

  std::uint64_t scanned = 0;
  auto visit = [&](VectorChunk chunk) {
    if (all_full()) return storage::ScanControl::Stop;
    ++scanned;
    if (scanned % kProgressEvery == 0 && app::app_log::search_timing_logs_enabled()) {
      app::app_log::app_log("[search_timing] collect_keyword_hits_disk_multi sqlite_scan_progress chunks_scanned=" +
                       std::to_string(scanned) + " elapsed_ms=" + ms_since(started) + counts());
    }
    if (scanned % kScanLineEvery == 0) {
      app::app_log::app_log("[search] hybrid_batch_keyword_scan chunks_scanned=" + std::to_string(scanned) +
                       " elapsed_ms=" + ms_since(started) + counts());
    }
    // The lower-cased view is made once, and only when some query may hit.
    std::optional<hybrid_keyword_scratch::ChunkKeywordLowerCache> view;
    for (std::size_t i = 0; i < nq; ++i) {
      if (full(i) || !matchers[i].may_hit_raw(chunk)) continue;
      if (!view) view = hybrid_keyword_scratch::ChunkKeywordLowerCache::from_chunk_light(chunk);
      matchers[i].process_chunk_cached(chunk, *view, view->content_lower(), buffers[i]);
    }
    if (all_full()) return storage::ScanControl::Stop;
    if (scanned >= chunk_cap) {
      app::app_log::app_log("[search] hybrid disk batch: keyword scan stopped at " + std::to_string(chunk_cap) +
                       " chunks (cap, n_queries=" + nq_text + ")");
      return storage::ScanControl::Stop;
    }
    return storage::ScanControl::Continue;
  };
  // The terms index names the rows any of the queries may hit, in storage
  // order; the matchers decide them as the scan would. Past the row cap the
  // scan's own stop decides, so only the scan serves there.
  bool indexed = false;
  if (auto expr = batch_match_expression(matchers)) {
    auto rows = storage::count_vector_chunks(db_path);
    if (rows && *rows < chunk_cap) {
      auto found = storage::for_each_candidate_chunk(db_path, *expr, visit);
      if (!found) return found.take_error();
      indexed = *found;
    }
  }
  if (!indexed) {
    if (auto streamed = storage::for_each_vector_chunk_no_embedding(db_path, visit); !streamed) return streamed;
  }

  std::size_t nonzero = 0, longest = 0;
  for (const auto& b : buffers) {
    nonzero += b.empty() ? 0 : 1;
    longest = std::max(longest, b.size());
  }
  std::vector<std::size_t> head;
  for (std::size_t i = 0; i < nq && i < 16; ++i) head.push_back(buffers[i].size());
  app::app_log::app_log("[search] hybrid_batch_keyword_pass_done db=" + db_name + " n_queries=" + nq_text +
                   " chunks_scanned=" + std::to_string(scanned) + " keyword_hit_buffers_nonzero=" +
                   std::to_string(nonzero) + "/" + nq_text + " max_hits_one_query=" + std::to_string(longest) +
                   " sample_lens_head_16=" + number_list(head));
  app::app_log::app_log_search_timing("[search_timing] collect_keyword_hits_disk_multi sqlite_scan_ms=" +
                                 ms_since(started) + " chunks_scanned=" +
                                 std::to_string(scanned) + " n_queries=" + nq_text + " keyword_buffers_nonzero=" +
                                 std::to_string(nonzero) + "/" + nq_text);
  return {};
}

}  // namespace vector_db::search
