#pragma once
// The process-wide PDFium lock. PDFium keeps process-wide state and is not
// safe for concurrent use, so one renderer at a time holds this lock from
// its creation until it is dropped. The holder may drop it on another thread
// than the one that took it, so it is a flag with a condition variable.
//
// PDF jobs normally run in worker processes (pdf_import/worker), where one
// job runs at a time and the lock is never contended. It matters when jobs
// run inside the program itself (no workers): a request then waits until
// the holder is done.

#include <cstddef>

#include "platform/result.h"

namespace pdf_import::render::pdfium_lock {

class PdfiumLock {
 public:
  // Waits until PDFium is free.
  static PdfiumLock acquire();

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
