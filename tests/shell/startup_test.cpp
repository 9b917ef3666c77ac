/*
 * Checks how .env text becomes assignments, in which order folders are searched for such files,
 * and what the status lines say about the keys. The parser gives the assignments in file order
 * with a flag for whether the whole text was read. The search applies them to the process
 * environment without replacing what is set, and stops after the directory that leaves
 * OPENALEX_API_KEY defined. The tests share that one environment, so those that depend on the key
 * set or clear it first, and each search test has its own VT_ names, since a leftover value would
 * win over the files.
 */
#include "shell/startup.h"

#include <gtest/gtest.h>

#include "platform/dotenv.h"
#include "test_support.h"

using testing_support::TempDir;
using testing_support::write_file;

namespace {

std::string env(const char* name) {
  // A null pointer must not be made into a std::string; the marker also tells an unset variable
  // from an empty one.
  const char* v = std::getenv(name);
  return v ? v : "(unset)";
}

TEST(Dotenv, Syntax) {
  auto p = platform::dotenv::parse(
      "\xEF\xBB\xBF# comment\n"
      "A=1\n"
      "\n"
      "export B = two words  # note\n"
      "C='single $x \\n'\n"
      "D=\"dq \\\"x\\\"\\nnext\"\n"
      "E=\n"
      "F=a#b\n");
  ASSERT_TRUE(p.complete);
  // An unquoted value ends at a # that follows a space, so B is "two words" while F keeps a#b.
  // Single quotes keep $x and the backslash as written; double quotes turn the escapes into a
  // quote and a newline.
  std::vector<std::pair<std::string, std::string>> want = {
      {"A", "1"}, {"B", "two words"}, {"C", "single $x \\n"}, {"D", "dq \"x\"\nnext"}, {"E", ""}, {"F", "a#b"}};
  EXPECT_EQ(p.assignments, want);
}

TEST(Dotenv, AMalformedLineEndsTheFile) {
  auto p = platform::dotenv::parse("A=1\nB=2\nthis is not an assignment\nC=3\n");
  EXPECT_FALSE(p.complete);
  // A and B stand before the bad line and are kept; C after it is lost. The size is asserted so
  // that index 1 below is valid.
  ASSERT_EQ(p.assignments.size(), 2u);
  EXPECT_EQ(p.assignments[1].second, "2");
}

// A FIFO or a device named .env is refused at once: reading it would hold
// start-up for ever or fill memory.
TEST(Dotenv, SpecialFilesAreNotRead) {
  for (const auto& c : testing_support::kSpecialFiles) {
    TempDir t;
    c.make(t / ".env");
    // Opening a FIFO that has no writer can block, so the time limit turns a hang into a failure.
    auto r = testing_support::within(std::chrono::seconds(60),
                                     [&] { return platform::dotenv::load_without_override(t / ".env"); });
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), "cannot read " + (t / ".env").string() + ": not a regular file") << c.name;
  }
}

// The working directory's `.env` sets the key: nothing beside the executable is read.
TEST(EnvironmentSearch, StopsAfterTheDirectoryThatDefinesTheKey) {
  TempDir t;
  ::unsetenv("OPENALEX_API_KEY");
  write_file(t / "work/.env", "OPENALEX_API_KEY=k1\nVT_A=work\n");
  write_file(t / "work/src/.env", "VT_SRC=src\n");
  write_file(t / "bin/.env", "VT_EXE=exe\n");
  // The second argument is the executable's path, not its folder, so bin/.env is the file beside
  // it.
  shell::startup::load_environment(t / "work", t / "bin/vorelle");
  EXPECT_EQ(env("OPENALEX_API_KEY"), "k1");
  EXPECT_EQ(env("VT_A"), "work");
  EXPECT_EQ(env("VT_SRC"), "src");  // the directory's other candidates are still read
  EXPECT_EQ(env("VT_EXE"), "(unset)");
}

