/*
 * Runs OpenAlex queries over HTTP and hands back converted works. The two public commands trim the
 * query, answer a blank one with an empty list before any request is made, and bring the page size
 * into range. They then call one or both fetch functions, which return raw records or an error
 * text naming the step that failed. The raw works finally pass through the converters of the works
 * namespace, which drop those they cannot use, so a command may return fewer works than were
 * received.
 */
#include "scholarly/openalex/search.h"

#include <algorithm>

#include "scholarly/settings.h"
#include "platform/dotenv.h"
#include "platform/http.h"
#include "platform/json.h"
#include "platform/text.h"

namespace scholarly::openalex::search {

namespace http = platform::http;
namespace settings = scholarly::settings;
using platform::err;
using platform::Result;
using platform::text::trim;
using records::OpenAlexWorkRaw;

namespace {

// The members asked of the REST interface, enough for everything work_to_metadata reads. Abstract,
// citation count, open_access and locations are not requested, so they are absent from direct
// answers; a new metadata field needs its source member added here as well.
constexpr std::string_view kApiSelect =
    "id,doi,title,display_name,publication_year,primary_location,best_oa_location,authorships,biblio,ids";

// An absent value takes the fallback, and a given one is forced into 1 to max: with a max of 50, 0
// becomes 1 and 60 becomes 50. max must be at least 1, as std::clamp requires.
std::uint32_t clamp_page(std::optional<std::uint32_t> given, std::uint32_t fallback, std::uint32_t max) {
  return std::clamp<std::uint32_t>(given.value_or(fallback), 1, max);
}

}  // namespace

// The proxy's key is "perPage", while the REST interface takes the same number as the parameter
// "per_page".
void write_json(std::string& out, const OpenAlexSearchRequest& v) {
  platform::json::ObjectWriter(out).field("query", v.query).field("perPage", v.per_page).end();
}

std::string openalex_search_url() {
  if (auto v = platform::dotenv::setting("VORELLE_OPENALEX_SEARCH_URL")) return *v;
  return settings::endpoints().openalex_search_proxy;
}

std::string openalex_proxy_error(std::uint16_t status, std::string_view body) {
  std::string out = "OpenAlex proxy HTTP " + std::to_string(status) + ": ";
  auto parsed = platform::json::parse(body);
  if (parsed && parsed->is_object()) {
    // Status 429 with {"error":"quota"} gives "OpenAlex proxy HTTP 429: quota". A body that is not
    // JSON, not an object or has no string there falls through to its raw beginning.
    if (const platform::json::Value* e = parsed->find("error"); e && e->is_string()) return out + e->as_string();
  }
  return out + settings::first_chars(body, 500);
}

std::string doi_from_query(std::string_view query) {
  std::string_view rest = works::strip_doi_resolver_prefixes(trim(query));
  while (rest.starts_with("doi:")) rest.remove_prefix(4);
  // The second trim removes a space the prefix left behind: "doi: 10.1000/x" gives "10.1000/x".
  return std::string(trim(rest));
}

bool looks_like_doi_query(std::string_view query) {
  std::string doi = doi_from_query(query);
  return doi.starts_with("10.") && doi.find('/') != std::string::npos;
}

// Trailing slashes go first, since otherwise the last segment would be empty: "works/w123456/"
// gives "W123456". A query without a slash is taken whole, and the minimum of 7 characters is the
// letter plus six digits.
std::optional<std::string> normalize_openalex_work_id(std::string_view query) {
  std::string_view q = trim(query);
  while (q.ends_with('/')) q.remove_suffix(1);
  std::size_t slash = q.rfind('/');
  std::string_view last = trim(slash == std::string_view::npos ? q : q.substr(slash + 1));
  if (last.size() < 7 || (last[0] != 'W' && last[0] != 'w')) return std::nullopt;
  std::string_view digits = last.substr(1);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return "W" + std::string(digits);
}

Result<std::vector<OpenAlexWorkRaw>> fetch_openalex_proxy_raw(const std::string& query, std::uint32_t per_page) {
  const std::string url = openalex_search_url();
  const std::string body = platform::json::to_json(OpenAlexSearchRequest{query, per_page});
  auto client = settings::service_client(std::chrono::seconds(30), std::chrono::seconds(10));
  if (!client) return client.take_error();
  settings::diagnostic("[OpenAlexSearch] proxy query=" + settings::quoted_prefix(query, 120) +
                       " per_page=" + std::to_string(per_page));
  http::Request request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = body;
  request.max_body_bytes = settings::endpoints().max_answer_bytes;
  auto exchange = client->open(request);
  if (!exchange) return err("OpenAlex proxy request failed: " + exchange.failure().text());
  auto bytes = exchange->read_to_end();
  if (!bytes) return err("OpenAlex proxy read body: " + bytes.failure().text());
  // The body is read before the status is judged because the error text below quotes from it.
  const std::string text = settings::body_text(*bytes);
  const long status = exchange->status();
  if (status < 200 || status > 299) {
    settings::diagnostic("[OpenAlexSearch] proxy HTTP " + http::status_text(status) +
                         " body=" + settings::first_chars(text, 200));
    return err(openalex_proxy_error(static_cast<std::uint16_t>(status), text));
  }
  auto parsed = records::read_works_response(text);
  if (!parsed) return err("OpenAlex proxy parse: " + parsed.error());
  // An answer without "results" is a success with no works, not an error.
  return parsed->results ? std::move(*parsed->results) : std::vector<OpenAlexWorkRaw>{};
}

Result<std::vector<OpenAlexWorkRaw>> fetch_openalex_api_raw(const std::string& query, std::uint32_t per_page) {
  auto client = settings::service_client(std::chrono::seconds(8), std::chrono::seconds(5));
  if (!client) return client.take_error();
  // The work id decides the form of the whole exchange: the path, the parameters and the way the
  // answer is read further down.
  const std::optional<std::string> work_id = normalize_openalex_work_id(query);
  std::string url = settings::endpoints().openalex_api + "/works";
  if (work_id) url += "/" + *work_id;
  std::vector<std::pair<std::string, std::string>> params = {{"select", std::string(kApiSelect)}};
  // A single work is addressed by its path and needs no paging or filter. Otherwise a DOI is
  // matched through the filter "doi:...", and any other text is put in quotes to be searched as a
  // phrase.
  if (!work_id) {
    params.emplace_back("per_page", std::to_string(per_page));
    if (looks_like_doi_query(query))
      params.emplace_back("filter", "doi:" + doi_from_query(query));
    else
      params.emplace_back("search", "\"" + query + "\"");
  }
  if (auto key = platform::dotenv::setting("OPENALEX_API_KEY")) params.emplace_back("api_key", *key);
  settings::append_query(url, params);

  http::Request request;
  request.url = url;
  request.headers = {{"User-Agent", settings::openalex_user_agent()}};
  request.max_body_bytes = settings::endpoints().max_answer_bytes;
  auto exchange = client->open(request);
  if (!exchange) return err("OpenAlex API request failed: " + exchange.failure().text());
  auto bytes = exchange->read_to_end();
  if (!bytes) return err("OpenAlex API read body: " + bytes.failure().text());
  const std::string text = settings::body_text(*bytes);
  const long status = exchange->status();
  if (status < 200 || status > 299)
    return err("OpenAlex API HTTP " + std::to_string(status) + ": " + settings::first_chars(text, 200));
  // A request for one work is answered with the work itself, so it is wrapped in a list of one to
  // fit the common return type. An id that is not found arrives here as an error status and has
  // already returned above.
  if (work_id) {
    auto work = records::read_work(text);
    if (!work) return err("OpenAlex API work parse: " + work.error());
    std::vector<OpenAlexWorkRaw> out;
    out.push_back(std::move(work).value());
    return out;
  }
  auto parsed = records::read_works_response(text);
  if (!parsed) return err("OpenAlex API parse: " + parsed.error());
  return parsed->results ? std::move(*parsed->results) : std::vector<OpenAlexWorkRaw>{};
}

Result<std::vector<works::OpenAlexOaWork>> search_openalex_oa_works(std::string query,
                                                                   std::optional<std::uint32_t> per_page) {
  const std::string q(trim(query));
  if (q.empty()) return std::vector<works::OpenAlexOaWork>{};
  auto raw = fetch_openalex_proxy_raw(q, clamp_page(per_page, 25, 50));
  if (!raw) return raw.take_error();
  // Kept so that the diagnostic can show how many works were dropped for want of a usable PDF
  // address or a title.
  const std::size_t received = raw->size();
  std::vector<works::OpenAlexOaWork> out;
  for (OpenAlexWorkRaw& w : *raw)
    if (auto oa = works::work_to_oa(std::move(w))) out.push_back(std::move(*oa));
  settings::diagnostic("[OpenAlexSearch] raw_results=" + std::to_string(received) +
                       " with_pdf_url=" + std::to_string(out.size()) + " first_title=" +
                       settings::optional_quoted_prefix(out.empty() ? nullptr : &out.front().title, 80));
  return out;
}

Result<std::vector<works::OpenAlexWorkMetadata>> lookup_openalex_work_metadata(std::string query,
                                                                              std::optional<std::uint32_t> per_page) {
  const std::string q(trim(query));
  if (q.empty()) return std::vector<works::OpenAlexWorkMetadata>{};
  const std::uint32_t n = clamp_page(per_page, 5, 10);
  settings::diagnostic("[OpenAlexLookup] query=" + settings::quoted_prefix(q, 120) + " per_page=" + std::to_string(n));
  std::vector<OpenAlexWorkRaw> chosen;
  auto direct = fetch_openalex_api_raw(q, n);
  // The two fallbacks differ in how a proxy failure counts. After a failed direct request it is
  // the command's error, since no source has answered.
  if (!direct) {
    settings::diagnostic("[OpenAlexLookup] API failed: " + direct.error() + "; trying proxy");
    auto proxied = fetch_openalex_proxy_raw(q, n);
    if (!proxied) return proxied.take_error();
    chosen = std::move(proxied).value();
  } else if (!direct->empty()) {
    // A non-empty direct answer is final: the proxy is not asked even if the conversion below
    // drops every work for lack of a title.
    chosen = std::move(direct).value();
  } else {
    // Here the direct request succeeded but found nothing, so a proxy failure is merely logged and
    // the command still succeeds with an empty list.
    auto proxied = fetch_openalex_proxy_raw(q, n);
    if (proxied)
      chosen = std::move(proxied).value();
    else
      settings::diagnostic("[OpenAlexLookup] proxy fallback failed: " + proxied.error());
  }
  std::vector<works::OpenAlexWorkMetadata> out;
  for (OpenAlexWorkRaw& w : chosen)
    if (auto m = works::work_to_metadata(std::move(w))) out.push_back(std::move(*m));
  settings::diagnostic("[OpenAlexLookup] matches=" + std::to_string(out.size()) + " first_title=" +
                       settings::optional_quoted_prefix(out.empty() ? nullptr : &out.front().title, 80));
  return out;
}

}  // namespace scholarly::openalex::search
