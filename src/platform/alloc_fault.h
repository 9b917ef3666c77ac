#pragma once
// Allocation failure on demand, for the paths the program takes when memory
// runs out. While the failure is armed on a thread, every allocation through
// `operator new` on that thread throws std::bad_alloc, as it does when the
// address space is exhausted; other threads allocate as usual. Unarmed, an
// allocation costs one relaxed load more.
//
// The thread loops of the program (the pools' runners, the PDF workers'
// feeders, a PDF worker's request loop, the line bridge's reader) pass a
// named point for each job they take. The setting
// VORELLE_TEST_ALLOC_FAULT="POINT:N[,POINT:N]" (read at the first point any
// thread passes) arms the failure for the N-th job (from 1) that passes
// POINT, on that job's thread, from the job's start until the loop is done
// with it: the job, whatever answers its failure and the loop's own report
// all run without memory. Points: the pools' thread names ("task-worker",
// "blocking-worker"), "pdf-pool" and "request-reader".

#include <cstdint>
#include <string_view>

namespace platform::alloc_fault {

// Arms the failure on the calling thread while alive; guards nest.
class Scoped {
 public:
  Scoped() noexcept;
  ~Scoped();
  Scoped(const Scoped&) = delete;
  Scoped& operator=(const Scoped&) = delete;
};

// Whether allocations on the calling thread fail now.
bool armed() noexcept;

// One job passing `point`: while alive, the failure is armed on the calling
// thread when the setting (or a test's ScopedPoint) names this job.
class AtPoint {
 public:
  explicit AtPoint(std::string_view point) noexcept;
  ~AtPoint();
  AtPoint(const AtPoint&) = delete;
  AtPoint& operator=(const AtPoint&) = delete;
  bool armed() const { return armed_; }

 private:
  bool armed_ = false;
};

namespace testing {
// While alive, the `nth` job (from 1) passing `point` after this guard was
// made runs without memory, as the setting would make it.
class ScopedPoint {
 public:
  ScopedPoint(std::string_view point, std::uint64_t nth);
  ~ScopedPoint();
  ScopedPoint(const ScopedPoint&) = delete;
  ScopedPoint& operator=(const ScopedPoint&) = delete;
  // How many jobs have passed the point since the guard was made.
  std::uint64_t passed() const;

 private:
  int slot_ = -1;
};
}  // namespace testing

}  // namespace platform::alloc_fault
