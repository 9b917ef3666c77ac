/*
 * Stores, reads, lists and deletes saved search texts as files under one folder of the application
 * data directory. Each operation first turns a library key or a file name into a path, creating
 * the folders it needs on the way, and then hands the path to the shared file helpers. Keys become
 * file stems, while names given by the caller must pass validation before they are joined to the
 * root. No state is kept in memory between calls, so the disk is the single source of truth.
 * Errors come back as Result values with a prefix naming the failed step in many cases.
 */
#include "writing_assistant/search_cache.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/fs.h"
#include "platform/text.h"
#include "utils/atomic_write.h"
#include "utils/keyed_files.h"
#include "app/app_log.h"
#include "vector_db/vector_db.h"

namespace writing_assistant::search_cache {

namespace fs = std::filesystem;
using platform::err;
using platform::Result;
using platform::fs::os_error_text;
using utils::keyed_files::distinct_file_stem;
using utils::keyed_files::safe_file_stem;

namespace {

constexpr const char* kRecommended = "recommended";
constexpr const char* kManual = "manual";

// The switch is tested here, after the caller has built the line, so callers pay for the text even
// when logging is off.
void trace(const std::string& line) {
  if (app::app_log::verbose_writing_search_cache_logs()) app::app_log::app_log("[writing_search_cache] " + line);
}

// A folder that already exists is no error for create_directories, so this can run on every call.
// The path is handed back to let callers return the result directly.
Result<fs::path> make_dir(const fs::path& dir, const char* context) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return err(std::string(context) + os_error_text(ec));
  return dir;
}

// Reads a keyed file (the key's file of earlier versions when it has none
// of its own yet), logging a hit with its size or a miss.
Result<std::optional<std::string>> read_logged(const utils::keyed_files::KeyFiles& files, const char* label,
                                               const std::string& what) {
  // Two levels come back: a failed Result means the read went wrong, while a successful one
  // holding nothing means there is no cached text.
  auto text = utils::keyed_files::read_key_files(files, label);
  if (!text) return text;
  if (*text)
    trace("read " + what + " bytes=" + std::to_string((*text)->size()));
  else
    trace("read " + what + " miss");
  return text;
}

Result<void> remove_logged(const utils::keyed_files::KeyFiles& files, const char* label, const std::string& what) {
  auto removed = utils::keyed_files::remove_key_files(files, label);
  if (!removed) return removed.take_error();
  // Finding nothing to delete is success too; it just leaves no log line.
  if (*removed) trace("delete " + what);
  return {};
}

// Reading, writing and deleting all take their paths from here, which keeps them on the same file
// for a given key. Changing the stem choice here would orphan files already saved.
Result<utils::keyed_files::KeyFiles> recommended_files(std::string_view key) {
  auto dir = recommended_dir();
  if (!dir) return dir.take_error();
  return utils::keyed_files::key_files_in(*dir, key, utils::keyed_files::Stems::Distinct);
}

// The root file of a checked name.
Result<fs::path> root_file(std::string_view name) {
  // The check has to come before the join: with std::filesystem an absolute right-hand side
  // replaces the root altogether, and ".." would climb out of it.
  VORELLE_TRY(validate_root_json_file_name(name));
  auto root = cache_root();
  if (!root) return root;
  return *root / std::string(name);
}

// The extension as the system reads it: after the last dot, unless that dot
// starts the name.
bool has_json_extension(const std::string& name) {
  // "a.json" and "a.b.json" pass; "json", ".json" and "a.JSON" do not. For a name ending in a dot
  // the compared part is empty, which is still a valid position for compare.
  const std::size_t dot = name.rfind('.');
  return dot != std::string::npos && dot > 0 && name.compare(dot + 1, std::string::npos, "json") == 0;
}

}  // namespace

// Because the folder is created here, even a read or a listing on a fresh installation leaves an
// empty root behind and then finds nothing, rather than failing.
Result<fs::path> cache_root() {
  auto data = app::require_app_data_dir();
  if (!data) return data;
  return make_dir(*data / kRootDir, "create writing_search_results_cache: ");
}

Result<fs::path> recommended_dir() {
  auto root = cache_root();
  if (!root) return root;
  return make_dir(*root / kRecommended, "create recommended dir: ");
}

// Makes the root but not the file, and does not check whether the file exists.
Result<fs::path> legacy_flat_path(std::string_view library_key) {
  auto root = cache_root();
  if (!root) return root;
  return *root / (safe_file_stem(library_key) + ".json");
}

// The length 3 given to string_view keeps the NUL in the searched set; without it the literal
// would end before that character. The ".." test matches anywhere, so "a..b.json" is refused as
// well.
Result<void> validate_root_json_file_name(std::string_view name) {
  // A NUL would end the name early on its way to the system.
  if (name.empty() || name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos ||
      name.find("..") != std::string_view::npos) {
    return err("invalid cache file name");
  }
  if (!platform::text::ends_with(name, ".json")) return err("expected .json");
  return {};
}

