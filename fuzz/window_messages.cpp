// What the window reads from outside: the page's bridge messages, and the
// update manifest, versions, keys and signatures fetched over the network.
// None may crash.

#include <string>

#include "fuzz_support.h"
#include "shell/window_bridge.h"
#include "shell/window_update.h"

namespace bridge = shell::window;
namespace update = shell::window::update;
using fuzz_support::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz_support::text(data, size);
  const std::string key = "k0123456789abcdef";
  (void)bridge::parse_call(input, key);
  (void)update::parse_manifest(input, update::platform_key());
  if (auto v = update::parse_version(input); v.ok()) check(update::compare_versions(*v, *v) == 0, "a version differs from itself");
  const auto [first, second] = fuzz_support::split_at_nul(input);
  if (auto k = update::parse_public_key(first); k.ok()) (void)update::verify_signature(*k, "data", second);
  return 0;
}
