#pragma once
// The learned page-layout detector: a document-layout detection network
// (doclayout_yolo.onnx) run in one inference session. A page is letterboxed
// into the network's 1024 × 1024 input; its detection rows are filtered by
// score and class, mapped back to page fractions and cleaned of overlapping
// and nested duplicates. Any model with that input ("images", [1, 3, 1024,
// 1024] floats, planes blue, green, red in 0..1) and output (rows of x1, y1,
// x2, y2, score, class in input pixels, shaped [N, 6], [1, N, 6] or
// [1, 6, N]) can take the shipped network's place.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pdf_import/layout/detector.h"
#include "platform/onnx.h"

namespace pdf_import::layout {

inline constexpr std::uint32_t kDoclayoutInput = 1024;

class OnnxDocLayoutDetector final : public FigureLayoutDetector {
 public:
  // Loads the model from the layout folder (paths::resolve_doclayout_dir).
  // Errors: "doclayout model not found", the runtime's text when the session
  // options cannot be made, "load doclayout model: {cause}".
  static platform::Result<std::unique_ptr<OnnxDocLayoutDetector>> try_new();

  // Regions largest first. A bitmap under 16 pixels either way, or shorter
  // than its size says, gives none without running the network. One page
  // at a time: the session is behind a lock.
  platform::Result<std::vector<FigureBBox>> detect(const render::PageBitmap& page) const override;
  bool is_ml() const override { return true; }

 private:
  explicit OnnxDocLayoutDetector(std::unique_ptr<platform::onnx::Session> session) : session_(std::move(session)) {}
  mutable std::mutex mutex_;
  // Set when a failure escaped while the session was held; the session may
  // be half-way through a run then, so the detector refuses further pages.
  mutable std::atomic<bool> poisoned_{false};
  std::unique_ptr<platform::onnx::Session> session_;
};

// The session's intra-operation thread count for `hardware` threads (0 when
// unknown): half of them above 5, else 2, never more than 4.
int doclayout_intra_op_threads(unsigned hardware);

// The letterboxed input of a page: scale, scaled size and offsets, and the
// 3 × 1024 × 1024 planes (blue, green, red over 255; 114/255 around).
struct Letterbox {
  float scale = 1;
  std::uint32_t width = 0, height = 0;  // the scaled page
  std::uint32_t dx = 0, dy = 0;         // its top left corner in the input
  std::vector<float> planes;
};
// None when the bitmap is under 16 pixels either way or its buffer is short.
std::optional<Letterbox> letterbox(const render::PageBitmap& page);

// A detection row: x1, y1, x2, y2, score, class.
using DetectionRow = std::array<float, 6>;
// The rows of an output of shape [N, 6], [1, N, 6] or [1, 6, N] (tested in
// that order); any other shape fails with "unexpected doclayout output
// shape [a, b, c]". Values shorter than the shape says give the rows they
// hold in full.
platform::Result<std::vector<DetectionRow>> detection_rows(std::span<const std::int64_t> shape,
                                                           std::span<const float> values);

// The page regions of the rows of one letterboxed page: score at least 0.3,
// class rounded to 0..9, corners mapped back and clipped to the page.
struct ScoredBox {
  float score = 0;
  FigureBBox box;
};
std::vector<ScoredBox> boxes_of_rows(const std::vector<DetectionRow>& rows, const Letterbox& lb,
                                     std::uint32_t page_width, std::uint32_t page_height);

// Overlap suppression (best score first, intersection over union above
// 0.55, labels ignored), then largest first without boxes lying at least
// 80 % inside a larger one of the same label.
std::vector<FigureBBox> dedup_boxes(std::vector<ScoredBox> boxes);

}  // namespace pdf_import::layout
