/*
 * Reads text from page images with two line recognizers, a Chinese and an English one.
 * `projected_text_lines` finds line boxes from the ink, `line_input` scales each box to a strip of
 * fixed height, both networks score the strip, `ctc_greedy_decode` turns scores into text and
 * `choose_reading` keeps one result. `read_lines` runs this for an image and puts the boxes into
 * page fractions; `recognize_page` and `recognize_region` differ in the image they pass it and in
 * how they treat an empty result. Engines may share recognizers, and a recognizer guards its
 * session with a lock.
 */
#include "pdf_import/ocr.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pdf_import/crop.h"
#include "pdf_import/paths.h"
#include "pdf_import/text_internal.h"
#include "platform/fs.h"
#include "platform/onnx.h"
#include "platform/text.h"
#include "platform/unicode.h"

namespace pdf_import::ocr {

namespace {

using platform::err;
using platform::Result;
using platform::image::RgbaView;

constexpr std::uint8_t kInkBelow = 205;
constexpr std::uint32_t kLineHeight = 48;
// A recognizer dictionary holds one line per class: a few thousand lines.
constexpr std::uint64_t kMaxDictionaryBytes = 16ull << 20;
constexpr float kMinConfidence = 0.3f;

// At least width × 4 × height bytes, computed without overflow.
bool holds_pixels(std::size_t bytes, std::uint32_t width, std::uint32_t height) {
  // Two 32-bit sides times 4 can need 66 bits, more than a 64-bit product holds.
  const unsigned __int128 need = static_cast<unsigned __int128>(width) * 4u * height;
  return need <= bytes;
}

bool is_ink(const std::uint8_t* rgba) { return platform::image::luma709(rgba[0], rgba[1], rgba[2]) < kInkBelow; }

// Calls `f(x)` for each ink pixel of a row of `width` RGBA pixels. Rendered
// pages are mostly white, and white is never ink: four pixels whose red,
// green and blue are all 255 are passed over with one test.
template <class F>
void for_each_ink(const std::uint8_t* row, std::uint32_t width, F&& f) {
  static constexpr std::uint8_t kWhiteBytes[8] = {255, 255, 255, 0, 255, 255, 255, 0};
  std::uint64_t white;
  std::memcpy(&white, kWhiteBytes, sizeof white);
  std::uint32_t x = 0;
  for (; x + 4 <= width; x += 4) {
    const std::uint8_t* p = row + static_cast<std::size_t>(x) * 4;
    std::uint64_t a, b;
    std::memcpy(&a, p, sizeof a);
    std::memcpy(&b, p + 8, sizeof b);
    // The mask leaves alpha out, so this holds only when the 12 colour bytes are 255. Other blocks
    // go through `is_ink` pixel by pixel, and `f` gets the columns in rising order.
    if ((a & b & white) == white) continue;
    for (std::uint32_t k = 0; k < 4; ++k)
      if (is_ink(p + 4 * k)) f(x + k);
  }
  for (; x < width; ++x)
    if (is_ink(row + static_cast<std::size_t>(x) * 4)) f(x);
}

std::string shape_text(const std::vector<std::int64_t>& shape) {
  std::string s = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(shape[i]);
  }
  return s + "]";
}

}  // namespace

// ------------------------------------------------------------ line finding

std::vector<std::pair<std::size_t, std::size_t>> true_runs(const std::vector<bool>& flags, std::size_t max_gap) {
  // Runs are half-open, and up to `max_gap` false flags inside one are bridged. Flags set at 2, 3
  // and 6 give (2, 7) with a `max_gap` of 2, but (2, 4) and (6, 7) with 1.
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  bool open = false;
  std::size_t start = 0, last = 0;
  for (std::size_t j = 0; j < flags.size(); ++j) {
    if (flags[j]) {
      if (!open) open = true, start = j;
      last = j;
    } else if (open && j - last > max_gap) {
      runs.emplace_back(start, last + 1);
      open = false;
    }
  }
  if (open) runs.emplace_back(start, last + 1);
  return runs;
}

