// Library deletion: the library leaves the registry and the selection, then
// its database files, data directory and legacy abstracts file leave the disk.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "platform/fs.h"
#include "platform/json.h"
#include "platform/text.h"
#include "utils/sqlite_conn.h"
#include "vector_db/connection_cache.h"
#include "vector_db/library_paths.h"
#include "vector_db/lock_order.h"
#include "vector_db/registry_internal.h"
#include "vector_db/storage.h"
#include "vector_db/vector_db.h"

namespace vector_db {

namespace fs = std::filesystem;
using lock_order::Hold;
using lock_order::Mode;
using lock_order::Rank;
using platform::err;
using platform::Result;
using registry_internal::trace;
using utils::sqlite_conn::quoted_path;

void write_json(std::string& out, const DeleteLibraryResult& r) {
  out += "{\"removed_from_manager\":";
  out += r.removed_from_manager ? "true" : "false";
  out += ",\"deleted_paths\":[";
  for (std::size_t i = 0; i < r.deleted_paths.size(); ++i) {
    if (i) out += ',';
    platform::json::write_string(out, r.deleted_paths[i]);
  }
  out += "]}";
}

namespace {

// Whether the data directory itself holds an entry named exactly
// "vector_db_{name}.sqlite". The listing is compared, never a path built
// from the name, so a name cannot reach another folder here.
bool has_db_file_in_data_dir(const std::string& name) {
  auto dir = app::get_app_data_dir();
  if (!dir) return false;
  const std::string wanted = "vector_db_" + name + ".sqlite";
  std::error_code ec;
  fs::directory_iterator it(*dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().native() == wanted) return true;
  }
  return false;
}

bool same_path(const fs::path& a, const fs::path& b) { return a.lexically_normal() == b.lexically_normal(); }

}  // namespace

namespace {

// Unregisters the library and leaves it out of the selection in memory;
// whether the registry held it.
bool unregister_and_deselect(const std::string& name, const std::string& canonical, bool is_default) {
  bool removed = false;
  {
    auto manager = get_vector_db_manager();
    std::unique_lock lock(manager->lock);
    Hold hold(Rank::Registry, Mode::Write);
    removed = manager->libraries.erase(canonical) != 0;
    if (!removed && is_default) removed = manager->libraries.erase(name) != 0;
  }
  {
    auto& s = registry_internal::selection();
    std::unique_lock lock(s.lock);
    Hold hold(Rank::Selection, Mode::Write);
    std::erase_if(s.names, [&](const std::string& n) {
      return n == name || (is_default && platform::text::equals_ignore_ascii_case(n, "default"));
    });
  }
  return removed;
}

}  // namespace

void forget_library_deleted_elsewhere(const std::string& name) {
  mark_library_deleted(name);
  const std::string canonical = canonical_library_name_for_deletion(name);
  (void)unregister_and_deselect(name, canonical, canonical == "default");
}

Result<DeleteLibraryResult> delete_library(const std::string& name) {
  return delete_library(name, [](const fs::path& p) { return utils::sqlite_conn::remove_sqlite_db_tree(p); });
}

