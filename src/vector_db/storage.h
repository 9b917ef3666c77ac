#pragma once
// The per-library SQLite store: schema and upgrades, connections, the
// key-value settings, chunk storage and loading, document id reservation,
// atomic document replacement and deletion, the one-time move to
// library-relative paths, and the disk readers of libraries too large for
// memory. Every call opens its own connection and closes it before returning.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/result.h"
#include "platform/sqlite.h"
#include "vector_db/vector_chunk.h"

namespace vector_db::storage {

// A library handle's database path; absent for a handle that lives only in memory.
using DbPath = std::optional<std::filesystem::path>;

// ------------------------------------------------------------ database, settings

// Creates the tables and index when missing and adds the columns that files of
// earlier versions lack, all in one immediate transaction: a failure leaves
// the file as it was. A file that already has everything is only read; a
// missing one is built beside its path and moved in whole
// (`utils::sqlite_conn::create_new_file_staged`). No path: success without
// opening anything.
platform::Result<void> init_db(const DbPath& db_path);

// A connection with the common settings (WAL, busy timeout 5000 ms, foreign
// keys on). The error is SQLite's own text; no path gives "Invalid path: ".
platform::Result<platform::sqlite::Connection> get_connection(const DbPath& db_path);

platform::Result<std::optional<std::string>> get_library_kv(const DbPath& db_path, std::string_view key);
// The same over the caller's connection to a database with its schema.
platform::Result<std::optional<std::string>> get_library_kv(platform::sqlite::Connection& conn, std::string_view key);
platform::Result<void> set_library_kv(const DbPath& db_path, std::string_view key, std::string_view value);
platform::Result<void> set_library_root(const DbPath& db_path, std::string_view root);
// Any failure reads as absent.
std::optional<std::string> read_library_root(const DbPath& db_path);

// Rows of `vector_chunks`; 0 for a missing file (which is not created).
platform::Result<std::uint64_t> count_vector_chunks(const std::filesystem::path& db_path);
// The same over the caller's connection to a database with the table; 0 when it cannot be counted.
std::uint64_t count_vector_chunks(platform::sqlite::Connection& conn);
// The count over the caller's connection, counted again only when the file
// or its write-ahead log changed since the last count of the same path.
platform::Result<std::uint64_t> count_vector_chunks_cached(platform::sqlite::Connection& conn,
                                                          const std::filesystem::path& db_path);

// VORELLE_VECTOR_CHUNKS_MEMORY_MAX, read at every call; 50000 when unset,
// unparsable or 0. A library with more chunks than this stays on disk.
std::uint64_t max_vector_chunks_memory_threshold();
inline constexpr std::uint64_t kDefaultVectorChunksMemoryMax = 50000;

// Empties the in-memory map, then every table of the file (the settings
// included) and drops the candidate cache's table.
platform::Result<void> clear(const DbPath& db_path, ChunkMap& chunks);

// An unsigned 64-bit decimal number: an optional "+", then digits only.
std::optional<std::uint64_t> parse_u64_decimal(std::string_view text);

// ------------------------------------------------------------ chunks

// Writes the batch in one transaction with a generation bump, then (when
// `write_to_memory`) puts the records into the map.
platform::Result<void> store_chunks(const DbPath& db_path, ChunkMap& chunks,
                                    std::vector<VectorChunk> batch, bool write_to_memory);

// Replaces the map's contents with every stored chunk. A failure while reading
// the rows leaves the map empty (so the next use loads again) and is reported.
platform::Result<void> load_from_db(const DbPath& db_path, ChunkMap& chunks);

std::vector<std::byte> encode_embedding_blob(std::span<const float> embedding);
std::vector<float> decode_embedding_blob(std::span<const std::byte> blob);

// The memory estimate of the load log line: 0 for no records, the sample for
// up to 400, else sample * count / 400.
std::uint64_t estimate_loaded_bytes(std::uint64_t sample, std::uint64_t count);

// ------------------------------------------------------------ documents

// The file statistics stored with a document.
struct DocumentFileStats {
  std::string fingerprint;
  std::uint64_t size = 0;
  std::uint64_t mtime_ms = 0;
};

// "{prefix}-{n}" with n above every id of that form and never handed out before.
platform::Result<std::string> reserve_next_document_id(const std::filesystem::path& db_path,
                                                       std::string_view prefix);

// Puts the document's chunks, full text and metadata in place of whatever the
// database held for that id, in one transaction, and records the root.
platform::Result<void> replace_document_atomically(
    const std::filesystem::path& db_path, const std::filesystem::path& root,
    std::string_view document_id, const std::filesystem::path& file_path,
    const std::optional<std::string>& title, std::optional<std::uint32_t> total_pages,
    const DocumentFileStats& stats, const std::vector<VectorChunk>& chunks,
    std::string_view full_text);

// ------------------------------------------------------------ the import's store

// The file a library's database is: device and inode (links followed).
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// What an import asks of the store besides replace_document_atomically's work.
struct ImportStore {
  // The database file as the run found it: nothing else is opened, and
  // nothing is created, so a library deleted meanwhile stays deleted.
  FileIdentity database;
  // The id was reserved for a PDF that no document named: another document
  // holding the same stored path by now (another writer was quicker) is left
  // as it is.
  bool new_document = false;
  // The paper's summary (an info.json member), kept with the document until
  // info.json holds it, so a document never lacks its summary for good.
  std::string summary_member;
  // Documents of the run whose summaries info.json holds now.
  std::vector<std::string> summaries_written;
};

enum class StoreOutcome { Stored, AlreadyIndexed, DatabaseGone };

// replace_document_atomically under the checks above, all inside the one
// transaction. AlreadyIndexed names the document in `existing_id`.
platform::Result<StoreOutcome> store_imported_document(
    const std::filesystem::path& db_path, const std::filesystem::path& root, std::string_view document_id,
    const std::filesystem::path& file_path, const std::optional<std::string>& title,
    std::optional<std::uint32_t> total_pages, const DocumentFileStats& stats, const std::vector<VectorChunk>& chunks,
    std::string_view full_text, const ImportStore& checks, std::string* existing_id = nullptr);

// A folder import's own connection to its library, kept from its first
// reservation to its end. Opening and closing a connection for each step
// costs more than the step: the last connection to close folds the log into
// the file and deletes it (two syncs), and the next open makes it anew (a
// folder sync). Reservations and stores behave as reserve_next_document_id
// and store_imported_document; only the connection is kept.
class ImportWriter {
 public:
  explicit ImportWriter(std::filesystem::path db_path) : db_path_(std::move(db_path)) {}

