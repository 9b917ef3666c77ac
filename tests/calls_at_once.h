#pragma once
// Calls released together on threads of their own, for tests of concurrent
// openers and writers.

#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// Calls `fn(0)` to `fn(count - 1)` on threads of their own, released
// together, and answers what each returned (an error text, empty for a
// success), by index.
template <class F>
std::vector<std::string> results_of_calls_at_once(int count, F fn) {
  std::latch start(count);
  std::vector<std::string> results(static_cast<std::size_t>(count));
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      results[static_cast<std::size_t>(i)] = fn(i);
    });
  }
  for (auto& t : threads) t.join();
  return results;
}

}  // namespace testing_support
