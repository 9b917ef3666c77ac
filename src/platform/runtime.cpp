#include "platform/runtime.h"

#include "platform/fs.h"

#include <pthread.h>

#include <deque>
#include <thread>

namespace platform::runtime {

namespace {
constexpr auto kIdleLimit = std::chrono::seconds(30);

void name_current_thread(const std::string& name) {
  // Best effort: a name that the system refuses changes nothing.
  pthread_setname_np(pthread_self(), thread_name_for_os(name).c_str());
}

// std::thread cannot choose its stack size, so a thread with a stack of its
// own is made through pthreads.
struct NamedJob {
  std::string name;
  std::function<void()> job;
};

void* run_named_job(void* arg) {
  std::unique_ptr<NamedJob> named(static_cast<NamedJob*>(arg));
  name_current_thread(named->name);
  named->job();
  return nullptr;
}

Result<void> spawn_with_stack(const std::string& name, std::function<void()> job, std::size_t stack_bytes) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return err(platform::fs::os_error_text(rc));
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  if (rc == 0) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto named = std::make_unique<NamedJob>(NamedJob{name, std::move(job)});
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, run_named_job, named.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return err(platform::fs::os_error_text(rc));
  named.release();  // the thread owns it now
  return {};
}
}  // namespace

struct Pool::State {
  std::string name;
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopping = false;
};

Pool::Pool(std::string name) : state_(std::make_shared<State>()) { state_->name = std::move(name); }

Pool::~Pool() {
  std::lock_guard<std::mutex> lock(state_->m);
  state_->stopping = true;
  state_->cv.notify_all();
}

void Pool::spawn(std::function<void()> job) {
  std::shared_ptr<State> s = state_;
  std::unique_lock<std::mutex> lock(s->m);
  s->queue.push_back(std::move(job));
  if (s->idle >= s->queue.size()) {
    s->cv.notify_one();
    return;
  }
  ++s->threads;
  lock.unlock();
  std::thread([s] {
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
      next();
      next = nullptr;  // destroy captured state outside the lock
      lk.lock();
    }
    --s->threads;
  }).detach();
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
  static Pool* pool = new Pool("blocking-worker");
  return *pool;
}

std::string thread_name_for_os(const std::string& name) {
  if (name.size() <= 15) return name;
  std::size_t cut = 15;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

Result<void> spawn_named(const std::string& name, std::function<void()> job, std::size_t stack_bytes) {
  if (stack_bytes != 0) return spawn_with_stack(name, std::move(job), stack_bytes);
  try {
    std::thread([name, job = std::move(job)]() mutable {
      name_current_thread(name);
      job();
    }).detach();
  } catch (const std::system_error& e) {
    return err(platform::fs::os_error_text(e.code().value()));
  }
  return {};
}

}  // namespace platform::runtime
