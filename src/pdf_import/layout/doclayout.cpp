/*
 * Turns a rendered page into labelled regions with an ONNX network. detect fits the page into the
 * square input with letterbox, runs the session, reads the output with detection_rows, maps the
 * rows back to page fractions through the same Letterbox and thins them out in dedup_boxes. The
 * mutex is held from the run until the boxes are built. Once an exception has escaped in that
 * span, a flag makes later calls that reach the session fail.
 */
#include "pdf_import/layout/doclayout.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <thread>

#include "pdf_import/paths.h"
#include "platform/image.h"

namespace pdf_import::layout {

namespace {

constexpr std::uint32_t kMinSide = 16;
constexpr float kMinScore = 0.3f;
constexpr float kPadValue = 114.0f / 255.0f;
constexpr double kOverlapIou = 0.55;
constexpr double kNestedShare = 0.8;

// Marks the detector poisoned when a failure escapes while the session is held.
class PoisonOnEscape {
 public:
  // The count at entry is kept so that a guard made while another exception is already unwinding
  // does not react to that one. An error returned as a Result leaves the flag alone.
  explicit PoisonOnEscape(std::atomic<bool>& flag) : flag_(flag), entered_(std::uncaught_exceptions()) {}
  ~PoisonOnEscape() {
    if (std::uncaught_exceptions() > entered_) flag_.store(true, std::memory_order_release);
  }

 private:
  std::atomic<bool>& flag_;
  int entered_;
};

std::string shape_text(std::span<const std::int64_t> shape) {
  std::string s = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(shape[i]);
  }
  return s + "]";
}

// A zero or negative dimension counts as no rows, which keeps the cast from producing a huge size.
std::size_t count_of(std::int64_t dim) { return dim > 0 ? static_cast<std::size_t>(dim) : 0; }

// Intersection over union; 0 when the union is not positive.
double iou(const FigureBBox& a, const FigureBBox& b) {
  const double inter = intersection_area(a, b);
  const double uni = a.area() + b.area() - inter;
  return uni > 0 ? inter / uni : 0.0;
}

}  // namespace

// An unknown core count (0) gives 2 threads, as do 1 to 5 cores; 6 cores give 3, and 8 or more
// give 4.
int doclayout_intra_op_threads(unsigned hardware) {
  if (hardware == 0) return 2;
  const unsigned n = hardware > 5 ? hardware / 2 : 2;
  return static_cast<int>(std::min(n, 4u));
}

platform::Result<std::unique_ptr<OnnxDocLayoutDetector>> OnnxDocLayoutDetector::try_new() {
  auto dir = paths::resolve_doclayout_dir();
  if (!dir) return platform::err("doclayout model not found");
  const std::filesystem::path model = *dir / paths::kDoclayoutModelFile;
  if (auto rt = platform::onnx::ensure_runtime(); !rt) return rt.take_error();
  // The PDF workers fix one thread per session so that each keeps to its
  // core; a process that leaves the counts open sizes the detector's own pool
  // from the hardware instead of taking every core.
  auto session = platform::onnx::session_threads().intra_op > 0
                     ? platform::onnx::Session::load(model)
                     : platform::onnx::Session::load_with_intra_op_threads(
                           model, doclayout_intra_op_threads(std::thread::hardware_concurrency()));
  if (!session) return platform::err("load doclayout model: " + session.error());
  return std::unique_ptr<OnnxDocLayoutDetector>(new OnnxDocLayoutDetector(std::move(session).value()));
}

