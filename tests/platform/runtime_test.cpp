// The pools: what a throwing job, the bound and a thread that cannot be
// created do to a caller.

#include "platform/runtime.h"

#include <gtest/gtest.h>

#include "platform/alloc_fault.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#include <atomic>

namespace {

using namespace std::chrono_literals;
namespace rt = platform::runtime;

constexpr auto kLimit = 60s;  // generous: the machine may be loaded

const std::string kAgain = "Resource temporarily unavailable (os error 11)";

// A gate jobs wait at, counting how many wait and how many got through.
class Gate {
 public:
  void pass() {
    std::unique_lock<std::mutex> lock(m_);
    ++waiting_;
    most_waiting_ = std::max(most_waiting_, waiting_);
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
    --waiting_;
    ++passed_;
    cv_.notify_all();
  }
  void open() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  bool wait_waiting(int n) {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, kLimit, [&] { return waiting_ >= n; });
  }
  bool wait_passed(int n) {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, kLimit, [&] { return passed_ >= n; });
  }
  int most_waiting() {
    std::lock_guard<std::mutex> lock(m_);
    return most_waiting_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
  int waiting_ = 0, most_waiting_ = 0, passed_ = 0;
};

TEST(Joins, AnswerTheValueOrWhatTheJobThrew) {
  struct Case {
    const char* name;
    std::function<int()> job;
    std::string result;  // the value, or the error text
  } cases[] = {
      {"value", [] { return 7; }, "7"},
      {"std::exception", []() -> int { throw std::runtime_error("worker died"); }, "worker died"},
      {"thrown text", []() -> int { throw std::string("plain text"); }, "plain text"},
      {"thrown C string", []() -> int { throw "c text"; }, "c text"},
      {"anything else", []() -> int { throw 42; }, "unknown exception"},
  };
  for (const auto& c : cases) {
    platform::Result<int> joined = rt::run_blocking(c.job);
    EXPECT_EQ(joined ? std::to_string(*joined) : joined.error(), c.result) << c.name;
    auto within = rt::run_blocking_within(c.job, std::chrono::milliseconds(kLimit));
    ASSERT_TRUE(within.has_value()) << c.name;
    EXPECT_EQ(*within ? std::to_string(**within) : within->error(), c.result) << c.name;
  }
  // A job of no value and a job whose own result failed: the join itself holds.
  EXPECT_TRUE(rt::run_blocking([] {}).ok());
  auto inner = rt::run_blocking([]() -> platform::Result<int> { return platform::err("own failure"); });
  ASSERT_TRUE(inner.ok());
  EXPECT_EQ(inner->error(), "own failure");
}

// Nobody joins a plain spawned job: what it threw goes to standard error and
// the worker takes the next job.
TEST(Pools, AThrowingJobLeavesTheWorkerRunning) {
  rt::Pool pool("one-worker", 1);
  rt::OneShot<bool> next_ran;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(pool.spawn([] { throw std::runtime_error("boom"); }).ok());
  ASSERT_TRUE(pool.spawn([next_ran] { next_ran.send(true); }).ok());
  const bool ran = next_ran.wait_for(std::chrono::milliseconds(kLimit)).has_value();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ran);
  EXPECT_EQ(err, "[runtime] a job on one-worker failed: boom\n");
  EXPECT_EQ(pool.thread_count(), 1u);
}

// At the bound, further jobs queue for the next free worker.
TEST(Pools, TheBoundQueuesFurtherJobs) {
  rt::Pool pool("bounded", 2);
  Gate gate;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(pool.spawn([&gate] { gate.pass(); }).ok());
  ASSERT_TRUE(gate.wait_waiting(2));
  EXPECT_EQ(pool.thread_count(), 2u);
  gate.open();
  ASSERT_TRUE(gate.wait_passed(5));
  EXPECT_EQ(gate.most_waiting(), 2);
}

// With no worker running, a thread that cannot be created fails the spawn
// (and answers a join) with the system's cause, and counts no thread.
TEST(Pools, AThreadThatCannotBeCreatedIsReported) {
  rt::Pool pool("refused");
  const std::string cause = "Failed to start a refused thread: " + kAgain;
  {
    rt::testing::ScopedThreadRefusal refusal(EAGAIN);
    bool ran = false;
    auto spawned = pool.spawn([&ran] { ran = true; });
    ASSERT_FALSE(spawned.ok());
    EXPECT_EQ(spawned.error(), cause);
    EXPECT_EQ(pool.thread_count(), 0u);
    auto joined = rt::join_on(pool, [] { return 1; });
    ASSERT_FALSE(joined.ok());
    EXPECT_EQ(joined.error(), cause);
    auto named = rt::spawn_named("named", [] {});
    ASSERT_FALSE(named.ok());
    EXPECT_EQ(named.error(), kAgain);
    EXPECT_FALSE(ran);
  }
  auto joined = rt::join_on(pool, [] { return 1; });
  ASSERT_TRUE(joined.ok()) << joined.error();
  EXPECT_EQ(pool.thread_count(), 1u);
}

