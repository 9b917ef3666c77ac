// Start-up as the real executable sees it.

#include <gtest/gtest.h>

#include <regex>

#include "test_support.h"

using testing_support::run_command;
using testing_support::sh_quote;
using testing_support::TempDir;

namespace {

TEST(StartupProcess, LinesLogAndNoConfigFile) {
  TempDir t;
  // The working directory is a new, empty folder below the configuration home, so it offers
  // neither a .env file nor templates.
  std::filesystem::create_directories(t / "cwd");
  auto r = run_command("cd " + sh_quote((t / "cwd").string()) + " && env -u OPENALEX_API_KEY -u NCBI_API_KEY " +
                       "XDG_CONFIG_HOME=" + sh_quote(t.path().string()) + " " + VORELLE_TEST_BIN +
                       " invoke write_app_log '{\"message\":\"m\"}'");
  EXPECT_EQ(r.status, 0);
  // The whole of standard error must match, so the order of the lines is checked too. A dot does
  // not match a newline here: (.*\n)* therefore lets through any number of whole lines where the
  // output may vary, while [^\n]* stays within its line.
  std::regex lines(
      "\\[OpenAlex\\] startup: OPENALEX_API_KEY not configured[^\n]*\n"
      "\\[PubMed\\] startup: NCBI_API_KEY not configured[^\n]*\n"
      "\\[init_vector_db\\] No old database file found, not creating default library\n"
      "\\[startup\\] init_vector_db done in \\d+ms\n"
      "\\[startup\\] startup: ONNX assets (found at|missing \\(run scripts/download_gec_model)[^\n]*\n"
      // No templates folder is found from this working directory: the
      // first-run seeding says so and start-up goes on.
      "\\[cold_start\\] ensure_cold_start_libraries: list_libraries\\(\\) = \\[\\]\n"
      "\\[cold_start\\] list_libraries = \\[\\]\n"
      "\\[cold_start\\] get_templates_root_path failed\\. Tried: \\[\"current_dir/templates: [^\n]*\n"
      "\\[startup\\] cold_start libraries \\(non-fatal\\): templates not found\\. Tried: current_dir/templates: "
      "[^\n]*/cwd/templates; [^\n]*\n"
      "\\[cold_start\\] get_templates_root_path failed\\. Tried: [^\n]*\n"
      "\\[cold_start\\] cannot get templates root for documents: templates not found\\. Tried: [^\n]*\n"
      "\\[startup\\] app started, log file: [^\n]*/Vorelle/logs/app.log\n"
      "\\[startup\\] pdfium: (found|not found)[^\n]*\n"
      "(.*\n)*"
      "\\[startup\\] setup done in \\d+ms\n"
      // The library warm-up thread writes beside the call, before or after it.
      "(.*\n)*"
      "m\n"
      "(.*\n)*");
  EXPECT_TRUE(std::regex_match(r.err, lines)) << r.err;
  // Logged lines carry a date and time in brackets. At least one [cold_start] line must stand
  // before the one that announces the log file; what follows is free.
  std::string log = testing_support::read_file(t / "Vorelle/logs/app.log");
  // The seeding's logged lines come first.
  std::regex first("(\\[[^\n]*\\] \\[cold_start\\] [^\n]*\n)+"
                   "\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] \\[startup\\] app started, log file: " +
                   (t / "Vorelle/logs/app.log").string() + "\n(.|\n)*");
  EXPECT_TRUE(std::regex_match(log, first)) << log;
  EXPECT_FALSE(std::filesystem::exists(t / "Vorelle/config.json"));
}

// Where PDFium was found goes to standard error and the log; a library
// planted in the working directory is never the one.
TEST(StartupProcess, PdfiumLine) {
  const std::filesystem::path shipped = std::filesystem::path(VORELLE_SOURCE_DIR) / "resources" / "libpdfium.so";
  if (!std::filesystem::exists(shipped)) GTEST_SKIP() << "the PDFium library is missing (scripts/setup places it)";
  TempDir t;
  testing_support::write_file(t / "cwd/libpdfium.so", "planted");
  // env drops an inherited PDFIUM_LIB_DIR first and then applies the assignments, so a value
  // passed in still takes effect; an empty argument leaves the variable unset.
  auto run = [&](const std::string& env) {
    return run_command("cd " + sh_quote((t / "cwd").string()) + " && env -u PDFIUM_LIB_DIR " + env +
                       " XDG_CONFIG_HOME=" + sh_quote(t.path().string()) + " " + VORELLE_TEST_BIN +
                       " invoke write_app_log '{\"message\":\"m\"}'");
  };
  auto r = run("");
  EXPECT_EQ(r.status, 0);
  const std::string line = "[startup] pdfium: found " + shipped.string() + "\n";
  EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
  EXPECT_NE(testing_support::read_file(t / "Vorelle/logs/app.log").find("] " + line), std::string::npos);

  // The copy is plain text, not a loadable library: the line reports that the file is present in
  // the folder PDFIUM_LIB_DIR names, and that folder comes before the shipped one.
  testing_support::write_file(t / "copy/libpdfium.so", "a copy");
  auto c = run("PDFIUM_LIB_DIR=" + sh_quote((t / "copy").string()));
  EXPECT_NE(c.err.find("[startup] pdfium: found " + (t / "copy/libpdfium.so").string() + "\n"), std::string::npos)
      << c.err;
}

// The background jobs may finish at once (no libraries, no tokenizer file),
// yet their lines come after the setup-done line, each line whole.
TEST(StartupProcess, SetupDoneLineComesBeforeTheBackgroundJobsLines) {
  // The order depends on how threads are scheduled, so a single run could pass by luck; three
  // fresh homes give a wrong order more chances to show.
  for (int run = 0; run < 3; ++run) {
    TempDir t;
    testing_support::Child serve("env XDG_CONFIG_HOME=" + sh_quote(t.path().string()) + " " + VORELLE_TEST_BIN +
                                 " serve --stdio");
    // The server runs until its input closes: wait for the warm-up's last line first.
    EXPECT_TRUE(serve.wait_for_err("[startup] warmup_libraries_sync finished in ")) << serve.err();
    auto r = serve.finish();
    EXPECT_EQ(r.status, 0);
    // The leading group accepts the text only at the start of a line, so output run into it from
    // another thread fails the search. The position found is that of the newline before it, or 0
    // on the first line.
    std::regex done_line("(^|\n)\\[startup\\] setup done in \\d+ms\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.err, m, done_line)) << r.err;
    const std::size_t done_at = static_cast<std::size_t>(m.position(0));
    const std::size_t warmup_at = r.err.find("[startup] warmup_libraries_sync finished in ");
    ASSERT_NE(warmup_at, std::string::npos) << r.err;
    // find gives the first occurrence, so if that one comes after the setup line, later ones do
    // too. A line that was not written is skipped; the assertion above makes sure that at least
    // the warm-up line is really compared.
    for (const char* later : {"[warmup_libraries_sync]", "[startup] warmup_libraries_sync", "[startup] embedding"}) {
      const std::size_t at = r.err.find(later);
      if (at != std::string::npos) EXPECT_GT(at, done_at) << later << "\n" << r.err;
    }
  }
}

TEST(StartupProcess, WorkingDirectoryEnvFileConfiguresTheKey) {
  TempDir t;
  testing_support::write_file(t / "cwd/.env", "OPENALEX_API_KEY=abc\n");
  // The inherited key is removed because a value already in the environment wins over the file's.
  auto r = run_command("cd " + sh_quote((t / "cwd").string()) + " && env -u OPENALEX_API_KEY XDG_CONFIG_HOME=" +
                       sh_quote(t.path().string()) + " " + VORELLE_TEST_BIN + " invoke write_app_log '{\"message\":\"m\"}'");
  EXPECT_EQ(r.status, 0);
  // The key's name directly followed by "configured" keeps the "not configured" wording from
  // matching.
  EXPECT_NE(r.err.find("[OpenAlex] startup: OPENALEX_API_KEY configured \u2014"), std::string::npos) << r.err;
}

TEST(StartupProcess, UncreatableDataDirectoryEndsStartUp) {
  TempDir t;
  testing_support::write_file(t / "blocker", "a file where a folder should be");
  // The data directory would be blocker/Vorelle, and a path cannot lead through a regular file:
  // that is error 20, ENOTDIR.
  auto r = run_command("env XDG_CONFIG_HOME=" + sh_quote((t / "blocker").string()) + " " + VORELLE_TEST_BIN +
                       " invoke write_app_log '{\"message\":\"m\"}'");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Failed to create app data directory: Not a directory (os error 20)"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("app started"), std::string::npos);

  // A file in the place of the data directory itself: mkdir's own cause.
  testing_support::write_file(t / "config/Vorelle", "a file named like the data directory");
  // Here config is a real folder and only the name Vorelle inside it is taken, so the cause
  // changes to error 17, EEXIST.
  r = run_command("env XDG_CONFIG_HOME=" + sh_quote((t / "config").string()) + " " + VORELLE_TEST_BIN +
                  " invoke write_app_log '{\"message\":\"m\"}'");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Failed to create app data directory: File exists (os error 17)"), std::string::npos)
      << r.err;
}

TEST(StartupProcess, CreatesTheDataDirectoryWithItsParents) {
  TempDir t;
  // The folders a, b and c are all missing beforehand, so start-up has to make five levels, down
  // to Vorelle/logs, before app.log can be written.
  auto r = run_command("env XDG_CONFIG_HOME=" + sh_quote((t / "a/b/c").string()) + " " + VORELLE_TEST_BIN +
                       " invoke write_app_log '{\"message\":\"m\"}'");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::is_directory(t / "a/b/c/Vorelle/logs"));
  EXPECT_TRUE(std::filesystem::is_regular_file(t / "a/b/c/Vorelle/logs/app.log"));
}

}  // namespace
