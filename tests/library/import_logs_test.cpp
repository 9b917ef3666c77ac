// The failed and duplicate import logs of a library's data folder.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "library/common.h"
#include "library/import_state.h"
#include "library_support.h"
#include "platform/crypto.h"

namespace {

namespace fs = std::filesystem;
namespace is = library::import_state;
using is::DuplicateImportPdfEntry;
using is::FailedImportPdfEntry;
using libtest::LibraryTest;

// Pins down the two JSON logs a library keeps about its imports: PDFs that failed, and PDFs whose
// content is already there under another path. The first tests work on bare files and fix the
// exact bytes and the handling of bad content. The rest go through a fixture with real PDFs, a
// database and a root folder, because entries are stored relative to that root and compared with
// the files on disk. Recording, removing and asking for suppressed paths all work on the same log
// files, so the tests mostly act through one call and then reload the log to see what it left.
TEST(ImportLogFiles, ExactBytesOfBothLogs) {
  is::FailedImportPdfLog failed;
  // The quotes and the backslash in the error exercise the escaping. The missing modification time
  // must come out as null, not be left out.
  failed.entries.push_back({"sub/a.pdf", "a.pdf", "Extract failed: \"x\" \\ y", 1700000000123, 1234, std::nullopt});
  failed.entries.push_back({"/elsewhere/b.pdf", "b.pdf", "timeout", 0, std::nullopt, std::nullopt});
  EXPECT_EQ(is::failed_import_log_json(failed),
            "{\n"
            "  \"entries\": [\n"
            "    {\n"
            "      \"path\": \"sub/a.pdf\",\n"
            "      \"basename\": \"a.pdf\",\n"
            "      \"last_error\": \"Extract failed: \\\"x\\\" \\\\ y\",\n"
            "      \"failed_at_ms\": 1700000000123,\n"
            "      \"file_size\": 1234,\n"
            "      \"file_mtime_ms\": null\n"
            "    },\n"
            "    {\n"
            "      \"path\": \"/elsewhere/b.pdf\",\n"
            "      \"basename\": \"b.pdf\",\n"
            "      \"last_error\": \"timeout\",\n"
            "      \"failed_at_ms\": 0,\n"
            "      \"file_size\": null,\n"
            "      \"file_mtime_ms\": null\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(is::failed_import_log_json({}), "{\n  \"entries\": []\n}");

  is::DuplicateImportPdfLog dup;
  // The modification time is 2^64 - 1, the largest unsigned 64-bit value; passing through a signed
  // integer or a double would change it.
  dup.entries.push_back({"copy.pdf", "orig.pdf", std::string(64, 'a'), 17, 5, 18446744073709551615ull});
  EXPECT_EQ(is::duplicate_import_log_json(dup),
            "{\n"
            "  \"entries\": [\n"
            "    {\n"
            "      \"path\": \"copy.pdf\",\n"
            "      \"represented_by\": \"orig.pdf\",\n"
            "      \"file_fingerprint\": \"" +
                std::string(64, 'a') +
                "\",\n"
                "      \"recorded_at_ms\": 17,\n"
                "      \"file_size\": 5,\n"
                "      \"file_mtime_ms\": 18446744073709551615\n"
                "    }\n"
                "  ]\n"
                "}");

  // Written as shown, read back equal.
  testing_support::TempDir t;
  // Nothing has created "lib" yet, so saving has to make the parent folder itself.
  ASSERT_TRUE(is::save_failed_import_log(t / "lib" / "failed_import_pdfs.json", failed).ok());
  EXPECT_EQ(testing_support::read_file(t / "lib" / "failed_import_pdfs.json"), is::failed_import_log_json(failed));
  EXPECT_EQ(is::load_failed_import_log(t / "lib" / "failed_import_pdfs.json")->entries, failed.entries);
  ASSERT_TRUE(is::save_duplicate_import_log(t / "lib" / "duplicate_import_pdfs.json", dup).ok());
  EXPECT_EQ(is::load_duplicate_import_log(t / "lib" / "duplicate_import_pdfs.json")->entries, dup.entries);
}

// The two loaders treat bad content differently: the failed log reads as empty, while the
// duplicate log reports where parsing stopped. A missing file is an empty log for both.
TEST(ImportLogFiles, UnreadableContent) {
  testing_support::TempDir t;
  struct Case {
    std::string text;
    bool failed_is_empty;         // the failed log reads as empty
    // Empty means the load must succeed. The columns count from 1: in the second case column 26 is
    // the brace closing the entry that lacks the field, in the third column 13 is the 3 itself.
    std::string duplicate_error;  // prefix of the duplicate log's error
  } cases[] = {
      {"{not json", true, "Parse duplicate_import_pdfs: "},
      {"{\"entries\": [{\"path\": \"a\"}]}", true,
       "Parse duplicate_import_pdfs: missing field `represented_by` at line 1 column 26"},
      {"{\"entries\": 3}", true, "Parse duplicate_import_pdfs: invalid type: integer `3`, expected a sequence at line 1 column 13"},
      {"{\"other\": 1, \"entries\": []}", true, ""},
  };
  for (const auto& c : cases) {
    testing_support::write_file(t / "f.json", c.text);
    auto failed = is::load_failed_import_log(t / "f.json");
    ASSERT_TRUE(failed.ok()) << c.text;
    EXPECT_EQ(failed->entries.empty(), c.failed_is_empty);
    auto dup = is::load_duplicate_import_log(t / "f.json");
    if (c.duplicate_error.empty()) {
      EXPECT_TRUE(dup.ok()) << c.text;
    } else {
      ASSERT_FALSE(dup.ok()) << c.text;
      EXPECT_THAT(dup.error(), ::testing::StartsWith(c.duplicate_error));
    }
  }
  EXPECT_TRUE(is::load_failed_import_log(t / "missing.json")->entries.empty());
  EXPECT_TRUE(is::load_duplicate_import_log(t / "missing.json")->entries.empty());
  // Falling back to empty covers bad content and a missing file, but not a failed read: a
  // directory in the log's place is an error even for the failed log.
  EXPECT_EQ(is::load_failed_import_log(t.path()).error(), "Read failed_import_pdfs: Is a directory (os error 21)");
}

class ImportLogs : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    db = make_db("papers");
    init();
    // The root goes into the database as well as into the member: the recording calls are handed
    // it, while the suppression calls take no root argument.
    set_root(db, folder().string());
    root = folder().string();
  }
  fs::path failed_file() const { return data() / "libraries" / "papers" / "failed_import_pdfs.json"; }
  fs::path dup_file() const { return data() / "libraries" / "papers" / "duplicate_import_pdfs.json"; }
  std::vector<FailedImportPdfEntry> failed() { return is::load_failed_import_log(failed_file())->entries; }
  std::vector<std::string> failed_paths() {
    std::vector<std::string> out;
    for (const auto& e : failed()) out.push_back(e.path);
    return out;
  }
  // A failed ASSERT here leaves just this helper; the calling test carries on.
  void record(const fs::path& p, const std::string& error) {
    auto r = is::record_failed_import("papers", p.string(), error, root);
    ASSERT_TRUE(r.ok()) << r.error();
  }