// With a worker running, the job waits for it instead.
TEST(Pools, AThreadThatCannotBeCreatedLeavesTheJobToARunningWorker) {
  rt::Pool pool("busy");
  Gate gate;
  ASSERT_TRUE(pool.spawn([&gate] { gate.pass(); }).ok());
  ASSERT_TRUE(gate.wait_waiting(1));
  rt::OneShot<bool> later_ran;
  {
    rt::testing::ScopedThreadRefusal refusal(EAGAIN);
    ::testing::internal::CaptureStderr();
    auto spawned = pool.spawn([later_ran] { later_ran.send(true); });
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(spawned.ok()) << spawned.error();
    EXPECT_EQ(err, "[runtime] Failed to start a busy thread: " + kAgain + "; the job waits for a running worker\n");
    EXPECT_EQ(pool.thread_count(), 1u);
  }
  gate.open();
  EXPECT_TRUE(later_ran.wait_for(std::chrono::milliseconds(kLimit)).has_value());
  EXPECT_EQ(pool.thread_count(), 1u);
}

}  // namespace

namespace {

// Waits, up to the generous limit, until `done` holds.
template <class Done>
bool eventually(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(FairSemaphore, TheFourthCallerWaitsForAPermit) {
  rt::FairSemaphore sem(3);
  std::vector<rt::FairSemaphore::Permit> held;
  for (int i = 0; i < 3; ++i) held.push_back(sem.acquire());
  EXPECT_EQ(sem.available(), 0u);
  std::atomic<bool> got{false};
  std::thread fourth([&] {
    auto p = sem.acquire();
    got = true;
  });
  const bool queued = eventually([&] { return sem.waiting() == 1; });
  EXPECT_TRUE(queued);
  EXPECT_FALSE(got.load());
  held.pop_back();  // gives one back
  fourth.join();
  EXPECT_TRUE(got.load());
  EXPECT_EQ(sem.available(), 1u);
  EXPECT_EQ(sem.waiting(), 0u);
}

TEST(FairSemaphore, WaitersAreServedInArrivalOrder) {
  rt::FairSemaphore sem(1);
  auto first = sem.acquire();
  std::mutex m;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&, i] {
      auto p = sem.acquire();
      std::lock_guard<std::mutex> lock(m);
      order.push_back(i);
    });
    // Each one queues before the next arrives.
    EXPECT_TRUE(eventually([&] { return sem.waiting() == static_cast<std::size_t>(i + 1); }));
  }
  first.release();
  EXPECT_FALSE(first.held());
  for (auto& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(sem.available(), 1u);
}

TEST(FairSemaphore, APermitMovesAndIsGivenBackOnce) {
  rt::FairSemaphore sem(1);
  {
    auto a = sem.acquire();
    rt::FairSemaphore::Permit b = std::move(a);
    EXPECT_FALSE(a.held());
    EXPECT_TRUE(b.held());
    EXPECT_EQ(sem.available(), 0u);
    b.release();
    b.release();
    EXPECT_EQ(sem.available(), 1u);
  }
  EXPECT_EQ(sem.available(), 1u);
}