Result<DeleteLibraryResult> delete_library(const std::string& name, const RemoveDbTree& remove_db_tree) {
  // A name that would lead the removals out of the library's own files is
  // refused before anything happens, unless it names a library that really
  // exists (registered, or with its database file in the data directory).
  if (library_name_changes_path(name)) {
    bool registered = false;
    {
      auto manager = get_vector_db_manager();
      std::shared_lock lock(manager->lock);
      Hold hold(Rank::Registry, Mode::Read);
      registered = manager->libraries.count(name) != 0;
    }
    if (!registered && !has_db_file_in_data_dir(name)) return err("Invalid library name for path: " + name);
  }

  mark_library_deleted(name);
  DeleteLibraryResult result;
  trace("[delete_library] START library_name=" + platform::fs::debug_quote(name) + "\n");
  const std::string canonical = canonical_library_name_for_deletion(name);
  const bool is_default = canonical == "default";

  const std::optional<fs::path> manager_path = get_library_db_path(canonical);
  if (manager_path) {
    trace("[delete_library] db_path_from_manager=" + quoted_path(*manager_path) + "\n");
  } else {
    trace("[delete_library] db_path_from_manager=None (library not in manager or no path)\n");
  }

  result.removed_from_manager = unregister_and_deselect(name, canonical, is_default);
  trace(std::string("[delete_library] removed_from_manager=") + (result.removed_from_manager ? "true" : "false") +
        "\n");
  trace("[delete_library] removed from selected_libraries\n");

  auto dir = app::get_app_data_dir();
  if (!dir) return err(app::kAppDataDirNotSet);

  // Database files: the registry's own path first; its failure is reported
  // once the others have been tried.
  std::vector<fs::path> db_files;
  if (manager_path) db_files.push_back(*manager_path);
  auto add_unless_listed = [&](const fs::path& p) {
    if (std::none_of(db_files.begin(), db_files.end(), [&](const fs::path& q) { return same_path(p, q); })) {
      db_files.push_back(p);
    }
  };
  add_unless_listed(library_db_path(*dir, canonical));
  if (is_default) add_unless_listed(*dir / "vector_db.sqlite");

  std::optional<std::string> pending_error;
  for (std::size_t i = 0; i < db_files.size(); ++i) {
    const fs::path& p = db_files[i];
    const bool existed = platform::fs::metadata_readable(p);
    connection_cache::forget(p);  // connections kept open would hold the removed file
    auto removed = remove_db_tree(p);
    if (!removed) {
      if (i == 0 && manager_path) {
        pending_error = removed.error();
      } else {
        trace("[delete_library] WARN sqlite remove failed: " + quoted_path(p) + " " + removed.error() + "\n");
      }
      continue;
    }
    if (!existed) {
      trace("[delete_library] SKIP sqlite not present: " + quoted_path(p) + "\n");
      continue;
    }
    std::string text = library_paths::path_to_text_lossy(p);
    if (std::find(result.deleted_paths.begin(), result.deleted_paths.end(), text) == result.deleted_paths.end()) {
      result.deleted_paths.push_back(text);
    }
    trace("[delete_library] OK deleted sqlite tree: " + text + "\n");
  }
  if (pending_error) return err(*pending_error);
  // The import lock file beside each database goes with it (an import that
  // holds it notices the deletion at its next PDF).
  for (const auto& p : db_files) (void)::unlink(storage::import_lock_path(p).c_str());

  auto data_dir = get_library_data_dir(canonical);
  if (!data_dir) return err("Invalid library name for path: " + data_dir.error());
  // "." would name the folder of every library's data.
  if (canonical == ".") return err("Invalid library name for path: Invalid library name for path: .");
  if (!platform::fs::metadata_readable(*data_dir)) {
    trace("[delete_library] SKIP library data dir not present: " + quoted_path(*data_dir) + "\n");
  } else {
    if (int e = platform::fs::remove_tree(*data_dir); e != 0) {
      return err("Failed to delete library data dir " + quoted_path(*data_dir) + ": " +
                 platform::fs::os_error_text(e));
    }
    std::string text = library_paths::path_to_text_lossy(*data_dir);
    result.deleted_paths.push_back(text);
    trace("[delete_library] OK deleted library data dir: " + text + "\n");
  }

  const fs::path abstracts = *dir / ("abstracts_" + canonical + ".json");
  if (!platform::fs::metadata_readable(abstracts)) {
    trace("[delete_library] SKIP legacy abstracts not present: " + quoted_path(abstracts) + "\n");
  } else {
    if (::unlink(abstracts.c_str()) != 0) {
      return err("Failed to delete legacy abstracts " + quoted_path(abstracts) + ": " +
                 platform::fs::os_error_text(errno));
    }
    std::string text = library_paths::path_to_text_lossy(abstracts);
    result.deleted_paths.push_back(text);
    trace("[delete_library] OK deleted legacy abstracts: " + text + "\n");
  }

  trace("[delete_library] DONE deleted_paths_count=" + std::to_string(result.deleted_paths.size()) + "\n");

  std::vector<std::string> selection_copy;
  {
    auto& s = registry_internal::selection();
    std::shared_lock lock(s.lock);
    Hold hold(Rank::Selection, Mode::Read);
    selection_copy = s.names;
  }
  if (auto r = persist_selected_libraries(selection_copy); !r) return r.take_error();
  return result;
}

}  // namespace vector_db
