// Disk readers for libraries kept on disk: the row scan without vectors, the
// streaming semantic search, vector hydration and the per-document reads.

#include <unordered_map>
#include <unordered_set>

#include "platform/fs.h"
#include "utils/stable_merge.h"
#include "vector_db/chunk_terms.h"
#include "vector_db/chunk_vectors.h"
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
  if (!chunk_terms::table_exists(*conn)) return false;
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

Result<std::vector<VectorChunk>> semantic_search_sqlite_streaming_inner(
    const std::filesystem::path& db_path, std::span<const float> query, std::size_t top_k,
    std::optional<std::uint64_t> row_cap) {
  if (!platform::fs::metadata_readable(db_path)) return std::vector<VectorChunk>{};
  const std::string context = "semantic_search_sqlite";
  if (auto r = init_db(db_path); !r) return r.take_error();
  auto conn = get_connection(db_path);
  if (!conn) return err(context + ": " + conn.error());
  // One read transaction: the vectors and the rows they belong to agree.
  auto tx = platform::sqlite::Transaction::begin(*conn, platform::sqlite::Transaction::Kind::Deferred);
  if (!tx) return err(context + ": " + tx.error());

  // With every vector kept apart, the scan reads the vectors alone, in the
  // rows' storage order, and only the rows that take a place are read.
  // Otherwise the rows are read whole, each with its vector wherever it is,
  // and the vectors are moved apart for the next time.
  const bool apart = chunk_vectors::all_apart(*conn);
  if (!apart) chunk_vectors::schedule_migration(db_path);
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
    auto prepared = conn->prepare(
        "SELECT id, document_id, content, page_number, chunk_index, start_index, end_index, context_before, "
        "context_after FROM vector_chunks WHERE rowid = ?1");
    if (!prepared) return err(context + " prepare: " + prepared.error());
    row_st = std::move(*prepared);
  }
  const int vector_col = apart ? 1 : 5;

  const CosineQuery cosine(query);

  std::vector<ScoredChunk> kept;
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
    std::optional<std::size_t> slot;
    std::size_t lowest = 0;
    if (kept.size() < top_k) {
      slot = kept.size();
    } else if (top_k > 0) {
      for (std::size_t i = 1; i < kept.size(); ++i) {
        if (kept[i].first < kept[lowest].first) lowest = i;
      }
      if (score > kept[lowest].first) slot = lowest;
    }
    if (slot) {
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
      if (*slot == kept.size()) kept.emplace_back();
      kept[*slot] = ScoredChunk(score, std::move(c));
    }
    ++rows;
    if (row_cap && rows >= *row_cap) break;
  }
  ::utils::stable_merge::stable_merge_sort(
      kept, [](const ScoredChunk& a, const ScoredChunk& b) { return a.first > b.first; });
  std::vector<VectorChunk> out;
  out.reserve(kept.size());
  for (auto& k : kept) out.push_back(std::move(k.second));
  return out;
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