std::vector<PixelBBox> projected_text_lines(RgbaView image) {
  std::vector<PixelBBox> boxes;
  const std::uint32_t W = image.width, H = image.height;
  if (W < 32 || H < 32) return boxes;
  const std::size_t row_bytes = static_cast<std::size_t>(W) * 4;

  // One read of the page: each row's ink count and its ink pixels as bits,
  // which the column pass of a band combines without reading pixels again.
  const std::size_t min_row_ink = std::max<std::size_t>(2, W / 900);
  const std::size_t words = (W + 63) / 64;
  std::vector<std::uint64_t> ink_bits(words * H);
  std::vector<bool> inked_rows(H);
  for (std::uint32_t y = 0; y < H; ++y) {
    std::uint64_t* bits = ink_bits.data() + y * words;
    std::size_t ink = 0;
    for_each_ink(image.pixels + y * row_bytes, W, [&](std::uint32_t x) {
      bits[x / 64] |= std::uint64_t{1} << (x % 64);
      ++ink;
    });
    inked_rows[y] = ink >= min_row_ink;
  }

  std::vector<std::uint64_t> band_bits(words);
  std::vector<bool> inked_cols(W);
  for (auto [y0, y1] : true_runs(inked_rows, 2)) {
    const std::size_t h = y1 - y0;
    if (h < 4) continue;
    std::fill(band_bits.begin(), band_bits.end(), 0);
    for (std::size_t y = y0; y < y1; ++y) {
      const std::uint64_t* bits = ink_bits.data() + y * words;
      for (std::size_t i = 0; i < words; ++i) band_bits[i] |= bits[i];
    }
    for (std::uint32_t x = 0; x < W; ++x) inked_cols[x] = (band_bits[x / 64] >> (x % 64)) & 1;
    // Gap and padding follow the band's height: 20 rows give a gap of 40 columns and a padding of
    // 4. Wider gaps split the band, so text columns standing well apart become separate boxes.
    const std::size_t gap = std::min<std::size_t>(std::max<std::size_t>(2 * h, 10), 80);
    const std::size_t pad = std::max<std::size_t>(2, h / 5);
    const auto top = static_cast<std::uint32_t>(y0 > pad ? y0 - pad : 0);
    const auto bottom = static_cast<std::uint32_t>(std::min<std::size_t>(y1 + pad, H - 1));
    for (auto [x0, x1] : true_runs(inked_cols, gap)) {
      if (x1 - x0 < 8) continue;
      boxes.push_back(PixelBBox{static_cast<std::uint32_t>(x0 > pad ? x0 - pad : 0), top,
                                static_cast<std::uint32_t>(std::min<std::size_t>(x1 + pad, W - 1)), bottom});
    }
  }
  // Bands come top down, but padding can reverse them: rows 100..103 pad to top 98, while a band
  // of 100 rows from row 107 pads by 20 to top 87.
  std::stable_sort(boxes.begin(), boxes.end(), [](const PixelBBox& a, const PixelBBox& b) {
    return a.y0 != b.y0 ? a.y0 < b.y0 : a.x0 < b.x0;
  });
  return boxes;
}

// ------------------------------------------------------------ decoding

CtcReading ctc_greedy_decode(std::span<const float> scores, std::size_t steps, std::size_t classes,
                             const std::vector<std::string>& dictionary) {
  CtcReading out;
  if (steps == 0 || classes == 0 || scores.size() / classes < steps) return out;
  float sum = 0;
  std::size_t emitted = 0, prev = 0;
  for (std::size_t t = 0; t < steps; ++t) {
    const float* row = scores.data() + t * classes;
    std::size_t best = 0;
    std::int64_t best_key = text::internal::total_order_key(row[0]);
    for (std::size_t c = 1; c < classes; ++c) {
      const std::int64_t key = text::internal::total_order_key(row[c]);
      // On equal keys the later class wins.
      if (key >= best_key) best = c, best_key = key;
    }
    // Class 0 is the blank and class k is dictionary entry k - 1. A repeated winner counts once
    // unless another class comes between: winners 5, 5, 0, 5, 7 give entries 4, 4 and 6. Classes
    // outside the dictionary add nothing but still become `prev`.
    if (best != 0 && best != prev && best - 1 < dictionary.size()) {
      out.text += dictionary[best - 1];
      sum += row[best];
      ++emitted;
    }
    prev = best;
  }
  out.confidence = emitted ? sum / static_cast<float>(emitted) : 0.0f;
  return out;
}

