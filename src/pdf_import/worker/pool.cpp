#include "pdf_import/worker/pool.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "pdf_import/worker/dispatch.h"
#include "pdf_import/worker/server.h"
#include "platform/alloc_fault.h"
#include "platform/process.h"
#include "platform/runtime.h"
#include "utils/pdf.h"

namespace pdf_import::worker::pool {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using platform::err;
using platform::Result;
using namespace std::chrono_literals;

class Ticket {
 public:
  virtual ~Ticket() = default;
  virtual Outcome wait() = 0;
  virtual void cancel() = 0;
};

Outcome Handle::wait() const { return t_->wait(); }
void Handle::cancel() const { t_->cancel(); }

namespace {

constexpr std::size_t kMostWorkers = 64;
constexpr auto kIdleLimit = 60s;
// How often a waiting job looks at its cancellation check.
constexpr auto kCancelPoll = 100ms;

// A whole number of a setting, or nothing when unset or not one.
std::optional<std::uint64_t> number_setting(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  std::uint64_t n = 0;
  const char* end = v + std::strlen(v);
  auto [at, ec] = std::from_chars(v, end, n);
  if (ec != std::errc() || at != end) return std::nullopt;
  return n;
}

// The job's limit, within the test cap when one is set.
std::chrono::nanoseconds effective_limit(std::chrono::nanoseconds limit) {
  if (auto cap = number_setting("VORELLE_TEST_PDF_JOB_LIMIT_MS"); cap && *cap > 0)
    limit = std::min<std::chrono::nanoseconds>(limit, std::chrono::milliseconds(*cap));
  return std::max(limit, std::chrono::nanoseconds(0));
}

std::chrono::milliseconds idle_limit() {
  if (auto ms = number_setting("VORELLE_TEST_PDF_WORKER_IDLE_MS"); ms && *ms > 0)
    return std::chrono::milliseconds(*ms);
  return kIdleLimit;
}

Outcome cancelled_outcome() { return Outcome{Outcome::Kind::Cancelled, {}, {}, 0}; }

Outcome timed_out(std::chrono::nanoseconds limit) {
  return Outcome{Outcome::Kind::TimedOut, {}, {}, utils::pdf::timeout_seconds(limit)};
}

// The outcome of a reply.
Outcome outcome_of(protocol::Reply reply, std::chrono::nanoseconds limit) {
  switch (reply.outcome) {
    case protocol::Outcome::Value:
      return Outcome{Outcome::Kind::Value, {}, std::move(reply.value), 0};
    case protocol::Outcome::Failed:
      return Outcome{Outcome::Kind::Failed, std::move(reply.text), {}, 0};
    case protocol::Outcome::Panicked:
      return Outcome{Outcome::Kind::Panicked, std::move(reply.text), {}, 0};
    case protocol::Outcome::TimedOut:
      break;
  }
  return timed_out(limit);
}

protocol::Request request_of(const Job& job, std::chrono::nanoseconds limit) {
  protocol::Request q;
  q.kind = job.kind;
  q.limit_ms = static_cast<std::uint64_t>(std::chrono::ceil<std::chrono::milliseconds>(limit).count());
  q.path = job.path;
  q.page = job.page;
  q.width_px = job.width_px;
  q.output_dir = job.output_dir;
  q.document_id = job.document_id;
  q.figure_mode = job.figure_mode;
  q.seeds = job.seeds;
  q.figure_records = job.figure_records;
  q.surroundings = protocol::current_surroundings();
  return q;
}

// ------------------------------------------------------------ jobs in this process

// A job on a named thread of this program (no workers): it cannot be
// stopped, so at its limit or on cancellation the caller stops waiting and
// the job runs on until it ends or reaches its own deadline.
class InProcessTicket final : public Ticket {
 public:
  InProcessTicket(Job job, std::chrono::nanoseconds limit) : job_(std::move(job)), limit_(limit) {
    deadline_ = Clock::now() + limit;
    auto started = utils::pdf::start_pdf_work(
        dispatch::job_thread_name(job_.kind),
        [q = request_of(job_, limit), deadline = deadline_]() -> Result<protocol::Reply> {
          return dispatch::run(q, deadline);
        });
    if (started) {
      channel_ = std::move(started).value();
    } else {
      result_ = Outcome{Outcome::Kind::SpawnFailed, started.error(), {}, 0};
    }
  }