TEST(EnvironmentSearch, InheritedKeyStillReadsTheWorkingDirectory) {
  TempDir t;
  ::setenv("OPENALEX_API_KEY", "inherited", 1);
  write_file(t / "work/.env", "OPENALEX_API_KEY=file\nVT_B=work\n");
  write_file(t / ".env", "VT_PARENT=parent\n");
  write_file(t / "work/shell/.env", "VT_BACKEND=backend\n");
  shell::startup::load_environment(t / "work", std::nullopt);
  EXPECT_EQ(env("OPENALEX_API_KEY"), "inherited");
  EXPECT_EQ(env("VT_B"), "work");
  EXPECT_EQ(env("VT_BACKEND"), "backend");
  EXPECT_EQ(env("VT_PARENT"), "(unset)");  // the walk stopped after the working directory
  ::unsetenv("OPENALEX_API_KEY");
}

TEST(EnvironmentSearch, FirstDefinitionWinsAndTheStandardLookupComesFirst) {
  TempDir t;
  ::unsetenv("OPENALEX_API_KEY");
  // No .env in the working directory, but src/.env; the parent's .env is
  // found by the standard lookup before the walk reaches src/.env.
  write_file(t / "work/src/.env", "VT_C=src\nVT_D=src\n");
  write_file(t / ".env", "VT_C=parent\n");
  // The parent's file sets VT_C first; src/.env then cannot replace it but still adds VT_D.
  shell::startup::load_environment(t / "work", std::nullopt);
  EXPECT_EQ(env("VT_C"), "parent");
  EXPECT_EQ(env("VT_D"), "src");
}

TEST(EnvironmentSearch, WorkingDirectoryBeatsItsParentAndTheWalkGoesOnToTheExecutable) {
  TempDir t;
  ::unsetenv("OPENALEX_API_KEY");
  write_file(t / "work/.env", "VT_E=work\n");
  write_file(t / ".env", "VT_E=parent\nVT_F=parent\n");
  std::filesystem::create_directories(t / "work/src/.env");  // a folder named .env is skipped
  // The third line is malformed: VT_G and VT_H are set, VT_I is not, and the search still goes on
  // to the executable's folder.
  write_file(t / "work/shell/.env", "VT_G=1\nVT_H=2\nbroken line\nVT_I=3\n");
  write_file(t / "exe/bin/.env", "VT_J=exe\n");
  shell::startup::load_environment(t / "work", t / "exe/bin/vorelle");
  EXPECT_EQ(env("VT_E"), "work");
  EXPECT_EQ(env("VT_F"), "parent");
  EXPECT_EQ(env("VT_G"), "1");
  EXPECT_EQ(env("VT_H"), "2");
  EXPECT_EQ(env("VT_I"), "(unset)");
  EXPECT_EQ(env("VT_J"), "exe");
}

TEST(StatusLines, ConfiguredOrNot) {
  ::setenv("OPENALEX_API_KEY", "   ", 1);
  ::setenv("NCBI_API_KEY", "abc", 1);
  // A key of three spaces counts as not configured.
  EXPECT_EQ(shell::startup::status_lines(),
            "[OpenAlex] startup: OPENALEX_API_KEY not configured \u2014 cited_by_count is not filled from "
            "OpenAlex at import time\n"
            "[PubMed] startup: NCBI_API_KEY configured \u2014 E-utilities ~10 req/s (PMID / MeSH / biomedical "
            "search)\n");
  ::setenv("OPENALEX_API_KEY", "k", 1);
  ::unsetenv("NCBI_API_KEY");
  EXPECT_EQ(shell::startup::status_lines(),
            "[OpenAlex] startup: OPENALEX_API_KEY configured \u2014 after each PDF merge into info.json, "
            "OpenAlex runs for that entry (stderr: [OpenAlex] \u2026); journal LLM ranking once per batch end\n"
            "[PubMed] startup: NCBI_API_KEY not configured \u2014 E-utilities stay free at ~3 req/s\n");
  ::unsetenv("OPENALEX_API_KEY");
}

}  // namespace
