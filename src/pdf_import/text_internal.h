#pragma once
// Helpers shared by the page text model's source files.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

#include "pdf_import/text.h"

namespace pdf_import::text::internal {

// The key of a double in the IEEE 754 total order: -NaN < -inf < … < -0 <
// +0 < … < +inf < +NaN.
inline int64_t total_order_key(double d) {
  int64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits ^ static_cast<int64_t>(static_cast<uint64_t>(bits >> 63) >> 1);
}

// The double whose total_order_key is `key` (the mapping is its own inverse).
inline double from_total_order_key(int64_t key) {
  const int64_t bits = key ^ static_cast<int64_t>(static_cast<uint64_t>(key >> 63) >> 1);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

inline bool total_less(double a, double b) { return total_order_key(a) < total_order_key(b); }

// The larger and the smaller of two values where a NaN never wins (as
// std::fmax and std::fmin, without the library call on the hot path).
inline double max_of(double a, double b) { return (b > a || a != a) ? b : a; }
inline double min_of(double a, double b) { return (b < a || a != a) ? b : a; }

// The union of boxes: the first box as it is, each further one widening it
// (a NaN coordinate never wins a comparison; sizes are raised to 0).
class BoxUnion {
 public:
  void add(double x, double y, double width, double height) {
    if (count_++ == 0) {
      first_ = TextBBox{x, y, width, height};
      left_ = x, top_ = y, right_ = x + width, bottom_ = y + height;
      return;
    }
    left_ = min_of(left_, x);
    top_ = min_of(top_, y);
    right_ = max_of(right_, x + width);
    bottom_ = max_of(bottom_, y + height);
  }
  void add(const TextBBox& b) { add(b.x, b.y, b.width, b.height); }
  std::optional<TextBBox> box() const {
    if (count_ == 0) return std::nullopt;
    if (count_ == 1) return first_;
    return TextBBox{left_, top_, max_of(right_ - left_, 0.0), max_of(bottom_ - top_, 0.0)};
  }

 private:
  std::size_t count_ = 0;
  TextBBox first_;
  double left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;
};

}  // namespace pdf_import::text::internal
