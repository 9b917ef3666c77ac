// Image files from bytes (pictures a user picks, images inside documents):
// no file may crash the decoders or our BMP reader, a decoded picture holds
// exactly width × height RGBA pixels within the pixel limit, and its PNG
// encoding decodes back to the same pixels.

#include <string>

#include "fuzz_support.h"
#include "platform/image_codec.h"

namespace image = platform::image;
using fuzz_support::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto decoded = image::decode(fuzz_support::text(data, size));
  if (!decoded) return 0;
  const std::uint64_t pixels = std::uint64_t{decoded->width} * decoded->height;
  check(decoded->width > 0 && decoded->height > 0, "a decoded picture without pixels");
  check(pixels <= image::kMaxDecodedPixels, "a decoded picture above the pixel limit");
  check(decoded->pixels.size() == pixels * 4, "a decoded picture whose pixels do not fill it");
  // Re-encoding large pictures would only slow the search down.
  if (pixels > (std::uint64_t{1} << 20)) return 0;
  auto png = image::encode_png(image::view_of(*decoded));
  check(png.ok(), "a decoded picture that cannot be written as PNG");
  auto again = image::decode(*png);
  check(again.ok() && again->width == decoded->width && again->height == decoded->height &&
            again->pixels == decoded->pixels,
        "a picture's PNG does not decode to the same pixels");
  return 0;
}
