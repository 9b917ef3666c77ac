// The library store's lock order: the registry before the selection, the
// deleted set and a handle's chunk map, and
// never the registry while one of those is held. Each operation's holds are
// recorded and compared with what it may take, and a concurrent workload
// must finish without a single out-of-order hold.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "library/lifecycle.h"
#include "registry_support.h"
#include "vector_db/lock_order.h"
#include "vector_db/vector_db.h"

namespace {

namespace fs = std::filesystem;
namespace vdb = vector_db;
namespace lo = vector_db::lock_order;
using Entries = std::vector<std::string>;

// Runs op with the recorder on and returns the holds it logged. A lock taken while nothing is held
// appears alone, as in "registry.read"; one taken under another appears as
// "registry.read>selection.write". Googletest allows one stderr capture at a time, so op must not
// start its own. An ASSERT in the lambda passed as op returns from that lambda alone, so the
// recording is still stopped.
template <class F>
Entries record(F&& op) {
  lo::testing::start_recording();
  ::testing::internal::CaptureStderr();
  op();
  (void)::testing::internal::GetCapturedStderr();
  return lo::testing::stop_recording();
}

bool has(const Entries& e, const std::string& entry) { return std::find(e.begin(), e.end(), entry) != e.end(); }

std::string show(const Entries& e) {
  std::string s;
  for (const auto& x : e) s += "  " + x + "\n";
  return s;
}

// SetUp lays out the files but does not start the store. Most tests call init() before record() so
// that start-up holds stay out of the list; the first one records the start-up itself.
class LockOrder : public vtest::RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    make_library(legacy(), 2);
    make_library(lib_db("papers"), 3);
    std::ofstream(data() / "selected_libraries.json") << "[\"papers\"]";
  }
};

TEST_F(LockOrder, StartUpHoldsTheRegistryWhileItWritesTheSelection) {
  Entries e = record([&] { ASSERT_TRUE(vdb::init_vector_db(legacy()).ok()); });
  EXPECT_TRUE(has(e, "registry.read>selection.write")) << show(e);
  EXPECT_TRUE(lo::testing::violations(e).empty()) << show(e);
}

TEST_F(LockOrder, CreateWritesTheDeletedSetUnderTheRegistry) {
  init();
  Entries e = record([] { ASSERT_TRUE(vdb::create_library("fresh").ok()); });
  // Comparing the whole list also catches an extra hold, and the nested last entry shows the
  // deleted set being written while the registry is still held for writing.
  EXPECT_EQ(e, (Entries{"registry.read", "registry.write", "registry.write>deleted.write"}))
      << show(e);
}

TEST_F(LockOrder, SetSelectionReleasesTheRegistryFirst) {
  init();
  Entries e = record([] { ASSERT_TRUE(vdb::set_selected_libraries({"papers", "default"}).ok()); });
  // With the registry still held, the second entry would read "registry.read>selection.write".
  EXPECT_EQ(e, (Entries{"registry.read", "selection.write"})) << show(e);
}

TEST_F(LockOrder, DeletionHoldsNoLockAcrossSteps) {
  init();
  Entries e = record([] { ASSERT_TRUE(vdb::delete_library("papers").ok()); });
  EXPECT_TRUE(has(e, "registry.write")) << show(e);
  EXPECT_TRUE(has(e, "selection.write")) << show(e);
  // An entry with ">" means one lock was taken under another, so its absence everywhere proves
  // that each step let go before the next began.
  for (const auto& entry : e) EXPECT_EQ(entry.find('>'), std::string::npos) << show(e);
}

TEST_F(LockOrder, WarmUpLoadsOutsideTheRegistry) {
  init();
  Entries e = record([] { ASSERT_TRUE(vdb::warmup_libraries_sync().ok()); });
  EXPECT_TRUE(has(e, "registry.read")) << show(e);
  EXPECT_TRUE(has(e, "chunks.read")) << show(e);
  // Loading can be slow, and a registry held for reading meanwhile would make everyone who wants
  // to change it wait.
  for (const auto& entry : e) EXPECT_EQ(entry.find("registry.read>"), std::string::npos) << show(e);
}

