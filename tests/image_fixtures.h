#pragma once
// Image fixtures made at run time by scripts/gen_image_fixtures.py (PIL),
// once per test process.

#include <filesystem>
#include <string>

#include "test_support.h"

namespace testing_support {

// The folder of generated images, or empty with `failure` set when they
// could not be made.
inline std::filesystem::path image_fixture_dir(FixtureFailure* failure) {
  static GeneratedFixtures state;
  return generated_fixture_dir(state, "gen_image_fixtures.py", "", "PIL", failure);
}

}  // namespace testing_support

// Binds `var` to the folder of the images; without them the test is skipped
// when python3 or PIL is missing, and fails otherwise.
#define REQUIRE_IMAGE_FIXTURES(var)                                                 \
  testing_support::FixtureFailure var##_failure;                                    \
  std::filesystem::path var = testing_support::image_fixture_dir(&var##_failure);   \
  VORELLE_END_WITHOUT_FIXTURES(var.empty(), var##_failure)
