// Document id reservation, atomic replacement and deletion.

#include <algorithm>
#include <limits>

#include "vector_db/candidate_cache.h"
#include "vector_db/library_paths.h"
#include "vector_db/chunk_terms.h"
#include "vector_db/storage.h"
#include "vector_db/storage_internal.h"

namespace vector_db::storage {

using platform::Result;
using platform::err;
using platform::sqlite::Transaction;

namespace {

using ScanMemo = ImportWriter::IdScan;

// SQLite changes data_version on a connection when some other connection commits, and leaves it
// alone for that connection's own commits. Values are comparable only within one connection. A
// failed read gives nullopt, which makes reserve_on scan instead of relying on the memo.
std::optional<std::int64_t> data_version(platform::sqlite::Connection& conn) {
  auto v = conn.query_int64("PRAGMA data_version");
  if (!v) return std::nullopt;
  return *v;
}

// The reservation on an open connection. With `memo`, the scan is skipped
// while no other connection has committed since the one it remembers.
Result<std::string> reserve_on(platform::sqlite::Connection* conn, std::string_view prefix, ScanMemo* memo) {
  // The write lock is taken before anything is read, so two reservations cannot both read the same
  // suffix and hand out the same id.
  auto tx = Transaction::begin(*conn, Transaction::Kind::Immediate);
  if (!tx) return err("reserve document id begin: " + tx.error());
  if (auto r = conn->execute_batch(kCreateLibraryKv); !r) return err("library_kv: " + r.error());

  // This stays empty when the key is absent and also when its text does not parse as a number.
  // Either way the next suffix then comes from the id scan alone.
  std::optional<std::uint64_t> stored;
  {
    auto fail = [](const std::string& c) { return err("read next document suffix: " + c); };
    auto st = conn->prepare("SELECT value FROM library_kv WHERE key = ?1");
    if (!st) return fail(st.error());
    if (auto r = st->bind_text(1, "next_document_suffix"); !r) return fail(r.error());
    auto row = st->step();
    if (!row) return fail(row.error());
    if (*row) {
      auto v = st->get_text(0);
      if (!v) return fail(v.error());
      stored = parse_u64_decimal(*v);
    }
  }

  // The highest suffix in use under this prefix, empty when no id matches. Empty and zero must
  // stay apart: empty makes the next suffix 0, while a found 0 makes it 1.
  std::optional<std::uint64_t> largest;
  // Taken inside the write lock: no other writer can commit between it and the scan.
  const std::optional<std::int64_t> version = memo ? data_version(*conn) : std::nullopt;
  // The memo counts only for the same prefix and an unchanged data version. The null test on
  // version matters because two empty optionals compare equal, and an unreadable version would
  // otherwise pass as a match.
  const bool remembered = memo && version && memo->version == version && memo->prefix == prefix;
  if (remembered) {
    largest = memo->largest;
  } else {
    // Chunk rows are scanned along with the metadata, so an id that survives only in vector_chunks
    // still blocks its suffix from being given out again.
    auto st = conn->prepare(
        "SELECT document_id FROM document_metadata UNION SELECT document_id FROM vector_chunks");
    if (!st) return err("scan document ids: " + st.error());
    // The dash belongs to the match. With prefix "doc", the id "doc-12" leaves "12" to parse,
    // while "docs-5" is passed over.
    std::string head = std::string(prefix) + "-";
    for (;;) {
      auto row = st->step();
      if (!row) return err("read document id: " + row.error());
      if (!*row) break;
      auto id = st->get_text(0);
      if (!id) return err("read document id: " + id.error());
      std::string_view v = *id;
      if (v.size() < head.size() || v.compare(0, head.size(), head) != 0) continue;
      // An id whose remainder does not parse as a number is ignored rather than treated as an
      // error, so ids formed in another way can live in the same tables.
      if (auto n = parse_u64_decimal(v.substr(head.size()))) {
        largest = largest ? std::max(*largest, *n) : *n;
      }
    }
  }

  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // One past the largest suffix, or 0 without any. The maximum is kept as it is, because adding 1
  // would wrap to 0 and start reusing ids.
  std::uint64_t candidate = !largest ? 0 : (*largest == kMax ? kMax : *largest + 1);
  // The stored suffix can be ahead of the scan when reserved ids were not stored or their
  // documents were deleted. With stored 12 and largest 7 the candidate is 8, n becomes 12, "13" is
  // written back and the id ends in "-12".
  std::uint64_t n = stored ? std::max(*stored, candidate) : candidate;
  // The maximum itself is refused, since n + 1 below could not be represented.
  if (n == kMax) return err("Document ID suffix exhausted");

  {
    auto fail = [](const std::string& c) { return err("write next document suffix: " + c); };
    auto st = conn->prepare("INSERT OR REPLACE INTO library_kv (key, value) VALUES (?1, ?2)");
    if (!st) return fail(st.error());
    Result<void> r = st->bind_text(1, "next_document_suffix");
    if (r) r = st->bind_text(2, std::to_string(n + 1));
    if (r) r = st->run();
    if (!r) return fail(r.error());
  }
  if (auto r = tx->commit(); !r) return err("reserve document id commit: " + r.error());
  // The memo is set only after the commit succeeded. It leaves out the id just reserved, which
  // does no harm: the suffix stored in library_kv is already past it, and the larger of the two
  // wins next time.
  if (memo) *memo = ScanMemo{std::string(prefix), version, largest};
  return std::string(prefix) + "-" + std::to_string(n);
}

}  // namespace

// The one-off form, with a connection of its own and no memo, so each call scans the ids in full.
// ImportWriter::reserve_document_id does the same work on a connection it keeps.
Result<std::string> reserve_next_document_id(const std::filesystem::path& db_path, std::string_view prefix) {
  if (auto r = init_db(db_path); !r) return r.take_error();
  auto conn = get_connection(db_path);
  if (!conn) return err("reserve document id open: " + conn.error());
  return reserve_on(&*conn, prefix, nullptr);
}

namespace {
// Clamps where bind_u64 for the chunk offsets reports an error: a value of 2^63 or more is stored
// as 2^63 - 1. It serves the file size and modification time, so an extreme value there does not
// stop a document from being stored.
std::int64_t cap_i64(std::uint64_t v) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(v, kMax));
}

