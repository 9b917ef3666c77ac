#pragma once
// Threads of the system: the task pool, whose CPU work is bounded by the
// cores, the bounded blocking pool, named threads, one-shot channels and the
// join of a job run on a pool.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>

#include "platform/result.h"

namespace platform::runtime {

// A pool of threads for jobs. It starts a thread when a job finds none free
// and ends one that has been idle for a while, within two bounds:
// - `max_threads`: the most threads at once; beyond it, jobs queue.
// - `cpu_slots`: the most jobs that run at once. A job that waits on
//   something outside the processor (the network, a child process, a PDF
//   worker, another job: see OffCpu) gives its slot to the next queued job
//   while it waits, and takes it back without waiting when it resumes (for
//   a moment the pool may then run more jobs than it has slots). So CPU work
//   never runs on more of the pool's threads than it has slots, however many
//   calls come at once, while a call that waits for minutes holds no slot
//   and makes no other job wait. A wait that no OffCpu marks (a lock, a
//   sleep) keeps its slot; should queued jobs wait while no job starts or
//   ends for `stall_limit`, the pool lends one slot more (given back when a
//   job ends), so jobs that wait for queued ones never wait for ever.
//
// A job that throws does not end the process: the worker writes what it
// threw to standard error, answers the job's `answer_failure` when it has
// one, and goes on with the next job. Memory may be short then: when even
// that report cannot be made, a line made with the pool is written instead.
// Callers that need the outcome join the job (run_blocking and the like
// below).
//
// A worker that cannot be created (a process at its thread limit) never
// aborts the process: when a worker is running, the job stays queued for it;
// when none is, spawn fails with the system's cause and the job is dropped.
class Pool {
 public:
  static constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

  static constexpr std::chrono::milliseconds kStallLimit{500};

  explicit Pool(std::string name, std::size_t max_threads = kUnbounded, std::size_t cpu_slots = kUnbounded,
                std::chrono::milliseconds stall_limit = kStallLimit);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Queues `job` and makes sure a worker will run it. Fails, with
  // "Failed to start a NAME thread: CAUSE", only when no worker runs and
  // none can be created. `answer_failure`, when given, runs on the worker
  // when the job throws: it tells whoever waits for the job, and must do so
  // without allocating (what it sends is made beforehand).
  Result<void> spawn(std::function<void()> job, std::function<void()> answer_failure = {});
  // Workers that exist now (created and not yet ended).
  std::size_t thread_count() const;
  // Jobs running now that hold a slot (not in an off-CPU wait).
  std::size_t running() const;

  struct State;

 private:
  static void work(const std::shared_ptr<State>& s);
  std::shared_ptr<State> state_;
};

// Marks, while alive, a wait of the calling thread on something outside the
// processor: the network, a child process, a PDF worker, another job. On a
// thread of a pool with CPU slots the job gives up its slot meanwhile (see
// Pool); anywhere else it does nothing. Guards nest; only the outermost one
// counts.
class OffCpu {
 public:
  OffCpu() noexcept;
  ~OffCpu();
  OffCpu(const OffCpu&) = delete;
  OffCpu& operator=(const OffCpu&) = delete;

 private:
  Pool::State* pool_ = nullptr;
};

// The most workers the blocking pool runs at once; further jobs queue.
inline constexpr std::size_t kBlockingPoolLimit = 512;

// The processors this process may run on (its affinity mask), at least 1.
std::size_t usable_cores();

// The jobs the task pool runs at once: the usable cores, at least 2.
std::size_t task_pool_slots();

// The shared asynchronous task pool, whose jobs run at most
// task_pool_slots() at once (a task waiting on the network, a child
// process, a PDF job or another job gives its slot up meanwhile: tasks wait
// for minutes, and a pool of fixed threads would starve), and the blocking
// pool (at most kBlockingPoolLimit workers), created on first use.
Pool& task_pool();
Pool& blocking_pool();

// The text a failure is answered with when memory is too short to describe
// it: what a std::bad_alloc says of itself.
inline constexpr const char* kOutOfMemoryText = "std::bad_alloc";

// For a process that runs one job after another (a PDF worker): a library it
// called failed in a way that may have left the process unsound (an
// allocation failed, an exception came out of the library). Such a process
// takes no further job. `cause` must be a text that lives for ever.
void mark_process_unsound(const char* cause) noexcept;
// The first cause marked since the process started or the last clear, or
// nullptr.
const char* process_unsound_cause() noexcept;
void clear_process_unsound() noexcept;

// The stack size of threads that run deeply nested work (the application
// context's construction, PDF jobs): 8 MiB.
inline constexpr std::size_t kLargeStackBytes = 8 * 1024 * 1024;

// Runs `job` on a new detached thread named `name` (cut to 15 bytes, the
// Linux limit; a name never makes the job fail), with a stack of
// `stack_bytes` (0: the platform's default). Fails only when the thread
// cannot be created, with the operating system's cause.
Result<void> spawn_named(const std::string& name, std::function<void()> job, std::size_t stack_bytes = 0);

// Runs `job` on a new joinable thread that the caller must join. Fails only
// when the thread cannot be created, with the operating system's cause.
Result<std::thread> start_scoped_thread(std::function<void()> job);

// Cuts a thread name to at most 15 bytes on a UTF-8 character boundary.
std::string thread_name_for_os(const std::string& name);
// Names the calling thread (cut as above).
void name_current_thread(const std::string& name);

// The text of a caught exception: what() of a std::exception, a thrown
// std::string or C string itself, else `unknown`.
std::string exception_text(std::exception_ptr e, std::string_view unknown = "unknown exception");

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
  // A wait for whoever sends: off the processor (see OffCpu).
  T wait() const {
    OffCpu off;
    std::unique_lock<std::mutex> lock(s_->m);
    s_->cv.wait(lock, [&] { return s_->value.has_value(); });
    return *s_->value;
  }
  std::optional<T> wait_for(std::chrono::milliseconds limit) const {
    OffCpu off;
    std::unique_lock<std::mutex> lock(s_->m);
    if (!s_->cv.wait_for(lock, limit, [&] { return s_->value.has_value(); })) return std::nullopt;
    return *s_->value;
  }
  // Waits and moves the value out, for the one receiver of a large value
  // (an answer of many megabytes is not copied); a later wait finds what
  // the move left.
  T take() const {
    std::unique_lock<std::mutex> lock(s_->m);
    s_->cv.wait(lock, [&] { return s_->value.has_value(); });
    return std::move(*s_->value);
  }

