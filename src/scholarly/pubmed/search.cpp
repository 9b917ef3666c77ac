/*
 * Answers a PubMed query in up to two E-utilities requests: esearch turns the query into article
 * ids, and efetch fetches the records for them. A query that is itself a PMID goes straight to
 * efetch. search_pubmed_articles and lookup_pubmed_metadata differ in their limits and share
 * search_pubmed_inner. throttle_pubmed has to be called before a request, since eutils_get does no
 * waiting itself.
 */
#include "scholarly/pubmed/search.h"

#include <algorithm>
#include <thread>

#include "scholarly/openalex/works.h"
#include "scholarly/pubmed/ncbi.h"
#include "scholarly/settings.h"
#include "platform/json.h"
#include "platform/text.h"

namespace scholarly::pubmed::search {

namespace http = platform::http;
namespace settings = scholarly::settings;
using platform::err;
using platform::Result;
using platform::json::RecordReader;
using platform::text::trim;

namespace {

struct ESearchResult {
  std::vector<std::string> idlist;
};
struct ESearchResponse {
  std::optional<ESearchResult> esearchresult;
};

// The unnamed pointer only selects the overload for the type. A missing idlist leaves the list
// empty, which later means no hits and not an error.
Result<ESearchResult> decode_json(const platform::json::Value& v, ESearchResult*) {
  RecordReader r("struct ESearchResult", {"idlist"});
  VORELLE_TRY(r.read(v));
  ESearchResult out;
  std::optional<std::vector<std::string>> ids;
  VORELLE_TRY(r.optional(0, ids));
  if (ids) out.idlist = std::move(*ids);
  return out;
}

Result<ESearchResponse> decode_json(const platform::json::Value& v, ESearchResponse*) {
  RecordReader r("struct ESearchResponse", {"esearchresult"});
  VORELLE_TRY(r.read(v));
  ESearchResponse out;
  VORELLE_TRY(r.optional(0, out.esearchresult));
  return out;
}

// Backslashes are doubled before quotes are escaped; the other way round, the backslash put before
// a quote would be doubled too. The input a"b becomes a\"b.
std::string escape_term(std::string_view s) {
  return platform::text::replace_all(platform::text::replace_all(s, "\\", "\\\\"), "\"", "\\\"");
}

Result<http::Client> http_client() {
  return settings::service_client(std::chrono::seconds(20), std::chrono::seconds(8));
}

struct EutilsAnswer {
  long status = 0;
  std::string text;
};

// One GET of an E-utilities service after the spacing; `what` names it in
// the error texts ("esearch", "efetch").
Result<EutilsAnswer> eutils_get(const http::Client& client, std::string_view service, std::string_view what,
                                const std::vector<std::pair<std::string, std::string>>& params) {
  http::Request request;
  request.url = settings::endpoints().eutils + "/" + std::string(service);
  // request.url must be set by now, because the common parameters are appended to it; the
  // service's own follow.
  apply_common_params(request);
  settings::append_query(request.url, params);
  request.max_body_bytes = settings::endpoints().max_answer_bytes;
  auto exchange = client.open(request);
  const std::string prefix = "PubMed " + std::string(what);
  if (!exchange) return err(prefix + " failed: " + exchange.failure().text());
  auto bytes = exchange->read_to_end();
  if (!bytes) return err(prefix + " read: " + bytes.failure().text());
  EutilsAnswer out{exchange->status(), settings::body_text(*bytes)};
  // Checked after the body is read, so that the error can quote the start of the answer.
  if (out.status < 200 || out.status > 299)
    return err(prefix + " HTTP " + std::to_string(out.status) + ": " + settings::first_chars(out.text, 240));
  return out;
}

RequestSpacing& pubmed_rate() {
  // One object for the whole process, so that esearch and efetch calls from all threads share one
  // spacing. It is never deleted and so stays usable while static objects are destroyed at exit.
  static auto* rate = new RequestSpacing([] { return RequestSpacing::Clock::now(); },
                                         [](RequestSpacing::Clock::duration d) { std::this_thread::sleep_for(d); });
  return *rate;
}

}  // namespace

// Accepts 4 to 12 digits after any "PMID:" or "pmid:" prefixes. The second trim removes blanks
// behind the prefix, so "PMID: 12345678" gives "12345678".
std::optional<std::string> looks_like_pmid(std::string_view query) {
  std::string_view q = trim(query);
  while (q.starts_with("PMID:")) q.remove_prefix(5);
  while (q.starts_with("pmid:")) q.remove_prefix(5);
  q = trim(q);
  if (q.size() < 4 || q.size() > 12) return std::nullopt;
  if (!std::all_of(q.begin(), q.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return std::string(q);
}

// The first matching form wins: PMID, DOI, title, raw query. "doi:10.1000/xyz" becomes
// "10.1000/xyz[DOI]", and "crispr" is passed on as it is.
std::string search_term_from_query(std::string_view query) {
  if (auto pmid = looks_like_pmid(query)) return *pmid;
  const std::string_view trimmed = trim(query);
  std::string_view rest = scholarly::openalex::works::strip_doi_resolver_prefixes(trimmed);
  while (rest.starts_with("doi:")) rest.remove_prefix(4);
  rest = trim(rest);
  if (rest.starts_with("10.") && rest.find('/') != std::string_view::npos) return escape_term(rest) + "[DOI]";
  // More than 15 bytes count as a title and are searched as a quoted phrase. A "[" suggests field
  // tags written by the user, which quoting would disable, so such a query stays untouched.
  if (trimmed.size() > 15 && trimmed.find('[') == std::string_view::npos)
    return "\"" + escape_term(trimmed) + "\"[Title]";
  return std::string(trimmed);
}

void apply_common_params(http::Request& request) {
  request.headers.emplace_back("User-Agent", settings::ncbi_user_agent());
  std::vector<std::pair<std::string, std::string>> params = {
      {"tool", "vorelle"},
      {"email", scholarly::pubmed::ncbi_email().value_or(std::string(settings::kContactEmail))},
  };
  if (auto key = scholarly::pubmed::ncbi_api_key()) params.emplace_back("api_key", *key);
  settings::append_query(request.url, params);
}

// last_ starts one second in the past, so the first caller does not wait for any spacing up to a
// second. Its initialiser calls now_, so now_ must be declared before last_ in the class.
RequestSpacing::RequestSpacing(std::function<Clock::time_point()> now, std::function<void(Clock::duration)> sleep)
    : now_(std::move(now)), sleep_(std::move(sleep)), last_(now_() - std::chrono::seconds(1)) {}

RequestSpacing::Clock::time_point RequestSpacing::wait_turn(std::chrono::milliseconds spacing) {
  std::lock_guard<std::mutex> lock(m_);
  // The lock stays held while sleeping, so that waiting callers start one
  // spacing after another in the order they took the lock.
  for (Clock::time_point now = now_(); now - last_ < spacing; now = now_()) sleep_(spacing - (now - last_));
  // The clock is read again so that the next spacing counts from the end of the wait. With a
  // spacing of 340 ms and the last turn 100 ms ago, the loop sleeps 240 ms first.
  last_ = now_();
  return last_;
}

// 110 ms allows about 9 requests a second and 340 ms just under 3. The key is looked up on each
// call, so a changed setting takes effect at the next request.
void throttle_pubmed() {
  pubmed_rate().wait_turn(scholarly::pubmed::ncbi_api_key() ? std::chrono::milliseconds(110) : std::chrono::milliseconds(340));
}

Result<std::vector<articles::PubMedArticle>> search_pubmed_inner(std::string_view query, std::uint32_t count) {
  const std::string q(trim(query));
  if (q.empty()) return std::vector<articles::PubMedArticle>{};
  // A count of 0 becomes 1, and 100 becomes 25.
  count = std::clamp<std::uint32_t>(count, 1, 25);

  std::vector<std::string> ids;
  if (auto pmid = looks_like_pmid(q)) {
    ids.push_back(*pmid);
  } else {
    throttle_pubmed();
    auto client = http_client();
    if (!client) return client.take_error();
    const std::string term = search_term_from_query(q);
    settings::diagnostic("[PubMed] esearch term=" + settings::quoted_prefix(term, 120) +
                         " retmax=" + std::to_string(count));
    auto answer = eutils_get(*client, "esearch.fcgi", "esearch",
                             {{"db", "pubmed"},
                              {"term", term},
                              {"retmode", "json"},
                              {"retmax", std::to_string(count)},
                              {"sort", "relevance"}});
    if (!answer) return answer.take_error();
    auto parsed = platform::json::parse(answer->text);
    if (!parsed) return err("PubMed esearch parse: " + parsed.error());
    auto response = platform::json::decode<ESearchResponse>(*parsed);
    if (!response) return err("PubMed esearch parse: " + response.error());
    // Without an esearchresult the ids stay empty, so efetch is skipped and the search succeeds
    // with no articles.
    if (response->esearchresult) ids = std::move(response->esearchresult->idlist);
  }

  std::vector<articles::PubMedArticle> found;
  if (!ids.empty()) {
    // The second request takes its own turn, so a text search may wait twice.
    throttle_pubmed();
    auto client = http_client();
    if (!client) return client.take_error();
    std::string joined;
    for (std::size_t i = 0; i < ids.size(); ++i) joined += (i ? "," : "") + ids[i];
    settings::diagnostic("[PubMed] efetch ids=" + joined);
    auto answer = eutils_get(*client, "efetch.fcgi", "efetch",
                             {{"db", "pubmed"}, {"id", joined}, {"retmode", "xml"}, {"rettype", "abstract"}});
    if (!answer) return answer.take_error();
    auto parsed = articles::parse_pubmed_efetch_xml(answer->text);
    if (!parsed) return parsed.take_error();
    found = std::move(parsed).value();
  }
  settings::diagnostic("[PubMed] results=" + std::to_string(found.size()) + " first_title=" +
                       settings::optional_quoted_prefix(found.empty() ? nullptr : &found.front().title, 80));
  return found;
}

Result<std::vector<articles::PubMedArticle>> search_pubmed_articles(std::string query,
                                                                   std::optional<std::uint32_t> retmax) {
  return search_pubmed_inner(query, retmax.value_or(8));
}

// The cap of 10 applies before the shared clamp: a retmax of 50 gives 10 here but 25 in
// search_pubmed_articles.
Result<std::vector<articles::PubMedArticle>> lookup_pubmed_metadata(std::string query,
                                                                   std::optional<std::uint32_t> retmax) {
  return search_pubmed_inner(query, std::min<std::uint32_t>(retmax.value_or(5), 10));
}

}  // namespace scholarly::pubmed::search
