// Where the grammar model is looked for, and the start-up status.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support.h"
#include "writing_assistant/paths.h"

namespace {

namespace fs = std::filesystem;
namespace paths = writing_assistant::paths;
using testing_support::TempDir;

// A folder with the named model files (empty files are enough).
void make_model(const fs::path& dir, bool encoder = true, bool decoder = true, bool tokenizer = true) {
  fs::create_directories(dir);
  if (encoder) testing_support::write_file(dir / paths::kEncoderFile, "");
  if (decoder) testing_support::write_file(dir / paths::kDecoderFile, "");
  if (tokenizer) testing_support::write_file(dir / paths::kTokenizerFile, "");
}

// Every candidate of the list in a temporary tree.
struct Tree {
  TempDir t;
  paths::LookupContext ctx;
  Tree() {
    ctx.model_dir_env = (t / "env").string();
    ctx.working_dir = t / "cwd";
    ctx.executable = t / "exe/vorelle";
    ctx.resource_dir = t / "shipped/gec";
    ctx.app_data_dir = t / "data";
  }
};

TEST(GecPaths, CandidatesInOrder) {
  // Each candidate in turn, with only the later ones complete.
  const char* order[] = {"env", "cwd/shell/resources/gec", "cwd/resources/gec", "exe/resources/gec", "exe/gec",
                         "shipped/gec", "data/gec"};
  for (std::size_t winner = 0; winner < std::size(order); ++winner) {
    Tree tree;
    for (std::size_t k = winner; k < std::size(order); ++k) make_model(tree.t / order[k]);
    EXPECT_EQ(paths::resolve_gec_dir_in(tree.ctx), tree.t / order[winner]) << order[winner];
  }
  Tree none;
  EXPECT_EQ(paths::resolve_gec_dir_in(none.ctx), std::nullopt);
}

TEST(GecPaths, IncompleteFoldersArePassedOver) {
  Tree tree;
  make_model(tree.t / "env", true, true, false);           // two of three
  make_model(tree.t / "cwd/resources/gec", true, false, true);
  make_model(tree.t / "data/gec");                         // all three, no decoder with past
  EXPECT_EQ(paths::resolve_gec_dir_in(tree.ctx), tree.t / "data/gec");
  EXPECT_FALSE(paths::has_kv_cache_decoder(tree.t / "data/gec"));
  testing_support::write_file(tree.t / "data/gec" / paths::kDecoderWithPastFile, "");
  EXPECT_TRUE(paths::has_kv_cache_decoder(tree.t / "data/gec"));
  // A folder in place of a file does not count.
  fs::create_directories(tree.t / "exe/gec" / paths::kEncoderFile);
  make_model(tree.t / "exe/gec", false);
  EXPECT_FALSE(paths::has_gec_files(tree.t / "exe/gec"));
}

TEST(GecPaths, BlankVariableNamesTheWorkingDirectoryAndMissingPlacesAreSkipped) {
  TempDir t;
  make_model(t.path());
  paths::LookupContext ctx;
  ctx.model_dir_env = "";  // GEC_MODEL_DIR of blanks, trimmed
  const fs::path before = fs::current_path();
  fs::current_path(t.path());
  auto found = paths::resolve_gec_dir_in(ctx);
  fs::current_path(before);
  EXPECT_EQ(found, fs::path(""));

  // The process's own lookup trims the variable the same way.
  testing_support::ScopedEnv env("GEC_MODEL_DIR", ("  " + t.path().string() + "\t").c_str());
  EXPECT_EQ(paths::resolve_gec_dir(), t.path());
}

TEST(GecPaths, StartupStatus) {
  Tree tree;
  fs::create_directories(tree.t / "exe/resources/gec");
  testing_support::write_file(tree.t / "exe/resources/gec/b.txt", "");
  testing_support::write_file(tree.t / "exe/resources/gec/a.onnx", "");
  const std::string missing =
      "startup: ONNX assets missing (run scripts/download_gec_model / set GEC_MODEL_DIR, or place "
      "encoder+decoder+tokenizer under app data gec/). ";
  EXPECT_EQ(paths::startup_status_in(tree.ctx),
            missing + "Probe exe_dir/resources/gec=" + (tree.t / "exe/resources/gec").string() +
                " entries=[a.onnx, b.txt]. ");
  fs::remove_all(tree.t / "exe");
  EXPECT_EQ(paths::startup_status_in(tree.ctx),
            missing + "Probe exe_dir/resources/gec=" + (tree.t / "exe/resources/gec").string() +
                " read_dir_err=No such file or directory (os error 2). ");
  tree.ctx.executable.reset();
  EXPECT_EQ(paths::startup_status_in(tree.ctx), missing);
  make_model(tree.t / "data/gec");
  EXPECT_EQ(paths::startup_status_in(tree.ctx), "startup: ONNX assets found at " + (tree.t / "data/gec").string());
}

}  // namespace
