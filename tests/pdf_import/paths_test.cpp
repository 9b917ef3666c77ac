/*
 * Pins down where the PDFium library and the OCR and layout model folders are looked for, and
 * which place wins when several hold the files. A typical test builds a small folder tree under a
 * temporary root, fills a LookupContext with the bases it needs and compares the resolved path,
 * the candidate list or the status text. Other checks read the running process: its environment,
 * stored resource directory and working directory. That state is shared by the whole test program,
 * so it is cleared or set back before the test goes on. Path equality by components and the unique
 * append are tested on plain strings.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "pdf_import/paths.h"
#include "test_support.h"
#include "utils/path_list.h"

namespace {

namespace fs = std::filesystem;
namespace paths = pdf_import::paths;
using paths::LookupContext;
using testing_support::TempDir;
using testing_support::write_file;

// Gives each test a temporary folder of its own. SetUp makes root_ a mere path; folders below it
// appear when touch or dir creates them.
class Lookup : public ::testing::Test {
 protected:
  // Library files lie deep below the build folder, out of reach of the
  // fallback walk that a program in the build folder makes.
  void SetUp() override { root_ = tmp_.path() / "deep" / "er"; }

  // The content is a single "x": the lookups accept such a file by its name and kind, though no
  // program could load it.
  fs::path touch(const fs::path& rel) {
    fs::path p = root_ / rel;
    write_file(p, "x");
    return p;
  }
  fs::path dir(const fs::path& rel) {
    fs::create_directories(root_ / rel);
    return root_ / rel;
  }

  TempDir tmp_;
  fs::path root_;
};

TEST_F(Lookup, OverrideSubFolderWinsOverTheResourceDirectory) {
  touch("override/pdfium/macos-universal/libpdfium.so");
  touch("res/libpdfium.so");
  LookupContext ctx;
  ctx.pdfium_lib_dir = (root_ / "override").string();
  ctx.resource_dir = root_ / "res";
  // The answer is the sub-folder that holds the file, not the override folder the search started
  // from.
  EXPECT_EQ(paths::resolve_pdfium_dir(ctx), root_ / "override/pdfium/macos-universal");
  EXPECT_EQ(paths::resolve_pdfium_lib(ctx), root_ / "override/pdfium/macos-universal/libpdfium.so");
  EXPECT_EQ(paths::pdfium_resolve_status(ctx),
            "pdfium: found " + (root_ / "override/pdfium/macos-universal/libpdfium.so").string());
}

TEST_F(Lookup, CandidateOrderOfOneBase) {
  LookupContext ctx;
  ctx.resource_dir = root_ / "r";
  const fs::path b = root_ / "r";
  // Four places under the base with four sub-folders each make 16 paths. The whole list is
  // compared because its order decides which of several installed libraries is taken; within a
  // place the bare folder comes last.
  std::vector<fs::path> want;
  for (const fs::path& d : {b / "bin", b / "resources" / "bin", b, b / "resources"})
    for (const fs::path& c : {d / "pdfium" / "aarch64-apple-darwin", d / "pdfium" / "macos-universal", d / "pdfium", d})
      want.push_back(c);
  EXPECT_EQ(paths::pdfium_candidate_dirs(ctx), want);
}

TEST_F(Lookup, BlankOverrideIsIgnored) {
  touch("res/libpdfium.so");
  LookupContext ctx;
  ctx.pdfium_lib_dir = "";  // the trimmed value of a variable of blanks
  ctx.resource_dir = root_ / "res";
  auto candidates = paths::pdfium_candidate_dirs(ctx);
  ASSERT_FALSE(candidates.empty());
  // The list starts with the resource directory's first folder. An empty string taken as a base
  // would have put relative folders in front, and those would be looked up from the working
  // directory.
  EXPECT_EQ(candidates.front(), root_ / "res" / "bin" / "pdfium" / "aarch64-apple-darwin");
  EXPECT_EQ(paths::resolve_pdfium_dir(ctx), root_ / "res");

  // The process reading trims blanks away.
  ::setenv("PDFIUM_LIB_DIR", " \t ", 1);
  // A variable of blanks reads as "" and an unset one as nullopt. Unsetting it at the end keeps
  // these values from later tests in the same process.
  EXPECT_EQ(LookupContext::from_process().pdfium_lib_dir, "");
  ::setenv("PDFIUM_LIB_DIR", "  /x/y  ", 1);
  EXPECT_EQ(LookupContext::from_process().pdfium_lib_dir, "/x/y");
  ::unsetenv("PDFIUM_LIB_DIR");
  EXPECT_EQ(LookupContext::from_process().pdfium_lib_dir, std::nullopt);
}

TEST_F(Lookup, EqualBasesAreProbedOnceInTheirFirstPlace) {
  // The executable's folder is the resource directory, written differently.
  LookupContext ctx;
  ctx.resource_dir = root_ / "app";
  // The "." makes this folder differ in writing from the resource directory though it is the same
  // place; comparing the text alone would list its folders twice.
  ctx.executable = root_ / "app" / "." / "vorelle";
  ctx.dev_tree = root_ / "tree";
  auto candidates = paths::pdfium_candidate_dirs(ctx);
  // The executable's "resources" base repeats folders of the first base:
  // those stay where the first base put them.
  for (std::size_t i = 0; i < candidates.size(); ++i)
    for (std::size_t j = i + 1; j < candidates.size(); ++j) EXPECT_NE(candidates[i], candidates[j]);
  // The resource directory gives 16 folders. The executable's folder repeats them all; its
  // "resources" base repeats 8 and adds 8; the development tree adds 16. That makes 40.
  ASSERT_EQ(candidates.size(), 16u + 8u + 16u);
  // Indices 7 and 15 end the second and fourth group of four of the first base, which shows that
  // the later repeats did not move them.
  EXPECT_EQ(candidates[7], root_ / "app" / "resources" / "bin");
  EXPECT_EQ(candidates[15], root_ / "app" / "resources");
  // This path comes from the executable's folder and may carry the ".", which the == of fs::path
  // would count as a difference.
  EXPECT_TRUE(utils::path_list::same_components(
      candidates[16], root_ / "app" / "resources" / "resources" / "bin" / "pdfium" / "aarch64-apple-darwin"))
      << candidates[16];
  EXPECT_EQ(candidates.back(), root_ / "tree" / "resources" / "resources");
}

TEST(PathList, EqualityIsOfComponents) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"/a/b", "/a/b", true},
      {"/a//b", "/a/b", true},     // a doubled separator
      {"/a/./b", "/a/b", true},    // "." inside
      {"/a/b/", "/a/b", true},     // a trailing separator
      {"/a/b/.", "/a/b", true},
      {"./a", "a", false},         // a leading "." of a relative path counts
      {"./a", "./a", true},
      {"././a", "./a", true},
      {".", "", false},
      {"", "", true},
      {"a/..", "a", false},        // ".." is a component
      {"/a", "a", false},          // the root is a component
      {"/a/b", "/a/b/c", false},
      {"/a/b/c", "/a/b", false},
      {"/a/bc", "/a/b/c", false},
  };
  // Both directions are checked because equality must not depend on the order of its arguments.
  // The append then shows the effect on a list: an equal path leaves one entry, a different one
  // makes two.
  for (const Case& c : cases) {
    EXPECT_EQ(utils::path_list::same_components(c.a, c.b), c.same) << c.a << " | " << c.b;
    EXPECT_EQ(utils::path_list::same_components(c.b, c.a), c.same) << c.b << " | " << c.a;
    std::vector<fs::path> list{c.a};
    utils::path_list::push_unique(list, c.b);
    EXPECT_EQ(list.size(), c.same ? 1u : 2u) << c.a << " | " << c.b;
  }
}

TEST_F(Lookup, NothingIsLoadedFromTheWorkingDirectory) {
  const fs::path work = dir("work");
  touch("work/libpdfium.so");
  touch("work/resources/libpdfium.so");
  touch("work/shell/resources/libpdfium.so");
  touch("work/bin/libpdfium.so");
  LookupContext ctx;
  // The working directory is the one thing known here, and a library waits in four places below
  // it. No candidate may come of it: each one listed fails in the loop.
  ctx.working_dir = work;
  EXPECT_EQ(paths::resolve_pdfium_lib(ctx), std::nullopt);
  for (const fs::path& c : paths::pdfium_candidate_dirs(ctx)) ADD_FAILURE() << "candidate " << c;

  // The running process: whatever it finds, it is not below the working directory.
  fs::path old = fs::current_path();
  // The current directory belongs to the whole process, so it is set back straight after the
  // lookup, before the check.
  fs::current_path(work);
  std::optional<fs::path> found = paths::resolve_pdfium_lib();
  fs::current_path(old);
  // A search from position 0 can match at the start and nowhere else, so this is a test for a
  // prefix.
  if (found) EXPECT_EQ(found->string().rfind(work.string(), 0), std::string::npos) << *found;
}

TEST_F(Lookup, FallbackWalkReachesThreeLevels) {
  const fs::path res = dir("res");
  LookupContext ctx;
  ctx.resource_dir = res;
  ctx.executable = root_ / "exe" / "vorelle";

  touch("res/a/b/c/libpdfium.so");
  // The folder a/b/c is in no fixed candidate place, so the walk must find it; the two resolve
  // functions fall back on that walk and agree with it.
  EXPECT_EQ(paths::walk_fallback_pdfium_lib(ctx), res / "a/b/c/libpdfium.so");
  EXPECT_EQ(paths::resolve_pdfium_dir(ctx), res / "a/b/c");
  EXPECT_EQ(paths::resolve_pdfium_lib(ctx), res / "a/b/c/libpdfium.so");

  // The file three levels down has to go first. Left in place it would be found again, and the
  // fourth level would not be tested.
  fs::remove_all(res / "a");
  touch("res/a/b/c/d/libpdfium.so");
  EXPECT_EQ(paths::walk_fallback_pdfium_lib(ctx), std::nullopt);
  EXPECT_EQ(paths::resolve_pdfium_dir(ctx), std::nullopt);
  EXPECT_EQ(paths::pdfium_resolve_status(ctx), "pdfium: not found (exe=" + (root_ / "exe" / "vorelle").string() +
                                                   " resource_dir=" + res.string() + ")");

  // The resource directory's "bin" is a walk root of its own: three levels below it.
  touch("res/bin/a/b/c/libpdfium.so");
  // Seen from res this file lies four levels down, seen from res/bin three. The deeper file below
  // res/a is still there and still out of reach.
  EXPECT_EQ(paths::walk_fallback_pdfium_lib(ctx), res / "bin/a/b/c/libpdfium.so");
}

TEST_F(Lookup, StatusWithNothingKnown) {
  LookupContext ctx;
  EXPECT_EQ(paths::pdfium_resolve_status(ctx), "pdfium: not found (exe=<unknown> resource_dir=<unset>)");
}

TEST_F(Lookup, ADirectoryNamedLikeTheLibraryIsNoLibrary) {
  // The path exists, so a test for existence would accept it; the lookup has to ask for a file.
  dir("res/libpdfium.so");
  LookupContext ctx;
  ctx.resource_dir = root_ / "res";
  EXPECT_EQ(paths::resolve_pdfium_lib(ctx), std::nullopt);
}

TEST_F(Lookup, StoredResourceDirectoryIsReadByEachLookup) {
  // The stored value is shared by the process and read when a context is made, so a change shows
  // in the next context. The reset at the end leaves it unset for other tests.
  paths::set_pdfium_resource_dir(root_ / "stored");
  EXPECT_EQ(LookupContext::from_process().resource_dir, root_ / "stored");
  paths::set_pdfium_resource_dir(std::nullopt);
  EXPECT_EQ(LookupContext::from_process().resource_dir, std::nullopt);
}

TEST_F(Lookup, OcrFolderNeedsAllFourFiles) {
  LookupContext ctx;
  ctx.ocr_model_dir = (root_ / "partial").string();
  ctx.resource_dir = root_ / "res";
  // One file short of the set: the folder is passed over although it is the override, and the
  // search goes on to the resource directory.
  for (int i = 0; i < 3; ++i) touch(fs::path("partial") / paths::kOcrModelFiles[i]);
  for (const char* f : paths::kOcrModelFiles) touch(fs::path("res/ocr") / f);
  EXPECT_FALSE(paths::has_ocr_models(root_ / "partial"));
  EXPECT_EQ(paths::resolve_ocr_dir(ctx), root_ / "res/ocr");

  // An empty override names the working directory.
  const fs::path work = dir("work");
  for (const char* f : paths::kOcrModelFiles) touch(fs::path("work") / f);
  // An empty PDFium override is ignored, but an empty one for OCR counts. Joined with a file name
  // it gives a relative path, so the lookup has to run while work is the current directory.
  ctx.ocr_model_dir = "";
  fs::path old = fs::current_path();
  fs::current_path(work);
  auto found = paths::resolve_ocr_dir(ctx);
  fs::current_path(old);
  EXPECT_EQ(found, fs::path(""));
}

TEST_F(Lookup, ModelFolderOrder) {
  // Every candidate of the layout folder, in order; each one wins over all later ones.
  LookupContext ctx;
  ctx.doclayout_model_dir = (root_ / "override").string();
  ctx.working_dir = root_ / "work";
  ctx.executable = root_ / "exe" / "vorelle";
  ctx.resource_dir = root_ / "res";
  ctx.dev_tree = root_ / "tree";
  ctx.app_data_dir = root_ / "data";
  const std::vector<fs::path> order = {
      "override",          "work/shell/resources/doclayout", "work/resources/doclayout",
      "exe/resources/doclayout", "exe/doclayout",            "res/doclayout",
      "res/resources/doclayout", "tree/resources/doclayout", "data/doclayout"};
  // Works backwards: the model is put into the last candidate first, then one place earlier each
  // round. The later places then already hold the file, so finding the new one proves that it wins
  // over all of them.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    touch(*it / paths::kDoclayoutModelFile);
    EXPECT_EQ(paths::resolve_doclayout_dir(ctx), root_ / *it);
  }
  // The working directory's candidates stay for model folders.
  ctx.doclayout_model_dir.reset();
  fs::remove_all(root_ / "override");
  EXPECT_EQ(paths::resolve_doclayout_dir(ctx), root_ / "work/shell/resources/doclayout");
}

}  // namespace
