// The import task registry with a hand-driven wall clock: refusals, the
// 300-second retention of finished tasks, pause, resume and cancel, the force
// clear and the clean-up of a stale folder-import flag.

#include "library/import/import_task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "library/lifecycle.h"
#include "library_support.h"
#include "platform/json.h"
#include "vector_db/storage.h"

namespace {

namespace it = library::import::task;
using Kind = it::ImportTaskStatus::Kind;
using std::chrono::seconds;

// A wall clock that moves only when a test changes `now`. The function from fn() holds a pointer
// to this object, so a Clock has to stay in place and outlive each manager built on it.
struct Clock {
  // 24 * 365 * 50 = 438,000 hours past the default time point, so tests that step the clock back
  // by 300 seconds or an hour stay well above it.
  it::WallTime now = it::WallTime{} + std::chrono::hours(24 * 365 * 50);
  it::WallClock fn() {
    // Reads `now` at each call instead of copying it, which is how a later change to clock.now
    // reaches a manager that already exists.
    return [this] { return now; };
  }
};

// A registry on a clock the test moves; diagnostics are swallowed.
class Registry : public ::testing::Test {
 protected:
  // Has to stand above `registry`: members are initialised in declaration order, and the
  // registry's initialiser calls clock.fn().
  Clock clock;
  it::ImportTaskManager registry{clock.fn()};

  // Registers with a fixed directory and prefix; std::nullopt makes a task without a library.
  // GoogleTest allows one stderr capture at a time, so this can't be called inside stderr_of() or
  // between an open CaptureStderr and its Get.
  platform::Result<it::TaskFlags> create(const std::string& id, std::optional<std::string> library = "lib") {
    ::testing::internal::CaptureStderr();
    auto r = registry.create_task(id, "/dir", "pdf", library, false);
    ::testing::internal::GetCapturedStderr();
    return r;
  }
  // Folds both outcomes into one string, so a single EXPECT_EQ covers success and refusal. On
  // "registered" the task really has been added and takes up its id and library from then on.
  std::string create_error(const std::string& id, std::optional<std::string> library = "lib") {
    auto r = create(id, std::move(library));
    return r ? "registered" : r.error();
  }
  void status(const std::string& id, Kind kind) { registry.set_status(id, it::ImportTaskStatus::of(kind)); }
  // std::nullopt means there is no record. It asks through get_task, which removes an expired
  // record, so even this query can change the registry.
  std::optional<Kind> status_of(const std::string& id) {
    auto t = registry.get_task(id);
    if (!t) return std::nullopt;
    return t->status.kind;
  }
  // Returns what `f` writes to stderr. An ASSERT inside a lambda passed here leaves only that
  // lambda, not the test, so the tests check the outcome again afterwards where they depend on it.
  template <class F>
  std::string stderr_of(F f) {
    ::testing::internal::CaptureStderr();
    f();
    return ::testing::internal::GetCapturedStderr();
  }
};

// The id contains a double quote, so the log line and the JSON both have to escape it: t"1 is
// written as t\"1 in each.
TEST_F(Registry, ANewTaskIsPendingWithTheRegisteredProgress) {
  std::string err = stderr_of([&] { ASSERT_TRUE(registry.create_task("t\"1", "/papers", "pdf", "lib", true)); });
  EXPECT_EQ(err, "[CANCEL] create_task: registered task_id=\"t\\\"1\"\n");
  auto t = registry.get_task("t\"1");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->status, it::ImportTaskStatus::of(Kind::Pending));
  EXPECT_EQ(t->directory_path, "/papers");
  EXPECT_EQ(t->document_id_prefix, "pdf");
  EXPECT_EQ(t->library_name, "lib");
  EXPECT_TRUE(t->incremental);
  EXPECT_EQ(t->committed_documents, 0u);
  EXPECT_FALSE(t->finished_at);
  // The progress counts that were never set appear as null rather than being left out, and the
  // zero progress keeps its decimal point.
  EXPECT_EQ(platform::json::to_json(it::ImportTaskInfo{"t\"1", t->status, t->progress}),
            "{\"task_id\":\"t\\\"1\",\"status\":\"Pending\",\"progress\":{\"stage\":\"pending\",\"message\":"
            "\"Task created\",\"progress\":0.0,\"current\":null,\"total\":null}}");
  EXPECT_FALSE(registry.is_cancelled("t\"1"));
  EXPECT_FALSE(registry.is_paused("t\"1"));
}

