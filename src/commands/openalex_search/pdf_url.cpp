#include "commands/openalex_search/pdf_url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "commands/scholarly_settings.h"
#include "platform/text.h"
#include "platform/unicode.h"

namespace commands::openalex_search::pdf_url {

using platform::err;
using platform::Result;
using platform::text::ascii_lower;

namespace {

std::atomic<bool> g_admit_loopback{false};

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
}

std::optional<int> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && is_hex_digit(s[i + 1]) && is_hex_digit(s[i + 2])) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Appends `s`, percent-encoding control characters, bytes above 0x7E and
// the characters `extra` names.
void append_encoded(std::string& out, std::string_view s, std::string_view extra) {
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if (c <= 0x20 || c >= 0x7F || extra.find(static_cast<char>(c)) != std::string_view::npos) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
}

// One part of an IPv4 address as the web parses it: decimal, octal with a
// leading 0, hexadecimal with a leading 0x.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  if (part.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : part) {
    int d;
    if (radix == 16 && is_hex_digit(c))
      d = hex_value(c);
    else if (radix == 10 && is_ascii_digit(c))
      d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7')
      d = c - '0';
    else
      return std::nullopt;
    v = v * radix + d;
    if (v > 0xFFFFFFFFull * 256) return std::nullopt;  // far beyond any valid part
  }
  return v;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Whether the last label of a domain is a number, which makes the web read
// the whole host as an IPv4 address.
bool ends_in_a_number(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         std::all_of(last.begin() + 2, last.end(), is_hex_digit);
}

std::optional<std::uint32_t> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  const std::size_t n = numbers.size();
  if (numbers.back() >= (1ull << (8 * (5 - n)))) return std::nullopt;
  std::uint64_t v = numbers.back();
  for (std::size_t i = 0; i + 1 < n; ++i) v += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(v);
}

std::string ipv4_text(std::uint32_t v) {
  return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 255) + "." + std::to_string((v >> 8) & 255) +
         "." + std::to_string(v & 255);
}

