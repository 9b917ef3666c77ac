// The PDFs of a library folder still waiting for import, and the import
// state commands built on them.

#include <gtest/gtest.h>
#include <unistd.h>

#include "library/import/import_task.h"
#include "library/common.h"
#include "library/import_state.h"
#include "library_support.h"
#include "platform/json.h"

namespace {

namespace fs = std::filesystem;
namespace is = library::import_state;

// Every test starts with a library "papers" whose root is the test folder and whose database has
// no documents yet. Tests add files with old_pdf(), give them rows with index(), and then ask the
// import state functions what is still waiting.
class PendingPdfs : public libtest::LibraryTest {
 protected:
  // The root is stored before init() runs. Tests that make further libraries follow the same order
  // and call init() again once the new databases are written.
  void SetUp() override {
    LibraryTest::SetUp();
    db_ = make_db("papers");
    set_root(db_, folder().string());
    init();
  }

  // A PDF written `age` ago.
  fs::path old_pdf(const std::string& rel, const std::string& content, std::chrono::milliseconds age) {
    // The time has to be set after the content, because writing the file sets its modification
    // time to now.
    fs::path p = pdf(rel, content);
    libtest::set_mtime_from_now(p, -age);
    return p;
  }

  // Indexes the file as it is now (its path relative to the folder).
  void index(const std::string& id, const fs::path& p, bool with_stats = true) {
    // The fingerprint is taken at the moment of the call, so a test makes a file stale by editing
    // it after index(). The ASSERT leaves only this helper, not the test that called it, which is
    // also why the helper returns void.
    auto fp = library::common::fingerprint_pdf_file(p);
    ASSERT_TRUE(fp.ok()) << fp.error();
    const std::string rel = fs::relative(p, folder()).string();
    // Without stats the row holds the fingerprint but no size or modification time, which gives a
    // document whose file cannot be compared by those two values.
    if (with_stats) {
      add_doc(db_, id, rel, fp->fingerprint, static_cast<std::int64_t>(fp->size),
              static_cast<std::int64_t>(fp->mtime_ms));
    } else {
      add_doc(db_, id, rel, fp->fingerprint);
    }
  }

  // The function returns a value, so a failed call is reported with EXPECT and then shows as an
  // empty list. Names are made relative to the folder of "papers", whichever library is asked for.
  std::vector<std::string> pending(const std::string& library = "papers") {
    auto r = is::compute_pending_folder_pdfs(library);
    EXPECT_TRUE(r.ok()) << r.error();
    std::vector<std::string> names;
    if (r) {
      for (const auto& p : r->pending) names.push_back(fs::relative(p, folder()).string());
    }
    return names;
  }

  fs::path db_;
};

// Comparing the written JSON pins the member names, their order and the use of null, which a
// comparison of the struct's fields would not do.
std::string json_of(const is::LibraryPendingPdfStats& s) {
  std::string out;
  is::write_json(out, s);
  return out;
}

// Both libraries answer has_folder false with zero counts. They differ in folder_path, which is
// null when no root was stored and the stored path when the directory is missing.
TEST_F(PendingPdfs, ALibraryWithoutAUsableFolderHasNothingPending) {
  // No folder at all.
  make_db("nofolder");
  init();
  auto none = is::get_library_pending_pdf_stats("nofolder");
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_EQ(
      json_of(*none),
      R"({"pending_count":0,"folder_pdf_count":0,"has_folder":false,"folder_path":null,"pending_sample_names":[]})");
  // A folder that was removed keeps its path in the answer.
  const fs::path gone = folder() / "gone";
  set_root(make_db("moved"), gone.string());
  init();
  auto moved = is::get_library_pending_pdf_stats("moved");
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(json_of(*moved), R"({"pending_count":0,"folder_pdf_count":0,"has_folder":false,"folder_path":")" +
                                 gone.string() + R"(","pending_sample_names":[]})");
}

