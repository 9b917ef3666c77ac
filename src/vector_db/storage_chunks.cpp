// Chunk storage and loading.

#include <unistd.h>

#include <limits>
#include <mutex>

#include "platform/fs.h"
#include "app/app_log.h"
#include "vector_db/candidate_cache.h"
#include "vector_db/chunk_terms.h"
#include "vector_db/chunk_vectors.h"
#include "vector_db/storage.h"
#include "vector_db/storage_internal.h"

namespace vector_db::storage {

using platform::Result;
using platform::err;
using platform::sqlite::Statement;
using platform::sqlite::Transaction;

std::vector<std::byte> encode_embedding_blob(std::span<const float> embedding) {
  return platform::sqlite::encode_f32_le(embedding);
}

std::vector<float> decode_embedding_blob(std::span<const std::byte> blob) {
  return platform::sqlite::decode_f32_le(blob);
}

std::uint64_t estimate_loaded_bytes(std::uint64_t sample, std::uint64_t count) {
  if (count == 0) return 0;
  if (count <= 400) return sample;
  return sample * count / 400;
}

namespace {
Result<void> bind_u64(Statement& st, int index, std::uint64_t v) {
  if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return err("integer " + std::to_string(v) + " does not fit a signed 64-bit column value");
  }
  return st.bind_int64(index, static_cast<std::int64_t>(v));
}

}  // namespace

Result<void> bind_chunk_row(Statement& st, const VectorChunk& c, std::string_view document_id,
                            std::span<const std::byte> embedding_blob) {
  Result<void> r;
  if (!(r = st.bind_text_unowned(1, c.id))) return r;
  if (!(r = st.bind_text_unowned(2, document_id))) return r;
  if (!(r = st.bind_text_unowned(3, c.content))) return r;
  if (!(r = st.bind_int64(4, c.page_number))) return r;
  if (!(r = st.bind_int64(5, c.chunk_index))) return r;
  if (!(r = st.bind_blob_unowned(6, embedding_blob))) return r;
  if (!(r = bind_u64(st, 7, c.start_index))) return r;
  if (!(r = bind_u64(st, 8, c.end_index))) return r;
  if (!(r = st.bind_optional_text(9, c.context_before))) return r;
  return st.bind_optional_text(10, c.context_after);
}

// The word index takes the rows only after all of them are in. Every
// statement of a transaction that writes several tables opens a savepoint,
// and a savepoint makes the word index write out the terms it holds so far:
// taking the terms row by row between the row inserts wrote each row's terms
// as an index segment of its own, which cost more than the rest of the store.
Result<void> add_chunk_terms(chunk_terms::Writer& terms, std::span<const std::int64_t> rowids,
                             std::span<const VectorChunk> chunks, std::string_view context) {
  for (std::size_t k = 0; k < rowids.size(); ++k) {
    if (auto r = terms.add(rowids[k], chunks[k]); !r) return err(std::string(context) + r.error());
  }
  if (auto r = terms.finish(); !r) return err(std::string(context) + r.error());
  return {};
}

