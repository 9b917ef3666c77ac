#pragma once
// The shared records that several subsystems fill and that reach the front
// end or info.json as JSON. Member order, and for each optional member
// whether an absent value is written as null or left out, are fixed here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"


namespace types {

// One PDF file found by a folder scan.
struct PDFInfo {
  std::string path;
  std::optional<std::string> title;       // written as null when absent
  std::optional<std::uint32_t> page_count;  // written as null when absent
};

// One run of text with the font attributes known for it.
struct TextSegment {
  static constexpr std::string_view kRecordName = "TextSegment";
  std::string text;
  std::optional<float> font_size;   // the four optional members are written as null
  std::optional<std::string> font_name;
  std::optional<bool> is_bold;
  std::optional<bool> is_italic;
  bool operator==(const TextSegment&) const = default;
};

// One page of a parsed PDF.
struct PDFPage {
  static constexpr std::string_view kRecordName = "PDFPage";
  std::uint32_t page_number = 0;
  std::string text;
  std::optional<std::vector<TextSegment>> formatted_segments;  // left out when absent
  bool operator==(const PDFPage&) const = default;
};

// The document information of a PDF and its page count.
struct PDFMetadata {
  std::optional<std::string> title;    // null when absent
  std::optional<std::string> author;   // null when absent
  std::optional<std::string> subject;  // left out when absent
  std::uint32_t total_pages = 0;
};

// One author of a paper (import results and info.json entries).
struct CitationAuthor {
  static constexpr std::string_view kRecordName = "CitationAuthor";
  std::string display_name;
  std::optional<std::string> family_name;  // left out when absent
  std::optional<std::string> given_name;   // left out when absent
  bool operator==(const CitationAuthor&) const = default;
};

// One paper of a library as reported to the front end. `chunks_json` holds
// the already written JSON array of its chunks ("[]" when none), so that this
// record does not depend on the chunking module.
struct ImportResult {
  std::string document_id;
  std::string title;
  std::string file_path;
  std::uint32_t total_pages = 0;
  std::string chunks_json = "[]";
  std::optional<std::string> abstract;  // null when absent
  std::optional<std::string> doi;       // this and the rest: left out when absent
  std::optional<std::uint64_t> cited_by_count;
  std::optional<std::string> publication_date;
  std::optional<std::string> journal;
  std::optional<double> journal_field_percentile;
  std::optional<std::uint32_t> journal_rank_in_library;
  std::optional<std::vector<CitationAuthor>> authors;  // a present empty list is []
  std::optional<std::int32_t> publication_year;
  std::optional<std::string> volume;
  std::optional<std::string> pages;
  std::optional<std::string> metadata_source;
  std::optional<double> match_confidence;
  std::optional<std::string> pmid;
  std::optional<std::string> pmcid;
  std::vector<std::string> mesh_terms;  // left out when empty
};

// The progress of an import; payload of "import-progress". All five keys are
// always written.
struct ImportProgress {
  std::string stage;  // "pending", "scanning", "parsing", "embedding", "storing", "complete"
  std::string message;
  float progress = 0.0f;
  std::optional<std::uint64_t> current;  // null when absent
  std::optional<std::uint64_t> total;    // null when absent

  // A newly registered task's progress.
  static ImportProgress pending();
};

void write_json(std::string& out, const PDFInfo& v);
void write_json(std::string& out, const TextSegment& v);
void write_json(std::string& out, const PDFPage& v);
void write_json(std::string& out, const PDFMetadata& v);
void write_json(std::string& out, const CitationAuthor& v);
void write_json(std::string& out, const ImportResult& v);
void write_json(std::string& out, const ImportProgress& v);

// The indented form of a CitationAuthor, as info.json's writer lays it out at
// the given depth (two blanks per level).
void write_json_indented(std::string& out, const CitationAuthor& v, int depth);

// Readers: a JSON object (undeclared keys ignored, a duplicate key refused)
// or an array of exactly one value per member, in member order.
platform::Result<TextSegment> decode_json(const platform::json::Value& v, TextSegment*);
platform::Result<PDFPage> decode_json(const platform::json::Value& v, PDFPage*);
platform::Result<CitationAuthor> decode_json(const platform::json::Value& v, CitationAuthor*);

// The `authors` member of an info.json entry: an optional list (null = absent).
platform::Result<std::optional<std::vector<CitationAuthor>>> read_citation_authors(
    std::string_view json_text);

}  // namespace types
