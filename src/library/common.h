#pragma once
// How library commands and the import reach a library: which file is its
// database and opening it, its root folder, the paths of its indexed PDFs and
// how a PDF on disk relates to them (same file, same content, changed); the
// PDF listing of a folder tree and the test that a PDF has been written
// completely.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/fs.h"
#include "platform/result.h"
#include "platform/sqlite.h"
#include "types/records.h"
#include "vector_db/storage.h"

namespace commands::library::common {

// ------------------------------------------------------------ database access

// The files a library's database may be, in the data directory: the path of
// its registered handle, "vector_db_{name}.sqlite" (absent for a name that
// would lead elsewhere: "/", "\", ".." or NUL) and, for "default" only, the
// legacy "vector_db.sqlite".
struct LibraryDbCandidates {
  std::optional<std::filesystem::path> resolved;  // the file to use; may not exist yet
  std::optional<std::filesystem::path> per_library;
  std::filesystem::path legacy;
  bool is_default = false;  // the name is exactly "default"
};

// The registered path, else the per-library path; when that file is missing
// the per-library path, and for "default" then the legacy file when present.
LibraryDbCandidates library_db_candidates(const std::filesystem::path& app_data_dir,
                                          const std::string& library_name);

struct OpenedLibraryDb {
  platform::sqlite::Connection conn;
  std::filesystem::path path;
};

// Opens the library's database after the one-time path migration. Nothing
// when a library other than "default" has no database file ("default" is
// created when none of its files exists). Errors: "App data directory not
// set", "Failed to open database (tried vector_db_default.sqlite and
// vector_db.sqlite)", "Failed to open database: {cause}", the migration's own.
// Writes its diagnostics to standard error.
//
// The migration may rewrite side files under the library's side-file lock:
// never call this while holding that lock.
platform::Result<std::optional<OpenedLibraryDb>> open_library_vector_db(const std::string& library_name);

// The opened path of open_library_vector_db; nothing on any failure (an error
// is written to standard error).
std::optional<std::filesystem::path> resolve_vector_sqlite_path_for_library(const std::string& library_name);

// The stored library root, or nothing.
std::optional<std::string> read_library_root_for_library(const std::string& library_name);

// Every distinct non-blank stored PDF path made absolute against the root, in
// table order. A library without a database or table answers an empty list.
platform::Result<std::vector<std::string>> list_library_metadata_file_paths(const std::string& library_name);

// ------------------------------------------------------------ PDF identity

// One metadata read of a file (links followed): its length and, unless it
// lies before the Unix epoch, its modification time in whole milliseconds.
struct FileStamp {
  std::uint64_t size = 0;
  std::optional<std::uint64_t> mtime_ms;
};
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);
// The modification time in whole milliseconds of a file whose time is not
// before the Unix epoch.
std::uint64_t mtime_ms_of(const platform::fs::Metadata& file);

// A PDF's identity as read from disk: SHA-256 in lower-case hexadecimal, the
// length and the modification time in ms since the Unix epoch, both from the
// one metadata read made before hashing. The same record is stored with a
// document.
using PdfFingerprint = vector_db::storage::DocumentFileStats;

// Streams the file through SHA-256 in one 128 KiB buffer. Errors:
// "Read PDF metadata {path}: {cause}", "PDF path is not a file: {path}",
// "Read PDF mtime {path}: {cause}", "PDF mtime is before Unix epoch: {path}",
// "Open PDF {path}: {cause}", "Hash PDF {path}: {cause}".
platform::Result<PdfFingerprint> fingerprint_pdf_file(const std::filesystem::path& path);

// Backslashes become "/", trailing "/" go, then full Unicode lower case.
std::string path_normal_form(std::string_view path);

// The normal form and, when it begins with "/private", the rest after it;
// sorted, without repeats.
std::vector<std::string> path_string_match_variants_no_canon(std::string_view path);

// The textual variants with the lower-cased canonical path (and its
// "/private"-less form) when the path exists; sorted, without repeats.
std::vector<std::string> path_match_variants(std::string_view path);

// Textual variants of every path, then canonical variants of each existing one.
std::unordered_set<std::string> build_indexed_path_key_set(const std::vector<std::string>& paths);

