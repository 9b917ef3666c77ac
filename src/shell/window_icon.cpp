#include "shell/window_icon.h"

#include <cstdint>

namespace shell::window {

namespace {

// Coordinates are in eighths of a pixel; each pixel is sampled at 4 × 4
// points for smooth edges. Everything is integer arithmetic, so the picture
// is computed by the compiler.
constexpr std::int64_t kUnit = 8;

struct Point {
  std::int64_t x, y;
};

// A rounded square one pixel inside the edge, with corners of 7 pixels.
constexpr bool in_background(Point p) {
  constexpr std::int64_t lo = 1 * kUnit, hi = 31 * kUnit, r = 7 * kUnit;
  if (p.x < lo || p.x > hi || p.y < lo || p.y > hi) return false;
  const std::int64_t cx = p.x < lo + r ? lo + r : (p.x > hi - r ? hi - r : p.x);
  const std::int64_t cy = p.y < lo + r ? lo + r : (p.y > hi - r ? hi - r : p.y);
  return (p.x - cx) * (p.x - cx) + (p.y - cy) * (p.y - cy) <= r * r;
}

// Whether p lies within `radius` of the segment from a to b.
constexpr bool near_segment(Point p, Point a, Point b, std::int64_t radius) {
  const std::int64_t dx = b.x - a.x, dy = b.y - a.y;
  const std::int64_t px = p.x - a.x, py = p.y - a.y;
  const std::int64_t dot = px * dx + py * dy, len2 = dx * dx + dy * dy;
  if (dot <= 0) return px * px + py * py <= radius * radius;
  if (dot >= len2) return (p.x - b.x) * (p.x - b.x) + (p.y - b.y) * (p.y - b.y) <= radius * radius;
  const std::int64_t cross = px * dy - py * dx;
  return cross * cross <= radius * radius * len2;
}

// The letter V: two strokes meeting at the bottom.
constexpr bool in_letter(Point p) {
  constexpr Point left{9 * kUnit, 9 * kUnit}, right{23 * kUnit, 9 * kUnit}, bottom{16 * kUnit, 24 * kUnit + 4};
  constexpr std::int64_t half_width = 22;  // 2.75 pixels
  return near_segment(p, left, bottom, half_width) || near_segment(p, right, bottom, half_width);
}

constexpr std::array<std::uint8_t, kIconSize * kIconSize * 4> draw() {
  constexpr std::uint8_t kBack[3] = {0x2f, 0x5d, 0x8a};  // a deep blue
  constexpr std::uint8_t kFore[3] = {0xff, 0xff, 0xff};
  std::array<std::uint8_t, kIconSize * kIconSize * 4> out{};
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      int back = 0, fore = 0;
      for (int sy = 0; sy < 4; ++sy) {
        for (int sx = 0; sx < 4; ++sx) {
          const Point p{x * kUnit + 2 * sx + 1, y * kUnit + 2 * sy + 1};
          if (!in_background(p)) continue;
          ++back;
          if (in_letter(p)) ++fore;
        }
      }
      std::uint8_t* px = &out[static_cast<std::size_t>((y * kIconSize + x) * 4)];
      if (back == 0) continue;  // transparent
      for (int c = 0; c < 3; ++c) px[c] = static_cast<std::uint8_t>((kBack[c] * (back - fore) + kFore[c] * fore) / back);
      px[3] = static_cast<std::uint8_t>(back * 255 / 16);
    }
  }
  return out;
}

constexpr std::array<std::uint8_t, kIconSize * kIconSize * 4> kIcon = draw();
static_assert(kIcon.size() == 4096);

}  // namespace

const std::array<std::uint8_t, kIconSize * kIconSize * 4>& icon_rgba() { return kIcon; }

}  // namespace shell::window