// Seven PDFs lie in the folder and three are pending. The four others are indexed.pdf,
// linked_src.pdf, its hard link alias.pdf, and nostats.pdf, so 7 is the folder count and 3 the
// pending count.
TEST_F(PendingPdfs, IndexedUnchangedFilesAreNotPendingWhateverTheirName) {
  const auto hour = std::chrono::hours(1);
  fs::path indexed = old_pdf("indexed.pdf", "%PDF-1.4 indexed", hour);
  index("p-0", indexed);
  fs::path linked = old_pdf("linked_src.pdf", "%PDF-1.4 linked", hour);
  index("p-1", linked);
  // A hard link shares the size and modification time of its source. No row names alias.pdf, yet
  // it must not be offered, since the indexed document already stands for that file.
  fs::create_hard_link(linked, folder() / "alias.pdf");  // another name, the same file
  fs::path changed = old_pdf("changed.pdf", "%PDF-1.4 changed", hour);
  index("p-2", changed);
  // The longer text changes both size and modification time after the row was written, so the row
  // no longer matches and the file is pending again.
  testing_support::write_file(changed, "%PDF-1.4 changed and longer");
  fs::path no_stats = old_pdf("nostats.pdf", "%PDF-1.4 no stats", hour);
  // This row has no size or time to hold against the file. The edit that follows therefore does
  // not make nostats.pdf pending, unlike changed.pdf, whose row has both.
  index("p-3", no_stats, /*with_stats=*/false);
  testing_support::write_file(no_stats, "%PDF-1.4 no stats, edited");
  old_pdf("new.pdf", "%PDF-1.4 new", hour);
  old_pdf("sub/deep.pdf", "%PDF-1.4 deep", hour);

  // Changed files and files no document stands for, in byte order.
  EXPECT_EQ(pending(), (std::vector<std::string>{"changed.pdf", "new.pdf", "sub/deep.pdf"}));
  auto stats = is::get_library_pending_pdf_stats("papers");
  ASSERT_TRUE(stats.ok());
  EXPECT_EQ(stats->pending_count, 3u);
  EXPECT_EQ(stats->folder_pdf_count, 7u);
  EXPECT_TRUE(stats->has_folder);
  EXPECT_EQ(stats->folder_path, folder().string());
}

// Equal content alone does not keep a file out: copy.pdf has the bytes of the indexed a.pdf and is
// still pending at first. It leaves the list once the duplicate log names it, as broken.pdf does
// once the failure log names it.
TEST_F(PendingPdfs, LoggedFailuresAndDuplicatesStayOutUntilTheirFileChanges) {
  const auto hour = std::chrono::hours(1);
  fs::path original = old_pdf("a.pdf", "%PDF-1.4 same bytes", hour);
  index("p-0", original);
  fs::path copy = old_pdf("copy.pdf", "%PDF-1.4 same bytes", hour);
  fs::path broken = old_pdf("broken.pdf", "%PDF-1.4 broken", hour);
  EXPECT_EQ(pending(), (std::vector<std::string>{"broken.pdf", "copy.pdf"}));

  auto fp = library::common::fingerprint_pdf_file(copy);
  ASSERT_TRUE(
      is::record_duplicate_import("papers", copy.string(), original.string(), fp->fingerprint, folder().string()).ok());
  ASSERT_TRUE(is::record_failed_import("papers", broken.string(), "extract timeout (120s)", folder().string()).ok());
  EXPECT_TRUE(pending().empty());

  // The failed file is edited: it is offered again and its entry is gone.
  testing_support::write_file(broken, "%PDF-1.4 broken, now repaired");
  // This call has to come before the log is read, because computing the pending list is also what
  // drops the outdated failure entry from the saved log.
  EXPECT_EQ(pending(), (std::vector<std::string>{"broken.pdf"}));
  auto log = is::load_failed_import_log(data() / "libraries" / "papers" / "failed_import_pdfs.json");
  ASSERT_TRUE(log.ok());
  EXPECT_TRUE(log->entries.empty());
}

