#pragma once
// Generated recognition networks (scripts/gen_onnx_fixtures.py, once per
// test process) and line images drawn as coloured blocks that those networks
// read as known strings.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/image.h"
#include "platform/onnx.h"
#include "test_support.h"

namespace ocr_test {

// The networks gen_onnx_fixtures.py makes with `args`, or empty with
// `failure` set when they cannot be made; a missing ONNX Runtime counts as
// missing, like a missing module.
inline std::filesystem::path generated_networks(testing_support::GeneratedFixtures& state, const std::string& args,
                                                testing_support::FixtureFailure* failure) {
  static const std::string runtime_missing = [] {
    auto rt = platform::onnx::ensure_runtime();
    return rt ? std::string() : rt.error() + " (scripts/setup places the library)";
  }();
  if (!runtime_missing.empty()) {
    *failure = {runtime_missing, true};
    return {};
  }
  return testing_support::generated_fixture_dir(state, "gen_onnx_fixtures.py", args, "numpy, onnx", failure);
}

// The generated OCR model sets.
inline std::filesystem::path model_root(testing_support::FixtureFailure* failure) {
  static testing_support::GeneratedFixtures state;
  return generated_networks(state, "", failure);
}

// The colour of each letter of the generated networks' alphabet ("abcde").
inline void colour_of(char letter, std::uint8_t rgb[3]) {
  static const std::uint8_t palette[5][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 0, 255}, {0, 255, 255}};
  const int i = letter - 'a';
  for (int k = 0; k < 3; ++k) rgb[k] = palette[i][k];
}

inline void fill(platform::image::RgbaImage& img, std::uint32_t x0, std::uint32_t y0, std::uint32_t w,
                 std::uint32_t h, const std::uint8_t rgb[3]) {
  for (std::uint32_t y = y0; y < y0 + h && y < img.height; ++y)
    for (std::uint32_t x = x0; x < x0 + w && x < img.width; ++x) {
      std::uint8_t* p = img.pixels.data() + (static_cast<std::size_t>(y) * img.width + x) * 4;
      p[0] = rgb[0], p[1] = rgb[1], p[2] = rgb[2], p[3] = 255;
    }
}

inline platform::image::RgbaImage white(std::uint32_t w, std::uint32_t h) {
  platform::image::RgbaImage img;
  img.width = w;
  img.height = h;
  img.pixels.assign(static_cast<std::size_t>(w) * h * 4, 255);
  return img;
}

// Draws `word` (letters a to e; a blank leaves a gap of one block) at
// (x, y) with blocks `block` wide and `height` high, `gap` apart.
inline void draw_word(platform::image::RgbaImage& img, const std::string& word, std::uint32_t x, std::uint32_t y,
                      std::uint32_t block = 40, std::uint32_t height = 30, std::uint32_t gap = 24) {
  for (char c : word) {
    if (c != ' ') {
      std::uint8_t rgb[3];
      colour_of(c, rgb);
      fill(img, x, y, block, height, rgb);
    }
    x += block + gap;
  }
}

}  // namespace ocr_test

// Binds `var` to the folder of the named model set; without the generated
// networks the test is skipped when what they need is missing, and fails
// otherwise.
#define REQUIRE_OCR_MODELS(var, set)                                          \
  testing_support::FixtureFailure var##_failure;                              \
  std::filesystem::path var##_root = ocr_test::model_root(&var##_failure);    \
  VORELLE_END_WITHOUT_FIXTURES(var##_root.empty(), var##_failure);            \
  std::filesystem::path var = var##_root / (set)
