#include "platform/runtime.h"

#include "platform/fs.h"
#include "platform/test_seam.h"

#include <pthread.h>
#include <unistd.h>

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
    }
    return 0;
  }
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return rc;
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  if (rc == 0) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, run_body, owned.get());
  pthread_attr_destroy(&attr);
  if (rc == 0) owned.release();  // the thread owns it now
  return rc;
}

void report(const std::string& line) { (void)platform::fs::write_all(STDERR_FILENO, line); }

}  // namespace

struct Pool::State {
  std::string name;
  std::size_t max_threads = 0;
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopping = false;
};

Pool::Pool(std::string name, std::size_t max_threads) : state_(std::make_shared<State>()) {
  state_->name = std::move(name);
  state_->max_threads = max_threads == 0 ? 1 : max_threads;
}

Pool::~Pool() {
  std::lock_guard<std::mutex> lock(state_->m);
  state_->stopping = true;
  state_->cv.notify_all();
}

Result<void> Pool::spawn(std::function<void()> job) {
  std::shared_ptr<State> s = state_;
  // The lock is held while a worker is created, so that the count never
  // includes a thread that does not exist and concurrent spawns never
  // overshoot the bound; the new worker waits for it before taking a job.
  std::lock_guard<std::mutex> lock(s->m);
  s->queue.push_back(std::move(job));
  if (s->idle >= s->queue.size() || s->threads >= s->max_threads) {
    s->cv.notify_one();
    return {};
  }
  if (int e = start_detached([s] { work(s); }); e != 0) {
    const std::string cause = "Failed to start a " + s->name + " thread: " + platform::fs::os_error_text(e);
    if (s->threads > 0) {
      report("[runtime] " + cause + "; the job waits for a running worker\n");
      return {};
    }
    // Nobody would ever take it: the caller learns why instead.
    s->queue.pop_back();
    return err(cause);
  }
  ++s->threads;
  return {};
}

void Pool::work(const std::shared_ptr<State>& s) {
  name_current_thread(s->name);
  std::unique_lock<std::mutex> lk(s->m);
  for (;;) {
    if (s->queue.empty()) {
      ++s->idle;
      bool woke = s->cv.wait_for(lk, kIdleLimit, [&] { return !s->queue.empty() || s->stopping; });
      --s->idle;
      if (!woke || (s->stopping && s->queue.empty())) break;
    }
    auto next = std::move(s->queue.front());
    s->queue.pop_front();
    lk.unlock();
    try {
      next();
    } catch (...) {
      // Nobody waits for this job's outcome (joined jobs catch their own).
      report("[runtime] a job on " + s->name + " failed: " + exception_text(std::current_exception()) + "\n");
    }
    next = nullptr;  // destroy captured state outside the lock
    lk.lock();
  }
  --s->threads;
}

std::size_t Pool::thread_count() const {
  std::lock_guard<std::mutex> lock(state_->m);
  return state_->threads;
}

// Pools are never destroyed: detached workers may still run when the
// process ends.
Pool& task_pool() {
  static Pool* pool = new Pool("task-worker");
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
  int e = start_detached([name, job = std::move(job)]() mutable {
    name_current_thread(name);
    try {
      job();
    } catch (...) {
      report("[runtime] thread " + name + " failed: " + exception_text(std::current_exception()) + "\n");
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
