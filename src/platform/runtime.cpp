#include "platform/runtime.h"

#include "platform/alloc_fault.h"
#include "platform/fs.h"
#include "platform/test_seam.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <system_error>
#include <thread>

namespace platform::runtime {

void name_current_thread(const std::string& name) {
  // Best effort: a name that the system refuses changes nothing.
  pthread_setname_np(pthread_self(), thread_name_for_os(name).c_str());
}

namespace {
constexpr auto kIdleLimit = std::chrono::seconds(30);

// The refusal a test set: the errno to fail with, and how many more threads
// may be created first.
struct Refusal {
  int error = 0;
  std::size_t allowed = 0;
};

TestSeam<Refusal>& refusal() {
  static auto* seam = new TestSeam<Refusal>();
  return *seam;
}

int refused_by_test() {
  return refusal().visit(
      [](Refusal& r) {
        if (r.allowed == 0) return r.error;
        --r.allowed;
        return 0;
      },
      0);
}

void* run_body(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}

// Starts `body` on a new detached thread with a stack of `stack_bytes` (0:
// the platform's default; std::thread cannot choose one, so such a thread is
// made through pthreads). Returns 0, or the errno of the failure (EAGAIN at
// the process's or the system's thread limit).
int start_detached(std::function<void()> body, std::size_t stack_bytes = 0) {
  if (int e = refused_by_test()) return e;
  if (stack_bytes == 0) {
    try {
      std::thread(std::move(body)).detach();
    } catch (const std::system_error& e) {
      return e.code().value();
    } catch (const std::bad_alloc&) {
      return ENOMEM;
    }
    return 0;
  }
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return rc;
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  if (rc == 0) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  std::unique_ptr<std::function<void()>> owned;
  try {
    owned = std::make_unique<std::function<void()>>(std::move(body));
  } catch (const std::bad_alloc&) {
    rc = ENOMEM;
  }
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, run_body, owned.get());
  pthread_attr_destroy(&attr);
  if (rc == 0) owned.release();  // the thread owns it now
  return rc;
}

void report(const std::string& line) { (void)platform::fs::write_all(STDERR_FILENO, line); }

// The pool whose job the calling thread runs, and whether that job holds a
// slot now (it does not while in an off-CPU wait).
thread_local Pool::State* t_pool = nullptr;
thread_local bool t_holds_slot = false;

}  // namespace

struct Pool::State : std::enable_shared_from_this<Pool::State> {
  struct Queued {
    std::function<void()> job;
    std::function<void()> answer_failure;
  };

  std::string name;
  // Written when memory is too short to say what a job threw.
  std::string failure_line;
  std::size_t max_threads = 0;
  std::size_t cpu_slots = 0;
  std::chrono::milliseconds stall_limit{0};
  mutable std::mutex m;
  std::condition_variable cv;
  std::deque<Queued> queue;
  std::size_t threads = 0;
  std::size_t busy = 0;     // threads inside a job, off-CPU ones included
  std::size_t running = 0;  // jobs holding a slot
  bool stopping = false;
  // Slots lent beyond cpu_slots because queued jobs waited while no job
  // started or ended for stall_limit: the running ones may be waiting for
  // them in ways no OffCpu marks. Each job that ends gives one back.
  std::size_t lent = 0;
  std::uint64_t progress = 0;  // jobs started and ended
  bool watching = false;
  std::condition_variable watch_cv;

  std::size_t capacity() const { return cpu_slots == Pool::kUnbounded ? cpu_slots : cpu_slots + lent; }

  // Whether a queued job may start now.
  bool startable_locked() const { return !queue.empty() && running < capacity(); }

  // Makes sure that the jobs that may start now have threads to run them:
  // wakes idle ones, else starts one; and that jobs waiting for a slot are
  // watched. Answers 0, or the errno of a thread that could not be started.
  int staff_locked() {
    if (!queue.empty() && !startable_locked()) watch_locked();
    if (!startable_locked()) return 0;
    const std::size_t wanted = std::min(queue.size(), capacity() - running);
    // Threads not in a job: idle, or started and not yet at their first.
    const std::size_t free = threads - busy;
    if (free >= wanted || threads >= max_threads) {
      cv.notify_one();
      return 0;
    }
    int e = 0;
    try {
      e = start_detached([self = shared_from_this()] { work(self); });
    } catch (const std::bad_alloc&) {
      e = ENOMEM;
    }
    if (e != 0) return e;
    ++threads;
    return 0;
  }

  // Starts the watch over jobs waiting for a slot, unless it runs. Without
  // it (no thread could start) the jobs still get slots as jobs end.
  void watch_locked() noexcept {
    if (watching || stopping) return;
    try {
      if (start_detached([self = shared_from_this()] { watch(self); }) == 0) watching = true;
    } catch (...) {
      // Memory is short: no watch this time.
    }
  }

