#pragma once
// The generated grammar model folders (scripts/gen_onnx_fixtures.py gec,
// once per test process). Their decoders rewrite any sentence to
// "He goes home."; see the script for the variants.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/onnx.h"
#include "test_support.h"

namespace gec_test {

// The folder holding one folder per variant, or empty with `failure` set; a
// missing ONNX Runtime counts as missing, like a missing python module.
inline std::filesystem::path model_root(testing_support::FixtureFailure* failure) {
  static testing_support::GeneratedFixtures state;
  static const std::string runtime_missing = [] {
    auto rt = platform::onnx::ensure_runtime();
    return rt ? std::string() : rt.error() + " (scripts/setup places the library)";
  }();
  if (!runtime_missing.empty()) {
    *failure = {runtime_missing, true};
    return {};
  }
  return testing_support::generated_fixture_dir(state, "gen_onnx_fixtures.py", "gec", "numpy, onnx", failure);
}

}  // namespace gec_test

// Binds `var` to the folder of the named variant; without the generated
// models the test is skipped when what they need is missing, and fails
// otherwise.
#define REQUIRE_GEC_MODEL(var, variant)                                     \
  testing_support::FixtureFailure var##_failure;                            \
  std::filesystem::path var##_root = gec_test::model_root(&var##_failure);  \
  VORELLE_END_WITHOUT_FIXTURES(var##_root.empty(), var##_failure);          \
  std::filesystem::path var = var##_root / (variant)
