// The import's index of a library's documents answers every admission
// question as the per-PDF reading of the database does, on a library that
// holds renamed, moved, linked, changed and copied files, and stays right as
// the run stores and removes documents.

#include <gtest/gtest.h>

#include <chrono>
#include <tuple>

#include "library/admission.h"
#include "library/common.h"
#include "library_support.h"

namespace {

namespace fs = std::filesystem;
namespace common = library::common;
using library::admission::AdmissionIndex;
using common::PdfIndexState;

std::string dump_rows(const fs::path& db) {
  return vtest::query_text(db, "SELECT group_concat(document_id || '|' || file_path || '|' || "
                               "coalesce(file_fingerprint, 'null') || '|' || coalesce(file_size, 'null') || '|' || "
                               "coalesce(file_mtime_ms, 'null'), ';') FROM (SELECT * FROM document_metadata "
                               "ORDER BY rowid)")
      .value_or("");
}

class Admission : public libtest::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    db = make_db("papers");
    set_root(db, folder().string());
  }
  common::PdfFingerprint fingerprint(const fs::path& p) {
    auto r = common::fingerprint_pdf_file(p);
    if (r) return *r;
    return common::PdfFingerprint{std::string(64, '9'), 1, 1};  // a file that is not there
  }
  // Stored with its current size and time.
  void index(const std::string& id, const std::string& stored, const fs::path& file) {
    auto fp = fingerprint(file);
    add_doc(db, id, stored, fp.fingerprint, static_cast<std::int64_t>(fp.size), static_cast<std::int64_t>(fp.mtime_ms));
  }
  fs::path db;
};

// With `fillers` more indexed papers beside them, so that the folder is
// crowded enough to be read as a whole when the index is loaded.
class AdmissionAgrees : public Admission, public ::testing::WithParamInterface<int> {};
INSTANTIATE_TEST_SUITE_P(FolderSizes, AdmissionAgrees, ::testing::Values(0, 16));

