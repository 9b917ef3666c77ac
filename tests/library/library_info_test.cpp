// A library's document count and folder, and setting its folder.

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "library/lifecycle.h"
#include "library_support.h"
#include "platform/json.h"
#include "vector_db/vector_db.h"

namespace {

namespace fs = std::filesystem;
namespace lc = library::lifecycle;
using lc::LibraryInfo;
using libtest::LibraryTest;

// Folds both outcomes into one string, so a single EXPECT_EQ covers success and failure. A success
// is a JSON object and starts with a brace, so it can't be mistaken for the "error: " form.
std::string shown(const platform::Result<LibraryInfo>& r) {
  if (!r) return "error: " + r.error();
  return platform::json::to_json(*r);
}

class LibraryInfoTest : public LibraryTest {
 protected:
  // Captures stderr around the lookup so its log lines stay out of the test output; the captured
  // text is dropped. GoogleTest allows one stderr capture at a time, so this must not be called
  // while a test holds its own.
  std::string info(const std::string& name) {
    ::testing::internal::CaptureStderr();
    auto r = lc::get_library_info_sync(name);
    ::testing::internal::GetCapturedStderr();
    return shown(r);
  }
  // Inserts one chunk row per entry of docs by plain SQL, so repeating an id gives that document
  // several chunks: {"d1", "d1", "d2"} becomes c0 and c1 for d1 and c2 for d2. The ids restart at
  // c0 on each call, so call it once per database. Document ids are pasted into the statement and
  // must not contain a single quote.
  void chunks(const fs::path& db, const std::vector<const char*>& docs) {
    int i = 0;
    for (const char* d : docs) {
      vtest::exec(db, "INSERT INTO vector_chunks (id, document_id, content, page_number, chunk_index, embedding) "
                      "VALUES ('c" + std::to_string(i++) + "', '" + d + "', 't', 1, 0, x'00')");
    }
  }
};

TEST_F(LibraryInfoTest, MissingDeletedAndDefaultLibraries) {
  init();
  // A library that does not exist is answered with zero and null, not with an error. The next
  // check shows that asking did not create its database.
  EXPECT_EQ(info("papers"), "{\"doc_count\":0,\"folder_path\":null}");
  EXPECT_FALSE(fs::exists(lib_db("papers"))) << "nothing is created for another library";
  EXPECT_EQ(info("../x"), "{\"doc_count\":0,\"folder_path\":null}");

  EXPECT_EQ(info("default"), "{\"doc_count\":0,\"folder_path\":null}");
  EXPECT_TRUE(fs::exists(lib_db("default"))) << "default is created empty";

  // The library must first report a document and a folder; otherwise the empty answer after the
  // deletion mark would prove nothing.
  fs::path db = make_db("gone");
  set_root(db, folder().string());
  add_doc(db, "d1", "a.pdf");
  chunks(db, {"d1"});
  EXPECT_EQ(info("gone"), "{\"doc_count\":1,\"folder_path\":\"" + folder().string() + "\"}");
  vector_db::mark_library_deleted("gone");
  EXPECT_EQ(info("gone"), "{\"doc_count\":0,\"folder_path\":null}") << "deleted in this run, files still there";

  // Undoes init(), so the data directory is unknown and the lookup fails. It has to stay at the
  // end, because the checks above need that directory.
  vector_db::testing::reset_registry();
  EXPECT_EQ(info("papers"), "error: App data directory not set");
}

// Runs each case in a library of its own and compares the whole JSON answer. The chunk count is a
// fallback for a library without metadata rows: chunks d1, d1, d2 count as 2 there, while two rows
// with blank paths give 0 although three documents have chunks.
TEST_F(LibraryInfoTest, CountAndFolder) {
  struct Doc {
    const char* id;
    const char* path;  // nullptr: chunks only
  };
  const std::string existing = folder().string();
  struct Case {
    const char* what;
    // With nullopt no root is stored, and the folder must come from a document's path:
    // "/data/papers/a.pdf" gives "/data/papers". Being absolute and not on disk, that folder turns
    // the count to 0, whereas the relative "papers" leaves it at 1.
    std::optional<std::string> root;
    std::vector<Doc> docs;
    std::vector<const char*> chunk_docs;
    std::string want;
  } cases[] = {
      {"stored folder", existing, {{"d1", "a.pdf"}, {"d2", "b.pdf"}}, {"d1"},
       "{\"doc_count\":2,\"folder_path\":\"" + existing + "\"}"},
      {"stored folder removed from disk", "/no/such/folder", {{"d1", "a.pdf"}}, {"d1"},
       "{\"doc_count\":0,\"folder_path\":\"/no/such/folder\"}"},
      {"rows without a path count nothing, whatever the chunks", existing, {{"d1", " "}, {"d2", ""}},
       {"d1", "d2", "d3"}, "{\"doc_count\":0,\"folder_path\":\"" + existing + "\"}"},
      {"no metadata rows: distinct chunk documents", existing, {}, {"d1", "d1", "d2"},
       "{\"doc_count\":2,\"folder_path\":\"" + existing + "\"}"},
      {"folder of a sample path", std::nullopt, {{"d1", "/data/papers/a.pdf"}}, {"d1"},
       "{\"doc_count\":0,\"folder_path\":\"/data/papers\"}"},
      {"a sample directly under /", std::nullopt, {{"d1", "/a.pdf"}}, {"d1"}, "{\"doc_count\":1,\"folder_path\":null}"},
      {"a sample without a folder", std::nullopt, {{"d1", "a.pdf"}}, {"d1"}, "{\"doc_count\":1,\"folder_path\":null}"},
      {"a relative sample keeps the count", std::nullopt, {{"d1", "papers/a.pdf"}}, {"d1"},
       "{\"doc_count\":1,\"folder_path\":\"papers\"}"},
      {"backslashes when there is no slash", std::nullopt, {{"d1", "C:\\papers\\a.pdf"}}, {"d1"},
       "{\"doc_count\":1,\"folder_path\":\"C:\\\\papers\"}"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A fresh name per case, lib0, lib1 and so on, keeps the rows and chunk ids of one case out of
    // the next.
    const std::string name = "lib" + std::to_string(n++);
    fs::path db = make_db(name);
    // The one-time path migration is done, so stored paths stay as written.
    vtest::exec(db, "INSERT INTO library_kv (key, value) VALUES ('paths_relative_v1', '1')");
    if (c.root) set_root(db, *c.root);
    for (const auto& d : c.docs) add_doc(db, d.id, d.path);
    chunks(db, c.chunk_docs);
    // Runs once per case, after the database has been filled and the migration marked as done, so
    // the start-up work sees the finished rows.
    init();
    EXPECT_EQ(info(name), c.want) << c.what;
  }
}

TEST_F(LibraryInfoTest, SettingTheFolder) {
  make_db("papers");
  init();
  fs::create_directories(folder() / "real");
  // The link and its target have different names, so the stored path shows which of the two was
  // kept.
  fs::create_directory_symlink(folder() / "real", folder() / "link");
  testing_support::write_file(folder() / "file.pdf", "%PDF-");
  struct Case {
    // The exact error text, or "ok" when the call should succeed.
    std::string name, path, want;
  } cases[] = {
      {"papers", (folder() / "missing").string(), "Folder not accessible: No such file or directory (os error 2)"},
      {"papers", (folder() / "file.pdf").string(), "Path is not a directory"},
      {"   ", folder().string(), "Library name cannot be empty"},
      {"unknown", folder().string(), "Library database not found"},
      {"papers", (folder() / "link").string(), "ok"},
  };
  // The cases share the library "papers". Only the last one succeeds, so the folder read after the
  // loop can come from no other case.
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    auto r = lc::set_library_folder_path(c.name, c.path);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r ? "ok" : r.error(), c.want) << c.name << " " << c.path;
    if (r) {
      // The log line must name the resolved folder, ending in "real", although the call was given
      // the path ending in "link".
      EXPECT_THAT(err, ::testing::HasSubstr("[library_paths] set_library_folder_path library=papers new_root=" +
                                            (folder() / "real").string() + "\n"));
    }
  }
  EXPECT_EQ(info("papers"), "{\"doc_count\":0,\"folder_path\":\"" + (folder() / "real").string() + "\"}")
      << "the link's target is stored";
}

