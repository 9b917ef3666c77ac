#include "platform/image.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform::image {

namespace {

// The source pixels and weights that make one target coordinate.
struct Taps {
  std::uint32_t first = 0;
  std::vector<float> weights;
};

// Triangle filter of radius 1, stretched by the reduction so that every
// source pixel contributes when shrinking.
std::vector<Taps> filter_taps(std::uint32_t src, std::uint32_t dst) {
  std::vector<Taps> out(dst);
  const double scale = static_cast<double>(src) / static_cast<double>(dst);
  const double stretch = std::max(scale, 1.0);
  const double support = stretch;
  for (std::uint32_t o = 0; o < dst; ++o) {
    const double centre = (o + 0.5) * scale;
    const auto lo = static_cast<std::int64_t>(std::floor(centre - support));
    const auto hi = static_cast<std::int64_t>(std::ceil(centre + support));
    const std::int64_t first = std::max<std::int64_t>(lo, 0);
    const std::int64_t last = std::min<std::int64_t>(hi, src);  // exclusive
    Taps& t = out[o];
    t.first = static_cast<std::uint32_t>(first);
    double sum = 0;
    for (std::int64_t i = first; i < last; ++i) {
      const double w = std::max(0.0, 1.0 - std::fabs((i + 0.5 - centre) / stretch));
      t.weights.push_back(static_cast<float>(w));
      sum += w;
    }
    if (sum > 0) {
      for (float& w : t.weights) w = static_cast<float>(w / sum);
    } else {
      // Only reachable for degenerate sizes: take the nearest pixel.
      t.first = static_cast<std::uint32_t>(std::min<double>(std::floor(centre), src - 1));
      t.weights.assign(1, 1.0f);
    }
  }
  return out;
}

// Rounded to the nearest value (halves away from zero) and clamped to 0..255.
std::uint8_t to_byte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<std::uint8_t>(static_cast<int>(v + 0.5f));
}

}  // namespace

GrayImage to_gray(RgbaView src) {
  GrayImage out;
  out.width = src.width;
  out.height = src.height;
  const std::size_t n = static_cast<std::size_t>(src.width) * src.height;
  out.pixels.resize(n);
  const std::uint8_t* p = src.pixels;
  for (std::size_t i = 0; i < n; ++i, p += 4) out.pixels[i] = luma709(p[0], p[1], p[2]);
  return out;
}

RgbaImage crop(RgbaView src, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
  RgbaImage out;
  if (x >= src.width || y >= src.height) return out;
  out.width = std::min(width, src.width - x);
  out.height = std::min(height, src.height - y);
  const std::size_t row = static_cast<std::size_t>(out.width) * 4;
  out.pixels.resize(row * out.height);
  for (std::uint32_t r = 0; r < out.height; ++r) {
    const std::uint8_t* from = src.pixels + ((static_cast<std::size_t>(y) + r) * src.width + x) * 4;
    std::memcpy(out.pixels.data() + r * row, from, row);
  }
  return out;
}

RgbaImage resize_triangle(RgbaView src, std::uint32_t width, std::uint32_t height) {
  RgbaImage out;
  out.width = width;
  out.height = height;
  out.pixels.assign(static_cast<std::size_t>(width) * height * 4, 0);
  if (src.width == 0 || src.height == 0 || width == 0 || height == 0) return out;

  // Horizontal pass into floats: src.height rows of `width` pixels.
  const std::vector<Taps> hx = filter_taps(src.width, width);
  std::vector<float> mid(static_cast<std::size_t>(width) * src.height * 4);
  for (std::uint32_t y = 0; y < src.height; ++y) {
    const std::uint8_t* row = src.pixels + static_cast<std::size_t>(y) * src.width * 4;
    float* dst = mid.data() + static_cast<std::size_t>(y) * width * 4;
    for (std::uint32_t x = 0; x < width; ++x) {
      const Taps& t = hx[x];
      float acc[4] = {0, 0, 0, 0};
      const std::uint8_t* p = row + static_cast<std::size_t>(t.first) * 4;
      for (float w : t.weights) {
        acc[0] += w * p[0];
        acc[1] += w * p[1];
        acc[2] += w * p[2];
        acc[3] += w * p[3];
        p += 4;
      }
      std::memcpy(dst + static_cast<std::size_t>(x) * 4, acc, sizeof acc);
    }
  }

  // Vertical pass into bytes.
  const std::vector<Taps> vy = filter_taps(src.height, height);
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  std::vector<float> acc(stride);
  for (std::uint32_t y = 0; y < height; ++y) {
    const Taps& t = vy[y];
    std::uint8_t* dst = out.pixels.data() + static_cast<std::size_t>(y) * stride;
    std::fill(acc.begin(), acc.end(), 0.0f);
    for (std::size_t k = 0; k < t.weights.size(); ++k) {
      const float w = t.weights[k];
      const float* r = mid.data() + (static_cast<std::size_t>(t.first) + k) * stride;
      for (std::size_t i = 0; i < stride; ++i) acc[i] += w * r[i];
    }
    for (std::size_t i = 0; i < stride; ++i) dst[i] = to_byte(acc[i]);
  }
  return out;
}

}  // namespace platform::image
