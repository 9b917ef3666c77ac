// The seeding lock: another holder keeps the seeding out for a bounded
// time, after which the start goes on without seeding; the holder itself
// may take the lock again.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "cold_start/documents.h"
#include "cold_start/libraries.h"
#include "cold_start/seeding_lock.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
namespace cl = cold_start::libraries;
namespace sl = cold_start::seeding_lock;
using ctest_support::capture_stderr;
using ctest_support::ColdStartTest;
using ctest_support::contains;

// The lock as another process holds it: a descriptor of its own.
class OtherHolder {
 public:
  explicit OtherHolder(const fs::path& file) : fd_(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {}
  ~OtherHolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool lock() { return fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }
  void unlock() { ::flock(fd_, LOCK_UN); }

 private:
  int fd_;
};

class SeedingLockTest : public ColdStartTest {
 protected:
  fs::path lock_file() const { return a() / sl::kLockFile; }
};

TEST_F(SeedingLockTest, AnotherHolderKeepsTheSeedingOutAndTheStartGoesOn) {
  template_dir("template-a");
  testing_support::write_file(t() / "documents/Demo.txt", "demo");
  OtherHolder other(lock_file());
  ASSERT_TRUE(other.lock());
  sl::testing::ScopedWaitLimit quick(std::chrono::milliseconds(1));

  std::string err;
  auto r = capture_stderr([&] { return cl::ensure_cold_start_libraries(app(), true); }, err);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(contains(err, "[cold_start] waiting for another start's first-run seeding (" + lock_file().string() +
                                ")\n"))
      << err;
  EXPECT_TRUE(contains(err, "[cold_start] another start still holds " + lock_file().string() + " after ")) << err;
  EXPECT_TRUE(contains(err, " ms: going on without first-run seeding\n")) << err;
  EXPECT_FALSE(fs::exists(a() / "templates"));
  EXPECT_TRUE(vector_db::list_libraries()->empty());
  EXPECT_TRUE(host().events.empty());

  r = capture_stderr([&] { return cold_start::documents::ensure_cold_start_documents(app()); }, err);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(fs::exists(a() / stories_db::kStoriesFileName)) << "no demo document is made";

  // Once the holder lets go, the seeding runs.
  other.unlock();
  r = capture_stderr([&] { return cl::ensure_cold_start_libraries(app(), true); }, err);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(contains(err, "waiting for another start")) << err;
  EXPECT_EQ(*vector_db::list_libraries(), (std::vector<std::string>{"template-a"}));
}

// A lock file that cannot be made (here a folder stands in its place) does
// not keep a lone start from seeding.
TEST_F(SeedingLockTest, AnUnusableLockFileIsLoggedAndTheSeedingRuns) {
  template_dir("template-a");
  fs::create_directories(lock_file());
  std::string err;
  auto r = capture_stderr([&] { return cl::ensure_cold_start_libraries(app(), true); }, err);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(contains(err, "[cold_start] cannot open the seeding lock " + lock_file().string() +
                                ": Is a directory (os error 21); seeding without it\n"))
      << err;
  EXPECT_EQ(*vector_db::list_libraries(), (std::vector<std::string>{"template-a"}));
}

// Start-up holds the lock around both seeding steps, each of which takes it
// again; the file lock lasts until the outermost hold ends.
TEST_F(SeedingLockTest, TheHolderTakesItAgain) {
  OtherHolder other(lock_file());
  {
    auto outer = sl::SeedingLock::acquire(a(), sl::SeedingLock::kWithoutSeeding);
    ASSERT_TRUE(outer.held());
    {
      std::string err;
      sl::testing::ScopedWaitLimit none(std::chrono::milliseconds(0));
      auto inner = capture_stderr(
          [&] { return sl::SeedingLock::acquire(a(), sl::SeedingLock::kWithoutSeeding); }, err);
      EXPECT_TRUE(inner.held());
      EXPECT_EQ(err, "");
    }
    EXPECT_FALSE(other.lock()) << "the outer hold still has the file lock";
  }
  EXPECT_TRUE(other.lock());
}

// The pending list is read under the lock, so two front ends never both
// get it; a holder that keeps it too long does not keep it from the front end.
TEST_F(SeedingLockTest, ThePendingListIsReadEvenPastAStuckHolder) {
  testing_support::write_file(a() / cl::kPendingFile, R"([{"name":"template-a","directory_path":"/d"}])");
  OtherHolder other(lock_file());
  ASSERT_TRUE(other.lock());
  sl::testing::ScopedWaitLimit quick(std::chrono::milliseconds(1));
  std::string err;
  auto list = capture_stderr([] { return cl::get_pending_cold_start_imports(); }, err);
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_EQ(list->size(), 1u);
  EXPECT_TRUE(contains(err, " ms: reading the pending list without it\n")) << err;
}

}  // namespace
