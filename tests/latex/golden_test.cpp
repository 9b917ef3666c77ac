// The golden corpus: realistic sources (English and Chinese articles, text
// imported from PDF and Word files, and papers as scripts/gen_tex_corpus.py
// writes them), each with its compiled source and its imported-LaTeX repair
// as reviewed and committed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <string>
#include <vector>

#include "latex/preview_fix.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace pf = latex::preview_fix;

const fs::path kGolden = fs::path(VORELLE_TEST_FIXTURES_DIR) / "latex" / "golden";

bool is_output(const fs::path& p) {
  const std::string name = p.filename().string();
  return name.ends_with(".compiled.tex") || name.ends_with(".repaired.tex");
}

std::vector<fs::path> sources() {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(kGolden))
    if (e.path().extension() == ".tex" && !is_output(e.path())) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

fs::path output_of(const fs::path& source, const std::string& kind) {
  return fs::path(source).replace_extension("." + kind + ".tex");
}

// VORELLE_UPDATE_GOLDEN=1 writes the outputs anew instead of comparing:
// review their diff before committing it.
bool updating() {
  const char* v = std::getenv("VORELLE_UPDATE_GOLDEN");
  return v && std::string(v) == "1";
}

void update(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(GoldenCorpus, EverySourceHasBothOutputs) {
  const std::vector<fs::path> all = sources();
  EXPECT_GE(all.size(), 8u);
  for (const fs::path& p : all) {
    EXPECT_TRUE(fs::exists(output_of(p, "compiled"))) << p;
    EXPECT_TRUE(fs::exists(output_of(p, "repaired"))) << p;
  }
}

TEST(GoldenCorpus, CompiledSourcesMatch) {
  for (const fs::path& p : sources()) {
    const std::string source = testing_support::read_file(p);
    if (updating()) update(output_of(p, "compiled"), pf::build_compiled_source(source, false));
    EXPECT_EQ(pf::build_compiled_source(source, false), testing_support::read_file(output_of(p, "compiled")))
        << p.filename();
  }
}

TEST(GoldenCorpus, ImportRepairsMatch) {
  for (const fs::path& p : sources()) {
    const std::string source = testing_support::read_file(p);
    auto repaired = pf::repair_imported_latex(source);
    ASSERT_TRUE(repaired.ok());
    if (updating()) update(output_of(p, "repaired"), repaired.value());
    EXPECT_EQ(repaired.value(), testing_support::read_file(output_of(p, "repaired"))) << p.filename();
  }
}

}  // namespace