Result<void> store_chunks(const DbPath& db_path, ChunkMap& chunks, std::vector<VectorChunk> batch,
                          bool write_to_memory) {
  // The entries, with their search texts, are made before the map is locked.
  auto put_in_memory = [&] {
    std::vector<ChunkEntry> entries(std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    std::unique_lock lock(chunks.lock);
    for (auto& e : entries) {
      std::string id = e.id;
      chunks.chunks.insert_or_assign(std::move(id), std::move(e));
    }
  };
  if (!db_path) {
    if (!write_to_memory) {
      return err("store_chunks: write_to_memory_index=false requires a SQLite db_path");
    }
    put_in_memory();
    return {};
  }
  if (auto r = init_db(db_path); !r) return r;
  auto conn = get_connection(db_path);
  if (!conn) return err("Failed to open database: " + conn.error());
  (void)conn->execute_batch("PRAGMA cache_size = -65536");
  {
    // Immediate: the terms index is kept from the state this writer holds the lock on.
    auto tx = Transaction::begin(*conn, Transaction::Kind::Immediate);
    if (!tx) return err("Failed to begin chunk transaction: " + tx.error());
    if (!batch.empty()) {
      auto terms = chunk_terms::Writer::begin(*conn);
      if (!terms) return err("Failed to insert chunk: " + terms.error());
      // One statement serves the whole batch; each record is bound and run once.
      auto st = conn->prepare(
          "INSERT OR REPLACE INTO vector_chunks (id, document_id, content, page_number, chunk_index, "
          "embedding, start_index, end_index, context_before, context_after) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
      if (!st) return err("Failed to insert chunk: " + st.error());
      std::vector<std::byte> blob;
      std::vector<std::int64_t> rowids;
      rowids.reserve(batch.size());
      for (const auto& c : batch) {
        platform::sqlite::encode_f32_le_into(c.embedding, blob);
        Result<void> r = bind_chunk_row(*st, c, c.document_id, blob);
        if (r) r = st->run();
        if (!r) return err("Failed to insert chunk: " + r.error());
        rowids.push_back(conn->last_insert_rowid());
        st->reset();
      }
      VORELLE_TRY(add_chunk_terms(*terms, rowids, batch, "Failed to insert chunk: "));
      auto bumped = candidate_cache::bump_index_generation_in_transaction(*conn);
      if (!bumped) return bumped.take_error();
    }
    if (auto r = tx->commit(); !r) return err("Failed to commit chunk transaction: " + r.error());
  }
  conn->close();
  if (write_to_memory) put_in_memory();
  return {};
}

Result<void> read_chunk_fields(const Statement& st, VectorChunk& c, int start_col, int ctx_col) {
  auto id = st.get_text(0);
  if (!id) return id.take_error();
  auto doc = st.get_text(1);
  if (!doc) return doc.take_error();
  auto content = st.get_text(2);
  if (!content) return content.take_error();
  auto page = st.get_u32(3);
  if (!page) return page.take_error();
  auto index = st.get_u32(4);
  if (!index) return index.take_error();
  auto before = st.get_optional_text(ctx_col);
  if (!before) return before.take_error();
  auto after = st.get_optional_text(ctx_col + 1);
  if (!after) return after.take_error();
  c.id = std::move(*id);
  c.document_id = std::move(*doc);
  c.content = std::move(*content);
  c.page_number = *page;
  c.chunk_index = *index;
  c.start_index = st.get_u64_or_zero(start_col);
  c.end_index = st.get_u64_or_zero(start_col + 1);
  c.context_before = std::move(*before);
  c.context_after = std::move(*after);
  return {};
}

namespace {
// Reads one row of the load statement; an error names the unreadable column.
Result<VectorChunk> read_loaded_row(const Statement& st) {
  VectorChunk c;
  auto blob = st.get_blob(5);
  if (!blob) return blob.take_error();
  platform::sqlite::decode_f32_le_into(*blob, c.embedding);
  // The content column is judged before the id columns, so a row with
  // several bad columns is reported by its content first.
  if (st.column_type(2) != platform::sqlite::ValueType::Text) return err(st.invalid_type_message(2));
  if (auto r = read_chunk_fields(st, c, 6, 8); !r) return r.take_error();
  return c;
}
}  // namespace

Result<void> load_from_db(const DbPath& db_path, ChunkMap& chunks) {
  if (!db_path) return {};
  if (!platform::fs::metadata_readable(*db_path)) return {};
  if (auto r = init_db(db_path); !r) return r;
  auto conn = get_connection(db_path);
  if (!conn) return err("Failed to open database: " + conn.error());
  auto st = conn->prepare(std::string("SELECT c.id, c.document_id, c.content, c.page_number, c.chunk_index, ") +
                          chunk_vectors::vector_of_row(*conn) +
                          ", c.start_index, c.end_index, c.context_before, c.context_after FROM vector_chunks c");
  if (!st) return err("Failed to prepare statement: " + st.error());
  // The statement takes no parameters, so starting the query cannot fail
  // before the first row step.
  if (st->parameter_count() != 0) {
    return err("Failed to query chunks: Wrong number of parameters passed to query. Got 0, needed " +
               std::to_string(st->parameter_count()));
  }

  // Readers wait for the whole load; the rows go into a fresh map that takes
  // the old one's place only when every row step succeeded, so a failed load
  // never leaves a partial map that later uses would take as complete.
  decltype(chunks.chunks) loaded;
  std::unique_lock lock(chunks.lock);
  std::uint64_t count = 0;
  std::uint64_t sample = 0;
  for (;;) {
    auto next = st->step();
    if (!next) {
      std::string message = "Error loading chunk: " + next.error();
      app::app_log::stderr_line(message);
      chunks.chunks.clear();
      return err(std::move(message));
    }
    if (!*next) break;
    auto rec = read_loaded_row(*st);
    if (!rec) {
      app::app_log::stderr_line("Error loading chunk: " + rec.error());
      continue;
    }
    if (count < 400) {
      sample += rec->id.size() + rec->document_id.size() + rec->content.size() +
                4 * static_cast<std::uint64_t>(rec->embedding.size());
    }
    ++count;
    std::string key = rec->id;
    loaded.insert_or_assign(std::move(key), std::move(*rec));
  }
  st = Statement();
  loaded.shrink_to_fit();
  chunks.chunks.swap(loaded);

  std::uint64_t rows = 0, chars = 0;
  if (auto q = conn->prepare(
          "SELECT COUNT(*), COALESCE(SUM(LENGTH(full_text)), 0) FROM document_full_text");
      q) {
    if (auto row = q->step(); row && *row) {
      rows = q->get_u64_or_zero(0);
      chars = q->get_u64_or_zero(1);
    }
  }
  app::app_log::app_log("[memory_metrics] load_from_db path=" + path_text(*db_path) +
                   " chunks=" + std::to_string(count) +
                   " est_struct_bytes~" + std::to_string(estimate_loaded_bytes(sample, count)) +
                   " document_full_text_rows=" + std::to_string(rows) +
                   " full_text_chars_sum=" + std::to_string(chars));
  return {};
}

}  // namespace vector_db::storage
