#pragma once
// One first-run seeding at a time, across processes. Two starts of the
// program at the same moment (a double-click, the desktop's autostart beside
// the user's own start) share one data folder; without this each would copy,
// create and announce the template libraries and make a demo document of its
// own, and one would delete the other's half-made copy as a leftover.
//
// The lock is an advisory lock (flock) on "cold_start.lock" in the data
// folder, held for the whole seeding. The kernel lets go of it when its
// holder dies, so a killed start never leaves it behind. A start that finds
// it taken waits for it, up to a limit, and then goes on without seeding;
// within one process the lock may be taken again by the thread that holds
// it (start-up holds it around both seeding steps, each of which takes it
// too).

#include <chrono>
#include <filesystem>
#include <string_view>

namespace cold_start::seeding_lock {

inline constexpr const char* kLockFile = "cold_start.lock";

// How long a start waits for another one's seeding: long enough for a copy
// of the template libraries on a slow disk, short enough that a start whose
// peer hangs still comes up.
inline constexpr std::chrono::milliseconds kWaitLimit{60000};

class SeedingLock {
 public:
  // Takes the lock of the data folder `app_data_dir`. While another process
  // (or another thread of this one) holds it, writes "[cold_start] waiting
  // for another start's first-run seeding ({lock file})" to standard error
  // and waits; past the limit it logs "[cold_start] another start still
  // holds {lock file} after {N} ms: {without}" and answers a lock that is
  // not held, `without` saying what the caller does then. A lock file that
  // cannot be opened or locked (a folder that is not writable, a file system
  // without locks) is logged and the caller goes on as if it held the lock,
  // as a lone start would.
  static SeedingLock acquire(const std::filesystem::path& app_data_dir, std::string_view without);

  // What a seeding step that cannot get the lock says.
  static constexpr std::string_view kWithoutSeeding = "going on without first-run seeding";

  SeedingLock(SeedingLock&& other) noexcept;
  SeedingLock& operator=(SeedingLock&&) = delete;
  SeedingLock(const SeedingLock&) = delete;
  SeedingLock& operator=(const SeedingLock&) = delete;
  ~SeedingLock();

  // Whether the caller may seed.
  bool held() const { return held_; }

 private:
  explicit SeedingLock(bool held) : held_(held) {}
  bool held_ = false;
};

namespace testing {
// While alive, acquire waits at most `limit`.
class ScopedWaitLimit {
 public:
  explicit ScopedWaitLimit(std::chrono::milliseconds limit);
  ~ScopedWaitLimit();
  ScopedWaitLimit(const ScopedWaitLimit&) = delete;
  ScopedWaitLimit& operator=(const ScopedWaitLimit&) = delete;
};
}  // namespace testing

}  // namespace cold_start::seeding_lock
