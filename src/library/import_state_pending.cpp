// The PDFs of a library's folder that still wait for import, and the
// commands that report a library's import state.

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <unordered_map>

#include "library/import/import_task.h"
#include "library/common.h"
#include "library/import_state.h"
#include "library/lifecycle.h"
#include "platform/fs.h"
#include "platform/json.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "app/app_log.h"
#include "vector_db/library_paths.h"
#include "vector_db/storage.h"
#include "vector_db/vector_db.h"

namespace library::import_state {

namespace fs = std::filesystem;
using platform::err;
using platform::Result;
using app::app_log::app_log;
using app::app_log::app_log_library_pending_trace;
using vector_db::library_paths::path_to_text_lossy;
using vector_db::library_paths::resolve_stored_file_path;
namespace storage = vector_db::storage;

void write_json(std::string& out, const LibraryPendingPdfStats& v) {
  platform::json::ObjectWriter(out)
      .field("pending_count", v.pending_count)
      .field("folder_pdf_count", v.folder_pdf_count)
      .field("has_folder", v.has_folder)
      .field("folder_path", v.folder_path)
      .field("pending_sample_names", v.pending_sample_names)
      .end();
}

void write_json(std::string& out, const StalledFolderImport& v) {
  platform::json::ObjectWriter(out).field("library_name", v.library_name).field("pending_count", v.pending_count).end();
}

namespace {

using StatMap = std::unordered_map<std::string, std::pair<std::optional<std::uint64_t>, std::optional<std::uint64_t>>>;

// A negative stored number becomes "unknown". Cast as it is, -1 would turn into
// 18446744073709551615 and make the file look changed.
std::optional<std::uint64_t> non_negative(const std::optional<std::int64_t>& v) {
  if (!v || *v < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*v);
}

// Every textual variant of every stored PDF path with its stored size and
// time. Any failure leaves the map empty: matching by path still works, the
// changed-file test then finds nothing.
StatMap stored_file_stats(const fs::path& db_path) {
  StatMap map;
  if (!storage::init_db(db_path)) return map;
  auto conn = storage::get_connection(db_path);
  if (!conn) return map;
  const std::optional<std::string> root = storage::read_library_root(db_path);
  // The column numbers used below follow this list: 0 is the path, 2 the size, 3 the time.
  auto st = conn->prepare("SELECT file_path, file_fingerprint, file_size, file_mtime_ms FROM document_metadata");
  if (!st) return map;
  for (;;) {
    auto row = st->step();
    // Throws away the rows gathered so far, so the map is either complete or empty.
    if (!row) return {};
    if (!*row) break;
    auto stored = st->get_text(0);
    auto size = st->get_optional_int64(2);
    auto mtime = st->get_optional_int64(3);
    if (!stored || !size || !mtime) return {};
    // Stored paths may be relative, so they are resolved first. Each variant becomes a key of its
    // own, which lets changed_since_indexed find the row by whichever spelling the folder listing
    // gives. If two rows share a variant, the later one wins.
    for (auto& v : common::path_string_match_variants_no_canon(resolve_stored_file_path(root, *stored))) {
      map[std::move(v)] = {non_negative(*size), non_negative(*mtime)};
    }
  }
  return map;
}

// Needs the file to exist; a missing or unreachable path gives nullopt, which callers take as
// "this test does not apply".
std::optional<fs::path> canonical_of(const std::string& path) {
  std::error_code ec;
  fs::path c = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return c;
}

// Decides whether an indexed document stands for a folder PDF. The costlier
// tests (inode set, files of the folder itself) are prepared on first need.
class IndexMatcher {
 public:
  // Keeps a reference to the list of indexed paths, not a copy, so that list must outlive the
  // matcher. Only the text keys are built here.
  IndexMatcher(const std::vector<std::string>& indexed, std::optional<fs::path> canonical_folder)
      : indexed_(indexed), keys_(common::build_indexed_path_key_set(indexed)), folder_(std::move(canonical_folder)) {}

