// Which file is a library's database, the paths it indexes, how a PDF on
// disk relates to them, the PDF listing of a folder and the readiness test.

#include "library/common.h"
#include "library/lifecycle.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <map>

#include "library_support.h"
#include "platform/crypto.h"
#include "vector_db/vector_db.h"

namespace {

namespace fs = std::filesystem;
namespace common = library::common;
using common::PdfIndexState;
using libtest::LibraryTest;
using State = PdfIndexState::Kind;

constexpr const char* kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// ------------------------------------------------------------ database access

class LibraryDbAccess : public LibraryTest {
 protected:
  // open_library_vector_db's answer: the opened file's name, "none", or the error.
  std::string opened(const std::string& name, std::string* err_out = nullptr) {
    ::testing::internal::CaptureStderr();
    auto r = common::open_library_vector_db(name);
    std::string err = ::testing::internal::GetCapturedStderr();
    if (err_out) *err_out = err;
    if (!r) return "error: " + r.error();
    if (!*r) return "none";
    return fs::relative((*r)->path, data()).string();
  }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(data())) {
      std::string n = e.path().filename().string();
      if (n.find(".sqlite-") == std::string::npos) out.push_back(n);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(LibraryDbAccess, WhichFileIsOpened) {
  struct Case {
    const char* what;
    std::vector<std::string> before;  // database files made before start-up
    std::string name;
    std::string want;                 // opened file, "none" or the error
    std::vector<std::string> after;   // database files afterwards
  } cases[] = {
      {"default with only the legacy file", {"vector_db.sqlite"}, "default", "vector_db.sqlite", {"vector_db.sqlite"}},
      {"default with nothing: created", {}, "default", "vector_db_default.sqlite", {"vector_db_default.sqlite"}},
      {"default keeps the legacy file it was registered with", {"vector_db.sqlite", "vector_db_default.sqlite"},
       "default", "vector_db.sqlite", {"vector_db.sqlite", "vector_db_default.sqlite"}},
      {"Default has no legacy fallback", {"vector_db.sqlite"}, "Default", "none", {"vector_db.sqlite"}},
      {"a library without a file", {}, "papers", "none", {}},
      {"a name leading elsewhere", {}, "../x", "none", {}},
      {"a name with NUL", {}, std::string("a\0b", 3), "none", {}},
      {"an odd name reached by its registered file", {"vector_db_a..b.sqlite"}, "a..b", "vector_db_a..b.sqlite",
       {"vector_db_a..b.sqlite"}},
  };
  for (const auto& c : cases) {
    SetUp();
    for (const auto& f : c.before) make_library(data() / f, 0);
    init();
    EXPECT_EQ(opened(c.name), c.want) << c.what;
    EXPECT_EQ(files(), c.after) << c.what;
    EXPECT_FALSE(fs::exists(data().parent_path() / "x.sqlite")) << c.what;
    for (const auto& e : fs::directory_iterator(data())) fs::remove(e.path());
  }
}

TEST_F(LibraryDbAccess, ANameLeadingElsewhereNeverReachesAnotherDatabase) {
  // "vector_db_x/../../{stem}.sqlite" would name a database beside the data
  // directory once a folder "vector_db_x" exists.
  const std::string stem = data().filename().string() + "-outside";
  const fs::path outside = data().parent_path() / (stem + ".sqlite");
  make_library(outside, 0);
  fs::create_directories(data() / "vector_db_x");
  init();
  const std::string name = "x/../../" + stem;
  EXPECT_EQ(opened(name), "none");
  ::testing::internal::CaptureStderr();
  auto listed = common::list_library_metadata_file_paths(name);
  auto root = common::read_library_root_for_library(name);
  auto info = library::lifecycle::get_library_info_sync(name);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(*info, library::lifecycle::LibraryInfo{});
  EXPECT_TRUE(listed.ok() && listed->empty());
  EXPECT_FALSE(root.has_value());
  EXPECT_EQ(vtest::query_int(outside, "SELECT COUNT(*) FROM library_kv"), 0) << "not migrated, not touched";
  fs::remove(outside);
}

TEST_F(LibraryDbAccess, AStaleRegisteredPathFallsBackToTheLibrarysOwnFile) {
  init();
  make_library(lib_db("papers"), 0);
  {
    auto manager = vector_db::get_vector_db_manager();
    std::unique_lock lock(manager->lock);
    manager->libraries.insert_or_assign("papers", vector_db::VectorDB::with_db_path(data() / "moved-away.sqlite"));
  }
  EXPECT_EQ(opened("papers"), "vector_db_papers.sqlite");
  make_library(data() / "moved-away.sqlite", 0);
  EXPECT_EQ(opened("papers"), "moved-away.sqlite") << "the registered file wins while it exists";
}

TEST_F(LibraryDbAccess, MissingDatabaseIsNothingForEveryAccessor) {
  init();
  std::string err;
  EXPECT_EQ(opened("papers", &err), "none");
  EXPECT_EQ(err, "[open_library_vector_db] db not found, path=\"" + lib_db("papers").string() + "\"\n");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(common::resolve_vector_sqlite_path_for_library("papers").has_value());
  EXPECT_FALSE(common::read_library_root_for_library("papers").has_value());
  auto listed = common::list_library_metadata_file_paths("papers");
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(listed.ok());
  EXPECT_TRUE(listed->empty());
  EXPECT_TRUE(files().empty());
}

TEST_F(LibraryDbAccess, WithoutTheDataDirectory) {
  vector_db::testing::reset_registry();
  EXPECT_EQ(opened("papers"), "error: App data directory not set");
  EXPECT_EQ(common::list_library_metadata_file_paths("papers").error(), "App data directory not set");
}

TEST_F(LibraryDbAccess, ListedPathsAreNonBlankAndResolvedAgainstTheRoot) {
  fs::path db = make_db("papers");
  init();
  set_root(db, "/lib/root");
  add_doc(db, "a", "sub/a.pdf");
  add_doc(db, "b", "/abs/b.pdf");
  add_doc(db, "c", "");
  add_doc(db, "d", "   ");
  add_doc(db, "e", "sub/a.pdf");  // the same stored text twice is listed once
  auto listed = common::list_library_metadata_file_paths("papers");
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_THAT(*listed, ::testing::UnorderedElementsAre("/lib/root/sub/a.pdf", "/abs/b.pdf"));

  vtest::exec(db, "DELETE FROM library_kv WHERE key = 'library_root'");
  listed = common::list_library_metadata_file_paths("papers");
  EXPECT_THAT(*listed, ::testing::UnorderedElementsAre("sub/a.pdf", "/abs/b.pdf")) << "no root: as stored";
  EXPECT_FALSE(common::read_library_root_for_library("papers").has_value());
}

// ------------------------------------------------------------ index state

class IndexState : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    db = make_db("papers");
    set_root(db, folder().string());
    file = pdf("a.pdf", "%PDF-1.4 content\n");
    fp = common::fingerprint_pdf_file(file).value();
  }
  PdfIndexState state() {
    auto r = common::pdf_index_state(db, file.string(), fp);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : PdfIndexState{};
  }
  std::string row(const std::string& id) {
    return vtest::query_text(db, "SELECT coalesce(file_fingerprint,'null') || ',' || coalesce(file_size,'null') || "
                                 "',' || coalesce(file_mtime_ms,'null') FROM document_metadata WHERE document_id = '" +
                                     id + "'")
        .value_or("missing");
  }
  std::string now_row() const {
    return fp.fingerprint + "," + std::to_string(fp.size) + "," + std::to_string(fp.mtime_ms);
  }
  fs::path db, file;
  common::PdfFingerprint fp;
};