// Pending, Running, Paused and Cancelling block a second import of the same library; Cancelled,
// Completed and Error don't. The clock stands still here, so expiry plays no part in the result.
TEST_F(Registry, AnActiveTaskOfTheLibraryRefusesAnother) {
  struct Case {
    Kind old_status;
    bool refused;
  } cases[] = {{Kind::Pending, true},    {Kind::Running, true},    {Kind::Paused, true}, {Kind::Cancelling, true},
               {Kind::Cancelled, false}, {Kind::Completed, false}, {Kind::Error, false}};
  for (const auto& c : cases) {
    // A new manager for each case, since the tasks accepted in one case would block "lib" in the
    // next.
    it::ImportTaskManager fresh(clock.fn());
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(fresh.create_task("old", "/dir", "pdf", "lib", false));
    fresh.set_status("old", it::ImportTaskStatus::of(c.old_status));
    // Asked before "new" is registered: an accepted "new" is itself pending and would make the
    // library active in the finished cases too.
    const bool active = fresh.has_active_import_for_library("lib");
    auto r = fresh.create_task("new", "/dir", "pdf", "lib", false);
    auto other_library = fresh.create_task("other", "/dir", "pdf", "LIB", false);
    ::testing::internal::GetCapturedStderr();
    const std::string name = it::ImportTaskStatus::of(c.old_status).name();
    if (c.refused) {
      ASSERT_FALSE(r) << name;
      EXPECT_EQ(r.error(), "An import is already in progress for library 'lib'") << name;
      EXPECT_FALSE(fresh.get_task("new")) << name << ": a refusal registers nothing";
      EXPECT_FALSE(fresh.is_paused("new"));
    } else {
      EXPECT_TRUE(r) << name << " is finished; the old record has not expired yet";
    }
    EXPECT_TRUE(other_library) << "library names are compared exactly";
    EXPECT_EQ(active, c.refused) << name;
  }
}

// Two tasks without a library can coexist, and an empty library name doesn't match them either.
// Clearing "lib" therefore removes "c" alone.
TEST_F(Registry, TasksWithoutALibraryNeverConflictByLibrary) {
  ASSERT_TRUE(create("a", std::nullopt));
  ASSERT_TRUE(create("b", std::nullopt));
  ASSERT_TRUE(create("c", "lib"));
  EXPECT_FALSE(registry.has_active_import_for_library(""));
  ::testing::internal::CaptureStderr();
  registry.force_clear_import_tasks_for_library("lib");
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(registry.get_task("a"));
  EXPECT_TRUE(registry.get_task("b"));
  EXPECT_FALSE(registry.get_task("c"));
}

TEST_F(Registry, AFinishedTaskIsKeptForThreeHundredWholeSeconds) {
  ASSERT_TRUE(create("t"));
  // Moving to a finished status stamps finished_at, and the retention time runs from there.
  status("t", Kind::Completed);
  // A completed task no longer blocks its library, so this refusal comes from the id alone.
  EXPECT_EQ(create_error("t"), "Import task 't' already exists") << "a running or kept task id is taken";

  clock.now += seconds(299) + std::chrono::milliseconds(999);
  EXPECT_EQ(create_error("t"), "Import task 't' already exists") << "299.999 s are 299 whole seconds";
  EXPECT_EQ(status_of("t"), Kind::Completed);

  // The age is now exactly 300 seconds, and the limit is inclusive: 299 is kept, 300 is dropped.
  clock.now += std::chrono::milliseconds(1);
  EXPECT_EQ(create_error("t"), "registered") << "the purge drops the old record first";
  EXPECT_EQ(status_of("t"), Kind::Pending);
}