std::vector<std::string> split_dictionary(std::string_view text) {
  auto lines = platform::text::split_lines(text);
  return {lines.begin(), lines.end()};
}

// One ideograph is enough for the Chinese reading, whatever its confidence. Without one it must
// lead by more than 0.1: against English at 0.85, 0.93 loses and 0.97 wins. A missing reading
// leaves the other, and two missing ones give nothing.
std::optional<RecognizedLine> choose_reading(std::optional<RecognizedLine> english,
                                             std::optional<RecognizedLine> chinese) {
  if (!english) return chinese;
  if (!chinese) return english;
  bool ideograph = false;
  for (platform::text::CodePoint c : platform::text::CodePoints(chinese->text))
    if (platform::unicode::is_cjk_ideograph(c.cp)) {
      ideograph = true;
      break;
    }
  if (ideograph || chinese->confidence > english->confidence + 0.1f) return chinese;
  return english;
}

// ------------------------------------------------------------ recognizer

OcrRecognizer::~OcrRecognizer() = default;

Result<std::unique_ptr<OcrRecognizer>> OcrRecognizer::load(const std::filesystem::path& model,
                                                           const std::filesystem::path& dictionary) {
  // Entries become page text as they stand, so the table must be UTF-8.
  auto text = platform::fs::read_text_file(dictionary, kMaxDictionaryBytes);
  if (!text) return err("read OCR character dictionary: " + text.error());
  std::unique_ptr<OcrRecognizer> r(new OcrRecognizer());
  r->dictionary_ = split_dictionary(text.value());
  if (auto up = platform::onnx::ensure_runtime(); !up) return up.take_error();
  auto session = platform::onnx::Session::load(model);
  if (!session) return err("load OCR recognition model: " + session.error());
  r->session_ = std::move(session).value();
  r->input_name_ = r->session_->first_input_name();
  r->output_name_ = r->session_->first_output_name();
  // Classes beyond the table (the network's space class and the like) read as spaces.
  if (const auto& dims = r->session_->first_output_dims(); dims && !dims->empty() && dims->back() > 0) {
    // Class 0 takes no entry, hence one less than the class count: 97 classes and 95 lines pad to
    // 96. Without the padding, `ctc_greedy_decode` would skip those classes and words could run
    // together. A dictionary that is long enough is left alone.
    const auto want = static_cast<std::size_t>(dims->back() - 1);
    if (r->dictionary_.size() < want) r->dictionary_.resize(want, " ");
  }
  return r;
}

// Gives red, green and blue planes of the box, with 0 mapped to -1 and 255 to 1. The width follows
// the box's shape: 300 × 24 pixels become 600 × 48, which is 86,400 floats. `width_out` has to
// reach `recognize_input` along with the floats, because the tensor's shape is built from it.
std::vector<float> line_input(RgbaView image, const PixelBBox& box, std::uint32_t* width_out) {
  // A box with reversed corners becomes an empty rectangle instead of wrapping round to a huge
  // unsigned size.
  const platform::image::PixelRect rect{box.x0, box.y0, box.x1 > box.x0 ? box.x1 - box.x0 : 0,
                                        box.y1 > box.y0 ? box.y1 - box.y0 : 0};
  const platform::image::PixelRect clipped = platform::image::clip(image, rect);
  const float width_f = std::ceil(static_cast<float>(clipped.width) * static_cast<float>(kLineHeight) /
                                  static_cast<float>(std::max<std::uint32_t>(clipped.height, 1)));
  // At the upper limit, reached by lines about 85 times as wide as high, longer text is squeezed.
  const auto width = static_cast<std::uint32_t>(std::clamp(width_f, 8.0f, 4096.0f));
  const platform::image::RgbaImage line = platform::image::resize_triangle(image, rect, width, kLineHeight);

  const std::size_t plane = static_cast<std::size_t>(width) * kLineHeight;
  std::vector<float> input(plane * 3);
  const std::uint8_t* p = line.pixels.data();
  for (std::size_t i = 0; i < plane; ++i, p += 4) {
    input[i] = (static_cast<float>(p[0]) - 127.5f) / 127.5f;
    input[plane + i] = (static_cast<float>(p[1]) - 127.5f) / 127.5f;
    input[2 * plane + i] = (static_cast<float>(p[2]) - 127.5f) / 127.5f;
  }
  *width_out = width;
  return input;
}