// Runs a one-parameter statement with the document id.
Result<void> run_with_id(platform::sqlite::Connection& conn, const char* sql, std::string_view id) {
  auto st = conn.prepare(sql);
  if (!st) return st.take_error();
  if (auto r = st->bind_text(1, id); !r) return r;
  return st->run();
}
}  // namespace

namespace {

// One row per document whose summary is still outstanding. The cascade drops the row with the
// document's metadata, but SQLite acts on it only on connections that have foreign keys switched
// on.
constexpr const char* kCreatePendingSummaries =
    "CREATE TABLE IF NOT EXISTS import_pending_summaries ("
    "document_id TEXT PRIMARY KEY REFERENCES document_metadata(document_id) ON DELETE CASCADE, "
    "member TEXT NOT NULL)";

// The import's checks that need the open transaction: the file is still the
// run's, and no other document took the PDF meanwhile.
Result<StoreOutcome> check_inside(platform::sqlite::Connection& conn, const std::filesystem::path& db_path,
                                  const ImportStore& checks, std::string_view stored_path,
                                  std::string_view document_id, std::string* existing_id) {
  // The identity is compared again under the write lock, because the file at this path may have
  // been removed or replaced after the caller's first comparison.
  if (file_identity(db_path) != checks.database) return StoreOutcome::DatabaseGone;
  // Stored means "go ahead" here; nothing has been written yet. The path check is for new
  // documents, as a document being stored again is expected to have its path in the table.
  if (!checks.new_document) return StoreOutcome::Stored;
  auto st = conn.prepare("SELECT document_id FROM document_metadata WHERE file_path = ?1 AND document_id != ?2");
  // A failed prepare is folded into r, so the later steps are skipped and st is not dereferenced
  // without a statement. The same pattern is used for the other single statements below.
  Result<void> r = st ? st->bind_text(1, stored_path) : st.take_error();
  if (r) r = st->bind_text(2, document_id);
  if (!r) return err("atomic document check path: " + r.error());
  auto row = st->step();
  if (!row) return err("atomic document check path: " + row.error());
  if (!*row) return StoreOutcome::Stored;
  // The id is extra information for the caller. If it cannot be read, existing_id is left as it
  // was and the outcome is still AlreadyIndexed.
  if (existing_id) {
    auto id = st->get_text(0);
    if (id) *existing_id = std::move(*id);
  }
  return StoreOutcome::AlreadyIndexed;
}

// Settles the summary bookkeeping in the same transaction as the document: ids in
// summaries_written lose their pending row, then this document gets one if summary_member is set.
// As the insert comes last, a document named in both ends up pending.
Result<void> write_pending_summaries(platform::sqlite::Connection& conn, const ImportStore& checks,
                                     std::string_view document_id) {
  // With nothing to record the table is not even created, which is why pending_summaries has to
  // cope with its absence.
  if (checks.summary_member.empty() && checks.summaries_written.empty()) return {};
  if (auto r = conn.execute_batch(kCreatePendingSummaries); !r) return err("atomic document pending summary: " + r.error());
  for (const auto& id : checks.summaries_written) {
    if (auto r = run_with_id(conn, "DELETE FROM import_pending_summaries WHERE document_id = ?1", id); !r) {
      return err("atomic document pending summary: " + r.error());
    }
  }
  if (checks.summary_member.empty()) return {};
  auto st = conn.prepare("INSERT OR REPLACE INTO import_pending_summaries (document_id, member) VALUES (?1, ?2)");
  Result<void> r = st ? st->bind_text(1, document_id) : st.take_error();
  if (r) r = st->bind_text(2, checks.summary_member);
  if (r) r = st->run();
  if (!r) return err("atomic document pending summary: " + r.error());
  return {};
}

// Declared ahead because replace_document calls it before its definition. ImportWriter::store
// calls it too, with the connection it keeps.
Result<StoreOutcome> replace_on(platform::sqlite::Connection* conn, const std::filesystem::path& db_path,
                                const std::filesystem::path& root, const std::string& stored_path,
                                std::string_view document_id, const std::optional<std::string>& title,
                                std::optional<std::uint32_t> total_pages, const DocumentFileStats& stats,
                                const std::vector<VectorChunk>& chunks, std::string_view full_text,
                                const ImportStore* checks, std::string* existing_id);

// Serves two kinds of caller. Without checks the database is initialised first and the outcome is
// Stored or an error. With checks only an existing file is opened, and DatabaseGone or
// AlreadyIndexed may come back as ordinary outcomes.
Result<StoreOutcome> replace_document(const std::filesystem::path& db_path, const std::filesystem::path& root,
                                      std::string_view document_id, const std::filesystem::path& file_path,
                                      const std::optional<std::string>& title,
                                      std::optional<std::uint32_t> total_pages, const DocumentFileStats& stats,
                                      const std::vector<VectorChunk>& chunks, std::string_view full_text,
                                      const ImportStore* checks, std::string* existing_id) {
  if (checks) {
    // Opening would make the file anew; the schema is the run's already.
    if (file_identity(db_path) != checks->database) return StoreOutcome::DatabaseGone;
  } else if (auto r = init_db(db_path); !r) {
    return r.take_error();
  }
  // The path is stored relative to the root, and check_inside compares against file_path in that
  // same form. Passing it the full path would miss a document that is already indexed.
  auto stored_path = library_paths::path_relative_to_root(root, file_path);
  if (!stored_path) return stored_path.take_error();

  auto conn = checks ? get_existing_connection(db_path) : get_connection(db_path);
  if (!conn) {
    // The file can vanish between the first comparison and the open. Comparing again tells that
    // case from a real failure to open.
    if (checks && file_identity(db_path) != checks->database) return StoreOutcome::DatabaseGone;
    return err("atomic document open: " + conn.error());
  }
  return replace_on(&*conn, db_path, root, *stored_path, document_id, title, total_pages, stats, chunks, full_text,
                    checks, existing_id);
}

// The replacement's transaction on an open connection.
Result<StoreOutcome> replace_on(platform::sqlite::Connection* conn, const std::filesystem::path& db_path,
                                const std::filesystem::path& root, const std::string& stored_path,
                                std::string_view document_id, const std::optional<std::string>& title,
                                std::optional<std::uint32_t> total_pages, const DocumentFileStats& stats,
                                const std::vector<VectorChunk>& chunks, std::string_view full_text,
                                const ImportStore* checks, std::string* existing_id) {
  // Everything from the checks to the generation bump shares this transaction, so readers see
  // either the old document or the complete new one, not new chunks beside old text.
  auto tx = Transaction::begin(*conn, Transaction::Kind::Immediate);
  if (!tx) return err("atomic document begin: " + tx.error());
  if (checks) {
    auto inside = check_inside(*conn, db_path, *checks, stored_path, document_id, existing_id);
    // Hands back an error as well as DatabaseGone or AlreadyIndexed, before the first row is
    // touched.
    if (!inside || *inside != StoreOutcome::Stored) return inside;
  }
  // The old rows go first because the inserts below are plain ones. Deleting for a document that
  // has no rows yet is no error, so new and replaced documents take the same path.
  if (auto r = run_with_id(*conn, "DELETE FROM vector_chunks WHERE document_id = ?1", document_id); !r) {
    return err("atomic document clear chunks: " + r.error());
  }
  if (auto r = run_with_id(*conn, "DELETE FROM document_full_text WHERE document_id = ?1", document_id);
      !r) {
    return err("atomic document clear full text: " + r.error());
  }
  // A document without chunks skips the term writer but still gets its full text, metadata and
  // generation bump.
  if (!chunks.empty()) {
    auto terms = chunk_terms::Writer::begin(*conn);
    if (!terms) return err("atomic document insert chunk: " + terms.error());
    auto st = conn->prepare(
        "INSERT INTO vector_chunks (id, document_id, content, page_number, chunk_index, embedding, "
        "start_index, end_index, context_before, context_after) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    if (!st) return err("atomic document insert chunk: " + st.error());
    // One buffer serves the whole batch. It is bound without a copy, so it must stay untouched
    // until the row has run; the next encode overwrites it only after the reset.
    std::vector<std::byte> blob;
    std::vector<std::int64_t> rowids;
    rowids.reserve(chunks.size());
    for (const auto& c : chunks) {
      platform::sqlite::encode_f32_le_into(c.embedding, blob);
      // The row gets the document_id argument, not the one carried in the chunk, so the chunks
      // land under the document being replaced. store_chunks uses the chunk's own id instead.
      Result<void> r = bind_chunk_row(*st, c, document_id, blob);
      if (r) r = st->run();
      if (!r) return err("atomic document insert chunk: " + r.error());
      // Must be read before another insert on this connection changes it. The order matters too:
      // add_chunk_terms pairs rowids[k] with chunks[k].
      rowids.push_back(conn->last_insert_rowid());
      // SQLite refuses new bindings on a statement that has run and not been reset.
      st->reset();
    }
    VORELLE_TRY(add_chunk_terms(*terms, rowids, chunks, "atomic document insert chunk: "));
  }
  {
    auto st = conn->prepare("INSERT INTO document_full_text (document_id, full_text) VALUES (?1, ?2)");
    Result<void> r = st ? st->bind_text(1, document_id) : st.take_error();
    if (r) r = st->bind_text(2, full_text);
    if (r) r = st->run();
    if (!r) return err("atomic document insert full text: " + r.error());
  }
  {
    // The upsert updates an existing row in place. INSERT OR REPLACE would delete it first, and
    // with foreign keys on that would cascade into import_pending_summaries.
    auto st = conn->prepare(
        "INSERT INTO document_metadata (document_id, file_path, title, total_pages, file_fingerprint, "
        "file_size, file_mtime_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
        "ON CONFLICT(document_id) DO UPDATE SET file_path = excluded.file_path, "
        "title = excluded.title, total_pages = excluded.total_pages, "
        "file_fingerprint = excluded.file_fingerprint, file_size = excluded.file_size, "
        "file_mtime_ms = excluded.file_mtime_ms");
    Result<void> r = st ? st->bind_text(1, document_id) : st.take_error();
    if (r) r = st->bind_text(2, stored_path);
    if (r) r = st->bind_optional_text(3, title);
    if (r) {
      // An unknown page count is stored as NULL, which keeps it apart from a count of 0.
      r = total_pages ? st->bind_int64(4, *total_pages) : st->bind_null(4);
    }
    if (r) r = st->bind_text(5, stats.fingerprint);
    if (r) r = st->bind_int64(6, cap_i64(stats.size));
    if (r) r = st->bind_int64(7, cap_i64(stats.mtime_ms));
    if (r) r = st->run();
    if (!r) return err("atomic document insert metadata: " + r.error());
  }
  {
    // The root is saved with the document because file_path is relative to it;
    // delete_vector_rows_for_document reads this value to rebuild the path.
    auto st = conn->prepare("INSERT OR REPLACE INTO library_kv (key, value) VALUES ('library_root', ?1)");
    Result<void> r = st ? st->bind_text(1, library_paths::path_to_text_lossy(root)) : st.take_error();
    if (r) r = st->run();
    if (!r) return err("atomic document store library root: " + r.error());
  }
  // This has to follow the metadata insert: a pending row references document_metadata, and with
  // foreign keys on SQLite would reject it for a new document whose row is not there yet.
  if (checks) VORELLE_TRY(write_pending_summaries(*conn, *checks, document_id));
  // The bump is part of the transaction, so the new generation and the new rows become visible
  // together.
  auto bumped = candidate_cache::bump_index_generation_in_transaction(*conn);
  if (!bumped) return bumped.take_error();
  if (auto r = tx->commit(); !r) return err("atomic document commit: " + r.error());
  return StoreOutcome::Stored;
}

}  // namespace

Result<void> replace_document_atomically(const std::filesystem::path& db_path,
                                         const std::filesystem::path& root, std::string_view document_id,
                                         const std::filesystem::path& file_path,
                                         const std::optional<std::string>& title,
                                         std::optional<std::uint32_t> total_pages,
                                         const DocumentFileStats& stats,
                                         const std::vector<VectorChunk>& chunks,
                                         std::string_view full_text) {
  // Without checks neither DatabaseGone nor AlreadyIndexed can arise, so dropping the outcome
  // loses nothing.
  auto r = replace_document(db_path, root, document_id, file_path, title, total_pages, stats, chunks, full_text,
                            nullptr, nullptr);
  if (!r) return r.take_error();
  return {};
}

Result<StoreOutcome> store_imported_document(const std::filesystem::path& db_path, const std::filesystem::path& root,
                                             std::string_view document_id, const std::filesystem::path& file_path,
                                             const std::optional<std::string>& title,
                                             std::optional<std::uint32_t> total_pages, const DocumentFileStats& stats,
                                             const std::vector<VectorChunk>& chunks, std::string_view full_text,
                                             const ImportStore& checks, std::string* existing_id) {
  return replace_document(db_path, root, document_id, file_path, title, total_pages, stats, chunks, full_text, &checks,
                          existing_id);
}

// Keeps one connection across calls while the file behind the path is the same one. If the
// identity differs, the old connection would still write to the former file, so it is closed and
// the path opened again. The returned pointer refers to the member, which the writer goes on
// owning.
Result<platform::sqlite::Connection*> ImportWriter::connection(const std::optional<FileIdentity>& identity) {
  if (conn_.is_open() && opened_ == identity) return &conn_;
  conn_.close();
  auto conn = get_existing_connection(db_path_);
  if (!conn) return conn.take_error();
  conn_ = std::move(*conn);
  opened_ = identity;
  // The remembered data version means nothing on a new connection, so the next reservation has to
  // scan again.
  scan_ = {};
  return &conn_;
}

Result<std::string> ImportWriter::reserve_document_id(std::string_view prefix) {
  const std::optional<FileIdentity> now = file_identity(db_path_);
  if (!conn_.is_open() || opened_ != now) {
    // init_db runs only when there is no usable connection. It may create the file, so the
    // identity is read afresh below instead of using now.
    if (auto r = init_db(db_path_); !r) return r.take_error();
  }
  auto conn = connection(file_identity(db_path_));
  if (!conn) return err("reserve document id open: " + conn.error());
  // Syncing is per connection and cannot change inside a transaction.
  (void)(*conn)->execute_batch("PRAGMA synchronous = NORMAL");
  // The result is held in a local, error or not, so that full syncing is set again before store
  // uses this same connection.
  auto id = reserve_on(*conn, prefix, &scan_);
  (void)(*conn)->execute_batch("PRAGMA synchronous = FULL");
  return id;
}

// Does what replace_document does with checks, but on the kept connection, and then brings the
// remembered scan up to date.
Result<StoreOutcome> ImportWriter::store(const std::filesystem::path& root, std::string_view document_id,
                                         const std::filesystem::path& file_path, const std::optional<std::string>& title,
                                         std::optional<std::uint32_t> total_pages, const DocumentFileStats& stats,
                                         const std::vector<VectorChunk>& chunks, std::string_view full_text,
                                         const ImportStore& checks, std::string* existing_id) {
  // Nothing else is opened: a library deleted meanwhile stays deleted.
  if (file_identity(db_path_) != checks.database) return StoreOutcome::DatabaseGone;
  auto stored_path = library_paths::path_relative_to_root(root, file_path);
  if (!stored_path) return stored_path.take_error();
  // The identity the run expects is passed, not a new reading, so a connection opened for a
  // different file is not reused.
  auto conn = connection(checks.database);
  if (!conn) {
    if (file_identity(db_path_) != checks.database) return StoreOutcome::DatabaseGone;
    return err("atomic document open: " + conn.error());
  }
  auto stored = replace_on(*conn, db_path_, root, *stored_path, document_id, title, total_pages, stats, chunks,
                           full_text, &checks, existing_id);
  // The remembered scan takes in this connection's own ids, which the data
  // version does not count.
  const std::string head = scan_.prefix + "-";
  // An empty version means there is no scan to extend, for instance after connection has just
  // reopened. Ids under another prefix do not affect the remembered maximum.
  if (stored && *stored == StoreOutcome::Stored && scan_.version && document_id.starts_with(head)) {
    if (auto n = parse_u64_decimal(document_id.substr(head.size()))) {
      // If the scan remembered 7 and the document stored ends in "-8", this becomes 8. Without it
      // an unchanged data version would let the next reservation rely on 7.
      scan_.largest = scan_.largest ? std::max(*scan_.largest, *n) : *n;
    }
  }
  return stored;
}

Result<std::vector<std::pair<std::string, std::string>>> pending_summaries(const std::filesystem::path& db_path) {
  std::vector<std::pair<std::string, std::string>> out;
  auto conn = get_existing_connection(db_path);
  if (!conn) return err("Read pending summaries: " + conn.error());
  auto table = conn->query_int64("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='import_pending_summaries'");
  if (!table) return err("Read pending summaries: " + table.error());
  // The table is created on first need, so its absence simply means nothing is pending.
  if (*table == 0) return out;
  // Rowid order lists the entries as they were added. One written again by INSERT OR REPLACE gets
  // a new rowid and moves to the end.
  auto st = conn->prepare("SELECT document_id, member FROM import_pending_summaries ORDER BY rowid");
  if (!st) return err("Read pending summaries: " + st.error());
  for (;;) {
    auto row = st->step();
    if (!row) return err("Read pending summaries: " + row.error());
    if (!*row) break;
    auto id = st->get_text(0);
    auto member = st->get_text(1);
    if (!id || !member) return err("Read pending summaries: " + (id ? member.error() : id.error()));
    out.emplace_back(std::move(*id), std::move(*member));
  }
  return out;
}

// Removes the given entries together or not at all. An id without a pending row is no error, and
// the index generation stays as it is because no chunk changes.
Result<void> forget_pending_summaries(const std::filesystem::path& db_path, const std::vector<std::string>& document_ids) {
  if (document_ids.empty()) return {};
  auto conn = get_existing_connection(db_path);
  if (!conn) return err("Forget pending summaries: " + conn.error());
  auto tx = Transaction::begin(*conn, Transaction::Kind::Immediate);
  if (!tx) return err("Forget pending summaries: " + tx.error());
  // Creating the table if needed keeps the deletes from failing in a library that has not recorded
  // a pending summary.
  if (auto r = conn->execute_batch(kCreatePendingSummaries); !r) return err("Forget pending summaries: " + r.error());
  for (const auto& id : document_ids) {
    if (auto r = run_with_id(*conn, "DELETE FROM import_pending_summaries WHERE document_id = ?1", id); !r) {
      return err("Forget pending summaries: " + r.error());
    }
  }
  if (auto r = tx->commit(); !r) return err("Forget pending summaries: " + r.error());
  return {};
}

// Removes the document's rows and returns the resolved path of its file, leaving the file itself
// alone. The optional is empty when chunks existed without a metadata row, so a caller must not
// take an empty result for a failure.
Result<std::optional<std::string>> delete_vector_rows_for_document(const std::filesystem::path& db_path,
                                                                   std::string_view document_id) {
  if (auto r = init_db(db_path); !r) return r.take_error();
  auto conn = get_connection(db_path);
  if (!conn) return err("Failed to open database: " + conn.error());
  auto tx = Transaction::begin(*conn, Transaction::Kind::Immediate);
  if (!tx) return err("Delete document begin: " + tx.error());

  // The count matters only when there is no metadata row: it tells leftover chunks, which can
  // still be deleted, from an unknown document.
  std::int64_t chunk_count = 0;
  if (auto st = conn->prepare("SELECT COUNT(*) FROM vector_chunks WHERE document_id = ?1"); st) {
    if (st->bind_text(1, document_id)) {
      if (auto row = st->step(); row && *row) chunk_count = st->column_int64(0);
    }
  }

  std::optional<std::string> stored;
  {
    auto fail = [](const std::string& c) { return err("Query metadata: " + c); };
    auto st = conn->prepare("SELECT file_path FROM document_metadata WHERE document_id = ?1");
    if (!st) return fail(st.error());
    if (auto r = st->bind_text(1, document_id); !r) return fail(r.error());
    auto row = st->step();
    if (!row) return fail(row.error());
    if (*row) {
      auto v = st->get_text(0);
      if (!v) return fail(v.error());
      stored = std::move(*v);
    }
  }
  auto root = conn->query_text("SELECT value FROM library_kv WHERE key = 'library_root'");
  if (!root) return err("Query library root: " + root.error());

  // With no metadata but 3 chunks the deletion goes on and returns an empty path. Full text alone
  // does not count as a document.
  if (!stored && chunk_count == 0) return err("Document not found in this library");
  std::optional<std::string> result;
  // The path is worked out from values read before the deletes, while the metadata row still
  // exists.
  if (stored) result = library_paths::resolve_stored_file_path(*root, *stored);

  if (auto r = run_with_id(*conn, "DELETE FROM vector_chunks WHERE document_id = ?1", document_id); !r) {
    return err("Delete chunks: " + r.error());
  }
  if (auto r = run_with_id(*conn, "DELETE FROM document_full_text WHERE document_id = ?1", document_id);
      !r) {
    return err("Delete full text: " + r.error());
  }
  if (auto r = run_with_id(*conn, "DELETE FROM document_metadata WHERE document_id = ?1", document_id);
      !r) {
    return err("Delete metadata: " + r.error());
  }
  auto bumped = candidate_cache::bump_index_generation_in_transaction(*conn);
  if (!bumped) return bumped.take_error();
  if (auto r = tx->commit(); !r) return err("Delete document commit: " + r.error());
  // Reached only after a successful commit, so a caller that receives a path knows the rows are
  // gone.
  return result;
}

}  // namespace vector_db::storage
