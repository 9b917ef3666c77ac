/*
 * Seeds the app data folder from the templates folder along two separate paths, one for a
 * writing-search result and one for the demo library's metadata. The search path turns library
 * names into a key, the key into a file stem, then cleans the JSON of absolute paths and writes
 * it. The metadata path checks each file, ties the keyword history to the domain labels on disk,
 * and writes under the library's side-file lock. It needs the demo template copied into the data
 * folder first, since that copy marks the library as the shipped one. A missing shipped file or
 * folder counts as success, while read, parse and write failures go back to the caller.
 */
#include "cold_start/bundled.h"

#include <algorithm>

#include "library/metadata.h"
#include "platform/fs.h"
#include "platform/json.h"
#include "platform/text.h"
#include "utils/keyed_files.h"
#include "utils/atomic_write.h"
#include "app/app_log.h"
#include "vector_db/side_files.h"
#include "vector_db/vector_db.h"

namespace cold_start::bundled {

namespace fs = std::filesystem;
using platform::err;
using platform::Result;
namespace md = library::metadata;

namespace {

void line(const std::string& text) { app::app_log::stderr_line(text); }

// The order matters: the labels come before the history, because the history is aligned with the
// labels file that stands in the destination by then.
constexpr const char* kMetadataFiles[] = {md::kDomainLabelsFile, md::kHistoryKeywordsFile, "journal_rankings.json"};

// Tests for both POSIX and Windows forms whatever the running platform, because a shipped path may
// come from another system than the one reading it.
bool looks_absolute(std::string_view t) {
  if (fs::path(t).is_absolute()) return true;
  if (t.starts_with("/") || t.starts_with("\\\\")) return true;
  // A drive letter: ":" as the second character.
  if (t.empty()) return false;
  // Steps over one whole UTF-8 character, not one byte. For "C:\a.pdf" this gives 1 and t[1] is
  // ':', so the path counts as absolute; a lone "C" gives 1, which equals the size, and answers
  // false.
  const std::size_t second = platform::text::next_char_boundary(t, 0);
  return second < t.size() && t[second] == ':';
}

// The key in its debug form: quoted, with U+0000 written "\0".
std::string debug_key(std::string_view key) { return platform::fs::debug_quote(key); }

// The labels' ts goes to every entry the user has not rejected for good, so
// the shipped history reads as judged against the labels now in place.
Result<std::string> aligned_history(const fs::path& labels_file, const std::string& shipped) {
  // With no labels in place there is no timestamp to align with, so the shipped text goes through
  // byte for byte.
  if (!platform::fs::is_regular_file_at(labels_file)) return shipped;
  auto text = platform::fs::read_text_file(labels_file, vector_db::side_files::kMaxBytes);
  if (!text) return err("read destination domain labels " + labels_file.string() + ": " + text.error());
  auto labels = platform::json::decode_text<md::DomainLabelsEntry>(*text);
  if (!labels) return err("parse destination domain labels " + labels_file.string() + ": " + labels.error());
  auto history = platform::json::decode_text<md::HistoryKeywords>(shipped);
  if (!history) return err("parse bundled history for domain alignment: " + history.error());
  for (auto& [term, entry] : *history) {
    // The comparison is with an engaged true, so an entry whose flag is absent or false is stamped
    // as well; only an explicit true keeps its old timestamp.
    if (entry.permanent_reject != std::optional<bool>(true)) entry.judged_domain_ts = labels->ts;
  }
  return md::history_keywords_file_json(*history);
}

}  // namespace

// The result does not depend on the order, repetition or outer white space of the names: {" b",
// "a", "b"} gives "a", U+0000, "b". Blank names alone give an empty key.
std::string library_key(const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  for (const auto& n : names) {
    std::string_view t = platform::text::trim(n);
    if (!t.empty()) kept.emplace_back(t);
  }
  std::sort(kept.begin(), kept.end());
  // std::unique drops only neighbouring equals, so the sort above has to come first.
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  std::string key;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) key.push_back('\0');
    key += kept[i];
  }
  return key;
}

