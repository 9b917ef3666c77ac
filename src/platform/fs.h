#pragma once
// File-system helpers: whole-file reads and writes, metadata, directory
// listings, and the causes the system's error texts carry.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform::fs {

// "{description} (os error {code})", the cause of a file-system failure.
std::string os_error_text(int code);
std::string os_error_text(const std::error_code& ec);

// Writes all bytes to a file descriptor, retrying interrupted and partial
// writes. Returns 0, or the errno of the failure.
int write_all(int fd, std::string_view bytes);

// open(2) with O_CLOEXEC added: a descriptor, or -1 with errno set.
int open_fd(const std::filesystem::path& path, int flags, unsigned mode = 0);

// Removes a file or a folder with all it holds. Returns 0 (also when nothing
// was there), or the errno of the first removal that failed.
int remove_tree(const std::filesystem::path& path);

// Flushes a file's or a folder's content to the device. Returns 0, or the
// errno of the open or the flush that failed.
int sync_path(const std::filesystem::path& path);

// A fresh, private folder in the system's temporary folder ($TMPDIR or
// /tmp), removed with all it holds when the object goes away.
class TempDirectory {
 public:
  // `prefix` begins the folder's name; the cause of a failure is
  // os_error_text's.
  static Result<TempDirectory> create(std::string_view prefix);
  TempDirectory(TempDirectory&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempDirectory& operator=(TempDirectory&&) = delete;
  TempDirectory(const TempDirectory&) = delete;
  ~TempDirectory();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TempDirectory(std::filesystem::path p) : path_(std::move(p)) {}
  std::filesystem::path path_;
};

// ---- metadata (symbolic links followed)

struct Metadata {
  bool regular = false;
  bool directory = false;
  std::uint64_t size = 0;
  std::int64_t mtime_sec = 0;  // last modification, seconds since 1970
  long mtime_nsec = 0;         // and the nanoseconds within that second
  std::uint64_t device = 0;    // with `inode`, the file's identity
  std::uint64_t inode = 0;
};

// The metadata of `path`; the cause is os_error_text's.
Result<Metadata> metadata(const std::filesystem::path& path);

// File tests: any failure answers false. metadata_readable is the system's
// test for "the file is there".
bool metadata_readable(const std::filesystem::path& path);
bool is_regular_file_at(const std::filesystem::path& path);
bool is_directory_at(const std::filesystem::path& path);

// ---- regular files
// Anything a user or another process may have put in a file's place is
// refused rather than read: a file is opened without blocking (a FIFO never
// holds the caller) and judged on the open descriptor, so what is read is
// what was checked. With FinalLink::Refuse a symbolic link as the last
// component is refused too (for paths already resolved and checked).
// The causes, alone, for the caller to put its context before:
//   the operating system's, in the form of os_error_text (a folder gives
//   "Is a directory (os error 21)", a refused link "Too many levels of
//   symbolic links (os error 40)");
//   "not a regular file" (a FIFO, a device, a socket);
//   "file is larger than {max_bytes} bytes" (whole-file reads).

inline constexpr std::uint64_t kNoSizeLimit = std::numeric_limits<std::uint64_t>::max();

enum class FinalLink { Follow, Refuse };

// An open regular file, for reads in pieces: its descriptor (closed when the
// File goes) and its metadata as read on that descriptor.
class File {
 public:
  File() = default;
  File(int fd, const Metadata& meta) : fd_(fd), meta_(meta) {}
  File(File&& o) noexcept : fd_(o.fd_), meta_(o.meta_) { o.fd_ = -1; }
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  int fd() const { return fd_; }
  const Metadata& metadata() const { return meta_; }

 private:
  int fd_ = -1;
  Metadata meta_;
};

Result<File> open_regular_file(const std::filesystem::path& path, FinalLink link = FinalLink::Follow);

// The whole content of a regular file of at most `max_bytes` bytes.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                      FinalLink link = FinalLink::Follow);

// read_regular_file for a file that must hold UTF-8 text; otherwise the
// cause is "stream did not contain valid UTF-8".
Result<std::string> read_text_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                   FinalLink link = FinalLink::Follow);

// The quoted (debug) form of a text: between double quotes, with backslashes,
// quotes and control characters escaped by a backslash.
std::string debug_quote(std::string_view s);

// ---- directory listings

// What a directory entry is, without following a symbolic link.
enum class EntryKind { Directory, Symlink, Regular, Other };

struct DirEntry {
  std::string name;               // the raw file name; empty for an entry that could not be read
  int read_error = 0;             // errno of an entry that could not be read
  std::optional<EntryKind> kind;  // absent when its type could not be read
  int kind_error = 0;             // errno of that failure
};

struct DirListing {
  int error = 0;                  // errno when the directory could not be listed
  std::vector<DirEntry> entries;  // in the system's order, without "." and ".."
};

// One directory's entries, read once.
DirListing list_directory(const std::filesystem::path& dir);

// The listing the folder walks use; tests put failures in its place.
using DirectoryLister = std::function<DirListing(const std::filesystem::path&)>;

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
