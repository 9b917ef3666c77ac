#pragma once
// Finding works through OpenAlex: the search of open-access papers, which
// always goes through the hosted OpenAlex search proxy, and the metadata
// lookup of one work named by a DOI, an OpenAlex id or a title, which asks
// the OpenAlex REST interface first and the proxy when that fails or finds
// nothing. Diagnostic lines go to standard error only; no URL query (where
// the API key rides) enters a line or an error text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scholarly/openalex/records.h"
#include "scholarly/openalex/works.h"
#include "platform/result.h"

namespace scholarly::openalex::search {

// The body of a proxy request: {"query":...,"perPage":...}.
struct OpenAlexSearchRequest {
  std::string query;
  std::uint32_t per_page = 0;
};
void write_json(std::string& out, const OpenAlexSearchRequest& v);

// VORELLE_OPENALEX_SEARCH_URL trimmed when set and not blank, else the
// hosted proxy's address. Read on every call.
std::string openalex_search_url();
// "OpenAlex proxy HTTP {status}: " and the answer's string member "error",
// or its first 500 characters.
std::string openalex_proxy_error(std::uint16_t status, std::string_view body);
// Whether the query, freed of DOI-resolver prefixes and lower-case "doi:",
// begins with "10." and holds a "/".
bool looks_like_doi_query(std::string_view query);
// The DOI a DOI query names: trimmed, resolver prefixes and lower-case
// "doi:" removed, trimmed again.
std::string doi_from_query(std::string_view query);
// "W" and the digits when the last path segment of the query is "W" or "w"
// followed by at least six ASCII digits.
std::optional<std::string> normalize_openalex_work_id(std::string_view query);

// One proxy search; the works in the proxy's order. Errors: "HTTP client: ",
// "OpenAlex proxy request failed: ", "OpenAlex proxy read body: ",
// "OpenAlex proxy HTTP ...", "OpenAlex proxy parse: ", each with its cause.
platform::Result<std::vector<records::OpenAlexWorkRaw>> fetch_openalex_proxy_raw(const std::string& query,
                                                                                std::uint32_t per_page);
// One request to the OpenAlex works interface: the single work of an
// OpenAlex id, else a DOI filter or a phrase search. Errors: "HTTP client: ",
// "OpenAlex API request failed: ", "OpenAlex API read body: ",
// "OpenAlex API HTTP ...", "OpenAlex API parse: ", "OpenAlex API work parse: ".
platform::Result<std::vector<records::OpenAlexWorkRaw>> fetch_openalex_api_raw(const std::string& query,
                                                                              std::uint32_t per_page);

// Command search_openalex_oa_works: perPage 25 by default, 1 to 50.
platform::Result<std::vector<works::OpenAlexOaWork>> search_openalex_oa_works(std::string query,
                                                                             std::optional<std::uint32_t> per_page);
// Command lookup_openalex_work_metadata: perPage 5 by default, 1 to 10.
platform::Result<std::vector<works::OpenAlexWorkMetadata>> lookup_openalex_work_metadata(
    std::string query, std::optional<std::uint32_t> per_page);

}  // namespace scholarly::openalex::search
