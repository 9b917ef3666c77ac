// The lookup of the templates folder: the rows in their order, what is
// recorded for each, and the error that lists them.

#include <gtest/gtest.h>

#include "cold_start/templates_root.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
namespace tr = cold_start::templates_root;
using ctest_support::contains;

// Runs the templates lookup against throwaway folder trees, with its inputs set through a
// LookupContext. Each test creates the folders that should exist, fills the context and, as a
// rule, calls find(), which returns the result along with the standard error the lookup logged to.
// One test calls the repository step directly, because the list of tried rows is otherwise visible
// only in a failure. Several expectations compare whole messages, so a changed label, row order or
// separator breaks them.
class Lookup : public ::testing::Test {
 protected:
  fs::path root() const { return tmp_.path(); }
  // Stands in for an installed run. The resolver joins paths without checking that they exist, so
  // it always answers, and it holds its own copy of r because the returned context may outlive the
  // argument.
  tr::LookupContext installed(const fs::path& r) const {
    tr::LookupContext ctx;
    ctx.resource_dir = r;
    ctx.resolve_resource = [r](std::string_view rel) -> std::optional<fs::path> { return r / rel; };
    return ctx;
  }
  // GoogleTest allows one stderr capture at a time, so nothing may return between starting the
  // capture and collecting it.
  platform::Result<fs::path> find(const tr::LookupContext& ctx, std::string& err) {
    ::testing::internal::CaptureStderr();
    auto r = tr::get_templates_root_path(ctx);
    err = ::testing::internal::GetCapturedStderr();
    return r;
  }

 private:
  testing_support::TempDir tmp_;
};

TEST_F(Lookup, InstalledResourceFolderWinsOverTheOverride) {
  const fs::path r = root() / "usr/share/vorelle";
  fs::create_directories(r / "templates");
  // Both folders exist, so the order of the rows alone decides the winner.
  fs::create_directories(root() / "override");
  tr::LookupContext ctx = installed(r);
  ctx.env_root = (root() / "override").string();
  std::string err;
  auto found = find(ctx, err);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, r / "templates");
  EXPECT_EQ(err, "[cold_start] get_templates_root_path found: " + (r / "templates").string() +
                     " (resource_dir/templates)\n");
}

TEST_F(Lookup, FromTheBuildFolderTheRepositoryTemplatesAreFound) {
  fs::create_directories(root() / "repo/build");
  fs::create_directories(root() / "repo/templates");
  tr::LookupContext ctx;
  // repo/build holds no templates folder, so the search has to go on to the parent.
  ctx.current_dir = root() / "repo/build";
  std::string err;
  auto found = find(ctx, err);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, root() / "repo/templates");
  EXPECT_EQ(err, "[cold_start] get_templates_root_path found: " + (root() / "repo/templates").string() +
                     " (current_dir.parent/templates)\n");
}

TEST_F(Lookup, AnEmptyOverrideIsRecordedAndPassedOver) {
  fs::create_directories(root() / "cwd/templates");
  tr::LookupContext ctx;
  // An empty value is not the same as an unset one: it gets a row with nothing after the colon.
  ctx.env_root = "";
  ctx.current_dir = root() / "cwd";
  std::vector<std::string> tried;
  ::testing::internal::CaptureStderr();
  auto found = tr::try_repo_templates_candidates(ctx, tried);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, root() / "cwd/templates");
  // The row that matches is recorded too, and the search stops there.
  EXPECT_EQ(tried, (std::vector<std::string>{"VORELLE_TEMPLATES_ROOT: ",
                                             "current_dir/templates: " + (root() / "cwd/templates").string()}));
}

TEST_F(Lookup, AFileCountsAsFound) {
  // A regular file is enough for a match, so a found path is not proof of a directory.
  testing_support::write_file(root() / "cwd/templates", "a file");
  tr::LookupContext ctx;
  ctx.current_dir = root() / "cwd";
  std::string err;
  auto found = find(ctx, err);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, root() / "cwd/templates");
}

TEST_F(Lookup, NothingAnywhereListsEveryCandidate) {
  const fs::path cwd = root() / "c";
  // The two roots cover the ends of the parent chain: "/" has neither parent nor grandparent,
  // while "/nx" has the parent "/" but no grandparent. Missing ancestors still get rows, marked
  // <unavailable>. The rows name real absolute paths, so the test needs them to be absent from the
  // machine.
  struct Case {
    fs::path resource;
    std::vector<std::string> resource_entries;
  } cases[] = {
      {"/",
       {"resource_dir/templates: /templates", "resource_dir/resources/templates: /resources/templates",
        "resource_dir.parent/templates: <unavailable>", "resource_dir.parent/resources/templates: <unavailable>",
        "resource_dir.parent.parent/templates: <unavailable>",
        "resource_dir.parent.parent/resources/templates: <unavailable>",
        "resolve(Resource)/templates: /templates", "resolve(Resource)/resources/templates: /resources/templates"}},
      {"/nx",
       {"resource_dir/templates: /nx/templates", "resource_dir/resources/templates: /nx/resources/templates",
        "resource_dir.parent/templates: /templates", "resource_dir.parent/resources/templates: /resources/templates",
        "resource_dir.parent.parent/templates: <unavailable>",
        "resource_dir.parent.parent/resources/templates: <unavailable>",
        "resolve(Resource)/templates: /nx/templates",
        "resolve(Resource)/resources/templates: /nx/resources/templates"}},
  };
  for (const auto& c : cases) {
    tr::LookupContext ctx = installed(c.resource);
    ctx.current_dir = cwd;
    // Eight resource rows come first, then four for the working directory; the unset override adds
    // none.
    std::vector<std::string> entries = c.resource_entries;
    for (const std::string& e :
         {"current_dir/templates: " + (cwd / "templates").string(),
          "current_dir/shell/templates: " + (cwd / "shell/templates").string(),
          "current_dir.parent/templates: " + (root() / "templates").string(),
          "current_dir.parent/shell/templates: " + (root() / "shell/templates").string()})
      entries.push_back(e);
    std::string joined;
    for (std::size_t i = 0; i < entries.size(); ++i) joined += (i ? "; " : "") + entries[i];
    std::string err;
    auto found = find(ctx, err);
    ASSERT_FALSE(found.ok()) << c.resource;
    EXPECT_EQ(found.error(), "templates not found. Tried: " + joined);
    EXPECT_TRUE(contains(err, "[cold_start] get_templates_root_path failed. Tried: [\"resource_dir/templates: "))
        << err;
  }
}

TEST_F(Lookup, ADevelopmentRunRecordsOnlyTheWorkingDirectory) {
  tr::LookupContext ctx;
  ctx.current_dir = root() / "c";
  std::string err;
  auto found = find(ctx, err);
  ASSERT_FALSE(found.ok());
  // Without a resource folder or resolver their rows are left out altogether, not marked
  // <unavailable>; the prefix shows that nothing precedes the working directory.
  EXPECT_TRUE(found.error().starts_with("templates not found. Tried: current_dir/templates: ")) << found.error();
}

}  // namespace
