#pragma once
// Image fixtures made at run time by scripts/gen_image_fixtures.py (PIL),
// once per test process.

#include <filesystem>
#include <string>

#include "test_support.h"

namespace testing_support {

// The folder of generated images, or empty when the generator cannot run;
// `why` then says what is missing.
inline std::filesystem::path image_fixture_dir(std::string* why = nullptr) {
  static GeneratedFixtures state;
  return generated_fixture_dir(state, "gen_image_fixtures.py", "", "python3 with PIL", why);
}

}  // namespace testing_support

// Skips the test when the fixtures cannot be made; else binds `var` to the folder.
#define REQUIRE_IMAGE_FIXTURES(var)                                           \
  std::string var##_why;                                                      \
  std::filesystem::path var = testing_support::image_fixture_dir(&var##_why); \
  if (var.empty()) GTEST_SKIP() << var##_why