TEST_F(Registry, GetTaskDropsAnExpiredRecordAndKeepsAnUnfinishedOneForever) {
  ASSERT_TRUE(create("done"));
  // Needs its own library, because "done" is still pending at this point and would block "lib".
  ASSERT_TRUE(create("running", "other"));
  status("done", Kind::Error);
  status("running", Kind::Running);
  clock.now += seconds(300);
  EXPECT_FALSE(registry.get_task("done"));
  // Back at the moment of finishing the age is 0, so a record that was merely filtered out by age
  // would show up again.
  clock.now -= seconds(300);
  EXPECT_FALSE(registry.get_task("done")) << "the expired record was removed, not hidden";

  clock.now += std::chrono::hours(24 * 365);
  EXPECT_EQ(status_of("running"), Kind::Running);
}

// The age here is -3600 seconds. It must not turn into a huge unsigned number, or stepping the
// system clock back would expire a task that has just finished.
TEST_F(Registry, AClockBeforeTheFinishCountsNoTime) {
  ASSERT_TRUE(create("t"));
  status("t", Kind::Cancelled);
  clock.now -= std::chrono::hours(1);
  EXPECT_EQ(status_of("t"), Kind::Cancelled);
  EXPECT_EQ(create_error("t"), "Import task 't' already exists");
}

// Setting an unfinished status clears finished_at, so 1000 seconds, far past the limit of 300, no
// longer count against the task.
TEST_F(Registry, RunningAgainAfterAFinishStopsTheExpiry) {
  ASSERT_TRUE(create("t"));
  status("t", Kind::Completed);
  ASSERT_TRUE(registry.get_task("t")->finished_at);
  status("t", Kind::Running);
  EXPECT_FALSE(registry.get_task("t")->finished_at);
  clock.now += seconds(1000);
  EXPECT_EQ(status_of("t"), Kind::Running);
  EXPECT_TRUE(registry.has_active_import_for_library("lib"));
}

TEST_F(Registry, ErrorStatusKeepsItsText) {
  ASSERT_TRUE(create("t"));
  registry.set_status("t", it::ImportTaskStatus::failed("disk full"));
  auto t = registry.get_task("t");
  EXPECT_EQ(t->status.error, "disk full");
  EXPECT_STREQ(t->status.name(), "Error");
  EXPECT_TRUE(t->finished_at);
}

TEST_F(Registry, PauseResumeAndCancelSetFlagAndStatusTogether) {
  auto flags = create("t");
  ASSERT_TRUE(flags);
  EXPECT_TRUE(registry.pause_task("t"));
  EXPECT_TRUE(registry.is_paused("t"));
  EXPECT_TRUE(flags->pause->get()) << "the import's own reference sees the same flag";
  EXPECT_EQ(status_of("t"), Kind::Paused);
  // Resume sets Running whatever came before the pause; this task went from Pending to Paused and
  // had never run.
  EXPECT_TRUE(registry.resume_task("t"));
  EXPECT_FALSE(registry.is_paused("t"));
  EXPECT_EQ(status_of("t"), Kind::Running);

  std::string err = stderr_of([&] { EXPECT_TRUE(registry.cancel_task("t")); });
  EXPECT_EQ(err,
            "[CANCEL] cancel_task called: task_id=\"t\"\n"
            "[CANCEL] cancel_task: token set to true for task_id=\"t\"\n");
  // Cancelling is only a request and still counts as active, so the library stays blocked until a
  // finished status is set.
  EXPECT_EQ(status_of("t"), Kind::Cancelling);

  // Resuming a cancelling task runs it again, but the cancel flag stays set,
  // so the import stops at its next check.
  EXPECT_TRUE(registry.resume_task("t"));
  EXPECT_EQ(status_of("t"), Kind::Running);
  EXPECT_TRUE(registry.is_cancelled("t"));
}

