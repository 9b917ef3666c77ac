#include "cold_start/seeding_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>
#include <thread>

#include "app/app_log.h"
#include "platform/fs.h"
#include "platform/test_seam.h"

namespace cold_start::seeding_lock {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The process's hold: the thread that has it may take it again; the file
// lock is taken by the outermost hold and let go with it.
struct ProcessHold {
  std::recursive_timed_mutex mutex;
  int depth = 0;  // the members below are guarded by `mutex`
  int fd = -1;
};

ProcessHold& process_hold() {
  static ProcessHold hold;
  return hold;
}

platform::TestSeam<std::chrono::milliseconds>& wait_limit_seam() {
  static platform::TestSeam<std::chrono::milliseconds> seam;
  return seam;
}

long long whole_ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

}  // namespace

SeedingLock SeedingLock::acquire(const fs::path& app_data_dir, std::string_view without) {
  const auto limit = wait_limit_seam().visit([](std::chrono::milliseconds v) { return v; }, kWaitLimit);
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + limit;
  const fs::path file = app_data_dir / kLockFile;
  ProcessHold& hold = process_hold();

  bool announced = false;
  auto announce = [&] {
    if (announced) return;
    announced = true;
    app::app_log::stderr_line("[cold_start] waiting for another start's first-run seeding (" + file.string() + ")");
  };
  auto give_up = [&] {
    app::app_log::app_log("[cold_start] another start still holds " + file.string() + " after " +
                          std::to_string(whole_ms_since(start)) + " ms: " + std::string(without));
    return SeedingLock(false);
  };

  if (!hold.mutex.try_lock()) {
    announce();
    if (!hold.mutex.try_lock_until(deadline)) return give_up();
  }
  if (hold.depth > 0) {
    ++hold.depth;
    return SeedingLock(true);
  }

  auto without_lock = [&](const std::string& what, int error) {
    app::app_log::app_log("[cold_start] cannot " + what + " the seeding lock " + file.string() + ": " +
                          platform::fs::os_error_text(error) + "; seeding without it");
    hold.depth = 1;
    hold.fd = -1;
    return SeedingLock(true);
  };
  // Not followed through a link: the lock file is ours alone.
  const int fd = platform::fs::open_fd(file, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
  if (fd < 0) return without_lock("open", errno);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    if (e == EINTR) continue;
    if (e != EWOULDBLOCK) {
      ::close(fd);
      return without_lock("take", e);
    }
    announce();
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      ::close(fd);
      hold.mutex.unlock();
      return give_up();
    }
    // The holder lets go once, at its end; a look every few milliseconds
    // costs nothing beside a copy of the template libraries.
    std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(10), deadline - now));
  }
  hold.depth = 1;
  hold.fd = fd;
  return SeedingLock(true);
}

SeedingLock::SeedingLock(SeedingLock&& other) noexcept : held_(other.held_) {
  other.held_ = false;
}

SeedingLock::~SeedingLock() {
  if (!held_) return;
  ProcessHold& hold = process_hold();
  if (--hold.depth == 0) {
    if (hold.fd >= 0) ::close(hold.fd);  // closing the descriptor lets go of the lock
    hold.fd = -1;
  }
  hold.mutex.unlock();
}

namespace testing {
ScopedWaitLimit::ScopedWaitLimit(std::chrono::milliseconds limit) { wait_limit_seam().set(limit); }
ScopedWaitLimit::~ScopedWaitLimit() { wait_limit_seam().clear(); }
}  // namespace testing

}  // namespace cold_start::seeding_lock