struct InodeKey {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  bool operator==(const InodeKey&) const = default;
};
struct InodeKeyHash {
  std::size_t operator()(const InodeKey& k) const noexcept {
    return std::hash<std::uint64_t>()(k.dev * 0x9E3779B97F4A7C15ull ^ k.ino);
  }
};
using InodeSet = std::unordered_set<InodeKey, InodeKeyHash>;

// The device and inode (links followed) of every path that can be read.
InodeSet build_indexed_inode_set(const std::vector<std::string>& paths);

// Equal texts; else equal canonical paths by components; when either path
// cannot be canonicalised, equal normal forms.
bool paths_same_file_for_pending(std::string_view a, std::string_view b);

// paths_same_file_for_pending against one fixed path, for testing many
// paths: the fixed path is canonicalised once.
class SameFileProbe {
 public:
  explicit SameFileProbe(std::string_view path);
  bool same_as(std::string_view other) const;

 private:
  std::string text_;
  std::optional<std::filesystem::path> canonical_;
  mutable std::optional<std::string> normal_;
};

// paths_same_file_for_pending against every path of a set at once: each path
// of the set is canonicalised once, each probed path once.
class SameFileSet {
 public:
  explicit SameFileSet(const std::unordered_set<std::string>& paths);
  bool has_same_file(std::string_view path) const;
  bool empty() const { return texts_.empty(); }

 private:
  std::unordered_set<std::string> texts_;
  std::unordered_set<std::string> canonical_;           // of the paths that resolve
  std::unordered_set<std::string> normal_unresolved_;   // normal forms of the others
  std::unordered_set<std::string> normal_all_;
};

// An indexed copy of the PDF's content at another file whose path is not
// longer (a shorter path, or as long and not greater), re-hashed as it is on
// disk now; nothing when there is none.
platform::Result<std::optional<std::string>> indexed_pdf_with_same_content(const std::filesystem::path& db_path,
                                                                           std::string_view pdf_path,
                                                                           std::string_view fingerprint);

// Whether another indexed file stored with that fingerprint still has the
// stored size and modification time (its content is not hashed again).
platform::Result<bool> indexed_fingerprint_has_current_copy(const std::filesystem::path& db_path,
                                                            std::string_view pdf_path,
                                                            std::string_view fingerprint);

// ------------------------------------------------------------ index state

struct PdfIndexState {
  enum class Kind { NotIndexed, Unchanged, Changed };
  Kind kind = Kind::NotIndexed;
  std::string document_id;  // of Unchanged and Changed
  bool operator==(const PdfIndexState&) const = default;
};

// How the PDF relates to the library's documents. The first row that names
// the same file decides: a row without fingerprint gets the current one
// (Unchanged); equal stored size and time give Unchanged without comparing
// fingerprints; an equal fingerprint gives Unchanged with the new size and
// time stored; another fingerprint gives Changed. Size and time are clamped
// to the largest signed 64-bit value.
platform::Result<PdfIndexState> pdf_index_state(const std::filesystem::path& db_path, std::string_view pdf_path,
                                                const PdfFingerprint& current);

// The stored state of the row that names the PDF's file, and what
// pdf_index_state decides from it: the answer and the write that goes with
// it (the fingerprint back-filled, or the size and time refreshed).
struct IndexedFileRow {
  std::string document_id;
  std::optional<std::string> fingerprint;
  std::optional<std::int64_t> size;
  std::optional<std::int64_t> mtime_ms;
};
enum class IndexStateWrite { None, Backfill, Refresh };
IndexStateWrite decide_index_state(const IndexedFileRow& row, const PdfFingerprint& current, PdfIndexState& answer);
// The row query of pdf_index_state (every row, table order) and the reading
// of one of its rows: false after the last. "Read document fingerprint row: {cause}".
inline constexpr const char* kIndexedRowsSql =
    "SELECT document_id, file_path, file_fingerprint, file_size, file_mtime_ms FROM document_metadata";
platform::Result<bool> read_indexed_row(platform::sqlite::Statement& st, IndexedFileRow& row,
                                        std::string& stored_path);
// Makes the write over `conn` and sets `row` to what is stored now. Errors:
// "Backfill document fingerprint: {cause}", "Refresh document file metadata: {cause}".
platform::Result<void> write_index_state(platform::sqlite::Connection& conn, IndexStateWrite write,
                                         IndexedFileRow& row, const PdfFingerprint& current);

// ------------------------------------------------------------ folder scan and readiness