TEST_F(IndexState, TheFiveOutcomesAndWhatIsWritten) {
  const auto size = static_cast<std::int64_t>(fp.size);
  const auto mtime = static_cast<std::int64_t>(fp.mtime_ms);
  struct Case {
    const char* what;
    std::optional<std::string> fingerprint;
    std::optional<std::int64_t> size, mtime;
    State want;
    std::string row_after;  // "now" stands for the current fingerprint, size and time
  } cases[] = {
      {"no fingerprint: back-filled whatever size and time say", std::nullopt, 1, 2, State::Unchanged, "now"},
      {"same size and time decide before the fingerprint", "0000", size, mtime, State::Unchanged,
       "0000," + std::to_string(size) + "," + std::to_string(mtime)},
      {"same content, new time: size and time refreshed", fp.fingerprint, size, mtime - 5000, State::Unchanged, "now"},
      {"same content, no size stored: refreshed", fp.fingerprint, std::nullopt, mtime, State::Unchanged, "now"},
      {"other content and time: changed, nothing written", "ffff", size, mtime - 5000, State::Changed,
       "ffff," + std::to_string(size) + "," + std::to_string(mtime - 5000)},
  };
  for (const auto& c : cases) {
    vtest::exec(db, "DELETE FROM document_metadata");
    add_doc(db, "p-1", "a.pdf", c.fingerprint, c.size, c.mtime);
    EXPECT_EQ(state(), (PdfIndexState{c.want, "p-1"})) << c.what;
    EXPECT_EQ(row("p-1"), c.row_after == "now" ? now_row() : c.row_after) << c.what;
  }
  vtest::exec(db, "DELETE FROM document_metadata");
  add_doc(db, "p-2", "b.pdf", fp.fingerprint, size, mtime);
  EXPECT_EQ(state(), PdfIndexState{}) << "a row of another file, even with the same content";
}