  // Tries the tests from cheap to costly and stops at the first hit: spelling, inode, canonical
  // path, then file name within the folder. A PDF that fails them all counts as not indexed.
  bool matched(const std::string& p) {
    for (const auto& v : common::path_string_match_variants_no_canon(p)) {
      if (keys_.count(v) != 0) return true;
    }
    // Built for the first PDF whose spelling is unknown, and then kept. When every PDF matches by
    // text, this is never done.
    if (!inodes_) inodes_ = common::build_indexed_inode_set(indexed_);
    const std::optional<fs::path> canonical = canonical_of(p);
    // Finds a file reached by another path, such as a hard link, where no comparison of texts
    // could help.
    if (!inodes_->empty()) {
      auto m = platform::fs::metadata(p);
      // Second try through the canonical path, for when the path as given cannot be examined.
      if (!m && canonical) m = platform::fs::metadata(*canonical);
      if (m && inodes_->count(common::InodeKey{m->device, m->inode}) != 0) return true;
    }
    if (canonical) {
      // The canonical path in lower case can only hit keys that are lower case themselves.
      const std::string lower = platform::unicode::to_lower(path_to_text_lossy(*canonical));
      if (keys_.count(lower) != 0) return true;
      // On macOS, /var and /tmp are links into /private, so canonical paths gain that prefix.
      // Cutting its 8 characters turns /private/var/a.pdf into /var/a.pdf, the form that may have
      // been indexed.
      if (lower.rfind("/private", 0) == 0 && keys_.count(lower.substr(8)) != 0) return true;
    }
    // The same file name directly in the library folder (a folder reached
    // through another path, e.g. a link, names its files differently).
    if (!folder_ || !canonical || canonical->parent_path() != *folder_) return false;
    // Done once per matcher, since it resolves the parent folder of each indexed path.
    if (!names_in_folder_) {
      names_in_folder_.emplace();
      for (const auto& ip : indexed_) {
        const fs::path path(ip);
        // The parent is resolved and not the file, so an indexed path whose own file is gone still
        // contributes its name.
        auto parent = canonical_of(path.parent_path().string());
        if (parent && *parent == *folder_) names_in_folder_->insert(path.filename().native());
      }
    }
    // Compares the name as the listing gave it, byte for byte and case included.
    return names_in_folder_->count(fs::path(p).filename().native()) != 0;
  }

  // Serves the log line. It reports 0 both when the set is empty and when it was never needed.
  std::size_t inode_keys() const { return inodes_ ? inodes_->size() : 0; }

