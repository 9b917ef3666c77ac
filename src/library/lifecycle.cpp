/*
 * Carries out the library commands: listing, creating, deleting and selecting libraries, reporting
 * a library's document count and folder, changing its root, and starting enrichment by hand.
 * Registry work is handed to vector_db, partly through run_blocking, whose own failure gets a
 * "join" text that sets it apart from an error of the work inside. The information path opens a
 * database file directly through storage, while has_library_data asks the shared manager under its
 * lock. Deletion depends on its order: mark, clear the tasks, wait, delete, then look at what is
 * left.
 */
#include "library/lifecycle.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "library/import/import_task.h"
#include "library/common.h"
#include "library/info_json.h"
#include "library/template_marks.h"
#include "library/import/enrichment.h"
#include "platform/dotenv.h"
#include "platform/fs.h"
#include "platform/json.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "app/app_log.h"
#include "vector_db/library_paths.h"
#include "vector_db/lock_order.h"
#include "vector_db/storage.h"
#include "vector_db/vector_db.h"

namespace library::lifecycle {

using platform::err;
using platform::Result;

Result<std::vector<std::string>> list_paper_libraries() {
  // The result is nested: the outer one fails when the blocking job could not be joined, the inner
  // one is the outcome of list_libraries and is passed on unchanged.
  auto joined = platform::runtime::run_blocking([] { return vector_db::list_libraries(); });
  if (!joined) return err("list_paper_libraries join: " + joined.error());
  return std::move(joined).value();
}

// An error does not prove that the library still exists: the listing after the deletion can fail
// too, and its error is returned although the library is already gone.
Result<vector_db::DeleteLibraryResult> delete_paper_library(std::string library_name) {
  // Marked first, so the force clear leaves the folder-import flag alone and
  // every import of the library stops at its next check.
  vector_db::mark_library_deleted(library_name);
  library::import::task::force_clear_import_tasks_for_library(library_name);
  // Leaves imports that are already running time to reach that check before their data goes; a
  // shorter kDeleteSettleDelay gives them less.
  std::this_thread::sleep_for(kDeleteSettleDelay);
  auto joined = platform::runtime::run_blocking([&] { return vector_db::delete_library(library_name); });
  if (!joined) return err("Delete library task join error: " + joined.error());
  if (!*joined) return joined->take_error();
  auto left = vector_db::list_libraries();
  if (!left) return left.take_error();
  if (left->empty()) {
    // Reached only when no library is left. A failure goes to stderr and not to the caller,
    // because the deletion itself has succeeded.
    if (auto r = template_marks::mark_skip_template_library_cold_start(); !r) {
      std::string line = "[delete_paper_library] mark_skip_template_library_cold_start: " + r.error() + "\n";
      std::fputs(line.c_str(), stderr);
    }
  }
  return std::move(**joined);
}

void write_json(std::string& out, const OpenAlexDebugStatus& v) {
  platform::json::ObjectWriter(out)
      .field("apiKeyConfigured", v.api_key_configured)
      .field("enrichmentNote", v.enrichment_note)
      .end();
}

// Looks only at whether the setting is present. No request is made here, so a true flag says
// nothing about whether OpenAlex accepts the key.
Result<OpenAlexDebugStatus> get_openalex_debug_status() {
  if (platform::dotenv::setting("OPENALEX_API_KEY")) {
    return OpenAlexDebugStatus{
        true,
        "OPENALEX_API_KEY is set: after each PDF is written to info.json, the app queries OpenAlex for that entry "
        "only (see stderr [OpenAlex]). A final journal-ranking LLM pass runs once when the folder import batch "
        "finishes."};
  }
  return OpenAlexDebugStatus{
      false,
      "OPENALEX_API_KEY is not set: enrich_info_with_openalex is skipped; info.json usually has no cited_by_count "
      "\u2014 frontend cards show undefined, not OpenAlex 'real zero'."};
}

Result<std::vector<std::string>> list_registered_paper_libraries() {
  return vector_db::list_registered_libraries();
}

Result<void> create_paper_library(std::string library_name) {
  // The name is checked before anything is created; a refused name returns its error from here.
  VORELLE_TRY(vector_db::check_new_library_name(library_name));
  return vector_db::create_library(library_name);
}

Result<std::vector<std::string>> get_selected_paper_libraries() {
  auto joined = platform::runtime::run_blocking([] { return vector_db::get_selected_libraries(); });
  if (!joined) return err("get_selected_paper_libraries join: " + joined.error());
  return std::move(joined).value();
}

Result<void> set_selected_paper_libraries(std::vector<std::string> libraries) {
  return vector_db::set_selected_libraries(libraries);
}

// A library missing from the manager's map answers false, not an error; only a failed count is
// passed on as one.
Result<bool> has_library_data(std::string library_name) {
  auto manager = vector_db::get_vector_db_manager();
  // The registry stays read-locked while the library is counted (and loaded).
  std::shared_lock lock(manager->lock);
  // Rank and mode have to match the lock taken above. Declared after that lock, the hold is
  // destroyed before the lock is released.
  vector_db::lock_order::Hold hold(vector_db::lock_order::Rank::Registry, vector_db::lock_order::Mode::Read);
  auto it = manager->libraries.find(library_name);
  if (it == manager->libraries.end()) return false;
  auto count = it->second.count();
  if (!count) return count.take_error();
  return *count > 0;
}

// ------------------------------------------------------------ information and folder

namespace fs = std::filesystem;
namespace storage = vector_db::storage;

// The keys here are snake_case, while OpenAlexDebugStatus is written in camelCase; whoever reads
// the JSON depends on the spelling of each.
void write_json(std::string& out, const LibraryInfo& v) {
  platform::json::ObjectWriter(out).field("doc_count", v.doc_count).nullable("folder_path", v.folder_path).end();
}

namespace {

// COUNT(*) of a query; a failure counts 0.
std::int64_t count_or_zero(platform::sqlite::Connection& conn, const char* sql) {
  auto n = conn.query_int64(sql);
  return n ? *n : 0;
}

// The table name goes into the SQL text as it is, so pass only fixed names, as the callers here
// do. A failed query reads as "no such table".
bool has_table(platform::sqlite::Connection& conn, const char* table) {
  const std::string sql =
      std::string("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='") + table + "'";
  return count_or_zero(conn, sql.c_str()) > 0;
}

// One stored, non-blank PDF path: from document_metadata, else the first
// reached from the chunks.
std::optional<std::string> sample_stored_path(platform::sqlite::Connection& conn) {
  // Turns a failed query into "no path", so the search moves on instead of ending in an error.
  auto first_text = [&](const char* sql) -> std::optional<std::string> {
    auto v = conn.query_text(sql);
    if (!v) return std::nullopt;
    return *v;
  };
  std::optional<std::string> sample;
  if (has_table(conn, "document_metadata")) {
    sample = first_text(
        "SELECT file_path FROM document_metadata WHERE file_path IS NOT NULL AND trim(file_path) != '' LIMIT 1");
  }
  if (!sample) {
    sample = first_text(
        "SELECT m.file_path FROM vector_chunks c LEFT JOIN document_metadata m ON c.document_id = m.document_id "
        "WHERE m.file_path IS NOT NULL AND trim(m.file_path) != '' LIMIT 1");
  }
  return sample;
}

}  // namespace

// Rows of document_metadata decide whenever there are some: 10 rows, 3 of them with a blank path,
// give 7, and 10 blank ones give 0 without a look at the chunks. Only when that table is missing,
// empty or uncountable are the distinct documents of vector_chunks counted, so 40 chunks of 5
// documents give 5.
std::int64_t library_document_count_for_info(platform::sqlite::Connection& conn) {
  if (has_table(conn, "document_metadata") && count_or_zero(conn, "SELECT COUNT(*) FROM document_metadata") > 0) {
    return count_or_zero(
        conn, "SELECT COUNT(*) FROM document_metadata WHERE file_path IS NOT NULL AND trim(file_path) != ''");
  }
  if (has_table(conn, "vector_chunks")) {
    return count_or_zero(conn, "SELECT COUNT(*) FROM (SELECT 1 FROM vector_chunks GROUP BY document_id)");
  }
  return 0;
}

// A library that is marked deleted, cannot be opened or has no vector_chunks table yields an empty
// LibraryInfo, not an error. Errors come only from the app data folder and the path migration.
Result<LibraryInfo> get_library_info_sync(const std::string& library_name) {
  if (vector_db::is_library_deleted(library_name)) return LibraryInfo{};
  auto dir = app::require_app_data_dir();
  if (!dir) return dir.take_error();
  const common::LibraryDbCandidates c = common::library_db_candidates(*dir, library_name);

  std::optional<platform::sqlite::Connection> conn;
  fs::path db_path;
  // The default library may live in several places, tried in this order until one opens. Any other
  // library has only its resolved path. db_path must name the file that was opened, since the
  // migration and the root lookup go by path.
  if (c.is_default) {
    for (const std::optional<fs::path>& p : {c.resolved, c.per_library, std::optional<fs::path>(c.legacy)}) {
      if (!p) continue;
      if (auto opened = storage::get_connection(*p)) {
        conn.emplace(std::move(*opened));
        db_path = *p;
        break;
      }
    }
  } else if (c.resolved && platform::fs::metadata_readable(*c.resolved)) {
    if (auto opened = storage::get_connection(*c.resolved)) {
      conn.emplace(std::move(*opened));
      db_path = *c.resolved;
    }
  }
  if (!conn) return LibraryInfo{};
  // Comes before any count or path is read, so the answer reflects what the migration leaves
  // behind.
  if (auto r = storage::migrate_library_paths_if_needed(db_path, library_name); !r) return r.take_error();
  if (!has_table(*conn, "vector_chunks")) return LibraryInfo{};

  LibraryInfo info;
  const std::int64_t count = library_document_count_for_info(*conn);
  // Clamped to the 32-bit field, not cast: 5,000,000,000 becomes 4,294,967,295, where a plain cast
  // would wrap to 705,032,704.
  info.doc_count = count <= 0 ? 0
                   : count > std::numeric_limits<std::uint32_t>::max()
                       ? std::numeric_limits<std::uint32_t>::max()
                       : static_cast<std::uint32_t>(count);

  // A recorded root wins over any path guessed from documents. If its folder is gone, the count
  // drops to 0 but the path is still reported. The directory test has to precede the move, which
  // empties *root.
  if (auto root = storage::read_library_root(db_path)) {
    if (!platform::fs::is_directory_at(*root)) info.doc_count = 0;
    info.folder_path = std::move(*root);
    return info;
  }
  auto sample = sample_stored_path(*conn);
  if (!sample) return info;
  const std::string stored = vector_db::library_paths::resolve_stored_file_path(std::nullopt, *sample);
  // Cuts off the file name: "/papers/bio/x.pdf" gives "/papers/bio", and "C:\papers\x.pdf", having
  // no forward slash, gives "C:\papers". For "x.pdf" or "/x.pdf" no folder is reported and the
  // count stands.
  std::size_t sep = stored.rfind('/');
  if (sep == std::string::npos) sep = stored.rfind('\\');
  if (sep == std::string::npos || sep == 0) return info;
  std::string folder = stored.substr(0, sep);
  // A relative folder is not tested, because the answer would depend on the working directory; its
  // count is kept.
  if (fs::path(folder).is_absolute() && !platform::fs::is_directory_at(folder)) info.doc_count = 0;
  info.folder_path = std::move(folder);
  return info;
}

Result<LibraryInfo> get_library_info(std::string library_name) {
  auto joined = platform::runtime::run_blocking([&] { return get_library_info_sync(library_name); });
  if (!joined) return err("get_library_info join: " + joined.error());
  return std::move(joined).value();
}

Result<void> set_library_folder_path(std::string library_name, std::string new_folder_path) {
  // Trimming serves only this test; the name is used further on exactly as given.
  if (platform::text::trim(library_name).empty()) return err("Library name cannot be empty");
  std::error_code ec;
  // Fails for a path that does not exist. The result is absolute and free of symbolic links, so
  // the stored root does not depend on the working directory.
  fs::path canonical = fs::canonical(fs::path(new_folder_path), ec);
  if (ec) return err("Folder not accessible: " + platform::fs::os_error_text(ec));
  if (!fs::is_directory(canonical, ec)) return err("Path is not a directory");
  auto db = common::open_library_vector_db(library_name);
  if (!db) return db.take_error();
  if (!*db) return err("Library database not found");
  // Copied, not referenced, because the reset on the next line destroys the object that holds the
  // path.
  const fs::path db_path = (*db)->path;
  db->reset();  // the connection is not needed; the root is stored by path
  const std::string root = vector_db::library_paths::path_to_text_lossy(canonical);
  if (auto r = storage::set_library_root(db_path, root); !r) return r;
  app::app_log::app_log("[library_paths] set_library_folder_path library=" + library_name +
                              " new_root=" + root);
  return {};
}

namespace {

// info.json in the library's data folder, when something is there.
Result<std::filesystem::path> existing_info_json(const std::string& library_name) {
  auto dir = vector_db::get_library_data_dir(library_name);
  if (!dir) return dir.take_error();
  std::filesystem::path file = *dir / info_json::kInfoJsonFile;
  if (!platform::fs::metadata_readable(file)) return err("info.json not found: " + file.string());
  return file;
}

}  // namespace

// By default only titled entries without cited_by_count are enriched, and when there are none the
// command succeeds before info.json is even looked for. With all_entries true, only_paths stays
// unset, which is different from an empty list: no restriction is passed on.
Result<std::string> manual_enrich_library_openalex(std::string library_name, std::optional<bool> all_entries) {
  std::optional<std::vector<std::string>> only_paths;
  if (!all_entries.value_or(false)) {
    auto missing = library::import::enrichment::list_info_json_paths_missing_cited_by_count(library_name);
    if (!missing) return missing.take_error();
    if (missing->empty()) return std::string("Nothing to do: every titled entry already has cited_by_count.");
    only_paths = std::move(*missing);
  }
  auto file = existing_info_json(library_name);
  if (!file) return file.take_error();
  VORELLE_TRY(library::import::enrichment::enrich_info_with_openalex(library_name, *file, only_paths));
  return "OpenAlex enrichment finished for " + platform::fs::debug_quote(library_name);
}

// Has no narrowing step like the OpenAlex command: the ranking is started on the file as a whole
// each time.
Result<std::string> manual_journal_rank_library_cmd(std::string library_name) {
  auto file = existing_info_json(library_name);
  if (!file) return file.take_error();
  VORELLE_TRY(library::import::enrichment::enrich_info_journal_rankings_llm(library_name, *file));
  return "Journal ranking LLM finished for " + platform::fs::debug_quote(library_name);
}

}  // namespace library::lifecycle
