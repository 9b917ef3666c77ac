#pragma once
// Evidence passages from open-access papers that are not in any library: for
// at most three papers the PDF is downloaded into a temporary folder (removed
// when the command ends), its page texts are extracted under a time limit,
// cut into overlapping chunks, and the chunks that best match the user's
// queries come back with a little surrounding text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace scholarly::openalex::evidence {

// One paper: camelCase keys; `doi` may be absent or null, `pdfUrls` absent.
struct EvidencePdfExtractItem {
  static constexpr std::string_view kRecordName = "EvidencePdfExtractItem";
  std::string id;
  std::string title;
  std::optional<std::string> doi;
  std::string pdf_url;
  std::vector<std::string> pdf_urls;
};
platform::Result<EvidencePdfExtractItem> decode_json(const platform::json::Value& v, EvidencePdfExtractItem*);

// One passage; every key always written, absent values as null.
struct EvidencePdfExtractRow {
  std::uint32_t page_number = 0;
  std::string snippet;
  std::optional<std::string> context_before;
  std::optional<std::string> context_after;
  double score = 0;
  bool operator==(const EvidencePdfExtractRow&) const = default;
};
void write_json(std::string& out, const EvidencePdfExtractRow& v);

struct EvidencePdfExtractResult {
  std::string id;
  std::string title;
  std::optional<std::string> doi;
  std::string pdf_url;
  std::vector<EvidencePdfExtractRow> rows;
  std::optional<std::string> error;
};
void write_json(std::string& out, const EvidencePdfExtractResult& v);

inline constexpr std::size_t kMaxItems = 3;
inline constexpr std::size_t kMaxQueries = 2;
inline constexpr std::size_t kMaxQueryChars = 180;
inline constexpr std::size_t kMaxTerms = 80;
inline constexpr std::size_t kMinTextBytes = 80;
inline constexpr std::size_t kContextChars = 280;
inline constexpr std::size_t kRowsPerPaper = 4;

// The queries in use: each trimmed and cut to 180 characters, blank ones
// dropped, the first two kept.
std::vector<std::string> prepare_queries(const std::vector<std::string>& queries);
// The distinct lower-case words of at least 3 characters (letters, digits,
// "_" and "-"), at most 80.
std::vector<std::string> evidence_query_terms(const std::vector<std::string>& queries);
// 12 for every query of at least 5 characters found in the passage, plus 1
// for every term found in it; case ignored, substrings count.
double score_evidence_chunk(std::string_view passage, const std::vector<std::string>& queries,
                            const std::vector<std::string>& terms);

// The rows of one paper from its page texts: pages and passages under 80
// bytes skipped, at most 4, best first (equal scores in reading order).
std::vector<EvidencePdfExtractRow> evidence_rows_from_pages(const std::vector<std::string>& pages,
                                                            const std::string& document_id,
                                                            const std::vector<std::string>& queries,
                                                            const std::vector<std::string>& terms);

// Command extract_open_access_evidence_rows. Fails only with
// "Create evidence temp directory: " or "HTTP client: " and the cause.
platform::Result<std::vector<EvidencePdfExtractResult>> extract_open_access_evidence_rows(
    std::vector<EvidencePdfExtractItem> items, std::vector<std::string> queries);

}  // namespace scholarly::openalex::evidence
