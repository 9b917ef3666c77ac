#pragma once
// A document's citation state: its style, its references (the cited papers)
// and its occurrences (the in-text citations). The records travel as JSON
// with camelCase keys, are stored in the tables story_citation_settings,
// story_references and story_citations, and are embedded in version
// snapshots. The back end checks the style name and otherwise keeps the
// front end's data as given.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace platform::sqlite {
class Connection;
}

namespace stories_db {

// The six citation style names; "numeric" is the default.
inline constexpr std::string_view kDefaultCitationStyle = "numeric";
// A name is valid only when it equals one of the six byte for byte.
bool is_valid_citation_style(std::string_view style);

// One author of a reference (camelCase keys, unlike the library papers' author).
struct CitationAuthor {
  static constexpr std::string_view kRecordName = "CitationAuthor";
  std::string display_name;
  std::optional<std::string> family_name;
  std::optional<std::string> given_name;
  bool operator==(const CitationAuthor&) const = default;
};

// One cited paper of a document, keyed by `id` within the document.
struct StoryReference {
  static constexpr std::string_view kRecordName = "StoryReference";
  std::string id;
  std::string document_id;  // ignored on save: the document saved under wins
  std::optional<std::string> library_name;
  std::string source_document_id;
  std::optional<std::string> source_file_path;
  std::optional<std::string> source_fingerprint;
  std::string title;
  std::vector<CitationAuthor> authors;
  std::optional<std::int32_t> year;
  std::optional<std::string> doi;
  std::optional<std::string> journal;
  std::optional<std::string> volume;
  std::optional<std::string> pages;
  std::optional<std::string> pmid;
  std::optional<std::string> pmcid;
  std::vector<std::string> mesh_terms;  // may be left out on input, never null
  std::optional<std::string> metadata_source;
  std::optional<double> match_confidence;
  bool metadata_confirmed = false;
  std::int32_t order_index = 0;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  bool operator==(const StoryReference&) const = default;
};

// One in-text citation (occurrence); its `id` is unique across all documents.
struct StoryCitation {
  static constexpr std::string_view kRecordName = "StoryCitation";
  std::string id;
  std::string document_id;  // ignored on save
  std::string reference_id;
  std::optional<std::string> chunk_id;
  std::optional<std::uint64_t> byte_start;
  std::optional<std::uint64_t> byte_end;
  std::optional<std::uint32_t> page_number;
  std::string quote;
  std::optional<std::string> context_before;
  std::optional<std::string> context_after;
  std::optional<std::string> status;  // stored as "active" when absent
  std::int64_t created_at = 0;
  bool operator==(const StoryCitation&) const = default;
};

// The whole citation state of one document.
struct StoryCitationState {
  static constexpr std::string_view kRecordName = "StoryCitationState";
  std::string style = std::string(kDefaultCitationStyle);
  std::vector<StoryReference> references;
  std::vector<StoryCitation> occurrences;
  bool operator==(const StoryCitationState&) const = default;
};

// Compact JSON, every member written in declaration order, absent optional
// members as null.
void write_json(std::string& out, const CitationAuthor& v);
void write_json(std::string& out, const StoryReference& v);
void write_json(std::string& out, const StoryCitation& v);
void write_json(std::string& out, const StoryCitationState& v);

// Readers: JSON objects only; unknown keys ignored, a key given twice or a
// missing required member refused, integers only as JSON integers in range.
platform::Result<CitationAuthor> decode_json(const platform::json::Value& v, CitationAuthor*);
platform::Result<StoryReference> decode_json(const platform::json::Value& v, StoryReference*);
platform::Result<StoryCitation> decode_json(const platform::json::Value& v, StoryCitation*);
platform::Result<StoryCitationState> decode_json(const platform::json::Value& v, StoryCitationState*);

// ------------------------------------------------------------ storage

// The state of one document (#92): opens the database and reads it. A
// document without a style row reads as "numeric"; one that does not exist
// reads as "numeric" with empty lists.
platform::Result<StoryCitationState> get_story_citation_state(const std::string& id);

// The read on an open, set-up connection: references by order index then
// creation stamp, occurrences by creation stamp. Rows that cannot be decoded
// are left out (and logged); a query that fails part-way is an error
// ("Prepare references: ", "Query references: ", "Prepare citations: ",
// "Query citations: "), so that a snapshot never holds a cut list.
platform::Result<StoryCitationState> get_story_citation_state_from_conn(platform::sqlite::Connection& conn,
                                                                         const std::string& id);

// A citation save (#93): checks the style ("Unsupported citation style"),
// then in one immediate transaction takes the automatic version and writes
// content, title, counts and the whole citation state.
platform::Result<void> save_story_citation_state(const std::string& id, const std::string& content,
                                                 const std::string& style,
                                                 const std::vector<StoryReference>& references,
                                                 const std::vector<StoryCitation>& occurrences);

// The writing steps of a save inside the caller's transaction; does not
// check the style. `now` becomes the document's and the style row's update
// time. The first of several references with one id wins.
platform::Result<void> write_story_citation_state(platform::sqlite::Connection& conn, const std::string& id,
                                                  const std::string& content, const std::string& style,
                                                  const std::vector<StoryReference>& references,
                                                  const std::vector<StoryCitation>& occurrences,
                                                  std::int64_t now);

// The two table rebuilds of the schema set-up, each a no-op on a current
// file and otherwise one immediate transaction that re-reads the stored
// definition first (another connection may have rebuilt the table already).
// Older style names are mapped: "author-year" to "apa", unknown ones to
// "numeric". Errors: "Migrate story citation styles: " and
// "Migrate story_references primary key: ", each with the database's text.
platform::Result<void> migrate_story_citation_styles(platform::sqlite::Connection& conn);
platform::Result<void> migrate_story_references_composite_pk(platform::sqlite::Connection& conn);

}  // namespace stories_db
