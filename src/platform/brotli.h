#pragma once
// Brotli compression for the embedded asset table.

#include <optional>
#include <string>
#include <string_view>

namespace platform::brotli {

// Compresses with the best quality (used at build time).
std::string compress(std::string_view bytes);

// Decompresses with a streaming decoder through 4096-byte buffers; nothing on
// a decoding failure.
std::optional<std::string> decompress(std::string_view compressed);

}  // namespace platform::brotli
