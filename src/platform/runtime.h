#pragma once
// Threads of the system: the growing task pool, the growing blocking pool,
// the main-thread queue, named threads and one-shot channels.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/result.h"

namespace platform::runtime {

// A pool whose workers grow with demand: a job never waits for another job
// to finish (some wait for minutes). Idle workers end after a while.
class Pool {
 public:
  explicit Pool(std::string name);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  void spawn(std::function<void()> job);
  std::size_t thread_count() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The shared asynchronous task pool and the blocking pool, created on first use.
Pool& task_pool();
Pool& blocking_pool();

// The stack size of threads that run deeply nested work (the application
// context's construction, PDF jobs): 8 MiB.
inline constexpr std::size_t kLargeStackBytes = 8 * 1024 * 1024;

// Runs `job` on a new detached thread named `name` (cut to 15 bytes, the
// Linux limit; a name never makes the job fail), with a stack of
// `stack_bytes` (0: the platform's default). Fails only when the thread
// cannot be created, with the operating system's cause.
Result<void> spawn_named(const std::string& name, std::function<void()> job, std::size_t stack_bytes = 0);

// Cuts a thread name to at most 15 bytes on a UTF-8 character boundary.
std::string thread_name_for_os(const std::string& name);

// A one-shot channel: the sender sets the value once; the receiver waits,
// optionally with a time limit. Either side may be dropped first.
template <class T>
class OneShot {
 public:
  OneShot() : s_(std::make_shared<S>()) {}
  // Returns false if a value was already sent.
  bool send(T value) const {
    std::lock_guard<std::mutex> lock(s_->m);
    if (s_->value) return false;
    s_->value.emplace(std::move(value));
    s_->cv.notify_all();
    return true;
  }
  T wait() const {
    std::unique_lock<std::mutex> lock(s_->m);
    s_->cv.wait(lock, [&] { return s_->value.has_value(); });
    return *s_->value;
  }
  std::optional<T> wait_for(std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(s_->m);
    if (!s_->cv.wait_for(lock, limit, [&] { return s_->value.has_value(); })) return std::nullopt;
    return *s_->value;
  }

 private:
  struct S {
    std::mutex m;
    std::condition_variable cv;
    std::optional<T> value;
  };
  std::shared_ptr<S> s_;
};

// Runs `job` on the blocking pool and waits for its value.
template <class F>
auto run_blocking(F job) -> decltype(job()) {
  using R = decltype(job());
  OneShot<std::shared_ptr<R>> done;
  blocking_pool().spawn([done, job = std::move(job)]() mutable {
    done.send(std::make_shared<R>(job()));
  });
  return std::move(*done.wait());
}

}  // namespace platform::runtime