std::optional<Letterbox> letterbox(const render::PageBitmap& page) {
  const std::uint32_t W = page.width, H = page.height;
  // The side check comes first, so W is not zero in the division. Dividing the buffer size, rather
  // than multiplying W by H by 4, finds a buffer with too few rows without risk of overflow.
  if (W < kMinSide || H < kMinSide || page.rgba.size() / 4 / W < H) return std::nullopt;
  Letterbox lb;
  // The smaller ratio makes the whole page fit. A page twice as high as wide fills the input's
  // height and half its width, leaving a quarter of the width as padding on each side.
  lb.scale = std::min(static_cast<float>(kDoclayoutInput) / static_cast<float>(W),
                      static_cast<float>(kDoclayoutInput) / static_cast<float>(H));
  // std::round rounds halves away from zero.
  lb.width = static_cast<std::uint32_t>(std::max(std::round(static_cast<float>(W) * lb.scale), 1.0f));
  lb.height = static_cast<std::uint32_t>(std::max(std::round(static_cast<float>(H) * lb.scale), 1.0f));
  // The caps keep the subtractions below from wrapping should float rounding land above the input
  // size.
  lb.width = std::min(lb.width, kDoclayoutInput);
  lb.height = std::min(lb.height, kDoclayoutInput);
  lb.dx = (kDoclayoutInput - lb.width) / 2;
  lb.dy = (kDoclayoutInput - lb.height) / 2;
  const platform::image::RgbaImage scaled =
      platform::image::resize_triangle({page.rgba.data(), W, H}, lb.width, lb.height);
  constexpr std::size_t plane = static_cast<std::size_t>(kDoclayoutInput) * kDoclayoutInput;
  // Everything starts as padding, on the same 0 to 1 scale as the pixels; the loop then overwrites
  // only the page's rectangle.
  lb.planes.assign(3 * plane, kPadValue);
  constexpr float inv = 1.0f / 255.0f;
  for (std::uint32_t j = 0; j < lb.height; ++j) {
    const std::uint8_t* src = scaled.pixels.data() + static_cast<std::size_t>(j) * lb.width * 4;
    const std::size_t row = static_cast<std::size_t>(lb.dy + j) * kDoclayoutInput + lb.dx;
    // The planes lie one after another as blue, green, red, while the source pixels are RGBA,
    // hence the reversed indices; alpha is dropped.
    float* b = lb.planes.data() + row;
    float* g = b + plane;
    float* r = g + plane;
    for (std::uint32_t i = 0; i < lb.width; ++i, src += 4) {
      b[i] = static_cast<float>(src[2]) * inv;
      g[i] = static_cast<float>(src[1]) * inv;
      r[i] = static_cast<float>(src[0]) * inv;
    }
  }
  return lb;
}

platform::Result<std::vector<DetectionRow>> detection_rows(std::span<const std::int64_t> shape,
                                                           std::span<const float> values) {
  std::vector<DetectionRow> rows;
  auto by_rows = [&](std::size_t n) {
    // The row count is bounded by the values really present: a shape claiming 3 rows with 13
    // values gives 2.
    n = std::min(n, values.size() / 6);
    rows.resize(n);
    for (std::size_t k = 0; k < n; ++k)
      for (std::size_t c = 0; c < 6; ++c) rows[k][c] = values[6 * k + c];
  };
  if (shape.size() == 2 && shape[1] == 6) {
    by_rows(count_of(shape[0]));
    return rows;
  }
  if (shape.size() == 3 && shape[0] == 1) {
    // Tested before the column layout, so a [1, 6, 6] output is read as rows.
    if (shape[2] == 6) {
      by_rows(count_of(shape[1]));
      return rows;
    }
    if (shape[1] == 6) {
      const std::size_t n = count_of(shape[2]);
      // Column k's last value sits at 5n + k.
      const std::size_t held = values.size() >= 5 * n ? std::min(n, values.size() - 5 * n) : 0;
      // Only columns with all six values are kept. With n = 4 and 22 values, held is min(4, 22 -
      // 20) = 2.
      rows.resize(held);
      for (std::size_t k = 0; k < held; ++k)
        for (std::size_t c = 0; c < 6; ++c) rows[k][c] = values[c * n + k];
      return rows;
    }
  }
  return platform::err("unexpected doclayout output shape " + shape_text(shape));
}

