#include "platform/uuid.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <random>

namespace platform::uuid {

namespace {

// Fills `out` from the kernel's random pool. getrandom blocks only until the
// pool is first initialised and may return short reads on signals; a kernel
// without the call (or a sandbox that refuses it) falls back to the standard
// library's non-deterministic device, which also reads the kernel's pool.
void fill_random(std::array<std::uint8_t, 16>& out) {
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  if (got == out.size()) return;
  std::random_device device;
  for (std::size_t i = got; i < out.size(); i += 4) {
    const std::uint32_t word = device();
    for (std::size_t k = 0; k < 4 && i + k < out.size(); ++k) {
      out[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
    }
  }
}

std::string to_text(const std::array<std::uint8_t, 16>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(kHex[bytes[i] >> 4]);
    s.push_back(kHex[bytes[i] & 0x0f]);
  }
  return s;
}

}  // namespace

std::string new_v4() {
  std::array<std::uint8_t, 16> b{};
  fill_random(b);
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return to_text(b);
}

}  // namespace platform::uuid
