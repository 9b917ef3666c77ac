/*
 * Answers search requests over the paper libraries and does the upkeep of the default database. A
 * search settles which libraries it covers, and for meaning-based matching turns the query into an
 * embedding; the searches across libraries wait for one of a few shared permits and do their
 * database work as a blocking job. The registry of open libraries is shared state: names and
 * handles are copied out under its read lock, which is released before any database is read. The
 * remaining calls read a document's chunks or context, and load, fill, count or clear databases.
 */
#include "library/search.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <variant>

#include "embedding/embedding.h"
#include "platform/json.h"
#include "platform/runtime.h"
#include "platform/sqlite.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "app/app_log.h"
#include "vector_db/cross_library_search.h"
#include "vector_db/lock_order.h"
#include "vector_db/storage.h"
#include "vector_db/vector_db.h"

namespace library::search {

using platform::err;
using platform::Result;
using app::app_log::app_log;
using app::app_log::app_log_search_trace;
using Clock = std::chrono::steady_clock;
namespace cls = vector_db::cross_library_search;

namespace {

// Whole milliseconds, cut off and not rounded: 1.9 ms reads "1". The steady clock keeps the figure
// from jumping when the system time is changed.
std::string ms_since(Clock::time_point start) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

const char* bool_text(bool b) { return b ? "true" : "false"; }

// Where a search goes: the caller gave an empty list, a list of libraries to
// search, or nothing is registered at all.
struct EmptyGiven {};
// Kept apart from EmptyGiven because hybrid_search treats them differently: an empty list from the
// caller finds nothing, while an empty registry leads to the default database.
struct NothingRegistered {};
using Resolution = std::variant<EmptyGiven, std::vector<std::string>, NothingRegistered>;

// The caller's list comes first, then the stored selection, then every registered library. An
// empty list from the caller is final and does not fall back to the selection. Given names pass
// through as they are, without a check that they are registered.
Result<Resolution> resolve_libraries(std::optional<std::vector<std::string>> given) {
  if (given) {
    if (given->empty()) return Resolution(EmptyGiven{});
    return Resolution(std::move(*given));
  }
  auto selected = vector_db::get_selected_libraries();
  if (!selected) return selected.take_error();
  if (!selected->empty()) return Resolution(std::move(*selected));
  std::vector<std::string> registered;
  {
    auto manager = vector_db::get_vector_db_manager();
    std::shared_lock lock(manager->lock);
    // Declared after the lock, so it is destroyed before the lock is released; the order marker
    // never outlasts the lock it stands for.
    vector_db::lock_order::Hold hold(vector_db::lock_order::Rank::Registry, vector_db::lock_order::Mode::Read);
    for (const auto& [name, db] : manager->libraries) registered.push_back(name);
  }
  if (!registered.empty()) return Resolution(std::move(registered));
  return Resolution(NothingRegistered{});
}

// Runs a search on the blocking pool; a job that could not run or threw
// becomes "{what} spawn_blocking: {cause}".
template <class F>
auto on_blocking_pool(const char* what, F job) -> decltype(job()) {
  // Failure has two layers. The outer result tells whether the job ran at all and gets the prefix
  // here; the inner one is the job's own result and passes on with its text unchanged. The job
  // must therefore return a Result type.
  auto joined = platform::runtime::run_blocking(std::move(job));
  if (!joined) return err(std::string(what) + " spawn_blocking: " + joined.error());
  return std::move(joined).value();
}

// The answer holds for the moment of the call only, since the lock is released on return.
bool registered(const std::string& name) {
  auto manager = vector_db::get_vector_db_manager();
  std::shared_lock lock(manager->lock);
  vector_db::lock_order::Hold hold(vector_db::lock_order::Rank::Registry, vector_db::lock_order::Mode::Read);
  return manager->libraries.count(name) > 0;
}

}  // namespace

// One set of three permits serves the hybrid, keyword and batch searches together, so a long batch
// also delays the others. The object is never deleted, so threads still running at process exit do
// not meet a destroyed semaphore.
platform::runtime::FairSemaphore& hybrid_search_semaphore() {
  static auto* s = new platform::runtime::FairSemaphore(3);
  return *s;
}

// ------------------------------------------------------------ hybrid, keyword, batch, semantic

Result<std::vector<VectorChunk>> hybrid_search(std::string query, std::optional<std::uint64_t> top_k_arg,
                                               std::optional<std::vector<std::string>> library_names,
                                               std::optional<bool> strict_arg) {
  // Embeds the query once and searches all chosen libraries with the same vector. Without a
  // registered library it takes the second path and asks the default database handle. Matching is
  // not strict unless the caller asks for it.
  const auto started = Clock::now();
  const std::size_t top_k = top_k_arg.value_or(kDefaultTopK);
  const bool strict = strict_arg.value_or(false);
  app_log_search_trace("[search] hybrid_search start top_k=" + std::to_string(top_k) + " strict=" + bool_text(strict) +
                       " query_len=" + std::to_string(platform::text::char_count(query)));
  auto resolved = resolve_libraries(std::move(library_names));
  if (!resolved) return resolved.take_error();
  // Answered before the permit and the embedding, so a request without libraries neither waits nor
  // computes anything.
  if (std::holds_alternative<EmptyGiven>(*resolved)) {
    app_log_search_trace("[search] hybrid_search early exit: empty library_names");
    return std::vector<VectorChunk>{};
  }

  if (auto* names = std::get_if<std::vector<std::string>>(&*resolved)) {
    app_log_search_trace("[search] hybrid_search libraries=" + vector_db::debug_list(*names) + " (resolved in " +
                         ms_since(started) + "ms)");
    // The permit is a local and lasts to the end of the function, so it covers the embedding as
    // well as the search. With three calls under way, a fourth waits here.
    auto permit = hybrid_search_semaphore().acquire();
    app_log_search_trace("[search] hybrid_search semaphore acquired");
    const auto embed_started = Clock::now();
    auto vec = embedding::generate_embedding(query);
    // Without a vector the whole search fails; it does not fall back to keywords alone.
    if (!vec) return vec.take_error();
    app_log_search_trace("[search] hybrid_search embedding done in " + ms_since(embed_started) + "ms");
    app_log_search_trace("[search] hybrid_search spawn_blocking search_across_libraries");
    // The closure owns copies of everything it uses, because names points into the local
    // resolution. It is mutable so that it can move those copies on into the search.
    auto found = on_blocking_pool("hybrid_search", [vec = std::move(*vec), query, top_k, names = *names, strict]() mutable {
      return cls::search_across_libraries(std::move(vec), std::move(query), top_k, std::move(names), strict);
    });
    if (found) {
      app_log_search_trace("[search] hybrid_search done total=" + ms_since(started) +
                           "ms hits=" + std::to_string(found->size()));
    }
    return found;
  }

  app_log_search_trace("[search] hybrid_search single default DB path: acquire semaphore then embed+search");
  // The NothingRegistered case is the only one left at this point. It takes a permit from the same
  // set, so the limit holds for both paths.
  auto permit = hybrid_search_semaphore().acquire();
  app_log_search_trace("[search] hybrid_search semaphore acquired (default DB)");
  const auto embed_started = Clock::now();
  auto vec = embedding::generate_embedding(query);
  if (!vec) return vec.take_error();
  app_log_search_trace("[search] hybrid_search embedding done in " + ms_since(embed_started) + "ms (default DB)");
  auto found = on_blocking_pool("hybrid_search", [vec = std::move(*vec), query, top_k, strict] {
    // The holder is fetched inside the job and stays alive for the whole call. The span below it
    // views the vector owned by the closure, which also lasts until the job ends.
    auto holder = vector_db::get_vector_db();
    return holder->db.hybrid_search(std::span<const float>(vec), query, top_k, strict);
  });
  if (!found) {
    app_log("[search] hybrid_search finished with error after " + ms_since(started) + "ms");
    return found;
  }
  app_log_search_trace("[search] hybrid_search done (default DB) total=" + ms_since(started) +
                       "ms hits=" + std::to_string(found->size()));
  return found;
}

// Needs no embedding. With nothing registered it answers with an empty list, where hybrid_search
// would turn to the default database.
Result<std::vector<VectorChunk>> keyword_search(std::string query, std::optional<std::uint64_t> top_k_arg,
                                                std::optional<std::vector<std::string>> library_names) {
  const auto started = Clock::now();
  const std::size_t top_k = top_k_arg.value_or(kDefaultTopK);
  app_log_search_trace("[search] keyword_search start top_k=" + std::to_string(top_k) +
                       " query_len=" + std::to_string(platform::text::char_count(query)));
  auto resolved = resolve_libraries(std::move(library_names));
  if (!resolved) return resolved.take_error();
  if (std::holds_alternative<EmptyGiven>(*resolved)) {
    app_log_search_trace("[search] keyword_search early exit: empty library_names");
    return std::vector<VectorChunk>{};
  }
  if (std::holds_alternative<NothingRegistered>(*resolved)) {
    app_log_search_trace("[search] keyword_search early exit: no libraries registered");
    return std::vector<VectorChunk>{};
  }
  auto names = std::get<std::vector<std::string>>(std::move(*resolved));
  app_log_search_trace("[search] keyword_search libraries=" + vector_db::debug_list(names));
  auto permit = hybrid_search_semaphore().acquire();
  app_log_search_trace("[search] keyword_search semaphore acquired, spawn_blocking");
  auto found = on_blocking_pool("keyword_search", [query = std::move(query), top_k, names = std::move(names)]() mutable {
    return cls::search_across_libraries_keyword_only(std::move(query), top_k, std::move(names));
  });
  if (found) {
    app_log_search_trace("[search] keyword_search done total=" + ms_since(started) +
                         "ms hits=" + std::to_string(found->size()));
  }
  return found;
}

// Runs many keyword queries under a single permit and in one blocking job. Strict matching is the
// default here, the opposite of hybrid_search.
Result<std::vector<std::vector<VectorChunk>>> keyword_search_batch(std::vector<std::string> queries,
                                                                   std::optional<std::uint64_t> top_k_arg,
                                                                   std::optional<std::vector<std::string>> library_names,
                                                                   std::optional<bool> strict_arg) {
  const auto started = Clock::now();
  const std::size_t top_k = top_k_arg.value_or(kDefaultTopK);
  const bool strict = strict_arg.value_or(true);
  std::vector<std::string> cleaned;
  for (const auto& q : queries) {
    // Queries are trimmed and blank ones dropped before the limit is applied, so blanks do not use
    // up places. Since they leave no gap, positions in the answer follow the kept queries, not the
    // list the caller sent.
    std::string_view t = platform::text::trim(q);
    if (!t.empty()) cleaned.emplace_back(t);
  }
  if (cleaned.size() > kMaxBatchQueries) {
    app_log("[search] keyword_search_batch truncating n=" + std::to_string(cleaned.size()) + " to " +
            std::to_string(kMaxBatchQueries));
    // The first kMaxBatchQueries queries are kept and the rest are dropped with a log line; the
    // caller gets no error.
    cleaned.resize(kMaxBatchQueries);
  }
  app_log_search_trace("[search] keyword_search_batch start n=" + std::to_string(cleaned.size()) +
                       " top_k=" + std::to_string(top_k) + " strict=" + bool_text(strict));
  if (cleaned.empty()) return std::vector<std::vector<VectorChunk>>{};

  auto resolved = resolve_libraries(std::move(library_names));
  if (!resolved) return resolved.take_error();
  if (!std::holds_alternative<std::vector<std::string>>(*resolved)) {
    // An empty list from the caller and an empty registry end alike here: one empty result per
    // kept query. The queries "a", " " and "b" give two empty lists.
    return std::vector<std::vector<VectorChunk>>(cleaned.size());
  }
  auto names = std::get<std::vector<std::string>>(std::move(*resolved));
  // Read before names is moved into the closure below, after which its size could no longer be
  // relied on.
  const std::size_t n_libs = names.size();
  auto permit = hybrid_search_semaphore().acquire();
  auto found = on_blocking_pool("keyword_search_batch", [cleaned, top_k, names = std::move(names), strict] {
    return cls::search_across_libraries_keyword_batch(cleaned, top_k, names, strict);
  });
  if (found) {
    app_log("[search] keyword_search_batch done total=" + ms_since(started) + "ms n_queries=" +
            std::to_string(found->size()) + " n_libs=" + std::to_string(n_libs));
  }
  return found;
}

// Searches the default database only, without looking at the selection. It takes no permit and
// runs both the embedding and the search on the calling thread.
Result<std::vector<VectorChunk>> semantic_search(std::string query, std::optional<std::uint64_t> top_k_arg) {
  const auto started = Clock::now();
  const std::size_t top_k = top_k_arg.value_or(kDefaultTopK);
  app_log_search_trace("[search] semantic_search start top_k=" + std::to_string(top_k) +
                       " query_len=" + std::to_string(platform::text::char_count(query)));
  auto vec = embedding::generate_embedding(query);
  if (!vec) return vec.take_error();
  app_log_search_trace("[search] semantic_search embedding done in " + ms_since(started) + "ms");
  auto holder = vector_db::get_vector_db();
  const auto search_started = Clock::now();
  auto found = holder->db.semantic_search(*vec, top_k);
  if (!found) return found;
  app_log_search_trace("[search] semantic_search done total=" + ms_since(started) + "ms vec_search=" +
                       ms_since(search_started) + "ms hits=" + std::to_string(found->size()));
  return found;
}

// ------------------------------------------------------------ evidence, context

void write_json(std::string& out, const DocumentEvidenceChunk& c) {
  platform::json::ObjectWriter(out)
      .field("id", c.id)
      .field("documentId", c.document_id)
      .field("content", c.content)
      .field("pageNumber", c.page_number)
      .field("chunkIndex", c.chunk_index)
      .end();
}

// Reads in page order and, within a page, in chunk order. A document with more than 1200 chunks is
// cut off after the first 1200 in that order, without a sign to the caller.
Result<std::vector<DocumentEvidenceChunk>> read_document_evidence_chunks(platform::sqlite::Connection& conn,
                                                                       const std::string& document_id) {
  auto st = conn.prepare(
      "SELECT id, document_id, content, page_number, chunk_index FROM vector_chunks WHERE document_id = ?1 "
      "ORDER BY page_number, chunk_index LIMIT 1200");
  if (!st) return err("Prepare document evidence: " + st.error());
  if (auto r = st->bind_text(1, document_id); !r) return err("Query document evidence: " + r.error());
  std::vector<DocumentEvidenceChunk> out;
  for (;;) {
    // A row that cannot be stepped to is a row that cannot be read.
    auto row = st->step();
    if (!row) return err("Read document evidence: " + row.error());
    // A step has three outcomes: an error, handled above, false once the rows have run out, and
    // true for a row to read. A document without rows therefore gives an empty list and not an
    // error.
    if (!*row) return out;
    DocumentEvidenceChunk c;
    // The pointers stand in the order of the first three columns of the SELECT, so the column
    // number picks the target. Changing the column list means changing this array and the numbers
    // 3 and 4 below.
    std::string* texts[] = {&c.id, &c.document_id, &c.content};
    for (int col = 0; col < 3; ++col) {
      auto t = st->get_text(col);
      // One unreadable value fails the whole call, and the rows already gathered are discarded, so
      // a caller never takes a partial document for a full one.
      if (!t) return err("Read document evidence: " + t.error());
      *texts[col] = std::move(*t);
    }
    auto page = st->get_u32(3);
    if (!page) return err("Read document evidence: " + page.error());
    auto index = st->get_u32(4);
    if (!index) return err("Read document evidence: " + index.error());
    c.page_number = *page;
    c.chunk_index = *index;
    out.push_back(std::move(c));
  }
}

// Tries the libraries in the order given and answers with the rows of the first one that has the
// document; rows from several libraries are never joined.
Result<std::vector<DocumentEvidenceChunk>> get_document_evidence_chunks(std::string document_id,
                                                                      std::vector<std::string> library_names) {
  if (platform::text::trim(document_id).empty() || library_names.empty()) return std::vector<DocumentEvidenceChunk>{};
  std::vector<vector_db::VectorDB> handles;
  {
    auto manager = vector_db::get_vector_db_manager();
    std::shared_lock lock(manager->lock);
    vector_db::lock_order::Hold hold(vector_db::lock_order::Rank::Registry, vector_db::lock_order::Mode::Read);
    for (const auto& name : library_names) {
      // Handles are copied so that the registry lock is free again before any file is opened.
      // Names that are not registered are passed over.
      if (auto it = manager->libraries.find(name); it != manager->libraries.end()) handles.push_back(it->second);
    }
  }
  for (const auto& db : handles) {
    auto path = db.db_path();
    // A handle without a database path has no file to read and is skipped.
    if (!path) continue;
    auto conn = vector_db::storage::get_connection(path);
    // A database that fails to open ends the call, even if a later library in the list might have
    // held the document.
    if (!conn) return err("Open evidence database: " + conn.error());
    auto rows = read_document_evidence_chunks(*conn, document_id);
    if (!rows) return rows.take_error();
    if (!rows->empty()) return rows;
  }
  return std::vector<DocumentEvidenceChunk>{};
}

// The answer is three strings in fixed order: the text before, the span itself and the text after.
// Each side falls back to 5 on its own, so before = 2 with no after asks for 2 and 5.
Result<std::vector<std::string>> get_chunk_context(std::string document_id, std::uint64_t start_index,
                                                   std::uint64_t end_index, std::optional<std::uint64_t> context_before,
                                                   std::optional<std::uint64_t> context_after) {
  auto holder = vector_db::get_vector_db();
  auto cut = holder->db.document_store().extract_context(document_id, start_index, end_index,
                                                         context_before.value_or(5), context_after.value_or(5));
  if (!cut) return cut.take_error();
  // The names refer to parts of cut and are not copies, so the moves below take the strings out of
  // it.
  auto& [before, span, after] = *cut;
  return std::vector<std::string>{std::move(before), std::move(span), std::move(after)};
}

// ------------------------------------------------------------ upkeep of the legacy library

Result<void> store_chunks(std::vector<chunking::Chunk> chunks, std::vector<std::vector<float>> embeddings) {
  // Chunk i is stored with embedding i, so a difference in length would leave a chunk without a
  // vector or pair it wrongly.
  if (chunks.size() != embeddings.size()) return err("Chunks and embeddings must have the same length");
  std::vector<VectorChunk> records;
  records.reserve(chunks.size());
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    chunking::Chunk& c = chunks[i];
    VectorChunk v;
    // The document id is derived from the chunk id, so this must come before the next line moves
    // that id away.
    v.document_id = vector_db::document_id_from_chunk_id(c.id);
    v.id = std::move(c.id);
    v.content = std::move(c.content);
    v.page_number = c.page_number;
    v.chunk_index = c.chunk_index;
    v.embedding = std::move(embeddings[i]);
    v.start_index = c.start_index;
    v.end_index = c.end_index;
    v.context_before = std::move(c.context_before);
    v.context_after = std::move(c.context_after);
    v.formatted_segments = std::move(c.formatted_segments);
    records.push_back(std::move(v));
  }
  // Comes before the registration test, so storing nothing succeeds even when there is no default
  // library.
  if (records.empty()) return {};
  // Without a registered "default" the chunks would go into a handle that
  // nobody keeps; the caller learns that nothing was stored instead.
  if (!registered("default")) return err(kNoDefaultLibrary);
  auto holder = vector_db::get_vector_db();
  // Refers into the holder, which has to stay in scope until the store call has returned.
  const vector_db::VectorDB& db = holder->db;
  return vector_db::storage::store_chunks(db.db_path(), db.chunks(), std::move(records), !db.folder_import_append());
}

