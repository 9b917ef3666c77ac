// The one-time move of stored PDF paths to library-relative form.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support.h"
#include "vector_db/storage.h"
#include "vector_db/vector_db.h"

namespace {

namespace fs = std::filesystem;
namespace storage = vector_db::storage;
using vtest::TempDir;

// A file that cannot be opened reads as no text at all, so a test for absence has to use
// fs::exists instead.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The PDFs lie in Papers, while the database and the side files info.json and
// failed_import_pdfs.json lie elsewhere below the same application folder. The migration gets the
// database path and the library name, and reaches the side files through the application data
// folder set in SetUp.
class MigrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The member app hides the namespace of that name, but a name before "::" is looked up among
    // namespaces and types, so both uses work on one line.
    app::set_app_data_dir(app.path());
    lib = app.path() / "Papers";
    fs::create_directories(lib / "2021");
    fs::create_directories(lib / "2022/deep");
    a = lib / "2021/a.pdf";
    b = lib / "2022/deep/b.pdf";
    c = lib / "2022/c.pdf";
    for (auto p : {a, b, c}) std::ofstream(p) << "%PDF";
    db = app.path() / "vector_db_papers.sqlite";
    data = app.path() / "libraries/papers";
    fs::create_directories(data);
    ASSERT_TRUE(storage::init_db(db).ok());
  }

  // Both values are pasted into the SQL text, so ids and paths used here must not contain a single
  // quote.
  void add_doc(const std::string& id, const std::string& path) {
    vtest::exec(db, "INSERT INTO document_metadata (document_id, file_path) VALUES ('" + id + "', '" + path + "')");
  }
  // A missing row makes value() throw, which fails the test instead of comparing against a made-up
  // path.
  std::string path_of(const std::string& id) {
    return vtest::query_text(db, "SELECT file_path FROM document_metadata WHERE document_id = '" + id + "'").value();
  }
  std::optional<std::string> kv(const std::string& key) {
    return vtest::query_text(db, "SELECT value FROM library_kv WHERE key = '" + key + "'");
  }
  std::string log() { return read_file(app.path() / "logs/app.log"); }
  platform::Result<void> migrate() {
    testing::internal::CaptureStderr();
    auto r = storage::migrate_library_paths_if_needed(db, "papers");
    testing::internal::GetCapturedStderr();
    return r;
  }

  TempDir app;
  fs::path lib, a, b, c, db, data;
};

// Everything here is convertible, with an absolute path in the database and in info.json, so the
// marker alone accounts for nothing changing.
TEST_F(MigrationTest, DoneMarkerReturnsAtOnce) {
  add_doc("d1", a.string());
  vtest::exec(db, "INSERT INTO library_kv VALUES ('paths_relative_v1', '1')");
  std::ofstream(data / "info.json") << "{\"" << a.string() << "\": {}}";
  ASSERT_TRUE(migrate().ok());
  EXPECT_EQ(path_of("d1"), a.string());
  EXPECT_FALSE(kv("library_root").has_value());
  EXPECT_EQ(read_file(data / "info.json"), "{\"" + a.string() + "\": {}}");
}

// Only "1" means done. With "yes" stored the paths are converted as usual and the marker is
// overwritten.
TEST_F(MigrationTest, OtherMarkerValuesDoNotCount) {
  add_doc("d1", a.string());
  add_doc("d2", b.string());
  vtest::exec(db, "INSERT INTO library_kv VALUES ('paths_relative_v1', 'yes')");
  ASSERT_TRUE(migrate().ok());
  EXPECT_EQ(path_of("d1"), "2021/a.pdf");
  EXPECT_EQ(kv("paths_relative_v1"), "1");
}

TEST_F(MigrationTest, NothingAbsoluteOnlySetsTheMarker) {
  for (bool with_doc : {false, true}) {
    // The first round leaves the marker behind; without clearing it, the second round would return
    // early and test nothing.
    vtest::exec(db, "DELETE FROM library_kv; DELETE FROM document_metadata;");
    if (with_doc) add_doc("d1", "2021/a.pdf");
    std::ofstream(data / "info.json") << "{\"" << a.string() << "\": 1}";
    ASSERT_TRUE(migrate().ok());
    EXPECT_EQ(kv("paths_relative_v1"), "1");
    EXPECT_FALSE(kv("library_root").has_value());
    // The key in info.json is absolute but stays: the database rows decide whether there is
    // anything to move, and the side files follow only then.
    EXPECT_EQ(read_file(data / "info.json"), "{\"" + a.string() + "\": 1}");
  }
  // No log line is written when nothing was moved, so the log file has not even been created.
  EXPECT_FALSE(fs::exists(app.path() / "logs/app.log"));
}