// finish_task drops the flags but not the record. The calls that need a flag then return false,
// while get_task still finds the task.
TEST_F(Registry, AfterFinishTaskTheControlsNoLongerReachTheTask) {
  ASSERT_TRUE(create("t"));
  status("t", Kind::Completed);
  registry.finish_task("t");
  std::string err = stderr_of([&] {
    EXPECT_FALSE(registry.cancel_task("t"));
    EXPECT_FALSE(registry.pause_task("t"));
    EXPECT_FALSE(registry.resume_task("t"));
    EXPECT_FALSE(registry.is_cancelled("t"));
  });
  // The exact match also shows that pause_task and resume_task fail without writing anything; only
  // the cancel calls report an unknown id.
  EXPECT_EQ(err,
            "[CANCEL] cancel_task called: task_id=\"t\"\n"
            "[CANCEL] cancel_task: task_id \"t\" NOT FOUND in cancellation_tokens (cancel will not take effect)\n"
            "[CANCEL] is_cancelled: task_id \"t\" NOT FOUND (returning false)\n");
  EXPECT_EQ(status_of("t"), Kind::Completed) << "the record stays and its status is untouched";
}

// The setters ignore an id they don't know. In particular they must not create a record for it,
// which the get_task check would reveal.
TEST_F(Registry, UnknownIdsAreNotErrors) {
  registry.set_status("x", it::ImportTaskStatus::of(Kind::Running));
  registry.update_progress("x", types::ImportProgress{"parsing", "m", 0.5f, 1, 2});
  registry.mark_document_committed("x");
  registry.set_current_document_id("x", "pdf-1");
  EXPECT_FALSE(registry.get_task("x"));
  EXPECT_FALSE(registry.is_paused("x"));
}

// Committing a document raises the count and clears the current id. pdf-1 and pdf-3 are committed
// while pdf-2 is set aside with std::nullopt, which gives a count of 2.
TEST_F(Registry, Bookkeeping) {
  ASSERT_TRUE(create("t"));
  registry.update_progress("t", types::ImportProgress{"parsing", "Parsing a.pdf", 0.25f, 1, 4});
  registry.set_current_document_id("t", "pdf-1");
  EXPECT_EQ(registry.get_task("t")->current_document_id, "pdf-1");
  registry.mark_document_committed("t");
  registry.set_current_document_id("t", "pdf-2");
  registry.set_current_document_id("t", std::nullopt);  // left for a later import
  registry.set_current_document_id("t", "pdf-3");
  registry.mark_document_committed("t");
  auto t = registry.get_task("t");
  EXPECT_EQ(t->committed_documents, 2u);
  EXPECT_FALSE(t->current_document_id);
  EXPECT_EQ(platform::json::to_json(t->progress),
            "{\"stage\":\"parsing\",\"message\":\"Parsing a.pdf\",\"progress\":0.25,\"current\":1,\"total\":4}");
}

TEST_F(Registry, ForceClearCancelsAndForgetsTheLibrarysTasks) {
  ASSERT_TRUE(create("old", "lib"));  // finished earlier, still kept
  // Has to be finished before "run" is created, or the library would refuse it. With its flags
  // dropped as well, the force clear meets a record that has none.
  status("old", Kind::Completed);
  registry.finish_task("old");
  auto running = create("run", "lib");
  ASSERT_TRUE(running);
  status("run", Kind::Running);

  std::string err = stderr_of([&] { registry.force_clear_import_tasks_for_library("lib"); });
  // Each line is searched for separately, so the test doesn't fix the order in which the tasks are
  // removed.
  EXPECT_NE(err.find("[import_task] force_clear_tasks_for_library: removed task_id=\"run\" library=lib\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[import_task] force_clear_tasks_for_library: removed task_id=\"old\" library=lib\n"),
            std::string::npos);
  EXPECT_FALSE(registry.get_task("run")) << "gone at once, while the import still winds down";
  EXPECT_FALSE(registry.has_active_import_for_library("lib"));
  EXPECT_TRUE(registry.is_cancelled("run")) << "the flags stay for the running import to find";
  EXPECT_TRUE(running->cancel->get());

  // The import's own later status changes find no record.
  status("run", Kind::Cancelled);
  EXPECT_FALSE(registry.get_task("run"));
  // A new import of the library may start while the old one winds down.
  EXPECT_EQ(create_error("again", "lib"), "registered");
}

// ------------------------------------------------------------ the folder-import flag

class RegistryFlag : public libtest::LibraryTest {
 protected:
  Clock clock;
  it::ImportTaskManager registry{clock.fn()};

