#include "platform/image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace platform::image {

namespace {

// The four channels of one pixel as floats; each lane is computed exactly as
// the scalar expression would be (no lane mixes with another).
typedef float Pixel4 __attribute__((vector_size(16)));

// The source pixels and weights that make each target coordinate: target o
// reads `count[o]` pixels from `first[o]` with the weights from `offset[o]`.
// Taps of zero weight at either end are left out: with weights and pixels
// never negative, adding their +0 products changes no sum.
struct Filter {
  std::vector<std::uint32_t> first, count, offset;
  std::vector<float> weights;
};

// Triangle filter of radius 1, stretched by the reduction so that every
// source pixel contributes when shrinking.
Filter filter_taps(std::uint32_t src, std::uint32_t dst) {
  Filter f;
  f.first.resize(dst);
  f.count.resize(dst);
  f.offset.resize(dst);
  const double scale = static_cast<double>(src) / static_cast<double>(dst);
  const double stretch = std::max(scale, 1.0);
  const double support = stretch;
  std::vector<double> raw;
  for (std::uint32_t o = 0; o < dst; ++o) {
    const double centre = (o + 0.5) * scale;
    const auto lo = static_cast<std::int64_t>(std::floor(centre - support));
    const auto hi = static_cast<std::int64_t>(std::ceil(centre + support));
    const std::int64_t first = std::max<std::int64_t>(lo, 0);
    const std::int64_t last = std::min<std::int64_t>(hi, src);  // exclusive
    raw.clear();
    double sum = 0;
    for (std::int64_t i = first; i < last; ++i) {
      const double w = std::max(0.0, 1.0 - std::fabs((i + 0.5 - centre) / stretch));
      raw.push_back(w);
      sum += w;
    }
    f.offset[o] = static_cast<std::uint32_t>(f.weights.size());
    if (sum > 0) {
      std::size_t begin = 0, end = raw.size();
      const auto weight = [&](std::size_t k) { return static_cast<float>(static_cast<float>(raw[k]) / sum); };
      while (begin < end && weight(begin) == 0.0f) ++begin;
      while (end > begin && weight(end - 1) == 0.0f) --end;
      f.first[o] = static_cast<std::uint32_t>(first + static_cast<std::int64_t>(begin));
      for (std::size_t k = begin; k < end; ++k) f.weights.push_back(weight(k));
    } else {
      // Only reachable for degenerate sizes: take the nearest pixel.
      f.first[o] = static_cast<std::uint32_t>(std::min<double>(std::floor(centre), src - 1));
      f.weights.push_back(1.0f);
    }
    f.count[o] = static_cast<std::uint32_t>(f.weights.size() - f.offset[o]);
  }
  return f;
}

typedef std::int32_t Int4 __attribute__((vector_size(16)));

// Each channel rounded to the nearest value (halves away from zero) and
// clamped to 0..255, NaN to 0. Clamping comes first so that the conversion
// only sees values it can convert.
void to_bytes(Pixel4 v, std::uint8_t* out) {
  const Pixel4 zero = {0, 0, 0, 0}, top = {255, 255, 255, 255};
  Pixel4 c = v > zero ? v : zero;
  c = c < top ? c : top;
  const Int4 b = __builtin_convertvector(c + 0.5f, Int4);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(b[i]);
}

// RGBA bytes as floats (a byte converts exactly), in a loop the compiler
// turns into vector instructions.
void to_floats(const std::uint8_t* __restrict bytes, std::size_t n, float* __restrict out) {
  for (std::size_t i = 0; i < n; ++i) out[i] = bytes[i];
}

Pixel4 load4(const float* p) {
  Pixel4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Whether `len` bytes (whole pixels, at most four) are all 255.
bool opaque_white(const std::uint8_t* bytes, std::size_t len) {
  if (len == 16) {
    std::uint64_t a, b;
    std::memcpy(&a, bytes, sizeof a);
    std::memcpy(&b, bytes + 8, sizeof b);
    return (a & b) == ~std::uint64_t{0};
  }
  for (std::size_t i = 0; i < len; ++i)
    if (bytes[i] != 255) return false;
  return true;
}

// Rows or pixels computed together in the resize passes.
constexpr std::uint32_t kGroup = 4;

}  // namespace

PixelRect clip(RgbaView src, PixelRect r) {
  if (r.x >= src.width || r.y >= src.height) return {r.x, r.y, 0, 0};
  return {r.x, r.y, std::min(r.width, src.width - r.x), std::min(r.height, src.height - r.y)};
}

RgbaImage crop(RgbaView src, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
  RgbaImage out;
  const PixelRect r = clip(src, {x, y, width, height});
  if (r.width == 0 && r.height == 0) return out;
  out.width = r.width;
  out.height = r.height;
  const std::size_t row = static_cast<std::size_t>(out.width) * 4;
  out.pixels.resize(row * out.height);
  for (std::uint32_t i = 0; i < out.height; ++i) {
    const std::uint8_t* from = src.pixels + ((static_cast<std::size_t>(y) + i) * src.width + x) * 4;
    std::memcpy(out.pixels.data() + i * row, from, row);
  }
  return out;
}

RgbaImage resize_triangle(RgbaView src, std::uint32_t width, std::uint32_t height) {
  return resize_triangle(src, PixelRect{0, 0, src.width, src.height}, width, height);
}

RgbaImage resize_triangle(RgbaView src, PixelRect rect, std::uint32_t width, std::uint32_t height) {
  RgbaImage out;
  out.width = width;
  out.height = height;
  const std::size_t out_bytes = static_cast<std::size_t>(width) * height * 4;
  const PixelRect r = clip(src, rect);
  const std::uint32_t w = r.width, h = r.height;
  if (w == 0 || h == 0 || width == 0 || height == 0) {
    out.pixels.assign(out_bytes, 0);
    return out;
  }
  out.pixels.resize(out_bytes);
  const std::size_t stride = static_cast<std::size_t>(src.width) * 4;
  const std::uint8_t* origin = src.pixels + r.y * stride + static_cast<std::size_t>(r.x) * 4;

  // Horizontal pass into floats: h rows of `width` pixels. Four source rows
  // go together so that each weight serves four independent sums; `mid` has
  // room for the rows of a last, partial group, whose results are never read.
  const Filter hx = filter_taps(w, width);
  const std::uint32_t groups = (h + kGroup - 1) / kGroup;
  const std::size_t row_floats = static_cast<std::size_t>(w) * 4;
  std::vector<float> row_f(kGroup * row_floats);
  // Every element of `mid` that is read is written first.
  const auto mid = std::make_unique_for_overwrite<Pixel4[]>(static_cast<std::size_t>(width) * groups * kGroup);
  // Pages are mostly opaque white: a target pixel whose taps read only
  // opaque white in all rows of a group takes the value those same products
  // and sums give, made once. Whiteness is judged by chunks of four columns.
  std::vector<Pixel4> white(width);
  for (std::uint32_t o = 0; o < width; ++o) {
    const float* wt = hx.weights.data() + hx.offset[o];
    Pixel4 a = {0, 0, 0, 0};
    for (std::uint32_t k = 0, n = hx.count[o]; k < n; ++k) a += wt[k] * Pixel4{255, 255, 255, 255};
    white[o] = a;
  }
  const std::uint32_t chunks = (w + 3) / 4;
  std::vector<std::uint32_t> coloured_before(chunks + 1);  // coloured chunks left of each chunk
  for (std::uint32_t g = 0; g < groups; ++g) {
    const std::uint32_t y0 = g * kGroup;
    const std::uint32_t rows = std::min(kGroup, h - y0);
    const std::uint8_t* row[kGroup];
    for (std::uint32_t r = 0; r < kGroup; ++r) row[r] = origin + (y0 + std::min(r, rows - 1)) * stride;
    for (std::uint32_t r = 0; r < rows; ++r) to_floats(row[r], row_floats, row_f.data() + r * row_floats);
    for (std::uint32_t c = 0; c < chunks; ++c) {
      const std::size_t at = static_cast<std::size_t>(c) * 16;
      const std::size_t len = std::min<std::size_t>(16, row_floats - at);
      const bool white_chunk = opaque_white(row[0] + at, len) && opaque_white(row[1] + at, len) &&
                               opaque_white(row[2] + at, len) && opaque_white(row[3] + at, len);
      coloured_before[c + 1] = coloured_before[c] + !white_chunk;
    }
    Pixel4* dst = mid.get() + static_cast<std::size_t>(y0) * width;
    for (std::uint32_t o = 0; o < width; ++o) {
      const std::uint32_t first = hx.first[o], n = hx.count[o];
      if (coloured_before[(first + n + 3) / 4] == coloured_before[first / 4]) {
        dst[o] = dst[o + width] = dst[o + 2 * width] = dst[o + 3 * width] = white[o];
        continue;
      }
      const float* p = row_f.data() + static_cast<std::size_t>(first) * 4;
      const float* wt = hx.weights.data() + hx.offset[o];
      Pixel4 a0 = {0, 0, 0, 0}, a1 = a0, a2 = a0, a3 = a0;
      for (std::uint32_t k = 0; k < n; ++k, p += 4) {
        a0 += wt[k] * load4(p);
        a1 += wt[k] * load4(p + row_floats);
        a2 += wt[k] * load4(p + 2 * row_floats);
        a3 += wt[k] * load4(p + 3 * row_floats);
      }
      dst[o] = a0;
      dst[o + width] = a1;
      dst[o + 2 * width] = a2;
      dst[o + 3 * width] = a3;
    }
  }

  // Vertical pass into bytes, four target pixels together for the same reason.
  const Filter vy = filter_taps(h, height);
  for (std::uint32_t oy = 0; oy < height; ++oy) {
    const Pixel4* rows = mid.get() + static_cast<std::size_t>(vy.first[oy]) * width;
    const float* wt = vy.weights.data() + vy.offset[oy];
    const std::uint32_t n = vy.count[oy];
    std::uint8_t* dst = out.pixels.data() + static_cast<std::size_t>(oy) * width * 4;
    std::uint32_t o = 0;
    for (; o + kGroup <= width; o += kGroup) {
      Pixel4 a0 = {0, 0, 0, 0}, a1 = a0, a2 = a0, a3 = a0;
      for (std::uint32_t k = 0; k < n; ++k) {
        const Pixel4* r = rows + static_cast<std::size_t>(k) * width + o;
        a0 += wt[k] * r[0];
        a1 += wt[k] * r[1];
        a2 += wt[k] * r[2];
        a3 += wt[k] * r[3];
      }
      to_bytes(a0, dst + 4 * o);
      to_bytes(a1, dst + 4 * o + 4);
      to_bytes(a2, dst + 4 * o + 8);
      to_bytes(a3, dst + 4 * o + 12);
    }
    for (; o < width; ++o) {
      Pixel4 a = {0, 0, 0, 0};
      for (std::uint32_t k = 0; k < n; ++k) a += wt[k] * rows[static_cast<std::size_t>(k) * width + o];
      to_bytes(a, dst + 4 * o);
    }
  }
  return out;
}

}  // namespace platform::image
