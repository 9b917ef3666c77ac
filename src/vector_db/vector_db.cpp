// The registry's process-wide state: the application data directory, the
// registered libraries, the selection and the deleted set.

#include "vector_db/vector_db.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "platform/fs.h"
#include "platform/json.h"
#include "platform/text.h"
#include "utils/atomic_write.h"
#include "utils/path_security.h"
#include "app/app_log.h"
#include "vector_db/lock_order.h"
#include "vector_db/registry_internal.h"
#include "vector_db/storage.h"

namespace vector_db {

namespace fs = std::filesystem;
using lock_order::Hold;
using lock_order::Mode;
using lock_order::Rank;
using platform::err;
using platform::Result;

namespace {

// A selection is a short list of names; anything near this is not one.
constexpr std::uint64_t kSelectedLibrariesMaxBytes = 4 * 1024 * 1024;

}  // namespace

namespace registry_internal {

// The object is made on first use and never deleted, so a reference from here stays valid until
// the process ends, even for code that runs during static destruction. The initialisation of a
// function-local static is thread-safe, but the names inside are guarded by the object's own lock,
// which callers take themselves.
Selection& selection() {
  static Selection* s = new Selection();
  return *s;
}

DeletedSet& deleted_set() {
  static DeletedSet* d = new DeletedSet();
  return *d;
}

// Adds no line break, so callers end their text with one.
void trace(const std::string& line) { std::fputs(line.c_str(), stderr); }

}  // namespace registry_internal

using namespace registry_internal;

// ------------------------------------------------------------ library data folders

Result<fs::path> get_library_data_dir(const std::string& name) {
  // Trimming serves only to detect a blank name; the path below is built from the name untrimmed.
  if (platform::text::trim(name).empty()) return err("Library name cannot be empty");
  // The name becomes a folder's name: the one check of names that become
  // path components ("." would name the folder of every library's data).
  if (!utils::path_security::is_safe_path_component(name)) return err("Invalid library name for path: " + name);
  auto dir = app::get_app_data_dir();
  if (!dir) return err(app::kAppDataDirNotSet);
  // Only composes the path; no folder is created or looked for here.
  return *dir / "libraries" / name;
}

// ------------------------------------------------------------ registry

std::shared_ptr<VectorDbManager> get_vector_db_manager() {
  static const std::shared_ptr<VectorDbManager> manager = std::make_shared<VectorDbManager>();
  return manager;
}

std::optional<fs::path> get_library_db_path(const std::string& name) {
  auto manager = get_vector_db_manager();
  std::shared_lock lock(manager->lock);
  // Declared after the lock, so it is destroyed before the lock is released. The other functions
  // here keep the same order.
  Hold hold(Rank::Registry, Mode::Read);
  auto it = manager->libraries.find(name);
  if (it == manager->libraries.end()) return std::nullopt;
  return it->second.db_path();
}

std::shared_ptr<LockedVectorDB> get_vector_db() {
  // Made before the registry is locked. Its default-constructed handle is what the caller gets
  // when the lookup below finds no "default".
  auto holder = std::make_shared<LockedVectorDB>();
  auto manager = get_vector_db_manager();
  std::shared_lock lock(manager->lock);
  Hold hold(Rank::Registry, Mode::Read);
  auto it = manager->libraries.find("default");
  if (it != manager->libraries.end()) holder->db = it->second;
  return holder;
}

// "default" gets no special treatment: it gives "vector_db_default.sqlite", not the legacy
// "vector_db.sqlite". A caller that wants the file really in use asks get_library_db_path.
fs::path library_db_path(const fs::path& app_data_dir, const std::string& name) {
  return app_data_dir / ("vector_db_" + name + ".sqlite");
}

// Looks for ".." anywhere, so "a..b" counts too, although it is no parent folder. An empty name
// yields false.
bool library_name_changes_path(std::string_view name) {
  return name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
         name.find("..") != std::string_view::npos || name.find('\0') != std::string_view::npos;
}

std::optional<fs::path> checked_library_db_path(const fs::path& app_data_dir, const std::string& name) {
  if (library_name_changes_path(name)) return std::nullopt;
  return library_db_path(app_data_dir, name);
}

bool is_unsafe_new_library_name(std::string_view name) {
  if (!utils::path_security::is_safe_path_component(name)) return true;
  for (std::string_view reserved : kReservedLibraryNames)
    if (name == reserved) return true;
  return false;
}

Result<void> check_new_library_name(const std::string& name) {
  // Tested first so that a blank name gets its own message rather than the general one below.
  if (platform::text::trim(name).empty()) return err("Library name cannot be empty");
  if (is_unsafe_new_library_name(name)) return err("Invalid library name for path: " + name);
  return {};
}

Result<void> create_library(const std::string& name) {
  auto manager = get_vector_db_manager();
  {
    std::shared_lock lock(manager->lock);
    Hold hold(Rank::Registry, Mode::Read);
    // Comes before the name check, so a library already registered under a name that would now be
    // refused still reports success.
    if (manager->libraries.count(name) != 0) return {};
  }
  auto dir = app::get_app_data_dir();
  if (!dir) return err(app::kAppDataDirNotSet);
  // The name becomes a file name: it must not reach another folder or file.
  if (is_unsafe_new_library_name(name)) return err("Invalid library name for path: " + name);
  fs::path db_path = library_db_path(*dir, name);
  // Runs with no registry lock held, so other threads can use the registry while the database is
  // set up. A failure returns before the registry or the deleted set has changed.
  if (auto r = storage::init_db(db_path); !r) return r;
  VectorDB handle = VectorDB::with_db_path(db_path);

  std::unique_lock lock(manager->lock);
  Hold hold(Rank::Registry, Mode::Write);
  {
    auto& d = deleted_set();
    std::unique_lock deleted_lock(d.lock);
    Hold deleted_hold(Rank::Deleted, Mode::Write);
    // Done while the registry is held for writing, so whoever takes the registry lock next finds
    // the mark gone and the handle present together. The canonical form matters: creating
    // "DEFAULT" clears the mark stored as "default".
    d.names.erase(canonical_library_name_for_deletion(name));
  }
  // The registry was unlocked since the first look, so the name may have been registered
  // meanwhile; this handle then takes that one's place.
  manager->libraries.insert_or_assign(name, std::move(handle));
  return {};
}

Result<std::vector<std::string>> list_registered_libraries() {
  auto manager = get_vector_db_manager();
  std::shared_lock lock(manager->lock);
  Hold hold(Rank::Registry, Mode::Read);
  std::vector<std::string> names;
  names.reserve(manager->libraries.size());
  for (const auto& [name, _] : manager->libraries) names.push_back(name);
  return names;  // the map keeps them in ascending byte order
}

std::optional<std::string> library_name_of_db_file(const std::string& file_name) {
  if (!platform::text::is_valid_utf8(file_name)) return std::nullopt;
  if (file_name == "vector_db.sqlite") return std::string("default");
  static constexpr std::string_view kPrefix = "vector_db_", kSuffix = ".sqlite";
  // At least one character must remain between prefix and suffix (10 + 7 bytes):
  // "vector_db_.sqlite" has exactly 17 and is refused. The check also keeps the length computed
  // below from wrapping around.
  if (file_name.size() <= kPrefix.size() + kSuffix.size()) return std::nullopt;
  if (!platform::text::starts_with(file_name, kPrefix) || !platform::text::ends_with(file_name, kSuffix)) {
    return std::nullopt;
  }
  // "vector_db_papers.sqlite" has 23 bytes, so 23 - 10 - 7 = 6 are taken from offset 10: "papers".
  return file_name.substr(kPrefix.size(), file_name.size() - kPrefix.size() - kSuffix.size());
}

Result<std::vector<std::string>> list_libraries() {
  auto dir = app::get_app_data_dir();
  if (!dir) return err(app::kAppDataDirNotSet);
  // The set merges both sources: a library that is registered and also has a file appears once,
  // and iteration gives the ascending order.
  std::set<std::string> names;
  {
    auto manager = get_vector_db_manager();
    std::shared_lock lock(manager->lock);
    Hold hold(Rank::Registry, Mode::Read);
    for (const auto& [name, _] : manager->libraries) names.insert(name);
  }
  std::error_code ec;
  // The error-code forms do not throw on a file system error. If the directory cannot be opened
  // the loop is skipped, and if reading fails midway it stops; either way the names gathered so
  // far are returned as a success.
  fs::directory_iterator it(*dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (auto name = library_name_of_db_file(it->path().filename().string())) names.insert(*name);
  }
  return std::vector<std::string>(names.begin(), names.end());
}

// ------------------------------------------------------------ selection

bool library_selection_trace_enabled() {
  return app::app_log::switch_value_is_on(std::getenv("VORELLE_DEBUG_LIBRARY_SELECTION"));
}

std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += platform::fs::debug_quote(items[i]);
  }
  return out + "]";
}