// Every file with the extension "pdf" (any ASCII case) under the folder, depth
// first over an explicit stack, in discovery order (not sorted). Symbolic
// links are never followed. Unreadable subfolders and entries are logged and
// skipped; an unreadable top folder gives "Error reading library folder: {cause}".
platform::Result<std::vector<std::string>> read_pdf_files_in_folder(
    const std::string& folder, const platform::fs::DirectoryLister& lister = platform::fs::list_directory);
// The same listing as the paths themselves: a name that is not UTF-8 keeps
// its bytes, so the file can still be opened (the texts above replace them).
platform::Result<std::vector<std::filesystem::path>> read_pdf_paths_in_folder(
    const std::string& folder, const platform::fs::DirectoryLister& lister = platform::fs::list_directory);

// What the readiness test waits for while it watches a fresh file.
inline constexpr std::chrono::milliseconds kReadinessWait{350};

// The readiness test: five bytes "%PDF-", then, for a file modified less than
// two seconds ago, no change of size or time across a short wait; then the
// fingerprint. The wait is injectable for tests.
platform::Result<PdfFingerprint> validate_pdf_ready(
    const std::filesystem::path& path,
    const std::function<void(std::chrono::milliseconds)>& wait = {});

// Whether the readiness test would watch this file for a while: modified
// less than two seconds ago (a time in the future is not watched).
bool may_still_be_growing(const platform::fs::Metadata& file);

// Whether a readiness error says the file is still being written (and so is
// not a failed import): it holds "PDF is incomplete" or "still being copied".
bool readiness_error_means_still_writing(std::string_view error);

// Newest modification time first (stable), paths without a readable time
// last in input order, each once.
std::vector<std::string> pending_paths_sorted_by_mtime_desc(const std::vector<std::string>& paths);

// The last component of a path text that is not "." ("a/b/" and "a/b/."
// give "b"); nothing for "/", "" or a path ending in "..".
std::optional<std::string> file_name_text(std::string_view path);
// The same component as the path's own bytes.
std::optional<std::string_view> file_name_bytes(std::string_view path);

// The file names of the first five paths (a path without one adds nothing).
std::vector<std::string> pending_sample_basenames(const std::vector<std::string>& paths);

// The final component of a path text (as file_name_text) without its last
// extension: "a.b.pdf" gives "a.b", ".pdf" stays ".pdf".
std::optional<std::string> file_stem_text(std::string_view path);
// The same stem as the path's own bytes.
std::optional<std::string_view> file_stem_bytes(std::string_view path);

// ------------------------------------------------------------ document listing

// The conditions of a document search over title and stored path: one
// " AND (... LIKE ? ESCAPE '\' OR ... LIKE ? ESCAPE '\')" fragment per word
// (at most the first 8 white-space separated words, lower-cased), and its
// parameters, each word with "%", "_" and a backslash escaped and wrapped in "%",
// twice (title, then path). No words: an empty clause and no parameters.
struct MetadataSearchSql {
  std::string clause;
  std::vector<std::string> params;
  bool operator==(const MetadataSearchSql&) const = default;
};
MetadataSearchSql library_metadata_search_sql(const std::optional<std::string>& search);

inline constexpr std::size_t kMaxSearchWords = 8;

// Fills listed documents from the library's summary file: an entry matches
// the summary under its file path, or under that path relative to the
// library root. Copies a non-empty summary title, the abstract only when
// asked, and every bibliographic member (a member the summary lacks leaves
// the entry without it). A missing, unreadable or invalid summary file leaves
// the entries as they are.
void apply_abstract_summaries_enrichment_opts(const std::string& library_name,
                                              const std::optional<std::string>& library_root,
                                              std::vector<types::ImportResult>& entries, bool include_abstract);

// The same in two steps, for a listing that keeps what it built: the
// summaries as they are now (parsed once per change of the summary file, its
// journal or the root; nothing when missing, unreadable or invalid), then
// the filling. The same object is answered for as long as nothing changed,
// so an entry filled from it stays right while it is answered again.
class ListingSummaries;
std::shared_ptr<ListingSummaries> listing_summaries_now(const std::string& library_name,
                                                        const std::optional<std::string>& library_root);
void apply_listing_summaries(ListingSummaries& summaries, std::vector<types::ImportResult>& entries,
                             bool include_abstract);

}  // namespace commands::library::common
