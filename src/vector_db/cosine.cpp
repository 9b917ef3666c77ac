#include "vector_db/cosine.h"

#include <cmath>
#include <cstddef>

namespace vector_db {

namespace {

constexpr std::size_t kLanes = 8;

float fold(const float (&v)[kLanes]) {
  return ((v[0] + v[4]) + (v[1] + v[5])) + ((v[2] + v[6]) + (v[3] + v[7]));
}

// The dot product of a and b and the sum of squares of b, in one pass.
void dot_and_square(std::span<const float> a, std::span<const float> b, float& dot, float& b_sq) {
  float d[kLanes] = {}, s[kLanes] = {};
  const std::size_t n = a.size();
  const std::size_t whole = n - n % kLanes;
  const float* pa = a.data();
  const float* pb = b.data();
  for (std::size_t i = 0; i < whole; i += kLanes) {
    for (std::size_t k = 0; k < kLanes; ++k) {
      d[k] += pa[i + k] * pb[i + k];
      s[k] += pb[i + k] * pb[i + k];
    }
  }
  for (std::size_t i = whole; i < n; ++i) {
    d[i - whole] += pa[i] * pb[i];
    s[i - whole] += pb[i] * pb[i];
  }
  dot = fold(d);
  b_sq = fold(s);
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