  Outcome wait() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (result_) return *result_;
    result_ = await();
    return *result_;
  }

  void cancel() override { cancel_requested_.store(true); }

 private:
  using Message = utils::pdf::detail::WorkMessage<protocol::Reply>;

  Outcome await() {
    // A wait on the job's thread, whose work is its own.
    platform::runtime::OffCpu off;
    for (;;) {
      if (cancel_requested_.load() || (job_.cancelled && job_.cancelled())) return cancelled_outcome();
      const auto left = deadline_ - Clock::now();
      if (left <= Clock::duration::zero()) return timed_out(limit_);
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(left);
      if (job_.cancelled) wait = std::min<std::chrono::milliseconds>(wait, kCancelPoll);
      if (std::optional<Message> m = channel_->wait_for(wait)) {
        switch (m->kind) {
          case Message::Kind::Value:
            return outcome_of(std::move(*m->value), limit_);
          case Message::Kind::Failed:
            return Outcome{Outcome::Kind::Failed, std::move(m->text), {}, 0};
          case Message::Kind::Panicked:
            return Outcome{Outcome::Kind::Panicked, std::move(m->text), {}, 0};
          case Message::Kind::Disconnected:
            return Outcome{Outcome::Kind::SpawnFailed, "worker thread disconnected without result", {}, 0};
        }
      }
    }
  }

  Job job_;
  std::chrono::nanoseconds limit_;
  Clock::time_point deadline_;
  std::optional<platform::runtime::OneShot<Message>> channel_;
  std::atomic<bool> cancel_requested_{false};
  std::mutex mutex_;
  std::optional<Outcome> result_;
};

// ------------------------------------------------------------ worker processes

// The program a worker runs: this one when its entry serves PDF workers,
// else (a test or benchmark program of the core) the `vorelle` beside it.
Result<std::string> worker_program() {
  if (server::program_serves_workers()) return std::string("/proc/self/exe");
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    fs::path sibling = self.parent_path() / "vorelle";
    if (fs::is_regular_file(sibling, ec) && ::access(sibling.c_str(), X_OK) == 0) return sibling.string();
  }
  return err("no PDF worker program: this program does not serve PDF workers and no vorelle lies beside it");
}

// One worker process and its two pipes, owned by one runner thread.
class WorkerProcess {
 public:
  // Whether it can take a job: started, not ended, and not retired.
  bool running() { return child_ && !retired_ && !child_->has_ended(); }
  int pid() const { return child_ ? child_->pid() : -1; }
  // The jobs it was sent since it started.
  std::size_t jobs_served() const { return served_; }
  void count_job() { ++served_; }
  // It takes no further job (its state is in doubt); the next start ends it.
  void retire() noexcept { retired_ = true; }

  Result<void> start() {
    end();
    served_ = 0;
    retired_ = false;
    auto program = worker_program();
    if (!program) return program.take_error();
    platform::process::Command cmd;
    cmd.argv = {program.value(), server::kWorkerArgument, std::to_string(::getpid())};
    cmd.stdin_pipe = true;
    cmd.stdout_mode = platform::process::Output::Pipe;
    cmd.stderr_mode = platform::process::Output::Inherit;
    cmd.own_process_group = true;
    auto child = platform::process::Child::spawn(cmd);
    if (!child) return child.take_error();
    to_ = child.value().take_stdin();
    from_ = child.value().take_stdout();
    child_.emplace(std::move(child).value());
    return {};
  }

  Result<void> send(const std::string& frame) { return protocol::write_frame(to_, frame); }
  platform::process::PipeEnd& replies() { return from_; }

  // After the worker's output ended: collects it and says how it ended.
  std::string lost() {
    std::string text = "PDF worker ended";
    if (child_) {
      std::optional<platform::process::Finished> f = child_->wait_for(std::chrono::milliseconds(2000));
      platform::process::Finished done = f ? std::move(*f) : child_->kill();
      text = worker_ended_text(done.status.signal, done.killed ? -1 : done.status.code);
    }
    end();
    return text;
  }

  // Kills the worker (its process group) and collects it.
  void end() {
    to_.close();
    from_.close();
    if (child_) {
      (void)child_->kill();
      child_.reset();
    }
  }

