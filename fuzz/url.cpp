// URLs as the system checks them before it opens or fetches them: no input
// may crash the parser, and a parsed URL's normalised form parses again to
// the same form (what was checked is what a browser or client acts on),
// alone and against a base. The input is the URL, then after a NUL byte an
// optional base.

#include <string>

#include "fuzz_support.h"
#include "platform/url.h"

namespace url = platform::url;
using fuzz_support::check;

namespace {

void stable(const url::Url& u) {
  const std::string href = u.href();
  auto again = url::parse(href);
  check(again.ok(), "a URL's normalised form does not parse");
  check(again->href() == href, "a URL's normalised form is not stable");
  check(again->hostname() == u.hostname() && again->port_or_default() == u.port_or_default() &&
            again->scheme == u.scheme && again->includes_credentials() == u.includes_credentials(),
        "a URL's normalised form names another host, port, scheme or credentials");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto [input, base_text] = fuzz_support::split_at_nul(fuzz_support::text(data, size));
  auto alone = url::parse(input);
  if (alone) stable(*alone);
  auto base = url::parse(base_text.empty() ? std::string_view("https://u:p@example.com:8080/a/b/c?q#f") : base_text);
  if (!base) return 0;
  auto relative = url::parse(input, *base);
  if (relative) stable(*relative);
  return 0;
}