  fs::path db;
  // Optional because the recording calls also accept no root at all.
  std::optional<std::string> root;
};

TEST_F(ImportLogs, ARecordedFailureIsStoredRelativeToTheRootAndRefreshedInPlace) {
  fs::path a = pdf("sub/a.pdf", "%PDF-1.4 aaa");
  fs::path b = pdf("b.pdf");
  testing_support::TempDir outside;
  testing_support::write_file(outside / "o.pdf", "%PDF-");

  record(a, "first");
  record(b, "other");
  record(outside / "o.pdf", "outside");
  // A second failure of a path already in the log updates that entry instead of adding one, so
  // four records give three entries.
  record(a, "second");
  auto entries = failed();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].path, "sub/a.pdf");
  EXPECT_EQ(entries[0].basename, "a.pdf");
  EXPECT_EQ(entries[0].last_error, "second") << "refreshed at its first position";
  // "%PDF-1.4 aaa" is 12 bytes long.
  EXPECT_EQ(entries[0].file_size, 12u);
  EXPECT_EQ(entries[0].file_mtime_ms, static_cast<std::uint64_t>(libtest::mtime_ms(a)));
  // 1.6e12 milliseconds falls in September 2020; a time written in seconds by mistake would be
  // about a thousand times too small to pass.
  EXPECT_GT(entries[0].failed_at_ms, 1'600'000'000'000u);
  EXPECT_EQ(entries[1].path, "b.pdf");
  EXPECT_EQ(entries[2].path, (outside / "o.pdf").string()) << "outside the root: as given";

  // A PDF that is gone leaves the log at the next failure of any PDF.
  fs::remove(b);
  // Recording a does the pruning: b.pdf is gone from disk and drops out, while a keeps its first
  // place.
  record(a, "third");
  EXPECT_EQ(failed_paths(), (std::vector<std::string>{"sub/a.pdf", (outside / "o.pdf").string()}));

  // Without a root the path is kept as given; an unreadable file has no size.
  ASSERT_TRUE(is::record_failed_import("papers", (folder() / "gone.pdf").string(), "x", std::nullopt).ok());
  // The pruning does not touch the entry being recorded: gone.pdf does not exist, yet it is
  // appended at the end.
  auto last = failed().back();
  EXPECT_EQ(last.path, (folder() / "gone.pdf").string());
  EXPECT_EQ(last.file_size, std::nullopt);
  EXPECT_EQ(last.file_mtime_ms, std::nullopt);
}

