// Start-up of the library registry: registration of the library files found
// in the data directory, the restored selection, the clean-up of stale
// folder-import flags and the warm-up of the selected libraries.

#include <chrono>
#include <mutex>
#include <set>

#include "platform/fs.h"
#include "platform/text.h"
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

namespace {

// The text between "vector_db_" and ".sqlite" of a library file name.
std::optional<std::string> per_library_file_name(const std::string& file_name) {
  // The default library's file is registered by init_vector_db from the legacy path, so the
  // directory listing must pass over it.
  if (file_name == "vector_db.sqlite") return std::nullopt;
  return library_name_of_db_file(file_name);
}

// Fractions are cut off: 1.9 ms gives 1. The steady clock keeps the figure right when the system
// time is changed.
long long whole_ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

// Registers the legacy file as "default", then the library files beside it, then settles the
// selection. Only handles are made here; warmup_libraries_sync does the loading for the selected
// ones.
Result<void> init_vector_db(const fs::path& legacy_db_path) {
  // Refuses an empty path and a bare root such as "/", neither of which names a file.
  if (!legacy_db_path.has_relative_path()) return err("Invalid db path");
  const fs::path dir = legacy_db_path.parent_path();
  app::set_app_data_dir(dir);
  auto manager = get_vector_db_manager();

  if (platform::fs::metadata_readable(legacy_db_path)) {
    trace("[init_vector_db] Found old database file, registering default library (lazy load)\n");
    VectorDB handle = VectorDB::with_db_path(legacy_db_path);
    std::unique_lock lock(manager->lock);
    Hold hold(Rank::Registry, Mode::Write);
    // Calling this again replaces an earlier "default" handle, whereas the listing below keeps the
    // handle of a name already registered.
    manager->libraries.insert_or_assign("default", std::move(handle));
  } else {
    trace("[init_vector_db] No old database file found, not creating default library\n");
  }

  // A bare file name has an empty parent: that listing fails and adds nothing,
  // as for any other directory that cannot be listed.
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  // An error midway also ends the loop; the libraries found until then stay registered.
  for (; !ec && it != end; it.increment(ec)) {
    const std::string file_name = it->path().filename().string();
    auto name = per_library_file_name(file_name);
    if (!name) continue;
    std::unique_lock lock(manager->lock);
    Hold hold(Rank::Registry, Mode::Write);
    if (manager->libraries.count(*name) != 0) continue;
    trace("[init_vector_db] Found library file: " + file_name + " -> library name: " + *name +
          " (lazy load)\n");
    manager->libraries.emplace(*name, VectorDB::with_db_path(dir / file_name));
  }

  // The write locks above ended with their scopes, which matters because this thread could not
  // take the shared lock while still holding one. This one is held to the return, so the
  // registered names cannot change while the selection is set, and the selection lock comes after
  // it as the lock order demands.
  std::shared_lock lock(manager->lock);
  Hold hold(Rank::Registry, Mode::Read);
  if (manager->libraries.empty()) return {};
  std::set<std::string> registered;
  for (const auto& [name, _] : manager->libraries) registered.insert(name);
  std::vector<std::string> restored = load_persisted_selected_libraries(registered);

  auto& selection = registry_internal::selection();
  std::unique_lock selection_lock(selection.lock);
  Hold selection_hold(Rank::Selection, Mode::Write);
  // A restored list wins over whatever is selected. With nothing restored, a selection already in
  // memory stays, and only an empty one becomes all registered names, in the set's sorted order:
  // "b" and "a" give "a", "b".
  if (!restored.empty()) {
    trace("[init_vector_db] Restored selected libraries from disk: " + debug_list(restored) + "\n");
    selection.names = std::move(restored);
  } else if (selection.names.empty()) {
    // Not written to disk: the file keeps whatever it held.
    std::vector<std::string> all(registered.begin(), registered.end());
    trace("[init_vector_db] No libraries selected; auto-selecting all: " + debug_list(all) + "\n");
    selection.names = std::move(all);
  }
  return {};
}

Result<void> clear_stale_folder_import_flags_on_startup() {
  auto names = list_libraries();
  if (!names) return names.take_error();
  for (const auto& name : *names) {
    // The first failure ends the pass, so libraries later in the listing keep their flags.
    if (auto r = clear_folder_import_in_progress_if_set(name); !r) return r;
  }
  return {};
}

Result<void> clear_folder_import_in_progress_if_set(const std::string& name) {
  if (is_library_deleted(name)) return {};
  auto db_path = get_library_db_path(canonical_library_name_for_deletion(name));
  if (!db_path) return {};
  auto flag = storage::get_library_kv(db_path, "folder_import_in_progress");
  // A failed read, a missing value and anything but "1" all count as nothing to clear and answer
  // success; only a failed write below is reported.
  if (!flag || !*flag || **flag != "1") return {};
  if (auto r = storage::set_folder_import_in_progress(db_path, false); !r) return r;
  trace("[vector_db] cleared stale folder_import_in_progress for " + platform::fs::debug_quote(name) + "\n");
  return {};
}

// Loads the selected libraries one after another on the calling thread. A failed load is only
// traced and the next library follows, so success means that the selection could be read, not that
// every library is loaded.
Result<void> warmup_libraries_sync() {
  const auto start = std::chrono::steady_clock::now();
  auto selected = get_selected_libraries();
  if (!selected) return selected.take_error();
  if (selected->empty()) {
    trace("[warmup_libraries_sync] no libraries selected, skip (0ms)\n");
    return {};
  }
  trace("[warmup_libraries_sync] loading libraries: " + debug_list(*selected) + "\n");
  auto manager = get_vector_db_manager();
  for (const auto& name : *selected) {
    const auto lib_start = std::chrono::steady_clock::now();
    // Copied out of the map so that the lock can go before the slow load; the iterator itself must
    // not be used once another thread may change the map.
    std::optional<VectorDB> handle;
    {
      std::shared_lock lock(manager->lock);
      Hold hold(Rank::Registry, Mode::Read);
      auto it = manager->libraries.find(name);
      if (it != manager->libraries.end()) handle = it->second;
    }
    // A selected name without a registered library is skipped without a trace line.
    if (!handle) continue;
    // Loading runs outside the registry's lock: commands keep working meanwhile.
    auto r = handle->ensure_loaded();
    if (r) {
      trace("[warmup_libraries_sync] loaded library " + platform::fs::debug_quote(name) + " in " + std::to_string(whole_ms_since(lib_start)) +
            "ms disk_only_index=" + (handle->disk_only() ? "true" : "false") + "\n");
    } else {
      trace("[warmup_libraries_sync] ensure_loaded(" + platform::fs::debug_quote(name) + ") failed in " +
            std::to_string(whole_ms_since(lib_start)) + "ms: " + r.error() + "\n");
    }
  }
  trace("[warmup_libraries_sync] finished in " + std::to_string(whole_ms_since(start)) + "ms total\n");
  return {};
}

}  // namespace vector_db