Result<RecognizedLine> OcrRecognizer::recognize_line(RgbaView image, const PixelBBox& box) const {
  std::uint32_t width = 0;
  const std::vector<float> input = line_input(image, box, &width);
  return recognize_input(input, width, box);
}

// Runs one prepared strip through the network. The tensor is checked before the lock is taken, so
// a bad one does not hold up other callers. `box` is just passed on into the result.
Result<RecognizedLine> OcrRecognizer::recognize_input(const std::vector<float>& input, std::uint32_t width,
                                                      const PixelBBox& box) const {
  platform::onnx::FloatInput tensor{input_name_, {1, 3, kLineHeight, width}, input};
  if (auto ok = platform::onnx::Session::check_input(tensor); !ok) return err("build OCR input: " + ok.error());

  // Held until return, so one caller at a time runs the session and reads its scores; `outputs` is
  // declared later and is therefore destroyed before the lock is released.
  std::lock_guard<std::mutex> lock(mutex_);
  auto outputs = session_->run({tensor}, {output_name_});
  if (!outputs) return err("OCR recognition inference: " + outputs.error());
  auto scores = outputs.value().floats(0);
  if (!scores) return err("read OCR recognition output: " + scores.error());
  const auto& shape = scores.value().shape;
  if (shape.size() < 3) return err("unexpected OCR output shape: " + shape_text(shape));
  // The last two dimensions are steps and classes: [1, 40, 97] means 40 steps of 97 scores. A
  // negative dimension counts as 0 and leads to an empty reading.
  const auto steps = static_cast<std::size_t>(std::max<std::int64_t>(shape[shape.size() - 2], 0));
  const auto classes = static_cast<std::size_t>(std::max<std::int64_t>(shape.back(), 0));
  CtcReading reading = ctc_greedy_decode(scores.value().data, steps, classes, dictionary_);
  return RecognizedLine{std::move(reading.text), box, reading.confidence};
}

// ------------------------------------------------------------ engine

Result<std::unique_ptr<PortableOcrEngine>> PortableOcrEngine::try_new() { return try_new_in(paths::resolve_ocr_dir()); }

// Files 0 and 1 make the Chinese recognizer, 2 and 3 the English one. Both must load, because
// `recognize_best_line` uses both pointers without a test.
Result<std::unique_ptr<PortableOcrEngine>> PortableOcrEngine::try_new_in(const std::optional<std::filesystem::path>& dir) {
  if (!dir) return err(kModelsMissing);
  std::unique_ptr<PortableOcrEngine> e(new PortableOcrEngine());
  auto ch = OcrRecognizer::load(*dir / paths::kOcrModelFiles[0], *dir / paths::kOcrModelFiles[1]);
  if (!ch) return ch.take_error();
  auto en = OcrRecognizer::load(*dir / paths::kOcrModelFiles[2], *dir / paths::kOcrModelFiles[3]);
  if (!en) return en.take_error();
  e->chinese_ = std::move(ch).value();
  e->english_ = std::move(en).value();
  return e;
}

// The new engine points to the same recognizers, so no model is loaded again, and lines from both
// engines wait on the same locks.
std::unique_ptr<PortableOcrEngine> PortableOcrEngine::share() const {
  std::unique_ptr<PortableOcrEngine> e(new PortableOcrEngine());
  e->chinese_ = chinese_;
  e->english_ = english_;
  return e;
}