// The limit counts characters, not bytes. The text repeats characters of two, three and one bytes,
// so the 800 kept ones take 267*2 + 267*3 + 266*1 = 1601 bytes; cutting at 800 bytes would keep
// only about half of them.
TEST_F(ImportLogs, TheErrorIsCutToItsFirst800Characters) {
  fs::path a = pdf("a.pdf");
  std::string long_error;
  for (int i = 0; i < 801; ++i) long_error += (i % 3 == 0) ? "é" : (i % 3 == 1) ? "論" : "x";
  record(a, long_error);
  const std::string stored = failed().at(0).last_error;
  std::string want;
  for (int i = 0; i < 800; ++i) want += (i % 3 == 0) ? "é" : (i % 3 == 1) ? "論" : "x";
  EXPECT_EQ(stored, want);
}

TEST_F(ImportLogs, ConcurrentFailuresOfOneLibraryAreAllKept) {
  // Every failure reads, changes and rewrites the whole log; without one
  // writer at a time, concurrent records would lose each other's entries.
  constexpr int kThreads = 8, kEach = 15;
  // All files exist before the first thread starts, since a failure drops entries whose PDF is
  // missing from disk.
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i) pdf("t" + std::to_string(t) + "-" + std::to_string(i) + ".pdf");
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto r = is::record_failed_import(
            "papers", (folder() / ("t" + std::to_string(t) + "-" + std::to_string(i) + ".pdf")).string(), "boom", root);
        EXPECT_TRUE(r.ok()) << r.error();
      }
    });
  }
  for (auto& th : threads) th.join();
  // 8 threads with 15 files each: 120 distinct paths, so one lost update shows up as a smaller
  // count.
  EXPECT_EQ(failed().size(), static_cast<std::size_t>(kThreads * kEach));
  // The temporary file beside the log must not be left behind once the last writer is done.
  EXPECT_FALSE(fs::exists(failed_file().parent_path() / "failed_import_pdfs.tmp"));
}

