#pragma once
// PubMed through the NCBI E-utilities: a query that is a PMID is fetched
// directly; any other becomes a search term for esearch, whose PMIDs (by
// relevance) efetch returns as XML. Every request of the process waits its
// turn behind one request spacing, so that the process stays within NCBI's
// published rates (about three requests a second without an API key, ten
// with one). Diagnostic lines go to standard error only; no URL query
// (where the API key rides) enters a line or an error text.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scholarly/pubmed/articles.h"
#include "platform/http.h"
#include "platform/result.h"

namespace scholarly::pubmed::search {

// The digits of a query that is a PMID: "PMID:" then "pmid:" prefixes
// removed, then 4 to 12 ASCII digits.
std::optional<std::string> looks_like_pmid(std::string_view query);
// The esearch term: a PMID as is; a DOI as "{doi}[DOI]"; a text of more than
// 15 bytes without "[" as a quoted "[Title]" phrase; anything else as typed.
std::string search_term_from_query(std::string_view query);
// Adds the User-Agent header and, first in the query, tool, email and (when
// a key is set) api_key. The address must not hold a query yet.
void apply_common_params(platform::http::Request& request);

// The time between the starts of two requests; the lock is held while a
// request waits, so concurrent callers go one after another.
class RequestSpacing {
 public:
  using Clock = std::chrono::steady_clock;
  RequestSpacing(std::function<Clock::time_point()> now, std::function<void(Clock::duration)> sleep);
  // Waits until `spacing` has passed since the last recorded start, then
  // records the current time and answers it. The first call never waits.
  Clock::time_point wait_turn(std::chrono::milliseconds spacing);

 private:
  std::function<Clock::time_point()> now_;
  std::function<void(Clock::duration)> sleep_;
  std::mutex m_;
  Clock::time_point last_;
};

// The process-wide spacing of E-utilities requests: 110 ms with an API key,
// else 340 ms, decided on every call.
void throttle_pubmed();

// The shared search: the count is raised to 1 and capped at 25.
platform::Result<std::vector<articles::PubMedArticle>> search_pubmed_inner(std::string_view query,
                                                                          std::uint32_t count);

// Command search_pubmed_articles: 8 results by default.
platform::Result<std::vector<articles::PubMedArticle>> search_pubmed_articles(std::string query,
                                                                             std::optional<std::uint32_t> retmax);
// Command lookup_pubmed_metadata: 5 results by default, at most 10.
platform::Result<std::vector<articles::PubMedArticle>> lookup_pubmed_metadata(std::string query,
                                                                             std::optional<std::uint32_t> retmax);

}  // namespace scholarly::pubmed::search