TEST_F(IndexState, TheFirstRowOfTheSameFileDecidesAndLinksCount) {
  add_doc(db, "p-1", (folder() / "a.pdf").string(), "ffff", 1, 1);  // absolute, Changed
  add_doc(db, "p-2", "a.pdf");                                        // would be back-filled
  EXPECT_EQ(state(), (PdfIndexState{State::Changed, "p-1"}));
  EXPECT_EQ(row("p-2"), "null,null,null");

  fs::create_symlink(file, folder() / "link.pdf");
  auto via_link = common::pdf_index_state(db, (folder() / "link.pdf").string(), fp);
  ASSERT_TRUE(via_link.ok());
  EXPECT_EQ(*via_link, (PdfIndexState{State::Changed, "p-1"}));
}

TEST_F(IndexState, SizesAndTimesBeyondTheSignedRangeAreClampedWhenStored) {
  add_doc(db, "p-1", "a.pdf");
  common::PdfFingerprint huge = fp;
  huge.size = std::numeric_limits<std::uint64_t>::max();
  huge.mtime_ms = std::numeric_limits<std::uint64_t>::max() - 1;
  auto r = common::pdf_index_state(db, file.string(), huge);
  ASSERT_TRUE(r.ok());
  const std::string max = std::to_string(std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(row("p-1"), fp.fingerprint + "," + max + "," + max);
  // The clamped values compare equal next time.
  vtest::exec(db, "UPDATE document_metadata SET file_fingerprint = 'other'");
  EXPECT_EQ(common::pdf_index_state(db, file.string(), huge)->kind, State::Unchanged);
}

TEST_F(IndexState, DatabaseFailuresAreReported) {
  vtest::exec(db, "DROP TABLE document_metadata; CREATE TABLE document_metadata (document_id TEXT, file_path TEXT, "
                  "file_fingerprint TEXT, file_size TEXT, file_mtime_ms INTEGER)");
  vtest::exec(db, "INSERT INTO document_metadata VALUES ('p-1', NULL, NULL, NULL, NULL)");
  auto r = common::pdf_index_state(db, file.string(), fp);
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error(), ::testing::StartsWith("Read document fingerprint row: Invalid column type Null at index: 1"));
}

// ------------------------------------------------------------ identity

TEST(PdfIdentity, NormalFormsAndTextualVariants) {
  struct Case {
    std::string path;
    std::vector<std::string> variants;
  } cases[] = {
      {"C:\\Docs\\Paper.PDF\\", {"c:/docs/paper.pdf"}},
      {"/private/var/x.pdf", {"/private/var/x.pdf", "/var/x.pdf"}},
      {"/privateer/X.pdf", {"/privateer/x.pdf", "er/x.pdf"}},  // nothing needs to follow "/private"
      {"/", {""}},
      {"/Bibliothèque/ÜBER.pdf//", {"/bibliothèque/über.pdf"}},
  };
  for (const auto& c : cases) EXPECT_EQ(common::path_string_match_variants_no_canon(c.path), c.variants) << c.path;
  EXPECT_EQ(common::path_normal_form("C:\\Docs\\Paper.PDF\\"), "c:/docs/paper.pdf");
}