 private:
  std::optional<platform::process::Child> child_;
  platform::process::PipeEnd to_, from_;
  std::size_t served_ = 0;
  bool retired_ = false;
};

struct PoolJob {
  Job job;
  std::chrono::nanoseconds limit{0};
  enum class State { Queued, Running, Done } state = State::Queued;
  bool cancel_requested = false;
  Outcome outcome;
  // The outcome when the program's own memory runs out while it runs the
  // job, made while there is memory.
  Outcome lost{Outcome::Kind::Panicked, platform::runtime::kOutOfMemoryText, {}, 0};
  std::condition_variable done;
};

// How one run of a job in a worker ended.
struct Attempt {
  Outcome outcome;
  // The worker took the blame: it ended under the job, answered nonsense,
  // or said it became unsound during it (so even a value it answered may
  // lack what a failed allocation dropped). In a worker that had served
  // other jobs that may be their doing, not this job's.
  bool worker_failed = false;
};

class Pool {
 public:
  static Pool& instance() {
    static Pool* p = new Pool();  // never destroyed: its threads may outlive static destruction
    return *p;
  }

  std::shared_ptr<PoolJob> submit(Job job, std::chrono::nanoseconds limit, std::size_t workers) {
    auto pj = std::make_shared<PoolJob>();
    pj->job = std::move(job);
    pj->limit = limit;
    std::unique_lock<std::mutex> lock(m_);
    limit_now_ = workers;
    if (pj->job.kind == protocol::JobKind::CoverOcrText) {
      // A cover OCR decides a title that every later PDF of an import waits
      // behind to be stored: it goes before the queued reading ahead.
      auto first_other = std::find_if(queue_.begin(), queue_.end(),
                                      [](const auto& q) { return q->job.kind != protocol::JobKind::CoverOcrText; });
      queue_.insert(first_other, pj);
    } else {
      queue_.push_back(pj);
    }
    if (idle_ >= queue_.size()) {
      work_.notify_one();
      return pj;
    }
    if (runners_ < workers) {
      ++runners_;
      Result<void> started = err(platform::runtime::kOutOfMemoryText);
      try {
        started = platform::runtime::spawn_named("pdf-pool", [this] { runner(); });
      } catch (...) {
        // Memory is short: no runner was started.
      }
      if (!started) {
        --runners_;
        if (runners_ == 0) {  // nobody will ever take it
          queue_.erase(std::find(queue_.begin(), queue_.end(), pj));
          finish_locked(*pj, Outcome{Outcome::Kind::SpawnFailed, started.error(), {}, 0});
        }
        return pj;
      }
    }
    work_.notify_one();
    return pj;
  }

  Outcome wait(const std::shared_ptr<PoolJob>& pj) {
    // A wait on a worker process, not on this processor.
    platform::runtime::OffCpu off;
    std::unique_lock<std::mutex> lock(m_);
    while (pj->state != PoolJob::State::Done) {
      if (!pj->job.cancelled) {
        pj->done.wait(lock);
        continue;
      }
      pj->done.wait_for(lock, kCancelPoll);
      if (pj->state != PoolJob::State::Queued) continue;
      lock.unlock();
      const bool gone = pj->job.cancelled();
      lock.lock();
      if (gone) cancel_locked(*pj);
    }
    return pj->outcome;
  }

  void cancel(const std::shared_ptr<PoolJob>& pj) {
    std::lock_guard<std::mutex> lock(m_);
    cancel_locked(*pj);
  }

  testing::Snapshot snapshot() {
    std::lock_guard<std::mutex> lock(m_);
    testing::Snapshot s;
    s.worker_pids.assign(pids_.begin(), pids_.end());
    s.queued = queue_.size();
    return s;
  }

 private:
  Pool() = default;

  // The first outcome stands: a job that has ended keeps its answer.
  void finish_locked(PoolJob& pj, Outcome outcome) {
    if (pj.state == PoolJob::State::Done) return;
    pj.outcome = std::move(outcome);
    pj.state = PoolJob::State::Done;
    pj.done.notify_all();
  }

  void finish(PoolJob& pj, Outcome outcome) {
    std::lock_guard<std::mutex> lock(m_);
    finish_locked(pj, std::move(outcome));
  }

