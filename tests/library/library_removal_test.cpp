// Taking papers out of a library: the purge (rows, chunks in memory, summary
// entry, figure folder), the removal of one document with its PDF, and the
// pruning of papers whose PDF is gone.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "library/import/import_task.h"
#include "library/documents.h"
#include "library_support.h"
#include "platform/json.h"
#include "vector_db/vector_db.h"

namespace {

namespace fs = std::filesystem;
namespace docs = library::documents;
using libtest::sql_text;
using testing_support::read_file;
using testing_support::write_file;

// Arranges one library database by SQL, runs a purge, removal or prune on it, and checks what is
// left in the tables, in info.json, in the figure folders and on disk. make() has to run first,
// because it sets the path that doc(), chunk() and rows() write to and read from. The three
// wrappers purge(), remove() and prune() capture stderr around their call, so a test can compare
// the result first and then look for the matching line in log_.
class Removal : public libtest::LibraryTest {
 protected:
  fs::path db;

  // The plain INSERT has to come before set_root(), which writes the same key with INSERT OR
  // REPLACE; in the other order the key would already be there. init() comes last so that start-up
  // meets a finished database. Passing with_root = false leaves library_root unset.
  void make(const std::string& name = "papers", bool with_root = true) {
    db = make_db(name);
    vtest::exec(db, "INSERT INTO library_kv (key, value) VALUES ('paths_relative_v1', '1')");
    if (with_root) set_root(db, folder().string());
    init();
  }
  // A document with metadata, one chunk and its full text.
  void doc(const std::string& id, const std::string& path) {
    // One row goes into each of three tables, which is why an untouched document makes rows()
    // return 3. The path is stored exactly as given, so a test chooses between a relative and an
    // absolute one.
    vtest::exec(db, "INSERT INTO document_metadata (document_id, file_path) VALUES (" + sql_text(id) + ", " +
                        sql_text(path) + ")");
    chunk(id);
    vtest::exec(db, "INSERT INTO document_full_text (document_id, full_text) VALUES (" + sql_text(id) + ", 'x')");
  }
  void chunk(const std::string& id) {
    // The chunk id is derived from the document id, so chunks of different documents do not
    // collide. Tests call this directly to get a document that has vector data but no metadata
    // row.
    vtest::exec(db, "INSERT INTO vector_chunks (id, document_id, content, page_number, chunk_index, embedding) "
                    "VALUES (" + sql_text("c-" + id) + ", " + sql_text(id) + ", 't', 1, 0, x'0000803f')");
  }
  // Adds the counts of the three tables: 3 means a document from doc() is intact, 0 means it is
  // gone from each of them, and a purge that missed a table would show as 1 or 2.
  std::int64_t rows(const std::string& id) {
    return vtest::query_int(db, "SELECT (SELECT COUNT(*) FROM document_metadata WHERE document_id = " + sql_text(id) +
                                    ") + (SELECT COUNT(*) FROM vector_chunks WHERE document_id = " + sql_text(id) +
                                    ") + (SELECT COUNT(*) FROM document_full_text WHERE document_id = " +
                                    sql_text(id) + ")");
  }
  fs::path info() const { return data() / "libraries" / "papers" / "info.json"; }
  // The id is joined to the path as it stands, so an id such as ".." or an absolute path would
  // lead out of the figures folder.
  fs::path figures(const std::string& id) const { return data() / "libraries" / "papers" / "figures" / id; }