TEST(PdfIdentity, CanonicalVariantsKeysAndInodesOfExistingFilesOnly) {
  testing_support::TempDir t;
  testing_support::write_file(t / "Real.pdf", "%PDF-");
  fs::create_symlink(t / "Real.pdf", t / "Link.PDF");
  const std::string link = (t / "Link.PDF").string();

  auto variants = common::path_match_variants(link);
  std::string folder_lower = t.path().string();
  std::transform(folder_lower.begin(), folder_lower.end(), folder_lower.begin(), ::tolower);
  EXPECT_THAT(variants, ::testing::Contains(folder_lower + "/link.pdf"));
  EXPECT_THAT(variants, ::testing::Contains(folder_lower + "/real.pdf")) << "the link's target, lower-cased";
  EXPECT_TRUE(std::is_sorted(variants.begin(), variants.end()));

  const std::string missing = (t / "Missing.pdf").string();
  EXPECT_EQ(common::path_match_variants(missing), common::path_string_match_variants_no_canon(missing));

  auto keys = common::build_indexed_path_key_set({link, missing});
  EXPECT_EQ(keys.count(folder_lower + "/real.pdf"), 1u);
  EXPECT_EQ(keys.count(folder_lower + "/missing.pdf"), 1u);
  EXPECT_TRUE(common::build_indexed_path_key_set({}).empty());

  auto inodes = common::build_indexed_inode_set({link, (t / "Real.pdf").string(), missing});
  EXPECT_EQ(inodes.size(), 1u) << "the link and its target are one inode; a missing file has none";
}

TEST(PdfIdentity, SameFile) {
  testing_support::TempDir t;
  testing_support::write_file(t / "A.pdf", "1");
  testing_support::write_file(t / "a.pdf", "2");
  fs::create_symlink(t / "A.pdf", t / "link.pdf");
  const std::string dir = t.path().string();
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {"/Lib/A.pdf", "/lib/a.pdf", true},   // neither exists: normal forms
      {"/Lib/A.pdf", "/lib/b.pdf", false},
      {dir + "/A.pdf", dir + "/a.pdf", false},  // distinct existing files
      {dir + "/link.pdf", dir + "/A.pdf", true},
      {dir + "/./A.pdf", dir + "/A.pdf", true},
      {"same text", "same text", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(common::paths_same_file_for_pending(c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(common::paths_same_file_for_pending(c.b, c.a), c.same) << c.b << " vs " << c.a;
  }
}

TEST(PdfIdentity, FingerprintOfContentAndItsErrors) {
  testing_support::TempDir t;
  testing_support::write_file(t / "empty.pdf", "");
  auto fp = common::fingerprint_pdf_file(t / "empty.pdf");
  ASSERT_TRUE(fp.ok());
  EXPECT_EQ(fp->fingerprint, kEmptySha);
  EXPECT_EQ(fp->size, 0u);
  EXPECT_EQ(static_cast<std::int64_t>(fp->mtime_ms), libtest::mtime_ms(t / "empty.pdf"));

  // Larger than the read buffer, so the digest spans several reads.
  std::string big(300 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
  testing_support::write_file(t / "big.pdf", big);
  EXPECT_EQ(common::fingerprint_pdf_file(t / "big.pdf")->fingerprint, platform::crypto::sha256_hex(big));
  EXPECT_EQ(common::fingerprint_pdf_file(t / "big.pdf")->size, big.size());

  const std::string dir = t.path().string();
  EXPECT_EQ(common::fingerprint_pdf_file(t.path()).error(), "PDF path is not a file: " + dir);
  EXPECT_EQ(common::fingerprint_pdf_file(t / "none.pdf").error(),
            "Read PDF metadata " + dir + "/none.pdf: No such file or directory (os error 2)");
}

class SameContent : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    db = make_db("papers");
    set_root(db, folder().string());
  }
  fs::path db;
};

TEST_F(SameContent, OnlyACopyAtAPathThatIsNotLongerCounts) {
  const std::string content = "%PDF-1.4 same content\n";
  fs::path long_copy = pdf("papers/long-name.pdf", content);
  fs::path short_copy = pdf("short.pdf", content);
  const std::string fp = platform::crypto::sha256_hex(content);
  add_doc(db, "p-1", "papers/long-name.pdf", fp);
  auto r = common::indexed_pdf_with_same_content(db, short_copy.string(), fp);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->has_value()) << "the indexed copy's path is longer";

  vtest::exec(db, "DELETE FROM document_metadata");
  add_doc(db, "p-1", "short.pdf", fp);
  r = common::indexed_pdf_with_same_content(db, long_copy.string(), fp);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->value_or("none"), short_copy.string());

  // The PDF's own row never counts.
  EXPECT_FALSE(common::indexed_pdf_with_same_content(db, short_copy.string(), fp)->has_value());

  // An indexed copy edited since is not the same content any more...
  pdf("short.pdf", "%PDF-1.4 edited\n");
  EXPECT_FALSE(common::indexed_pdf_with_same_content(db, long_copy.string(), fp)->has_value());
}

