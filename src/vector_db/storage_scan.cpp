// Disk readers for libraries kept on disk: the row scan without vectors, the
// streaming semantic search, vector hydration and the per-document reads.

#include <atomic>
#include <cmath>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "platform/fs.h"
#include "platform/runtime.h"
#include "utils/stable_merge.h"
#include "vector_db/chunk_terms.h"
#include "vector_db/chunk_vectors.h"
#include "vector_db/connection_cache.h"
#include "vector_db/cosine.h"
#include "vector_db/library_paths.h"
#include "vector_db/storage.h"
#include "vector_db/storage_internal.h"

namespace vector_db::storage {

using platform::Result;
using platform::err;
using platform::sqlite::Connection;
using platform::sqlite::Statement;
using platform::sqlite::ValueType;

namespace {

// The common start: schema, connection, statement, no parameters. The caller
// has already checked that the file exists.
Result<std::pair<Connection, Statement>> open_scan(const std::filesystem::path& db_path, const char* sql,
                                                   const std::string& context) {
  if (auto r = init_db(db_path); !r) return r.take_error();
  auto conn = get_connection(db_path);
  if (!conn) return err(context + ": " + conn.error());
  auto st = conn->prepare(sql);
  if (!st) return err(context + " prepare: " + st.error());
  if (int n = st->parameter_count(); n != 0) {
    return err(context + " query: Wrong number of parameters passed to query. Got 0, needed " +
               std::to_string(n));
  }
  return std::pair<Connection, Statement>(std::move(*conn), std::move(*st));
}


// The same checks as `read_chunk_fields` without copying anything, for rows
// that the search scores and then drops.
Result<void> check_chunk_fields(const Statement& st, int ctx_col) {
  for (int i = 0; i < 3; ++i) {
    if (st.column_type(i) != ValueType::Text) return err(st.invalid_type_message(i));
  }
  for (int i = 3; i < 5; ++i) {
    if (auto v = st.get_u32(i); !v) return v.take_error();
  }
  for (int i = ctx_col; i < ctx_col + 2; ++i) {
    auto t = st.column_type(i);
    if (t != ValueType::Text && t != ValueType::Null) return err(st.invalid_type_message(i));
  }
  return {};
}

}  // namespace

Result<void> for_each_vector_chunk_no_embedding(const std::filesystem::path& db_path,
                                                const std::function<ScanControl(VectorChunk)>& visitor) {
  if (!platform::fs::metadata_readable(db_path)) return {};
  const std::string context = "for_each_vector_chunk_no_embedding";
  auto opened = open_scan(db_path,
                          "SELECT id, document_id, content, page_number, chunk_index, start_index, "
                          "end_index, context_before, context_after FROM vector_chunks",
                          context);
  if (!opened) return opened.take_error();
  Statement& st = opened->second;
  for (;;) {
    auto row = st.step();
    if (!row) return err(context + " next: " + row.error());
    if (!*row) return {};
    VectorChunk c;
    if (auto r = read_chunk_fields(st, c, 5, 7); !r) return r;
    if (visitor(std::move(c)) == ScanControl::Stop) return {};
  }
}

Result<bool> for_each_candidate_chunk(const std::filesystem::path& db_path, std::string_view match,
                                      const std::function<ScanControl(VectorChunk)>& visitor) {
  if (!platform::fs::metadata_readable(db_path)) return true;
  if (auto r = init_db(db_path); !r) return r.take_error();
  auto conn = get_connection(db_path);
  if (!conn) return err("for_each_vector_chunk_no_embedding: " + conn.error());
  return for_each_candidate_chunk(*conn, db_path, match, visitor);
}

Result<bool> for_each_candidate_chunk(Connection& c, const std::filesystem::path& db_path, std::string_view match,
                                      const std::function<ScanControl(VectorChunk)>& visitor) {
  const std::string context = "for_each_vector_chunk_no_embedding";
  Connection* conn = &c;
  if (!chunk_terms::table_exists(*conn)) {
    // A library from before the index (or an earlier form of it) is read
    // row by row meanwhile; a large one gets the index once.
    auto top = conn->query_int64("SELECT COALESCE(MAX(rowid), 0) FROM vector_chunks");
    if (top && *top >= chunk_terms::kInlineCatchUpRows) chunk_terms::schedule_build(db_path);
    return false;
  }
  // One read transaction: the watermark, the index and the rows agree.
  auto tx = platform::sqlite::Transaction::begin(*conn, platform::sqlite::Transaction::Kind::Deferred);
  if (!tx) return err(context + ": " + tx.error());
  const std::int64_t upto = chunk_terms::read_upto(*conn);

  constexpr const char* kColumns =
      "SELECT id, document_id, content, page_number, chunk_index, start_index, end_index, context_before, "
      "context_after FROM vector_chunks ";
  auto row_st = conn->prepare(std::string(kColumns) + "WHERE rowid = ?1");
  if (!row_st) return err(context + " prepare: " + row_st.error());
  // Visits the current row of `st`; false when the visitor stops.
  auto visit = [&](Statement& st) -> Result<bool> {
    VectorChunk c;
    if (auto r = read_chunk_fields(st, c, 5, 7); !r) return r.take_error();
    return visitor(std::move(c)) == ScanControl::Continue;
  };

  if (upto > 0 && !match.empty()) {
    auto ids = conn->prepare(std::string("SELECT rowid FROM ") + chunk_terms::kTable + " WHERE " + chunk_terms::kTable +
                             " MATCH ?1 AND rowid <= ?2");
    if (!ids) return err(context + " prepare: " + ids.error());
    if (auto r = ids->bind_text(1, match); !r) return err(context + " query: " + r.error());
    if (auto r = ids->bind_int64(2, upto); !r) return err(context + " query: " + r.error());
    for (;;) {
      auto candidate = ids->step();
      if (!candidate) return err(context + " next: " + candidate.error());
      if (!*candidate) break;
      row_st->reset();
      if (auto r = row_st->bind_int64(1, ids->column_int64(0)); !r) return err(context + " query: " + r.error());
      auto row = row_st->step();
      if (!row) return err(context + " next: " + row.error());
      if (!*row) continue;  // a row deleted since it was indexed
      auto go_on = visit(*row_st);
      if (!go_on) return go_on.take_error();
      if (!*go_on) return true;
    }
  }

  auto tail = conn->prepare(std::string(kColumns) + "WHERE rowid > ?1");
  if (!tail) return err(context + " prepare: " + tail.error());
  if (auto r = tail->bind_int64(1, upto); !r) return err(context + " query: " + r.error());
  std::int64_t past_watermark = 0;
  for (;;) {
    auto row = tail->step();
    if (!row) return err(context + " next: " + row.error());
    if (!*row) break;
    ++past_watermark;
    auto go_on = visit(*tail);
    if (!go_on) return go_on.take_error();
    if (!*go_on) break;
  }
  // Rows past the watermark cost a read each time; many of them are worth indexing.
  if (past_watermark >= chunk_terms::kInlineCatchUpRows) chunk_terms::schedule_build(db_path);
  return true;
}

namespace {

// The slot a score takes among the kept scores, as the scan decides it: the
// next one while fewer than `top_k` are kept, else the first of the lowest
// when the score beats it.
std::optional<std::size_t> slot_for(const std::vector<float>& kept, std::size_t top_k, float score) {
  if (kept.size() < top_k) return kept.size();
  if (top_k == 0) return std::nullopt;
  std::size_t lowest = 0;
  for (std::size_t i = 1; i < kept.size(); ++i) {
    if (kept[i] < kept[lowest]) lowest = i;
  }
  if (score > kept[lowest]) return lowest;
  return std::nullopt;
}

constexpr const char* kSelectRowByRowid =
    "SELECT id, document_id, content, page_number, chunk_index, start_index, end_index, context_before, "
    "context_after FROM vector_chunks WHERE rowid = ?1";

// A row of the vector scan that took a place when it came.
struct Entered {
  std::int64_t rowid = 0;
  float score = 0;
};

// The rows of the kept vectors with rowids `lo` to `hi` that take a place in
// a scan of that range alone, in order; nothing when a score is not a number
// (its place then depends on the kept scores in a way no range can know).
//
// A row that takes a place in the scan of every vector takes one in the scan
// of its range: the kept scores of a scan are always the best `top_k` scores
// of the rows it has placed, and a range has placed fewer rows before it.
// Replaying the ranges' entries in order therefore gives the whole scan's
// answer, ties and all, since the rows left out never change what is kept.
Result<std::optional<std::vector<Entered>>> entered_in_range(Connection& conn, const CosineQuery& cosine,
                                                             std::size_t top_k, std::int64_t lo, std::int64_t hi) {
  const std::string context = "semantic_search_sqlite";
  auto tx = platform::sqlite::Transaction::begin(conn, platform::sqlite::Transaction::Kind::Deferred);
  if (!tx) return err(context + ": " + tx.error());
  auto st = conn.prepare(std::string("SELECT chunk_rowid, embedding FROM ") + chunk_vectors::kTable +
                         " WHERE chunk_rowid BETWEEN ?1 AND ?2");
  if (!st) return err(context + " prepare: " + st.error());
  auto row_exists = conn.prepare("SELECT 1 FROM vector_chunks WHERE rowid = ?1");
  if (!row_exists) return err(context + " prepare: " + row_exists.error());
  (void)st->bind_int64(1, lo);
  (void)st->bind_int64(2, hi);
  std::vector<Entered> out;
  std::vector<float> kept;
  std::vector<float> vec;
  for (;;) {
    auto row = st->step();
    if (!row) return err(context + " next: " + row.error());
    if (!*row) break;
    auto blob = st->get_blob(1);
    if (!blob) return blob.take_error();
    platform::sqlite::decode_f32_le_into(*blob, vec);
    const float score = cosine.score(vec);
    if (std::isnan(score)) return std::optional<std::vector<Entered>>();
    auto slot = slot_for(kept, top_k, score);
    if (!slot) continue;
    const std::int64_t rowid = st->column_int64(0);
    row_exists->reset();
    (void)row_exists->bind_int64(1, rowid);
    auto found = row_exists->step();
    if (!found) return err(context + " next: " + found.error());
    if (!*found) continue;  // a vector left behind by its row: the scan skips it
    if (*slot == kept.size()) kept.emplace_back();
    kept[*slot] = score;
    out.push_back({rowid, score});
  }
  return std::optional<std::vector<Entered>>(std::move(out));
}

// Runs `work(i)` for i in 0..n-1 at once, `work(0)` on the calling thread; a
// range whose thread cannot be started runs on the calling thread afterwards.
template <class Work>
void run_split(std::size_t n, Work work) {
  std::vector<std::thread> threads;
  std::vector<std::size_t> inline_ranges;
  for (std::size_t i = 1; i < n; ++i) {
    auto started = platform::runtime::start_scoped_thread([&work, i] { work(i); });
    if (started) {
      threads.push_back(std::move(*started));
    } else {
      inline_ranges.push_back(i);
    }
  }
  if (n > 0) work(0);
  for (std::size_t i : inline_ranges) work(i);
  for (auto& t : threads) t.join();
}

// The scan of every kept vector split into `ranges` rowid ranges read at
// once, each on a connection of its own, with the answer of the scan on
// `conn`. Nothing when it cannot answer as that scan would: a row cap that
// may cut the scan short, a score that is not a number, a commit to the
// file while the ranges were read (they may have seen different states),
// or a connection that could not be had.
Result<std::optional<std::vector<ScoredChunk>>> scan_apart_split(const std::filesystem::path& db_path,
                                                                 Connection& conn, const CosineQuery& cosine,
                                                                 std::size_t top_k, std::optional<std::uint64_t> row_cap,
                                                                 std::size_t ranges) {
  using Answer = std::optional<std::vector<ScoredChunk>>;
  const std::string context = "semantic_search_sqlite";
  const auto before = connection_cache::commit_mark(db_path);
  if (!before) return Answer();
  // Each bound alone: MIN and MAX of the rowid together would read the whole table.
  auto lowest = conn.query_int64(std::string("SELECT COALESCE(MIN(chunk_rowid), 0) FROM ") + chunk_vectors::kTable);
  if (!lowest) return err(context + " query: " + lowest.error());
  auto highest = conn.query_int64(std::string("SELECT COALESCE(MAX(chunk_rowid), -1) FROM ") + chunk_vectors::kTable);
  if (!highest) return err(context + " query: " + highest.error());
  const std::int64_t lo = *lowest, hi = *highest;
  if (lo < 0 || hi < lo) return Answer();  // no rows, or rowids the ranges do not split
  const auto span = static_cast<std::uint64_t>(hi - lo) + 1;
  if (row_cap && span > *row_cap) return Answer();
  ranges = static_cast<std::size_t>(std::min<std::uint64_t>(ranges, span));

  std::vector<connection_cache::Lease> leases;
  for (std::size_t i = 0; i < ranges; ++i) {
    auto leased = connection_cache::lease(db_path);
    if (!leased || !*leased) return Answer();
    leases.push_back(std::move(**leased));
  }
  std::vector<std::optional<Result<std::optional<std::vector<Entered>>>>> entered(ranges);
  const std::uint64_t step = span / ranges;
  run_split(ranges, [&](std::size_t i) {
    const std::int64_t from = lo + static_cast<std::int64_t>(step * i);
    const std::int64_t to = i + 1 == ranges ? hi : from + static_cast<std::int64_t>(step) - 1;
    entered[i].emplace(entered_in_range(leases[i].conn(), cosine, top_k, from, to));
  });
  leases.clear();
  for (auto& e : entered) {
    if (!e) return Answer();
    if (!*e) return e->take_error();
    if (!**e) return Answer();
  }

  // The whole scan's places, decided again over the rows that took one in their range.
  auto row_st = conn.prepare(kSelectRowByRowid);
  if (!row_st) return err(context + " prepare: " + row_st.error());
  auto vector_st = conn.prepare(std::string("SELECT embedding FROM ") + chunk_vectors::kTable + " WHERE chunk_rowid = ?1");
  if (!vector_st) return err(context + " prepare: " + vector_st.error());
  std::vector<ScoredChunk> kept;
  std::vector<float> kept_scores;
  for (auto& range : entered) {
    for (const Entered& e : ***range) {
      auto slot = slot_for(kept_scores, top_k, e.score);
      if (!slot) continue;
      row_st->reset();
      (void)row_st->bind_int64(1, e.rowid);
      auto found = row_st->step();
      if (!found) return err(context + " next: " + found.error());
      if (!*found) continue;
      VectorChunk c;
      if (auto r = read_chunk_fields(*row_st, c, 5, 7); !r) return r.take_error();
      vector_st->reset();
      (void)vector_st->bind_int64(1, e.rowid);
      auto has_vector = vector_st->step();
      if (!has_vector) return err(context + " next: " + has_vector.error());
      if (!*has_vector) return Answer();
      auto blob = vector_st->get_blob(0);
      if (!blob) return blob.take_error();
      platform::sqlite::decode_f32_le_into(*blob, c.embedding);
      if (*slot == kept.size()) {
        kept.emplace_back();
        kept_scores.emplace_back();
      }
      kept[*slot] = ScoredChunk(e.score, std::move(c));
      kept_scores[*slot] = e.score;
    }
  }
  row_st->reset();
  vector_st->reset();
  if (connection_cache::commit_mark(db_path) != before) return Answer();
  return Answer(std::move(kept));
}

std::atomic<std::uint64_t> g_split_scans_answered{0};

}  // namespace

std::uint64_t split_scans_answered() { return g_split_scans_answered.load(std::memory_order_relaxed); }

Result<std::vector<VectorChunk>> semantic_search_sqlite_streaming_inner(
    const std::filesystem::path& db_path, std::span<const float> query, std::size_t top_k,
    std::optional<std::uint64_t> row_cap, std::size_t ranges) {
  if (!platform::fs::metadata_readable(db_path)) return std::vector<VectorChunk>{};
  const std::string context = "semantic_search_sqlite";
  if (auto r = init_db(db_path); !r) return r.take_error();
  auto conn = get_connection(db_path);
  if (!conn) return err(context + ": " + conn.error());
  const CosineQuery cosine(query);
  auto answer = [](std::vector<ScoredChunk>& kept) {
    ::utils::stable_merge::stable_merge_sort(
        kept, [](const ScoredChunk& a, const ScoredChunk& b) { return a.first > b.first; });
    std::vector<VectorChunk> out;
    out.reserve(kept.size());
    for (auto& k : kept) out.push_back(std::move(k.second));
    return out;
  };

  // With every vector kept apart, the scan reads the vectors alone, in the
  // rows' storage order, and only the rows that take a place are read; a
  // large library has its vectors read in a few ranges at once.
  // Otherwise the rows are read whole, each with its vector wherever it is,
  // and the vectors are moved apart for the next time.
  const bool apart = chunk_vectors::all_apart(*conn);
  if (!apart) chunk_vectors::schedule_migration(db_path);
  if (apart && top_k > 0) {
    if (ranges == 0) {
      auto top = conn->query_int64(std::string("SELECT COALESCE(MAX(chunk_rowid), 0) FROM ") + chunk_vectors::kTable);
      ranges = top && *top >= kSplitScanMinRows ? kSplitScanRanges : 1;
    }
    if (ranges > 1) {
      auto split = scan_apart_split(db_path, *conn, cosine, top_k, row_cap, ranges);
      if (!split) return split.take_error();
      if (*split) {
        g_split_scans_answered.fetch_add(1, std::memory_order_relaxed);
        return answer(**split);
      }
    }
  }

  // One read transaction: the vectors and the rows they belong to agree.
  auto tx = platform::sqlite::Transaction::begin(*conn, platform::sqlite::Transaction::Kind::Deferred);
  if (!tx) return err(context + ": " + tx.error());
  auto st = apart ? conn->prepare(std::string("SELECT chunk_rowid, embedding FROM ") + chunk_vectors::kTable)
                  : conn->prepare(std::string("SELECT c.id, c.document_id, c.content, c.page_number, c.chunk_index, ") +
                                  chunk_vectors::vector_of_row(*conn) +
                                  ", c.start_index, c.end_index, c.context_before, c.context_after FROM vector_chunks c");
  if (!st) return err(context + " prepare: " + st.error());
  if (int n = st->parameter_count(); n != 0) {
    return err(context + " query: Wrong number of parameters passed to query. Got 0, needed " + std::to_string(n));
  }
  Statement row_st;
  if (apart) {
    auto prepared = conn->prepare(kSelectRowByRowid);
    if (!prepared) return err(context + " prepare: " + prepared.error());
    row_st = std::move(*prepared);
  }
  const int vector_col = apart ? 1 : 5;

  std::vector<ScoredChunk> kept;
  std::vector<float> kept_scores;
  std::vector<float> vec;
  std::uint64_t rows = 0;
  for (;;) {
    auto row = st->step();
    if (!row) return err(context + " next: " + row.error());
    if (!*row) break;

    auto blob = st->get_blob(vector_col);
    if (!blob) return blob.take_error();
    platform::sqlite::decode_f32_le_into(*blob, vec);
    if (!apart) {
      if (auto r = check_chunk_fields(*st, 8); !r) return r.take_error();
    }
    float score = cosine.score(vec);

    // Decide the slot first, so that rows that are dropped cost no copies.
    if (auto slot = slot_for(kept_scores, top_k, score)) {
      VectorChunk c;
      if (apart) {
        row_st.reset();
        if (auto r = row_st.bind_int64(1, st->column_int64(0)); !r) return err(context + " query: " + r.error());
        auto found = row_st.step();
        if (!found) return err(context + " next: " + found.error());
        // A vector whose row was taken out by a writer that left it behind
        // belongs to no row: the scan of the rows never meets it.
        if (!*found) continue;
        if (auto r = read_chunk_fields(row_st, c, 5, 7); !r) return r.take_error();
      } else {
        if (auto r = read_chunk_fields(*st, c, 6, 8); !r) return r.take_error();
      }
      c.embedding = vec;
      if (*slot == kept.size()) {
        kept.emplace_back();
        kept_scores.emplace_back();
      }
      kept[*slot] = ScoredChunk(score, std::move(c));
      kept_scores[*slot] = score;
    }
    ++rows;
    if (row_cap && rows >= *row_cap) break;
  }
  return answer(kept);
}

Result<void> hydrate_vector_chunk_embeddings(const std::filesystem::path& db_path,
                                             std::vector<ScoredChunk>& hits) {
  std::unordered_set<std::string> wanted;
  for (const auto& h : hits) {
    if (h.second.embedding.empty()) wanted.insert(h.second.id);
  }
  if (wanted.empty()) return {};
  if (!platform::fs::metadata_readable(db_path)) return {};
  if (auto r = init_db(db_path); !r) return r;
  auto conn = get_connection(db_path);
  if (!conn) return err("hydrate_vector_chunk_embeddings: " + conn.error());
  return hydrate_vector_chunk_embeddings(*conn, hits);
}

Result<void> hydrate_vector_chunk_embeddings(Connection& c, std::vector<ScoredChunk>& hits) {
  std::unordered_set<std::string> wanted;
  for (const auto& h : hits) {
    if (h.second.embedding.empty()) wanted.insert(h.second.id);
  }
  if (wanted.empty()) return {};
  const std::string context = "hydrate_vector_chunk_embeddings";
  Connection* conn = &c;

  std::vector<std::string> ids(wanted.begin(), wanted.end());
  std::unordered_map<std::string, std::vector<float>> found;
  for (std::size_t start = 0; start < ids.size(); start += kHydrateBatchSize) {
    std::size_t n = std::min(kHydrateBatchSize, ids.size() - start);
    std::string sql = std::string("SELECT c.id, ") + chunk_vectors::vector_of_row(*conn) + " FROM vector_chunks c WHERE c.id IN (";
    for (std::size_t i = 0; i < n; ++i) sql += i == 0 ? "?" : ",?";
    sql += ")";
    auto st = conn->prepare(sql);
    if (!st) return err(context + " prepare: " + st.error());
    for (std::size_t i = 0; i < n; ++i) {
      if (auto r = st->bind_text(static_cast<int>(i + 1), ids[start + i]); !r) {
        return err(context + " query_map: " + r.error());
      }
    }
    for (;;) {
      auto row = st->step();
      if (!row) return err(context + " row: " + row.error());
      if (!*row) break;
      auto id = st->get_text(0);
      if (!id) return err(context + " row: " + id.error());
      auto blob = st->get_blob(1);
      if (!blob) return err(context + " row: " + blob.error());
      found.insert_or_assign(std::move(*id), decode_embedding_blob(*blob));
    }
  }
  for (auto& h : hits) {
    if (!h.second.embedding.empty()) continue;
    if (auto it = found.find(h.second.id); it != found.end()) h.second.embedding = it->second;
  }
  return {};
}

namespace {

// One document's record on an open connection: the stored path, title and
// page count, or nothing. The statement is reset before returning.
Result<std::optional<DocumentMetadata>> read_document_metadata(Statement& st, std::string_view document_id) {
  auto fail = [](const std::string& c) { return err("Failed to query document metadata: " + c); };
  st.reset();
  if (auto r = st.bind_text(1, document_id); !r) return fail(r.error());
  auto row = st.step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<DocumentMetadata>{};
  auto path = st.get_text(0);
  if (!path) return fail(path.error());
  auto title = st.get_optional_text(1);
  if (!title) return fail(title.error());
  auto pages = st.get_optional_u32(2);
  if (!pages) return fail(pages.error());
  DocumentMetadata m;
  m.file_path = std::move(*path);
  m.title = std::move(*title);
  m.total_pages = *pages;
  st.reset();
  return std::optional<DocumentMetadata>(std::move(m));
}

constexpr const char* kSelectDocumentMetadata =
    "SELECT file_path, title, total_pages FROM document_metadata WHERE document_id = ?1";

}  // namespace

Result<std::optional<DocumentMetadata>> get_document_metadata(const DbPath& db_path,
                                                             std::string_view document_id) {
  if (!db_path) return std::optional<DocumentMetadata>{};
  auto conn = get_connection(db_path);
  if (!conn) return err("Failed to open database: " + conn.error());
  auto st = conn->prepare(kSelectDocumentMetadata);
  if (!st) return err("Failed to prepare statement: " + st.error());
  auto m = read_document_metadata(*st, document_id);
  if (!m || !*m) return m;
  (*m)->file_path = library_paths::resolve_stored_file_path(read_library_root(*conn), (*m)->file_path);
  return m;
}

std::unordered_map<std::string, std::string> get_document_file_paths(const DbPath& db_path,
                                                                    const std::vector<std::string>& document_ids) {
  if (!db_path || document_ids.empty()) return {};
  auto conn = get_connection(db_path);
  if (!conn) return {};
  return get_document_file_paths(*conn, document_ids);
}

std::unordered_map<std::string, std::string> get_document_file_paths(Connection& conn,
                                                                    const std::vector<std::string>& document_ids) {
  std::unordered_map<std::string, std::string> out;
  auto st = conn.prepare(kSelectDocumentMetadata);
  if (!st) return out;
  std::unordered_map<std::string, std::string> stored;
  for (const auto& id : document_ids) {
    if (stored.count(id)) continue;
    if (auto m = read_document_metadata(*st, id); m && *m) stored.emplace(id, std::move((*m)->file_path));
  }
  if (stored.empty()) return out;
  const auto root = read_library_root(conn);
  for (auto& [id, path] : stored) out.emplace(id, library_paths::resolve_stored_file_path(root, path));
  return out;
}

Result<std::optional<std::string>> get_document_full_text(const DbPath& db_path,
                                                          std::string_view document_id) {
  if (!db_path) return std::optional<std::string>{};
  auto conn = get_connection(db_path);
  if (!conn) return err("get_document_full_text: " + conn.error());
  return get_document_full_text(*conn, document_id);
}

Result<std::optional<std::string>> get_document_full_text(Connection& conn, std::string_view document_id) {
  auto fail = [](const std::string& c) { return err("get_document_full_text: " + c); };
  auto st = conn.prepare("SELECT full_text FROM document_full_text WHERE document_id = ?1");
  if (!st) return fail(st.error());
  if (auto r = st->bind_text(1, document_id); !r) return fail(r.error());
  auto row = st->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::string>{};
  auto text = st->get_text(0);
  if (!text) return fail(text.error());
  return std::optional<std::string>(std::move(*text));
}

}  // namespace vector_db::storage