TEST_P(AdmissionAgrees, EveryAnswerAgreesWithThePerPdfReading) {
  const std::string A = "%PDF-1.4 paper A\n", B = "%PDF-1.4 paper B\n";
  const fs::path a = pdf("a.pdf", A);
  const fs::path b = pdf("sub/b.pdf", B);
  const fs::path c = pdf("c-renamed.pdf", "%PDF-1.4 paper C\n");
  const fs::path copy = pdf("copy-of-a.pdf", A);
  const fs::path long_copy = pdf("z-a-long-copy-name.pdf", A);
  const fs::path d = pdf("d.pdf", "%PDF-1.4 paper D\n");
  const fs::path e = pdf("e.pdf", "%PDF-1.4 paper E\n");
  const fs::path f = pdf("f.pdf", "%PDF-1.4 paper F\n");
  const fs::path moved = pdf("elsewhere/moved.pdf", "%PDF-1.4 paper M\n");
  fs::create_symlink(a, folder() / "link.pdf");
  testing_support::TempDir outside;
  fs::create_directory_symlink(folder(), outside / "via-link");

  index("p-0", "a.pdf", a);
  // Changed since it was indexed.
  add_doc(db, "p-1", "sub/b.pdf", std::string(64, '0'), 3, 4);
  // Renamed on disk (the stored name is gone), and moved to another folder.
  index("p-2", "c.pdf", c);
  index("p-3", "moved.pdf", moved);
  // A byte copy indexed under a longer name.
  index("p-4", "z-a-long-copy-name.pdf", long_copy);
  // No fingerprint yet.
  add_doc(db, "p-5", "d.pdf", std::nullopt, 1, 1);
  // Two rows of one file: a missing text of its normal form first, then the file.
  add_doc(db, "p-6", "E.PDF", std::string(64, '1'), 1, 1);
  index("p-7", "e.pdf", e);
  // Stored through a linked folder; and a stored file that is gone.
  index("p-8", (outside / "via-link" / "f.pdf").string(), f);
  add_doc(db, "p-9", "Gone.PDF", std::string(64, '2'), 1, 1);
  for (int k = 0; k < GetParam(); ++k) {
    const std::string name = "filler-" + std::to_string(k) + ".pdf";
    index("f-" + std::to_string(k), name, pdf(name, "%PDF-1.4 filler " + std::to_string(k) + "\n"));
  }

  const fs::path old_db = folder() / "old.sqlite";
  fs::copy_file(db, old_db);
  auto loaded = AdmissionIndex::load(db);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  AdmissionIndex& idx = *loaded;
  EXPECT_EQ(idx.size(), 10u + static_cast<std::size_t>(GetParam()));

  const std::vector<fs::path> probes = {a,     b,    c,    copy, long_copy,           d, e, f, moved,
                                        folder() / "link.pdf", outside / "via-link" / "a.pdf", folder() / "gone.pdf",
                                        folder() / "c.pdf"};
  for (const fs::path& p : probes) {
    SCOPED_TRACE(p.string());
    const auto fp = fingerprint(p);
    EXPECT_EQ(idx.has_current_copy(p.string(), fp.fingerprint),
              common::indexed_fingerprint_has_current_copy(old_db, p.string(), fp.fingerprint).value());
    EXPECT_EQ(idx.indexed_copy(p.string(), fp.fingerprint),
              common::indexed_pdf_with_same_content(old_db, p.string(), fp.fingerprint).value());
    auto old_state = common::pdf_index_state(old_db, p.string(), fp);
    auto new_state = idx.index_state(p.string(), fp);
    ASSERT_TRUE(old_state.ok() && new_state.ok());
    EXPECT_EQ(*new_state, *old_state);
    EXPECT_EQ(idx.is_indexed(p.string()), old_state->kind != PdfIndexState::Kind::NotIndexed);
  }
  // The same writes: the back-filled fingerprint, refreshed sizes and times.
  EXPECT_EQ(dump_rows(db), dump_rows(old_db));

  // The outcomes themselves, for the cases the table is about.
  auto state = [&](const fs::path& p) { return idx.index_state(p.string(), fingerprint(p)).value(); };
  EXPECT_EQ(state(a), (PdfIndexState{PdfIndexState::Kind::Unchanged, "p-0"}));
  EXPECT_EQ(state(folder() / "link.pdf"), (PdfIndexState{PdfIndexState::Kind::Unchanged, "p-0"}));
  EXPECT_EQ(state(b), (PdfIndexState{PdfIndexState::Kind::Changed, "p-1"}));
  EXPECT_EQ(state(c).kind, PdfIndexState::Kind::NotIndexed);
  EXPECT_EQ(state(e), (PdfIndexState{PdfIndexState::Kind::Changed, "p-6"})) << "the first row decides";
  EXPECT_EQ(state(f), (PdfIndexState{PdfIndexState::Kind::Unchanged, "p-8"}));
  EXPECT_EQ(idx.indexed_copy(copy.string(), fingerprint(copy).fingerprint), a.string());
  EXPECT_EQ(idx.indexed_copy(a.string(), fingerprint(a).fingerprint), std::nullopt) << "the copy's path is longer";
  EXPECT_EQ(idx.indexed_copy(a.string(), fingerprint(a).fingerprint, true), long_copy.string());
}

