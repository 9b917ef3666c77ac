#pragma once
// The documents of one library: listing (whole, by page with a search, and
// counted), the purge that takes one paper out of the index, the removal of
// one document with its PDF, and the pruning of papers whose PDF is gone.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json_written.h"
#include "platform/result.h"
#include "types/records.h"

namespace library::documents {

// ------------------------------------------------------------ listing
//
// Entries carry no chunks and no abstract; summary members come from the
// library's summary file. A library without a database lists nothing and
// counts 0.

// Every document, in the order the database returns them. Writes a start and
// a done line to standard error.
platform::Result<std::vector<types::ImportResult>> get_library_documents_sync(const std::string& library_name);

// One page in document id order (byte order: pdf-10 before pdf-2), the limit
// held to 1..200, filtered by the search words when the library has
// metadata rows.
platform::Result<std::vector<types::ImportResult>> get_library_documents_page_sync(
    const std::string& library_name, std::uint32_t offset, std::uint32_t limit,
    const std::optional<std::string>& search);

inline constexpr std::uint32_t kMaxPageLimit = 200;

// The number of documents the page can reach with the same search.
platform::Result<std::uint64_t> count_library_documents_sync(const std::string& library_name,
                                                             const std::optional<std::string>& search);

// get_library_documents_sync's answer written as JSON. The written answer is
// kept per library and given again, with the same start and done lines,
// while no commit reached the database and the summary file and its journal
// are unchanged; any change builds it anew.
platform::Result<platform::json::Written> get_library_documents_json_sync(const std::string& library_name);

// The three on the blocking pool; "{command} join: {cause}" when the job fails.
platform::Result<platform::json::Written> get_library_documents(std::string library_name);
platform::Result<std::vector<types::ImportResult>> get_library_documents_page(std::string library_name,
                                                                              std::uint32_t offset,
                                                                              std::uint32_t limit,
                                                                              std::optional<std::string> search);
platform::Result<std::uint64_t> count_library_documents(std::string library_name, std::optional<std::string> search);

// ------------------------------------------------------------ purge

// Takes one paper out of the library: its database rows, its chunks in the
// registered handle's memory, its summary entry and its figure folder (only
// for an id that is one plain path component). Logs one line starting with
// `log_tag`. Answers the document's file path resolved against the library
// root, or nothing when it had no metadata row. Errors: the database open's,
// "Library database not found", and the row deletion's ("Document not found
// in this library", with nothing changed). Never deletes a PDF.
platform::Result<std::optional<std::string>> purge_library_document_from_index(const std::string& library_name,
                                                                              const std::string& document_id,
                                                                              std::string_view log_tag);

// Removes the summary entry of a resolved file path: under that exact key,
// else the first key (in sorted order) with the same normal form, and also
// under the path relative to the library root (derived by path components
// when the file no longer exists). Rewrites the file with sorted keys
// whenever it parsed. Never fails.
void remove_file_path_from_library_summaries(const std::string& library_name, const std::string& file_path);

// ------------------------------------------------------------ removal and pruning

// Whether the PDF lies inside the folder, judged on canonical paths
// component by component (a PDF that no longer exists by its canonical
// parent folder). Letter case is never folded: on a case-sensitive disk
// "Papers" is another folder than "papers".
bool pdf_path_is_under_library_folder(const std::string& pdf_path, const std::string& folder);

struct RemoveLibraryDocumentResult {
  bool pdf_deleted_from_disk = false;
  std::optional<std::string> disk_error;  // left out when absent
  std::optional<std::string> note;        // left out when absent
  bool operator==(const RemoveLibraryDocumentResult&) const = default;
};
void write_json(std::string& out, const RemoveLibraryDocumentResult& v);

struct PruneMissingPdfsResult {
  std::string library_name;
  std::vector<std::string> removed_document_ids;
  std::uint32_t count = 0;
  bool operator==(const PruneMissingPdfsResult&) const = default;
};
void write_json(std::string& out, const PruneMissingPdfsResult& v);

struct PruneMissingPdfsSummary {
  std::uint32_t total_removed = 0;
  std::vector<PruneMissingPdfsResult> libraries;
};
void write_json(std::string& out, const PruneMissingPdfsSummary& v);

// Purges every document of the library whose PDF exists under none of its
// path forms. Skipped (empty result) while an import of the library runs or
// its folder-import flag is set, when its root folder is missing, and, for a
// library without a root, a document whose parent folder is missing is kept
// too (an unmounted disk is not a deletion). "Library name cannot be empty",
// the database open's error, "prepare/query/read document_metadata: {cause}".
platform::Result<PruneMissingPdfsResult> prune_missing_library_pdfs_impl(const std::string& library_name);

// Removes the document from the index and deletes its PDF when the file lies
// inside the library folder. "Library name cannot be empty", "Document id
// cannot be empty", "Library was deleted", and the purge's errors.
platform::Result<RemoveLibraryDocumentResult> remove_library_document(std::string library_name,
                                                                      std::string document_id);

// prune_missing_library_pdfs_impl on the blocking pool; "Join error: {cause}".
platform::Result<PruneMissingPdfsResult> prune_missing_library_pdfs(std::string library_name);

// Every library in list order; the first failure ends it.
platform::Result<PruneMissingPdfsSummary> prune_missing_library_pdfs_all();

}  // namespace library::documents
