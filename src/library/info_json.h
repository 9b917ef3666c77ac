#pragma once
// A library's paper summaries: info.json in its data folder, one JSON object
// that maps each PDF's path relative to the library folder to that paper's
// summary. This module owns the file: where it is found, the full record
// that the import and the enrichment write, the two reduced records through
// which the listings read it, and the one way to change it.
//
// Every writer holds the library's side-file lock from its read to its write
// and replaces the file atomically, so two writers cannot lose each other's
// entries and a reader never sees half a file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"
#include "types/records.h"

namespace library::info_json {

inline constexpr const char* kInfoJsonFile = "info.json";

// One paper's summary, as the import and the enrichment write it. Members in
// this order; `title` and `abstract` (null when none) are always written, the
// others only when known (`mesh_terms` only when not empty).
struct DocumentSummary {
  std::string title;
  std::optional<std::string> abstract;
  std::optional<std::string> doi;
  std::optional<std::uint64_t> cited_by_count;
  std::optional<std::string> publication_date;
  std::optional<std::string> journal;
  std::optional<double> journal_field_percentile;
  std::optional<std::uint32_t> journal_rank_in_library;
  std::optional<std::vector<types::CitationAuthor>> authors;
  std::optional<std::int32_t> publication_year;
  std::optional<std::string> volume;
  std::optional<std::string> pages;
  std::optional<std::string> metadata_source;
  std::optional<double> match_confidence;
  std::optional<std::string> pmid;
  std::optional<std::string> pmcid;
  std::vector<std::string> mesh_terms;
  bool operator==(const DocumentSummary&) const = default;
};

// `title` required (null refused); `mesh_terms` absent means empty, null is
// refused; numbers must fit their member; other keys are skipped; a member
// given twice is refused.
platform::Result<DocumentSummary> decode_json(const platform::json::Value& v, DocumentSummary*);

// The summaries by key, in ascending key order.
using SummaryMap = std::map<std::string, DocumentSummary>;

// Reads a whole info.json text. Any bad summary makes the whole file
// unreadable; when a key occurs twice the later summary wins. Syntax errors
// carry their line and column.
platform::Result<SummaryMap> parse_summary_map(std::string_view text);

// Pretty JSON with a two-space indent and no line break at the end.
std::string summary_map_json(const SummaryMap& summaries);

// The listing's reading of the file: the same records and type rules, but
// `title` may be absent (read as "") and `mesh_terms` may be null (read as
// empty); a bad value in any summary still rejects the whole file.
platform::Result<std::unordered_map<std::string, DocumentSummary>> parse_listing_summaries(std::string_view text);

// The same reading for a listing that needs only a few of the summaries: the
// whole text is checked in one quick pass, and a summary is decoded only
// when it is looked up. Answers exactly as parse_listing_summaries (a text
// the quick pass is not sure about is read that way). The text must outlive
// the view.
class ListingSummaries {
 public:
  static platform::Result<ListingSummaries> read(std::string_view text);
  // The summary under exactly this key; nothing when there is none.
  std::optional<DocumentSummary> find(const std::string& key) const;

 private:
  std::unordered_map<std::string, std::string_view> spans_;     // key -> the summary's JSON text
  std::unordered_map<std::string, DocumentSummary> decoded_;  // the full reading, when it was needed
};

// The title-and-abstract record: only these two members are read, every
// other key is skipped whatever it holds.
struct TitleAbstractSummary {
  std::optional<std::string> title;
  std::optional<std::string> abstract;
};
// In ascending key order, one per key (the later of two wins).
platform::Result<std::vector<TitleAbstractSummary>> parse_title_abstract_summaries(std::string_view text);

// The summary file of a library for the readers: info.json in its data
// folder when it exists, else the legacy "abstracts_{name}.json" in the
// application data directory when that exists, else nothing (also for a
// name that has no data folder).
std::optional<std::filesystem::path> abstracts_path(const std::string& library_name);

// The whole summary file as text (a side file's size limit), together with
// the members of its journal (see add_summary_members); the cause when it
// cannot be read or is not UTF-8.
platform::Result<std::string> read_summary_text(const std::filesystem::path& file);

// Whether a summary of the file (with its journal) may name a journal: false
// only when its text holds neither the string "journal" nor an escaped
// character, which no text with a `journal` member lacks; true when it
// cannot be read (the full reading then says why). A quick look before a
// full reading of a large file.
bool may_name_journals(const std::filesystem::path& file);

// One summary as a journal member: `"key":{...}` in compact JSON.
std::string summary_member_json(const std::string& key, const DocumentSummary& summary);

// Adds or replaces summaries, given as journal members, in the library's
// info.json at a cost that does not grow with the library: the members are
// appended to the file's journal ("info.json.journal", one line each, on disk
// when this returns), which every reader of this module reads with the file,
// later members replacing earlier ones. Once the journal has grown to half
// the file's size (at least kFoldJournalBytes), it is folded into the file:
// the file is rewritten whole, keys in ascending order, as update_summaries
// writes it. A missing info.json, or one that cannot be read when a new
// journal would start, takes update_summaries' way instead. Answers the
// file's path; errors as update_summaries.
platform::Result<std::filesystem::path> add_summary_members(const std::string& library_name,
                                                            const std::vector<std::string>& members);

inline constexpr std::uint64_t kFoldJournalBytes = 256 * 1024;

// add_summary_members for summaries that may be in the file already (kept
// elsewhere until written, and perhaps written just before a crash): a member
// whose key holds a summary with the same title and abstract is left out, so
// what was added to that summary since (an enrichment) stays.
platform::Result<std::filesystem::path> add_missing_summary_members(const std::string& library_name,
                                                                    const std::vector<std::string>& members);

// Changes the library's info.json: under the library's side-file lock, reads
// it with its journal (missing: an empty map), lets `change` edit the map and
// writes it back; a journal is folded into the file first.
// A file that exists but cannot be read or parsed is first kept aside as
// "info.json.unreadable" (see side_files::keep_unreadable_side_file) and the
// change starts from an empty map. Answers the file's path. Errors: those of
// get_library_data_dir, "Create library dir: {cause}", "Write info.json: {cause}".
//
// The library's database must not be opened while `change` runs (an open may
// migrate side files under the same lock). A writer that needs time between
// reading and writing (a network look-up) reads first without the lock and
// applies its result here, on the file as it is now.
platform::Result<std::filesystem::path> update_summaries(const std::string& library_name,
                                                         const std::function<void(SummaryMap&)>& change);

// Why an existing info.json could not be read or replaced: the step and the
// cause (a syntax or shape fault carries its line and column).
struct SummaryFileError {
  enum class Step { Read, Parse, Write } step = Step::Read;
  std::string cause;
};

// Reads an existing info.json whole: the summaries, or the step that failed
// (a missing file cannot be read).
struct SummaryFileReading {
  SummaryMap summaries;
  std::optional<SummaryFileError> error;
};
SummaryFileReading read_summary_file(const std::filesystem::path& file);

// Changes an existing info.json for a writer that worked on an earlier
// reading for a while (network look-ups): under the library's side-file lock
// reads `file` again, lets `change` apply what the writer set to the entries
// present now (it answers whether to write), and replaces the file through
// atomic_write. Unlike update_summaries it neither creates the file nor sets
// aside one it cannot read: such a file stays as it is. Nothing when done,
// else the step that failed.
std::optional<SummaryFileError> rewrite_existing_summaries(const std::string& library_name,
                                                           const std::filesystem::path& file,
                                                           const std::function<bool(SummaryMap&)>& change);

}  // namespace library::info_json
