// Layout network outputs: any shape and any floats through the row reader,
// the score and class filter and the duplicate removal. Nothing may crash,
// and every box that comes out lies inside the page: x, y, w, h in [0, 1],
// with a label from the class table.
//
// Input: one byte of dimension count (0..3), that many dimensions of one byte
// each, two bytes of page width and height, then the floats.

#include <cmath>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "pdf_import/layout/doclayout.h"

using fuzz_support::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  std::size_t at = 0;
  const std::size_t dims = data[at++] % 4;
  if (size < at + dims + 2) return 0;
  std::vector<std::int64_t> shape;
  for (std::size_t i = 0; i < dims; ++i) shape.push_back(static_cast<std::int64_t>(data[at++]) - 8);
  // Pages of 16 to 2063 pixels either way, letterboxed as the detector does.
  const std::uint32_t width = 16u + data[at++] * 8u, height = 16u + data[at++] * 8u;
  std::vector<float> values((size - at) / sizeof(float));
  if (!values.empty()) std::memcpy(values.data(), data + at, values.size() * sizeof(float));

  auto rows = pdf_import::layout::detection_rows(shape, values);
  if (!rows) return 0;
  pdf_import::layout::Letterbox lb;
  lb.scale = std::min(1024.0f / static_cast<float>(width), 1024.0f / static_cast<float>(height));
  lb.width = static_cast<std::uint32_t>(std::max(std::round(static_cast<float>(width) * lb.scale), 1.0f));
  lb.height = static_cast<std::uint32_t>(std::max(std::round(static_cast<float>(height) * lb.scale), 1.0f));
  lb.dx = (1024 - std::min(lb.width, 1024u)) / 2;
  lb.dy = (1024 - std::min(lb.height, 1024u)) / 2;
  auto boxes = pdf_import::layout::dedup_boxes(pdf_import::layout::boxes_of_rows(rows.value(), lb, width, height));
  for (const auto& b : boxes) {
    check(b.label.has_value(), "a box without a label");
    for (double v : {b.x, b.y, b.w, b.h}) check(v >= 0.0 && v <= 1.0, "a box outside [0, 1]");
  }
  return 0;
}