// A re-import decides an unchanged file from what is stored: the stored
// fingerprint is answered as it is (the file is not read to check it), and
// only when the row that decides holds the very size and time of the file
// and the file is old enough not to be watched.
TEST_F(Admission, AnUnchangedFileIsDecidedFromWhatIsStored) {
  const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  auto paper = [&](const std::string& name) {
    fs::path p = pdf(name, "%PDF-1.4 " + name + "\n");
    fs::last_write_time(p, an_hour_ago);
    return p;
  };
  const std::string stored_fp(64, 'a');  // not the content's: never compared
  auto stats = [&](const fs::path& p) {
    return std::pair{static_cast<std::int64_t>(fs::file_size(p)), libtest::mtime_ms(p)};
  };
  const fs::path same = paper("same.pdf"), grown = paper("grown.pdf"), touched = paper("touched.pdf"),
                 unhashed = paper("unhashed.pdf"), fresh = pdf("fresh.pdf", "%PDF-1.4 fresh\n"),
                 stranger = paper("stranger.pdf");
  auto [size, mtime] = stats(same);
  add_doc(db, "p-0", "same.pdf", stored_fp, size, mtime);
  std::tie(size, mtime) = stats(grown);
  add_doc(db, "p-1", "grown.pdf", stored_fp, size + 1, mtime);
  std::tie(size, mtime) = stats(touched);
  add_doc(db, "p-2", "touched.pdf", stored_fp, size, mtime - 1000);
  std::tie(size, mtime) = stats(unhashed);
  add_doc(db, "p-3", "unhashed.pdf", std::nullopt, size, mtime);
  std::tie(size, mtime) = stats(fresh);
  add_doc(db, "p-4", "fresh.pdf", stored_fp, size, mtime);
  fs::create_symlink(same, folder() / "link-to-same.pdf");

  auto idx = AdmissionIndex::load(db).value();
  const struct {
    fs::path pdf;
    bool decided;
  } cases[] = {
      {same, true},
      {folder() / "link-to-same.pdf", true},  // the file the link names
      {grown, false},
      {touched, false},
      {unhashed, false},  // its fingerprint is still to be stored
      {fresh, false},     // it may still be growing
      {stranger, false},  // not in the library
      {folder() / "missing.pdf", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pdf.string());
    auto got = idx.unchanged_file(c.pdf.string());
    ASSERT_EQ(got.has_value(), c.decided);
    if (!got) continue;
    EXPECT_EQ(got->fingerprint, stored_fp);
    EXPECT_EQ(got->size, fs::file_size(same));
    EXPECT_EQ(got->mtime_ms, static_cast<std::uint64_t>(libtest::mtime_ms(same)));
    EXPECT_EQ(*idx.index_state(c.pdf.string(), *got), (PdfIndexState{PdfIndexState::Kind::Unchanged, "p-0"}));
  }
  // The file as it is when asked, not as an earlier question found it.
  ASSERT_TRUE(idx.is_indexed(same.string()));
  testing_support::write_file(same, "%PDF-1.4 same.pdf, longer now\n");
  fs::last_write_time(same, an_hour_ago);
  EXPECT_EQ(idx.unchanged_file(same.string()), std::nullopt);
}

TEST_F(Admission, TheIndexFollowsWhatTheRunStoresAndRemoves) {
  const fs::path a = pdf("a.pdf", "%PDF-1.4 paper A\n");
  const fs::path b = pdf("b.pdf", "%PDF-1.4 paper B\n");
  auto idx = AdmissionIndex::load(db).value();
  const auto fa = fingerprint(a), fb = fingerprint(b);
  EXPECT_EQ(idx.index_state(a.string(), fa)->kind, PdfIndexState::Kind::NotIndexed);

  idx.stored("p-0", "a.pdf", fa);
  idx.stored("p-1", "b.pdf", fb);
  EXPECT_EQ(*idx.index_state(a.string(), fa), (PdfIndexState{PdfIndexState::Kind::Unchanged, "p-0"}));
  EXPECT_TRUE(idx.has_current_copy(b.string() + ".other", fb.fingerprint));

  // p-1 now holds a's content under b's name; then p-0 leaves.
  idx.stored("p-1", "b.pdf", fa);
  EXPECT_EQ(idx.indexed_copy(b.string(), fb.fingerprint), std::nullopt);
  idx.removed("p-0");
  EXPECT_EQ(idx.size(), 1u);
  EXPECT_EQ(idx.index_state(a.string(), fa)->kind, PdfIndexState::Kind::NotIndexed);
  EXPECT_EQ(idx.indexed_copy((folder() / "c.pdf").string(), fa.fingerprint), std::nullopt)
      << "b.pdf's file does not hold a's content";
}

TEST_F(Admission, AnUnreadableDatabaseGivesTheIndexStateTexts) {
  vtest::exec(db, "DROP TABLE document_metadata; CREATE TABLE document_metadata (document_id TEXT)");
  auto r = AdmissionIndex::load(db);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), common::pdf_index_state(db, (folder() / "a.pdf").string(), {}).error());
}

}  // namespace