// Scales the line once for both networks. A failed run counts as a missing reading and its error
// text is dropped, so one working network is enough; nothing comes back when both fail.
std::optional<RecognizedLine> PortableOcrEngine::recognize_best_line(RgbaView image, const PixelBBox& box) const {
  std::uint32_t width = 0;
  const std::vector<float> input = line_input(image, box, &width);
  std::optional<RecognizedLine> english, chinese;
  if (auto r = english_->recognize_input(input, width, box)) english = std::move(r).value();
  if (auto r = chinese_->recognize_input(input, width, box)) chinese = std::move(r).value();
  return choose_reading(std::move(english), std::move(chinese));
}

// `left` and `top` are the image's pixel offset in the page, and `page_w` and `page_h` the full
// page size, so lines of a crop get page coordinates: box x 50 in a crop starting at 200 on a page
// 1000 wide gives 0.25.
std::vector<text::PdfTextLine> PortableOcrEngine::read_lines(RgbaView image, std::uint32_t left, std::uint32_t top,
                                                            std::uint32_t page_w, std::uint32_t page_h) const {
  const double W = std::max<std::uint32_t>(page_w, 1), H = std::max<std::uint32_t>(page_h, 1);
  std::vector<text::PdfTextLine> lines;
  for (const PixelBBox& box : projected_text_lines(image)) {
    std::optional<RecognizedLine> r = recognize_best_line(image, box);
    if (!r || r->confidence < kMinConfidence || platform::text::trim(r->text).empty()) continue;
    text::PdfTextLine line;
    // Order matters: the search form is made from the normalized one, and `r->text` must be read
    // before it is moved away.
    line.normalized_text = platform::unicode::join_words(r->text);
    line.search_text = text::normalize_search_text(line.normalized_text);
    line.raw_text = std::move(r->text);
    line.bbox = text::TextBBox{(box.x0 + left) / W, (box.y0 + top) / H, (box.x1 - box.x0) / W, (box.y1 - box.y0) / H};
    line.source_type = text::TextSourceType::Ocr;
    lines.push_back(std::move(line));
  }
  return lines;
}

Result<text::PdfPageTextDetail> PortableOcrEngine::recognize_page(const render::PageBitmap& page) const {
  if (!holds_pixels(page.rgba.size(), page.width, page.height)) return err("OCR page bitmap has invalid dimensions");
  std::vector<text::PdfTextLine> lines;
  if (page.width > 0 && page.height > 0)
    lines = read_lines({page.rgba.data(), page.width, page.height}, 0, 0, page.width, page.height);
  return text::page_from_positioned_lines(page.page, text::TextSourceType::Ocr, std::move(lines),
                                          static_cast<float>(page.width), static_cast<float>(page.height));
}

// The crop reaches `kRegionPadding` beyond the region on each side, clamped to the page, so that
// text at the region's edge is not cut. Unlike in `recognize_page`, finding no text is an error
// here.
Result<text::PdfTextBlock> PortableOcrEngine::recognize_region(const render::PageBitmap& page,
                                                               const layout::FigureBBox& region) const {
  const double pad = kRegionPadding;
  const double left = std::fmax(region.x - pad, 0.0), top = std::fmax(region.y - pad, 0.0);
  const double right = std::fmin(region.x + region.w + pad, 1.0);
  const double bottom = std::fmin(region.y + region.h + pad, 1.0);
  std::optional<crop::CroppedBitmap> c =
      crop::crop_bitmap(page, layout::FigureBBox{std::nullopt, left, top, right - left, bottom - top});
  if (!c) return err("OCR region crop is too small");
  if (!holds_pixels(c->rgba.size(), c->width, c->height)) return err("OCR region bitmap has invalid dimensions");
  std::vector<text::PdfTextLine> lines =
      read_lines({c->rgba.data(), c->width, c->height}, c->left, c->top, page.width, page.height);
  if (lines.empty()) return err("OCR region produced no text");
  text::PdfTextBlock block = text::block_from_lines(std::move(lines), text::TextSourceType::Ocr);
  // The block gets the region that was asked for, not the padded crop.
  block.bbox = text::TextBBox{region.x, region.y, region.w, region.h};
  return block;
}

}  // namespace pdf_import::ocr