// A row holds left, top, right and bottom in input pixels, then score and class. Taking off the
// padding and dividing by the scale gives page pixels: with dx 100 and scale 0.5, a left edge of
// 150 becomes 100, or x = 0.1 on a page 1000 wide.
std::vector<ScoredBox> boxes_of_rows(const std::vector<DetectionRow>& rows, const Letterbox& lb,
                                     std::uint32_t page_width, std::uint32_t page_height) {
  std::vector<ScoredBox> out;
  const float W = static_cast<float>(page_width), H = static_cast<float>(page_height);
  const float dx = static_cast<float>(lb.dx), dy = static_cast<float>(lb.dy), s = lb.scale;
  for (const DetectionRow& r : rows) {
    const float score = r[4];
    // Written as a negation so that a NaN score is dropped as well.
    if (!(score >= kMinScore)) continue;
    const float cls = std::round(r[5]);
    if (!(cls <= static_cast<float>(kClassLabels.size() - 1))) continue;  // NaN too
    // A negative class falls to index 0; the check above has already removed those past the last
    // label.
    const std::size_t index = cls > 0 ? static_cast<std::size_t>(cls) : 0;
    const float left = std::max((r[0] - dx) / s, 0.0f);
    const float top = std::max((r[1] - dy) / s, 0.0f);
    const float right = std::min((r[2] - dx) / s, W);
    const float bottom = std::min((r[3] - dy) / s, H);
    // Drops boxes that lie wholly in the padding, and those with a NaN edge, since the comparison
    // is then false.
    if (!(left < right) || !(top < bottom)) continue;
    ScoredBox b;
    b.score = score;
    b.box.label = kClassLabels[index];
    b.box.x = std::min(static_cast<double>(left) / page_width, 1.0);
    b.box.y = std::min(static_cast<double>(top) / page_height, 1.0);
    b.box.w = std::clamp(static_cast<double>(right - left) / page_width, 0.0, 1.0);
    b.box.h = std::clamp(static_cast<double>(bottom - top) / page_height, 0.0, 1.0);
    out.push_back(std::move(b));
  }
  return out;
}

// Works in two passes: the first drops near-duplicates whatever their label, the second drops
// boxes nested in a larger one of the same label. Scores must not be NaN, or the sort has no valid
// order; boxes_of_rows ensures that.
std::vector<FigureBBox> dedup_boxes(std::vector<ScoredBox> boxes) {
  std::stable_sort(boxes.begin(), boxes.end(), [](const ScoredBox& a, const ScoredBox& b) { return a.score > b.score; });
  std::vector<FigureBBox> kept;
  for (ScoredBox& b : boxes) {
    // The better score wins because it was kept earlier. Two 0.4 by 0.2 boxes shifted by 0.1
    // sideways share 0.06 of a union of 0.10, so their IoU of 0.6 drops the later one.
    bool overlaps = false;
    for (const FigureBBox& k : kept)
      if (iou(b.box, k) > kOverlapIou) {
        overlaps = true;
        break;
      }
    if (!overlaps) kept.push_back(std::move(b.box));
  }
  // Largest first, so that a container is already in `out` when the boxes inside it are tested.
  std::stable_sort(kept.begin(), kept.end(), [](const FigureBBox& a, const FigureBBox& b) { return a.area() > b.area(); });
  std::vector<FigureBBox> out;
  for (FigureBBox& b : kept) {
    const double area = b.area();
    bool nested = false;
    // Without the area test, an empty box would count as nested in any box of its label, as 0 >= 0
    // holds. A 0.1 by 0.1 figure inside a 0.5 by 0.4 one has an IoU of just 0.05 and passes the
    // first pass, but is wholly covered and goes here; a caption there stays, its label being
    // different.
    if (!out.empty() && area > 0)
      for (const FigureBBox& o : out)
        if (o.label == b.label && intersection_area(o, b) >= kNestedShare * area) {
          nested = true;
          break;
        }
    if (!nested) out.push_back(std::move(b));
  }
  return out;
}

platform::Result<std::vector<FigureBBox>> OnnxDocLayoutDetector::detect(const render::PageBitmap& page) const {
  std::optional<Letterbox> lb = letterbox(page);
  // A page too small or with a short buffer counts as having no regions, not as an error.
  if (!lb) return std::vector<FigureBBox>{};
  std::lock_guard<std::mutex> lock(mutex_);
  if (poisoned_.load(std::memory_order_acquire)) return platform::err("doclayout session poisoned");
  // Declared after the lock, so it is destroyed first and sets the flag while the mutex is still
  // held; the next caller is sure to see it.
  PoisonOnEscape guard(poisoned_);
  platform::onnx::FloatInput input{"images", {1, 3, kDoclayoutInput, kDoclayoutInput}, lb->planes};
  if (auto ok = platform::onnx::Session::check_input(input); !ok) return ok.take_error();
  // The output lives in the session's memory: the lock stays held until the
  // boxes are built.
  auto outputs = session_->run({input}, {session_->first_output_name()});
  if (!outputs) return platform::err("doclayout inference: " + outputs.error());
  auto view = outputs.value().floats(0);
  if (!view) return platform::err("doclayout output extract: " + view.error());
  auto rows = detection_rows(view.value().shape, view.value().data);
  if (!rows) return rows.take_error();
  return dedup_boxes(boxes_of_rows(rows.value(), *lb, page.width, page.height));
}

}  // namespace pdf_import::layout
