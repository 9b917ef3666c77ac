#include "vector_db/cosine.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace vector_db {

namespace {

constexpr std::size_t kLanes = 8;

// Four floats in one register; two of them make the eight running sums.
typedef float Lanes4 __attribute__((vector_size(16)));

Lanes4 load4(const float* p) {
  Lanes4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// ((s0 + s4) + (s1 + s5)) + ((s2 + s6) + (s3 + s7))
float fold(Lanes4 low, Lanes4 high, const float (&tail)[kLanes]) {
  float lanes[kLanes];
  std::memcpy(lanes, &low, sizeof low);
  std::memcpy(lanes + 4, &high, sizeof high);
  for (std::size_t k = 0; k < kLanes; ++k) lanes[k] += tail[k];
  return ((lanes[0] + lanes[4]) + (lanes[1] + lanes[5])) + ((lanes[2] + lanes[6]) + (lanes[3] + lanes[7]));
}

// The dot product of a and b and the sum of squares of b, in one pass:
// element i goes to running sum i mod 8.
void dot_and_square(std::span<const float> a, std::span<const float> b, float& dot, float& b_sq) {
  Lanes4 d0 = {}, d1 = {}, s0 = {}, s1 = {};
  const std::size_t n = a.size();
  const std::size_t whole = n - n % kLanes;
  const float* pa = a.data();
  const float* pb = b.data();
  for (std::size_t i = 0; i < whole; i += kLanes) {
    const Lanes4 a0 = load4(pa + i), a1 = load4(pa + i + 4);
    const Lanes4 b0 = load4(pb + i), b1 = load4(pb + i + 4);
    d0 += a0 * b0;
    d1 += a1 * b1;
    s0 += b0 * b0;
    s1 += b1 * b1;
  }
  float dt[kLanes] = {}, st[kLanes] = {};
  for (std::size_t i = whole; i < n; ++i) {
    dt[i - whole] = pa[i] * pb[i];
    st[i - whole] = pb[i] * pb[i];
  }
  dot = fold(d0, d1, dt);
  b_sq = fold(s0, s1, st);
}

}  // namespace

CosineQuery::CosineQuery(std::span<const float> query) : query_(query) {
  float unused = 0.0f;
  dot_and_square(query, query, unused, query_sq_);
}

float CosineQuery::score(std::span<const float> chunk) const {
  if (chunk.size() != query_.size() || query_.empty()) return 0.0f;
  float dot = 0.0f, chunk_sq = 0.0f;
  dot_and_square(query_, chunk, dot, chunk_sq);
  if (query_sq_ == 0.0f || chunk_sq == 0.0f) return 0.0f;
  return dot / (std::sqrt(query_sq_) * std::sqrt(chunk_sq));
}

float cosine(std::span<const float> query, std::span<const float> chunk) { return CosineQuery(query).score(chunk); }

}  // namespace vector_db
