#pragma once
// The checks every paper address must pass before the system fetches it:
// web addresses parsed by platform::url as browsers parse them (so that
// "0x7f.1" and "2130706433" are the loopback address they stand for), local
// and private hosts refused as written, and the addresses a host name
// resolves to refused when they are local or private, on every hop of a
// redirect chain. The clients built here connect only to addresses that
// passed, and are handed the address in the parser's normalised form, so
// that what was checked is what is fetched.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.h"
#include "platform/result.h"
#include "platform/url.h"

namespace commands::openalex_search::pdf_url {

// Whether an IP address (text) is one a paper download must never reach:
// loopback, private, link-local, unspecified, broadcast, shared (CGNAT
// 100.64.0.0/10) or IPv4-mapped IPv6. Text that is no address counts as
// refused.
bool is_local_or_private_address(std::string_view ip);

inline constexpr std::string_view kLocalOrPrivate = "Local or private PDF addresses are not allowed";

// The address parsed, or "Invalid PDF URL: {parser's message}",
// "PDF URL must use HTTP or HTTPS", "PDF URL credentials are not allowed",
// "PDF URL has no host", "Local PDF hosts are not allowed" (localhost and
// names under .localhost), "Local or private PDF addresses are not allowed"
// (an IP host that is_local_or_private_address refuses).
platform::Result<platform::url::Url> validate_remote_pdf_url(std::string_view text);

// The address check of the download clients: any refused address among
// those a host resolved to refuses the host with kLocalOrPrivate.
platform::Result<void> check_resolved_pdf_addresses(const std::string& host, const std::vector<std::string>& addresses);

// Follows a redirect while fewer than `limit` addresses were requested in
// the chain and the target passes validate_remote_pdf_url; else the request
// ends with "too many PDF redirects" or the check's text. A limit of 10
// follows at most 9 redirects.
platform::http::RedirectPolicy safe_pdf_redirect_policy(std::size_t limit);

// The options of a paper download client: the total limit per request, the
// redirect policy of that limit, the address check, and the browser-like
// headers paper sites expect.
platform::http::ClientOptions pdf_client_options(std::chrono::milliseconds total, std::size_t redirect_limit);

namespace testing {
// While set, the host written as 127.0.0.1 (and only it; no name that
// resolves there) passes the checks, so that tests can serve papers from a
// loopback server.
void admit_loopback_host(bool admit);
}  // namespace testing

}  // namespace commands::openalex_search::pdf_url
