#pragma once
// File-system helpers shared by the system's error texts.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform::fs {

// "{description} (os error {code})", the cause of a file-system failure.
std::string os_error_text(int code);

// Writes all bytes to a file descriptor, retrying interrupted and partial
// writes. Returns 0, or the errno of the failure.
int write_all(int fd, std::string_view bytes);

// The whole content of a file, or the operating system's cause in the form of
// os_error_text.
Result<std::string> read_file(const std::filesystem::path& path);

// The quoted (debug) form of a text: between double quotes, with backslashes,
// quotes and control characters escaped by a backslash.
std::string debug_quote(std::string_view s);

}  // namespace platform::fs
