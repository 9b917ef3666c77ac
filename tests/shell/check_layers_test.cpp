// scripts/check_layers, the CI check that every include of src/ points down
// the layers: what it lets through, what it lists, and the tree itself.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::run_command;
using testing_support::sh_quote;
using testing_support::TempDir;

// The folder comes from a macro set by the build, so the test does not depend on the directory it
// is started from.
const std::string kScript = std::string(VORELLE_SCRIPTS_DIR) + "/check_layers";

// Both paths are quoted because the command is a single string for the shell, where a space in a
// folder name would split the argument.
testing_support::RunResult check(const fs::path& src) {
  return run_command("python3 " + sh_quote(kScript) + " " + sh_quote(src.string()));
}

using Files = std::vector<std::pair<std::string, std::string>>;

// Findings go to standard output and the closing count to standard error, with status 1 if there
// are any; a passing tree prints nothing. Folders of one layer may include each other in one
// direction, as latex does library, but not in both. Such a pair is counted apart, so its summary
// still says 0 includes point up. An unplaced folder has no rank, so the shell include in gadgets
// is not counted as pointing up either.
TEST(CheckLayers, ListsEveryIncludeThatPointsUp) {
  struct Case {
    const char* name;
    Files files;
    int status;
    std::string out, err;
  } cases[] = {
      {"downward, sideways and outside includes pass",
       {{"shell/a.cpp", "#include \"commands/b.h\"\n#include \"shell/c.h\"\n"},
        {"shell/c.h", ""},
        {"commands/b.h", "#include \"library/d.h\"\n#include \"latex/e.h\"\n"},
        {"library/d.h", "#include  \"utils/f.h\"\n# include \"onnxruntime_c_api.h\"\n#include <vector>\n"},
        {"latex/e.h", "#include \"library/d.h\"\n"},
        {"utils/f.h", "#include \"types/g.h\"\n"},
        {"types/g.h", "#include \"app/h.h\"\n"},
        {"app/h.h", "#include \"platform/i.h\"\n"},
        {"platform/i.h", ""},
        {"main.cpp", "#include \"shell/a.cpp\"\n"}},
       0,
       "",
       ""},
      {"a domain module including commands and a utility including the domain",
       {{"commands/b.h", ""},
        {"vector_db/d.h", ""},
        {"embedding/model.cpp", "// the cancel check\n#include \"commands/b.h\"\n"},
        {"utils/f.cpp", "#include \"utils/f.h\"\n#include \"vector_db/d.h\"\n"},
        {"utils/f.h", ""}},
       1,
       "src/embedding/model.cpp:2: domain includes commands: #include \"commands/b.h\"\n"
       "src/utils/f.cpp:2: utilities includes domain: #include \"vector_db/d.h\"\n",
       "check_layers: 2 include(s) point up, 0 folder(s) unplaced\n"},
      {"the platform layer reaching the application state, a header of its own folder by its bare name",
       {{"app/data_dir.h", ""}, {"platform/fs.cpp", "#include \"fs.h\"\n#include \"app/data_dir.h\"\n"},
        {"platform/fs.h", ""}},
       1,
       "src/platform/fs.cpp:2: platform includes application: #include \"app/data_dir.h\"\n",
       "check_layers: 1 include(s) point up, 0 folder(s) unplaced\n"},
      {"two domain folders including each other",
       {{"library/a.cpp", "#include \"scholarly/b.h\"\n"},
        {"scholarly/b.h", ""},
        {"scholarly/c.cpp", "#include \"scholarly/b.h\"\n#include \"library/d.h\"\n"},
        {"library/d.h", ""}},
       1,
       "src/library and src/scholarly include each other: src/library/a.cpp:1: #include \"scholarly/b.h\"; "
       "src/scholarly/c.cpp:2: #include \"library/d.h\"\n",
       "check_layers: 0 include(s) point up, 0 folder(s) unplaced, 1 pair(s) of folders include each other\n"},
      {"a folder no layer names",
       {{"gadgets/x.cpp", "#include \"shell/a.h\"\n"}, {"shell/a.h", ""}},
       1,
       "src/gadgets: not placed in a layer (add it to scripts/check_layers and docs/architecture.md)\n",
       "check_layers: 0 include(s) point up, 1 folder(s) unplaced\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& [path, text] : c.files) testing_support::write_file(dir / ("src/" + path), text);
    auto r = check(dir / "src");
    // These are EXPECT, so one failing case still shows its status and both outputs, and the
    // remaining cases run.
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

TEST(CheckLayers, TheTreePasses) {
  auto r = check(fs::path(VORELLE_SOURCE_DIR) / "src");
  // Both outputs are added to the failure message, so a failing run names the offending includes
  // directly.
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
}

}  // namespace
