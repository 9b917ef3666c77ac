// scripts/show_passages.py, the reader of search answers in the README's
// main job: titles beside file and page, and a quiet end on a closed pipe.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::run_command;
using testing_support::sh_quote;
using testing_support::TempDir;

const std::string kScript = std::string(VORELLE_SCRIPTS_DIR) + "/show_passages.py";

// The text ends in a space so that a command can be appended directly. Runs given the same home
// share one configuration folder, so a library imported by one is there for the next. The empty
// key replaces whatever the test's own environment holds.
std::string env_of(const TempDir& home) {
  return "env XDG_CONFIG_HOME=" + sh_quote(home.path().string()) + " VORELLE_BIN=" + sh_quote(VORELLE_TEST_BIN) +
         " OPENALEX_API_KEY= SKIP_JOURNAL_RANKING_LLM=1 ";
}

TEST(ShowPassages, TitlesBesideFileAndPage) {
  TempDir home;
  const fs::path samples = fs::canonical(fs::path(VORELLE_SOURCE_DIR) / "samples/papers");
  auto imported = run_command(env_of(home) + VORELLE_TEST_BIN + " invoke import_pdf_directory_complete " +
                              sh_quote(R"({"directoryPath":")" + samples.string() +
                                       R"(","documentIdPrefix":"sample","libraryName":"samples"})"));
  ASSERT_EQ(imported.status, 0) << imported.err;

  // Three kinds of passage: an imported id with its path, an imported id without a path, which is
  // shown by its id, and an id from outside the import, which gets a file name but no title. In
  // the first, the run of three spaces and the newline must each come out as one space.
  testing_support::write_file(
      home / "answer.json",
      R"([{"document_id":"sample-0","file_path":")" + (samples / "sample_01.pdf").string() +
          R"(","page_number":2,"content":"Graphene   quantum\ndots."},)"
          R"({"document_id":"sample-1","page_number":1,"content":"Folding."},)"
          R"({"document_id":"elsewhere-7","file_path":"/nowhere/x.pdf","page_number":3,"content":"Other."}])");
  auto r = run_command(env_of(home) + sh_quote(kScript) + " < " + sh_quote((home / "answer.json").string()));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "1. sample_01.pdf, page 2: Graphene Quantum Dots as Photostable Probes for Live-Cell Imaging\n"
            "   Graphene quantum dots.\n"
            "\n"
            "2. sample-1, page 1: Protein Folding Kinetics under Macromolecular Crowding\n"
            "   Folding.\n"
            "\n"
            "3. x.pdf, page 3\n"
            "   Other.\n"
            "\n");
}

TEST(ShowPassages, EmptyAnswersErrorsAndClosedPipes) {
  TempDir home;
  std::string many = "[";
  // 3000 passages of 400 letters make over 1.2 MB, far beyond the usual 64 KiB of a Linux pipe, so
  // the script still has output to write when head leaves.
  for (int i = 0; i < 3000; ++i) {
    if (i > 0) many += ",";
    many += R"({"document_id":"d)" + std::to_string(i) + R"(","page_number":1,"content":")" + std::string(400, 'w') +
            R"("})";
  }
  testing_support::write_file(home / "many.json", many + "]");
  testing_support::write_file(home / "none.json", "[]");
  testing_support::write_file(home / "error.json", R"("Lock error: poisoned")");
  struct Case {
    std::string pipeline;
    int status;
    std::string out, err;
  } cases[] = {
      // The reader stops after one line: no complaint, no failure.
      {sh_quote(kScript) + " < many.json | head -n 1", 0, "1. d0, page 1\n", ""},
      {sh_quote(kScript) + " < none.json", 0, "No passage found.\n", ""},
      {sh_quote(kScript) + " < error.json", 1, "", "Lock error: poisoned\n"},
  };
  // The pipelines name their input files relatively, hence the cd. The script's path is quoted
  // once inside the pipeline, and the pipeline again for bash -c.
  for (const auto& c : cases) {
    // pipefail: the status is the script's, not head's.
    auto r = run_command("(cd " + sh_quote(home.path().string()) + " && " + env_of(home) + "bash -o pipefail -c " +
                         sh_quote(c.pipeline) + ")");
    EXPECT_EQ(r.status, c.status) << c.pipeline;
    EXPECT_EQ(r.out, c.out) << c.pipeline;
    // Standard error does not go through the pipe to head, so a Python traceback or broken-pipe
    // message in the first case would show up here.
    EXPECT_EQ(r.err, c.err) << c.pipeline;
  }
}

}  // namespace
