#include <cmath>
#include <cstring>

#include "embedding/embedding.h"

namespace embedding {

namespace {

inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0 = 0x736f6d6570736575ull;  // keys are zero, so the
  std::uint64_t v1 = 0x646f72616e646f6dull;  // initial state is the
  std::uint64_t v2 = 0x6c7967656e657261ull;  // bare constants
  std::uint64_t v3 = 0x7465646279746573ull;

  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void compress(std::uint64_t m) {
    v3 ^= m;
    round();  // one compression round
    v0 ^= m;
  }
  std::uint64_t finish() {
    v2 ^= 0xff;
    round();  // three finalization rounds
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
  }
};

inline std::uint64_t load_le(const unsigned char* p, std::size_t n) {
  std::uint64_t m = 0;
  for (std::size_t i = 0; i < n; ++i) m |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return m;
}

// The 8-byte message needs no loop: one block, then the length block.
inline std::uint64_t siphash13_u64(std::uint64_t x) {
  SipState s;
  s.compress(x);
  s.compress(static_cast<std::uint64_t>(8) << 56);
  return s.finish();
}

}  // namespace

std::uint64_t siphash13(const void* data, std::size_t len) {
  const auto* p = static_cast<const unsigned char*>(data);
  SipState s;
  std::size_t whole = len - len % 8;
  for (std::size_t i = 0; i < whole; i += 8) s.compress(load_le(p + i, 8));
  std::uint64_t last = (static_cast<std::uint64_t>(len & 0xff) << 56) | load_le(p + whole, len - whole);
  s.compress(last);
  return s.finish();
}

std::vector<float> create_word_embedding(std::uint32_t token_id, std::size_t dim) {
  unsigned char id_bytes[4] = {static_cast<unsigned char>(token_id), static_cast<unsigned char>(token_id >> 8),
                               static_cast<unsigned char>(token_id >> 16), static_cast<unsigned char>(token_id >> 24)};
  const std::uint64_t seed = siphash13(id_bytes, 4);
  const std::uint64_t base = seed * 31u;  // wraps modulo 2^64
  std::vector<float> values(dim);
  // 2^-64 is exact in single precision, so converting h and then scaling
  // rounds once, to nearest with ties to even.
  const float scale = std::ldexp(1.0f, -64);
  for (std::size_t i = 0; i < dim; ++i) {
    const std::uint64_t h = siphash13_u64(base + static_cast<std::uint64_t>(i));
    float v = static_cast<float>(h) * scale;
    v = v + -0.5f;
    v = v * 2.0f;
    values[i] = v;
  }
  float sum = -0.0f;
  for (std::size_t i = 0; i < dim; ++i) {
    const float sq = values[i] * values[i];
    sum = sum + sq;
  }
  if (sum > 0.0f) {
    const float norm = std::sqrt(sum);
    for (float& v : values) v = v / norm;
  }
  return values;
}

}  // namespace embedding