  // There are three outcomes: an error, a success holding the document's path, and a success
  // holding nothing when the index had no path. Callers therefore test the result first and the
  // optional inside it second.
  platform::Result<std::optional<std::string>> purge(const std::string& id) {
    ::testing::internal::CaptureStderr();
    auto r = docs::purge_library_document_from_index("papers", id, "[remove_library_document]");
    log_ = ::testing::internal::GetCapturedStderr();
    return r;
  }
  // Folds success and failure into one string, the JSON of the answer or "error: " plus the
  // message, so a single comparison covers both the outcome and its exact wording.
  std::string remove(const std::string& name, const std::string& id) {
    ::testing::internal::CaptureStderr();
    auto r = docs::remove_library_document(name, id);
    log_ = ::testing::internal::GetCapturedStderr();
    return r ? platform::json::to_json(*r) : "error: " + r.error();
  }
  std::string prune(const std::string& name = "papers") {
    ::testing::internal::CaptureStderr();
    auto r = docs::prune_missing_library_pdfs_impl(name);
    log_ = ::testing::internal::GetCapturedStderr();
    return r ? platform::json::to_json(*r) : "error: " + r.error();
  }
  // Holds the stderr of the latest wrapper call only. The next purge(), remove() or prune()
  // overwrites it, so check it before making another call.
  std::string log_;
};

// ------------------------------------------------------------ purge

TEST_F(Removal, PurgingAnUnknownDocumentChangesNothing) {
  make();
  doc("pdf-1", "a.pdf");
  // The keys are deliberately out of order: a purge that rewrote the file would sort them, so the
  // byte comparison below catches a rewrite as well as a lost entry.
  const std::string summaries = R"({"b": {}, "a": {}})";
  write_file(info(), summaries);
  // The unknown id has a figure folder but no rows. The folder must survive, which shows that the
  // rows decide whether a document exists before anything on disk is touched.
  write_file(figures("pdf-9") / "fig.png", "png");
  auto r = purge("pdf-9");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Document not found in this library");
  EXPECT_EQ(read_file(info()), summaries);
  EXPECT_TRUE(fs::exists(figures("pdf-9") / "fig.png"));
  EXPECT_EQ(rows("pdf-1"), 3);
}

TEST_F(Removal, APurgeTakesRowsChunksInMemoryFiguresAndRewritesTheSummariesSorted) {
  make();
  doc("pdf-1", "a.pdf");
  doc("pdf-2", "b.pdf");
  // Keys are out of order at two depths and "m.pdf" appears twice. The rewritten file sorts object
  // keys at each depth, keeps the array's order, and holds the later "m.pdf" value, {"x": 1}. The
  // purged a.pdf has no entry here, yet the file is still rewritten.
  write_file(info(), R"({"z.pdf": {"b": 1, "a": [2, {"d": 0, "c": null}]}, "m.pdf": {}, "m.pdf": {"x": 1}})");
  write_file(figures("pdf-1") / "fig.png", "png");
  write_file(figures("pdf-2") / "fig.png", "png");
  // Taken and loaded before the purge so that there are chunks in memory to lose. The count falls
  // from 2 to 1 without another load, so the purge reaches the chunks this handle sees.
  vector_db::VectorDB handle = vector_db::get_vector_db_manager()->libraries.at("papers");
  ASSERT_TRUE(handle.load_from_db());
  ASSERT_EQ(*handle.count(), 2u);

  auto r = purge("pdf-1");
  ASSERT_TRUE(r) << r.error();
  // The row stores "a.pdf" relative to the root; the purge hands back the full path.
  EXPECT_EQ(*r, (folder() / "a.pdf").string());
  EXPECT_EQ(rows("pdf-1"), 0);
  EXPECT_EQ(rows("pdf-2"), 3);
  EXPECT_EQ(*handle.count(), 1u) << "the registered handle's chunks in memory go too";
  EXPECT_FALSE(fs::exists(figures("pdf-1")));
  EXPECT_TRUE(fs::exists(figures("pdf-2")));
  EXPECT_EQ(read_file(info()),
            "{\n  \"m.pdf\": {\n    \"x\": 1\n  },\n  \"z.pdf\": {\n    \"a\": [\n      2,\n      {\n        \"c\": null,\n"
            "        \"d\": 0\n      }\n    ],\n    \"b\": 1\n  }\n}");
  EXPECT_NE(log_.find("[remove_library_document] library=papers document_id=pdf-1 sqlite=" + db.string() +
                      " (vector rows + metadata removed)"),
            std::string::npos)
      << log_;
}

TEST_F(Removal, TheSummaryEntryGoesUnderAnyOfItsKeyForms) {
  const std::string abs = (folder() / "Sub" / "Paper.pdf").string();
  std::string backslashed = abs;
  for (char& c : backslashed) c = c == '/' ? '\\' : c;
  struct Case {
    const char* what;
    std::string key;
    bool file_exists;
  } cases[] = {
      {"exact", abs, true},
      {"backslashes", backslashed, true},
      {"trailing slash and other case", abs + "/", true},
      {"relative to the root", "Sub/Paper.pdf", true},
      {"relative, the PDF vanished", "Sub/Paper.pdf", false},
  };
  for (const auto& c : cases) {
    // Each case needs a fresh library. Without clearing the registry, the folder with info.json
    // and the database file, make() and doc() would meet the rows left by the case before.
    vector_db::testing::reset_registry();
    fs::remove_all(data() / "libraries");
    fs::remove(lib_db("papers"));
    make();
    doc("pdf-1", "Sub/Paper.pdf");
    if (c.file_exists) {
      pdf("Sub/Paper.pdf");
    } else {
      // The library folder is kept between cases, so the PDF written for an earlier case has to
      // go. Its folder goes too, which leaves no part of Sub/Paper.pdf on disk to resolve.
      fs::remove_all(folder() / "Sub");
    }
    std::string key = c.key;
    // The label itself switches this on: changing the words "other case" in the table would
    // quietly reduce that case to a trailing slash. The whole path is put in upper case, the
    // folders above the library included.
    if (std::string(c.what).find("other case") != std::string::npos) {
      for (char& ch : key) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    std::string file = "{";
    // The key is written through the JSON writer because the backslashed form needs escaping;
    // pasted in raw, its backslashes would be read as escape sequences.
    platform::json::write_string(file, key);
    file += ": {}, \"other.pdf\": {}}";
    write_file(info(), file);
    ASSERT_TRUE(purge("pdf-1")) << c.what;
    EXPECT_EQ(read_file(info()), "{\n  \"other.pdf\": {}\n}") << c.what;
  }
}

TEST_F(Removal, OnlyAPlainIdNamesAFigureFolder) {
  make();
  // As folder names both ids would lead astray: figures/".." is the library's own folder, which
  // contains keep.png, and joining an absolute path with operator/ discards everything to its
  // left. The rows must still go, while nothing on disk is removed on the strength of such an id.
  chunk("..");
  chunk("/x/y.pdf");
  write_file(data() / "libraries" / "papers" / "figures" / "keep.png", "png");
  auto dots = purge("..");
  ASSERT_TRUE(dots) << dots.error();
  EXPECT_FALSE(*dots) << "chunks without metadata: nothing to return";
  ASSERT_TRUE(purge("/x/y.pdf"));
  EXPECT_TRUE(fs::exists(data() / "libraries" / "papers" / "figures" / "keep.png"));
  EXPECT_EQ(rows(".."), 0);
  EXPECT_EQ(rows("/x/y.pdf"), 0);
}

// ------------------------------------------------------------ removal of one document

TEST_F(Removal, TheFileIsDeletedOnlyInsideTheLibraryFolder) {
  make();
  testing_support::TempDir elsewhere;
  const fs::path inside = pdf("in/a.pdf");
  const fs::path outside = elsewhere / "b.pdf";
  write_file(outside, "%PDF-");
  // Both paths are stored in absolute form, so whether the file may be deleted rests on comparing
  // the path with the library root, not on how it was stored.
  doc("in", inside.string());
  doc("out", outside.string());
  chunk("chunks-only");

  EXPECT_EQ(remove("papers", "in"), "{\"pdf_deleted_from_disk\":true}");
  EXPECT_FALSE(fs::exists(inside));
  EXPECT_NE(log_.find("[remove_library_document] deleted PDF on disk " + inside.string()), std::string::npos);
  // The document leaves the index although its file stays; the note in the answer is what tells
  // the caller about the difference.
  EXPECT_EQ(remove("papers", "out"),
            "{\"pdf_deleted_from_disk\":false,\"note\":\"The indexed path is not inside the library folder; the "
            "file on disk was not removed.\"}");
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_EQ(remove("papers", "chunks-only"),
            "{\"pdf_deleted_from_disk\":false,\"note\":\"No file path in the index; only vector data was "
            "removed.\"}");
  // The same id as the first removal: its rows are gone by now, so a repeat is an error and not a
  // second success.
  EXPECT_EQ(remove("papers", "in"), "error: Document not found in this library");
}

TEST_F(Removal, AFolderThatDiffersOnlyInLetterCaseIsAnotherFolder) {
  testing_support::TempDir base;
  fs::create_directories(base / "papers");
  fs::create_directories(base / "Papers");
  // On a volume that ignores case the two create_directories calls name one folder, and the
  // expectation below would not hold there.
  if (fs::equivalent(base / "papers", base / "Papers")) GTEST_SKIP() << "the test folder ignores letter case";
  const fs::path other = base / "Papers" / "x.pdf";
  write_file(other, "%PDF-");

  // The root is left out here and set on the next line, because this library must point at
  // base/papers and not at the fixture's own folder.
  make("papers", false);
  set_root(db, (base / "papers").string());
  doc("x", other.string());
  EXPECT_FALSE(docs::pdf_path_is_under_library_folder(other.string(), (base / "papers").string()));
  EXPECT_EQ(remove("papers", "x"),
            "{\"pdf_deleted_from_disk\":false,\"note\":\"The indexed path is not inside the library folder; the "
            "file on disk was not removed.\"}");
  EXPECT_TRUE(fs::exists(other));
}

TEST(FolderTest, CanonicalPathsByComponents) {
  testing_support::TempDir t;
  fs::create_directories(t / "lib" / "sub");
  fs::create_directories(t / "library2");
  write_file(t / "lib" / "sub" / "a.pdf", "%PDF-");
  write_file(t / "library2" / "b.pdf", "%PDF-");
  // The link lies inside lib by name but resolves to library2/b.pdf, so a comparison of unresolved
  // paths would accept it.
  fs::create_symlink(t / "library2" / "b.pdf", t / "lib" / "link.pdf");
  const std::string lib = (t / "lib").string();
  struct Case {
    std::string pdf;
    bool inside;
  } cases[] = {
      {(t / "lib" / "sub" / "a.pdf").string(), true},
      {(t / "lib" / "sub" / ".." / "sub" / "a.pdf").string(), true},
      {(t / "lib" / "missing.pdf").string(), true},  // its folder is inside
      {(t / "library2" / "b.pdf").string(), false},  // a longer name is not a subfolder
      {(t / "lib" / "link.pdf").string(), false},    // the link leads out of the folder
      {(t / "lib" / "nofolder" / "c.pdf").string(), false},
      {(t / "lib" / "..").string(), false},
  };
  // The string ".../lib" is also a prefix of ".../library2", which is why whole components have to
  // be compared. A missing file is judged by its parent: lib/missing.pdf counts as inside because
  // lib resolves, while lib/nofolder/c.pdf does not because its parent is missing as well.
  for (const auto& c : cases) EXPECT_EQ(docs::pdf_path_is_under_library_folder(c.pdf, lib), c.inside) << c.pdf;
}

TEST_F(Removal, RefusedNamesAndLibraries) {
  make();
  EXPECT_EQ(remove(" ", "pdf-1"), "error: Library name cannot be empty");
  EXPECT_EQ(remove("papers", "\t"), "error: Document id cannot be empty");
  // A deleted library is treated differently by the two calls: a removal is refused with an error,
  // while pruning answers with an ordinary empty result.
  vector_db::mark_library_deleted("papers");
  EXPECT_EQ(remove("papers", "pdf-1"), "error: Library was deleted");
  EXPECT_EQ(prune(), "{\"library_name\":\"papers\",\"removed_document_ids\":[],\"count\":0}");
  EXPECT_EQ(prune(" "), "error: Library name cannot be empty");
}

// ------------------------------------------------------------ pruning

TEST_F(Removal, PruningPurgesDocumentsWhosePdfIsGone) {
  make();
  pdf("here.pdf");
  doc("pdf-1", "gone.pdf");
  doc("pdf-2", "here.pdf");
  // The folder "sub" does not exist either. With a root that is present, a missing subfolder still
  // counts as a missing PDF.
  doc("pdf-3", "sub/also-gone.pdf");
  EXPECT_EQ(prune(), "{\"library_name\":\"papers\",\"removed_document_ids\":[\"pdf-1\",\"pdf-3\"],\"count\":2}");
  EXPECT_NE(log_.find("[prune_missing_pdf] removed stale index (file missing on disk) library=papers "
                      "document_id=pdf-1 path=" + (folder() / "gone.pdf").string()),
            std::string::npos)
      << log_;
  EXPECT_EQ(rows("pdf-2"), 3);
  EXPECT_EQ(prune(), "{\"library_name\":\"papers\",\"removed_document_ids\":[],\"count\":0}");
}

TEST_F(Removal, PruningSkipsALibraryThatIsImportingOrWhoseFolderIsGone) {
  make();
  doc("pdf-1", "gone.pdf");
  // The three reasons for skipping give this same answer, so where a reason matters the log line
  // is checked too.
  const std::string none = "{\"library_name\":\"papers\",\"removed_document_ids\":[],\"count\":0}";

  vtest::exec(db, "INSERT INTO library_kv (key, value) VALUES ('folder_import_in_progress', '1')");
  EXPECT_EQ(prune(), none);
  EXPECT_NE(log_.find("[prune_missing_pdf] skip library=papers while import is active"), std::string::npos);
  // The flag has to be cleared before the next step, or the skip expected there could come from it
  // and not from the running task.
  vtest::exec(db, "DELETE FROM library_kv WHERE key = 'folder_import_in_progress'");

  auto registry = library::import::task::import_task_manager();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(registry->create_task("prune-test", "/dir", "pdf", "papers", false));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(prune(), none);
  ::testing::internal::CaptureStderr();
  // The task must be gone before the root is tested; otherwise the import check would hide the
  // check of the folder.
  registry->force_clear_import_tasks_for_library("papers");
  registry->finish_task("prune-test");
  ::testing::internal::GetCapturedStderr();

  set_root(db, "/no/such/folder");
  EXPECT_EQ(prune(), none);
  EXPECT_NE(log_.find("[prune_missing_pdf] skip library=papers library_root not found on disk (renamed/moved?): "
                      "/no/such/folder"),
            std::string::npos);
  EXPECT_EQ(rows("pdf-1"), 3);
}

TEST_F(Removal, WithoutARootADocumentOnAMissingFolderIsKept) {
  make("papers", false);
  pdf("sub/here.pdf");
  // Without a root, the PDF's own folder decides. Here that folder is missing, which may just mean
  // a disk is not mounted, so the document is kept; sub/gone.pdf has an existing folder and is
  // pruned.
  doc("unmounted", "/media/no-such-disk/a.pdf");
  doc("deleted", (folder() / "sub" / "gone.pdf").string());
  doc("present", (folder() / "sub" / "here.pdf").string());
  EXPECT_EQ(prune(), "{\"library_name\":\"papers\",\"removed_document_ids\":[\"deleted\"],\"count\":1}");
  EXPECT_EQ(rows("unmounted"), 3);
}

TEST_F(Removal, PruningAllLibraries) {
  make("papers");
  doc("pdf-1", "gone.pdf");
  auto second = make_db("zeta");
  vtest::exec(second, "INSERT INTO library_kv (key, value) VALUES ('paths_relative_v1', '1')");
  set_root(second, folder().string());
  vtest::exec(second, "INSERT INTO document_metadata (document_id, file_path) VALUES ('z-1', 'z1.pdf'), "
                      "('z-2', 'z2.pdf')");
  auto kept = make_db("alpha");
  // make() already ran a start-up, but before "zeta" and "alpha" existed. This second one
  // registers them.
  init();

  ::testing::internal::CaptureStderr();
  auto r = docs::prune_missing_library_pdfs_all();
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error();
  // One document from papers and two from zeta make 3. "alpha" has nothing to prune and is left
  // out of the list, so the log counts 2 libraries and not 3.
  EXPECT_EQ(platform::json::to_json(*r),
            "{\"total_removed\":3,\"libraries\":[{\"library_name\":\"papers\",\"removed_document_ids\":[\"pdf-1\"],"
            "\"count\":1},{\"library_name\":\"zeta\",\"removed_document_ids\":[\"z-1\",\"z-2\"],\"count\":2}]}");
  EXPECT_NE(err.find("[prune_missing_pdf] total_removed=3 across 2 library/libraries"), std::string::npos);

  ::testing::internal::CaptureStderr();
  r = docs::prune_missing_library_pdfs_all();
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(platform::json::to_json(*r), "{\"total_removed\":0,\"libraries\":[]}");
  // A run that removes nothing writes no total line.
  EXPECT_EQ(err.find("total_removed"), std::string::npos);
}

}  // namespace