TEST_F(LockOrder, HasLibraryDataCountsUnderTheRegistry) {
  init();
  Entries e = record([] {
    auto r = library::lifecycle::has_library_data("papers");
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(*r);
  });
  EXPECT_TRUE(has(e, "registry.read>chunks.read")) << show(e);
  EXPECT_TRUE(lo::testing::violations(e).empty()) << show(e);
}

TEST_F(LockOrder, TheImportGuardFinishesTheAppendModeUnderTheRegistry) {
  init();
  auto manager = vdb::get_vector_db_manager();
  // Done before recording, so that the list holds just what finishing the append mode takes.
  ASSERT_TRUE(manager->libraries.at("papers").prepare_for_folder_import_append().ok());
  Entries e = record([&] {
    std::shared_lock lock(manager->lock);
    // The mutex is locked directly here, which the recorder would not see; the Hold declares it by
    // rank and mode. Being created second, it is destroyed before the mutex is released.
    lo::Hold hold(lo::Rank::Registry, lo::Mode::Read);
    ASSERT_TRUE(manager->libraries.at("papers").finish_folder_import_append().ok());
  });
  EXPECT_TRUE(has(e, "registry.read>chunks.write")) << show(e);
  EXPECT_TRUE(lo::testing::violations(e).empty()) << show(e);
}

// A control for the other tests: the selection is declared as held, without locking anything, and
// a registry read follows. Had the recorder missed this, an empty list of violations elsewhere
// would prove nothing.
TEST_F(LockOrder, TheRecordShowsARegistryHoldTakenTooLate) {
  init();
  Entries e = record([] {
    lo::Hold selection(lo::Rank::Selection, lo::Mode::Write);
    (void)vdb::get_library_db_path("papers");
  });
  EXPECT_EQ(lo::testing::violations(e), (Entries{"selection.write>registry.read"}));
}

// Every operation of the registry at once, from several threads; the
// workload must end (no deadlock) and no thread may take the registry late.
TEST_F(LockOrder, ConcurrentWorkloadKeepsTheOrder) {
  init();
  lo::testing::start_recording();
  ::testing::internal::CaptureStderr();
  std::atomic<bool> failed{false};
  auto worker = [&](int id) {
    for (int i = 0; i < 40; ++i) {
      // Names carry the thread number, so threads do not compete for them and each create must
      // succeed. Within a thread a name is deleted before it is created again: thread 0 creates
      // lib0_0 at i = 0, deletes it at 21 and creates it again at 24. Changing 3, 8 or the case
      // order can break that.
      const std::string own = "lib" + std::to_string(id) + "_" + std::to_string(i % 3);
      // Adding the id starts each thread on a different operation, so different ones overlap; in
      // 40 rounds a thread runs each of the eight cases five times.
      switch ((i + id) % 8) {
        case 0: if (!vdb::create_library(own).ok()) failed = true; break;
        case 1: (void)vdb::set_selected_libraries({"papers"}); break;
        case 2: (void)vdb::get_selected_libraries(); break;
        case 3: (void)library::lifecycle::has_library_data("papers"); break;
        case 4: (void)vdb::warmup_libraries_sync(); break;
        case 5: (void)vdb::delete_library(own); break;
        case 6: (void)vdb::list_libraries(); (void)vdb::is_library_deleted(own); break;
        case 7: (void)vdb::clear_stale_folder_import_flags_on_startup(); (void)vdb::get_vector_db(); break;
      }
    }
  };
  // Joining a std::thread has no time limit, so the joins run in a task whose future can be waited
  // on with one.
  auto all = std::async(std::launch::async, [&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) threads.emplace_back(worker, t);
    for (auto& t : threads) t.join();
  });
  // Returning normally is no way out: the destructor of a future from std::async waits for its
  // task, which would hang as well. Hence the abort, with the message on stdout because stderr is
  // captured.
  if (all.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    std::fputs("the concurrent workload did not finish: a deadlock\n", stdout);
    std::abort();
  }
  (void)::testing::internal::GetCapturedStderr();
  Entries e = lo::testing::stop_recording();
  EXPECT_FALSE(failed);
  // Guards against an idle recorder: six threads with 40 rounds make 240 operations, which must
  // leave a substantial list before the lack of violations means anything.
  EXPECT_GT(e.size(), 100u);
  EXPECT_TRUE(lo::testing::violations(e).empty()) << show(lo::testing::violations(e));
}

}  // namespace
