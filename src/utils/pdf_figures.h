#pragma once
// Embedded raster figures of a PDF: the image XObjects that look like
// figures, saved as PNG files with a manifest.json beside them, and the
// reader of that manifest.
//
// The folder of one document's figures holds "{id}.png" per figure and
// manifest.json, written last and atomically: a reader sees either no
// manifest or a complete one.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/pdf_objects.h"
#include "platform/result.h"

namespace utils::pdf_figures {

// ------------------------------------------------------------ manifest

struct FigureRecord {
  std::string id;  // "p{page}-{n}", n counting every saved figure of the document
  std::uint32_t page = 0;
  std::string file;  // id + ".png"
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::string mime = "image/png";
};

struct Manifest {
  std::uint32_t version = 1;
  std::string document_id;
  std::vector<FigureRecord> figures;
};

inline constexpr const char* kManifestName = "manifest.json";

// Pretty JSON, two-space indents; width and height left out when absent.
std::string manifest_json(const Manifest& m);
// Strict: every key but width and height required (null means absent),
// a key given twice refused, nothing but white space after the object; the
// reader's message with its line and column, no prefix.
platform::Result<Manifest> parse_manifest(std::string_view text);
// The file's text parsed; a read error is the file system's text.
platform::Result<Manifest> load_manifest(const std::filesystem::path& path);

// ------------------------------------------------------------ image streams

using Object = platform::pdf_objects::Object;

inline constexpr std::size_t kMaxEncodedStreamBytes = 25'165'824;  // 24 MiB
// The most an image stream may inflate to: the object reader's own cap.
inline constexpr std::size_t kMaxInflatedBytes = Object::kDefaultMaxStreamBytes;

std::vector<std::string> filter_chain(const Object& stream);
bool is_dct(const std::vector<std::string>& filters);
bool is_flate(const std::vector<std::string>& filters);
bool is_ccitt_fax(const std::vector<std::string>& filters);

// The image's bytes for the PNG writers: JPEG and fax data as stored,
// deflate data inflated with its row predictor undone.
platform::Result<std::string> extract_stream_bytes(const Object& stream, std::uint8_t components,
                                                   std::uint8_t bits_per_component, std::optional<std::uint32_t> width);

// Undoes a row predictor (2, or 10 to 15) over inflated bytes.
struct PredictorParams {
  std::uint32_t predictor = 1, colors = 1, bits_per_component = 8, columns = 1;
};
platform::Result<std::string> undo_predictor(std::string data, const PredictorParams& p);

// ------------------------------------------------------------ samples to PNG

using DecodeRanges = std::vector<std::pair<float, float>>;

std::uint8_t colorspace_components(const Object& image);
std::optional<DecodeRanges> decode_ranges(const Object& image, std::uint8_t components);
// Maps the samples through the ranges, the range index cycling over the
// components; false, and nothing changed, when every range is the identity.
bool apply_decode_to_samples(std::string& samples, std::uint8_t components, const DecodeRanges& ranges);
// Raw 8-bit samples (grey, RGB or CMYK) written as a grey or RGB PNG.
platform::Result<void> try_save_png_rgb(const std::filesystem::path& path, std::string_view samples,
                                        std::uint32_t width, std::uint32_t height, std::uint8_t components);
// A JPEG written as PNG; answers the record's size (the dictionary's where
// given). A CMYK JPEG whose ranges change its samples is taken as ink
// amounts after them, one without as Adobe's inverted inks.
platform::Result<std::pair<std::uint32_t, std::uint32_t>> save_decoded_jpeg_as_png(
    const std::filesystem::path& path, std::string_view jpeg, std::optional<std::uint32_t> width,
    std::optional<std::uint32_t> height, const std::optional<DecodeRanges>& ranges);
// Fax data as 8-bit grey (255 white), Group 4 tried before Group 3; BlackIs1
// read from DecodeParms, a dictionary or the first one of an array. The
// image's Decode array is the caller's to apply.
std::optional<std::vector<std::uint8_t>> decode_ccitt_fax_to_luma(const Object& image, std::string_view data,
                                                                  std::uint32_t width, std::uint32_t height);

// ------------------------------------------------------------ extraction

enum class ImageSizeGate { Direct, Nested, Relaxed };

// The aspect test and the gate's size test.
bool passes_size_gate(std::optional<std::uint32_t> width, std::optional<std::uint32_t> height, ImageSizeGate gate);
// FNV-1a 64 over the direct Width, Height and BitsPerComponent, the first
// and last 32 KiB of the encoded content and its length.
std::uint64_t content_fingerprint(const Object& image, std::string_view encoded);

inline constexpr std::size_t kMaxFigures = 120;
inline constexpr int kMaxFormDepth = 32;

// What a run answers when it stops at its deadline.
inline constexpr const char* kFiguresDeadlinePassed = "figure extraction passed its time limit";

// Empties and recreates `out_dir`, saves the PDF's figures there and writes
// the manifest; answers the number of figures. One run per folder at a time
// in this process: a second waits for the first. A run that reaches
// `deadline` stops between two images and answers kFiguresDeadlinePassed,
// leaving the figures saved so far without a manifest.
platform::Result<std::uint64_t> extract_pdf_figures_to_dir(
    const std::string& pdf_path, const std::filesystem::path& out_dir, const std::string& document_id,
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

}  // namespace utils::pdf_figures