bool forbidden_domain_char(unsigned char c) {
  return c <= 0x20 || c == 0x7F ||
         std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

bool ipv4_refused(std::uint32_t a) {
  auto in = [&](std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
  return a == 0 || a == 0xFFFFFFFFu || in(0x0A000000u, 8) || in(0x7F000000u, 8) || in(0xAC100000u, 12) ||
         in(0xC0A80000u, 16) || in(0xA9FE0000u, 16) || in(0x64400000u, 10);
}

bool ipv6_refused(const unsigned char (&b)[16]) {
  static const unsigned char zero[16] = {0};
  bool first_ten_zero = std::equal(b, b + 10, zero);
  if (std::equal(b, b + 16, zero)) return true;                           // ::
  if (std::equal(b, b + 15, zero) && b[15] == 1) return true;             // ::1
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true;                 // fe80::/10
  if ((b[0] & 0xfe) == 0xfc) return true;                                 // fc00::/7
  if (first_ten_zero && b[10] == 0xff && b[11] == 0xff) return true;      // ::ffff:0:0/96
  return false;
}

bool admitted_loopback(std::string_view host) {
  return g_admit_loopback.load(std::memory_order_acquire) && host == "127.0.0.1";
}

}  // namespace

Result<ParsedUrl> parse_url(std::string_view text) {
  // Surrounding controls and spaces are dropped, tabs and line breaks inside
  // are ignored.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string input;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') input += c;

  std::size_t colon = input.find(':');
  bool scheme_ok = colon != std::string::npos && colon > 0 && is_ascii_alpha(input[0]);
  for (std::size_t i = 1; scheme_ok && i < colon; ++i) {
    char c = input[i];
    scheme_ok = is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
  }
  if (!scheme_ok) return err("relative URL without a base");

  ParsedUrl out;
  out.scheme = ascii_lower(std::string_view(input).substr(0, colon));
  if (!is_special(out.scheme)) {
    out.href = out.scheme + input.substr(colon);
    return out;
  }

  std::string_view rest = std::string_view(input).substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  std::size_t authority_end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view tail = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);

  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    out.has_credentials = !userinfo.empty() && userinfo != ":";
    authority.remove_prefix(at + 1);
  }

  // The port starts at the first ":" outside brackets.
  std::size_t port_colon = std::string_view::npos;
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      port_colon = i;
      break;
    }
  }
  std::string_view host = authority.substr(0, port_colon);
  std::string_view port = port_colon == std::string_view::npos ? std::string_view() : authority.substr(port_colon + 1);
  if (host.empty()) return err("empty host");

  std::optional<long> port_number;
  if (!port.empty()) {
    if (!std::all_of(port.begin(), port.end(), is_ascii_digit) || port.size() > 5) return err("invalid port number");
    long p = std::stol(std::string(port));
    if (p > 65535) return err("invalid port number");
    if (p != default_port(out.scheme)) port_number = p;
  }

  if (host.front() == '[') {
    if (host.size() < 2 || host.back() != ']') return err("invalid IPv6 address");
    std::string inner(host.substr(1, host.size() - 2));
    unsigned char bin[16];
    char buf[INET6_ADDRSTRLEN] = {0};
    if (inet_pton(AF_INET6, inner.c_str(), bin) != 1 || !inet_ntop(AF_INET6, bin, buf, sizeof buf))
      return err("invalid IPv6 address");
    out.host_kind = ParsedUrl::HostKind::Ipv6;
    out.ip = buf;
    out.host = "[" + out.ip + "]";
  } else {
    std::string decoded = percent_decode(host);
    auto ascii = platform::unicode::domain_to_ascii(decoded);
    if (!ascii || ascii->empty()) return err("invalid international domain name");
    for (unsigned char c : *ascii)
      if (forbidden_domain_char(c)) return err("invalid domain character");
    if (ends_in_a_number(*ascii)) {
      auto v4 = parse_ipv4(*ascii);
      if (!v4) return err("invalid IPv4 address");
      out.host_kind = ParsedUrl::HostKind::Ipv4;
      out.ip = ipv4_text(*v4);
      out.host = out.ip;
    } else {
      out.host_kind = ParsedUrl::HostKind::Domain;
      out.host = ascii_lower(*ascii);
    }
  }

  out.href = out.scheme + "://" + out.host;
  if (port_number) out.href += ":" + std::to_string(*port_number);
  std::string_view path = tail.substr(0, tail.find_first_of("?#"));
  std::string_view after_path = tail.substr(path.size());
  std::string_view query = after_path.substr(0, after_path.find('#'));
  if (path.empty()) out.href += '/';
  std::string slashed(path);
  for (char& c : slashed)
    if (c == '\\') c = '/';
  append_encoded(out.href, slashed, "\"<>`{}");
  append_encoded(out.href, query, "\"<>'");
  return out;
}

bool is_local_or_private_address(std::string_view ip) {
  std::string s(ip);
  unsigned char b[16];
  if (inet_pton(AF_INET, s.c_str(), b) == 1)
    return ipv4_refused((std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3]);
  if (inet_pton(AF_INET6, s.c_str(), b) == 1) return ipv6_refused(b);
  return true;
}

Result<ParsedUrl> validate_remote_pdf_url(std::string_view text) {
  auto parsed = parse_url(text);
  if (!parsed) return err("Invalid PDF URL: " + parsed.error());
  if (parsed->scheme != "http" && parsed->scheme != "https") return err("PDF URL must use HTTP or HTTPS");
  if (parsed->has_credentials) return err("PDF URL credentials are not allowed");
  if (parsed->host_kind == ParsedUrl::HostKind::None || parsed->host.empty()) return err("PDF URL has no host");
  if (parsed->host_kind == ParsedUrl::HostKind::Domain) {
    std::string_view h = parsed->host;
    while (h.ends_with('.')) h.remove_suffix(1);
    if (h == "localhost" || h.ends_with(".localhost")) return err("Local PDF hosts are not allowed");
  } else if (!admitted_loopback(parsed->ip) && is_local_or_private_address(parsed->ip)) {
    return err(std::string(kLocalOrPrivate));
  }
  return parsed;
}

Result<void> check_resolved_pdf_addresses(const std::string& host, const std::vector<std::string>& addresses) {
  if (admitted_loopback(host)) return {};
  for (const std::string& a : addresses)
    if (is_local_or_private_address(a)) return err(std::string(kLocalOrPrivate));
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
  commands::scholarly_settings::apply_host_map(o);
  return o;
}

namespace testing {
void admit_loopback_host(bool admit) { g_admit_loopback.store(admit, std::memory_order_release); }
}  // namespace testing

}  // namespace commands::openalex_search::pdf_url