TEST_F(ImportLogs, AnEntryLastsWhileItsFileIsUnchanged) {
  fs::path same = pdf("same.pdf", "%PDF-1.4 same");
  fs::path grown = pdf("grown.pdf", "%PDF-1.4 g");
  fs::path touched = pdf("touched.pdf", "%PDF-1.4 t");
  for (const auto& p : {same, grown, touched}) record(p, "bad");
  libtest::set_mtime_from_now(same, std::chrono::milliseconds(-100'000));
  // This is the last record before the other two files change, so it is the suppression call below
  // that drops their entries.
  record(same, "bad");  // recorded again with its current time
  // The size goes from 10 to 21 bytes.
  testing_support::write_file(grown, "%PDF-1.4 grown bigger");
  // Here the size stays the same and just the time moves, which alone must end the entry.
  libtest::set_mtime_from_now(touched, std::chrono::milliseconds(-50'000));

  ::testing::internal::CaptureStderr();
  auto suppressed = is::failed_import_paths_suppressed("papers");
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(suppressed.ok()) << suppressed.error();
  EXPECT_EQ(failed_paths(), (std::vector<std::string>{"same.pdf"})) << "the pruned log is saved";
  // The log holds "same.pdf", but the caller gets the absolute path back.
  EXPECT_THAT(*suppressed, ::testing::UnorderedElementsAre(same.string()));
}

TEST_F(ImportLogs, RemovingPathsAcceptsAbsoluteFormsAndCreatesNoFile) {
  fs::path a = pdf("sub/a.pdf");
  fs::path b = pdf("b.pdf");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(is::remove_failed_imports_for_paths("papers", {a.string()}).ok());
  EXPECT_FALSE(fs::exists(failed_file())) << "no log, nothing to remove, nothing created";
  ASSERT_TRUE(is::remove_duplicate_imports_for_paths("papers", {a.string()}).ok());
  EXPECT_FALSE(fs::exists(dup_file()));
  record(a, "x");
  record(b, "y");
  // The log stores this PDF as "sub/a.pdf", so the absolute path must be brought to the same form
  // before it can match.
  ASSERT_TRUE(is::remove_failed_imports_for_paths("papers", {a.string()}).ok());
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(failed_paths(), (std::vector<std::string>{"b.pdf"}));
  ASSERT_TRUE(is::remove_failed_imports_for_paths("papers", {}).ok());
}

// Unlike the removals, asking for the suppressed paths writes the log even when there was none.
TEST_F(ImportLogs, ThePendingSuppressionCreatesAnEmptyFailedLog) {
  ::testing::internal::CaptureStderr();
  auto r = is::failed_import_paths_suppressed("papers");
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(testing_support::read_file(failed_file()), "{\n  \"entries\": []\n}");
}

TEST_F(ImportLogs, ADuplicateLastsWhileTheIndexHoldsACurrentCopy) {
  const std::string content = "%PDF-1.4 shared content";
  fs::path orig = pdf("orig.pdf", content);
  fs::path copy = pdf("copies/copy.pdf", content);
  const std::string fp = platform::crypto::sha256_hex(content);
  // The indexed row carries the fingerprint, size and modification time of orig.pdf as it is on
  // disk, which makes it a current copy.
  add_doc(db, "p-1", "orig.pdf", fp, static_cast<std::int64_t>(fs::file_size(orig)), libtest::mtime_ms(orig));

  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(is::record_duplicate_import("papers", copy.string(), orig.string(), fp, root).ok());
  ASSERT_TRUE(is::record_duplicate_import("papers", copy.string(), orig.string(), fp, root).ok());
  auto log = is::load_duplicate_import_log(dup_file());
  ASSERT_TRUE(log.ok());
  ASSERT_EQ(log->entries.size(), 1u) << "recorded twice, kept once";
  EXPECT_EQ(log->entries[0].path, "copies/copy.pdf");
  // The path of the counterpart is made relative to the root just like the duplicate's own.
  EXPECT_EQ(log->entries[0].represented_by, "orig.pdf");
  EXPECT_EQ(log->entries[0].file_fingerprint, fp);

  // The database is passed in because the answer depends on the index as well as on the log.
  auto kept = is::duplicate_import_paths_suppressed("papers", db);
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_THAT(*kept, ::testing::UnorderedElementsAre(copy.string()));

  // The indexed counterpart leaves the library: the duplicate becomes pending.
  vtest::exec(db, "DELETE FROM document_metadata");
  auto gone = is::duplicate_import_paths_suppressed("papers", db);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(gone.ok());
  EXPECT_TRUE(gone->empty());
  EXPECT_TRUE(is::load_duplicate_import_log(dup_file())->entries.empty()) << "the log was rewritten";

  // A duplicate must be readable to be recorded, whereas a failed import is logged even when its
  // file is missing.
  EXPECT_EQ(is::record_duplicate_import("papers", (folder() / "none.pdf").string(), orig.string(), fp, root).error(),
            "Read duplicate PDF metadata: " + (folder() / "none.pdf").string());
  // A log that does not parse makes the recording fail with the parse error; it is not taken for
  // an empty one.
  testing_support::write_file(dup_file(), "[broken");
  EXPECT_THAT(is::record_duplicate_import("papers", copy.string(), orig.string(), fp, root).error(),
              ::testing::StartsWith("Parse duplicate_import_pdfs: "));
}

// The library name becomes a folder name in the log's path, so a name with a separator or ".."
// would point outside its own folder. Recording and asking both refuse it with the same message.
TEST_F(ImportLogs, NamesThatLeadElsewhereAreRefused) {
  EXPECT_EQ(is::record_failed_import("../x", pdf("a.pdf").string(), "e", root).error(),
            "Invalid library name for path: ../x");
  EXPECT_EQ(is::failed_import_paths_suppressed("a/b").error(), "Invalid library name for path: a/b");
}

}  // namespace
