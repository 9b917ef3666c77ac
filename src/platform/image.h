#pragma once
// Bitmaps in the system's terms and the pixel operations the PDF pipeline
// needs: grey values, crops and resizing. Pixels are stored row by row
// from the top left, rows back to back without padding.

#include <cstdint>
#include <vector>

namespace platform::image {

// Four bytes per pixel: red, green, blue, alpha.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// A borrowed RGBA bitmap (another owner's bytes, e.g. a rendered page). The
// caller guarantees width × height × 4 readable bytes.
struct RgbaView {
  const std::uint8_t* pixels = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

inline RgbaView view_of(const RgbaImage& img) { return {img.pixels.data(), img.width, img.height}; }

// The Rec. 709 luma of 8-bit red, green and blue (0.2126, 0.7152, 0.0722),
// rounded to the nearest value; alpha is ignored.
inline std::uint8_t luma709(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return static_cast<std::uint8_t>((2126u * r + 7152u * g + 722u * b + 5000u) / 10000u);
}

// A rectangle of pixels: its top left corner and its size.
struct PixelRect {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
};

// The part of `r` inside the source: its size cut at the source's edges, or
// no size at all when its corner lies outside.
PixelRect clip(RgbaView src, PixelRect r);

// The rectangle at (x, y) of `width` × `height` pixels, clipped to the
// source; empty when nothing of it lies inside.
RgbaImage crop(RgbaView src, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height);

// Resampled to `width` × `height` with a triangle (linear) filter whose
// support widens with the reduction, separably (horizontal pass first) in
// floating point; all four channels. A source or target without pixels
// gives an image of the target size filled with zeros.
RgbaImage resize_triangle(RgbaView src, std::uint32_t width, std::uint32_t height);

// The clipped rectangle `r` of the source resized as above: the result of
// resizing its crop, without making the crop.
RgbaImage resize_triangle(RgbaView src, PixelRect r, std::uint32_t width, std::uint32_t height);

}  // namespace platform::image
