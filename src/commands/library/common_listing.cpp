// What the document listings share: the search conditions over title and
// stored path, and the filling of listed documents from the summary file.

#include <filesystem>

#include "commands/library/common.h"
#include "commands/library/info_json.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "platform/unicode.h"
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

void apply_abstract_summaries_enrichment_opts(const std::string& library_name,
                                              const std::optional<std::string>& library_root,
                                              std::vector<types::ImportResult>& entries, bool include_abstract) {
  if (entries.empty()) return;
  auto file = info_json::abstracts_path(library_name);
  if (!file) return;
  // Not checked as UTF-8 here: the reading refuses a text that is not.
  auto text = platform::fs::read_regular_file(*file, vector_db::side_files::kMaxBytes);
  if (!text) return;
  auto summaries = info_json::ListingSummaries::read(*text);
  if (!summaries) return;

  // Without a canonical root no entry has a relative key.
  std::optional<std::filesystem::path> canonical_root;
  if (library_root) {
    std::error_code ec;
    auto c = std::filesystem::canonical(*library_root, ec);
    if (!ec) canonical_root = std::move(c);
  }
  for (types::ImportResult& entry : entries) {
    auto found = summaries->find(entry.file_path);
    if (!found && canonical_root) {
      // Only an entry not found under its own path needs its relative key,
      // which costs a canonicalisation on the file system.
      auto relative = vector_db::library_paths::path_relative_to_canonical_root(*canonical_root, entry.file_path);
      if (relative) found = summaries->find(*relative);
    }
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

}  // namespace commands::library::common
