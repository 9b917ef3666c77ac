#pragma once
// A library's small side files as the front end reads and keeps them: the
// titles and abstracts of its paper summaries, its domain labels
// (domain_labels.json) and its keyword history (history_keywords.json).
//
// The back end stores and returns the two keyword files as given; it never
// derives, compares or ages their contents. Their writers hold the library's
// side-file lock from read to write and replace the file atomically.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace library::metadata {

// ------------------------------------------------------------ paper summaries

struct LibraryAbstractItem {
  std::string title;                    // "" when the summary has none
  std::optional<std::string> abstract;  // written as null when absent
  bool operator==(const LibraryAbstractItem&) const = default;
};
void write_json(std::string& out, const LibraryAbstractItem& v);

// The summaries that have a title or a non-empty abstract, in key order. A
// library without a summary file answers []. "Read abstracts: {cause}",
// "Parse abstracts JSON: {cause}".
platform::Result<std::vector<LibraryAbstractItem>> get_library_abstracts(std::string library_name);

// ------------------------------------------------------------ domain labels

inline constexpr const char* kDomainLabelsFile = "domain_labels.json";
inline constexpr const char* kHistoryKeywordsFile = "history_keywords.json";

struct DomainLabelsEntry {
  static constexpr std::string_view kRecordName = "DomainLabelsEntry";
  std::vector<std::string> labels;
  std::uint64_t ts = 0;
  std::optional<std::string> titles_hash;             // "titlesHash", left out when absent
  std::optional<std::vector<std::string>> title_keys;  // "titleKeys", left out when absent
  bool operator==(const DomainLabelsEntry&) const = default;
};
void write_json(std::string& out, const DomainLabelsEntry& v);
platform::Result<DomainLabelsEntry> decode_json(const platform::json::Value& v, DomainLabelsEntry*);

// Null for a key that is blank or holds U+0000, or a library without the
// file. "Read domain_labels: {cause}", "Parse domain_labels: {cause}", and
// the library data folder's errors.
platform::Result<std::optional<DomainLabelsEntry>> get_domain_labels(std::string library_key);

// Writes the entry as given. A blank key or one holding U+0000 writes
// nothing. "Create library data dir: {cause}", "Write domain_labels: {cause}".
platform::Result<void> set_domain_labels(std::string library_key, std::vector<std::string> labels, std::uint64_t ts,
                                         std::optional<std::string> titles_hash,
                                         std::optional<std::vector<std::string>> title_keys);

// ------------------------------------------------------------ keyword history

struct HistoryKeywordEntry {
  static constexpr std::string_view kRecordName = "HistoryKeywordEntry";
  std::string term;
  std::vector<std::string> similar_terms;          // "similarTerms"
  std::optional<std::string> explanation;          // left out when absent
  std::optional<bool> permanent_reject;            // "permanentReject", left out when absent
  std::optional<std::uint64_t> judged_domain_ts;   // "judgedDomainTs", left out when absent
  bool operator==(const HistoryKeywordEntry&) const = default;
};
void write_json(std::string& out, const HistoryKeywordEntry& v);
platform::Result<HistoryKeywordEntry> decode_json(const platform::json::Value& v, HistoryKeywordEntry*);

using HistoryKeywords = std::map<std::string, HistoryKeywordEntry>;

// The pretty forms the two files are written in: two-space indent, members
// in record order, no line break at the end.
std::string domain_labels_file_json(const DomainLabelsEntry& v);
std::string history_keywords_file_json(const HistoryKeywords& v);

// {} for a library without the file. "Library name cannot be empty",
// "Read history_keywords: {cause}", "Parse history_keywords: {cause}".
platform::Result<HistoryKeywords> get_history_keywords(std::string library_name);

// The file afterwards holds exactly `entries`. "Library name cannot be
// empty", "Library was deleted", "Create library dir: {cause}",
// "Write history_keywords: {cause}".
platform::Result<void> set_history_keywords(std::string library_name, HistoryKeywords entries);

// Stores each new entry under its key, replacing an old one whole. A stored
// file that does not parse is kept aside as "history_keywords.json.unreadable"
// and the new entries start an empty map. Errors as set_history_keywords and
// "Read history_keywords: {cause}".
platform::Result<void> append_history_keywords(std::string library_name, HistoryKeywords new_entries);

}  // namespace library::metadata
