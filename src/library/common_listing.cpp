// What the document listings share: the search conditions over title and
// stored path, and the filling of listed documents from the summary file.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "library/common.h"
#include "library/info_json.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "vector_db/connection_cache.h"
#include "vector_db/library_paths.h"
#include "vector_db/side_files.h"

namespace commands::library::common {

namespace {

// The white-space separated words of a text (Unicode White_Space).
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    const char32_t cp = platform::text::decode_at(text, i, &len);
    if (platform::text::is_unicode_whitespace(cp)) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

std::string like_pattern(std::string_view word) {
  std::string out = "%";
  for (char c : word) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  out += '%';
  return out;
}

}  // namespace

MetadataSearchSql library_metadata_search_sql(const std::optional<std::string>& search) {
  MetadataSearchSql out;
  if (!search) return out;
  const std::string text = platform::text::utf8_lossy(*search);
  std::vector<std::string_view> words = words_of(text);
  if (words.size() > kMaxSearchWords) words.resize(kMaxSearchWords);
  for (std::string_view word : words) {
    std::string pattern = like_pattern(platform::unicode::to_lower(word));
    out.clause += " AND (LOWER(COALESCE(title, '')) LIKE ? ESCAPE '\\' OR LOWER(file_path) LIKE ? ESCAPE '\\')";
    out.params.push_back(pattern);
    out.params.push_back(std::move(pattern));
  }
  return out;
}

namespace {

// A library's summaries as the listings read them, parsed once per change
// of info.json, its journal or the library root: the summary of each listed
// path, found under the path itself or under its key relative to the root
// (a canonicalisation on the file system), decided once per path.
class ListingSummaryCache {
 public:
  struct Stamp {
    std::filesystem::path file;
    std::optional<vector_db::connection_cache::FileStamp> info, journal;
    std::optional<std::string> root;
    bool operator==(const Stamp&) const = default;
  };

  explicit ListingSummaryCache(std::string text)
      : text_(std::move(text)), summaries_(info_json::ListingSummaries::read(text_)) {}
  bool readable() const { return summaries_.ok(); }

  // The summary of a listed path, or none.
  const info_json::DocumentSummary* find(const std::string& file_path,
                                         const std::optional<std::filesystem::path>& canonical_root) {
    std::lock_guard held(lock_);
    auto [it, fresh] = by_path_.try_emplace(file_path);
    if (!fresh) return it->second ? &*it->second : nullptr;
    auto found = summaries_->find(file_path);
    if (!found && canonical_root) {
      auto relative = vector_db::library_paths::path_relative_to_canonical_root(*canonical_root, file_path);
      if (relative) found = summaries_->find(*relative);
    }
    it->second = std::move(found);
    return it->second ? &*it->second : nullptr;
  }

 private:
  const std::string text_;  // the summaries' views point into it
  platform::Result<info_json::ListingSummaries> summaries_;
  std::mutex lock_;
  std::unordered_map<std::string, std::optional<info_json::DocumentSummary>> by_path_;
};

}  // namespace

// One reading of a library's summaries with the root it was read for.
class ListingSummaries {
 public:
  ListingSummaries(std::string text, std::optional<std::filesystem::path> canonical_root)
      : cache_(std::move(text)), canonical_root_(std::move(canonical_root)) {}
  bool readable() const { return cache_.readable(); }
  const info_json::DocumentSummary* find(const std::string& file_path) {
    return cache_.find(file_path, canonical_root_);
  }

 private:
  ListingSummaryCache cache_;
  std::optional<std::filesystem::path> canonical_root_;  // without it no entry has a relative key
};

namespace {

struct CachedLibrary {
  ListingSummaryCache::Stamp stamp;
  std::shared_ptr<ListingSummaries> summaries;
};

std::mutex& listing_cache_lock() {
  static auto* m = new std::mutex();
  return *m;
}
std::map<std::string, CachedLibrary>& listing_caches() {
  static auto* m = new std::map<std::string, CachedLibrary>();
  return *m;
}

}  // namespace

std::shared_ptr<ListingSummaries> listing_summaries_now(const std::string& library_name,
                                                        const std::optional<std::string>& library_root) {
  auto file = info_json::abstracts_path(library_name);
  if (!file) return nullptr;
  ListingSummaryCache::Stamp stamp{*file, vector_db::connection_cache::stamp_of(*file),
                                   vector_db::connection_cache::stamp_of(vector_db::side_files::journal_path(*file)),
                                   library_root};
  {
    std::lock_guard held(listing_cache_lock());
    if (auto it = listing_caches().find(library_name); it != listing_caches().end() && it->second.stamp == stamp) {
      return it->second.summaries;
    }
  }
  // Not checked as UTF-8 here: the reading refuses a text that is not.
  auto text = info_json::read_summary_text(*file);
  if (!text) return nullptr;
  std::optional<std::filesystem::path> canonical_root;
  if (library_root) {
    std::error_code ec;
    auto c = std::filesystem::canonical(*library_root, ec);
    if (!ec) canonical_root = std::move(c);
  }
  auto summaries = std::make_shared<ListingSummaries>(std::move(*text), std::move(canonical_root));
  if (!summaries->readable()) return nullptr;
  // A stamp taken before the reading: a change in between makes the next
  // listing read again.
  if (stamp.info) {
    std::lock_guard held(listing_cache_lock());
    listing_caches()[library_name] = CachedLibrary{std::move(stamp), summaries};
  }
  return summaries;
}

void apply_listing_summaries(ListingSummaries& summaries, std::vector<types::ImportResult>& entries,
                             bool include_abstract) {
  for (types::ImportResult& entry : entries) {
    const info_json::DocumentSummary* found = summaries.find(entry.file_path);
    if (!found) continue;
    const info_json::DocumentSummary& s = *found;
    if (!s.title.empty()) entry.title = s.title;
    if (include_abstract) entry.abstract = s.abstract;
    entry.doi = s.doi;
    entry.cited_by_count = s.cited_by_count;
    entry.publication_date = s.publication_date;
    entry.journal = s.journal;
    entry.journal_field_percentile = s.journal_field_percentile;
    entry.journal_rank_in_library = s.journal_rank_in_library;
    entry.authors = s.authors;
    entry.publication_year = s.publication_year;
    entry.volume = s.volume;
    entry.pages = s.pages;
    entry.metadata_source = s.metadata_source;
    entry.match_confidence = s.match_confidence;
    entry.pmid = s.pmid;
    entry.pmcid = s.pmcid;
    entry.mesh_terms = s.mesh_terms;
  }
}

void apply_abstract_summaries_enrichment_opts(const std::string& library_name,
                                              const std::optional<std::string>& library_root,
                                              std::vector<types::ImportResult>& entries, bool include_abstract) {
  if (entries.empty()) return;
  if (auto summaries = listing_summaries_now(library_name, library_root)) {
    apply_listing_summaries(*summaries, entries, include_abstract);
  }
}

}  // namespace commands::library::common