 private:
  const std::vector<std::string>& indexed_;
  std::unordered_set<std::string> keys_;
  // Absent when the folder cannot be resolved, which switches the file name test off.
  std::optional<fs::path> folder_;
  // Here and in the next member, nullopt means "not prepared yet", which differs from "prepared
  // and empty"; testing for emptiness instead would repeat the work for each PDF.
  std::optional<common::InodeSet> inodes_;
  std::optional<std::unordered_set<std::string>> names_in_folder_;
};

// A matched PDF is pending again when its size or time differs from what
// was stored with its document; missing values keep it indexed.
bool changed_since_indexed(const std::string& p, const StatMap& stats) {
  auto stamp = common::file_stamp(p);
  // A file that cannot be examined counts as unchanged, so a passing read error does not send an
  // indexed PDF back to import.
  if (!stamp || !stamp->mtime_ms) return false;
  for (const auto& v : common::path_string_match_variants_no_canon(p)) {
    auto it = stats.find(v);
    // No row under this spelling, so the next one is tried. The first spelling that has a row
    // decides.
    if (it == stats.end()) continue;
    const auto& [size, mtime] = it->second;
    if (!size || !mtime) return false;
    // Any difference counts, including an older time. Stored as 1000 bytes and time 5000, a file
    // restored with time 4000 is pending again.
    return *size != stamp->size || *mtime != *stamp->mtime_ms;
  }
  return false;
}

void remove_suppressed(std::vector<std::string>& pending, const std::unordered_set<std::string>& suppressed) {
  const common::SameFileSet set(suppressed);
  // Nothing to remove, so the test of each pending path is spared.
  if (set.empty()) return;
  std::erase_if(pending, [&](const std::string& p) { return set.has_same_file(p); });
}

// Starts with a space because it is appended straight after the last number of the log line. Names
// are cut to the first five and made valid UTF-8, since the paths themselves may hold other bytes.
std::string pending_files_suffix(const std::vector<std::string>& pending) {
  if (pending.empty()) return {};
  std::vector<std::string> first;
  for (std::size_t i = 0; i < std::min<std::size_t>(5, pending.size()); ++i) {
    first.push_back(platform::text::utf8_lossy(pending[i]));
  }
  return " pending_files=" + vector_db::debug_list(first);
}

// What was last logged for one library: the time of that line, not of the last call, and the pair
// of pending and folder counts.
struct ThrottleEntry {
  std::chrono::steady_clock::time_point at;
  std::pair<std::uint32_t, std::uint32_t> counts;
};

// Whether the summary line is due: not when the same counts were logged for
// the library less than a minute ago. Records the counts either way.
bool summary_due(const std::string& library_name, std::pair<std::uint32_t, std::uint32_t> counts) {
  // Neither the mutex nor the map is ever freed, so both stay usable while the process shuts down.
  static std::mutex* lock = new std::mutex();
  static auto* last = new std::map<std::string, ThrottleEntry>();
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard hold(*lock);
  auto it = last->find(library_name);
  // A call held back here leaves the stored time alone. A library asked about every 10 seconds
  // with steady counts therefore still gets a line about once a minute, while a change of either
  // count, say {3, 10} to {2, 10}, is logged at once.
  if (it != last->end() && it->second.counts == counts &&
      std::chrono::duration_cast<std::chrono::seconds>(now - it->second.at).count() < 60) {
    return false;
  }
  (*last)[library_name] = ThrottleEntry{now, counts};
  return true;
}

// From this many milliseconds on, one computation also writes a line to the general log.
constexpr std::uint64_t kSlowPendingMs = 15000;

}  // namespace

Result<PendingFolderPdfs> compute_pending_folder_pdfs(const std::string& library_name) {
  const auto started = std::chrono::steady_clock::now();
  auto info = lifecycle::get_library_info_sync(library_name);
  if (!info) return info.take_error();
  PendingFolderPdfs out;
  // Without a folder the answer is the default one: zero counts and has_folder false.
  if (!info->folder_path) return out;
  const std::string folder = *info->folder_path;
  out.stats.folder_path = folder;
  // The stored path is already set, so the caller can tell a folder that is missing from one that
  // was never chosen.
  if (!platform::fs::is_directory_at(folder)) return out;

  // The paths keep their own bytes from the listing to the import's open.
  auto listed = common::read_pdf_paths_in_folder(folder);
  if (!listed) return listed.take_error();
  std::vector<std::string> pdfs;
  pdfs.reserve(listed->size());
  for (auto& p : *listed) pdfs.push_back(std::move(p).native());
  // Makes the result independent of the order in which the directory lists its files.
  std::stable_sort(pdfs.begin(), pdfs.end());
  const auto folder_pdf_count = static_cast<std::uint32_t>(pdfs.size());

  auto indexed = common::list_library_metadata_file_paths(library_name);
  // Must end the computation: going on with an empty list would show each PDF of the folder as
  // pending.
  if (!indexed) return indexed.take_error();

  const std::optional<fs::path> db_path = common::resolve_vector_sqlite_path_for_library(library_name);
  // Without a database the map is empty and no indexed PDF is found changed; the match by path
  // still runs.
  const StatMap stats = db_path ? stored_file_stats(*db_path) : StatMap{};

  IndexMatcher matcher(*indexed, canonical_of(folder));
  std::vector<std::string> pending;
  for (const auto& p : pdfs) {
    // The test for changes runs only for PDFs that matched, as the others are pending anyway.
    if (!matcher.matched(p) || changed_since_indexed(p, stats)) pending.push_back(p);
  }
  const std::size_t pending_unindexed = pending.size();

  std::unordered_set<std::string> failed;
  // Also prunes the log, so a PDF edited since its failure is no longer held back. If the call
  // fails, this is traced and the set stays empty: too many PDFs may be shown, but none is hidden
  // without a valid entry.
  if (auto r = failed_import_paths_suppressed(library_name); r) {
    failed = std::move(*r);
  } else {
    app_log_library_pending_trace("[library_pending] failed_import_paths_suppressed: " + r.error());
  }
  remove_suppressed(pending, failed);

  std::unordered_set<std::string> duplicates;
  // A duplicate entry is valid only while the database confirms its copy, so without one the
  // duplicate log is not consulted.
  if (db_path) {
    if (auto r = duplicate_import_paths_suppressed(library_name, *db_path); r) {
      duplicates = std::move(*r);
    } else {
      app_log_library_pending_trace("[library_pending] duplicate_import_paths_suppressed: " + r.error());
    }
  }
  remove_suppressed(pending, duplicates);

  const std::string suffix = pending_files_suffix(pending);
  out.stats.pending_sample_names =
      common::pending_sample_basenames(common::pending_paths_sorted_by_mtime_desc(pending));
  const auto elapsed = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  const auto pending_count = static_cast<std::uint32_t>(pending.size());

  // Limits only the trace line; the counts returned to the caller are always fresh.
  if (summary_due(library_name, {pending_count, folder_pdf_count})) {
    app_log_library_pending_trace("[library_pending] library=" + library_name + " folder=" + folder + " doc_count=" +
                                  std::to_string(info->doc_count) + " disk_pdfs=" + std::to_string(folder_pdf_count) +
                                  " indexed_meta_rows=" + std::to_string(indexed->size()) +
                                  " indexed_inode_keys=" + std::to_string(matcher.inode_keys()) +
                                  " pending_unindexed=" + std::to_string(pending_unindexed) +
                                  " pending_after_filters=" + std::to_string(pending_count) +
                                  " failed_import_suppressed=" + std::to_string(failed.size()) +
                                  " duplicate_import_suppressed=" + std::to_string(duplicates.size()) +
                                  " compute_ms=" + std::to_string(elapsed) + suffix);
  }
  // Not limited by summary_due, so each slow run leaves its own line.
  if (elapsed >= kSlowPendingMs) {
    app_log("[library_pending_slow] library=" + library_name + " compute_ms=" + std::to_string(elapsed) +
            " disk_pdfs=" + std::to_string(folder_pdf_count) + " indexed_meta_rows=" + std::to_string(indexed->size()) +
            " pending_count=" + std::to_string(pending_count));
  }

  out.stats.pending_count = pending_count;
  out.stats.folder_pdf_count = folder_pdf_count;
  out.stats.has_folder = true;
  // Comes last, since the count, the sample names and the log suffix are all taken from the list
  // before it is moved away.
  out.pending = std::move(pending);
  return out;
}

// ------------------------------------------------------------ commands

namespace {

template <class F>
auto on_blocking_pool(const char* command, F job) -> decltype(job()) {
  // Two failures are possible: the pool could not deliver the job's result, which gets the
  // command's name and "join:", or the job itself returned an error, which is passed on as it is.
  auto joined = platform::runtime::run_blocking(std::move(job));
  if (!joined) return err(std::string(command) + " join: " + joined.error());
  return std::move(*joined);
}

}  // namespace

Result<LibraryPendingPdfStats> get_library_pending_pdf_stats(std::string library_name) {
  return on_blocking_pool("get_library_pending_pdf_stats", [&]() -> Result<LibraryPendingPdfStats> {
    auto r = compute_pending_folder_pdfs(library_name);
    if (!r) return r.take_error();
    return std::move(r->stats);
  });
}

Result<std::vector<std::string>> list_pending_pdf_files_for_library(const std::string& library_name) {
  // Carries the name of the paths command because that command is answered through this function,
  // and a join error should name it.
  return on_blocking_pool("list_pending_pdf_paths_for_library", [&]() -> Result<std::vector<std::string>> {
    auto r = compute_pending_folder_pdfs(library_name);
    if (!r) return r.take_error();
    return std::move(r->pending);
  });
}

Result<std::vector<std::string>> list_pending_pdf_paths_for_library(std::string library_name) {
  auto files = list_pending_pdf_files_for_library(library_name);
  if (!files) return files.take_error();
  // Converted only after the work is done. The texts are for display: a name that is not UTF-8 no
  // longer opens its file, and two such names can end up as the same text.
  for (auto& p : *files) p = platform::text::utf8_lossy(p);
  return files;
}

Result<std::vector<StalledFolderImport>> list_stalled_folder_imports() {
  return on_blocking_pool("list_stalled_folder_imports", []() -> Result<std::vector<StalledFolderImport>> {
    auto libraries = vector_db::list_libraries();
    if (!libraries) return libraries.take_error();
    std::vector<StalledFolderImport> out;
    for (const auto& name : *libraries) {
      auto db_path = common::resolve_vector_sqlite_path_for_library(name);
      if (!db_path) continue;
      auto flag = storage::get_library_kv(*db_path, "folder_import_in_progress");
      // A flag that is unreadable, absent or not "1" skips the library. This comes before the
      // pending computation, which lists the folder and is far more costly.
      if (!flag || !*flag || **flag != "1") continue;
      auto pending = compute_pending_folder_pdfs(name);
      // An error in one library ends the whole listing, and the results found so far are dropped.
      if (!pending) return pending.take_error();
      if (pending->stats.pending_count > 0) {
        out.push_back({name, pending->stats.pending_count});
      } else if (!library::import::task::import_task_manager()->has_active_import_for_library(name)) {
        // Only a flag that no running import owns is left over.
        (void)storage::set_folder_import_in_progress(*db_path, false);
      }
    }
    return out;
  });
}

Result<bool> is_library_folder_import_in_progress(std::string library_name) {
  auto db_path = common::resolve_vector_sqlite_path_for_library(library_name);
  if (!db_path) return false;
  auto flag = storage::get_library_kv(*db_path, "folder_import_in_progress");
  // Reports the stored flag alone. It does not ask whether an import is running or PDFs are
  // pending, so a left-over flag reads as true until list_stalled_folder_imports clears it.
  return flag && *flag && **flag == "1";
}

Result<std::optional<std::string>> get_library_import_document_id_prefix(std::string library_name) {
  auto db_path = common::resolve_vector_sqlite_path_for_library(library_name);
  if (!db_path) return std::optional<std::string>{};
  auto prefix = storage::get_library_kv(*db_path, "import_document_id_prefix");
  // A failed read is an error here, unlike for the flag above, so the caller can tell it from "no
  // prefix stored".
  if (!prefix) return prefix.take_error();
  if (!*prefix || (*prefix)->empty()) return std::optional<std::string>{};
  return std::move(*prefix);
}

Result<std::vector<FailedImportPdfEntry>> get_library_failed_import_pdfs(std::string library_name) {
  auto info = lifecycle::get_library_info(library_name);
  if (!info) return info.take_error();
  // Returns before the prune, which would otherwise create a log for a library that has no folder.
  if (!info->folder_path) return std::vector<FailedImportPdfEntry>{};
  // Asked for its error only, before the root is read.
  if (auto dir = vector_db::get_library_data_dir(library_name); !dir) return dir.take_error();
  // The root is read as an argument, hence before the prune takes the side-file lock. An empty
  // root needs no handling here, because prune_failed_import_entries treats it as absent.
  return prune_failed_import_log(library_name, common::read_library_root_for_library(library_name));
}

}  // namespace library::import_state
