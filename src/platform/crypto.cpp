/*
 * Wraps OpenSSL's EVP interface for hashing and signature checks. A Sha256 owns one context,
 * initialised on construction and again after each digest, so one object can hash several messages
 * in turn. Failed hash initialisation throws, while the signature check answers false whether the
 * signature is wrong or OpenSSL could not do the check.
 */
#include "platform/crypto.h"

#include <openssl/evp.h>

#include <new>
#include <stdexcept>

namespace platform::crypto {

struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
  State() : ctx(EVP_MD_CTX_new()) {
    if (ctx == nullptr) throw std::bad_alloc();
    restart();
  }
  ~State() { EVP_MD_CTX_free(ctx); }
  void restart() {
    if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) throw std::runtime_error("SHA-256 init failed");
  }
};

Sha256::Sha256() : s_(std::make_unique<State>()) {}
// Defaulted here, where State is complete, as unique_ptr needs in order to delete it. A moved-from
// object has no state and must not be fed or finished until it is assigned to again.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::byte> bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(s_->ctx, bytes.data(), bytes.size());
}

void Sha256::update(std::string_view bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(s_->ctx, bytes.data(), bytes.size());
}

std::array<std::uint8_t, 32> Sha256::finish() {
  std::array<std::uint8_t, 32> out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(s_->ctx, out.data(), &len);
  // A finalised context takes no more data until it is initialised again.
  s_->restart();
  return out;
}

std::string Sha256::finish_hex() {
  auto d = finish();
  return to_hex(d);
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.finish_hex();
}

std::array<std::uint8_t, 64> blake2b512(std::string_view bytes) {
  std::array<std::uint8_t, 64> out{};
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, EVP_blake2b512(), nullptr) != 1)
    throw std::runtime_error("BLAKE2b-512 failed");
  return out;
}

bool ed25519_verify(std::span<const std::uint8_t> public_key, std::string_view message,
                    std::span<const std::uint8_t> signature) {
  if (public_key.size() != kEd25519PublicKeyBytes || signature.size() != kEd25519SignatureBytes) return false;
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size());
  if (key == nullptr) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 hashes the message itself, so no digest is named and the message goes in whole, in one
  // call. Only a result of 1 means valid; OpenSSL also reports errors with negative values.
  bool valid = ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
               EVP_DigestVerify(ctx, signature.data(), signature.size(),
                                reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  // Accepts null, so a failed allocation needs no path of its own.
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return valid;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // High half first: 0xA5 gives "a5".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xf]);
  }
  return out;
}

}  // namespace platform::crypto
