#pragma once
// URLs as browsers read them: the WHATWG URL Standard's parser and
// serialiser, so that what the system checks (scheme, credentials, host) is
// what a browser or an HTTP client will act on.
//
// The parser takes absolute URLs, or relative ones against a base (a
// redirect's Location). For the special schemes (http, https, ws, wss, ftp,
// file) "\" counts as "/", hosts go through IDNA (UTS #46 via ICU, so
// "BÜCHER.example" becomes "xn--bcher-kva.example"), hosts that end in a
// number are IPv4 addresses in any of their historical forms ("0x7f.1",
// "2130706433"), IPv6 literals are normalised, the scheme's default port is
// dropped, "." and ".." path segments are resolved and characters outside
// each component's set are percent-encoded. Other schemes are parsed by the
// same rules for non-special URLs (opaque hosts and paths).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform::url {

enum class HostKind {
  Domain,  // an ASCII domain, lower-case, IDNA-encoded
  Ipv4,
  Ipv6,
  Opaque,  // the host of a non-special URL, percent-encoded as given
  Empty,   // "file:///x" and non-special URLs with "//" but no host
};

struct Host {
  HostKind kind = HostKind::Empty;
  std::string name;                        // Domain and Opaque
  std::uint32_t ipv4 = 0;                  // Ipv4: the address as one number
  std::array<std::uint16_t, 8> ipv6{};     // Ipv6: the eight pieces

  // "example.com", "10.0.0.1", "[2001:db8::1]", "".
  std::string serialize() const;
};

struct Url {
  std::string scheme;    // lower-case, without ":"
  std::string username;  // percent-encoded
  std::string password;  // percent-encoded
  std::optional<Host> host;           // absent: the URL has no authority
  std::optional<std::uint16_t> port;  // absent: none given, or the scheme's default
  // The path: segments (each percent-encoded), or one opaque text for
  // non-special URLs without "/" after the scheme ("mailto:a@b").
  std::vector<std::string> segments;
  std::optional<std::string> opaque_path;
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  // http, https, ws, wss, ftp or file.
  bool is_special() const;
  bool includes_credentials() const { return !username.empty() || !password.empty(); }
  // The host serialised; empty without a host.
  std::string hostname() const;
  // The port given, else the scheme's default port (absent for schemes without one).
  std::optional<std::uint16_t> port_or_default() const;
  // "/a/b" for segments, or the opaque path.
  std::string pathname() const;
  // The whole URL in its normalised form.
  std::string href() const;
};

// The default port of a special scheme (http 80, https 443, ws 80, wss 443,
// ftp 21); absent for file and every other scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Parses `input` (UTF-8) as an absolute URL. Leading and trailing C0
// controls and spaces are dropped, tabs and line breaks inside ignored. The
// error is a short cause: "relative URL without a base", "empty host",
// "invalid port number", "invalid international domain name",
// "invalid domain character", "invalid IPv4 address", "invalid IPv6 address",
// "invalid credentials".
Result<Url> parse(std::string_view input);

// Parses `input` as a URL relative to `base` (an absolute URL may be given
// too; it then stands alone).
Result<Url> parse(std::string_view input, const Url& base);

}  // namespace platform::url
