#pragma once
// Layout of positioned characters into page text: words from gaps, lines
// from baselines, line fragments split at wide gaps (column gutters), blocks
// of stacked fragments, and blocks in reading order (a block comes before
// one below it that it overlaps horizontally, and before one to its right
// unless a block between them vertically spans both).

#include <cstdint>
#include <string>
#include <vector>

namespace platform::pdf_plain_text::detail {

// One drawn character, in the frame of its writing direction: `rot` counts
// quarter turns of the baseline; x grows along the baseline and y upwards.
struct Char {
  double x = 0, y = 0;  // baseline origin
  double w = 0;         // advance along the baseline
  float size = 0;       // font size in page units
  uint8_t rot = 0;
  uint32_t text_off = 0, text_len = 0;  // Unicode text in the page's buffer
};

std::string layout_page(const std::vector<Char>& chars, const std::u32string& text);

}  // namespace platform::pdf_plain_text::detail