  // While jobs wait for a slot: when no job has started or ended for
  // stall_limit, lends one more slot.
  static void watch(const std::shared_ptr<State>& s) {
    try {
      name_current_thread(s->name);
    } catch (...) {
      // Unnamed, it watches all the same.
    }
    std::unique_lock<std::mutex> lk(s->m);
    std::uint64_t seen = s->progress;
    while (!s->stopping && !s->queue.empty() && !s->startable_locked()) {
      s->watch_cv.wait_for(lk, s->stall_limit);
      if (s->progress == seen && !s->queue.empty() && !s->startable_locked() && !s->stopping) {
        ++s->lent;
        s->staff_from_worker_locked();
      }
      seen = s->progress;
    }
    s->watching = false;
  }

  // Staffs the queue from a thread of the pool, where a thread that cannot
  // start leaves the job to the running ones.
  void staff_from_worker_locked() noexcept {
    try {
      if (int e = staff_locked(); e != 0)
        report("[runtime] Failed to start a " + name + " thread: " + platform::fs::os_error_text(e) +
               "; the job waits for a running worker\n");
    } catch (...) {
      // Memory is short: the queued jobs wait for this pool's running workers.
    }
  }
};

Pool::Pool(std::string name, std::size_t max_threads, std::size_t cpu_slots, std::chrono::milliseconds stall_limit)
    : state_(std::make_shared<State>()) {
  state_->stall_limit = stall_limit;
  state_->failure_line = "[runtime] a job on " + name + " failed: " + kOutOfMemoryText + "\n";
  state_->name = std::move(name);
  state_->max_threads = max_threads == 0 ? 1 : max_threads;
  state_->cpu_slots = cpu_slots == 0 ? 1 : cpu_slots;
}

Pool::~Pool() {
  std::lock_guard<std::mutex> lock(state_->m);
  state_->stopping = true;
  state_->cv.notify_all();
  state_->watch_cv.notify_all();
}

Result<void> Pool::spawn(std::function<void()> job, std::function<void()> answer_failure) {
  std::shared_ptr<State> s = state_;
  // The lock is held while a worker is created, so that the count never
  // includes a thread that does not exist and concurrent spawns never
  // overshoot the bound; the new worker waits for it before taking a job.
  std::lock_guard<std::mutex> lock(s->m);
  s->queue.push_back({std::move(job), std::move(answer_failure)});
  if (int e = s->staff_locked(); e != 0) {
    const std::string cause = "Failed to start a " + s->name + " thread: " + platform::fs::os_error_text(e);
    if (s->threads > 0) {
      report("[runtime] " + cause + "; the job waits for a running worker\n");
      return {};
    }
    // Nobody would ever take it: the caller learns why instead.
    s->queue.pop_back();
    return err(cause);
  }
  return {};
}

namespace {

// A job threw past its own handling: says so on standard error, without
// allocating when memory is what ran out, and answers whoever waits for it.
void job_failed(const Pool::State& s, const std::function<void()>& answer_failure) noexcept {
  try {
    report("[runtime] a job on " + s.name + " failed: " + exception_text(std::current_exception()) + "\n");
  } catch (...) {
    (void)platform::fs::write_all(STDERR_FILENO, s.failure_line);
  }
  if (!answer_failure) return;
  try {
    answer_failure();
  } catch (...) {
    // It was to allocate nothing; what it threw has nobody left to tell.
  }
}

}  // namespace

void Pool::work(const std::shared_ptr<State>& s) {
  t_pool = s.get();
  try {
    name_current_thread(s->name);
  } catch (...) {
    // Unnamed, the thread works all the same.
  }
  std::unique_lock<std::mutex> lk(s->m);
  for (;;) {
    if (!s->startable_locked()) {
      if (s->stopping && s->queue.empty()) break;
      const bool woke =
          s->cv.wait_for(lk, kIdleLimit, [&] { return s->startable_locked() || s->stopping; });
      if (!woke) break;
      continue;
    }
    State::Queued next = std::move(s->queue.front());
    s->queue.pop_front();
    ++s->busy;
    ++s->running;
    ++s->progress;
    if (!s->queue.empty() && !s->startable_locked()) s->watch_locked();
    t_holds_slot = true;
    lk.unlock();
    {
      // A test switch may take this job's memory away, up to and with the
      // report of its failure.
      alloc_fault::AtPoint fault(s->name);
      try {
        next.job();
      } catch (...) {
        job_failed(*s, next.answer_failure);
      }
      next = {};  // captured state goes outside the lock
    }
    lk.lock();
    t_holds_slot = false;
    --s->busy;
    --s->running;
    ++s->progress;
    if (s->lent > 0) --s->lent;
  }
  --s->threads;
  // Jobs that became startable while this thread decided to end still have
  // a worker.
  s->staff_from_worker_locked();
}

std::size_t Pool::thread_count() const {
  std::lock_guard<std::mutex> lock(state_->m);
  return state_->threads;
}

