#pragma once
// The two logs of a library's data folder that remember folder PDFs an
// import did not turn into documents: failed_import_pdfs.json (the import
// failed; the last error is kept) and duplicate_import_pdfs.json (skipped
// because the same content is indexed under another path). While a valid
// entry covers a PDF, it is not offered for import again.
//
// Locks: every read-modify-write of the failed log holds the library's
// side-file lock (vector_db::side_files); every one of a duplicate log holds
// one process-wide lock. Neither is held together with the other, and the
// library's database is resolved before either is taken.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace library::import_state {

struct FailedImportPdfEntry {
  std::string path;      // relative to the library root when under it, else as given
  std::string basename;  // "" when the path has no file name
  std::string last_error;  // at most 800 characters
  std::uint64_t failed_at_ms = 0;
  std::optional<std::uint64_t> file_size;      // written as null when absent
  std::optional<std::uint64_t> file_mtime_ms;  // written as null when absent
  bool operator==(const FailedImportPdfEntry&) const = default;
};

struct FailedImportPdfLog {
  std::vector<FailedImportPdfEntry> entries;
};

struct DuplicateImportPdfEntry {
  std::string path;
  std::string represented_by;
  std::string file_fingerprint;
  std::uint64_t recorded_at_ms = 0;
  std::uint64_t file_size = 0;
  std::uint64_t file_mtime_ms = 0;
  bool operator==(const DuplicateImportPdfEntry&) const = default;
};

struct DuplicateImportPdfLog {
  std::vector<DuplicateImportPdfEntry> entries;
};

void write_json(std::string& out, const FailedImportPdfEntry& e);
platform::Result<FailedImportPdfEntry> decode_json(const platform::json::Value& v, FailedImportPdfEntry*);
platform::Result<FailedImportPdfLog> decode_json(const platform::json::Value& v, FailedImportPdfLog*);
platform::Result<DuplicateImportPdfEntry> decode_json(const platform::json::Value& v, DuplicateImportPdfEntry*);
platform::Result<DuplicateImportPdfLog> decode_json(const platform::json::Value& v, DuplicateImportPdfLog*);

inline constexpr std::size_t kMaxLastErrorChars = 800;
inline constexpr const char* kFailedImportLogFile = "failed_import_pdfs.json";
inline constexpr const char* kDuplicateImportLogFile = "duplicate_import_pdfs.json";

// ------------------------------------------------------------ files

// A missing file reads as an empty log, and so does one that does not parse
// (the next save replaces it). "Read failed_import_pdfs: {cause}".
platform::Result<FailedImportPdfLog> load_failed_import_log(const std::filesystem::path& file);
// Pretty JSON through an atomic replace. "Create library data dir: {cause}",
// "Write failed_import_pdfs: {cause}".
platform::Result<void> save_failed_import_log(const std::filesystem::path& file, const FailedImportPdfLog& log);

// A missing file reads as empty; one that does not parse is an error:
// "Read duplicate_import_pdfs: {cause}", "Parse duplicate_import_pdfs: {cause}".
platform::Result<DuplicateImportPdfLog> load_duplicate_import_log(const std::filesystem::path& file);
platform::Result<void> save_duplicate_import_log(const std::filesystem::path& file, const DuplicateImportPdfLog& log);

// The pretty JSON of the logs: two-space indent, nulls for absent numbers,
// no line break after the closing brace.
std::string failed_import_log_json(const FailedImportPdfLog& log);
std::string duplicate_import_log_json(const DuplicateImportPdfLog& log);

// (length, modification time in ms since the epoch); absent when unreadable
// or before the epoch.
std::optional<std::pair<std::uint64_t, std::uint64_t>> file_size_and_mtime_ms(const std::filesystem::path& file);

// ------------------------------------------------------------ recording and clearing

// Records (or refreshes in place) the failure of one PDF. Entries whose file
// is no longer a regular file are dropped on the way.
platform::Result<void> record_failed_import(const std::string& library_name, const std::string& pdf_path,
                                            const std::string& error, const std::optional<std::string>& root);

// Records (or refreshes in place) a PDF skipped as a duplicate of
// `represented_by`. "Read duplicate PDF metadata: {pdf}" when the PDF
// cannot be read.
platform::Result<void> record_duplicate_import(const std::string& library_name, const std::string& pdf_path,
                                               const std::string& represented_by, const std::string& fingerprint,
                                               const std::optional<std::string>& root);

