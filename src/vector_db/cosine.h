#pragma once
// The cosine similarity of a query vector and a chunk vector, the one
// computation behind every scored search (in memory, on disk and in the
// hybrid full scan): 32-bit floats, the dot product and the sums of squares
// gathered in one pass over eight running sums each.

#include <span>

namespace vector_db {

class CosineQuery {
 public:
  // The query is read, not copied: it must outlive the object.
  explicit CosineQuery(std::span<const float> query);
  // 0 when the lengths differ, the query is empty, or a sum of squares is 0.
  float score(std::span<const float> chunk) const;

 private:
  std::span<const float> query_;
  float query_sq_ = 0.0f;
};

float cosine(std::span<const float> query, std::span<const float> chunk);

}  // namespace vector_db
