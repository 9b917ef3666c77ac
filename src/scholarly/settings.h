#pragma once
// The outside addresses of the scholarly search in one place: the OpenAlex
// REST interface, the hosted OpenAlex search proxy, the NCBI E-utilities,
// the public address forms that OpenAlex and PubMed records use, and the
// identification sent with each request. Tests aim the endpoints (and host
// names, through the clients' host map) at a loopback server.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http.h"
#include "platform/result.h"

namespace scholarly::settings {

// Where the requests go, and how much of an answer is read.
struct Endpoints {
  // The OpenAlex REST interface; works are under "/works".
  std::string openalex_api = "https://api.openalex.org";
  // The hosted OpenAlex search proxy, used when VORELLE_OPENALEX_SEARCH_URL
  // names no other.
  std::string openalex_search_proxy = "https://api.vorelle.app/api/openalex/search";
  // The NCBI E-utilities; "/esearch.fcgi" and "/efetch.fcgi" follow.
  std::string eutils = "https://eutils.ncbi.nlm.nih.gov/entrez/eutils";
  // Host names the scholarly clients answer without the name service;
  // empty outside tests.
  std::vector<platform::http::HostAddresses> host_map;
  // The most answer bytes read from any of these services, far beyond any
  // real answer, so that a server that never ends its body cannot exhaust
  // memory: the answers hold at most 50 works or 25 articles, well under
  // 2 MiB.
  std::uint64_t max_answer_bytes = 32ull << 20;
};

// The endpoints in force: the defaults, unless a test replaced them.
Endpoints endpoints();

// Adds the endpoints' host map to a client's options.
void apply_host_map(platform::http::ClientOptions& options);

// ---- public address forms read and written by the record rules

// The DOI resolver's address prefixes, removed in this order.
inline constexpr std::string_view kDoiResolverPrefixes[] = {"https://doi.org/", "http://doi.org/",
                                                           "https://dx.doi.org/"};
// A PubMed article address, before the PMID.
inline constexpr std::string_view kPubmedArticlePrefix = "https://pubmed.ncbi.nlm.nih.gov/";
// A PubMed Central article address, before the PMCID.
inline constexpr std::string_view kPmcArticlePrefix = "https://www.ncbi.nlm.nih.gov/pmc/articles/";
// The PubMed Central PDF address of a PMCID ("PMC123").
std::string pmc_pdf_url(std::string_view pmcid);

inline constexpr std::string_view kArxivDomain = "arxiv.org";
// The arXiv PDF address of an identifier ("2101.00001v2").
std::string arxiv_pdf_url(std::string_view id);
inline constexpr std::string_view kNcbiDomain = "ncbi.nlm.nih.gov";
inline constexpr std::string_view kEuropePmcDomain = "europepmc.org";
// The Wiley Online Library, whose article pages have a direct PDF form.
inline constexpr std::string_view kWileyHost = "onlinelibrary.wiley.com";

// ---- identification

inline constexpr std::string_view kProductWebAddress = "https://vorelle.app";
// Sent to NCBI as `email` when NCBI_EMAIL names no other.
inline constexpr std::string_view kContactEmail = "support@vorelle.app";
// "Vorelle/0.1 (https://vorelle.app)": the OpenAlex requests.
std::string openalex_user_agent();
// "Vorelle/0.1 (https://vorelle.app; support@vorelle.app)": the NCBI requests.
std::string ncbi_user_agent();

// ---- requests

// Appends "?" (or "&" when the address has a query) and the pairs in form
// encoding: ASCII letters, digits and "*-._" kept, space as "+", every other
// byte as %XX.
void append_query(std::string& url, const std::vector<std::pair<std::string, std::string>>& pairs);

// The text of an answer body, invalid UTF-8 replaced by U+FFFD.
std::string body_text(std::string_view bytes);

// A client for one call to a scholarly service: the two limits, redirects
// followed (at most 10), the endpoints' host map. Error: "HTTP client: " and
// the cause.
platform::Result<platform::http::Client> service_client(std::chrono::milliseconds total,
                                                       std::chrono::milliseconds connect);

// The first `n` characters of a text.
std::string first_chars(std::string_view s, std::size_t n);

// ---- diagnostics

// Writes one diagnostic line (tagged by the caller, such as "[PubMed] ...")
// to standard error only.
void diagnostic(std::string_view line);
// The first `max_chars` characters of a text in quoted, escaped form.
std::string quoted_prefix(std::string_view text, std::size_t max_chars);
// Some("...") with the first `max_chars` characters quoted, or None.
std::string optional_quoted_prefix(const std::string* text, std::size_t max_chars);

namespace testing {
// Replaces the endpoints until reset_endpoints.
void set_endpoints(Endpoints endpoints);
void reset_endpoints();
}  // namespace testing

}  // namespace scholarly::settings