Result<std::vector<std::string>> get_selected_libraries() {
  std::vector<std::string> copy;
  {
    auto& s = selection();
    std::shared_lock lock(s.lock);
    Hold hold(Rank::Selection, Mode::Read);
    // Copied under the lock so that formatting and writing the trace happen after it is released.
    copy = s.names;
  }
  if (library_selection_trace_enabled()) {
    trace("[library_selection] get_selected_paper_libraries -> " + std::to_string(copy.size()) +
          " lib(s): " + debug_list(copy) + "\n");
  }
  return copy;
}

Result<void> set_selected_libraries(const std::vector<std::string>& names) {
  if (library_selection_trace_enabled()) {
    trace("[library_selection] set_selected_paper_libraries (" + std::to_string(names.size()) +
          "): " + debug_list(names) + "\n");
  }
  {
    auto manager = get_vector_db_manager();
    std::shared_lock lock(manager->lock);
    Hold hold(Rank::Registry, Mode::Read);
    // All names are checked before anything changes, so one unknown name leaves both the selection
    // and its file as they were. An empty list passes and clears the selection.
    for (const auto& n : names) {
      if (manager->libraries.count(n) == 0) return err("Library '" + n + "' does not exist");
    }
  }
  {
    auto& s = selection();
    std::unique_lock lock(s.lock);
    Hold hold(Rank::Selection, Mode::Write);
    s.names = names;
  }
  // The selection in memory is already replaced at this point, so a failed write returns an error
  // while the new selection stays in force for this process.
  return persist_selected_libraries(names);
}

