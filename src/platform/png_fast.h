#pragma once
// PNG files written for speed (see png_fast.cpp): unfiltered rows, deflated
// at a fast level, large pictures by several threads at once.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/result.h"

namespace platform::image {

// Rows of 8-bit samples: `channels` 1 (grey), 3 (RGB) or 4 (RGBA) per pixel,
// `stride` bytes from one row's start to the next (a part of a larger
// picture can be written without copying it out first).
struct PngRows {
  const std::uint8_t* first_row = nullptr;
  std::size_t stride = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t channels = 4;
};

// The PNG file of those rows. Errors: "PNG: image has no pixels",
// "PNG: image is too large", "PNG: unsupported channel count {n}",
// "PNG: out of memory", "PNG: deflate failed".
Result<std::string> encode_png_fast(const PngRows& rows);

}  // namespace platform::image