  void cancel_locked(PoolJob& pj) {
    if (pj.state == PoolJob::State::Queued) {
      auto it = std::find_if(queue_.begin(), queue_.end(), [&](const auto& q) { return q.get() == &pj; });
      if (it != queue_.end()) queue_.erase(it);
      finish_locked(pj, cancelled_outcome());
    } else if (pj.state == PoolJob::State::Running) {
      pj.cancel_requested = true;  // its runner ends the worker within kCancelPoll
    }
  }

  bool cancel_requested(PoolJob& pj) {
    {
      std::lock_guard<std::mutex> lock(m_);
      if (pj.cancel_requested) return true;
    }
    return pj.job.cancelled && pj.job.cancelled();
  }

  void track(int pid, bool alive) {
    std::lock_guard<std::mutex> lock(m_);
    if (alive) {
      pids_.insert(pid);
    } else {
      pids_.erase(pid);
    }
  }

  // A runner thread: takes jobs in order and runs each in its worker, until
  // it has been idle for the idle limit or the pool has more runners than it
  // may.
  void runner() {
    WorkerProcess worker;
    std::unique_lock<std::mutex> lock(m_);
    bool handed_back = false;
    for (;;) {
      ++idle_;
      const bool woken =
          work_.wait_for(lock, idle_limit(), [&] { return !queue_.empty() || runners_ > limit_now_; });
      --idle_;
      if (runners_ > limit_now_) {
        work_.notify_all();  // the runners that stay look at the queue again
        break;
      }
      if (queue_.empty()) {
        if (!woken) break;
        continue;
      }
      std::shared_ptr<PoolJob> pj = std::move(queue_.front());
      queue_.pop_front();
      pj->state = PoolJob::State::Running;
      lock.unlock();
      {
        // A test switch may take this job's memory away, up to and with the
        // answer of its failure.
        platform::alloc_fault::AtPoint fault("pdf-pool");
        try {
          handed_back = run(pj, worker);
        } catch (...) {
          lost(*pj, worker);
        }
      }
      lock.lock();
      if (handed_back) break;
    }
    if (!handed_back) --runners_;
    lock.unlock();
    const int pid = worker.pid();
    try {
      worker.end();
    } catch (...) {
      // Its process group was killed before the collection failed.
    }
    if (pid > 0) track(pid, false);
  }

  // The runner's own work on a job failed (the program out of memory):
  // the job is answered all the same, and its worker, which may hold half a
  // request, takes no other.
  void lost(PoolJob& pj, WorkerProcess& worker) noexcept {
    worker.retire();
    try {
      finish(pj, Outcome{Outcome::Kind::Panicked, platform::runtime::exception_text(std::current_exception()), {}, 0});
    } catch (...) {
      finish(pj, std::move(pj.lost));
    }
    try {
      drop(worker);
    } catch (...) {
      // Retired, it is ended when this runner next starts one.
    }
  }

  // Kills the worker and forgets it.
  void drop(WorkerProcess& worker) {
    const int pid = worker.pid();
    worker.end();
    if (pid > 0) track(pid, false);
  }

  // Runs the job in this runner's worker. Answers true when the job went
  // back to the front of the queue instead and this runner has left the
  // pool: its worker could not be started (at the system's process limit)
  // while other runners, whose workers may take the job, remain.
  //
  // A worker that failed under a job after serving others may have been
  // left broken by one of them (memory they took, state a library lost): the
  // job then runs once more in a new worker, and only a failure there is its
  // own.
  bool run(const std::shared_ptr<PoolJob>& job, WorkerProcess& worker) {
    PoolJob& pj = *job;
    for (bool retried = false;; retried = true) {
      if (cancel_requested(pj)) {
        finish(pj, cancelled_outcome());
        return false;
      }
      if (!worker.running()) {
        drop(worker);
        if (auto started = worker.start(); !started) {
          std::lock_guard<std::mutex> lock(m_);
          if (runners_ > 1 && !pj.cancel_requested) {
            --runners_;
            pj.state = PoolJob::State::Queued;
            queue_.push_front(job);
            work_.notify_all();
            return true;
          }
          finish_locked(pj, Outcome{Outcome::Kind::SpawnFailed, started.error(), {}, 0});
          return false;
        }
        track(worker.pid(), true);
      }
      const bool fresh = worker.jobs_served() == 0;
      Attempt attempt = run_in(pj, worker);
      if (attempt.worker_failed && !fresh && !retried) continue;
      finish(pj, std::move(attempt.outcome));
      return false;
    }
  }