Result<void> write_writing_recommended_search_cache(std::string library_key, std::string payload) {
  auto files = recommended_files(library_key);
  if (!files) return files.take_error();
  // A sibling written whole, then renamed over the file: a link in the
  // file's place is replaced, never written through, and no reader sees half.
  if (auto r = utils::atomic_write::atomic_write(files->current, payload); !r) {
    return err("write recommended cache " + files->current.string() + ": " + r.error());
  }
  // Reached after the write has succeeded, so a logged size means the payload was stored.
  trace("write recommended stem=" + distinct_file_stem(library_key) + " bytes=" + std::to_string(payload.size()));
  return {};
}

Result<std::optional<std::string>> read_writing_recommended_search_cache(std::string library_key) {
  auto files = recommended_files(library_key);
  if (!files) return files.take_error();
  return read_logged(*files, "recommended cache", "recommended stem=" + distinct_file_stem(library_key));
}

Result<void> delete_writing_recommended_search_cache(std::string library_key) {
  auto files = recommended_files(library_key);
  if (!files) return files.take_error();
  return remove_logged(*files, "recommended cache", "recommended stem=" + distinct_file_stem(library_key));
}

// Legacy flat files are only read and removed: they keep the names earlier
// versions gave them.
Result<std::optional<std::string>> read_legacy_writing_search_results_cache(std::string library_key) {
  auto path = legacy_flat_path(library_key);
  if (!path) return path.take_error();
  // The second member is empty because a flat file has no other place to fall back to.
  return read_logged({*path, std::nullopt}, "legacy cache", "legacy_flat stem=" + safe_file_stem(library_key));
}

Result<void> delete_legacy_writing_search_results_cache(std::string library_key) {
  auto path = legacy_flat_path(library_key);
  if (!path) return path.take_error();
  return remove_logged({*path, std::nullopt}, "legacy cache", "legacy_flat stem=" + safe_file_stem(library_key));
}

Result<void> clear_writing_search_results_cache_all() {
  trace("clear_all start");
  // Creates the root if it was absent, so clearing a cache that was never used takes the same path
  // as clearing a full one.
  auto root = cache_root();
  if (!root) return root.take_error();
  // A link in the root's place, and links inside, are removed themselves:
  // nothing outside the cache is touched.
  if (int e = platform::fs::remove_tree(*root)) return err("clear writing search cache: " + os_error_text(e));
  // create_directories also makes missing parents, so this single call brings back both the root
  // and the folder below it. If it fails the old content is already gone.
  auto again = make_dir(*root / kRecommended, "recreate recommended: ");
  if (!again) return again.take_error();
  trace("clear_all done");
  return {};
}

Result<std::vector<std::string>> list_writing_search_cache_root_json_files() {
  auto root = cache_root();
  if (!root) return root.take_error();
  const platform::fs::DirListing listing = platform::fs::list_directory(*root);
  if (listing.error != 0) return err("read_dir cache root: " + os_error_text(listing.error));
  std::vector<std::string> names;
  for (const platform::fs::DirEntry& e : listing.entries) {
    // An entry without a name carries a read error instead. The whole call fails then, so the
    // caller does not take a partial list for a complete one.
    if (e.name.empty()) return err("dir entry: " + os_error_text(e.read_error));
    // The raw name is used for the test on disk and converted to valid UTF-8 just for the answer,
    // since the conversion can change bytes.
    if (has_json_extension(e.name) && platform::fs::is_regular_file_at(*root / e.name)) {
      names.push_back(platform::text::utf8_lossy(e.name));
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

Result<std::optional<std::string>> read_writing_search_cache_root_json_file(std::string file_name) {
  auto path = root_file(file_name);
  if (!path) return path.take_error();
  return utils::keyed_files::read_text_if_present(*path, "");
}

Result<void> delete_writing_search_cache_root_json_file(std::string file_name) {
  auto path = root_file(file_name);
  if (!path) return path.take_error();
  // Whether a file was there is dropped on purpose of the return type: deleting an absent file
  // succeeds.
  auto removed = utils::keyed_files::remove_if_present(*path, "");
  if (!removed) return removed.take_error();
  return {};
}

Result<std::uint32_t> delete_abandoned_manual_writing_search_cache_files() {
  auto root = cache_root();
  if (!root) return root.take_error();
  const fs::path manual = *root / kManual;
  // A link in the folder's place leads outside the cache: its files are
  // not the cache's to remove.
  std::error_code ec;
  // The link test comes first because a directory test may follow the link. An absent folder fails
  // the second test and gives 0.
  if (fs::is_symlink(manual, ec) || !platform::fs::is_directory_at(manual)) return 0u;
  const platform::fs::DirListing listing = platform::fs::list_directory(manual);
  if (listing.error != 0) return err("read manual dir: " + os_error_text(listing.error));
  std::uint32_t removed = 0;
  for (const platform::fs::DirEntry& e : listing.entries) {
    if (e.name.empty()) return err("manual entry: " + os_error_text(e.read_error));
    // The first failure ends the loop. Files removed before it stay removed, and the error is
    // returned in place of their count.
    auto gone = utils::keyed_files::remove_if_present(manual / e.name, "");
    if (!gone) return gone.take_error();
    // Counts real removals: an entry for which the helper reports false adds nothing.
    if (*gone) ++removed;
  }
  return removed;
}

}  // namespace writing_assistant::search_cache
