/*
 * Compresses a whole buffer in one call, and unpacks in a streaming loop because the unpacked size
 * is not known beforehand. A failure shows as an empty string from compress and as no value from
 * decompress.
 */
#include "platform/brotli.h"

#include <brotli/decode.h>
#include <brotli/encode.h>

namespace platform::brotli {

std::string compress(std::string_view bytes) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  // The library answers 0 when the bound would overflow.
  if (size == 0) size = bytes.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return {};
  }
  // The encoder has replaced the capacity in size by the length it wrote.
  out.resize(size);
  return out;
}

std::optional<std::string> decompress(std::string_view compressed) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (st == nullptr) return std::nullopt;
  std::string out;
  out.reserve(compressed.size());
  uint8_t buf[4096];
  std::size_t pos = 0;
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  while (true) {
    std::size_t chunk = std::min<std::size_t>(4096, compressed.size() - pos);
    const uint8_t* next_in = reinterpret_cast<const uint8_t*>(compressed.data() + pos);
    std::size_t avail_in = chunk;
    // One piece of input can fill the buffer many times, so the output is drained before more is
    // fed; next_in and avail_in advance across the rounds.
    do {
      uint8_t* next_out = buf;
      std::size_t avail_out = sizeof buf;
      r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
      out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
    } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    pos += chunk - avail_in;
    if (r != BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT || pos >= compressed.size()) break;
  }
  BrotliDecoderDestroyInstance(st);
  // Input that is empty or ends early leaves the decoder asking for more, which counts as a
  // failure.
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

}  // namespace platform::brotli
