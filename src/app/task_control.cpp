/*
 * Keeps the reader's source in one atomic pointer, so installing and reading need no lock.
 */
#include "app/task_control.h"

#include <atomic>

namespace app::task_control {

namespace {

// Being function-local, it is initialised even for installs during program load.
std::atomic<ReaderSource>& installed() {
  static std::atomic<ReaderSource> source{nullptr};
  return source;
}

}  // namespace

void install(ReaderSource source) { installed().store(source); }

std::shared_ptr<const TaskFlagReader> reader() {
  ReaderSource source = installed().load();
  return source != nullptr ? source() : nullptr;
}

}  // namespace app::task_control
