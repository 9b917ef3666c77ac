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

// open(2) with O_CLOEXEC added: a descriptor, or -1 with errno set.
int open_fd(const std::filesystem::path& path, int flags, unsigned mode = 0);

// Removes a file or a folder with all it holds. Returns 0 (also when nothing
// was there), or the errno of the first removal that failed.
int remove_tree(const std::filesystem::path& path);

// The whole content of a file, or the operating system's cause in the form of
// os_error_text.
Result<std::string> read_file(const std::filesystem::path& path);

// The quoted (debug) form of a text: between double quotes, with backslashes,
// quotes and control characters escaped by a backslash.
std::string debug_quote(std::string_view s);

namespace testing {
// While alive, open_fd and remove_tree of exactly `path` fail with `error`
// (an errno value), as for a file or folder the process has no right to.
class ScopedPathFailure {
 public:
  ScopedPathFailure(std::filesystem::path path, int error);
  ~ScopedPathFailure();
  ScopedPathFailure(const ScopedPathFailure&) = delete;
  ScopedPathFailure& operator=(const ScopedPathFailure&) = delete;
};
}  // namespace testing

}  // namespace platform::fs
