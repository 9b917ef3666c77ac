// The one-time move of a library's stored PDF paths from absolute paths to
// paths relative to the library root.

#include <algorithm>

#include "platform/fs.h"
#include "platform/json.h"
#include "utils/atomic_write.h"
#include "app/app_log.h"
#include "vector_db/library_paths.h"
#include "vector_db/side_files.h"
#include "vector_db/storage.h"
#include "vector_db/storage_internal.h"
#include "vector_db/vector_db.h"

namespace vector_db::storage {

using platform::Result;
using platform::err;
using platform::sqlite::Transaction;
namespace fs = std::filesystem;

namespace {

// The migration tests for the value '1' exactly. This runs inside the open transaction just before
// each commit that ends the work, so a rollback takes the marker away too.
constexpr const char* kSetMarker =
    "INSERT OR REPLACE INTO library_kv (key, value) VALUES ('paths_relative_v1', '1')";

// Judges the text alone without touching the disk, so a path to a deleted file still counts as
// absolute and an empty one does not.
bool is_absolute_text(const std::string& p) { return fs::path(p).is_absolute(); }

// A parsed side file read the way the library's other readers read it: one
// member per key, the last value winning.
platform::json::Value generic(const platform::json::Value& v) { return platform::json::collapse_duplicates(v); }

}  // namespace

// Converts the rows of `document_metadata` in one transaction, then the names in the two JSON side
// files after the commit. An absent marker or one with another value lets the work go on; '1' ends
// the call at once, which makes repeated calls cheap.
Result<void> migrate_library_paths_if_needed(const fs::path& db_path, const std::string& library_name) {
  if (auto r = init_db(db_path); !r) return r;
  auto conn = get_connection(db_path);
  if (!conn) return conn.take_error();
  if (auto r = conn->execute_batch(kCreateLibraryKv); !r) return err("library_kv: " + r.error());

  const char* kReadMarker = "SELECT value FROM library_kv WHERE key = 'paths_relative_v1'";
  auto marker = conn->query_text(kReadMarker);
  if (!marker) return marker.take_error();
  if (*marker && **marker == "1") return {};

  // The row updates, the root and the marker take effect together: a failure
  // part way leaves no relative path behind without its root.
  auto tx = Transaction::begin(*conn, Transaction::Kind::Immediate);
  if (!tx) return tx.take_error();
  // The first read held no write lock, so another caller may have committed since. The Immediate
  // transaction now keeps other writers out, and this second answer holds until the commit.
  marker = conn->query_text(kReadMarker);
  if (!marker) return marker.take_error();
  if (*marker && **marker == "1") return tx->commit();  // another caller finished first

  struct Row {
    std::string document_id;
    std::string file_path;
  };
  // The rows are read to the end first: choosing the root needs every path, and the reading
  // statement is gone before the updates change the same table.
  std::vector<Row> rows;
  {
    auto st = conn->prepare("SELECT document_id, file_path FROM document_metadata");
    if (!st) return st.take_error();
    for (;;) {
      auto row = st->step();
      if (!row) return row.take_error();
      if (!*row) break;
      auto id = st->get_text(0);
      if (!id) return id.take_error();
      auto path = st->get_text(1);
      if (!path) return path.take_error();
      rows.push_back({std::move(*id), std::move(*path)});
    }
  }

  bool any_absolute = false;
  // One absolute path is enough to go on. A library with no documents, or with relative paths
  // only, is marked here without a root being stored.
  for (const auto& r : rows) any_absolute = any_absolute || is_absolute_text(r.file_path);
  if (!any_absolute) {
    if (auto r = conn->execute_batch(kSetMarker); !r) return r;
    return tx->commit();
  }

  std::vector<std::string> all_paths;
  all_paths.reserve(rows.size());
  for (const auto& r : rows) all_paths.push_back(r.file_path);
  auto inferred = library_paths::infer_library_root_from_file_paths(all_paths);
  if (!inferred) {
    // Every stored file is gone: nothing can be converted, and refusing to
    // mark the library would keep it unopenable for good. The rows keep their
    // absolute paths, which readers resolve unchanged.
    bool all_missing = true;
    // A single path that still resolves makes the failed inference a real error. Returning it
    // leaves the marker unset, so the next call tries again.
    for (const auto& r : rows) {
      std::error_code ec;
      (void)fs::canonical(fs::path(r.file_path), ec);
      if (!ec) all_missing = false;
    }
    if (!all_missing) return err("infer root: " + inferred.error());
    if (auto r = conn->execute_batch(kSetMarker); !r) return r;
    if (auto r = tx->commit(); !r) return r;
    app::app_log::app_log("[library_paths] no stored file could be found; kept absolute paths library=" +
                     library_name + " documents=" + std::to_string(rows.size()));
    return {};
  }
  std::error_code ec;
  fs::path root = fs::canonical(*inferred, ec);
  if (ec) return err("canonicalize inferred root: " + platform::fs::os_error_text(ec));

  std::vector<std::string> kept_absolute;
  {
    auto st = conn->prepare("UPDATE document_metadata SET file_path = ?1 WHERE document_id = ?2");
    if (!st) return err("update metadata path: " + st.error());
    for (const auto& row : rows) {
      // Rows that are already relative stay as they are, so a mix of both forms is accepted.
      if (!is_absolute_text(row.file_path)) continue;
      std::error_code missing;
      (void)fs::canonical(fs::path(row.file_path), missing);
      if (missing) {
        // A deleted file cannot be placed under the root; its row keeps the
        // absolute path rather than blocking the whole library.
        kept_absolute.push_back(row.document_id);
        continue;
      }
      auto rel = library_paths::path_relative_to_root(root, row.file_path);
      // Unlike a missing file, one that exists but cannot be expressed under the root ends the
      // migration, and the updates made so far are not committed.
      if (!rel) return rel.take_error();
      // Each step runs only if the one before succeeded, so `r` ends up holding the first error.
      Result<void> r = st->bind_text(1, *rel);
      if (r) r = st->bind_text(2, row.document_id);
      if (r) r = st->run();
      if (!r) return err("update metadata path: " + r.error());
      // SQLite refuses new bindings on a statement that has been stepped and not reset, so this
      // readies it for the next row.
      st->reset();
    }
  }
  // The root is stored in the same transaction as the rows, because the relative paths just
  // written mean nothing without it.
  const std::string root_text = library_paths::path_to_text_lossy(root);
  {
    auto st = conn->prepare("INSERT OR REPLACE INTO library_kv (key, value) VALUES ('library_root', ?1)");
    if (!st) return st.take_error();
    if (auto r = st->bind_text(1, root_text); !r) return r;
    if (auto r = st->run(); !r) return r;
  }
  if (auto r = conn->execute_batch(kSetMarker); !r) return r;
  if (auto r = tx->commit(); !r) return r;
  conn->close();

  if (!kept_absolute.empty()) {
    std::string ids;
    // The comma goes before every id but the first: "a" and "b" give "a,b".
    for (const auto& id : kept_absolute) ids += (ids.empty() ? "" : ",") + id;
    app::app_log::app_log("[library_paths] kept absolute paths of missing files library=" + library_name +
                     " documents=" + ids);
  }
  if (auto r = migrate_info_json_relative_keys(library_name, root); !r) return r;
  if (auto r = migrate_failed_import_relative_paths(library_name, root); !r) return r;
  app::app_log::app_log("[library_paths] migrated to relative paths library=" + library_name +
                   " root=" + root_text);
  return {};
}

// Members of `info.json` are keyed by path, so converting one means renaming it. An absent file,
// or text that is not a JSON object, counts as nothing to do and is left untouched.
Result<void> migrate_info_json_relative_keys(const std::string& library_name, const fs::path& root) {
  auto dir = get_library_data_dir(library_name);
  if (!dir) return dir.take_error();
  fs::path file = *dir / "info.json";
  // Held until the function returns, so the read, the change and the write form one step for
  // others who take this lock.
  auto side_files_lock = side_files::lock_library_side_files(library_name);
  if (!platform::fs::metadata_readable(file)) return {};
  // Folding comes before the read so that the text parsed below is the file as the fold left it.
  if (auto r = side_files::fold_journal(file); !r) return err("Read info.json: " + r.error());
  auto text = platform::fs::read_text_file(file, side_files::kMaxBytes);
  if (!text) return err("Read info.json: " + text.error());
  auto parsed = platform::json::parse(*text);
  if (!parsed || !parsed->is_object()) return {};
  platform::json::Value value = generic(*parsed);

  // Visit the members in ascending name order; a member that lands on a name
  // already taken replaces the earlier one.
  platform::json::Object members = value.as_object();
  // The order decides which duplicate survives. With root "/lib", "/lib/a.pdf" sorts before
  // "a.pdf" because '/' is below 'a'; it is renamed to "a.pdf" first, and the member already
  // relative then replaces it.
  std::stable_sort(members.begin(), members.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  platform::json::Value out = platform::json::Value::object();
  bool converted = false;
  for (auto& [key, member] : members) {
    std::string name = key;
    if (is_absolute_text(name)) {
      // A name that cannot be placed under the root keeps its absolute form and its member; here
      // that is no error.
      if (auto rel = library_paths::path_relative_to_root(root, name)) {
        name = std::move(*rel);
        converted = true;
      }
    }
    out.set(name, std::move(member));
  }
  // Without a renamed member the file is not rewritten.
  if (!converted) return {};
  std::string serialized = platform::json::to_pretty_sorted(out);
  if (auto r = utils::atomic_write::atomic_write(file, serialized); !r) return err("Write info.json: " + r.error());
  return {};
}

// Changes only the "path" text inside the elements of "entries"; the other members are written
// back with their values. Text that does not parse is an error here, whereas
// `migrate_info_json_relative_keys` passes over it.
Result<void> migrate_failed_import_relative_paths(const std::string& library_name, const fs::path& root) {
  auto dir = get_library_data_dir(library_name);
  if (!dir) return dir.take_error();
  fs::path file = *dir / "failed_import_pdfs.json";
  auto side_files_lock = side_files::lock_library_side_files(library_name);
  if (!platform::fs::metadata_readable(file)) return {};
  auto text = platform::fs::read_text_file(file, side_files::kMaxBytes);
  if (!text) return err("Read failed_import: " + text.error());
  auto parsed = platform::json::parse(*text);
  if (!parsed) return err("Parse failed_import: " + parsed.error());
  platform::json::Value value = generic(*parsed);
  // `entries` points into `value`, so the edits made through it below are part of what gets
  // serialized.
  platform::json::Value* entries = value.is_object() ? value.find("entries") : nullptr;
  if (entries == nullptr || !entries->is_array()) return {};
  bool converted = false;
  for (auto& element : entries->as_array()) {
    if (!element.is_object()) continue;
    platform::json::Value* path = element.find("path");
    // The order of the tests matters: the pointer and the type are checked before `as_string` is
    // called.
    if (path == nullptr || !path->is_string() || !is_absolute_text(path->as_string())) continue;
    if (auto rel = library_paths::path_relative_to_root(root, path->as_string())) {
      *path = platform::json::Value(std::move(*rel));
      converted = true;
    }
  }
  if (!converted) return {};
  std::string serialized = platform::json::to_pretty_sorted(value);
  if (auto r = utils::atomic_write::atomic_write(file, serialized); !r) {
    return err("Write failed_import: " + r.error());
  }
  return {};
}

}  // namespace vector_db::storage
