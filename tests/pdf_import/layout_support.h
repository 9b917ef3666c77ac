#pragma once
// Generated layout networks (scripts/gen_onnx_fixtures.py layout, once per
// test process) and drawn page bitmaps for the layout and figure tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "pdf_import/ocr_support.h"
#include "pdf_import/render/page_renderer.h"

namespace layout_test {

// The folders "rows", "batched", "columns" and "wide", each with a
// doclayout_yolo.onnx that answers a fixed "figure" (100, 200)-(600, 500)
// and "formula" (100, 600)-(900, 700) in input pixels, plus a row scored 0.2.
inline std::filesystem::path model_root(testing_support::FixtureFailure* failure) {
  static testing_support::GeneratedFixtures state;
  return ocr_test::generated_networks(state, "layout", failure);
}

inline pdf_import::render::PageBitmap white_page(std::uint32_t w, std::uint32_t h, std::uint32_t page = 1) {
  return pdf_import::render::PageBitmap{std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, 255), page, w, h};
}

// Paints the pixel rectangle [x0, x1) × [y0, y1) in one colour.
inline void paint(pdf_import::render::PageBitmap& page, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
                  std::uint32_t y1, std::uint8_t r = 0, std::uint8_t g = 0, std::uint8_t b = 0) {
  for (std::uint32_t y = y0; y < y1 && y < page.height; ++y)
    for (std::uint32_t x = x0; x < x1 && x < page.width; ++x) {
      std::uint8_t* p = page.rgba.data() + (static_cast<std::size_t>(y) * page.width + x) * 4;
      p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
    }
}

}  // namespace layout_test

#define REQUIRE_LAYOUT_MODELS(var)                                         \
  testing_support::FixtureFailure var##_failure;                           \
  std::filesystem::path var = layout_test::model_root(&var##_failure);     \
  VORELLE_END_WITHOUT_FIXTURES(var.empty(), var##_failure)
