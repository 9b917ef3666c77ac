#pragma once
// A stable merge sort for orders that are not strict weak orders: sorts whose
// comparator counts values that do not compare (NaN) as equal, where
// std::stable_sort's requirements do not hold.

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace utils::stable_merge {

// An item from the right half moves ahead of one from the left only when
// `before(right, left)` holds. It always finishes, whatever `before` answers.
template <class T, class Before>
void stable_merge_sort(std::vector<T>& items, Before before) {
  const std::size_t n = items.size();
  if (n < 2) return;
  std::vector<T> buffer;
  buffer.reserve(n);
  for (std::size_t width = 1; width < n; width *= 2) {
    buffer.clear();
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, n);
      const std::size_t hi = std::min(lo + 2 * width, n);
      std::size_t a = lo, b = mid;
      while (a < mid && b < hi) {
        if (before(items[b], items[a])) buffer.push_back(std::move(items[b++]));
        else buffer.push_back(std::move(items[a++]));
      }
      while (a < mid) buffer.push_back(std::move(items[a++]));
      while (b < hi) buffer.push_back(std::move(items[b++]));
    }
    for (std::size_t i = 0; i < n; ++i) items[i] = std::move(buffer[i]);
  }
}

}  // namespace utils::stable_merge