// Two orders are checked on the same seven files. The list keeps the folder order p0 to p6, while
// the samples go by modification time and stop at five, so p5 and p6, 15 and 16 minutes old, are
// left out.
TEST_F(PendingPdfs, SamplesAreTheNewestFiveWhileTheListKeepsFolderOrder) {
  std::vector<std::string> names;
  for (int i = 0; i < 7; ++i) {
    std::string name = "p" + std::to_string(i) + ".pdf";
    // p0 is the newest, p6 the oldest.
    old_pdf(name, "%PDF-1.4 " + name, std::chrono::minutes(10 + i));
    names.push_back(name);
  }
  auto listed = is::list_pending_pdf_paths_for_library("papers");
  ASSERT_TRUE(listed.ok()) << listed.error();
  ASSERT_EQ(listed->size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(fs::path((*listed)[i]).filename(), names[i]);
  auto stats = is::get_library_pending_pdf_stats("papers");
  EXPECT_EQ(stats->pending_sample_names, (std::vector<std::string>{"p0.pdf", "p1.pdf", "p2.pdf", "p3.pdf", "p4.pdf"}));
}

// A stalled import needs the flag value "1", at least one pending PDF and no running task. Of the
// four libraries only "papers" has all three, and only "idle" loses its flag, since it has nothing
// pending and no task that could still need it.
TEST_F(PendingPdfs, StalledImportsAreFlaggedLibrariesWithPendingPdfs) {
  auto flag = [](const fs::path& db, const std::string& value) {
    vtest::exec(db, "INSERT OR REPLACE INTO library_kv (key, value) VALUES ('folder_import_in_progress', " +
                        libtest::sql_text(value) + ")");
  };
  auto flag_of = [](const fs::path& db) {
    return vtest::query_text(db, "SELECT value FROM library_kv WHERE key = 'folder_import_in_progress'");
  };
  testing_support::TempDir empty_folder;
  auto library_on = [&](const std::string& name, const fs::path& dir, const std::string& value) {
    fs::path db = make_db(name);
    set_root(db, dir.string());
    flag(db, value);
    return db;
  };
  old_pdf("new.pdf", "%PDF-1.4 new", std::chrono::hours(1));
  flag(db_, "1");                                                // pending PDFs: stalled
  fs::path idle = library_on("idle", empty_folder.path(), "1");  // nothing pending: flag cleared
  fs::path busy = library_on("busy", empty_folder.path(), "1");  // nothing pending, but importing now
  // This library shares the folder of "papers", so new.pdf is pending here too. Only its flag
  // value keeps it out of the answer, and that value must be left as it is.
  fs::path other = library_on("other", folder(), "true");        // not the running mark
  init();
  auto registry = library::import::task::import_task_manager();
  const std::string task = "stalled-busy-" + std::to_string(::getpid());
  // The registered task naming "busy" is the one difference between "busy" and "idle", whose
  // folder and flag are the same.
  ASSERT_TRUE(registry->create_task(task, empty_folder.path().string(), "p", std::string("busy"), false).ok());

  auto stalled = is::list_stalled_folder_imports();
  // The task is settled before the first check of the result, so a failing ASSERT cannot leave an
  // active import behind for later tests.
  registry->set_status(
      task, library::import::task::ImportTaskStatus::of(library::import::task::ImportTaskStatus::Kind::Completed));
  registry->finish_task(task);
  ASSERT_TRUE(stalled.ok()) << stalled.error();
  std::string json;
  platform::json::encode(json, *stalled);
  EXPECT_EQ(json, R"([{"library_name":"papers","pending_count":1}])");
  EXPECT_EQ(flag_of(idle), std::nullopt);
  EXPECT_EQ(flag_of(busy), "1");  // a running import owns its flag
  EXPECT_EQ(flag_of(other), "true");
  EXPECT_EQ(flag_of(db_), "1");
}

// Only the exact value "1" reads as in progress, so "true" and "yes" do not. An empty stored
// prefix is answered like a missing one, with no value.
TEST_F(PendingPdfs, FlagAndPrefixReadings) {
  struct Case {
    std::optional<std::string> flag;
    std::optional<std::string> prefix;
    bool in_progress;
    std::optional<std::string> answer;
  } cases[] = {
      {std::string("1"), std::string("lib"), true, std::string("lib")},
      {std::string("true"), std::string(""), false, std::nullopt},
      {std::string("yes"), std::nullopt, false, std::nullopt},
      {std::nullopt, std::nullopt, false, std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "kv" + std::to_string(n++);
    fs::path db = make_db(name);
    // A case without a value writes no row at all, which keeps a missing key apart from a key that
    // holds an empty string.
    if (c.flag)
      vtest::exec(db, "INSERT INTO library_kv VALUES ('folder_import_in_progress', " + libtest::sql_text(c.flag) + ")");
    if (c.prefix)
      vtest::exec(db,
                  "INSERT INTO library_kv VALUES ('import_document_id_prefix', " + libtest::sql_text(c.prefix) + ")");
    init();
    EXPECT_EQ(*is::is_library_folder_import_in_progress(name), c.in_progress) << name;
    EXPECT_EQ(*is::get_library_import_document_id_prefix(name), c.answer) << name;
  }
  // A library without a database.
  EXPECT_FALSE(*is::is_library_folder_import_in_progress("missing"));
  // Asking about an unknown library is not an error. Both readings succeed, with false and with no
  // prefix.
  EXPECT_EQ(*is::get_library_import_document_id_prefix("missing"), std::nullopt);
}

// Reading the failures of a library without a folder must not create its log file. With a folder,
// the entry of a file edited since its failure is dropped from the answer and from the saved log,
// so one of the two entries remains in both.
TEST_F(PendingPdfs, FailedImportsAreListedPrunedOnlyForALibraryWithAFolder) {
  make_db("nofolder");
  init();
  auto none = is::get_library_failed_import_pdfs("nofolder");
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(fs::exists(data() / "libraries" / "nofolder" / "failed_import_pdfs.json"));

  fs::path kept = old_pdf("kept.pdf", "%PDF-1.4 kept", std::chrono::hours(1));
  fs::path edited = old_pdf("edited.pdf", "%PDF-1.4 edited", std::chrono::hours(1));
  ASSERT_TRUE(is::record_failed_import("papers", kept.string(), "bad xref", folder().string()).ok());
  ASSERT_TRUE(is::record_failed_import("papers", edited.string(), "bad xref", folder().string()).ok());
  testing_support::write_file(edited, "%PDF-1.4 edited again");
  auto listed = is::get_library_failed_import_pdfs("papers");
  ASSERT_TRUE(listed.ok()) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].path, "kept.pdf");
  EXPECT_EQ((*listed)[0].last_error, "bad xref");
  auto saved = is::load_failed_import_log(data() / "libraries" / "papers" / "failed_import_pdfs.json");
  EXPECT_EQ(saved->entries.size(), 1u);
}

}  // namespace