// The files in 2021 and 2022/deep meet at Papers, which becomes the root. The row that is already
// relative takes no part in finding it and is not rewritten.
TEST_F(MigrationTest, AbsolutePathsMoveBelowTheDeepestSharedFolder) {
  add_doc("d1", a.string());
  add_doc("d2", b.string());
  add_doc("d3", "2022/c.pdf");  // already relative: left alone
  std::ofstream(data / "info.json") << "{\"z\": {\"title\": \"Z\", \"b\": 1, \"a\": [2.5, 1.0]}, \""
                                    << b.string() << "\": {\"title\": \"B\"}, \"/elsewhere/q.pdf\": null}";
  // Of the four entries just the first has a path below the root. A path elsewhere, a number as
  // path and an entry that is no object must all pass through unharmed.
  std::ofstream(data / "failed_import_pdfs.json")
      << "{\"version\": 1, \"entries\": [{\"path\": \"" << a.string()
      << "\", \"error\": \"bad\"}, {\"path\": \"/elsewhere/q.pdf\"}, {\"path\": 7}, \"x\"]}";

  ASSERT_TRUE(migrate().ok());
  EXPECT_EQ(path_of("d1"), "2021/a.pdf");
  EXPECT_EQ(path_of("d2"), "2022/deep/b.pdf");
  EXPECT_EQ(path_of("d3"), "2022/c.pdf");
  EXPECT_EQ(kv("library_root"), lib.string());
  EXPECT_EQ(kv("paths_relative_v1"), "1");

  // The file is written anew with two-space indents and sorted keys at every level, so
  // "/elsewhere" comes before "2022" and "z" last. Values keep their form: 1.0 does not become 1.
  EXPECT_EQ(read_file(data / "info.json"),
            "{\n"
            "  \"/elsewhere/q.pdf\": null,\n"
            "  \"2022/deep/b.pdf\": {\n"
            "    \"title\": \"B\"\n"
            "  },\n"
            "  \"z\": {\n"
            "    \"a\": [\n"
            "      2.5,\n"
            "      1.0\n"
            "    ],\n"
            "    \"b\": 1,\n"
            "    \"title\": \"Z\"\n"
            "  }\n"
            "}");
  // Keys are sorted here too, but the array keeps its order, since the position of an entry is
  // part of the data.
  EXPECT_EQ(read_file(data / "failed_import_pdfs.json"),
            "{\n"
            "  \"entries\": [\n"
            "    {\n"
            "      \"error\": \"bad\",\n"
            "      \"path\": \"2021/a.pdf\"\n"
            "    },\n"
            "    {\n"
            "      \"path\": \"/elsewhere/q.pdf\"\n"
            "    },\n"
            "    {\n"
            "      \"path\": 7\n"
            "    },\n"
            "    \"x\"\n"
            "  ],\n"
            "  \"version\": 1\n"
            "}");
  EXPECT_NE(log().find("] [library_paths] migrated to relative paths library=papers root=" + lib.string() + "\n"),
            std::string::npos)
      << log();

  // A second call sees the marker and touches nothing.
  vtest::exec(db, "UPDATE document_metadata SET file_path = '" + a.string() + "' WHERE document_id = 'd1'");
  ASSERT_TRUE(migrate().ok());
  EXPECT_EQ(path_of("d1"), a.string());
}

TEST_F(MigrationTest, ADeletedPdfKeepsItsAbsolutePathAndTheRestMoves) {
  add_doc("d1", a.string());
  add_doc("d2", b.string());
  // The path lies below the root as text, yet a file that is not on disk cannot be resolved, so it
  // stays absolute. It holds up neither the other rows nor the marker, and its id goes to the log.
  add_doc("gone", (lib / "2022/deleted.pdf").string());
  ASSERT_TRUE(migrate().ok());
  EXPECT_EQ(path_of("d1"), "2021/a.pdf");
  EXPECT_EQ(path_of("d2"), "2022/deep/b.pdf");
  EXPECT_EQ(path_of("gone"), (lib / "2022/deleted.pdf").string());
  EXPECT_EQ(kv("library_root"), lib.string());
  EXPECT_EQ(kv("paths_relative_v1"), "1");
  EXPECT_NE(log().find("[library_paths] kept absolute paths of missing files library=papers documents=gone\n"),
            std::string::npos)
      << log();
}

