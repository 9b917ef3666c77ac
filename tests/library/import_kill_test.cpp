// An import killed with SIGKILL at random points leaves a consistent
// library, and importing again completes it: every document whole, every
// PDF one document, the folder-import flag cleared.
//
// 25 rounds by default; VORELLE_KILL_ROUNDS sets another number (100 by
// hand) and VORELLE_KILL_SEED repeats a run's kill points.

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "import_support.h"
#include "platform/json.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::sh_quote;

constexpr int kPdfs = 30;

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

TEST(ImportKill, AKilledImportLeavesAConsistentLibraryAndTheNextOneCompletesIt) {
  if (!fs::exists(fs::path(VORELLE_SOURCE_DIR) / "resources" / "tokenizer.json"))
    GTEST_SKIP() << "resources/tokenizer.json is missing (scripts/setup makes it)";
  testing_support::TempDir home, folder;
  for (int i = 0; i < kPdfs; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%02d.pdf", i);
    const fs::path p = folder / name;
    testing_support::write_file(p, textpdf::paper("Study Number " + std::to_string(i) +
                                                      " of Graphene Quantum Dots "
                                                      "in Living Tissue",
                                                  i + 1, 1 + i % 3));
    libtest::set_mtime_from_now(p, std::chrono::hours(-1));
  }
  const fs::path data = home / "Vorelle";
  const fs::path db = data / "vector_db_papers.sqlite";
  std::string args;
  platform::json::write_string(args, folder.path().string());
  args = R"({"directoryPath":)" + args + R"(,"documentIdPrefix":"p","libraryName":"papers"})";
  // An empty OpenAlex key keeps the import off the network.
  const std::string command = "env XDG_CONFIG_HOME=" + sh_quote(home.path().string()) + " OPENALEX_API_KEY= " +
                              VORELLE_TEST_BIN + " invoke import_pdf_directory_complete " + sh_quote(args);

  // How many standard-error lines a whole import writes: kill points are
  // drawn from the part of that still to come.
  auto whole = testing_support::run_command("timeout 600 " + command);
  ASSERT_EQ(whole.status, 0) << whole.err;
  const auto whole_lines = static_cast<int>(std::count(whole.err.begin(), whole.err.end(), '\n'));

  const int rounds = env_int("VORELLE_KILL_ROUNDS", 25);
  const unsigned seed =
      static_cast<unsigned>(env_int("VORELLE_KILL_SEED", static_cast<int>(std::random_device{}() & 0x7fffffff)));
  std::mt19937 rng(seed);
  int killed = 0;
  for (int round = 0; round < rounds; ++round) {
    // A fresh library now and then, so that kills keep landing mid-import.
    if (round % 5 == 0) fs::remove_all(data);
    // A kill can land between the file's creation and its schema: nothing stored yet.
    const bool has_schema =
        fs::exists(db) &&
        vtest::query_int(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'document_metadata'") == 1;
    const std::int64_t stored = has_schema ? vtest::query_int(db, "SELECT COUNT(*) FROM document_metadata") : 0;
    const int to_come = std::max(1, static_cast<int>(whole_lines * (kPdfs - stored) / kPdfs));
    const int lines = std::uniform_int_distribution<int>(1, to_come)(rng);
    {
      testing_support::Child child(command);
      if (child.wait_for_err_lines(static_cast<std::size_t>(lines), std::chrono::seconds(300))) ++killed;
      // Leaving the scope kills the process group with SIGKILL and reaps it.
    }
    SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round) + ", killed after " +
                 std::to_string(lines) + " lines");
    if (fs::exists(db)) EXPECT_EQ(importtest::library_faults(db), "");
    const fs::path info = data / "libraries" / "papers" / "info.json";
    if (fs::exists(info)) EXPECT_TRUE(platform::json::parse(testing_support::read_file(info)).ok());
  }
  std::printf("[kill test] seed %u: %d of %d rounds killed mid-import\n", seed, killed, rounds);
  EXPECT_GT(killed, 0);

  auto last = testing_support::run_command("timeout 600 " + command);
  ASSERT_EQ(last.status, 0) << last.err;
  EXPECT_EQ(importtest::library_faults(db), "");
  EXPECT_EQ(vtest::query_int(db, "SELECT COUNT(*) FROM document_metadata"), kPdfs);
  EXPECT_EQ(vtest::query_int(db, "SELECT COUNT(DISTINCT file_path) FROM document_metadata"), kPdfs);
  EXPECT_EQ(vtest::query_int(db, "SELECT COUNT(*) FROM library_kv WHERE key = 'folder_import_in_progress'"), 0);
}

}  // namespace
