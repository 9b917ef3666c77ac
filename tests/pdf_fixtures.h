#pragma once
// PDF fixtures made at run time by scripts/gen_pdf_fixtures.py (reportlab
// and hand-written objects), once per test process.

#include <filesystem>
#include <memory>
#include <string>

#include "test_support.h"

namespace testing_support {

inline const char* kFixturePython = "/usr/bin/python3";

// The folder of generated fixtures, or empty when the generator cannot run
// (no Debian python3 with reportlab); `why` then says what is missing.
inline std::filesystem::path pdf_fixture_dir(std::string* why = nullptr) {
  static std::unique_ptr<TempDir> dir;
  static std::string failure;
  static bool tried = false;
  if (!tried) {
    tried = true;
    if (!std::filesystem::exists(kFixturePython)) {
      failure = "/usr/bin/python3 is missing";
    } else {
      dir = std::make_unique<TempDir>();
      std::string cmd = std::string(kFixturePython) + " " + sh_quote(std::string(VORELLE_SCRIPTS_DIR) + "/gen_pdf_fixtures.py") +
                        " fixtures " + sh_quote(dir->path().string());
      RunResult r = run_command(cmd);
      if (r.status != 0) failure = "PDF fixture generator failed (python3 with reportlab needed): " + r.err;
    }
  }
  if (!failure.empty()) {
    if (why) *why = failure;
    return {};
  }
  return dir->path();
}

}  // namespace testing_support

// Skips the test when the fixtures cannot be made; else binds `var` to the folder.
#define REQUIRE_PDF_FIXTURES(var)                                           \
  std::string var##_why;                                                    \
  std::filesystem::path var = testing_support::pdf_fixture_dir(&var##_why); \
  if (var.empty()) GTEST_SKIP() << var##_why