TEST_F(SameContent, ACurrentCopyIsJudgedBySizeAndTimeWithoutHashing) {
  fs::path indexed = pdf("a.pdf", "%PDF-1.4 one\n");
  fs::path other = pdf("b.pdf", "%PDF-1.4 one\n");
  add_doc(db, "p-1", "a.pdf", "fp", static_cast<std::int64_t>(fs::file_size(indexed)), libtest::mtime_ms(indexed));
  EXPECT_TRUE(*common::indexed_fingerprint_has_current_copy(db, other.string(), "fp"));
  EXPECT_FALSE(*common::indexed_fingerprint_has_current_copy(db, indexed.string(), "fp")) << "its own row";
  EXPECT_FALSE(*common::indexed_fingerprint_has_current_copy(db, other.string(), "other-fp"));
  // Edited in place with the same length: only the time gives it away.
  libtest::set_mtime_from_now(indexed, std::chrono::milliseconds(-60'000));
  EXPECT_FALSE(*common::indexed_fingerprint_has_current_copy(db, other.string(), "fp"));
  fs::remove(indexed);
  EXPECT_FALSE(*common::indexed_fingerprint_has_current_copy(db, other.string(), "fp"));
}

// ------------------------------------------------------------ folder scan

TEST(FolderScan, ListsPdfsByExtensionWithoutFollowingLinks) {
  testing_support::TempDir t;
  for (const char* name : {"x.PDF", "y.Pdf", "z.pdf", "._x.pdf", ".hidden/in.pdf", "sub/deep/d.pdf", "x.pdfx",
                           "x.pd", "x.pdf.tmp", ".pdf", "notes.txt"}) {
    testing_support::write_file(t / name, "%PDF-");
  }
  testing_support::TempDir elsewhere;
  testing_support::write_file(elsewhere / "outside.pdf", "%PDF-");
  fs::create_symlink(elsewhere / "outside.pdf", t / "link.pdf");
  fs::create_directory_symlink(elsewhere.path(), t / "linked-folder");
  fs::create_directory_symlink(t.path(), t / "sub" / "loop");

  auto r = common::read_pdf_files_in_folder(t.path().string());
  ASSERT_TRUE(r.ok()) << r.error();
  std::vector<std::string> rel;
  for (const auto& p : *r) rel.push_back(fs::relative(p, t.path()).string());
  EXPECT_THAT(rel, ::testing::UnorderedElementsAre("x.PDF", "y.Pdf", "z.pdf", "._x.pdf", ".hidden/in.pdf",
                                                   "sub/deep/d.pdf"));
  // A folder's own PDFs come before those of its subfolders.
  auto pos = [&](const std::string& n) { return std::find(rel.begin(), rel.end(), n) - rel.begin(); };
  EXPECT_LT(pos("z.pdf"), pos("sub/deep/d.pdf"));
  EXPECT_LT(pos("x.PDF"), pos(".hidden/in.pdf"));
}

TEST(FolderScan, UnreadablePartsAreSkippedAndLoggedButNotTheTopFolder) {
  testing_support::TempDir t;
  testing_support::write_file(t / "a.pdf", "%PDF-");
  testing_support::write_file(t / "locked" / "b.pdf", "%PDF-");
  testing_support::write_file(t / "open" / "c.pdf", "%PDF-");
  const fs::path locked = t / "locked";
  // Running as root nothing is refused, so the refusals are injected.
  platform::fs::DirectoryLister lister = [&](const fs::path& dir) {
    if (dir == locked) return platform::fs::DirListing{EACCES, {}};
    platform::fs::DirListing l = platform::fs::list_directory(dir);
    if (dir == t.path()) {
      platform::fs::DirEntry unreadable;
      unreadable.read_error = EIO;
      l.entries.push_back(unreadable);
      platform::fs::DirEntry untyped;
      untyped.name = "mystery.pdf";
      untyped.kind_error = EIO;
      l.entries.push_back(untyped);
    }
    return l;
  };
  ::testing::internal::CaptureStderr();
  auto r = common::read_pdf_files_in_folder(t.path().string(), lister);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok());
  EXPECT_THAT(*r, ::testing::UnorderedElementsAre((t / "a.pdf").string(), (t / "open" / "c.pdf").string()));
  const std::string dir = t.path().string();
  EXPECT_THAT(err, ::testing::HasSubstr("[pdf_scan] skipped unreadable subdirectory " + dir +
                                        "/locked: Permission denied (os error 13)\n"));
  EXPECT_THAT(err, ::testing::HasSubstr("[pdf_scan] skipped unreadable directory entry in " + dir +
                                        ": Input/output error (os error 5)\n"));
  EXPECT_THAT(err, ::testing::HasSubstr("[pdf_scan] skipped entry " + dir +
                                        "/mystery.pdf: Input/output error (os error 5)\n"));

  auto top = common::read_pdf_files_in_folder(locked.string(), lister);
  ASSERT_FALSE(top.ok());
  EXPECT_EQ(top.error(), "Error reading library folder: Permission denied (os error 13)");
  EXPECT_EQ(common::read_pdf_files_in_folder((t / "none").string()).error(),
            "Error reading library folder: No such file or directory (os error 2)");
}

// ------------------------------------------------------------ readiness

class Readiness : public ::testing::Test {
 protected:
  // validate_pdf_ready with a recorded wait that may change the file.
  platform::Result<common::PdfFingerprint> ready(const fs::path& p, std::function<void()> during_wait = {}) {
    waits = 0;
    return common::validate_pdf_ready(p, [&, during_wait](std::chrono::milliseconds d) {
      ++waits;
      EXPECT_EQ(d.count(), 350);
      if (during_wait) during_wait();
    });
  }
  testing_support::TempDir t;
  int waits = 0;
};

TEST_F(Readiness, HeadAndOpenFailures) {
  const std::string dir = t.path().string();
  struct Case {
    std::string content;
    std::string error;
  } cases[] = {
      {"%PDF", "PDF is incomplete: unexpected end of file"},
      {"", "PDF is incomplete: unexpected end of file"},
      {"%PDFx-1.4", "File does not start with %PDF-"},
      {"\xef\xbb\xbf%PDF-", "File does not start with %PDF-"},
  };
  for (const auto& c : cases) {
    testing_support::write_file(t / "f.pdf", c.content);
    auto r = ready(t / "f.pdf");
    ASSERT_FALSE(r.ok()) << c.content;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_TRUE(common::readiness_error_means_still_writing(r.error()) == (c.error.find("incomplete") != std::string::npos));
  }
  EXPECT_EQ(ready(t / "none.pdf").error(), "Open PDF " + dir + "/none.pdf: No such file or directory (os error 2)");
  // A folder named like a PDF opens but has no bytes to read.
  fs::create_directory(t / "folder.pdf");
  EXPECT_EQ(ready(t / "folder.pdf").error(), "PDF is incomplete: Is a directory (os error 21)");
  EXPECT_EQ(waits, 0);
}

// A FIFO or a device named like a PDF is refused when opened, never read:
// the import must not wait on it or hash it without end.
TEST_F(Readiness, SpecialFilesAreRefusedWhenOpened) {
  int k = 0;
  for (const auto& c : testing_support::kSpecialFiles) {
    const fs::path p = t / ("special" + std::to_string(k++) + ".pdf");
    c.make(p);
    auto r = testing_support::within(std::chrono::seconds(60), [&] { return ready(p); });
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), "Open PDF " + p.string() + ": not a regular file") << c.name;
    EXPECT_FALSE(common::readiness_error_means_still_writing(r.error()));
    auto fp = testing_support::within(std::chrono::seconds(60), [&] { return common::fingerprint_pdf_file(p); });
    ASSERT_FALSE(fp.ok()) << c.name;
    EXPECT_EQ(fp.error(), "PDF path is not a file: " + p.string()) << c.name;
  }
}

