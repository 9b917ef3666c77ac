#pragma once
// The window's default icon: 32 × 32 pixels of 8-bit RGBA, row by row from
// the top (4096 bytes), drawn when the program is compiled.

#include <array>
#include <cstdint>

namespace shell::window {

inline constexpr int kIconSize = 32;

const std::array<std::uint8_t, kIconSize * kIconSize * 4>& icon_rgba();

}  // namespace shell::window
