#pragma once
// A library's paper summaries (info.json) around an import and on request:
// the merge of one paper's summary, the guard that ends the library's
// folder-import state, the completion of summaries with OpenAlex metadata,
// and the ranking of the library's journals by a chat model.
//
// Both enrichments read the file, spend their time on the network without
// any lock, and then apply only what they set, under the library's side-file
// lock, to the entries present at that moment: a summary that an import or
// another enrichment stored meanwhile is never lost.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/info_json.h"
#include "scholarly/openalex/records.h"
#include "platform/json.h"
#include "platform/result.h"
#include "types/records.h"

namespace library::import::enrichment {

using library::info_json::DocumentSummary;
using library::info_json::SummaryMap;

// Puts the summary under `key` (the PDF's path relative to the library
// folder) into the library's info.json, replacing any entry under that key
// whole, and answers the file's path. An info.json that cannot be read is
// kept aside first (library::info_json::update_summaries). Errors: those of
// get_library_data_dir, "Create library dir: {cause}", "Write info.json: {cause}".
platform::Result<std::filesystem::path> merge_summary_into_info_json(const std::string& library_name,
                                                                     const std::string& key,
                                                                     DocumentSummary summary);

// Ends a library's folder-import append mode and clears its folder-import
// flag when the import that holds it is over.
//
// Imports of one library may overlap: after a deletion's or a restart's force
// clear, a new import can start while the cancelled one winds down. So the
// guards of a library are counted, each guard finishes once (explicitly or
// when dropped), and only the last one to finish ends the append mode and
// clears the flag; finishing waits for, and is waited for by, the creation of
// another guard of the same library.
//
// Create the guard before setting the flag and the append mode.
class FolderImportChunkPolicyGuard {
 public:
  FolderImportChunkPolicyGuard(std::string library_name, std::filesystem::path db_path);
  ~FolderImportChunkPolicyGuard();
  FolderImportChunkPolicyGuard(const FolderImportChunkPolicyGuard&) = delete;
  FolderImportChunkPolicyGuard& operator=(const FolderImportChunkPolicyGuard&) = delete;

  // For a library deleted in this run only the line "[import] skip
  // FolderImportChunkPolicyGuard finish; library deleted: {name}" (standard
  // error); otherwise, when no other guard of the library is alive, ends the
  // registered handle's append mode and clears the flag in the database
  // (failures of both are dropped). A second call does nothing.
  void finish();

