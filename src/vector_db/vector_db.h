#pragma once
// The library registry: the registered libraries with their index handles,
// the selected libraries, the libraries deleted during this run, their
// start-up (registration, stale-flag clean-up, warm-up) and library deletion.
//
// Lock order: the registry before the selection and the deleted set; the
// registry before a handle's chunk map. No operation takes the registry while
// holding one of the others.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/data_dir.h"
#include "platform/result.h"
#include "vector_db/library_handle.h"

namespace vector_db {

// ------------------------------------------------------------ library data folders

// (data dir)/libraries/(name), checked: "Library name cannot be empty",
// "Invalid library name for path: {name}" (a name that
// utils::path_security::is_safe_path_component refuses), "App data
// directory not set".
platform::Result<std::filesystem::path> get_library_data_dir(const std::string& name);

// ------------------------------------------------------------ registry

// The registered libraries by exact name. Callers that look handles up
// themselves take `lock` (shared to read) and copy the handle out; a copy
// shares all loading state with the registry's.
struct VectorDbManager {
  mutable std::shared_mutex lock;
  std::map<std::string, VectorDB> libraries;
};

// The process-wide registry, created empty on first use.
std::shared_ptr<VectorDbManager> get_vector_db_manager();

// The database path of the handle registered under exactly that name; absent
// when none is registered or the handle lives only in memory.
std::optional<std::filesystem::path> get_library_db_path(const std::string& name);

// A handle with a lock of its own, for the commands that work on the single
// legacy library.
struct LockedVectorDB {
  mutable std::shared_mutex lock;
  VectorDB db;
};

// A new holder of a copy of the "default" handle, or of a fresh in-memory
// handle when no "default" is registered.
std::shared_ptr<LockedVectorDB> get_vector_db();

// "vector_db_{name}.sqlite" in the data directory, the name exactly as given.
std::filesystem::path library_db_path(const std::filesystem::path& app_data_dir, const std::string& name);

// Whether the name, put into a file name, would lead somewhere else: it
// holds "/", "\", ".." or a NUL.
bool library_name_changes_path(std::string_view name);

// library_db_path for a name that cannot lead elsewhere; absent otherwise,
// so such a library is reached only through its registered path.
std::optional<std::filesystem::path> checked_library_db_path(const std::filesystem::path& app_data_dir,
                                                             const std::string& name);

// Creates the library's database (schema included) and registers a handle
// for it. A name already registered succeeds without any change. A new name
// that is_unsafe_new_library_name refuses is refused with
// "Invalid library name for path: {name}" before anything is made. The
// library is not selected.
platform::Result<void> create_library(const std::string& name);

// Names the system gives to what lives in a library's folders: the download
// folder and the side files. A library of such a name would have its data
// folder taken for one of them (a root ending in "web_downloads" is moved to
// its parent, the folder of all libraries).
inline constexpr std::string_view kReservedLibraryNames[] = {
    "web_downloads",           "info.json",
    "domain_labels.json",      "history_keywords.json",
    "failed_import_pdfs.json", "duplicate_import_pdfs.json",
    "journal_rankings.json",
};

// Whether a new library may not have that name: one that
// utils::path_security::is_safe_path_component refuses (a name that would
// lead out of its own files, or that holds a control or bidirectional
// character), or a reserved name above.
bool is_unsafe_new_library_name(std::string_view name);

// The check of a name before any file or folder of a library is made from
// it: "Library name cannot be empty" for a name that is blank after trimming,
// "Invalid library name for path: {name}" for one is_unsafe_new_library_name
// refuses.
platform::Result<void> check_new_library_name(const std::string& name);

// The registered names, ascending by bytes.
platform::Result<std::vector<std::string>> list_registered_libraries();

// Every library that is registered or has a database file in the data
// directory ("vector_db.sqlite" gives "default"), ascending, each once.
platform::Result<std::vector<std::string>> list_libraries();

// ------------------------------------------------------------ selection

platform::Result<std::vector<std::string>> get_selected_libraries();

// Every name must be registered exactly ("Library '{name}' does not exist"
// for the first that is not); the list replaces the selection as given and
// is written to selected_libraries.json.
platform::Result<void> set_selected_libraries(const std::vector<std::string>& names);

// Writes selected_libraries.json: pretty JSON with a two-blank indent, no
// line break after the closing bracket, "[]" when empty.
platform::Result<void> persist_selected_libraries(const std::vector<std::string>& names);

// The names of selected_libraries.json that are in `registered`, in file
// order, duplicates kept. Any failure reads as an empty selection.
std::vector<std::string> load_persisted_selected_libraries(const std::set<std::string>& registered);

// VORELLE_DEBUG_LIBRARY_SELECTION, read at every call.
bool library_selection_trace_enabled();

// ------------------------------------------------------------ deleted set

// "default" in any ASCII letter case becomes "default"; other names are kept.
std::string canonical_library_name_for_deletion(std::string_view name);
void mark_library_deleted(const std::string& name);
bool is_library_deleted(const std::string& name);

// ------------------------------------------------------------ start-up

// Records the data directory (the parent of the legacy database path),
// registers the legacy library as "default" and every "vector_db_{name}.sqlite"
// without opening any, and restores the selection (or selects every library
// when none is stored).
platform::Result<void> init_vector_db(const std::filesystem::path& legacy_db_path);

// Clears the folder-import flag that an interrupted import left behind, for
// every library of list_libraries in order; stops at the first error.
platform::Result<void> clear_stale_folder_import_flags_on_startup();
platform::Result<void> clear_folder_import_in_progress_if_set(const std::string& name);

// Loads every selected library (or marks it disk-only), writing progress
// lines to standard error; fails only when the selection cannot be read.
platform::Result<void> warmup_libraries_sync();

// ------------------------------------------------------------ deletion

struct DeleteLibraryResult {
  bool removed_from_manager = false;
  std::vector<std::string> deleted_paths;
  bool operator==(const DeleteLibraryResult&) const = default;
};

// {"removed_from_manager":..,"deleted_paths":[..]}
void write_json(std::string& out, const DeleteLibraryResult& r);

// Removes a library for good: marks it deleted, unregisters and deselects
// it, removes its database files, its data directory and its legacy
// abstracts file, and writes the selection. A name that is neither
// registered nor has its database file in the data directory is refused
// before anything happens when it holds "/", "\", ".." or a NUL.
platform::Result<DeleteLibraryResult> delete_library(const std::string& name);

// What deletion does to this process's registry, for a library another
// process deleted: marked deleted, unregistered and left out of the selection
// in memory (the selection file is the deleting process's to write). Its
// files are not touched. A later create_library brings the name back.
void forget_library_deleted_elsewhere(const std::string& name);

// The same with the removal of one database file (and its -wal and -shm
// files) given; the real one is utils::sqlite_conn::remove_sqlite_db_tree.
using RemoveDbTree = std::function<platform::Result<void>(const std::filesystem::path&)>;
platform::Result<DeleteLibraryResult> delete_library(const std::string& name, const RemoveDbTree& remove_db_tree);

// ------------------------------------------------------------ diagnostics

// The debug form of a list of texts: "[" items quoted, joined by ", " "]".
std::string debug_list(const std::vector<std::string>& items);

namespace testing {
// Forgets the data directory, the registry, the selection and the deleted
// set, as in a fresh process.
void reset_registry();
}  // namespace testing

}  // namespace vector_db
