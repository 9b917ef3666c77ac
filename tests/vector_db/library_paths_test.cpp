/*
 * Checks the conversions between absolute PDF paths and library-relative ones on real files in a
 * temporary folder. Making a path relative resolves both the root and the file on disk, so the
 * files have to exist, and links or dots in either do not matter. Resolving a stored path goes the
 * other way, joining it to the root when there is one. Inferring a root looks for the deepest
 * folder shared by the files that still exist. Failures come back as messages, whose exact text is
 * compared.
 */
#include "vector_db/library_paths.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support.h"

namespace {

namespace fs = std::filesystem;
namespace lp = vector_db::library_paths;
using vtest::TempDir;

class LibraryPathsTest : public ::testing::Test {
 protected:
  // L and M are siblings, so the deepest folder they share is the temporary folder itself. The
  // stubs hold just a PDF signature, as paths are what matters here.
  void SetUp() override {
    L = dir.path() / "L";
    M = dir.path() / "M";
    fs::create_directories(L / "a");
    fs::create_directories(L / "p1");
    fs::create_directories(L / "p2");
    fs::create_directories(M);
    for (auto p : {L / "a/b.pdf", L / "p1/a.pdf", L / "p2/b.pdf", L / "a.pdf", M / "x.pdf", M / "b.pdf"}) {
      std::ofstream(p) << "%PDF";
    }
  }
  TempDir dir;
  fs::path L, M;
};

TEST_F(LibraryPathsTest, RelativeToRoot) {
  EXPECT_EQ(*lp::path_relative_to_root(L, L / "a/b.pdf"), "a/b.pdf");
  EXPECT_EQ(*lp::path_relative_to_root(L, L / "a/../p1/./a.pdf"), "p1/a.pdf");

  // The link points at L/a. Through it the file resolves to L/a/b.pdf, giving a/b.pdf below L;
  // with the link as the root, the same file is just b.pdf.
  fs::create_directory_symlink(L / "a", dir.path() / "link");
  EXPECT_EQ(*lp::path_relative_to_root(L, dir.path() / "link/b.pdf"), "a/b.pdf");
  EXPECT_EQ(*lp::path_relative_to_root(dir.path() / "link", L / "a/b.pdf"), "b.pdf")
      << "the root is canonicalised too";

  // On Linux a backslash is an ordinary character in a file name, yet the relative form uses
  // forward slashes throughout.
  std::ofstream(L / "back\\slash.pdf") << "%PDF";
  EXPECT_EQ(*lp::path_relative_to_root(L, L / "back\\slash.pdf"), "back/slash.pdf");
}

TEST_F(LibraryPathsTest, RelativeToRootErrors) {
  EXPECT_EQ(lp::path_relative_to_root(L, L).error(), "Empty relative path (file is the root directory?)");
  EXPECT_EQ(lp::path_relative_to_root(L, M / "x.pdf").error(),
            "File " + (M / "x.pdf").string() + " is not under library root " + L.string());
  // A sibling whose name merely starts like the root is not under it.
  fs::create_directories(dir.path() / "L2");
  // L2 begins with the same characters as L, so a plain text prefix test would wrongly accept it;
  // whole path components have to match.
  std::ofstream(dir.path() / "L2/z.pdf") << "%PDF";
  EXPECT_FALSE(lp::path_relative_to_root(L, dir.path() / "L2/z.pdf").ok());

  fs::path missing = L / "gone.pdf";
  EXPECT_EQ(lp::path_relative_to_root(L, missing).error(),
            "canonicalize file " + missing.string() + ": No such file or directory (os error 2)");
  EXPECT_EQ(lp::path_relative_to_root(dir.path() / "nowhere", L / "a.pdf").error(),
            "canonicalize root: No such file or directory (os error 2)");
}

TEST_F(LibraryPathsTest, ErrorsNamePathsThatAreNotUtf8Lossily) {
  // Such names end up in answers written as JSON, which must stay valid UTF-8.
  const std::string bad = "x\xff";
  // The byte 0xFF cannot occur in UTF-8. Its place is taken by U+FFFD, whose encoding is EF BF BD.
  const std::string shown = "x\xEF\xBF\xBD";
  fs::path missing = L / (bad + ".pdf");
  EXPECT_EQ(lp::path_relative_to_root(L, missing).error(),
            "canonicalize file " + (L / (shown + ".pdf")).string() + ": No such file or directory (os error 2)");

  fs::path odd_root = dir.path() / bad;
  fs::create_directories(odd_root);
  // This file exists, so resolving succeeds and the later "not under" error is reached, which has
  // to clean both names.
  std::ofstream(M / (bad + ".pdf")) << "%PDF";
  EXPECT_EQ(lp::path_relative_to_root(odd_root, M / (bad + ".pdf")).error(),
            "File " + (M / (shown + ".pdf")).string() + " is not under library root " +
                (dir.path() / shown).string());
}

// A trailing slash on the root does not double the separator, an absolute stored path ignores the
// root, and a missing or blank root returns the stored path unchanged.
TEST(LibraryPaths, ResolveStoredPath) {
  struct Case {
    std::optional<std::string> root;
    std::string stored, expected;
  } cases[] = {
      {"/L", "a/b.pdf", "/L/a/b.pdf"}, {"/L/", "a/b.pdf", "/L/a/b.pdf"}, {"/L", "/X/y.pdf", "/X/y.pdf"},
      {std::nullopt, "a/b.pdf", "a/b.pdf"}, {"   ", "a/b.pdf", "a/b.pdf"}, {"", "a/b.pdf", "a/b.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(lp::resolve_stored_file_path(c.root, c.stored), c.expected);
}

TEST_F(LibraryPathsTest, InferRoot) {
  auto s = [](const fs::path& p) { return p.string(); };
  EXPECT_EQ(*lp::infer_library_root_from_file_paths({s(L / "p1/a.pdf"), s(L / "p2/b.pdf")}), L);
  EXPECT_EQ(*lp::infer_library_root_from_file_paths({s(L / "a.pdf")}), L);
  // The middle path does not exist and is skipped; the folders p1 and a of the other two meet at
  // L.
  EXPECT_EQ(*lp::infer_library_root_from_file_paths({s(L / "p1/a.pdf"), s(L / "gone/x.pdf"), s(L / "a/b.pdf")}), L);
  EXPECT_EQ(*lp::infer_library_root_from_file_paths({s(L / "a.pdf"), s(M / "b.pdf")}), dir.path())
      << "L and M share the temporary folder";
  EXPECT_EQ(lp::infer_library_root_from_file_paths({}).error(), "No file paths to infer library root");
  EXPECT_EQ(lp::infer_library_root_from_file_paths({s(L / "gone.pdf"), "/nowhere/x.pdf"}).error(),
            "Could not canonicalize any stored file path (files missing?)");
}

TEST(LibraryPaths, InferRootSharingOnlyTheFileSystemRootTakesTheFirstFolder) {
  // Two existing files whose folders share nothing below "/".
  TempDir dir;
  // Climbs to the first folder below "/", for example from /tmp/x/y to /tmp. Were that /proc, the
  // two files would share more than "/" and the case would not apply.
  fs::path top = dir.path();
  while (top.has_parent_path() && top.parent_path() != top.root_path()) top = top.parent_path();
  std::ofstream(dir / "a.pdf") << "%PDF";
  if (top != fs::path("/proc")) {
    auto r = lp::infer_library_root_from_file_paths({(dir / "a.pdf").string(), "/proc/self/status"});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, dir.path());
  }
}

}  // namespace
