#pragma once
// The commands by which the front end lists, creates, deletes and selects
// paper libraries, asks whether a library holds indexed text or whether
// OpenAlex enrichment is configured, reads or sets the folder a library
// belongs to, and has a library's paper summaries enriched.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "platform/sqlite.h"
#include "vector_db/vector_db.h"

namespace library::lifecycle {

// Every library registered or with a database file, sorted, read on the
// blocking pool; "list_paper_libraries join: {cause}" when that job fails.
platform::Result<std::vector<std::string>> list_paper_libraries();

// How long a deletion lets the cancelled imports of the library wind down
// before its files go.
inline constexpr std::chrono::milliseconds kDeleteSettleDelay{500};

// Deletes a library for good: it is marked deleted at once (readers and
// imports treat it as gone), its import tasks are cancelled and forgotten,
// and after kDeleteSettleDelay its files are removed on the blocking pool.
// When no library is left, the first-run template libraries are kept from
// coming back. "Delete library task join error: {cause}", the errors of the
// removal and of listing the libraries afterwards.
platform::Result<vector_db::DeleteLibraryResult> delete_paper_library(std::string library_name);

// Whether OpenAlex enrichment runs (OPENALEX_API_KEY set, valid text, not
// blank), with a note for the developer. The key itself is never shown.
struct OpenAlexDebugStatus {
  bool api_key_configured = false;
  std::string enrichment_note;
  bool operator==(const OpenAlexDebugStatus&) const = default;
};
// {"apiKeyConfigured":..,"enrichmentNote":".."}
void write_json(std::string& out, const OpenAlexDebugStatus& v);
platform::Result<OpenAlexDebugStatus> get_openalex_debug_status();

// The registered libraries, sorted.
platform::Result<std::vector<std::string>> list_registered_paper_libraries();

// "Library name cannot be empty" for a blank name; a name that would reach
// another path ("..", "/", "\", a control character, or ".") is refused with
// "Invalid library name for path: {name}". Otherwise the library is created
// under the name exactly as given (surrounding spaces kept); an existing one
// is left alone.
platform::Result<void> create_paper_library(std::string library_name);

// The selection, read on the blocking pool.
platform::Result<std::vector<std::string>> get_selected_paper_libraries();

platform::Result<void> set_selected_paper_libraries(std::vector<std::string> libraries);

// Whether the library registered under exactly that name has any chunk;
// false for a name that is not registered.
platform::Result<bool> has_library_data(std::string library_name);

// How many documents a library holds and the folder it belongs to.
struct LibraryInfo {
  std::uint32_t doc_count = 0;
  std::optional<std::string> folder_path;  // written as null when absent
  bool operator==(const LibraryInfo&) const = default;
};
void write_json(std::string& out, const LibraryInfo& v);

// The library's document count and folder. The folder is the stored library
// root, else the folder of one stored PDF path; the count is 0 when that
// folder (absolute) is not a directory. A library deleted in this run, or
// without a database, answers 0 and no folder. Errors: "App data directory
// not set" and the path migration's own. Blocking; any thread.
platform::Result<LibraryInfo> get_library_info_sync(const std::string& library_name);

// The documents of an open library database: the rows of document_metadata
// with a file path, or, when that table is empty or missing, the distinct
// document ids of vector_chunks. Any failure counts 0.
std::int64_t library_document_count_for_info(platform::sqlite::Connection& conn);

// get_library_info_sync on the blocking pool.
platform::Result<LibraryInfo> get_library_info(std::string library_name);

// Stores the canonical form of the folder (links resolved) as the library's
// root. "Library name cannot be empty", "Folder not accessible: {cause}",
// "Path is not a directory", "Library database not found", and the texts of
// opening the database and storing the root.
platform::Result<void> set_library_folder_path(std::string library_name, std::string new_folder_path);

// Completes the library's paper summaries from OpenAlex: those without a
// citation count, or all of them with `allEntries` true. "Nothing to do:
// every titled entry already has cited_by_count." when none lacks one (no
// request is made); "OpenAlex enrichment finished for {quoted name}" after a
// run. Errors: those of list_info_json_paths_missing_cited_by_count and
// get_library_data_dir, "info.json not found: {path}", and the text of a run
// that could not work (no OPENALEX_API_KEY, info.json unreadable or not
// written).
platform::Result<std::string> manual_enrich_library_openalex(std::string library_name,
                                                             std::optional<bool> all_entries);

// Ranks the journals of the library's paper summaries: "Journal ranking LLM
// finished for {quoted name}" (also when SKIP_JOURNAL_RANKING_LLM is set or
// no summary names a journal). Errors: those of get_library_data_dir,
// "info.json not found: {path}", and the text of a run that stopped on a
// failure.
platform::Result<std::string> manual_journal_rank_library_cmd(std::string library_name);

}  // namespace library::lifecycle