 private:
  struct S {
    std::mutex m;
    std::condition_variable cv;
    std::optional<T> value;
  };
  std::shared_ptr<S> s_;
};

// ------------------------------------------------------------------ joins
//
// A joined job answers its value, or why it could not be joined: the text
// of what it threw, or the pool's "Failed to start ..." when no thread could
// run it. A job left behind by a time limit finishes unobserved.

template <class F>
using JobValue = std::invoke_result_t<F&>;

// Queues `job` on `pool`; the channel receives its outcome.
template <class F>
OneShot<std::shared_ptr<Result<JobValue<F>>>> start_joinable(Pool& pool, F job) {
  using R = JobValue<F>;
  using Outcome = std::shared_ptr<Result<R>>;
  OneShot<Outcome> done;
  auto owned = std::make_shared<F>(std::move(job));  // jobs may be move-only
  // The answer for when memory is too short even to describe the job's
  // failure, made while there is memory.
  Outcome lost = std::make_shared<Result<R>>(err(std::string(kOutOfMemoryText)));
  Result<void> queued = pool.spawn(
      [done, owned, lost] {
        try {
          if constexpr (std::is_void_v<R>) {
            (*owned)();
            done.send(std::make_shared<Result<R>>());
          } else {
            done.send(std::make_shared<Result<R>>((*owned)()));
          }
        } catch (...) {
          try {
            done.send(std::make_shared<Result<R>>(err(exception_text(std::current_exception()))));
          } catch (...) {
            done.send(lost);
          }
        }
      },
      [done, lost] { done.send(lost); });
  if (!queued) done.send(std::make_shared<Result<R>>(queued.take_error()));
  return done;
}

// Runs `job` on `pool` and waits for it.
template <class F>
Result<JobValue<F>> join_on(Pool& pool, F job) {
  return std::move(*start_joinable(pool, std::move(job)).wait());
}

// Runs `job` on `pool` and waits for it at most `limit`: nothing when the
// limit passed first.
template <class F>
std::optional<Result<JobValue<F>>> join_on_within(Pool& pool, F job, std::chrono::milliseconds limit) {
  auto outcome = start_joinable(pool, std::move(job)).wait_for(limit);
  if (!outcome) return std::nullopt;
  return std::move(**outcome);
}

// The same on the blocking pool.
template <class F>
Result<JobValue<F>> run_blocking(F job) {
  return join_on(blocking_pool(), std::move(job));
}

template <class F>
std::optional<Result<JobValue<F>>> run_blocking_within(F job, std::chrono::milliseconds limit) {
  return join_on_within(blocking_pool(), std::move(job), limit);
}

// ------------------------------------------------------------ semaphore

// A counting semaphore that serves waiters in arrival order: a caller that
// came later never takes a permit while an earlier one still waits, so a
// steady stream of callers cannot starve anybody. A task waiting for a
// permit keeps its CPU slot (permits guard CPU work, whose holders never
// wait for a queued task), so the task pool's bound also bounds how many
// threads wait here.
class FairSemaphore {
 public:
  explicit FairSemaphore(std::size_t permits);
  FairSemaphore(const FairSemaphore&) = delete;
  FairSemaphore& operator=(const FairSemaphore&) = delete;

  // One held permit, given back when the Permit is destroyed (or released
  // earlier); moving hands it on.
  class Permit {
   public:
    Permit() = default;
    Permit(Permit&& o) noexcept : owner_(o.owner_) { o.owner_ = nullptr; }
    Permit& operator=(Permit&& o) noexcept {
      if (this != &o) {
        release();
        owner_ = o.owner_;
        o.owner_ = nullptr;
      }
      return *this;
    }
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { release(); }
    void release();
    bool held() const { return owner_ != nullptr; }

   private:
    friend class FairSemaphore;
    explicit Permit(FairSemaphore* owner) : owner_(owner) {}
    FairSemaphore* owner_ = nullptr;
  };

  // Waits for a permit, behind every caller that asked earlier.
  Permit acquire();
  // Permits free now, and callers waiting now.
  std::size_t available() const;
  std::size_t waiting() const;

 private:
  void give_back();
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::size_t available_;
  std::uint64_t next_ticket_ = 0;  // handed to the next caller
  std::uint64_t serving_ = 0;      // the ticket whose turn it is
};

// ------------------------------------------------------------ test seams

namespace testing {
// While alive, creating a pool worker or a named thread fails with `error`
// (an errno value such as EAGAIN) once `allowed` more threads have been
// created, as in a process at its thread limit.
class ScopedThreadRefusal {
 public:
  explicit ScopedThreadRefusal(int error, std::size_t allowed = 0);
  ~ScopedThreadRefusal();
  ScopedThreadRefusal(const ScopedThreadRefusal&) = delete;
  ScopedThreadRefusal& operator=(const ScopedThreadRefusal&) = delete;
};
}  // namespace testing

}  // namespace platform::runtime