// With no file left there is nothing to infer a root from. That counts as done, not as an error:
// the paths stay absolute and the marker keeps later calls from trying again.
TEST_F(MigrationTest, EveryPdfMissingSetsTheMarkerWithoutARoot) {
  add_doc("g1", (lib / "x/gone1.pdf").string());
  add_doc("g2", "/nowhere/gone2.pdf");
  ASSERT_TRUE(migrate().ok());
  EXPECT_EQ(path_of("g1"), (lib / "x/gone1.pdf").string());
  EXPECT_EQ(kv("paths_relative_v1"), "1");
  EXPECT_FALSE(kv("library_root").has_value());
}

TEST_F(MigrationTest, AFailedConversionChangesNoRow) {
  // The two files share nothing below "/": the root is the first file's
  // folder and the other lies outside it.
  fs::path outside = "/proc/self/status";
  if (!fs::exists(outside)) GTEST_SKIP() << "needs /proc";
  add_doc("d1", a.string());
  add_doc("d2", outside.string());
  auto r = migrate();
  ASSERT_FALSE(r.ok());
  // Only the start is compared, because /proc/self is a link that resolves to a folder named after
  // the process number.
  EXPECT_EQ(r.error().rfind("File /proc/", 0), 0u) << r.error();
  EXPECT_NE(r.error().find(" is not under library root " + (lib / "2021").string()), std::string::npos) << r.error();
  // This row could have been converted on its own to a.pdf. Its old value shows that rows are
  // written together or not at all, and the absent marker lets a later call try again.
  EXPECT_EQ(path_of("d1"), a.string());
  EXPECT_FALSE(kv("library_root").has_value());
  EXPECT_FALSE(kv("paths_relative_v1").has_value());
}

TEST_F(MigrationTest, SideFilesThatAreNotConvertible) {
  add_doc("d1", a.string());
  std::ofstream(data / "failed_import_pdfs.json") << "not json";
  for (const char* info : {"", "[1, 2]", "{\"relative.pdf\": 1}"}) {
    // The previous round left the marker set, so both it and the path are put back for the next
    // content of info.json.
    vtest::exec(db, "DELETE FROM library_kv; UPDATE document_metadata SET file_path = '" + a.string() + "'");
    std::ofstream(data / "info.json") << info;
    auto r = migrate();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("Parse failed_import: ", 0), 0u) << r.error();
    // An array, or an object without absolute keys, gives nothing to convert, so the file is not
    // even reformatted.
    EXPECT_EQ(read_file(data / "info.json"), info);
    EXPECT_EQ(kv("paths_relative_v1"), "1") << "the marker is set before the side files";
    // The unreadable side file is still there, but the marker was stored before the error, so the
    // second call returns before reaching it.
    ASSERT_TRUE(migrate().ok());
  }
}

// A FIFO or a device in place of a side file is a read failure at once, not
// a wait or a read without end.
TEST_F(MigrationTest, SpecialFileInPlaceOfASideFile) {
  add_doc("d1", a.string());
  for (const auto& special : testing_support::kSpecialFiles) {
    // Each special file takes the place of each side file in turn, and the start of the message
    // tells which read refused it.
    for (const auto& [name, context] : {std::pair<const char*, const char*>{"info.json", "Read info.json: "},
                                        {"failed_import_pdfs.json", "Read failed_import: "}}) {
      SCOPED_TRACE(std::string(special.name) + " as " + name);
      vtest::exec(db, "DELETE FROM library_kv; UPDATE document_metadata SET file_path = '" + a.string() + "'");
      // Both are removed so that the special file is the sole side file of the round; one that is
      // absent is no error.
      fs::remove(data / "info.json");
      fs::remove(data / "failed_import_pdfs.json");
      special.make(data / name);
      // Opening a FIFO for reading normally waits for a writer, so a time limit turns a regression
      // into a failure instead of a hung run.
      auto r = testing_support::within(std::chrono::seconds(60), [&] { return migrate(); });
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), std::string(context) + "not a regular file");
    }
  }
}

TEST_F(MigrationTest, InfoJsonNameCollisionKeepsTheLaterVisited) {
  add_doc("d1", a.string());
  // The second document makes Papers the root; with d1 alone it would be 2021 and the key would
  // become a.pdf, with no collision.
  add_doc("d2", b.string());
  std::ofstream(data / "info.json") << "{\"2021/a.pdf\": \"relative\", \"" << a.string() << "\": \"absolute\"}";
  ASSERT_TRUE(migrate().ok());
  // Keys are visited in sorted order, not in file order. The absolute one starts with "/" and
  // comes first, becoming 2021/a.pdf with "absolute"; the relative key follows and its value
  // replaces that one.
  EXPECT_EQ(read_file(data / "info.json"), "{\n  \"2021/a.pdf\": \"relative\"\n}");
}

}  // namespace