void rewrite_bundled_writing_search_cache_paths(platform::json::Value& v) {
  if (v.is_array()) {
    for (auto& item : v.as_array()) rewrite_bundled_writing_search_cache_paths(item);
    return;
  }
  if (!v.is_object()) return;
  if (platform::json::Value* path = v.find("filePath"); path && path->is_string()) {
    std::string_view t = platform::text::trim(path->as_string());
    // The trimmed text is judged but the whole value is replaced. Relative paths and the
    // placeholder itself stay as they are, so a second run changes nothing. The view t points into
    // the old string and must not be used after this assignment.
    if (!t.empty() && t != kPlaceholderPdf && looks_absolute(t)) *path = platform::json::Value(kPlaceholderPdf);
  }
  for (auto& [key, member] : v.as_object()) rewrite_bundled_writing_search_cache_paths(member);
}

Result<std::string> read_bundled_writing_search_cache_payload(const fs::path& path) {
  auto text = platform::fs::read_text_file(path, vector_db::side_files::kMaxBytes);
  if (!text) return err("read bundled writing search cache " + path.string() + ": " + text.error());
  auto value = platform::json::parse(*text);
  if (!value) return err("parse bundled writing search cache " + path.string() + ": " + value.error());
  rewrite_bundled_writing_search_cache_paths(*value);
  return platform::json::to_compact_sorted(*value);
}

Result<void> seed_bundled_writing_search_cache(const fs::path& templates_root, const std::vector<std::string>& names) {
  if (names.empty()) return {};
  const fs::path shipped = templates_root / "writing_search_cache" / "recommended";
  if (!platform::fs::is_directory_at(shipped)) {
    line("[cold_start] skip writing search cache seed (no bundled dir at " + shipped.string() + ")");
    return {};
  }
  auto app = app::require_app_data_dir();
  if (!app) return app.take_error();
  const fs::path dir = *app / "writing_search_results_cache" / "recommended";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return err("create writing_search_results_cache/recommended: " + platform::fs::os_error_text(ec));

  const std::string key = library_key(names);
  // This stem finds the shipped file only; the destination is named by files.current, whose stem
  // may differ.
  const std::string stem = utils::keyed_files::safe_file_stem(key);
  // The cache names a key's file by its distinct stem and still answers from
  // the safe-stem file of earlier versions; either one present is the user's.
  const utils::keyed_files::KeyFiles files =
      utils::keyed_files::key_files_in(dir, key, utils::keyed_files::Stems::Distinct);
  // Both names are checked before the source is looked at; testing only the current one would put
  // a shipped result beside a user's result kept under the earlier name.
  for (const auto& present : {std::optional<fs::path>(files.current), files.earlier}) {
    if (present && platform::fs::is_regular_file_at(*present)) {
      line("[cold_start] skip writing search cache seed (already exists): " + present->string());
      return {};
    }
  }
  const fs::path source = shipped / (stem + ".json");
  if (!platform::fs::is_regular_file_at(source)) {
    line("[cold_start] no bundled writing search cache for key " + debug_key(key) + " at " + source.string());
    return {};
  }
  auto bytes = read_bundled_writing_search_cache_payload(source);
  if (!bytes) return bytes.take_error();
  if (auto w = utils::atomic_write::atomic_write(files.current, *bytes); !w) {
    return err("write bundled writing search cache " + source.string() + " -> " + files.current.string() + ": " +
               w.error());
  }
  line("[cold_start] seeded writing search cache: " + source.string() + " -> " + files.current.string());
  app::app_log::app_log("[cold_start] seeded writing search cache stem=" + files.current.stem().string());
  return {};
}

