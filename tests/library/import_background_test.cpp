// The background import commands: the outcome of each task body by import
// result and cancel flag, the refusals, following a task, and the removal
// of what a failed import into a new library left behind.

#include <thread>

#include "library/import/import_task.h"
#include "library/lifecycle.h"
#include "import_support.h"

namespace {

using namespace importtest;
namespace it = library::import::task;
using Kind = it::ImportTaskStatus::Kind;

// Two ways of running a task are covered. Tests that need exact outcomes register a task with
// task_flags and call its body directly on the test thread, so its record can be read as soon as
// the call returns. Tests of the start commands get control back while the task may still run, and
// use wait_finished before they read the result.
class BackgroundImport : public ImportTest {
 protected:
  // Registers a task the way the start commands do and answers its flags.
  it::TaskFlags task_flags(const std::string& id, const std::string& library, bool incremental = false) {
    // Every task registered here names its library, so it counts as an active import of that
    // library until it is finished or forgotten. A refused registration fails the test but does
    // not stop it: the caller then gets empty flags.
    auto flags = it::import_task_manager()->create_task(id, folder().string(), "p", library, incremental);
    EXPECT_TRUE(flags.ok()) << flags.error();
    settle_later(id);
    return flags ? *flags : it::TaskFlags{};
  }
  // A missing task is recorded as a failure and answered with a default state, so the caller's
  // comparisons still run and report too.
  it::ImportTaskState record(const std::string& id) {
    auto r = it::import_task_manager()->get_task(id);
    EXPECT_TRUE(r.has_value()) << id;
    return r.value_or(it::ImportTaskState{});
  }
  // Waits until the task has finished, for at most a minute.
  it::ImportTaskState wait_finished(const std::string& id) {
    // The steady clock keeps a change of the system time from shortening or stretching the limit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      auto r = it::import_task_manager()->get_task(id);
      // A finished status alone is not enough: the flags must be gone as well, because callers
      // expect pause, resume and cancel to answer false straight after this returns.
      if (r && r->status.finished() && !it::import_task_manager()->task_flags(id)) return *r;
      // The deadline is checked after the look at the task, so a task that finished during the
      // last sleep is still accepted. Past the deadline, the last record seen is answered along
      // with the failure.
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "task " << id << " did not finish";
        return r.value_or(it::ImportTaskState{});
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // The cases rely on both papers being stored as separate documents, and on a.pdf being taken
  // first, as in "Parsing PDF 1/2: a.pdf...".
  void write_two_papers(const std::string& dir) {
    write_paper(dir + "/a.pdf", "Graphene Quantum Dots for Deep Tissue Bioimaging", 1);
    write_paper(dir + "/b.pdf", "Protein Folding Pathways Observed by Force Spectroscopy", 2);
  }
};

TEST_F(BackgroundImport, ADirectoryImportEndsByItsResultAndTheCancelFlag) {
  struct Case {
    const char* name;
    bool directory;         // else a path that is not a directory
    const char* cancel_on;  // the event message at which the task is cancelled; "" never
    bool cancel_first;      // cancelled before the body starts
    it::ImportTaskStatus status;
    // Expected committed_documents. The value 2 beside a Cancelled status shows that a cancel
    // after a successful import changes the status but does not take back what was stored.
    std::size_t stored;
  } cases[] = {
      {"completed", true, "", false, it::ImportTaskStatus::of(Kind::Completed), 2},
      {"not a directory", false, "", false, it::ImportTaskStatus::failed("Path is not a directory"), 0},
      {"cancelled while importing", true, "Parsing PDF 1/2: a.pdf...", false, it::ImportTaskStatus::of(Kind::Cancelled),
       0},
      {"cancelled after it succeeded", true, "Import complete: 2 of 2 documents processed", false,
       it::ImportTaskStatus::of(Kind::Cancelled), 2},
      {"cancelled before it began", true, "", true, it::ImportTaskStatus::of(Kind::Cancelled), 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A library and folder of its own for each case (bg0, bg1 and so on), so papers stored by one
    // case cannot change the counts of the next.
    const std::string library = "bg" + std::to_string(n++);
    write_two_papers(library);
    const std::string id = unique_task("bg");
    it::TaskFlags flags = task_flags(id, library);
    // The task has to be registered before it can be cancelled by its id, so this comes after
    // task_flags and before the body runs.
    if (c.cancel_first) it::import_task_manager()->cancel_task(id);
    EventHost host;
    const std::string cancel_on = c.cancel_on;
    host.on_event = [&](const std::string& payload) {
      // Cancelling from inside the event callback places the cancel at a known point of the run.
      // At "Parsing PDF 1/2: a.pdf..." nothing is stored yet, so 0 documents are expected; at the
      // final message both are.
      if (!cancel_on.empty() && EventHost::message_of(payload) == cancel_on) it::import_task_manager()->cancel_task(id);
    };
    // The path that is not a directory is an existing file, so the refusal is about its kind and
    // not about a missing path.
    const fs::path dir = c.directory ? folder() / library : folder() / library / "a.pdf";
    it::run_background_import(app::AppHandle(&host), id, dir.string(), "p", library, flags);

    // The record outlives the body, while the flags checked below do not.
    const it::ImportTaskState task = record(id);
    EXPECT_EQ(task.status, c.status);
    EXPECT_EQ(task.committed_documents, c.stored);
    EXPECT_FALSE(it::import_task_manager()->task_flags(id).has_value()) << "the body ends with finish_task";
    EXPECT_FALSE(*it::cancel_import_task(id));
    if (c.cancel_first) EXPECT_TRUE(host.events().empty());
  }
}

TEST_F(BackgroundImport, ALibraryFoldersNewPdfsEndByTheirResultAndTheCancelFlag) {
  struct Case {
    const char* name;
    bool new_pdf;
    const char* cancel_on;
    it::ImportTaskStatus status;
    // Empty for the cancelled cases, whose last event is not checked.
    std::string last_event;
  } cases[] = {
      {"nothing new", false, "", it::ImportTaskStatus::of(Kind::Completed),
       progress_json("complete", "No new PDF files to import", 1.0f, std::nullopt, std::nullopt)},
      {"one new PDF", true, "", it::ImportTaskStatus::of(Kind::Completed),
       progress_json("complete", "Import complete: 1 of 1 documents processed", 1.0f, 1, 1)},
      {"cancelled while importing", true, "Parsing PDF 1/1: new.pdf...", it::ImportTaskStatus::of(Kind::Cancelled), ""},
      {"cancelled after it succeeded", true, "Import complete: 1 of 1 documents processed",
       it::ImportTaskStatus::of(Kind::Cancelled), ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string library = "fn" + std::to_string(n++);
    const fs::path dir = folder() / library;
    write_two_papers(library);
    // This first import makes a.pdf and b.pdf known to the library, so the run under test finds
    // either nothing new or just new.pdf, hence "1 of 1" and not "3 of 3".
    auto first = request({}, std::nullopt, false, library);
    first.directory_path = dir.string();
    ASSERT_TRUE(imp::import_directory(first, std::nullopt, deps()).ok());
    // Written only after the first import, which would otherwise have stored it too.
    if (c.new_pdf) write_paper(library + "/new.pdf", "Carbon Capture in Porous Metal Organic Frameworks", 7);

    const std::string id = unique_task("fn");
    it::TaskFlags flags = task_flags(id, library, true);
    EventHost host;
    const std::string cancel_on = c.cancel_on;
    host.on_event = [&](const std::string& payload) {
      if (!cancel_on.empty() && EventHost::message_of(payload) == cancel_on) it::import_task_manager()->cancel_task(id);
    };
    it::run_folder_new_pdfs_import(app::AppHandle(&host), id, library, "p", dir.string(), flags);

    const it::ImportTaskState task = record(id);
    EXPECT_EQ(task.status, c.status);
    ASSERT_FALSE(host.events().empty());
    EXPECT_EQ(host.events().front(),
              progress_json("scanning", "Scanning for new PDFs\u2026", 0.0f, std::nullopt, std::nullopt));
    if (c.new_pdf) EXPECT_TRUE(host.saw("Importing 1 new PDF(s)\u2026"));
    if (!c.last_event.empty()) {
      EXPECT_EQ(host.events().back(), c.last_event);
      // The progress kept in the task's record must encode to the same JSON as the last event, so
      // someone who polls the task sees what a listener saw.
      std::string stored;
      types::write_json(stored, task.progress);
      EXPECT_EQ(stored, c.last_event);
    }
    EXPECT_FALSE(it::import_task_manager()->task_flags(id).has_value());
  }
}

TEST_F(BackgroundImport, StartCommandsRefuseWhatCannotRunAndForgetEarlierTasks) {
  write_two_papers("lib");
  const std::string running = unique_task("running");
  // No body is run for this task, so it stays active for the refusals below until the new-PDF
  // import cancels it.
  task_flags(running, "lib");
  // A second directory import of the library is refused while one is active.
  auto refused = it::start_background_import(app::AppHandle(&host_), unique_task("second"),
                                             (folder() / "lib").string(), "p", std::string("lib"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "An import is already in progress for library 'lib'");
  // Another library is named here, so it is the repeated task id that causes the refusal and not
  // the active import of "lib".
  auto duplicate = it::start_background_import(app::AppHandle(&host_), running, (folder() / "lib").string(), "p",
                                               std::string("other"));
  ASSERT_FALSE(duplicate.ok());
  EXPECT_EQ(duplicate.error(), "Import task '" + running + "' already exists");

  // A library without a folder has no new PDFs to import.
  make_db("bare");
  init();
  auto bare = it::start_background_import_folder_new_pdfs(app::AppHandle(&host_), unique_task("bare"), "bare", "p");
  ASSERT_FALSE(bare.ok());
  EXPECT_EQ(bare.error(), "Library has no folder on disk");

  // The new-PDF import of a library first cancels and forgets its running task.
  auto first = request({}, std::nullopt, false, "lib");
  // The new-PDF start command takes no folder path, so the library must already have its folder
  // from this import.
  first.directory_path = (folder() / "lib").string();
  ASSERT_TRUE(imp::import_directory(first, std::nullopt, deps()).ok());
  // The flags are fetched before the start command forgets the task; afterwards the registry could
  // no longer answer them, and the cancel could not be checked.
  auto earlier_flags = it::import_task_manager()->task_flags(running);
  ASSERT_TRUE(earlier_flags.has_value());
  const std::string fresh = settle_later(unique_task("fresh"));
  ASSERT_TRUE(it::start_background_import_folder_new_pdfs(app::AppHandle(&host_), fresh, "lib", "p").ok());
  EXPECT_EQ(*it::get_import_task_status(running), std::nullopt);
  EXPECT_TRUE(earlier_flags->cancel->get());
  EXPECT_EQ(wait_finished(fresh).status, it::ImportTaskStatus::of(Kind::Completed));
}

TEST_F(BackgroundImport, ATaskIsFollowedFromStartToEnd) {
  write_two_papers("lib");
  const std::string id = settle_later(unique_task("follow"));
  ASSERT_TRUE(
      it::start_background_import(app::AppHandle(&host_), id, (folder() / "lib").string(), "p", std::string("lib"))
          .ok());
  const it::ImportTaskState done = wait_finished(id);
  EXPECT_EQ(done.status, it::ImportTaskStatus::of(Kind::Completed));
  auto info = it::get_import_task_status(id);
  ASSERT_TRUE(info.ok());
  std::string json;
  platform::json::encode(json, *info);
  // The whole text is compared, so the names and order of the fields and the spelling of the
  // status are all fixed by this test.
  EXPECT_EQ(json, R"({"task_id":")" + id + R"(","status":"Completed","progress":)" +
                      progress_json("complete", "Import complete: 2 of 2 documents processed", 1.0f, 2, 2) + "}");
  EXPECT_EQ(vtest::query_int(db("lib"), "SELECT COUNT(*) FROM document_metadata"), 2);
  // Finished: the flags are gone, so pause, resume and cancel reach nothing.
  EXPECT_FALSE(*it::pause_import_task(id));
  EXPECT_FALSE(*it::resume_import_task(id));
  EXPECT_FALSE(*it::cancel_import_task(id));
  std::string unknown;
  platform::json::encode(unknown, *it::get_import_task_status("never-registered"));
  EXPECT_EQ(unknown, "null");
}

// Each case after the first differs from it in a single value, so a library that is kept shows
// that this one condition is enough to protect it.
TEST_F(BackgroundImport, ClearingATaskRemovesOnlyALibraryItCreatedAndLeftEmpty) {
  struct Case {
    const char* name;
    Kind status;
    bool incremental;
    int committed;
    bool has_library;
    bool existed;
    bool deleted;
  } cases[] = {
      {"cancelled, new library", Kind::Cancelled, false, 0, true, false, true},
      {"failed, new library", Kind::Error, false, 0, true, false, true},
      {"cancelled, existing library", Kind::Cancelled, false, 0, true, true, false},
      {"new PDFs of a folder", Kind::Cancelled, true, 0, true, false, false},
      {"a document committed", Kind::Cancelled, false, 1, true, false, false},
      {"completed", Kind::Completed, false, 0, true, false, false},
      {"still running", Kind::Running, false, 0, true, false, false},
      {"no library", Kind::Cancelled, false, 0, false, false, false},
  };
  auto registry = it::import_task_manager();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string library = "clear" + std::to_string(n++);
    // The database is made even for the case without a library, so that its survival there means
    // something.
    make_db(library);
    init();
    const std::string id = settle_later(unique_task("clear"));
    ASSERT_TRUE(registry
                    ->create_task(id, folder().string(), "p",
                                  c.has_library ? std::optional<std::string>(library) : std::nullopt, c.incremental)
                    .ok());
    registry->set_library_existed(id, c.existed);
    // No import runs here: the count in the task's record is what keeps the library from being
    // removed.
    for (int i = 0; i < c.committed; ++i) registry->mark_document_committed(id);
    registry->set_status(id, it::ImportTaskStatus::of(c.status));
    ASSERT_TRUE(it::clear_import_task_data(id).ok());
    EXPECT_EQ(!fs::exists(lib_db(library)), c.deleted);
  }
  EXPECT_TRUE(it::clear_import_task_data("never-registered").ok());
}

TEST_F(BackgroundImport, TheStartCommandRecordsWhetherTheLibraryExisted) {
  write_two_papers("lib");
  make_db("kept");
  init();
  struct Case {
    const char* library;
    bool existed;
  } cases[] = {{"kept", true}, {"brand_new", false}};
  for (const auto& c : cases) {
    const std::string id = settle_later(unique_task("existed"));
    // A cancel right away: the body ends before importing anything.
    EventHost host;
    ASSERT_TRUE(it::start_background_import(app::AppHandle(&host), id, (folder() / "missing").string(), "p",
                                            std::string(c.library))
                    .ok());
    // Read without waiting, so the start command must have recorded this by the time it returns.
    EXPECT_EQ(record(id).library_existed, c.existed) << c.library;
    // The handle was made from the address of this round's host, so the task has to end before the
    // host goes out of scope.
    wait_finished(id);
  }
}

}  // namespace
