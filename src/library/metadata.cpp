/*
 * Turns the small JSON files in a library's data folder into records and back. A call first checks
 * the name or key and resolves the data folder. A read then tests for the file, loads its text and
 * decodes it, and treats a missing file as an empty answer. A write takes the library's side-file
 * lock, builds the whole file in memory and replaces the old one. Readers take no lock: they count
 * on the replacement being atomic, so they meet either the old file or the new one.
 */
#include "library/metadata.h"

#include <filesystem>

#include "library/info_json.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "utils/atomic_write.h"
#include "vector_db/library_paths.h"
#include "vector_db/side_files.h"
#include "vector_db/vector_db.h"

namespace library::metadata {

namespace fs = std::filesystem;
using platform::err;
using platform::Result;
using platform::json::ObjectWriter;
using platform::json::RecordReader;
using platform::json::Value;

// ------------------------------------------------------------ paper summaries

void write_json(std::string& out, const LibraryAbstractItem& v) {
  ObjectWriter(out).field("title", v.title).nullable("abstract", v.abstract).end();
}

// A library for which no summary path comes back answers with an empty list, while a file that is
// there but cannot be read or parsed is an error. The two must stay apart so that damage does not
// look like an empty library.
Result<std::vector<LibraryAbstractItem>> get_library_abstracts(std::string library_name) {
  auto file = info_json::abstracts_path(library_name);
  if (!file) return std::vector<LibraryAbstractItem>{};
  auto text = info_json::read_summary_text(*file);
  if (!text) return err("Read abstracts: " + text.error());
  auto summaries = info_json::parse_title_abstract_summaries(*text);
  if (!summaries) return err("Parse abstracts JSON: " + summaries.error());
  std::vector<LibraryAbstractItem> out;
  for (auto& s : *summaries) {
    std::string title = s.title.value_or("");
    // An empty abstract counts as absent for the filter only. Title "" with abstract "" is
    // dropped, title "" with abstract "X" is kept, and title "A" with abstract "" is kept with ""
    // rather than null. Nothing is trimmed here, so a title made of spaces counts as a title.
    const bool has_abstract = s.abstract && !s.abstract->empty();
    if (title.empty() && !has_abstract) continue;
    out.push_back(LibraryAbstractItem{std::move(title), std::move(s.abstract)});
  }
  return out;
}

// ------------------------------------------------------------ records

namespace {

Value strings_value(const std::vector<std::string>& items) {
  Value list = Value::array();
  for (const auto& s : items) list.push(Value(s));
  return list;
}

// Builds the one value behind both the compact and the pretty form, so the two cannot differ in
// members or order. An absent optional adds no member at all instead of a null.
Value domain_labels_value(const DomainLabelsEntry& v) {
  platform::json::Object o;
  o.emplace_back("labels", strings_value(v.labels));
  // uint64_t is a different built-in type from platform to platform; the cast hands Value the same
  // one everywhere.
  o.emplace_back("ts", Value(static_cast<unsigned long long>(v.ts)));
  if (v.titles_hash) o.emplace_back("titlesHash", Value(*v.titles_hash));
  if (v.title_keys) o.emplace_back("titleKeys", strings_value(*v.title_keys));
  return Value(std::move(o));
}

Value history_entry_value(const HistoryKeywordEntry& v) {
  platform::json::Object o;
  o.emplace_back("term", Value(v.term));
  o.emplace_back("similarTerms", strings_value(v.similar_terms));
  if (v.explanation) o.emplace_back("explanation", Value(*v.explanation));
  if (v.permanent_reject) o.emplace_back("permanentReject", Value(*v.permanent_reject));
  if (v.judged_domain_ts) o.emplace_back("judgedDomainTs", Value(static_cast<unsigned long long>(*v.judged_domain_ts)));
  return Value(std::move(o));
}

}  // namespace

void write_json(std::string& out, const DomainLabelsEntry& v) { platform::json::write_compact(out, domain_labels_value(v)); }

// The unnamed pointer is never read; its type alone picks this overload. The numbers given to
// required and optional are positions in the name list above them, so 1 is "ts" and 3 is
// "titleKeys". A name inserted in the middle shifts the later ones, and their numbers must follow.
Result<DomainLabelsEntry> decode_json(const Value& v, DomainLabelsEntry*) {
  RecordReader r("struct DomainLabelsEntry", {"labels", "ts", "titlesHash", "titleKeys"});
  VORELLE_TRY(r.read(v));
  DomainLabelsEntry e;
  VORELLE_TRY(r.required(0, e.labels));
  VORELLE_TRY(r.required(1, e.ts));
  VORELLE_TRY(r.optional(2, e.titles_hash));
  VORELLE_TRY(r.optional(3, e.title_keys));
  return e;
}

void write_json(std::string& out, const HistoryKeywordEntry& v) {
  platform::json::write_compact(out, history_entry_value(v));
}

Result<HistoryKeywordEntry> decode_json(const Value& v, HistoryKeywordEntry*) {
  RecordReader r("struct HistoryKeywordEntry",
                 {"term", "similarTerms", "explanation", "permanentReject", "judgedDomainTs"});
  VORELLE_TRY(r.read(v));
  HistoryKeywordEntry e;
  // As with the labels, these positions follow the name list: a record needs "term" and
  // "similarTerms", and the three after them may be missing.
  VORELLE_TRY(r.required(0, e.term));
  VORELLE_TRY(r.required(1, e.similar_terms));
  VORELLE_TRY(r.optional(2, e.explanation));
  VORELLE_TRY(r.optional(3, e.permanent_reject));
  VORELLE_TRY(r.optional(4, e.judged_domain_ts));
  return e;
}

std::string domain_labels_file_json(const DomainLabelsEntry& v) { return platform::json::to_pretty(domain_labels_value(v)); }

std::string history_keywords_file_json(const HistoryKeywords& v) {
  platform::json::Object o;
  // The map iterates in key order, so the same entries give the same text whatever order they were
  // added in.
  for (const auto& [key, entry] : v) o.emplace_back(key, history_entry_value(entry));
  return platform::json::to_pretty(Value(std::move(o)));
}

// ------------------------------------------------------------ files

namespace {

// Creates the data folder and replaces the file with `bytes`.
Result<void> write_side_file(const fs::path& dir, const char* name, const std::string& bytes,
                             const char* create_context, const char* write_context) {
  std::error_code ec;
  // An existing folder is no error here, so the first write and later ones take the same path.
  fs::create_directories(dir, ec);
  if (ec) return err(create_context + platform::fs::os_error_text(ec));
  if (auto r = utils::atomic_write::atomic_write(dir / name, bytes); !r) return err(write_context + r.error());
  return {};
}

// A NUL character would end the path early once it reaches the operating system, and a blank key
// names no library. The label functions treat such a key as having no labels instead of as an
// error.
bool unusable_key(const std::string& key) {
  return key.find('\0') != std::string::npos || platform::text::trim(key).empty();
}

// The data folder of a library whose history may be written.
Result<fs::path> history_dir_for_write(const std::string& library_name) {
  VORELLE_TRY(vector_db::check_new_library_name(library_name));
  // Writing creates the data folder when it is missing, so without this test a late write could
  // bring back the folder of a deleted library.
  if (vector_db::is_library_deleted(library_name)) return err("Library was deleted");
  return vector_db::get_library_data_dir(library_name);
}

}  // namespace

Result<std::optional<DomainLabelsEntry>> get_domain_labels(std::string library_key) {
  if (unusable_key(library_key)) return std::optional<DomainLabelsEntry>{};
  auto dir = vector_db::get_library_data_dir(library_key);
  if (!dir) return dir.take_error();
  const fs::path file = *dir / kDomainLabelsFile;
  if (!platform::fs::metadata_readable(file)) return std::optional<DomainLabelsEntry>{};
  auto text = platform::fs::read_text_file(file, vector_db::side_files::kMaxBytes);
  if (!text) return err("Read domain_labels: " + text.error());
  auto entry = platform::json::decode_text<DomainLabelsEntry>(*text);
  if (!entry) return err("Parse domain_labels: " + entry.error());
  return std::optional<DomainLabelsEntry>(std::move(entry).value());
}

Result<void> set_domain_labels(std::string library_key, std::vector<std::string> labels, std::uint64_t ts,
                               std::optional<std::string> titles_hash,
                               std::optional<std::vector<std::string>> title_keys) {
  // An unusable key reports success with nothing written, whereas a name refused by the next check
  // is an error.
  if (unusable_key(library_key)) return {};
  VORELLE_TRY(vector_db::check_new_library_name(library_key));
  auto dir = vector_db::get_library_data_dir(library_key);
  if (!dir) return dir.take_error();
  const DomainLabelsEntry entry{std::move(labels), ts, std::move(titles_hash), std::move(title_keys)};
  // The lock is a local, so it is released only after the return expression, and with it the
  // write, has finished.
  auto lock = vector_db::side_files::lock_library_side_files(library_key);
  return write_side_file(*dir, kDomainLabelsFile, domain_labels_file_json(entry), "Create library data dir: ",
                         "Write domain_labels: ");
}

Result<HistoryKeywords> get_history_keywords(std::string library_name) {
  // A blank name is an error here, unlike in get_domain_labels, which answers it with null.
  if (platform::text::trim(library_name).empty()) return err("Library name cannot be empty");
  auto dir = vector_db::get_library_data_dir(library_name);
  if (!dir) return dir.take_error();
  const fs::path file = *dir / kHistoryKeywordsFile;
  if (!platform::fs::metadata_readable(file)) return HistoryKeywords{};
  auto text = platform::fs::read_text_file(file, vector_db::side_files::kMaxBytes);
  if (!text) return err("Read history_keywords: " + text.error());
  auto entries = platform::json::decode_text<HistoryKeywords>(*text);
  if (!entries) return err("Parse history_keywords: " + entries.error());
  return std::move(entries).value();
}

Result<void> set_history_keywords(std::string library_name, HistoryKeywords entries) {
  auto dir = history_dir_for_write(library_name);
  if (!dir) return dir.take_error();
  // Nothing is read back, yet the lock is needed. An append that had read {a} before this call
  // stored {b} would otherwise write {a, c} and lose b.
  auto lock = vector_db::side_files::lock_library_side_files(library_name);
  return write_side_file(*dir, kHistoryKeywordsFile, history_keywords_file_json(entries), "Create library dir: ",
                         "Write history_keywords: ");
}

Result<void> append_history_keywords(std::string library_name, HistoryKeywords new_entries) {
  auto dir = history_dir_for_write(library_name);
  if (!dir) return dir.take_error();
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return err("Create library dir: " + platform::fs::os_error_text(ec));

  // Held from the read to the write, so that two appends cannot start from the same stored map and
  // drop each other's entries.
  auto lock = vector_db::side_files::lock_library_side_files(library_name);
  const fs::path file = *dir / kHistoryKeywordsFile;
  HistoryKeywords entries;
  if (platform::fs::metadata_readable(file)) {
    auto text = platform::fs::read_text_file(file, vector_db::side_files::kMaxBytes);
    // A failed read stops here and leaves the file untouched; only text that was read but does not
    // parse goes on to be set aside.
    if (!text) return err("Read history_keywords: " + text.error());
    auto stored = platform::json::decode_text<HistoryKeywords>(*text);
    if (stored) {
      entries = std::move(stored).value();
    } else if (auto kept = vector_db::side_files::keep_unreadable_side_file(file, stored.error()); !kept) {
      // If the old text cannot be set aside, nothing is written, because the write below would
      // replace the only copy.
      return err("Write history_keywords: " + kept.error());
    }
  }
  // Stored {a, b} with new {b, c} gives {a, new b, c}. Fields are not merged: an explanation that
  // only the old b had is gone.
  for (auto& [key, entry] : new_entries) entries.insert_or_assign(key, std::move(entry));
  return write_side_file(*dir, kHistoryKeywordsFile, history_keywords_file_json(entries), "Create library dir: ",
                         "Write history_keywords: ");
}

}  // namespace library::metadata
