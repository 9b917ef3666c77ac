#pragma once
// Image files to bitmaps and back. Decoding recognises the format by the
// bytes themselves (never by a file name) and understands PNG, JPEG, GIF,
// BMP, TIFF, WebP and ICO; the result is always 8-bit RGBA with straight (not
// premultiplied) alpha, rows from the top. Encoding writes PNG.
//
// PNG, JPEG, GIF, TIFF and WebP go through libpng, libjpeg-turbo, giflib,
// libtiff and libwebp; BMP and ICO are read by our own code (the formats are
// plain headers over rows of pixels, and no Debian library reads them on
// their own).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/image.h"
#include "platform/result.h"

namespace platform::image {

enum class Format { Png, Jpeg, Gif, Bmp, Tiff, Webp, Ico };

// "PNG", "JPEG", "GIF", "BMP", "TIFF", "WebP", "ICO".
const char* format_name(Format f);

// The format announced by the first bytes (the format's signature), or none.
std::optional<Format> detect_format(std::string_view bytes);

// Decoding refuses pictures of more pixels than this (512 MiB of RGBA), so
// that a small file announcing a huge picture cannot exhaust memory.
inline constexpr std::uint64_t kMaxDecodedPixels = std::uint64_t{1} << 27;

// The first picture of the bytes (the first frame of a GIF or an animated
// WebP, the first page of a TIFF, the largest picture of an icon) as 8-bit
// RGBA. Formats without alpha come out opaque; a GIF frame is placed on its
// logical screen, and an animated WebP's first frame on its canvas,
// transparent where the frame does not reach. A picture of more than
// `max_pixels` (at most kMaxDecodedPixels) is refused from its header,
// before its bitmap is allocated. Errors (the cause alone, for the caller's
// context):
//   "unsupported image format" (no known signature),
//   "image is too large: {width}x{height} pixels",
//   "{format}: {the decoder's own text}", e.g. "PNG: IDAT: CRC error".
Result<RgbaImage> decode(std::string_view bytes, std::uint64_t max_pixels = kMaxDecodedPixels);

// A PNG file (8-bit RGBA, not interlaced) of the bitmap; the view must hold
// width × height × 4 bytes. Error: "PNG: {the cause}".
// How hard a PNG write compresses: `Small` (libpng's default) or `Fast`
// (unfiltered rows at a fast zlib level, large pictures deflated by several
// threads: a few per cent larger than libpng's fast setting, several times
// quicker than `Small`).
enum class PngEffort { Small, Fast };
Result<std::string> encode_png(RgbaView image, PngEffort effort = PngEffort::Small);

// ---------------------------------------------------------------- samples
// The pixels of an image as its data holds them, for callers that apply
// their own colour rules (PDF image streams).

// A JPEG's samples: one (grey), three (RGB) or four (CMYK as decoded, with no
// inversion for Adobe's marker) bytes per pixel, rows from the top.
struct JpegSamples {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t components = 0;  // of the frame: 1, 3 or 4
  std::uint8_t precision = 0;   // bits per sample in the frame
  std::vector<std::uint8_t> samples;
};

// Decodes a JPEG to its samples. The frame header is read first: a grey
// frame of more than 8 bits gives "unsupported jpeg pixel format L16", a
// picture above kMaxDecodedPixels "image is too large: {w}x{h} pixels", both
// before any decoding; otherwise the decoder's own text.
Result<JpegSamples> decode_jpeg_samples(std::string_view bytes);

// A PNG of 8-bit samples: `channels` 1 (grey) or 3 (RGB); the buffer holds
// width × height × channels bytes, written as `Fast` above. Error: "PNG: {the cause}".
Result<std::string> encode_png_samples(const std::uint8_t* samples, std::uint32_t width, std::uint32_t height,
                                       std::uint8_t channels);

enum class FaxCoding { Group4, Group3OneD, Group3TwoD };

// CCITT fax data decoded to one byte per pel, 255 white and 0 black (white
// is 0 in the data), exactly `height` lines of `width` pels. Errors when the
// data does not decode to exactly that, and "image is too large: {w}x{h}
// pixels" above kMaxDecodedPixels before anything is reserved.
Result<std::vector<std::uint8_t>> decode_ccitt_fax(std::string_view data, std::uint32_t width, std::uint32_t height,
                                                   FaxCoding coding);

}  // namespace platform::image
