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

// The generated model sets, or empty with `why` set when they cannot be made
// or ONNX Runtime is missing.
inline std::filesystem::path model_root(std::string* why) {
  static std::unique_ptr<testing_support::TempDir> dir;
  static std::string failure;
  static bool tried = false;
  if (!tried) {
    tried = true;
    if (auto rt = platform::onnx::ensure_runtime(); !rt) {
      failure = rt.error() + " (scripts/setup places the library)";
    } else {
      dir = std::make_unique<testing_support::TempDir>();
      auto r = testing_support::run_command("/usr/bin/python3 " +
                                            testing_support::sh_quote(std::string(VORELLE_SCRIPTS_DIR) +
                                                                      "/gen_onnx_fixtures.py") +
                                            " " + testing_support::sh_quote(dir->path().string()));
      if (r.status != 0) failure = "ONNX fixture generator failed (python3 with onnx needed): " + r.err;
    }
  }
  if (!failure.empty()) {
    *why = failure;
    return {};
  }
  return dir->path();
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

// Skips the test when the generated networks cannot be had; else binds
// `var` to the folder of the named model set.
#define REQUIRE_OCR_MODELS(var, set)                            \
  std::string var##_why;                                        \
  std::filesystem::path var##_root = ocr_test::model_root(&var##_why); \
  if (var##_root.empty()) GTEST_SKIP() << var##_why;            \
  std::filesystem::path var = var##_root / (set)