  // The largest suffix the last scan of the ids found, for the prefix
  // scanned, and the database's data version then.
  struct IdScan {
    std::string prefix;
    std::optional<std::int64_t> version;
    std::optional<std::uint64_t> largest;
  };

  // reserve_next_document_id on the kept connection. The scan of the ids is
  // taken again only after another connection committed; the ids this
  // writer stores itself are added to the one remembered.
  // Its commit leaves syncing to the next store's commit, which syncs the log
  // up to and with it: a store that lasts takes its reservation with it, and
  // a reservation lost to a power cut has no row.
  platform::Result<std::string> reserve_document_id(std::string_view prefix);

  platform::Result<StoreOutcome> store(const std::filesystem::path& root, std::string_view document_id,
                                       const std::filesystem::path& file_path, const std::optional<std::string>& title,
                                       std::optional<std::uint32_t> total_pages, const DocumentFileStats& stats,
                                       const std::vector<VectorChunk>& chunks, std::string_view full_text,
                                       const ImportStore& checks, std::string* existing_id = nullptr);

 private:
  // The kept connection, opened (or opened again, after the file was
  // replaced) on first need; `identity` is the file it must be.
  platform::Result<platform::sqlite::Connection*> connection(const std::optional<FileIdentity>& identity);

  std::filesystem::path db_path_;
  platform::sqlite::Connection conn_;
  std::optional<FileIdentity> opened_;
  IdScan scan_;
};

// The summaries kept with documents whose info.json write never happened (an
// import killed or failed in between), as (document id, info.json member), in
// the order stored; none when there are none or the file has no such table.
platform::Result<std::vector<std::pair<std::string, std::string>>> pending_summaries(
    const std::filesystem::path& db_path);
// Forgets them once info.json holds them.
platform::Result<void> forget_pending_summaries(const std::filesystem::path& db_path,
                                                const std::vector<std::string>& document_ids);

// One import per library at a time, across processes: an advisory lock
// (flock) on "{database}.lock" beside the library's database, held while the
// object lives. The kernel lets go of it when its holder dies, so a killed
// import never leaves it behind.
class ImportLock {
 public:
  // The lock, or nothing when another import holds it. "Lock {file}: {cause}".
  static platform::Result<std::optional<ImportLock>> try_acquire(const std::filesystem::path& db_path);
  ImportLock(ImportLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  ImportLock& operator=(ImportLock&& o) noexcept;
  ImportLock(const ImportLock&) = delete;
  ImportLock& operator=(const ImportLock&) = delete;
  ~ImportLock();

 private:
  explicit ImportLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};
std::filesystem::path import_lock_path(const std::filesystem::path& db_path);

// Deletes the document's rows; answers its PDF path resolved against the
// library root (absent when only chunks existed).
platform::Result<std::optional<std::string>> delete_vector_rows_for_document(
    const std::filesystem::path& db_path, std::string_view document_id);

platform::Result<void> set_folder_import_in_progress(const DbPath& db_path, bool in_progress);

// ------------------------------------------------------------ path migration

// Converts a library's stored absolute PDF paths to paths relative to its
// inferred root, once (marker `paths_relative_v1`), then re-keys `info.json`
// and `failed_import_pdfs.json` of the library's data folder.
platform::Result<void> migrate_library_paths_if_needed(const std::filesystem::path& db_path,
                                                       const std::string& library_name);
platform::Result<void> migrate_info_json_relative_keys(const std::string& library_name,
                                                       const std::filesystem::path& root);
platform::Result<void> migrate_failed_import_relative_paths(const std::string& library_name,
                                                            const std::filesystem::path& root);

// ------------------------------------------------------------ disk readers

enum class ScanControl { Continue, Stop };

// Streams every chunk row without its vector (empty `embedding`) in storage order.
platform::Result<void> for_each_vector_chunk_no_embedding(
    const std::filesystem::path& db_path, const std::function<ScanControl(VectorChunk)>& visitor);

// The rows that may match `match`, an expression of the library's terms
// index (chunk_terms::match_expression), streamed as the row scan streams
// them, in storage order: the index's rows up to its watermark, then every
// row past it. False, with nothing read, when the file has no terms index
// (a large library then starts chunk_terms::build on a thread of its own);
// a missing file streams nothing. A row past the watermark starts
// chunk_terms::build on a thread of its own.
platform::Result<bool> for_each_candidate_chunk(const std::filesystem::path& db_path, std::string_view match,
                                                const std::function<ScanControl(VectorChunk)>& visitor);
// The same over the caller's connection to the existing file `db_path`.
platform::Result<bool> for_each_candidate_chunk(platform::sqlite::Connection& conn,
                                                const std::filesystem::path& db_path, std::string_view match,
                                                const std::function<ScanControl(VectorChunk)>& visitor);

// Scores every stored vector against the query by cosine similarity and
// returns the best `top_k` rows, best first (rows of equal scores as a scan
// in storage order keeps them); reads at most `row_cap` rows. A library
// whose vectors are kept apart has them read in `ranges` rowid ranges at
// once (0: kSplitScanRanges from kSplitScanMinRows rows on, else one), with
// the same answer.
inline constexpr std::int64_t kSplitScanMinRows = 100'000;
inline constexpr std::size_t kSplitScanRanges = 4;
platform::Result<std::vector<VectorChunk>> semantic_search_sqlite_streaming_inner(
    const std::filesystem::path& db_path, std::span<const float> query, std::size_t top_k,
    std::optional<std::uint64_t> row_cap, std::size_t ranges = 0);
// How many of those scans the split ranges answered since the program started.
std::uint64_t split_scans_answered();

using vector_db::ScoredChunk;

// Fills the empty vectors of the hits from the database, 400 ids per statement.
platform::Result<void> hydrate_vector_chunk_embeddings(const std::filesystem::path& db_path,
                                                       std::vector<ScoredChunk>& hits);
// The same over the caller's connection to a database with its schema.
platform::Result<void> hydrate_vector_chunk_embeddings(platform::sqlite::Connection& conn,
                                                       std::vector<ScoredChunk>& hits);
inline constexpr std::size_t kHydrateBatchSize = 400;

struct DocumentMetadata {
  std::string file_path;  // resolved against the library root
  std::optional<std::string> title;
  std::optional<std::uint32_t> total_pages;
};

platform::Result<std::optional<DocumentMetadata>> get_document_metadata(const DbPath& db_path,
                                                                       std::string_view document_id);
// The PDF path (resolved against the library root) of each document that
// has a record, by document id, read over one connection; a document whose
// record is missing or unreadable has no entry, and so has every document
// when the database cannot be read.
std::unordered_map<std::string, std::string> get_document_file_paths(const DbPath& db_path,
                                                                    const std::vector<std::string>& document_ids);
// The same over the caller's connection to the library database.
std::unordered_map<std::string, std::string> get_document_file_paths(platform::sqlite::Connection& conn,
                                                                    const std::vector<std::string>& document_ids);

platform::Result<std::optional<std::string>> get_document_full_text(const DbPath& db_path,
                                                                    std::string_view document_id);
platform::Result<std::optional<std::string>> get_document_full_text(platform::sqlite::Connection& conn,
                                                                    std::string_view document_id);

// ------------------------------------------------------------ test seams

namespace testing {
// Replaces the busy timeout of new library connections and the pauses of the
// folder-flag retry loop while alive; restores the real ones when destroyed.
class ScopedTimingOverride {
 public:
  ScopedTimingOverride(int busy_timeout_ms, std::function<void(std::chrono::milliseconds)> sleep);
  ~ScopedTimingOverride();
  ScopedTimingOverride(const ScopedTimingOverride&) = delete;
  ScopedTimingOverride& operator=(const ScopedTimingOverride&) = delete;
};
}  // namespace testing

}  // namespace vector_db::storage
