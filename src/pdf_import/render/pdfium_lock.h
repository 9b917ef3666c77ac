#pragma once
// The process-wide PDFium lock. PDFium keeps process-wide state and is not
// safe for concurrent use, so one renderer at a time holds this lock from
// its creation until it is dropped. The holder may drop it on another thread
// than the one that took it, so it is a flag with a condition variable.
//
// A timed PDF job that its caller gave up on runs on unobserved and may keep
// PDFium for minutes. Waiting for it would make every later import wait out
// its own limit, so a request fails at once when the holder's job is
// abandoned, or when the requesting job itself is abandoned before it gets
// the lock.

#include <cstddef>
#include <memory>

#include "platform/result.h"
#include "utils/pdf.h"

namespace pdf_import::render::pdfium_lock {

inline constexpr const char* kBusyMessage = "pdfium busy: a timed-out PDF job still holds PDFium";

class PdfiumLock {
 public:
  // Waits until PDFium is free. Fails with kBusyMessage as described above.
  // The job is the calling thread's timed job (none outside one).
  static platform::Result<PdfiumLock> acquire();

  PdfiumLock(PdfiumLock&& other) noexcept : held_(other.held_) { other.held_ = false; }
  PdfiumLock& operator=(PdfiumLock&& other) noexcept;
  PdfiumLock(const PdfiumLock&) = delete;
  PdfiumLock& operator=(const PdfiumLock&) = delete;
  ~PdfiumLock() { release(); }

  // Gives PDFium up; nothing when already released.
  void release();

 private:
  PdfiumLock() = default;
  bool held_ = false;
};

namespace testing {
// How many requests are waiting for the lock now.
std::size_t waiting_requests();
}  // namespace testing

}  // namespace pdf_import::render::pdfium_lock
