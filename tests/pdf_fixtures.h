#pragma once
// PDF fixtures made at run time by scripts/gen_pdf_fixtures.py (reportlab
// and hand-written objects), once per test process.

#include <filesystem>
#include <string>

#include "test_support.h"

namespace testing_support {

// The folder of generated fixtures, or empty with `failure` set when they
// could not be made.
inline std::filesystem::path pdf_fixture_dir(FixtureFailure* failure) {
  static GeneratedFixtures state;
  return generated_fixture_dir(state, "gen_pdf_fixtures.py", "fixtures", "reportlab", failure);
}

}  // namespace testing_support

// Binds `var` to the folder of the fixtures; without them the test is
// skipped when python3 or reportlab is missing, and fails otherwise.
#define REQUIRE_PDF_FIXTURES(var)                                               \
  testing_support::FixtureFailure var##_failure;                                \
  std::filesystem::path var = testing_support::pdf_fixture_dir(&var##_failure); \
  VORELLE_END_WITHOUT_FIXTURES(var.empty(), var##_failure)
