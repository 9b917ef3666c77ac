#include "commands/openalex_search/pdf_url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>

#include "commands/scholarly_settings.h"

namespace commands::openalex_search::pdf_url {

using platform::err;
using platform::Result;

namespace {

namespace url = platform::url;

std::atomic<bool> g_admit_loopback{false};

bool ipv4_refused(std::uint32_t a) {
  auto in = [&](std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
  return a == 0 || a == 0xFFFFFFFFu || in(0x0A000000u, 8) || in(0x7F000000u, 8) || in(0xAC100000u, 12) ||
         in(0xC0A80000u, 16) || in(0xA9FE0000u, 16) || in(0x64400000u, 10);
}

bool ipv6_refused(const std::array<std::uint16_t, 8>& p) {
  const bool first_five_zero = std::all_of(p.begin(), p.begin() + 5, [](std::uint16_t v) { return v == 0; });
  const bool first_seven_zero = first_five_zero && p[5] == 0 && p[6] == 0;
  if (first_seven_zero && (p[7] == 0 || p[7] == 1)) return true;  // :: and ::1
  if ((p[0] & 0xffc0) == 0xfe80) return true;                      // fe80::/10
  if ((p[0] & 0xfe00) == 0xfc00) return true;                      // fc00::/7
  if (first_five_zero && p[5] == 0xffff) return true;              // ::ffff:0:0/96
  return false;
}

bool loopback_admitted(const url::Host& host) {
  return g_admit_loopback.load(std::memory_order_acquire) && host.kind == url::HostKind::Ipv4 &&
         host.ipv4 == 0x7F000001u;
}

}  // namespace

bool is_local_or_private_address(std::string_view ip) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  std::string s(ip);
  unsigned char b[16];
  if (inet_pton(AF_INET, s.c_str(), b) == 1)
    return ipv4_refused((std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3]);
  if (inet_pton(AF_INET6, s.c_str(), b) == 1) {
    std::array<std::uint16_t, 8> pieces;
    for (std::size_t i = 0; i < 8; ++i) pieces[i] = static_cast<std::uint16_t>((b[2 * i] << 8) | b[2 * i + 1]);
    return ipv6_refused(pieces);
  }
  // Text that neither family parses is refused, so an unexpected format cannot slip past the
  // check.
  return true;
}

Result<url::Url> validate_remote_pdf_url(std::string_view text) {
  auto parsed = url::parse(text);
  if (!parsed) return err("Invalid PDF URL: " + parsed.error());
  if (parsed->scheme != "http" && parsed->scheme != "https") return err("PDF URL must use HTTP or HTTPS");
  if (parsed->includes_credentials()) return err("PDF URL credentials are not allowed");
  if (!parsed->host || parsed->host->kind == url::HostKind::Empty) return err("PDF URL has no host");
  const url::Host& host = *parsed->host;
  if (host.kind == url::HostKind::Domain) {
    // Trailing dots are dropped before the comparison, otherwise "localhost." would not match
    // "localhost". The suffix test keeps its leading dot so that "mylocalhost" is not caught.
    std::string_view h = host.name;
    while (h.ends_with('.')) h.remove_suffix(1);
    if (h == "localhost" || h.ends_with(".localhost")) return err("Local PDF hosts are not allowed");
  } else if (host.kind == url::HostKind::Ipv4 && !loopback_admitted(host) && ipv4_refused(host.ipv4)) {
    return err(std::string(kLocalOrPrivate));
  } else if (host.kind == url::HostKind::Ipv6 && ipv6_refused(host.ipv6)) {
    return err(std::string(kLocalOrPrivate));
  }
  return parsed;
}

Result<void> check_resolved_pdf_addresses(const std::string& host, const std::vector<std::string>& addresses) {
  if (g_admit_loopback.load(std::memory_order_acquire) && host == "127.0.0.1") return {};
  // One refused address refuses the host even if the others are public; an empty list passes.
  for (const std::string& a : addresses)
    if (is_local_or_private_address(a)) return err(std::string(kLocalOrPrivate));
  return {};
}

platform::http::RedirectPolicy safe_pdf_redirect_policy(std::size_t limit) {
  return [limit](const std::string& target, const std::vector<std::string>& visited) -> Result<void> {
    // The count is tested before the target, so a limit of 0 refuses any redirect.
    if (visited.size() >= limit) return err("too many PDF redirects");
    auto checked = validate_remote_pdf_url(target);
    if (!checked) return checked.take_error();
    return {};
  };
}

platform::http::ClientOptions pdf_client_options(std::chrono::milliseconds total, std::size_t redirect_limit) {
  platform::http::ClientOptions o;
  o.limits.total = total;
  o.redirect_policy = safe_pdf_redirect_policy(redirect_limit);
  o.address_check = &check_resolved_pdf_addresses;
  o.default_headers = {
      {"User-Agent",
       "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/122.0.0.0 Safari/537.36"},
      {"Accept", "application/pdf,application/octet-stream;q=0.9,*/*;q=0.8"},
      {"Accept-Language", "en-US,en;q=0.9"},
  };
  commands::scholarly_settings::apply_host_map(o);
  return o;
}

namespace testing {
void admit_loopback_host(bool admit) { g_admit_loopback.store(admit, std::memory_order_release); }
}  // namespace testing

}  // namespace commands::openalex_search::pdf_url