 private:
  std::string library_name_;
  std::filesystem::path db_path_;
  bool finished_ = false;
};

// Whether a line about a whole import run is to be written now. An import
// asks the enrichments once per PDF, and a line that holds for every PDF
// alike (the missing OpenAlex key) is said once: true the first time `note`
// is asked for the library while a folder import of it runs (while a
// FolderImportChunkPolicyGuard of it is alive), false after that until the
// library's last import ends. Always true when no import of the library runs.
bool first_note_of_import(const std::string& library_name, std::string_view note);

// The keys, in ascending byte order, of the summaries that have a title that
// is not blank and no `cited_by_count` that is a non-negative integer (absent,
// null, negative, a fraction or another kind). info.json is read as a plain
// JSON object, so a summary the writers would refuse is still listed. Errors:
// those of get_library_data_dir, "info.json not found: {path}",
// "Read info.json: {cause}", "Parse info.json: {cause}".
platform::Result<std::vector<std::string>> list_info_json_paths_missing_cited_by_count(
    const std::string& library_name);

// How both enrichments report a failed reading or rewrite of info.json:
// "Failed to read info.json: {cause}", "Failed to parse info.json: {cause}",
// "Failed to write info.json: {cause}".
std::string failed_summary_file_text(const library::info_json::SummaryFileError& e);

// ------------------------------------------------------------ OpenAlex works

// What the enrichment reads of an OpenAlex answer. Every member is optional
// (missing and null alike), other keys are skipped, a member given twice or
// of the wrong type makes the whole answer unreadable, except the members of
// `biblio`, which accept any value.
using OpenAlexSource = scholarly::openalex::records::OpenAlexSource;
using OpenAlexAuthor = scholarly::openalex::records::OpenAlexAuthorRaw;
using OpenAlexAuthorship = scholarly::openalex::records::OpenAlexAuthorshipRaw;
using OpenAlexBiblio = scholarly::openalex::records::OpenAlexBiblioRaw;

struct OpenAlexPrimaryLocation {
  std::optional<OpenAlexSource> source;
  std::optional<std::string> raw_source_name;  // the venue as the publisher prints it
};

struct OpenAlexWorkIds {
  std::optional<std::string> pmid;   // as a rule a PubMed article address
  std::optional<std::string> pmcid;  // as a rule a PubMed Central article address
};

struct OpenAlexWork {
  std::optional<std::string> title;
  std::optional<std::string> doi;  // as a rule a DOI resolver address
  std::optional<std::uint64_t> cited_by_count;
  std::optional<std::string> publication_date;
  std::optional<OpenAlexPrimaryLocation> primary_location;
  std::optional<std::int32_t> publication_year;
  std::optional<std::vector<OpenAlexAuthorship>> authorships;
  std::optional<OpenAlexBiblio> biblio;
  std::optional<OpenAlexWorkIds> ids;
};

struct OpenAlexWorksResponse {
  std::optional<std::vector<OpenAlexWork>> results;  // only the first is used
};

platform::Result<OpenAlexPrimaryLocation> decode_json(const platform::json::Value& v, OpenAlexPrimaryLocation*);
platform::Result<OpenAlexWorkIds> decode_json(const platform::json::Value& v, OpenAlexWorkIds*);
platform::Result<OpenAlexWork> decode_json(const platform::json::Value& v, OpenAlexWork*);
platform::Result<OpenAlexWorksResponse> decode_json(const platform::json::Value& v, OpenAlexWorksResponse*);

// The letters and digits of any script, each replaced by its full lower-case
// mapping; everything else dropped: "The Cell-Cycle (2nd ed.)" gives
// "thecellcycle2nded".
std::string normalized_title(std::string_view title);

// How sure it is that two titles name one paper, 0.0 to 1.0: 1.0 when equal
// after normalisation, 0.0 when either normalises to nothing, else
// min/max of the lengths x 0.7 + common prefix/min x 0.3 (in characters),
// capped at 1.0.
double title_match_confidence(std::string_view summary_title, std::string_view work_title);

// A title match is accepted from this confidence on (inclusive).
inline constexpr double kTitleMatchThreshold = 0.82;

// The name rules that the search's records use too.
std::optional<std::string> family_name_from_display(std::string_view display_name);
std::optional<std::string> given_name_from_display(std::string_view display_name,
                                                   const std::optional<std::string>& family_name);
std::optional<std::string> biblio_pages(const OpenAlexBiblio& biblio);

// The work's PubMed id and PubMed Central id, bare, each when present.
std::pair<std::optional<std::string>, std::optional<std::string>> openalex_pubmed_ids(const OpenAlexWork& work);

// The primary location's source name, else its raw source name, the first
// that is not blank, unchanged.
std::optional<std::string> openalex_journal_from_work(const OpenAlexWork& work);

// One author per authorship whose author's name is not blank, in order; the
// display name as received.
std::vector<types::CitationAuthor> openalex_work_authors(const OpenAlexWork& work);

// ------------------------------------------------------------ OpenAlex enrichment

// Completes the summaries of the library's info.json (`info_path`) from the
// OpenAlex REST interface: one request per summary whose title is plausible
// (by DOI when it has one, else by a phrase search on its title; never two at
// a time, 15 s each, 200 ms apart after each accepted work), then one locked
// rewrite that applies what was found to the entries still present.
// `only_paths` limits the run to those keys (the import's one PDF).
//
// Every outcome is a "[OpenAlex]" line on standard error. The run answers an
// error, the line's text without its tag, when it could not work: no
// OPENALEX_API_KEY, info.json that cannot be read, parsed or written, no HTTP
// client. Nothing to enrich and failures of single summaries are successes.
platform::Result<void> enrich_info_with_openalex(const std::string& library_name,
                                                 const std::filesystem::path& info_path,
                                                 const std::optional<std::vector<std::string>>& only_paths);

// ------------------------------------------------------------ journal ranking

// One journal as the chat model rates it.
struct JournalRankingLlmRow {
  std::string name;
  double field_percentile = 0.0;     // strength within its field, 0.0 to 1.0
  std::uint32_t library_rank = 0;    // among the library's journals, 1 = highest
  bool operator==(const JournalRankingLlmRow&) const = default;
};

// The model's answer, and the content of the demo library's ranking file.
// `journals` and each row's three members are required; other keys are
// skipped.
struct JournalRankingLlmResponse {
  std::vector<JournalRankingLlmRow> journals;
  bool operator==(const JournalRankingLlmResponse&) const = default;
};
platform::Result<JournalRankingLlmRow> decode_json(const platform::json::Value& v, JournalRankingLlmRow*);
platform::Result<JournalRankingLlmResponse> decode_json(const platform::json::Value& v, JournalRankingLlmResponse*);
// Pretty JSON, two-space indent, members in declaration order.
std::string journal_ranking_file_json(const JournalRankingLlmResponse& response);

struct JournalRanking {
  double percentile = 0.0;
  std::uint32_t rank = 0;
  bool operator==(const JournalRanking&) const = default;
};
// By journal key.
using JournalRankingMap = std::map<std::string, JournalRanking>;

// A journal name trimmed and lower-cased (full Unicode mapping): summaries
// and rated rows meet through it.
std::string journal_key(std::string_view name);

// The summaries' journals trimmed, blank ones dropped, distinct (letter case
// counts), in ascending byte order.
std::vector<std::string> journal_list(const SummaryMap& summaries);

// The rows by journal key, in order: a row with an empty key or rank 0 is
// skipped, a later row replaces an earlier one of the same key, percentiles
// are clamped to 0.0..1.0.
JournalRankingMap journal_ranking_map_from_rows(const JournalRankingLlmResponse& response);

// The ranking file's rows for this journal list: nothing unless every listed
// journal finds a row by its key; the found journals are ordered by their
// stored rank (ties by key) and ranked anew 1, 2, 3...
std::optional<JournalRankingMap> journal_ranking_map_for_list(const JournalRankingLlmResponse& response,
                                                              const std::vector<std::string>& journals);

// Sets both ranking members of every summary whose journal's key is in the
// map; answers how many it set.
std::size_t apply_journal_ranking_map(SummaryMap& summaries, const JournalRankingMap& map);

// Applies the map to the library's info.json as it is now (see
// rewrite_existing_summaries) and answers how many summaries it set; with
// `write_when_none_set` false a file where none was set is left alone.
// Errors: "Failed to read info.json: {cause}", "Failed to parse info.json:
// {cause}", "Failed to write info.json: {cause}".
platform::Result<std::size_t> write_journal_ranked_summaries(const std::string& library_name,
                                                             const std::filesystem::path& info_path,
                                                             const JournalRankingMap& map, bool write_when_none_set);

// JOURNAL_RANKING_MODEL trimmed, else "moonshot-v1-8k-vision-preview".
std::string journal_ranking_chat_model();

// The chat base URL of the ranking: VITE_KIMI_BASE_URL, else KIMI_BASE_URL
// (trimmed, when not blank), else VITE_VORELLE_LLM_BASE, else
// VORELLE_LLM_BASE (trailing slashes removed, when something is left) with
// "/kimi", else the hosted language-model proxy's "/api/llm/kimi".
std::string resolve_kimi_base_url_for_side_effects();

// The demo library's ranking file: "journal_rankings.json" in the data folder
// of "template-chemistry" when the first-run content confirms that library as
// its demo library; nothing for every other library.
std::optional<std::filesystem::path> bundled_demo_journal_ranking_cache_path(const std::string& library_name);

// The prompt for these journals.
std::string journal_ranking_prompt(const std::vector<std::string>& journals);

// The chat request's body for the model: the K2 form for "kimi-k2.5" and
// "kimi-k2.6" (trimmed, any ASCII case), the plain form for any other.
platform::json::Value journal_ranking_request_body(const std::string& model, const std::string& prompt);

// The string at choices[0].message.content of a chat answer. "Parse LLM
// response JSON: {cause}", "Missing choices[0].message.content in LLM response".
platform::Result<std::string> extract_openai_chat_message_content(std::string_view body);

// From the first "{" to the last "}" after it, both included.
std::optional<std::string_view> extract_json_object_slice(std::string_view text);

// Gives the summaries that name a journal its strength in its field and its
// rank among the library's journals: from the demo library's ranking file
// when it covers every journal, else from one chat request, then one locked
// rewrite of the entries present at that moment.
//
// Every outcome is a "[JournalRanking]" line on standard error. The run
// answers an error, the line's text without its tag, when it stopped on a
// failure (info.json unreadable or not written, the request or its answer);
// SKIP_JOURNAL_RANKING_LLM and a library without journals are successes.
//
// After an import, whose caller ignores the answer, a file whose text names
// no journal is passed over without reading it (`after_import`); asked for
// by the user, the file is always read, so a damaged one is reported.
platform::Result<void> enrich_info_journal_rankings_llm(const std::string& library_name,
                                                        const std::filesystem::path& info_path,
                                                        bool after_import = false);

namespace testing {
// Stands in for the pause between OpenAlex requests until reset.
void set_openalex_pause(std::function<void(std::chrono::milliseconds)> pause);
void reset_openalex_pause();
// Stands in for the first-run content's confirmation of the demo library
// (application data directory, library name) until reset.
void set_demo_library_check(std::function<bool(const std::filesystem::path&, const std::string&)> check);
void reset_demo_library_check();
}  // namespace testing

}  // namespace library::import::enrichment
