#pragma once
// zlib-format (RFC 1950) inflation with a bound on the output.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform::zlib {

// The inflated bytes of a zlib stream, read through a 32 KiB buffer. Errors:
// the decompressor's own text, or "inflated data too large" as soon as the
// output would pass `max_bytes`.
Result<std::string> inflate(std::string_view data, std::size_t max_bytes);

}  // namespace platform::zlib
