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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.h"
#include "platform/result.h"
#include "platform/url.h"

namespace scholarly::openalex::pdf_url {

// Whether an IP address (text) is one a paper download must never reach:
// an address of this machine's own interfaces; IPv4 0.0.0.0/8, 10.0.0.0/8,
// 100.64.0.0/10 (shared), 127.0.0.0/8, 169.254.0.0/16, 172.16.0.0/12,
// 192.168.0.0/16, 198.18.0.0/15 (benchmarking), 224.0.0.0/4 (multicast) and
// 240.0.0.0/4 (broadcast included); IPv6 ::, ::1, fe80::/10, fc00::/7 and
// IPv4-mapped ::ffff:0:0/96. IPv6 forms that carry an IPv4 address
// (::a.b.c.d, ::ffff:0:a.b.c.d, 64:ff9b::/96, 2002::/16) are judged by the
// address they carry. Text that is no address counts as refused.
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
// Replaces this machine's interface addresses in the checks; nothing: the
// machine's own again.
void set_own_addresses(std::optional<std::vector<std::string>> addresses);
}  // namespace testing

}  // namespace scholarly::openalex::pdf_url