TEST(ScopedThreads, RunJoinablyOrReportWhyNot) {
  int ran = 0;
  auto t = rt::start_scoped_thread([&] { ran = 1; });
  ASSERT_TRUE(t.ok());
  t->join();
  EXPECT_EQ(ran, 1);
  rt::testing::ScopedThreadRefusal refuse(EAGAIN);
  auto refused = rt::start_scoped_thread([] {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kAgain);
}

// ------------------------------------------------------------ CPU slots

// Jobs beyond the slots queue, and wait on no thread of their own.
TEST(Pools, CpuSlotsBoundTheJobsThatRunAndTheirThreads) {
  rt::Pool pool("slotted", rt::Pool::kUnbounded, 2, std::chrono::hours(1));
  Gate gate;
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(pool.spawn([&gate] { gate.pass(); }).ok());
  ASSERT_TRUE(gate.wait_waiting(2));
  EXPECT_EQ(pool.running(), 2u);
  EXPECT_EQ(pool.thread_count(), 2u);
  gate.open();
  ASSERT_TRUE(gate.wait_passed(6));
  EXPECT_EQ(gate.most_waiting(), 2);
  EXPECT_EQ(pool.thread_count(), 2u);
}

// A job waiting on something outside the processor runs no CPU work: the
// next job takes its slot meanwhile, and it resumes without waiting for one.
TEST(Pools, AJobWaitingOffCpuGivesItsSlotToTheNext) {
  rt::Pool pool("one-slot", rt::Pool::kUnbounded, 1, std::chrono::hours(1));
  Gate outside, after;
  ASSERT_TRUE(pool.spawn([&] {
                {
                  rt::OffCpu off;
                  outside.pass();
                }
                after.pass();  // holds the slot again
              }).ok());
  ASSERT_TRUE(outside.wait_waiting(1));
  rt::OneShot<bool> next_ran;
  ASSERT_TRUE(pool.spawn([next_ran] { next_ran.send(true); }).ok());
  EXPECT_TRUE(next_ran.wait_for(std::chrono::milliseconds(kLimit)).has_value());
  // The next job has given its slot back, so the count below is the first
  // job's alone.
  ASSERT_TRUE(eventually([&] { return pool.running() == 0; }));
  outside.open();
  ASSERT_TRUE(after.wait_waiting(1));
  EXPECT_EQ(pool.running(), 1u);
  after.open();
  ASSERT_TRUE(after.wait_passed(1));
}

// A job that waits for jobs queued behind it never waits for ever: a join
// gives its slot up, and a wait no guard marks gets a slot lent once the
// pool has stalled.
TEST(Pools, JobsThatWaitForQueuedOnesFinish) {
  {
    rt::Pool pool("joiner", rt::Pool::kUnbounded, 1, std::chrono::hours(1));
    auto outer = rt::join_on(pool, [&pool] { return rt::join_on(pool, [] { return 5; }); });
    ASSERT_TRUE(outer.ok()) << outer.error();
    ASSERT_TRUE(outer->ok()) << outer->error();
    EXPECT_EQ(**outer, 5);
  }
  rt::Pool pool("stalled", rt::Pool::kUnbounded, 1, std::chrono::milliseconds(20));
  Gate gate;
  ASSERT_TRUE(pool.spawn([&gate] { gate.pass(); }).ok());
  ASSERT_TRUE(gate.wait_waiting(1));
  ASSERT_TRUE(pool.spawn([&gate] { gate.open(); }).ok());
  EXPECT_TRUE(gate.wait_passed(1));
}

// ------------------------------------------------------------ out of memory

TEST(AllocFault, ArmsOnlyTheNamedJobOnItsOwnThread) {
  namespace fault = platform::alloc_fault;
  fault::testing::ScopedPoint point("test-point", 2);
  // Another thread allocates while this one cannot.
  rt::OneShot<bool> go;
  rt::OneShot<std::size_t> allocated;
  std::thread other([go, allocated] {
    go.wait();
    allocated.send(std::string(100, 'y').size());
  });
  bool armed[3] = {}, threw[3] = {};
  std::optional<std::size_t> elsewhere;
  for (int i = 0; i < 3; ++i) {
    fault::AtPoint at("test-point");
    fault::AtPoint unnamed("other-point");
    armed[i] = at.armed() && fault::armed() && !unnamed.armed();
    try {
      auto s = std::make_unique<std::string>(100, 'x');
      asm volatile("" : : "g"(s.get()) : "memory");  // the allocation stays
    } catch (const std::bad_alloc&) {
      threw[i] = true;
    }
    if (armed[i]) {
      go.send(true);
      elsewhere = allocated.wait_for(std::chrono::milliseconds(kLimit));
    }
  }
  other.join();
  EXPECT_FALSE(armed[0] || threw[0] || armed[2] || threw[2]);
  EXPECT_TRUE(armed[1] && threw[1]);
  EXPECT_EQ(elsewhere, std::optional<std::size_t>(100));
  EXPECT_EQ(point.passed(), 3u);
  EXPECT_FALSE(fault::armed());
}

// A job whose memory runs out, and with it the memory to report that: its
// waiter is answered, standard error gets the line made beforehand, and the
// worker takes the next job.
TEST(Pools, AJobWithoutMemoryIsAnsweredAndTheWorkerGoesOn) {
  rt::Pool pool("starved", 1);
  std::string sink;
  rt::OneShot<bool> answered;
  {
    platform::alloc_fault::testing::ScopedPoint starve("starved", 1);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(pool.spawn([&sink] { sink.assign(1000, 'x'); }, [answered] { answered.send(true); }).ok());
    const bool told = answered.wait_for(std::chrono::milliseconds(kLimit)).has_value();
    auto joined = rt::join_on(pool, [] { return std::string(1000, 'y'); });
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(told);
    EXPECT_EQ(err, "[runtime] a job on starved failed: std::bad_alloc\n");
    ASSERT_TRUE(joined.ok()) << joined.error();
    EXPECT_EQ(joined->size(), 1000u);
  }
  EXPECT_TRUE(sink.empty());
  EXPECT_EQ(pool.thread_count(), 1u);

  // A joined job without memory answers its joiner with what ran out.
  platform::alloc_fault::testing::ScopedPoint starve("starved", 1);
  auto joined = rt::join_on(pool, [] { return std::string(1000, 'z'); });
  ASSERT_FALSE(joined.ok());
  EXPECT_EQ(joined.error(), "std::bad_alloc");
  EXPECT_EQ(pool.thread_count(), 1u);
}

}  // namespace
