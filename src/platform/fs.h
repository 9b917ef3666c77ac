#pragma once
// File-system helpers: whole-file reads and writes, metadata, and the causes
// the system's error texts carry.

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform::fs {

// "{description} (os error {code})", the cause of a file-system failure.
std::string os_error_text(int code);
std::string os_error_text(const std::error_code& ec);

// Writes all bytes to a file descriptor, retrying interrupted and partial
// writes. Returns 0, or the errno of the failure.
int write_all(int fd, std::string_view bytes);

// ------------------------------------------------------------ metadata

struct Metadata {
  bool regular = false;
  bool directory = false;
  std::uint64_t size = 0;
};

// The metadata of `path`, links followed; the cause is os_error_text's.
Result<Metadata> metadata(const std::filesystem::path& path);

// Whether the metadata of `path` can be read, links followed: the system's
// test for "the file is there".
bool metadata_readable(const std::filesystem::path& path);

// ------------------------------------------------------------ whole files

inline constexpr std::uint64_t kNoSizeLimit = std::numeric_limits<std::uint64_t>::max();

enum class FinalLink { Follow, Refuse };

// The whole content of a regular file of at most `max_bytes` bytes. Anything
// a user or another process may have put in a file's place is refused rather
// than read: the file is opened without blocking (a FIFO never holds the
// caller) and judged on the open descriptor, so what is read is what was
// checked. With FinalLink::Refuse a symbolic link as the last component is
// refused too (for paths already resolved and checked).
// The cause alone, for the caller to put its context before:
//   the operating system's, in the form of os_error_text (a folder gives
//   "Is a directory (os error 21)", a refused link "Too many levels of
//   symbolic links (os error 40)");
//   "not a regular file" (a FIFO, a device, a socket);
//   "file is larger than {max_bytes} bytes".
Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                      FinalLink link = FinalLink::Follow);

// read_regular_file for a file that must hold UTF-8 text; otherwise the
// cause is "stream did not contain valid UTF-8".
Result<std::string> read_text_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                   FinalLink link = FinalLink::Follow);

// Writes the whole file in place: created when missing (mode 0666 less the
// umask), truncated, then written. A reader may see it part-written; files
// that must never be seen so go through utils::atomic_write.
Result<void> write_file_in_place(const std::filesystem::path& path, std::string_view bytes);

// The quoted (debug) form of a text: between double quotes, with backslashes,
// quotes and control characters escaped by a backslash.
std::string debug_quote(std::string_view s);

}  // namespace platform::fs
