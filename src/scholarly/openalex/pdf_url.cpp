#include "scholarly/openalex/pdf_url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "scholarly/settings.h"

namespace scholarly::openalex::pdf_url {

using platform::err;
using platform::Result;

namespace {

namespace url = platform::url;

std::atomic<bool> g_admit_loopback{false};

std::mutex g_own_m;
std::optional<std::vector<std::string>> g_own_override;

using Ipv6 = std::array<std::uint16_t, 8>;

std::optional<std::uint32_t> parse_ipv4(const std::string& text) {
  unsigned char b[4];
  if (inet_pton(AF_INET, text.c_str(), b) != 1) return std::nullopt;
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

std::optional<Ipv6> parse_ipv6(const std::string& text) {
  unsigned char b[16];
  if (inet_pton(AF_INET6, text.c_str(), b) != 1) return std::nullopt;
  Ipv6 pieces;
  for (std::size_t i = 0; i < 8; ++i) pieces[i] = static_cast<std::uint16_t>((b[2 * i] << 8) | b[2 * i + 1]);
  return pieces;
}

// The addresses of this machine's own interfaces: a server reached through
// any of them is this machine, whatever the address looks like.
struct OwnAddresses {
  std::vector<std::uint32_t> v4;
  std::vector<Ipv6> v6;
};

OwnAddresses own_addresses() {
  std::optional<std::vector<std::string>> texts;
  {
    std::lock_guard<std::mutex> lock(g_own_m);
    texts = g_own_override;
  }
  if (!texts) texts = platform::http::local_interface_addresses();
  OwnAddresses own;
  for (const std::string& t : *texts) {
    if (auto a = parse_ipv4(t)) own.v4.push_back(*a);
    if (auto a = parse_ipv6(t)) own.v6.push_back(*a);
  }
  return own;
}

bool ipv4_refused(std::uint32_t a, const OwnAddresses& own) {
  auto in = [&](std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
  return in(0x00000000u, 8) ||   // "this network", 0.0.0.0 included
         in(0x0A000000u, 8) ||   // private
         in(0x64400000u, 10) ||  // shared (CGNAT)
         in(0x7F000000u, 8) ||   // loopback
         in(0xA9FE0000u, 16) ||  // link-local
         in(0xAC100000u, 12) ||  // private
         in(0xC0A80000u, 16) ||  // private
         in(0xC6120000u, 15) ||  // benchmarking
         in(0xE0000000u, 4) ||   // multicast
         in(0xF0000000u, 4) ||   // reserved, broadcast included
         std::find(own.v4.begin(), own.v4.end(), a) != own.v4.end();
}

// The IPv4 address an IPv6 address carries and that a connection to it
// reaches: IPv4-compatible (::a.b.c.d), IPv4-translated (::ffff:0:a.b.c.d),
// NAT64 (64:ff9b::/96) and 6to4 (2002::/16).
std::optional<std::uint32_t> carried_ipv4(const Ipv6& p) {
  auto zero = [&](std::size_t from, std::size_t to) {
    return std::all_of(p.begin() + static_cast<std::ptrdiff_t>(from), p.begin() + static_cast<std::ptrdiff_t>(to),
                       [](std::uint16_t v) { return v == 0; });
  };
  auto low = [&] { return (std::uint32_t{p[6]} << 16) | p[7]; };
  if (zero(0, 6)) return low();
  if (zero(0, 4) && p[4] == 0xffff && p[5] == 0) return low();
  if (p[0] == 0x64 && p[1] == 0xff9b && zero(2, 6)) return low();
  if (p[0] == 0x2002) return (std::uint32_t{p[1]} << 16) | p[2];
  return std::nullopt;
}

bool ipv6_refused(const Ipv6& p, const OwnAddresses& own) {
  const bool first_five_zero = std::all_of(p.begin(), p.begin() + 5, [](std::uint16_t v) { return v == 0; });
  if (first_five_zero && p[5] == 0xffff) return true;  // IPv4-mapped, ::ffff:0:0/96
  if (auto inside = carried_ipv4(p)) return ipv4_refused(*inside, own);
  if ((p[0] & 0xffc0) == 0xfe80) return true;  // fe80::/10
  if ((p[0] & 0xfe00) == 0xfc00) return true;  // fc00::/7
  return std::find(own.v6.begin(), own.v6.end(), p) != own.v6.end();
}

// Text that is no IP address counts as refused.
bool address_refused(std::string_view ip, const OwnAddresses& own) {
  const std::string s(ip);
  if (auto a = parse_ipv4(s)) return ipv4_refused(*a, own);
  if (auto a = parse_ipv6(s)) return ipv6_refused(*a, own);
  return true;
}

bool loopback_admitted(const url::Host& host) {
  return g_admit_loopback.load(std::memory_order_acquire) && host.kind == url::HostKind::Ipv4 &&
         host.ipv4 == 0x7F000001u;
}

}  // namespace

bool is_local_or_private_address(std::string_view ip) { return address_refused(ip, own_addresses()); }

Result<url::Url> validate_remote_pdf_url(std::string_view text) {
  auto parsed = url::parse(text);
  if (!parsed) return err("Invalid PDF URL: " + parsed.error());
  if (parsed->scheme != "http" && parsed->scheme != "https") return err("PDF URL must use HTTP or HTTPS");
  if (parsed->includes_credentials()) return err("PDF URL credentials are not allowed");
  if (!parsed->host || parsed->host->kind == url::HostKind::Empty) return err("PDF URL has no host");
  const url::Host& host = *parsed->host;
  if (host.kind == url::HostKind::Domain) {
    std::string_view h = host.name;
    while (h.ends_with('.')) h.remove_suffix(1);
    if (h == "localhost" || h.ends_with(".localhost")) return err("Local PDF hosts are not allowed");
  } else if (host.kind == url::HostKind::Ipv4 && !loopback_admitted(host) && ipv4_refused(host.ipv4, own_addresses())) {
    return err(std::string(kLocalOrPrivate));
  } else if (host.kind == url::HostKind::Ipv6 && ipv6_refused(host.ipv6, own_addresses())) {
    return err(std::string(kLocalOrPrivate));
  }
  return parsed;
}

Result<void> check_resolved_pdf_addresses(const std::string& host, const std::vector<std::string>& addresses) {
  if (g_admit_loopback.load(std::memory_order_acquire) && host == "127.0.0.1") return {};
  const OwnAddresses own = own_addresses();
  for (const std::string& a : addresses)
    if (address_refused(a, own)) return err(std::string(kLocalOrPrivate));
  return {};
}

platform::http::RedirectPolicy safe_pdf_redirect_policy(std::size_t limit) {
  return [limit](const std::string& target, const std::vector<std::string>& visited) -> Result<void> {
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
  scholarly::settings::apply_host_map(o);
  return o;
}

namespace testing {
void admit_loopback_host(bool admit) { g_admit_loopback.store(admit, std::memory_order_release); }

void set_own_addresses(std::optional<std::vector<std::string>> addresses) {
  std::lock_guard<std::mutex> lock(g_own_m);
  g_own_override = std::move(addresses);
}
}  // namespace testing

}  // namespace scholarly::openalex::pdf_url
