// Directory listings for the folder walks, and simple file tests.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/fs.h"

namespace platform::fs {

namespace {

std::optional<EntryKind> kind_of_mode(mode_t mode) {
  if (S_ISDIR(mode)) return EntryKind::Directory;
  if (S_ISLNK(mode)) return EntryKind::Symlink;
  if (S_ISREG(mode)) return EntryKind::Regular;
  return EntryKind::Other;
}

}  // namespace

bool metadata_readable(const std::filesystem::path& path) { return metadata(path).ok(); }

// A failed metadata call counts as no. Links are followed, so a link to a regular file answers
// true and a dangling one false.
bool is_regular_file_at(const std::filesystem::path& path) {
  auto m = metadata(path);
  return m && m->regular;
}

bool is_directory_at(const std::filesystem::path& path) {
  auto m = metadata(path);
  return m && m->directory;
}

DirListing list_directory(const std::filesystem::path& dir) {
  DirListing out;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    out.error = errno;
    return out;
  }
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // must be zero before each call. A failure adds one nameless entry and ends the listing,
    // keeping the entries read so far.
    errno = 0;
    dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno != 0) {
        DirEntry bad;
        bad.read_error = errno;
        out.entries.push_back(std::move(bad));
      }
      break;
    }
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    DirEntry entry;
    // Copied, because the next readdir may overwrite the dirent.
    entry.name = std::string(name);
    switch (e->d_type) {
      case DT_DIR: entry.kind = EntryKind::Directory; break;
      case DT_LNK: entry.kind = EntryKind::Symlink; break;
      case DT_REG: entry.kind = EntryKind::Regular; break;
      case DT_UNKNOWN: {
        // Some file systems give no type with the entry. It is then looked up relative to the open
        // directory, and a link is reported as a link.
        struct stat st;
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          entry.kind = kind_of_mode(st.st_mode);
        } else {
          entry.kind_error = errno;
        }
        break;
      }
      default: entry.kind = EntryKind::Other; break;
    }
    out.entries.push_back(std::move(entry));
  }
  ::closedir(d);
  return out;
}

}  // namespace platform::fs