Result<void> persist_selected_libraries(const std::vector<std::string>& names) {
  auto dir = app::get_app_data_dir();
  if (!dir) return err(app::kAppDataDirNotSet);
  std::string text;
  try {
    platform::json::Value list = platform::json::Value::array();
    for (const auto& n : names) list.push(platform::json::Value(n));
    text = platform::json::to_pretty(list);
  } catch (const std::exception& e) {
    return err(std::string("Serialize selected libraries: ") + e.what());
  }
  // Replaced whole, never truncated in place: an empty or half-written file
  // read at the next start would select every library instead.
  auto written = utils::atomic_write::atomic_write(*dir / "selected_libraries.json", text);
  if (!written) return err("Write selected libraries: " + written.error());
  return {};
}

std::vector<std::string> load_persisted_selected_libraries(const std::set<std::string>& registered) {
  auto dir = app::get_app_data_dir();
  if (!dir) return {};
  fs::path file = *dir / "selected_libraries.json";
  // A file whose metadata cannot be read, such as one not yet written, gives an empty selection
  // without a trace line; a failed read below does leave one.
  if (!platform::fs::metadata_readable(file)) return {};
  auto bytes = platform::fs::read_regular_file(file, kSelectedLibrariesMaxBytes);
  if (!bytes) {
    trace("[init_vector_db] Could not read selected_libraries.json: " + bytes.error() + "\n");
    return {};
  }
  auto value = platform::json::parse(*bytes);
  if (!value) return {};
  auto list = platform::json::Codec<std::vector<std::string>>::decode(*value);
  if (!list) return {};
  std::vector<std::string> out;
  for (auto& n : *list) {
    // With "a" and "b" registered, a file listing b, gone, a, b gives b, a, b.
    if (registered.count(n) != 0) out.push_back(std::move(n));
  }
  return out;
}

// ------------------------------------------------------------ deleted set

std::string canonical_library_name_for_deletion(std::string_view name) {
  // "Default" and "DEFAULT" both become "default", while "Papers" stays distinct from "papers".
  // Marking, asking and clearing all go through this function, so they agree on the key; the
  // registry itself compares names exactly.
  if (name.size() == 7 && platform::text::equals_ignore_ascii_case(name, "default")) return "default";
  return std::string(name);
}

void mark_library_deleted(const std::string& name) {
  auto& d = deleted_set();
  std::unique_lock lock(d.lock);
  Hold hold(Rank::Deleted, Mode::Write);
  // The mark lasts until create_library makes a library of that canonical name or reset_registry
  // empties the set.
  d.names.insert(canonical_library_name_for_deletion(name));
}

bool is_library_deleted(const std::string& name) {
  auto& d = deleted_set();
  std::shared_lock lock(d.lock);
  Hold hold(Rank::Deleted, Mode::Read);
  return d.names.count(canonical_library_name_for_deletion(name)) != 0;
}

namespace testing {

// Empties the shared objects in place, so pointers and references obtained earlier stay valid.
// Each lock is released before the next is taken, so a concurrent thread could see a partly reset
// state.
void reset_registry() {
  {
    auto manager = get_vector_db_manager();
    std::unique_lock lock(manager->lock);
    manager->libraries.clear();
  }
  {
    auto& s = selection();
    std::unique_lock lock(s.lock);
    s.names.clear();
  }
  {
    auto& d = deleted_set();
    std::unique_lock lock(d.lock);
    d.names.clear();
  }
  app::testing::clear_app_data_dir();
}

}  // namespace testing

}  // namespace vector_db