Result<void> validate_bundled_library_metadata(std::string_view file_name, std::string_view text) {
  if (file_name == md::kDomainLabelsFile) {
    auto labels = platform::json::decode_text<md::DomainLabelsEntry>(text);
    if (!labels) return err("parse bundled domain labels: " + labels.error());
    // A zero timestamp is refused along with an empty label list, since aligned_history copies
    // this value into the history entries.
    if (labels->labels.empty() || labels->ts == 0) return err("bundled domain labels must contain labels and a timestamp");
    return {};
  }
  if (file_name == md::kHistoryKeywordsFile) {
    auto history = platform::json::decode_text<md::HistoryKeywords>(text);
    if (!history) return err("parse bundled history keywords: " + history.error());
    if (history->empty()) return err("bundled history keywords must not be empty");
    return {};
  }
  if (file_name == "journal_rankings.json") {
    auto value = platform::json::parse(text);
    if (!value) return err("parse bundled journal rankings: " + value.error());
    // A root that is not an object becomes a null pointer here, so it gets the same error as a
    // missing, non-array or empty "journals".
    const platform::json::Value* journals = value->is_object() ? value->find("journals") : nullptr;
    if (!journals || !journals->is_array() || journals->as_array().empty())
      return err("bundled journal rankings must contain journals");
    return {};
  }
  return err("unsupported bundled library metadata file: " + std::string(file_name));
}

// Callers pass either the names just seeded or the libraries already present, so a metadata file
// still missing can be filled in at a later start. An error ends the run at once, but files
// written before it stay and are skipped next time.
Result<std::uint32_t> seed_bundled_library_metadata_to_app_data(const fs::path& templates_root,
                                                                 const fs::path& app_data_dir,
                                                                 const std::vector<std::string>& names) {
  if (std::find(names.begin(), names.end(), kDemoLibrary) == names.end()) return 0u;
  const fs::path shipped = templates_root / "library_metadata";
  if (!platform::fs::is_directory_at(shipped)) {
    line("[cold_start] skip library metadata seed (no bundled dir at " + shipped.string() + ")");
    return 0u;
  }
  std::uint32_t count = 0;
  for (const std::string& name : names) {
    if (name != kDemoLibrary) continue;
    if (platform::text::trim(name).empty() || vector_db::library_name_changes_path(name))
      return err("invalid bundled library name for metadata seed: " + name);
    if (!is_bundled_demo_library(app_data_dir, name) || !platform::fs::is_directory_at(shipped / name)) continue;
    const fs::path dir = app_data_dir / "libraries" / name;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return err("create bundled library metadata dir " + dir.string() + ": " + platform::fs::os_error_text(ec));

    // From the presence test to the write, as every side-file writer does.
    auto guard = vector_db::side_files::lock_library_side_files(name);
    for (const char* file : kMetadataFiles) {
      const fs::path src = shipped / name / file;
      if (!platform::fs::is_regular_file_at(src)) continue;
      const fs::path dst = dir / file;
      // Whatever stands at the destination is kept without looking at its content, so even an
      // empty or damaged file is not replaced.
      if (platform::fs::metadata_readable(dst)) {
        line("[cold_start] skip library metadata seed (already exists): " + dst.string());
        continue;
      }
      auto text = platform::fs::read_text_file(src, vector_db::side_files::kMaxBytes);
      if (!text) return err("read bundled library metadata " + src.string() + ": " + text.error());
      if (auto ok = validate_bundled_library_metadata(file, *text); !ok)
        return err("invalid bundled library metadata " + src.string() + ": " + ok.error());
      if (std::string_view(file) == md::kHistoryKeywordsFile) {
        // Reads the labels from the destination, not from the shipped folder: they may be the
        // user's own or those written a moment ago in this loop. If they cannot be read or parsed,
        // neither the history nor the files after it are seeded in this run.
        auto aligned = aligned_history(dir / md::kDomainLabelsFile, *text);
        if (!aligned) return aligned.take_error();
        *text = std::move(*aligned);
      }
      if (auto w = utils::atomic_write::atomic_write(dst, *text); !w)
        return err("write bundled library metadata " + src.string() + " -> " + dst.string() + ": " + w.error());
      ++count;
      line("[cold_start] seeded library metadata: " + src.string() + " -> " + dst.string());
    }
  }
  if (count > 0) app::app_log::app_log("[cold_start] seeded " + std::to_string(count) + " bundled library metadata file(s)");
  return count;
}

}  // namespace cold_start::bundled