std::size_t Pool::running() const {
  std::lock_guard<std::mutex> lock(state_->m);
  return state_->running;
}

OffCpu::OffCpu() noexcept {
  // A pool without a bound on its slots has nothing to give.
  if (t_pool == nullptr || !t_holds_slot || t_pool->cpu_slots == Pool::kUnbounded) return;
  pool_ = t_pool;
  std::lock_guard<std::mutex> lock(pool_->m);
  t_holds_slot = false;
  --pool_->running;
  // The slot goes to the next queued job. The state outlives this wait: the
  // thread's loop holds it.
  pool_->staff_from_worker_locked();
}

OffCpu::~OffCpu() {
  if (pool_ == nullptr) return;
  std::lock_guard<std::mutex> lock(pool_->m);
  // Never waits for a slot: the job may hold what queued ones wait for.
  ++pool_->running;
  t_holds_slot = true;
}

std::size_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
  return std::max(1u, std::thread::hardware_concurrency());
}

std::size_t task_pool_slots() { return std::max<std::size_t>(2, usable_cores()); }

namespace {
std::atomic<const char*>& unsound_cause() {
  static std::atomic<const char*> cause{nullptr};
  return cause;
}
}  // namespace

void mark_process_unsound(const char* cause) noexcept {
  const char* none = nullptr;
  unsound_cause().compare_exchange_strong(none, cause);
}

const char* process_unsound_cause() noexcept { return unsound_cause().load(); }

void clear_process_unsound() noexcept { unsound_cause().store(nullptr); }

// Pools are never destroyed: detached workers may still run when the
// process ends.
Pool& task_pool() {
  static Pool* pool = new Pool("task-worker", Pool::kUnbounded, task_pool_slots());
  return *pool;
}

Pool& blocking_pool() {
  static Pool* pool = new Pool("blocking-worker", kBlockingPoolLimit);
  return *pool;
}

std::string thread_name_for_os(const std::string& name) {
  if (name.size() <= 15) return name;
  std::size_t cut = 15;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

std::string exception_text(std::exception_ptr e, std::string_view unknown) {
  if (!e) return std::string(unknown);
  try {
    std::rethrow_exception(e);
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s ? std::string(s) : std::string(unknown);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return std::string(unknown);
  }
}

Result<std::thread> start_scoped_thread(std::function<void()> job) {
  if (int e = refused_by_test()) return err(platform::fs::os_error_text(e));
  try {
    return std::thread(std::move(job));
  } catch (const std::system_error& e) {
    return err(platform::fs::os_error_text(e.code().value()));
  }
}

Result<void> spawn_named(const std::string& name, std::function<void()> job, std::size_t stack_bytes) {
  // Written when memory is too short to say what the job threw.
  std::string failure_line = "[runtime] thread " + name + " failed: " + kOutOfMemoryText + "\n";
  int e = start_detached([name, failure_line = std::move(failure_line), job = std::move(job)]() mutable {
    try {
      name_current_thread(name);
    } catch (...) {
      // Unnamed, the thread works all the same.
    }
    try {
      job();
    } catch (...) {
      try {
        report("[runtime] thread " + name + " failed: " + exception_text(std::current_exception()) + "\n");
      } catch (...) {
        (void)platform::fs::write_all(STDERR_FILENO, failure_line);
      }
    }
  }, stack_bytes);
  if (e != 0) return err(platform::fs::os_error_text(e));
  return {};
}

FairSemaphore::FairSemaphore(std::size_t permits) : available_(permits) {}

FairSemaphore::Permit FairSemaphore::acquire() {
  std::unique_lock<std::mutex> lock(m_);
  const std::uint64_t ticket = next_ticket_++;
  cv_.wait(lock, [&] { return serving_ == ticket && available_ > 0; });
  --available_;
  ++serving_;
  // The next in line may find a permit free as well.
  cv_.notify_all();
  return Permit(this);
}

void FairSemaphore::give_back() {
  std::lock_guard<std::mutex> lock(m_);
  ++available_;
  cv_.notify_all();
}

std::size_t FairSemaphore::available() const {
  std::lock_guard<std::mutex> lock(m_);
  return available_;
}

std::size_t FairSemaphore::waiting() const {
  std::lock_guard<std::mutex> lock(m_);
  return static_cast<std::size_t>(next_ticket_ - serving_);
}

void FairSemaphore::Permit::release() {
  if (owner_ == nullptr) return;
  FairSemaphore* owner = owner_;
  owner_ = nullptr;
  owner->give_back();
}

namespace testing {

ScopedThreadRefusal::ScopedThreadRefusal(int error, std::size_t allowed) { refusal().set({error, allowed}); }

ScopedThreadRefusal::~ScopedThreadRefusal() { refusal().clear(); }

}  // namespace testing

}  // namespace platform::runtime
