#include "pdf_import/render/pdfium_lock.h"

#include <condition_variable>
#include <mutex>

namespace pdf_import::render::pdfium_lock {

namespace {

struct State {
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;
  std::shared_ptr<utils::pdf::PdfJobState> holder;  // the holder's timed job, if any
  std::size_t waiting = 0;
};

State& state() {
  static State* s = new State();  // lives to the end of the process: detached workers may still release
  return *s;
}

void wake_waiters() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.changed.notify_all();
}

}  // namespace

platform::Result<PdfiumLock> PdfiumLock::acquire() {
  State& s = state();
  const std::shared_ptr<utils::pdf::PdfJobState> own = utils::pdf::current_pdf_job();
  bool watching_own = false;
  std::shared_ptr<utils::pdf::PdfJobState> watched_holder;
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    if (own && own->abandoned()) return platform::err(kBusyMessage);
    if (!s.held) {
      s.held = true;
      s.holder = own;
      PdfiumLock taken;
      taken.held_ = true;
      return taken;
    }
    if (s.holder && s.holder->abandoned()) return platform::err(kBusyMessage);
    // Wake up when either job is abandoned, not only when the lock is freed.
    // A registration that fails means the job was abandoned just now.
    if (own && !watching_own) {
      if (!own->on_abandon(wake_waiters)) continue;
      watching_own = true;
    }
    if (s.holder && watched_holder != s.holder) {
      if (!s.holder->on_abandon(wake_waiters)) continue;
      watched_holder = s.holder;
    }
    ++s.waiting;
    s.changed.wait(lock);
    --s.waiting;
  }
}

PdfiumLock& PdfiumLock::operator=(PdfiumLock&& other) noexcept {
  if (this != &other) {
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
  s.holder.reset();
  s.changed.notify_all();
}

std::size_t testing::waiting_requests() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.waiting;
}

}  // namespace pdf_import::render::pdfium_lock