// Loads the selected libraries ahead of the first search. A library that fails to load is logged
// and the next one is tried; an error comes back only when the selection cannot be read or the job
// itself fails.
Result<void> warmup_vector_db() {
  const auto started = Clock::now();
  auto selected = vector_db::get_selected_libraries();
  if (!selected) return selected.take_error();
  if (selected->empty()) {
    app_log("[warmup_vector_db] no libraries selected (0ms)");
    return {};
  }
  app_log("[warmup_vector_db] loading libraries: " + vector_db::debug_list(*selected));
  auto joined = platform::runtime::run_blocking([names = *selected] {
    for (const auto& name : names) {
      // The three tests ask whether the read worked, whether the key exists and whether its value
      // is "1". A failed read or a missing key counts as no import running, so the library is
      // still loaded.
      if (auto flag = vector_db::storage::get_library_kv(vector_db::get_library_db_path(name),
                                                         "folder_import_in_progress");
          flag && *flag && **flag == "1") {
        app_log("[warmup_vector_db] skip library=" + name + " (folder import in progress)");
        continue;
      }
      std::optional<vector_db::VectorDB> db;
      {
        auto manager = vector_db::get_vector_db_manager();
        std::shared_lock lock(manager->lock);
        vector_db::lock_order::Hold hold(vector_db::lock_order::Rank::Registry, vector_db::lock_order::Mode::Read);
        // The handle is copied out within this block, so that the registry lock is not held while
        // ensure_loaded runs.
        if (auto it = manager->libraries.find(name); it != manager->libraries.end()) db = it->second;
      }
      // A library can be selected without being registered; it is passed over without a log line.
      if (!db) continue;
      if (auto r = db->ensure_loaded(); r) {
        app_log("[warmup_vector_db] loaded library: " + name);
      } else {
        app_log("[warmup_vector_db] ensure_loaded(" + name + ") failed: " + r.error());
      }
    }
  });
  if (!joined) return err("warmup_vector_db task join: " + joined.error());
  app_log("[warmup_vector_db] finished in " + ms_since(started) + "ms");
  return {};
}

Result<bool> has_vector_db_data() {
  auto holder = vector_db::get_vector_db();
  auto n = holder->db.count();
  if (!n) return n.take_error();
  return *n != 0;
}

// Holds the holder's exclusive lock while clearing, so that code taking the same lock does not run
// in between. The clearing gets both the database path and the handle's chunks, and the message is
// printed only after it succeeds.
Result<void> clear_vector_db() {
  auto holder = vector_db::get_vector_db();
  std::unique_lock lock(holder->lock);
  if (auto r = vector_db::storage::clear(holder->db.db_path(), holder->db.chunks()); !r) return r;
  std::fputs("Vector database cleared\n", stderr);
  return {};
}

}  // namespace library::search
