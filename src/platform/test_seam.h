#pragma once
// A value that a test sets for a while, through a scoped guard of the module
// it changes, and that the module reads cheaply while no test has set it.

#include <atomic>
#include <mutex>
#include <utility>

namespace platform {

template <class T>
class TestSeam {
 public:
  void set(T value) {
    std::lock_guard<std::mutex> lock(m_);
    value_ = std::move(value);
    active_.store(true, std::memory_order_release);
  }
  void clear() {
    std::lock_guard<std::mutex> lock(m_);
    active_.store(false, std::memory_order_release);
  }
  // `f(value)` under the seam's lock while a test has set it, else `otherwise`.
  template <class F, class R>
  R visit(F f, R otherwise) {
    if (!active_.load(std::memory_order_acquire)) return otherwise;
    std::lock_guard<std::mutex> lock(m_);
    if (!active_.load(std::memory_order_relaxed)) return otherwise;
    return f(value_);
  }

 private:
  std::mutex m_;
  std::atomic<bool> active_{false};
  T value_{};
};

}  // namespace platform
