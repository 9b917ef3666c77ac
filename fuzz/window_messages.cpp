// What the window reads from outside: the page's bridge messages, the
// frames of the bridge socket, and the update manifest, versions, keys and
// signatures fetched over the network. None may crash.

#include <string>

#include "fuzz_support.h"
#include "shell/bridge_wire.h"
#include "shell/window_bridge.h"
#include "shell/window_update.h"

namespace bridge = shell::window;
namespace update = shell::window::update;
using fuzz_support::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz_support::text(data, size);
  const std::string key = "k0123456789abcdef";
  (void)bridge::parse_call(input, key);
  {
    // Frames as the socket delivers them: each one read writes back to the
    // very bytes it came from, and reading never passes the end.
    const std::string bytes(input);
    std::size_t at = 0;
    bool bad = false;
    while (auto f = bridge::bridge_socket::take_frame(bytes, at, bad)) {
      check(at <= bytes.size(), "a frame read past the end");
      std::string again;
      bridge::bridge_socket::append_frame(again, f->seq, f->kind, f->bytes);
      check(bytes.compare(at - again.size(), again.size(), again) == 0, "a frame does not write back to its bytes");
    }
  }
  (void)update::parse_manifest(input, update::platform_key());
  if (auto v = update::parse_version(input); v.ok()) check(update::compare_versions(*v, *v) == 0, "a version differs from itself");
  const auto [first, second] = fuzz_support::split_at_nul(input);
  if (auto k = update::parse_public_key(first); k.ok()) (void)update::verify_signature(*k, "data", second);
  return 0;
}
