#pragma once
// Text-line OCR: lines are found by projecting dark pixels onto rows and
// columns (no detector network), and each line image is read by two
// recognition networks, one trained for Chinese and one for English; the
// better reading is kept. Results are page text records with source type
// "ocr", so OCR text can stand in for a page or a block that the text layer
// rendered badly.
//
// An engine is built per extraction call and dropped with its two sessions,
// except in a process that keeps its models between jobs (a PDF worker),
// which hands out shares of one engine; each recognizer's session is used
// under its own lock.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "pdf_import/layout/bbox.h"
#include "pdf_import/render/page_renderer.h"
#include "pdf_import/text.h"
#include "platform/image.h"
#include "platform/result.h"

namespace platform::onnx {
class Session;
}

namespace pdf_import::ocr {

inline constexpr const char* kModelsMissing = "portable OCR models not found; run scripts/download_ocr_models.sh";

// A line rectangle in pixels: left and top inclusive, right and bottom exclusive.
struct PixelBBox {
  std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const PixelBBox&) const = default;
};

struct RecognizedLine {
  std::string text;
  PixelBBox bbox;
  float confidence = 0;
};

// Runs of true values as (start, end) pairs, end exclusive; gaps of up to
// `max_gap` false values between true values are bridged, and a run never
// ends with false values.
std::vector<std::pair<std::size_t, std::size_t>> true_runs(const std::vector<bool>& flags, std::size_t max_gap);

// The text line boxes of an image, sorted by top, then left. A pixel is ink
// when its Rec. 709 grey is below 205; images under 32 pixels in either
// direction have none.
std::vector<PixelBBox> projected_text_lines(platform::image::RgbaView image);

// Greedy CTC decoding of `steps` rows of `classes` scores: the highest score
// of each row (IEEE total order; the highest class among equal maxima),
// class 0 the blank, repeats collapsed; class k emits dictionary entry k − 1
// when there is one. The confidence is the mean of the emitted maxima (0
// when nothing was emitted). Scores are used as given, without softmax.
struct CtcReading {
  std::string text;
  float confidence = 0;
};
CtcReading ctc_greedy_decode(std::span<const float> scores, std::size_t steps, std::size_t classes,
                             const std::vector<std::string>& dictionary);

// The character table of a recognizer: one entry per line, a trailing CR
// removed, no entry after a final line feed.
std::vector<std::string> split_dictionary(std::string_view text);

// The reading kept for a line: the Chinese one when it holds a CJK
// ideograph or its confidence exceeds the English one's by more than 0.1,
// else the English one; the one that exists when the other failed.
std::optional<RecognizedLine> choose_reading(std::optional<RecognizedLine> english,
                                             std::optional<RecognizedLine> chinese);

// The network input of a line: the box cropped from the image, resized with
// a triangle filter to 48 rows and ceil(w × 48 / max(h, 1)) columns (8 to
// 4096), each channel scaled to (byte − 127.5) / 127.5, planar (all red
// values, then green, then blue). `width` receives the column count.
std::vector<float> line_input(platform::image::RgbaView image, const PixelBBox& box, std::uint32_t* width);

// One recognition network and its character table.
class OcrRecognizer {
 public:
  // Errors: "read OCR character dictionary: {}", "initialize ONNX Runtime:
  // {}", "load OCR recognition model: {}".
  static platform::Result<std::unique_ptr<OcrRecognizer>> load(const std::filesystem::path& model,
                                                               const std::filesystem::path& dictionary);
  ~OcrRecognizer();

  // Reads the line in `box` of `image`: cropped, resized to 48 rows (the
  // width in proportion, 8 to 4096 columns), scaled to −1..1, run and
  // decoded.
  platform::Result<RecognizedLine> recognize_line(platform::image::RgbaView image, const PixelBBox& box) const;
  // The same from a line input already made by line_input (both networks
  // of an engine read the same input).
  platform::Result<RecognizedLine> recognize_input(const std::vector<float>& input, std::uint32_t width,
                                                   const PixelBBox& box) const;

  const std::vector<std::string>& dictionary() const { return dictionary_; }

 private:
  OcrRecognizer() = default;
  std::unique_ptr<platform::onnx::Session> session_;
  mutable std::mutex mutex_;  // held for one inference and its decoding
  std::string input_name_, output_name_;
  std::vector<std::string> dictionary_;
};

class PortableOcrEngine {
 public:
  // Loads both recognizers from the OCR model folder (Chinese first).
  // Errors: kModelsMissing, or the first recognizer's error.
  static platform::Result<std::unique_ptr<PortableOcrEngine>> try_new();
  // The same from a given folder (none: the models are missing).
  static platform::Result<std::unique_ptr<PortableOcrEngine>> try_new_in(
      const std::optional<std::filesystem::path>& dir);

  // The lines of a rendered page as an "ocr" page record (page size in
  // pixels). Readings below 0.3 confidence or blank are dropped.
  platform::Result<text::PdfPageTextDetail> recognize_page(const render::PageBitmap& page) const;

  // How far a region is widened on each side before it is read, in page
  // fractions: a line whose box reaches the widened edge was cut by it.
  static constexpr double kRegionPadding = 0.008;

  // The lines of a page region (widened by kRegionPadding on each side) as
  // one "ocr" block whose box is `region`; line boxes in fractions of the
  // whole page.
  platform::Result<text::PdfTextBlock> recognize_region(const render::PageBitmap& page,
                                                        const layout::FigureBBox& region) const;

  // Both networks' readings of one line, the better kept; nothing when both fail.
  std::optional<RecognizedLine> recognize_best_line(platform::image::RgbaView image, const PixelBBox& box) const;

  // Another engine over the same two recognizers (no models are loaded).
  std::unique_ptr<PortableOcrEngine> share() const;

 private:
  PortableOcrEngine() = default;
  std::vector<text::PdfTextLine> read_lines(platform::image::RgbaView image, std::uint32_t left, std::uint32_t top,
                                            std::uint32_t page_w, std::uint32_t page_h) const;
  std::shared_ptr<const OcrRecognizer> chinese_;
  std::shared_ptr<const OcrRecognizer> english_;
};

}  // namespace pdf_import::ocr
