#pragma once
// SHA-256 digests, fed in pieces or at once, written as 64 lower-case
// hexadecimal digits.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace platform::crypto {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const std::byte> bytes);
  void update(std::string_view bytes);

  // The digest of everything fed so far; the object starts over afterwards.
  std::array<std::uint8_t, 32> finish();
  std::string finish_hex();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

std::string sha256_hex(std::string_view bytes);

// Lower-case hexadecimal digits of the bytes, two per byte.
std::string to_hex(std::span<const std::uint8_t> bytes);

}  // namespace platform::crypto
