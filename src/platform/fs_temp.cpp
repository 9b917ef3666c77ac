// Temporary files and folders: the unique, exclusively created file that
// takes a target's place, and work folders that say whether their process
// still lives.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include "platform/fs.h"

namespace platform::fs {

namespace {

constexpr std::string_view kNameChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kRandomChars = 6;
// How often a name is drawn again when one is taken: 62^6 names make a
// second clash all but impossible, so reaching this means something else
// is wrong (the folder refuses every name).
constexpr int kNameTries = 64;

// Six random letters and digits. The system's random source is asked first;
// should it fail, the clock, the process and a counter still make names
// that differ from call to call.
std::string random_chars() {
  unsigned char raw[kRandomChars];
  if (::getrandom(raw, sizeof raw, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof raw)) {
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t x = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                      (static_cast<std::uint64_t>(::getpid()) << 32) ^ (++counter * 0x9E3779B97F4A7C15ull);
    for (unsigned char& b : raw) {
      x ^= x >> 33;
      x *= 0xff51afd7ed558ccdull;
      b = static_cast<unsigned char>(x >> 56);
    }
  }
  std::string out;
  for (unsigned char b : raw) out.push_back(kNameChars[b % kNameChars.size()]);
  return out;
}

// The longest name the folder takes (255 where it cannot be asked).
std::size_t name_limit(const std::filesystem::path& folder) {
  const long n = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  return n > 0 ? static_cast<std::size_t>(n) : 255;
}

// `name` cut to at most `max` bytes, never inside a UTF-8 sequence.
std::string cut_name(const std::string& name, std::size_t max) {
  if (name.size() <= max) return name;
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

}  // namespace

SiblingTemp create_sibling_temp(const std::filesystem::path& target, unsigned mode) {
  const std::filesystem::path folder = target.parent_path();
  const std::string name = target.filename().string();
  // "." + name + "." + six characters + ".tmp"
  constexpr std::size_t kOverhead = 1 + 1 + kRandomChars + 4;
  const std::size_t limit = name_limit(folder);
  const std::string kept = limit > kOverhead ? cut_name(name, limit - kOverhead) : std::string();
  SiblingTemp out;
  for (int i = 0; i < kNameTries; ++i) {
    out.path = folder / ("." + kept + "." + random_chars() + ".tmp");
    out.fd = open_fd(out.path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (out.fd >= 0) {
      out.error = 0;
      return out;
    }
    out.error = errno;
    if (out.error != EEXIST) return out;
  }
  return out;
}

Result<TempDirectory> TempDirectory::create_held(std::string_view prefix) {
  auto made = create(prefix);
  if (!made) return made;
  const std::filesystem::path path = made->path();
  const int fd = open_fd(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0) return err(os_error_text(errno));
  // Locked before the marker is made: a sweeper acts only on folders with
  // the marker, so it never sees this one unlocked.
  if (::flock(fd, LOCK_EX) != 0) {
    const int e = errno;
    ::close(fd);
    return err(os_error_text(e));
  }
  const int marker = open_fd(path / kInUseMarker, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (marker < 0) {
    const int e = errno;
    ::close(fd);
    return err(os_error_text(e));
  }
  ::close(marker);
  made->lock_fd_ = fd;
  return made;
}

std::size_t remove_stale_temp_directories(std::string_view prefix) {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return 0;
  std::size_t removed = 0;
  for (const DirEntry& entry : list_directory(base).entries) {
    const std::string& name = entry.name;
    if (name.size() != prefix.size() + kRandomChars || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (entry.kind != EntryKind::Directory) continue;
    const std::filesystem::path path = base / name;
    const int fd = open_fd(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0) continue;
    struct stat dir_st {}, marker_st {};
    const bool ours = ::fstat(fd, &dir_st) == 0 && dir_st.st_uid == ::geteuid() &&
                      ::fstatat(fd, kInUseMarker, &marker_st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(marker_st.st_mode);
    // The lock is free only once its holder has ended (or removed the
    // folder itself): a folder whose process still works in it is skipped.
    if (ours && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && remove_tree(path) == 0) ++removed;
    ::close(fd);
  }
  return removed;
}

}  // namespace platform::fs
