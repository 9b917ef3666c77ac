#pragma once
// The page-layout detector: labelled regions of a rendered page, and the
// process-wide memo of a learned detector's results, so that a page already
// analysed is not run through the network again (the text extraction and a
// later figure import of the same file share one run per page).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pdf_import/layout/bbox.h"
#include "pdf_import/render/page_renderer.h"
#include "platform/result.h"

namespace pdf_import::layout {

class FigureLayoutDetector {
 public:
  virtual ~FigureLayoutDetector() = default;
  // The regions of one page, in page fractions.
  virtual platform::Result<std::vector<FigureBBox>> detect(const render::PageBitmap& page) const = 0;
  // True for a learned model (whose results are memoised), false for a heuristic.
  virtual bool is_ml() const = 0;
};

// The learned detector on doclayout_yolo.onnx (layout/doclayout.h). Fails
// with "doclayout model not found" when no layout folder holds the model, or
// with the runtime's load error. The text extraction goes on without layout
// regions then; the figure import falls back to the ink-blob heuristic.
platform::Result<std::unique_ptr<FigureLayoutDetector>> try_new_doclayout_detector();

// The detector of a figure import: the network when it loads ("[doclayout]
// ONNX layout detector active" on standard error), else the ink-blob
// heuristic with a line naming the load error. Never fails.
std::unique_ptr<FigureLayoutDetector> build_layout_detector();
// The line that says which detector a figure import uses: the network
// (no error), or the ink-blob heuristic and why the network did not load.
void report_layout_detector_choice(const std::optional<std::string>& load_error);

// The detector's regions for the page. A learned detector's result is kept
// under the file's path, length, modification time and the bitmap's page
// number; a hit returns a copy without running it. Errors are returned and
// not kept. A heuristic detector runs every time.
platform::Result<std::vector<FigureBBox>> detect_layout_cached(const FigureLayoutDetector& detector,
                                                               const std::string& pdf_path,
                                                               const render::PageBitmap& page);

// The memo's key: the path, the file's length, its modification time in
// nanoseconds since the epoch and the page, joined by NUL characters; length
// and time are 0 when the file's metadata cannot be read.
std::string cache_key(const std::string& pdf_path, std::uint32_t page);

// The pages 1..page_count, ascending, whose memo entry holds a "figure",
// "table" or "formula" region; runs no detector. Empty before any learned
// detection.
std::vector<std::uint32_t> cached_visual_pages(const std::string& pdf_path, std::uint32_t page_count);

namespace testing {
std::size_t layout_cache_size();
void clear_layout_cache();
}  // namespace testing

}  // namespace pdf_import::layout