// Drop the entries of these PDFs (given as stored or as absolute paths). A
// missing log stays missing.
platform::Result<void> remove_failed_imports_for_paths(const std::string& library_name,
                                                       const std::vector<std::string>& paths);
platform::Result<void> remove_duplicate_imports_for_paths(const std::string& library_name,
                                                          const std::vector<std::string>& paths);

// ------------------------------------------------------------ validity

// Keeps an entry only while its file is unchanged since the failure (same
// size and modification time).
void prune_failed_import_entries(std::vector<FailedImportPdfEntry>& entries, const std::optional<std::string>& root);

// Loads, prunes and saves the library's failed log (creating it when
// missing) under the side-file lock, and answers the remaining entries.
platform::Result<std::vector<FailedImportPdfEntry>> prune_failed_import_log(const std::string& library_name,
                                                                           const std::optional<std::string>& root);

// The paths that a valid failed entry covers (resolved and canonical forms).
// Always rewrites the failed log.
platform::Result<std::unordered_set<std::string>> failed_import_paths_suppressed(const std::string& library_name);

// The paths that a valid duplicate entry covers: the file is unchanged and
// another indexed copy with its fingerprint is current. Rewrites the log
// only when entries were dropped.
platform::Result<std::unordered_set<std::string>> duplicate_import_paths_suppressed(
    const std::string& library_name, const std::filesystem::path& db_path);

// ------------------------------------------------------------ pending folder PDFs

// What the front end shows of a library folder's PDFs waiting for import.
struct LibraryPendingPdfStats {
  std::uint32_t pending_count = 0;
  std::uint32_t folder_pdf_count = 0;
  bool has_folder = false;                  // the library has a folder and it is a directory
  std::optional<std::string> folder_path;  // as stored; written as null when absent
  std::vector<std::string> pending_sample_names;  // at most five, newest first
  bool operator==(const LibraryPendingPdfStats&) const = default;
};
void write_json(std::string& out, const LibraryPendingPdfStats& v);

struct PendingFolderPdfs {
  // In byte order; each path in its own bytes, so a name that is not UTF-8
  // still opens (texts for an answer: path_to_text_lossy).
  std::vector<std::string> pending;
  LibraryPendingPdfStats stats;
};

// The folder's PDFs that no indexed document stands for, or whose file
// changed since it was indexed, less those a valid failed or duplicate
// entry covers. Rewrites the failed log (and the duplicate log when entries
// expired). Blocking. Errors: the library information's, the folder
// listing's, the indexed-path listing's.
platform::Result<PendingFolderPdfs> compute_pending_folder_pdfs(const std::string& library_name);

// One library whose folder import stopped with PDFs still pending.
struct StalledFolderImport {
  std::string library_name;
  std::uint32_t pending_count = 0;
  bool operator==(const StalledFolderImport&) const = default;
};
void write_json(std::string& out, const StalledFolderImport& v);

// ------------------------------------------------------------ commands

// compute_pending_folder_pdfs on the blocking pool: its counts, and its
// paths in folder order.
platform::Result<LibraryPendingPdfStats> get_library_pending_pdf_stats(std::string library_name);
platform::Result<std::vector<std::string>> list_pending_pdf_paths_for_library(std::string library_name);
// The same paths in their own bytes, for the import of a folder's new PDFs.
platform::Result<std::vector<std::string>> list_pending_pdf_files_for_library(const std::string& library_name);

// The libraries whose folder-import flag is "1" and whose folder still has
// pending PDFs. A flag left over with nothing pending is cleared, unless an
// import of the library is running right now (it owns the flag).
platform::Result<std::vector<StalledFolderImport>> list_stalled_folder_imports();

// Whether the library's folder-import flag is exactly "1"; false on any failure.
platform::Result<bool> is_library_folder_import_in_progress(std::string library_name);

// The stored document id prefix; null without a database, a stored value
// or with an empty one.
platform::Result<std::optional<std::string>> get_library_import_document_id_prefix(std::string library_name);

// The failed log pruned of entries whose file changed, saved, in file
// order; empty (nothing read or written) for a library without a folder.
platform::Result<std::vector<FailedImportPdfEntry>> get_library_failed_import_pdfs(std::string library_name);

}  // namespace library::import_state