  // Reads the database file directly, past the registry. std::nullopt is the result once the flag
  // has been cleared.
  std::optional<std::string> flag(const std::filesystem::path& db) {
    return vtest::query_text(db, "SELECT value FROM library_kv WHERE key = 'folder_import_in_progress'");
  }
  void set_flag(const std::filesystem::path& db, const std::string& v) {
    vtest::exec(db, "INSERT OR REPLACE INTO library_kv (key, value) VALUES ('folder_import_in_progress', '" + v + "')");
  }
};

TEST_F(RegistryFlag, AStaleFlagIsClearedOnlyWhenNoImportRunsAndItIsExactlyOne) {
  auto db = make_db("papers");
  auto other = make_db("other");
  init();
  set_flag(db, "1");
  set_flag(other, "yes");

  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(registry.create_task("t", "/dir", "pdf", "papers", false));
  // Leaving the flag alone because an import is active counts as success, so the return value
  // doesn't tell whether anything was cleared.
  EXPECT_TRUE(registry.clear_stale_folder_import_flag(std::string("papers")));
  EXPECT_EQ(flag(db), "1") << "the flag belongs to the running import";

  // Error ends the import, so the flag counts as stale at once, although the task record is still
  // kept.
  registry.set_status("t", it::ImportTaskStatus::of(Kind::Error));
  EXPECT_TRUE(registry.clear_stale_folder_import_flag(std::string("papers")));
  EXPECT_TRUE(registry.clear_stale_folder_import_flag(std::string("other")));
  // No library name, or one that isn't registered, leaves nothing to clear and still succeeds.
  EXPECT_TRUE(registry.clear_stale_folder_import_flag(std::nullopt));
  EXPECT_TRUE(registry.clear_stale_folder_import_flag(std::string("unregistered")));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(flag(db), std::nullopt);
  EXPECT_EQ(flag(other), "yes") << "only exactly \"1\" is cleared";
  EXPECT_NE(err.find("[vector_db] cleared stale folder_import_in_progress for \"papers\"\n"), std::string::npos);
}

TEST_F(RegistryFlag, ForceClearLeavesTheFlagOfADeletedLibrary) {
  auto db = make_db("papers");
  auto gone = make_db("gone");
  init();
  set_flag(db, "1");
  set_flag(gone, "1");
  // Marks the library as deleted but leaves its file in place, so the flag can still be read
  // afterwards.
  vector_db::mark_library_deleted("gone");
  ::testing::internal::CaptureStderr();
  // Neither library has a task here: the force clear handles the flag even when there is no record
  // to remove.
  registry.force_clear_import_tasks_for_library("papers");
  registry.force_clear_import_tasks_for_library("gone");
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(flag(db), std::nullopt);
  EXPECT_EQ(flag(gone), "1");
}

TEST_F(RegistryFlag, DeletingALibraryCancelsAndForgetsItsImportFirst) {
  auto db = make_db("papers");
  init();
  set_flag(db, "1");
  // The shared manager, which hides the fixture's member of the same name. delete_paper_library
  // works on this one, so a task in the fixture's own registry would not be touched.
  auto registry = it::import_task_manager();
  ::testing::internal::CaptureStderr();
  auto flags = registry->create_task("delete-me", "/dir", "pdf", "papers", false);
  ASSERT_TRUE(flags);
  registry->set_status("delete-me", it::ImportTaskStatus::of(Kind::Running));
  auto r = library::lifecycle::delete_paper_library("papers");
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->removed_from_manager);
  EXPECT_FALSE(registry->get_task("delete-me"));
  EXPECT_TRUE(flags->cancel->get()) << "the running import stops at its next check";
  // The task has to be cancelled before the deletion starts. If its log line were absent, find
  // would return npos, the largest value, and the comparison would fail.
  EXPECT_LT(err.find("[import_task] force_clear_tasks_for_library: removed task_id=\"delete-me\" library=papers"),
            err.find("[delete_library] START"))
      << err;
  EXPECT_FALSE(std::filesystem::exists(db));
  EXPECT_EQ(testing_support::read_file(data() / "skip_template_library_cold_start.flag"), "1");
  // The force clear removed the record but kept the flags. Dropping them here keeps them out of
  // later tests that use the same shared manager.
  registry->finish_task("delete-me");
}

}  // namespace
