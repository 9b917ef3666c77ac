#pragma once
// File-system helpers shared by the system's error texts.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// ---- file tests (symbolic links followed; any failure answers false)
bool metadata_readable(const std::filesystem::path& path);
bool is_regular_file_at(const std::filesystem::path& path);
bool is_directory_at(const std::filesystem::path& path);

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
