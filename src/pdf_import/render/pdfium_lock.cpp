/*
 * Grants a process-wide token to one holder at a time: acquire blocks until the shared flag
 * clears, and release clears it and wakes a waiter.
 */
#include "pdf_import/render/pdfium_lock.h"

#include <condition_variable>
#include <mutex>

namespace pdf_import::render::pdfium_lock {

namespace {

struct State {
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;
  std::size_t waiting = 0;
};

State& state() {
  static State* s = new State();  // lives to the end of the process: a late job may still release
  return *s;
}

}  // namespace

PdfiumLock PdfiumLock::acquire() {
  State& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  ++s.waiting;
  // Checks the flag again on waking, since another thread may have taken it first.
  s.changed.wait(lock, [&] { return !s.held; });
  --s.waiting;
  s.held = true;
  PdfiumLock taken;
  taken.held_ = true;
  return taken;
}

PdfiumLock& PdfiumLock::operator=(PdfiumLock&& other) noexcept {
  if (this != &other) {
    // Without this, a token already held here would be lost and later acquires would block
    // forever.
    release();
    held_ = other.held_;
    other.held_ = false;
  }
  return *this;
}

void PdfiumLock::release() {
  if (!held_) return;
  held_ = false;
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.held = false;
  // One is enough, as only one waiter can take the token.
  s.changed.notify_one();
}

std::size_t testing::waiting_requests() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.waiting;
}

}  // namespace pdf_import::render::pdfium_lock