// ------------------------------------------------------------ through the program

struct Home {
  // Serves as the program's configuration home. Every invoke is a new process, so whatever one
  // call leaves for the next has to be on disk here.
  testing_support::TempDir tmp;
  testing_support::RunResult invoke(const std::string& name, const std::string& args) const {
    return testing_support::run_command("XDG_CONFIG_HOME=" + testing_support::sh_quote(tmp.path().string()) + " " +
                                        VORELLE_TEST_BIN + " invoke " + name + " " + testing_support::sh_quote(args));
  }
};

// Both values go through the JSON writer, so quotes or backslashes in a name or path can't break
// the argument object.
std::string folder_args(const std::string& library, const fs::path& folder) {
  std::string out = "{\"libraryName\":";
  platform::json::write_string(out, library);
  out += ",\"newFolderPath\":";
  platform::json::write_string(out, folder.string());
  return out + "}";
}

TEST(LibraryInfoCommands, InfoAndFolderOfANewLibrary) {
  Home h;
  // The later calls need this library; ASSERT stops here instead of letting them all fail for the
  // same reason.
  ASSERT_EQ(h.invoke("create_paper_library", "{\"libraryName\":\"papers\"}").status, 0);
  auto r = h.invoke("get_library_info", "{\"libraryName\":\"papers\"}");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"doc_count\":0,\"folder_path\":null}\n");

  fs::create_directories(h.tmp / "Papers");
  fs::create_directory_symlink(h.tmp / "Papers", h.tmp / "via-link");
  r = h.invoke("set_library_folder_path", folder_args("papers", h.tmp / "via-link"));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "null\n");
  // Asked in another process, so the answer shows that the folder was saved, with the link already
  // resolved to "Papers".
  r = h.invoke("get_library_info", "{\"libraryName\":\"papers\"}");
  EXPECT_EQ(r.out, "{\"doc_count\":0,\"folder_path\":\"" + (h.tmp / "Papers").string() + "\"}\n");

  // A failing command exits with 1 and prints its message on stdout as a JSON string, which is why
  // the expected text carries its own quotes.
  r = h.invoke("set_library_folder_path", folder_args("papers", h.tmp / "missing"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\"Folder not accessible: No such file or directory (os error 2)\"\n");
}

}  // namespace
