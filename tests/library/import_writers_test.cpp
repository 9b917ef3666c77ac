// One writer per library: a second import of a library, from this process
// or another, is refused while the first runs, and each PDF ends up as one
// document; a library another process deletes during an import stays
// deleted, and the import ends as a cancelled run.

#include <gtest/gtest.h>

#include "import_support.h"
#include "test_support.h"
#include "vector_db/storage.h"
#include "vector_db/vector_db.h"

namespace {

using namespace importtest;
using testing_support::sh_quote;

const std::string kRefused = "Another import into library 'papers' is running; try again when it has finished";

class ImportWriters : public ImportTest {
 protected:
  void SetUp() override {
    ImportTest::SetUp();
    for (int i = 0; i < 3; ++i) {
      paths_.push_back(
          write_paper(std::to_string(i) + ".pdf", "Graphene Quantum Dots in Living Tissue Part " + std::to_string(i),
                      i + 1)
              .string());
    }
    // A second process sees this data folder as its own.
    fs::create_directory_symlink(data(), home_ / "Vorelle");
  }
  // Runs the program once, as another process on the same data, and waits.
  testing_support::RunResult invoke(const std::string& command, const std::string& args) const {
    return testing_support::run_command("timeout 300 env XDG_CONFIG_HOME=" + sh_quote(home_.path().string()) +
                                        " OPENALEX_API_KEY= " + VORELLE_TEST_BIN + " invoke " + command + " " +
                                        sh_quote(args));
  }
  std::string directory_args() const {
    std::string folder_text;
    platform::json::write_string(folder_text, folder().string());
    return R"({"directoryPath":)" + folder_text + R"(,"documentIdPrefix":"p","libraryName":"papers"})";
  }
  std::int64_t rows() const { return vtest::query_int(db(), "SELECT COUNT(*) FROM document_metadata"); }
  std::int64_t distinct_files() const {
    return vtest::query_int(db(), "SELECT COUNT(DISTINCT file_path) FROM document_metadata");
  }

  std::vector<std::string> paths_;
  testing_support::TempDir home_;
};

TEST_F(ImportWriters, ASecondImportFromThisProcessIsRefusedWhileTheFirstRuns) {
  std::optional<platform::Result<std::vector<types::ImportResult>>> second;
  host_.on_event = [&](const std::string& payload) {
    if (EventHost::message_of(payload) != "Parsing PDF 1/3: 0.pdf..." || second) return;
    second = imp::import_pdf_file_list_complete(request(paths_), deps());
  };
  auto first = imp::import_pdf_file_list_complete(request(paths_), deps());
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->size(), 3u);
  ASSERT_TRUE(second.has_value());
  ASSERT_FALSE(second->ok());
  EXPECT_EQ(second->error(), kRefused);
  EXPECT_EQ(rows(), 3);
  EXPECT_EQ(distinct_files(), 3);

  // Once the first has ended, the library is free again.
  auto third = imp::import_pdf_file_list_complete(request(paths_), deps());
  ASSERT_TRUE(third.ok()) << third.error();
  EXPECT_TRUE(third->empty());
  EXPECT_EQ(rows(), 3);
}

TEST_F(ImportWriters, ASecondImportFromAnotherProcessIsRefusedWhileTheFirstRuns) {
  std::optional<testing_support::RunResult> other;
  host_.on_event = [&](const std::string& payload) {
    if (EventHost::message_of(payload) != "Parsing PDF 2/3: 1.pdf..." || other) return;
    other = invoke("import_pdf_directory_complete", directory_args());
  };
  auto first = imp::import_pdf_file_list_complete(request(paths_), deps());
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->status, 1) << other->err;
  std::string refused;
  platform::json::write_string(refused, kRefused);
  EXPECT_EQ(other->out, refused + "\n");
  EXPECT_EQ(rows(), 3);
  EXPECT_EQ(distinct_files(), 3);
}

TEST_F(ImportWriters, TheStoreLeavesAPdfThatAnotherWriterIndexedMeanwhile) {
  // The other writer keeps no lock (an older program, say): the store's own
  // check in its transaction keeps the PDF to one document.
  host_.on_event = [&](const std::string& payload) {
    if (EventHost::message_of(payload).rfind("Created ", 0) != 0) return;
    if (vtest::query_int(db(), "SELECT COUNT(*) FROM document_metadata WHERE file_path = '0.pdf'") != 0) return;
    vtest::exec(db(), "INSERT INTO document_metadata (document_id, file_path) VALUES ('other-0', '0.pdf')");
  };
  auto r = imp::import_pdf_file_list_complete(request(paths_), deps());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->size(), 2u);
  EXPECT_EQ(vtest::query_text(db(), "SELECT group_concat(document_id) FROM document_metadata WHERE file_path = '0.pdf'"),
            "other-0");
  EXPECT_EQ(distinct_files(), 3);
  EXPECT_NE(testing_support::read_file(data() / "logs" / "app.log")
                .find("Skipping PDF 1/3: " + paths_[0] + " (already indexed as other-0 by another import)"),
            std::string::npos);
}

TEST_F(ImportWriters, ALibraryDeletedByAnotherProcessStaysDeleted) {
  const std::string task = register_task("deleted-elsewhere");
  std::optional<testing_support::RunResult> deleted;
  host_.on_event = [&](const std::string& payload) {
    if (EventHost::message_of(payload) != "Stored PDF 1/3: 0.pdf" || deleted) return;
    deleted = invoke("delete_paper_library", R"({"libraryName":"papers"})");
  };
  auto r = imp::import_pdf_file_list_complete(request(paths_, task), deps());
  ASSERT_TRUE(deleted.has_value());
  ASSERT_EQ(deleted->status, 0) << deleted->out << deleted->err;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Import cancelled");
  EXPECT_FALSE(host_.saw("Parsing PDF 2/3: 1.pdf..."));
  // Nothing of it comes back: no database, no folder, no lock file.
  EXPECT_FALSE(fs::exists(db()));
  EXPECT_FALSE(fs::exists(library_dir()));
  EXPECT_FALSE(fs::exists(vector_db::storage::import_lock_path(db())));
  EXPECT_TRUE(vector_db::is_library_deleted("papers"));
  auto listed = vector_db::list_libraries();
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(std::count(listed->begin(), listed->end(), "papers"), 0);
  // The run ends as a cancelled one.
  EXPECT_TRUE(library::import::task::import_task_manager()->task_flags(task)->cancel->get());

  // A new import makes the library anew.
  auto again = imp::import_pdf_file_list_complete(request(paths_), deps());
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->size(), 3u);
}

}  // namespace