TEST_F(Readiness, AFreshFileIsWatchedOnceAndAnOlderOneIsNot) {
  const fs::path f = t / "f.pdf";
  testing_support::write_file(f, "%PDF-1.4 body");
  using std::chrono::milliseconds;

  libtest::set_mtime_from_now(f, milliseconds(-1500));
  auto grew = ready(f, [&] { std::ofstream(f, std::ios::app) << "more"; });
  EXPECT_EQ(waits, 1);
  ASSERT_FALSE(grew.ok());
  EXPECT_EQ(grew.error(), "PDF file is still being copied");
  EXPECT_TRUE(common::readiness_error_means_still_writing(grew.error()));

  libtest::set_mtime_from_now(f, milliseconds(-1500));
  auto touched = ready(f, [&] { libtest::set_mtime_from_now(f, milliseconds(-100)); });
  ASSERT_FALSE(touched.ok()) << "same size, new time";
  EXPECT_EQ(touched.error(), "PDF file is still being copied");

  libtest::set_mtime_from_now(f, milliseconds(-1500));
  auto steady = ready(f);
  EXPECT_EQ(waits, 1);
  ASSERT_TRUE(steady.ok()) << steady.error();
  EXPECT_EQ(steady->fingerprint, platform::crypto::sha256_hex("%PDF-1.4 bodymore"));

  for (auto offset : {milliseconds(-2200), milliseconds(60'000)}) {
    libtest::set_mtime_from_now(f, offset);
    auto r = ready(f, [&] { std::ofstream(f, std::ios::app) << "x"; });
    EXPECT_TRUE(r.ok()) << offset.count();
    EXPECT_EQ(waits, 0) << "no wait for a file " << offset.count() << " ms from now";
  }
}

// ------------------------------------------------------------ pending order and samples

TEST(PendingOrder, NewestFirstStableAndUnreadableLast) {
  testing_support::TempDir t;
  auto at = [&](const std::string& name, std::int64_t seconds) {
    testing_support::write_file(t / name, "x");
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, (t / name).c_str(), times, 0);
    return (t / name).string();
  };
  const std::string three = at("three", 3), five_a = at("five-a", 5), five_b = at("five-b", 5);
  const std::string missing = (t / "missing").string();
  EXPECT_EQ(common::pending_paths_sorted_by_mtime_desc({three, missing, five_a, five_b, missing}),
            (std::vector<std::string>{five_a, five_b, three, missing}));
  EXPECT_EQ(common::pending_paths_sorted_by_mtime_desc({five_b, five_a}), (std::vector<std::string>{five_b, five_a}));
}

TEST(PendingOrder, SampleNamesOfTheFirstFivePaths) {
  EXPECT_EQ(common::pending_sample_basenames({"/a/x.pdf", "y.pdf"}), (std::vector<std::string>{"x.pdf", "y.pdf"}));
  EXPECT_EQ(common::pending_sample_basenames({"/1", "/2", "/3/", "/4/.", "/5", "/6", "/7"}),
            (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  EXPECT_EQ(common::pending_sample_basenames({"/", "/a/..", "/b", "/c", "/d", "/e", "/f"}),
            (std::vector<std::string>{"b", "c", "d"}))
      << "a path without a name takes its place in the five";
}

}  // namespace
