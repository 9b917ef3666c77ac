// Triangle-filter resizing: values worked out by hand, colours kept, a dark
// pixel on a white page never lost, and a rectangle of an image resized as
// its crop would be.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/image.h"

namespace {

namespace img = platform::image;

img::RgbaImage filled(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> rgba) {
  img::RgbaImage out{w, h, {}};
  for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; ++i)
    out.pixels.insert(out.pixels.end(), rgba.begin(), rgba.end());
  return out;
}

void set(img::RgbaImage& im, std::uint32_t x, std::uint32_t y, std::vector<std::uint8_t> rgba) {
  std::copy(rgba.begin(), rgba.end(), im.pixels.begin() + (static_cast<std::ptrdiff_t>(y) * im.width + x) * 4);
}

TEST(ResizeTriangle, ValuesWorkedOutByHand) {
  // Upscaling a black and a grey pixel to four: weights (1), (0.75, 0.25),
  // (0.25, 0.75), (1) of the two sources.
  img::RgbaImage two = filled(2, 1, {0, 0, 0, 255});
  set(two, 1, 0, {200, 200, 200, 255});
  const img::RgbaImage up = img::resize_triangle(img::view_of(two), 4, 1);
  EXPECT_EQ(up.pixels, (std::vector<std::uint8_t>{0, 0, 0, 255, 50, 50, 50, 255, 150, 150, 150, 255, 200, 200, 200,
                                                   255}));
  // Halving black and white: 127.5, rounded half away from zero.
  set(two, 1, 0, {255, 255, 255, 255});
  EXPECT_EQ(img::resize_triangle(img::view_of(two), 1, 1).pixels, (std::vector<std::uint8_t>{128, 128, 128, 255}));
  // Nothing to read: the target size in zeros.
  EXPECT_EQ(img::resize_triangle(img::RgbaView{}, 2, 1).pixels, std::vector<std::uint8_t>(8, 0));
}

TEST(ResizeTriangle, UniformImagesKeepTheirColour) {
  struct Case {
    std::uint32_t w, h, to_w, to_h;
    std::vector<std::uint8_t> rgba;
  } cases[] = {
      {9, 7, 3, 2, {255, 255, 255, 255}},   // white, shrunk
      {9, 7, 13, 10, {255, 255, 255, 255}}, // white, enlarged
      {5, 6, 17, 3, {10, 200, 255, 128}},   // translucent colour
      {1, 1, 3, 2, {100, 150, 200, 50}},
  };
  for (const Case& c : cases) {
    const img::RgbaImage out = img::resize_triangle(img::view_of(filled(c.w, c.h, c.rgba)), c.to_w, c.to_h);
    EXPECT_EQ(out.pixels, filled(c.to_w, c.to_h, c.rgba).pixels)
        << c.w << "x" << c.h << " to " << c.to_w << "x" << c.to_h;
  }
}

TEST(ResizeTriangle, ADarkPixelOnWhiteIsNeverLost) {
  // Rows and columns that are not multiples of four, both directions.
  const std::uint32_t W = 9, H = 7;
  const std::pair<std::uint32_t, std::uint32_t> targets[] = {{3, 2}, {13, 10}, {9, 1}, {1, 7}};
  for (auto [tw, th] : targets) {
    const img::RgbaImage blank = img::resize_triangle(img::view_of(filled(W, H, {255, 255, 255, 255})), tw, th);
    for (std::uint32_t y = 0; y < H; ++y)
      for (std::uint32_t x = 0; x < W; ++x) {
        img::RgbaImage page = filled(W, H, {255, 255, 255, 255});
        set(page, x, y, {0, 0, 0, 255});
        EXPECT_NE(img::resize_triangle(img::view_of(page), tw, th).pixels, blank.pixels)
            << "pixel (" << x << ", " << y << ") to " << tw << "x" << th;
      }
  }
}

TEST(ResizeTriangle, ARectangleResizesAsItsCrop) {
  // White with coloured specks and a translucent band.
  img::RgbaImage src = filled(37, 29, {255, 255, 255, 255});
  for (std::uint32_t y = 0; y < src.height; ++y)
    for (std::uint32_t x = 0; x < src.width; ++x) {
      if ((x * 7 + y * 3) % 11 == 0)
        set(src, x, y, {static_cast<std::uint8_t>(x * 6), static_cast<std::uint8_t>(y * 8), 40, 255});
      if (y == 20) set(src, x, y, {255, 255, 255, 200});
    }
  struct Case {
    std::uint32_t x, y, w, h, to_w, to_h;
  } cases[] = {
      {0, 0, 37, 29, 20, 48},   // the whole image
      {5, 3, 21, 11, 93, 48},   // inside, enlarged
      {2, 1, 30, 26, 8, 5},     // inside, shrunk
      {30, 25, 20, 20, 16, 48}, // clipped at the right and bottom
      {37, 0, 5, 5, 8, 48},     // outside: zeros
      {0, 29, 5, 5, 8, 48},
  };
  for (const Case& c : cases) {
    const img::RgbaImage crop = img::crop(img::view_of(src), c.x, c.y, c.w, c.h);
    const img::RgbaImage want = img::resize_triangle(img::view_of(crop), c.to_w, c.to_h);
    const img::RgbaImage got = img::resize_triangle(img::view_of(src), {c.x, c.y, c.w, c.h}, c.to_w, c.to_h);
    EXPECT_EQ(got.width, c.to_w);
    EXPECT_EQ(got.height, c.to_h);
    EXPECT_EQ(got.pixels, want.pixels) << c.x << "," << c.y << " " << c.w << "x" << c.h;
  }
}

}  // namespace
