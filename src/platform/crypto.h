#pragma once
// SHA-256 digests, fed in pieces or at once, written as 64 lower-case
// hexadecimal digits; BLAKE2b-512 digests; Ed25519 signature checks.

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

// The BLAKE2b digest of 64 bytes (the unkeyed BLAKE2b-512).
std::array<std::uint8_t, 64> blake2b512(std::string_view bytes);

inline constexpr std::size_t kEd25519PublicKeyBytes = 32;
inline constexpr std::size_t kEd25519SignatureBytes = 64;

// Whether `signature` is a valid Ed25519 signature of `message` under
// `public_key` (RFC 8032, the pure form). A key or signature of the wrong
// length is not valid.
bool ed25519_verify(std::span<const std::uint8_t> public_key, std::string_view message,
                    std::span<const std::uint8_t> signature);

}  // namespace platform::crypto
