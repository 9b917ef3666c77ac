#pragma once
// PDF fixtures made at run time by scripts/gen_pdf_fixtures.py (reportlab
// and hand-written objects), once per test process.

#include <filesystem>
#include <string>

#include "test_support.h"

namespace testing_support {

inline const char* kFixturePython = "/usr/bin/python3";

// The folder of generated fixtures, or empty when the generator cannot run
// (no Debian python3 with reportlab); `why` then says what is missing.
inline std::filesystem::path pdf_fixture_dir(std::string* why = nullptr) {
  static GeneratedFixtures state;
  return generated_fixture_dir(state, "gen_pdf_fixtures.py", "fixtures", "python3 with reportlab", why);
}

// The hostile files of the same generator (`crafted`): a PDF of 20,000
// empty pages and a small damaged one whose pages are slow to read by OCR.
inline std::filesystem::path crafted_pdf_dir(std::string* why = nullptr) {
  static GeneratedFixtures state;
  return generated_fixture_dir(state, "gen_pdf_fixtures.py", "crafted", "python3 with reportlab", why);
}

}  // namespace testing_support

// Skips the test when the fixtures cannot be made; else binds `var` to the folder.
#define REQUIRE_PDF_FIXTURES(var)                                           \
  std::string var##_why;                                                    \
  std::filesystem::path var = testing_support::pdf_fixture_dir(&var##_why); \
  if (var.empty()) GTEST_SKIP() << var##_why
