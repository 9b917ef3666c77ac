/*
 * Keeps a library's two import logs on disk and answers which folder PDFs they currently hold back
 * from import. A change finds the log's path first, then takes that log's lock, loads the whole
 * file, edits the entries in memory and writes the whole file back. Paths are stored relative to
 * the library root where possible, so an entry is resolved against the root before its file is
 * looked at. The two suppressed queries first drop entries that no longer hold and then return the
 * paths of the rest, both as resolved and as canonical text.
 */
#include "library/import_state.h"

#include <mutex>

#include "library/common.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "utils/atomic_write.h"
#include "vector_db/library_paths.h"
#include "vector_db/side_files.h"
#include "vector_db/storage.h"
#include "vector_db/vector_db.h"

namespace library::import_state {

namespace fs = std::filesystem;
namespace json = platform::json;
using platform::err;
using platform::Result;
using vector_db::library_paths::path_relative_to_root;
using vector_db::library_paths::path_to_text_lossy;
using vector_db::library_paths::resolve_stored_file_path;
using platform::text::utf8_lossy;

// ------------------------------------------------------------ JSON forms

namespace {

// A default-constructed Value is the null, so an absent number still writes its key.
json::Value nullable(const std::optional<std::uint64_t>& v) { return v ? json::Value(*v) : json::Value(); }

// Shared by the compact form in write_json and the pretty log file. The keys must stay the same as
// the names listed in decode_json, which reads them back.
json::Value failed_entry_value(const FailedImportPdfEntry& e) {
  json::Value o = json::Value::object();
  o.set("path", e.path);
  o.set("basename", e.basename);
  o.set("last_error", e.last_error);
  o.set("failed_at_ms", e.failed_at_ms);
  o.set("file_size", nullable(e.file_size));
  o.set("file_mtime_ms", nullable(e.file_mtime_ms));
  return o;
}

// Size and time are plain numbers here, not nullable ones: record_duplicate_import refuses a PDF
// for which it cannot read both.
json::Value duplicate_entry_value(const DuplicateImportPdfEntry& e) {
  json::Value o = json::Value::object();
  o.set("path", e.path);
  o.set("represented_by", e.represented_by);
  o.set("file_fingerprint", e.file_fingerprint);
  o.set("recorded_at_ms", e.recorded_at_ms);
  o.set("file_size", e.file_size);
  o.set("file_mtime_ms", e.file_mtime_ms);
  return o;
}

// Builds the whole tree in memory before printing it. An empty log still gets its `entries` list,
// because decode_log requires that member when the file is read back.
template <class Entry, class ToValue>
std::string log_json(const std::vector<Entry>& entries, ToValue to_value) {
  json::Value list = json::Value::array();
  for (const auto& e : entries) list.push(to_value(e));
  json::Value root = json::Value::object();
  root.set("entries", std::move(list));
  return json::to_pretty(root);
}

}  // namespace

void write_json(std::string& out, const FailedImportPdfEntry& e) { json::write_compact(out, failed_entry_value(e)); }

// The unnamed pointer only selects the overload by type; its value is not used. The numbers given
// to required and optional are positions in the reader's name list (0 is path, 5 is
// file_mtime_ms), so a change to the list's order must be made in both places.
Result<FailedImportPdfEntry> decode_json(const json::Value& v, FailedImportPdfEntry*) {
  json::RecordReader r("struct FailedImportPdfEntry",
                       {"path", "basename", "last_error", "failed_at_ms", "file_size", "file_mtime_ms"});
  VORELLE_TRY(r.read(v));
  FailedImportPdfEntry e;
  VORELLE_TRY(r.required(0, e.path));
  VORELLE_TRY(r.required(1, e.basename));
  VORELLE_TRY(r.required(2, e.last_error));
  VORELLE_TRY(r.required(3, e.failed_at_ms));
  // Size and time may be missing, since a failure is also recorded when the file could not be
  // examined.
  VORELLE_TRY(r.optional(4, e.file_size));
  VORELLE_TRY(r.optional(5, e.file_mtime_ms));
  return e;
}

namespace {
// Both logs are an object whose one member that counts is `entries`.
template <class Log>
Result<Log> decode_log(const json::Value& v, std::string_view record) {
  json::RecordReader r(record, {"entries"});
  VORELLE_TRY(r.read(v));
  Log log;
  // An object without `entries` fails here. The failed log's loader turns that into an empty log,
  // the duplicate log's loader into an error.
  VORELLE_TRY(r.required(0, log.entries));
  return log;
}
}  // namespace

Result<FailedImportPdfLog> decode_json(const json::Value& v, FailedImportPdfLog*) {
  return decode_log<FailedImportPdfLog>(v, "struct FailedImportPdfLog");
}

Result<DuplicateImportPdfEntry> decode_json(const json::Value& v, DuplicateImportPdfEntry*) {
  json::RecordReader r("struct DuplicateImportPdfEntry", {"path", "represented_by", "file_fingerprint",
                                                          "recorded_at_ms", "file_size", "file_mtime_ms"});
  VORELLE_TRY(r.read(v));
  DuplicateImportPdfEntry e;
  VORELLE_TRY(r.required(0, e.path));
  VORELLE_TRY(r.required(1, e.represented_by));
  VORELLE_TRY(r.required(2, e.file_fingerprint));
  VORELLE_TRY(r.required(3, e.recorded_at_ms));
  VORELLE_TRY(r.required(4, e.file_size));
  VORELLE_TRY(r.required(5, e.file_mtime_ms));
  return e;
}

Result<DuplicateImportPdfLog> decode_json(const json::Value& v, DuplicateImportPdfLog*) {
  return decode_log<DuplicateImportPdfLog>(v, "struct DuplicateImportPdfLog");
}

std::string failed_import_log_json(const FailedImportPdfLog& log) { return log_json(log.entries, failed_entry_value); }
std::string duplicate_import_log_json(const DuplicateImportPdfLog& log) {
  return log_json(log.entries, duplicate_entry_value);
}

// ------------------------------------------------------------ files

namespace {

// The whole file as text; a missing file is absent.
Result<std::optional<std::string>> read_log_text(const fs::path& file, const char* context) {
  // Tested before the read so that a log not yet written is no error. A file whose metadata cannot
  // be read counts as absent too.
  if (!platform::fs::metadata_readable(file)) return std::optional<std::string>{};
  auto text = platform::fs::read_text_file(file, vector_db::side_files::kMaxBytes);
  if (!text) return err(context + text.error());
  return std::optional<std::string>(std::move(*text));
}

// The caller's context becomes the prefix of a write error, which tells the two logs apart in
// messages.
Result<void> save_log(const fs::path& file, const std::string& bytes, const char* write_context) {
  std::error_code ec;
  // A data folder that already exists leaves `ec` clear; a missing one is created, so the first
  // log of a library can be written.
  fs::create_directories(file.parent_path(), ec);
  if (ec) return err("Create library data dir: " + platform::fs::os_error_text(ec));
  if (auto r = utils::atomic_write::atomic_write(file, bytes); !r) return err(write_context + r.error());
  return {};
}

std::uint64_t now_ms() {
  std::int64_t ms = platform::clock::unix_millis();
  // A clock set before the epoch gives 0. A plain cast of a negative value would wrap to a huge
  // time instead.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The first `n` characters of a text (Unicode scalar values).
std::string first_chars(std::string_view text, std::size_t n) {
  // Made valid UTF-8 first, so that the loop below steps over whole characters and the cut cannot
  // split one.
  std::string valid = utf8_lossy(text);
  std::size_t i = 0, count = 0;
  // Counts characters but advances by bytes. For "né!" and n = 2, `i` goes 0, 1, 3 and the result
  // is the three bytes of "né". A text shorter than n ends the loop at its own end and is kept
  // whole.
  while (i < valid.size() && count < n) {
    std::size_t len = 0;
    platform::text::decode_at(valid, i, &len);
    i += len;
    ++count;
  }
  valid.resize(i);
  return valid;
}

// The stored form of a PDF path: relative to the root when it lies under it.
std::string stored_form(const std::string& pdf, const std::optional<std::string>& root) {
  // Without a usable root, or for a PDF outside it, the path is stored as it was given.
  if (root && !root->empty()) {
    if (auto rel = path_relative_to_root(*root, pdf)) return *rel;
  }
  return pdf;
}

// Folds an empty root into an absent one, so that the code after it has a single "no root" state
// to handle.
std::optional<std::string> usable_root(const std::optional<std::string>& root) {
  if (root && !root->empty()) return root;
  return std::nullopt;
}

// One mutex serves the duplicate logs of all libraries. It is allocated once and never destroyed,
// so it stays valid for threads that still run while the process shuts down. It does not guard
// against other processes.
std::mutex& duplicate_import_log_lock() {
  static std::mutex* m = new std::mutex();
  return *m;
}

// Only names the file; whether the log exists is for the caller to test.
Result<fs::path> log_file(const std::string& library_name, const char* name) {
  auto dir = vector_db::get_library_data_dir(library_name);
  if (!dir) return dir.take_error();
  return *dir / name;
}

// The given paths and, when the library's root is known, their forms
// relative to it.
std::unordered_set<std::string> removal_keys(const std::string& library_name, const std::vector<std::string>& paths) {
  // Entries may hold either form, so both go into the set. With root /lib, the given path
  // /lib/a.pdf yields the keys /lib/a.pdf and a.pdf. Without a database or a root, the given texts
  // are the only keys.
  std::unordered_set<std::string> keys(paths.begin(), paths.end());
  if (auto db = common::resolve_vector_sqlite_path_for_library(library_name)) {
    if (auto root = vector_db::storage::read_library_root(*db)) {
      for (const auto& p : paths) {
        if (auto rel = path_relative_to_root(*root, p)) keys.insert(*rel);
      }
    }
  }
  return keys;
}

// Resolved and canonical texts of each stored path.
std::unordered_set<std::string> suppressed_set(const std::vector<std::string>& stored,
                                               const std::optional<std::string>& root) {
  std::unordered_set<std::string> out;
  for (const auto& s : stored) {
    std::string resolved = resolve_stored_file_path(root, s);
    std::error_code ec;
    // Fails for a file that no longer exists; the resolved text alone then stands for the entry.
    fs::path canonical = fs::canonical(resolved, ec);
    if (!ec) out.insert(path_to_text_lossy(canonical));
    // Moved from last, because the canonical lookup above still reads this text.
    out.insert(std::move(resolved));
  }
  return out;
}

}  // namespace

Result<FailedImportPdfLog> load_failed_import_log(const fs::path& file) {
  auto text = read_log_text(file, "Read failed_import_pdfs: ");
  // A log that exists but cannot be read is an error and not an empty log; otherwise the next save
  // would replace its entries with almost nothing.
  if (!text) return text.take_error();
  if (!*text) return FailedImportPdfLog{};
  auto parsed = json::parse(**text);
  if (!parsed) return FailedImportPdfLog{};
  auto log = json::decode<FailedImportPdfLog>(*parsed);
  // Parsing and decoding are separate steps: valid JSON of the wrong shape starts afresh just as
  // broken JSON does.
  if (!log) return FailedImportPdfLog{};
  return std::move(*log);
}

Result<void> save_failed_import_log(const fs::path& file, const FailedImportPdfLog& log) {
  return save_log(file, failed_import_log_json(log), "Write failed_import_pdfs: ");
}

Result<DuplicateImportPdfLog> load_duplicate_import_log(const fs::path& file) {
  auto text = read_log_text(file, "Read duplicate_import_pdfs: ");
  if (!text) return text.take_error();
  if (!*text) return DuplicateImportPdfLog{};
  // Parses and decodes in one step, so broken JSON and a wrong shape share one error prefix.
  // Callers return on that error before they save, which leaves the file as it was.
  auto log = json::decode_text<DuplicateImportPdfLog>(**text);
  if (!log) return err("Parse duplicate_import_pdfs: " + log.error());
  return std::move(*log);
}

Result<void> save_duplicate_import_log(const fs::path& file, const DuplicateImportPdfLog& log) {
  return save_log(file, duplicate_import_log_json(log), "Write duplicate_import_pdfs: ");
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> file_size_and_mtime_ms(const fs::path& file) {
  auto stamp = common::file_stamp(file);
  // Both values or none: a PDF without a usable time can neither be recorded as a duplicate nor
  // keep its entry.
  if (!stamp || !stamp->mtime_ms) return std::nullopt;
  return std::make_pair(stamp->size, *stamp->mtime_ms);
}

// ------------------------------------------------------------ recording and clearing

Result<void> record_failed_import(const std::string& library_name, const std::string& pdf_path,
                                  const std::string& error, const std::optional<std::string>& root_in) {
  const std::optional<std::string> root = usable_root(root_in);
  const std::string stored = stored_form(pdf_path, root);
  auto file = log_file(library_name, kFailedImportLogFile);
  if (!file) return file.take_error();

  // The file is examined before the lock is taken, so others do not wait for that disk access.
  FailedImportPdfEntry fresh;
  fresh.path = stored;
  // Taken from the path as given, not from the stored form.
  fresh.basename = common::file_name_text(pdf_path).value_or("");
  fresh.last_error = first_chars(error, kMaxLastErrorChars);
  // If this fails, the failure is still recorded, with size and time absent. Such an entry lasts
  // only until the next prune, since an absent size never equals a real one.
  if (auto stamp = common::file_stamp(pdf_path)) {
    fresh.file_size = stamp->size;
    fresh.file_mtime_ms = stamp->mtime_ms;
  }

  // Held from the load to the save; otherwise two failures recorded at once could each write back
  // a log without the other's entry.
  auto lock = vector_db::side_files::lock_library_side_files(library_name);
  fresh.failed_at_ms = now_ms();
  auto log = load_failed_import_log(*file);
  if (!log) return log.take_error();
  // Runs before the new entry goes in, so this failure is kept even when its own file has just
  // vanished.
  std::erase_if(log->entries,
                [&](const FailedImportPdfEntry& e) { return !platform::fs::is_regular_file_at(resolve_stored_file_path(root, e.path)); });
  // Looks for both forms, since an entry made while the root was unknown holds the path as given.
  // With root /lib, an old entry /lib/a.pdf is found through `pdf_path` and its path becomes
  // a.pdf, where a search for the stored form alone would add a second entry.
  auto same = std::find_if(log->entries.begin(), log->entries.end(), [&](const FailedImportPdfEntry& e) {
    return e.path == stored || e.path == pdf_path;
  });
  if (same != log->entries.end()) {
    // The entry keeps its place and its basename; the rest is the new failure.
    same->path = fresh.path;
    same->last_error = std::move(fresh.last_error);
    same->failed_at_ms = fresh.failed_at_ms;
    same->file_size = fresh.file_size;
    same->file_mtime_ms = fresh.file_mtime_ms;
  } else {
    log->entries.push_back(std::move(fresh));
  }
  return save_failed_import_log(*file, *log);
}

Result<void> record_duplicate_import(const std::string& library_name, const std::string& pdf_path,
                                     const std::string& represented_by, const std::string& fingerprint,
                                     const std::optional<std::string>& root_in) {
  // Comes first because an entry without size and time could never be checked later; on failure
  // nothing is written.
  auto stat = file_size_and_mtime_ms(pdf_path);
  if (!stat) return err("Read duplicate PDF metadata: " + pdf_path);
  const std::optional<std::string> root = usable_root(root_in);
  DuplicateImportPdfEntry fresh;
  fresh.path = stored_form(pdf_path, root);
  // Put in the same stored form as the PDF itself, against the same root.
  fresh.represented_by = stored_form(represented_by, root);
  fresh.file_fingerprint = fingerprint;
  fresh.file_size = stat->first;
  fresh.file_mtime_ms = stat->second;
  auto file = log_file(library_name, kDuplicateImportLogFile);
  if (!file) return file.take_error();

  std::lock_guard lock(duplicate_import_log_lock());
  auto log = load_duplicate_import_log(*file);
  if (!log) return log.take_error();
  // Only asks whether the file is still there. Changed files and lost copies are left to
  // duplicate_import_paths_suppressed.
  std::erase_if(log->entries, [&](const DuplicateImportPdfEntry& e) {
    return !platform::fs::is_regular_file_at(resolve_stored_file_path(root, e.path));
  });
  fresh.recorded_at_ms = now_ms();
  auto same = std::find_if(log->entries.begin(), log->entries.end(), [&](const DuplicateImportPdfEntry& e) {
    return e.path == fresh.path || e.path == pdf_path;
  });
  // The entry keeps its place, but unlike in the failed log it is replaced as a whole, so
  // fingerprint, size and time all come from the same recording.
  if (same != log->entries.end()) {
    *same = std::move(fresh);
  } else {
    log->entries.push_back(std::move(fresh));
  }
  return save_duplicate_import_log(*file, *log);
}

Result<void> remove_failed_imports_for_paths(const std::string& library_name, const std::vector<std::string>& paths) {
  if (paths.empty()) return {};
  auto file = log_file(library_name, kFailedImportLogFile);
  if (!file) return file.take_error();
  // A first look without the lock, which spares the database lookup when there is no log.
  if (!platform::fs::metadata_readable(*file)) return {};
  // Resolving the database may migrate it, which takes the side-file lock.
  const auto keys = removal_keys(library_name, paths);

  auto lock = vector_db::side_files::lock_library_side_files(library_name);
  // Looked at again because the log may have gone before the lock was held. Loading would then
  // give an empty log, and saving it would create a file that should stay missing.
  if (!platform::fs::metadata_readable(*file)) return {};
  auto log = load_failed_import_log(*file);
  if (!log) return log.take_error();
  // An exact comparison of texts; a path in some third spelling matches nothing and its entry
  // stays.
  std::erase_if(log->entries, [&](const FailedImportPdfEntry& e) { return keys.count(e.path) > 0; });
  return save_failed_import_log(*file, *log);
}

Result<void> remove_duplicate_imports_for_paths(const std::string& library_name,
                                                const std::vector<std::string>& paths) {
  if (paths.empty()) return {};
  auto file = log_file(library_name, kDuplicateImportLogFile);
  if (!file) return file.take_error();
  if (!platform::fs::metadata_readable(*file)) return {};
  // Worked out before the lock, as for the failed log, since it opens the library's database.
  const auto keys = removal_keys(library_name, paths);

  std::lock_guard lock(duplicate_import_log_lock());
  if (!platform::fs::metadata_readable(*file)) return {};
  auto log = load_duplicate_import_log(*file);
  if (!log) return log.take_error();
  // Compares only the skipped PDF's own path. An entry whose `represented_by` is one of the given
  // paths stays, and its validity is settled when the suppressed paths are next asked for.
  std::erase_if(log->entries, [&](const DuplicateImportPdfEntry& e) { return keys.count(e.path) > 0; });
  return save_duplicate_import_log(*file, *log);
}

// ------------------------------------------------------------ validity

void prune_failed_import_entries(std::vector<FailedImportPdfEntry>& entries, const std::optional<std::string>& root_in) {
  const std::optional<std::string> root = usable_root(root_in);
  // Kept only when size and time are both as recorded (an unreadable time
  // must have been recorded as null).
  std::erase_if(entries, [&](const FailedImportPdfEntry& e) {
    auto now = common::file_stamp(resolve_stored_file_path(root, e.path));
    // These are comparisons of optionals: absent equals absent, but not a number. An entry
    // recorded with 1000 bytes and time 5000 goes when the file now has 1000 bytes and time 6000,
    // and so does one whose file cannot be examined.
    return !now || e.file_size != now->size || e.file_mtime_ms != now->mtime_ms;
  });
}

Result<std::vector<FailedImportPdfEntry>> prune_failed_import_log(const std::string& library_name,
                                                                 const std::optional<std::string>& root) {
  auto file = log_file(library_name, kFailedImportLogFile);
  if (!file) return file.take_error();
  auto lock = vector_db::side_files::lock_library_side_files(library_name);
  auto log = load_failed_import_log(*file);
  if (!log) return log.take_error();
  prune_failed_import_entries(log->entries, root);
  // Saved before the entries are moved out below; in the other order an empty log would be
  // written. If the save fails, the caller gets the error and no entries.
  VORELLE_TRY(save_failed_import_log(*file, *log));
  return std::move(log->entries);
}

Result<std::unordered_set<std::string>> failed_import_paths_suppressed(const std::string& library_name) {
  // Asked just for its error, so that a library without a data folder fails before its root is
  // read.
  if (auto file = log_file(library_name, kFailedImportLogFile); !file) return file.take_error();
  // Read before prune_failed_import_log takes the side-file lock. The same root then resolves the
  // surviving entries below, so they name the files that were just checked.
  const std::optional<std::string> root = usable_root(common::read_library_root_for_library(library_name));
  auto entries = prune_failed_import_log(library_name, root);
  if (!entries) return entries.take_error();
  std::vector<std::string> stored;
  for (const auto& e : *entries) stored.push_back(e.path);
  return suppressed_set(stored, root);
}

Result<std::unordered_set<std::string>> duplicate_import_paths_suppressed(const std::string& library_name,
                                                                         const fs::path& db_path) {
  auto file = log_file(library_name, kDuplicateImportLogFile);
  if (!file) return file.take_error();
  if (!platform::fs::metadata_readable(*file)) return std::unordered_set<std::string>{};
  const std::optional<std::string> root = usable_root(common::read_library_root_for_library(library_name));

  // Stays held during the database lookup made for each entry, so work on the duplicate logs of
  // other libraries waits as well.
  std::lock_guard lock(duplicate_import_log_lock());
  auto log = load_duplicate_import_log(*file);
  if (!log) return log.take_error();
  const std::size_t before = log->entries.size();
  std::erase_if(log->entries, [&](const DuplicateImportPdfEntry& e) {
    const std::string resolved = resolve_stored_file_path(root, e.path);
    auto now = file_size_and_mtime_ms(resolved);
    // The cheap test comes first: a changed or missing file drops its entry without asking the
    // database.
    if (!now || now->first != e.file_size || now->second != e.file_mtime_ms) return true;
    // A lookup that fails counts like a "no". The entry goes and the PDF can be offered again,
    // rather than staying hidden behind a copy nobody could confirm.
    auto current = common::indexed_fingerprint_has_current_copy(db_path, resolved, e.file_fingerprint);
    return !(current && *current);
  });
  // Entries are only ever removed above, so a smaller count is enough to tell that the log
  // changed.
  if (log->entries.size() < before) VORELLE_TRY(save_duplicate_import_log(*file, *log));
  std::vector<std::string> stored;
  for (const auto& e : log->entries) stored.push_back(e.path);
  return suppressed_set(stored, root);
}

}  // namespace library::import_state
