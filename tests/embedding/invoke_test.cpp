// The command through the executable, as on a fresh machine: only the
// resource file that the setup generates, no hub cache, no network.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "embedding/embedding.h"
#include "embedding/testing.h"
#include "platform/json.h"
#include "test_support.h"

namespace {

TEST(InvokeGenerateEmbeddings, AnswersUnitVectorsFromTheResourceFile) {
  const auto resource = std::filesystem::path(VORELLE_SOURCE_DIR) / "resources" / "tokenizer.json";
  if (!std::filesystem::exists(resource)) GTEST_SKIP() << "resources/tokenizer.json is missing (scripts/setup makes it)";
  testing_support::TempDir home;
  auto r = testing_support::run_command(
      "env -u USERPROFILE HOME=" + testing_support::sh_quote(home.path().string()) +
      " XDG_CONFIG_HOME=" + testing_support::sh_quote((home.path() / "config").string()) + " " +
      testing_support::sh_quote(VORELLE_TEST_BIN) +
      " invoke generate_embeddings '{\"texts\":[\"hello world\",\"A second, longer text about chunking.\"]}'");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto v = platform::json::parse(r.out);
  ASSERT_TRUE(v.ok()) << r.out;
  auto vectors = platform::json::decode<std::vector<std::vector<float>>>(*v);
  ASSERT_TRUE(vectors.ok());
  ASSERT_EQ(vectors->size(), 2u);
  for (const auto& vec : *vectors) {
    ASSERT_EQ(vec.size(), 384u);
    double sum = 0;
    for (float x : vec) sum += double(x) * x;
    EXPECT_NEAR(sum, 1.0, 1e-5);
  }
  // The same bits as in this process, which finds the same file.
  embedding::testing::reset_model_state();
  auto here = embedding::generate_embedding("hello world");
  ASSERT_TRUE(here.ok()) << here.error();
  EXPECT_EQ((*vectors)[0], *here);
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".cache" / "huggingface"));
}

}  // namespace