  // One run of the job in the worker. A worker that ended, timed out,
  // answered nonsense, threw, or says it is unsound is ended here: it takes
  // no other job.
  Attempt run_in(PoolJob& pj, WorkerProcess& worker) {
    auto worker_lost = [&] {
      const int pid = worker.pid();
      std::string why = worker.lost();
      track(pid, false);
      return Attempt{Outcome{Outcome::Kind::Panicked, std::move(why), {}, 0}, true};
    };
    worker.count_job();
    if (auto sent = worker.send(protocol::encode_request(request_of(pj.job, pj.limit))); !sent) return worker_lost();
    // The limit runs from here: the worker has the job.
    const auto deadline = Clock::now() + pj.limit;
    protocol::FrameReader reader(worker.replies(), protocol::kMaxReplyBytes);
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        drop(worker);
        return Attempt{timed_out(pj.limit), false};
      }
      switch (reader.read(std::min<std::chrono::milliseconds>(left, kCancelPoll))) {
        case protocol::FrameReader::Status::Frame: {
          auto reply = protocol::decode_reply(reader.header(), reader.payload());
          if (!reply || (reply.value().outcome == protocol::Outcome::Value && reply.value().kind != pj.job.kind)) {
            drop(worker);
            return Attempt{Outcome{Outcome::Kind::Panicked,
                                   "PDF worker sent a malformed reply: " +
                                       (reply ? std::string("the answer of another job") : reply.error()),
                                   {}, 0},
                           true};
          }
          const protocol::Reply& r = reply.value();
          // A job that threw or stopped at its deadline may have left the
          // worker's libraries in any state.
          const bool retire =
              r.retire || r.outcome == protocol::Outcome::Panicked || r.outcome == protocol::Outcome::TimedOut;
          const bool blamed = retire && r.outcome != protocol::Outcome::TimedOut;
          if (retire) drop(worker);
          return Attempt{outcome_of(std::move(reply).value(), pj.limit), blamed};
        }
        case protocol::FrameReader::Status::End:
        case protocol::FrameReader::Status::Failed:
          return worker_lost();
        case protocol::FrameReader::Status::Waiting:
          if (cancel_requested(pj)) {
            drop(worker);
            return Attempt{cancelled_outcome(), false};
          }
          break;
      }
    }
  }

  std::mutex m_;
  std::condition_variable work_;
  std::deque<std::shared_ptr<PoolJob>> queue_;
  std::size_t runners_ = 0, idle_ = 0;
  std::size_t limit_now_ = 0;  // the worker limit the last submit saw
  std::set<int> pids_;
};

class PoolTicket final : public Ticket {
 public:
  explicit PoolTicket(std::shared_ptr<PoolJob> pj) : pj_(std::move(pj)) {}
  Outcome wait() override { return Pool::instance().wait(pj_); }
  void cancel() override { Pool::instance().cancel(pj_); }

 private:
  std::shared_ptr<PoolJob> pj_;
};

}  // namespace

std::size_t worker_limit() {
  if (auto n = number_setting("VORELLE_PDF_WORKERS")) return static_cast<std::size_t>(std::min<std::uint64_t>(*n, kMostWorkers));
  return std::min<std::size_t>(platform::runtime::usable_cores(), 8);
}

std::string worker_ended_text(int signal, int exit_code) {
  if (signal > 0) return "PDF worker ended: " + platform::process::signal_name(signal);
  if (exit_code >= 0) return "PDF worker ended: exit status " + std::to_string(exit_code);
  return "PDF worker ended";
}

Handle submit(Job job) {
  const std::chrono::nanoseconds limit = effective_limit(job.limit);
  const std::size_t workers = worker_limit();
  if (workers == 0) return Handle(std::make_shared<InProcessTicket>(std::move(job), limit));
  return Handle(std::make_shared<PoolTicket>(Pool::instance().submit(std::move(job), limit, workers)));
}

testing::Snapshot testing::snapshot() { return Pool::instance().snapshot(); }

}  // namespace pdf_import::worker::pool
