#pragma once
// Base64 with the standard alphabet (A-Z a-z 0-9 + /) and "=" padding.

#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform::base64 {

// The padded encoding, without line breaks.
std::string encode(std::string_view bytes);

// Strict decoding: canonical padding is required, and nothing outside the
// alphabet (no white space, no line breaks) is accepted. Errors:
// "Invalid symbol {byte}, offset {offset}.", "Invalid input length: {length}",
// "Invalid padding", "Invalid last symbol {byte}, offset {offset}.".
Result<std::string> decode(std::string_view text);

}  // namespace platform::base64
