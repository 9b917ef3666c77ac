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

// Copies everything from the current offset of `from` to its end into
// `to`. Returns 0, or the errno of the failure.
int copy_all(int from, int to);

// open(2) with O_CLOEXEC added: a descriptor, or -1 with errno set.
int open_fd(const std::filesystem::path& path, int flags, unsigned mode = 0);

// Removes a file or a folder with all it holds. Returns 0 (also when nothing
// was there), or the errno of the first removal that failed.
int remove_tree(const std::filesystem::path& path);

// A fresh, private folder in the system's temporary folder ($TMPDIR or
// /tmp), removed with all it holds when the object goes away.
class TempDirectory {
 public:
  // `prefix` begins the folder's name, six random characters end it; the
  // cause of a failure is os_error_text's.
  static Result<TempDirectory> create(std::string_view prefix);
  // The same, and marked as in use for as long as this process keeps the
  // object (a lock on the folder, and the file kInUseMarker in it once the
  // lock is held), so that remove_stale_temp_directories can tell a folder
  // whose process was killed from one that is still being worked in.
  static Result<TempDirectory> create_held(std::string_view prefix);
  TempDirectory(TempDirectory&& other) noexcept : path_(std::move(other.path_)), lock_fd_(other.lock_fd_) {
    other.path_.clear();
    other.lock_fd_ = -1;
  }
  TempDirectory& operator=(TempDirectory&&) = delete;
  TempDirectory(const TempDirectory&) = delete;
  ~TempDirectory();
  const std::filesystem::path& path() const { return path_; }

 private:
  TempDirectory(std::filesystem::path p, int lock_fd) : path_(std::move(p)), lock_fd_(lock_fd) {}
  std::filesystem::path path_;
  int lock_fd_ = -1;
};

inline constexpr const char* kInUseMarker = ".vorelle-in-use";

// Removes the folders of the system's temporary folder that create_held made
// under `prefix` for this user and whose process has ended without removing
// them (it was killed). Only folders named `prefix` and six characters, not
// links, owned by this user, holding the marker and not locked are touched;
// anything else there, another running program's folder included, stays.
// Answers how many were removed.
std::size_t remove_stale_temp_directories(std::string_view prefix);

// ---- a file that takes another's place

// A new, empty file beside `target`, made exclusively (O_EXCL, no link
// followed) under a hidden name of its own: "." + the target's name + "." +
// six random letters and digits + ".tmp", the target's name cut short where
// the whole would not fit the folder's limit on names, so it fits wherever
// the target's name fits. Nothing that already stands in the folder is ever
// opened: two writers of one target, a user's own file of a similar name, a
// link or a FIFO are never met. The permission bits are `mode` reduced by
// the umask. On failure `fd` is -1, `error` the errno and `path` the name
// last tried.
struct SiblingTemp {
  int fd = -1;
  int error = 0;
  std::filesystem::path path;
};
SiblingTemp create_sibling_temp(const std::filesystem::path& target, unsigned mode = 0666);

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
// While alive, open_fd and remove_tree of exactly `path` (with
// Scope::Inside, of every path directly inside the folder `path`; with
// Scope::TemporaryOf, of the temporary files create_sibling_temp makes for
// the target `path`) fail with `error` (an errno value), as for a file or
// folder the process has no right to.
class ScopedPathFailure {
 public:
  enum class Scope { Exactly, Inside, TemporaryOf };
  ScopedPathFailure(std::filesystem::path path, int error, Scope scope = Scope::Exactly);
  ~ScopedPathFailure();
  ScopedPathFailure(const ScopedPathFailure&) = delete;
  ScopedPathFailure& operator=(const ScopedPathFailure&) = delete;
};
}  // namespace testing

}  // namespace platform::fs
