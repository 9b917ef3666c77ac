#include "utils/atomic_write.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs.h"

namespace utils::atomic_write {

namespace {

using platform::err;
using platform::fs::os_error_text;

// The parent in the sense of "everything before the last component": none for
// an empty path or the root, the empty path for a bare file name.
bool parent_of(const std::string& path, std::string& parent) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty() || p == "/") return false;
  auto slash = p.find_last_of('/');
  if (slash == std::string::npos) {
    parent.clear();
    return true;
  }
  std::size_t end = slash;
  while (end > 0 && p[end - 1] == '/') --end;
  parent = end == 0 ? "/" : p.substr(0, end);
  return true;
}

// Removes the temporary file of a write that did not complete.
platform::Result<void> give_up(const std::filesystem::path& tmp, std::string text) {
  ::unlink(tmp.c_str());
  return err(std::move(text));
}

}  // namespace

platform::Result<void> atomic_write_with(const std::filesystem::path& path, const std::function<int(int fd)>& fill,
                                         Target target) {
  std::string parent;
  if (!parent_of(path.string(), parent)) return err("Invalid path (no parent): " + path.string());
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return err("Create dir " + parent + ": " + os_error_text(ec.value()));
  }

  // What stands at the target now decides the new file's permission bits;
  // for a user's file, something that is no file is refused.
  struct stat old {};
  const bool exists = ::lstat(path.c_str(), &old) == 0;
  if (target == Target::RegularFile && exists && !S_ISREG(old.st_mode) && !S_ISLNK(old.st_mode))
    return err("Not a regular file: " + path.string());

  platform::fs::SiblingTemp tmp = platform::fs::create_sibling_temp(path);
  if (tmp.fd < 0) return err("Create temp file " + tmp.path.string() + ": " + os_error_text(tmp.error));
  int e = exists && S_ISREG(old.st_mode) && ::fchmod(tmp.fd, old.st_mode & 0777) != 0 ? errno : 0;
  if (e == 0) e = fill(tmp.fd);
  if (e != 0) {
    ::close(tmp.fd);
    return give_up(tmp.path, "Write temp file " + tmp.path.string() + ": " + os_error_text(e));
  }
  if (::fsync(tmp.fd) != 0) {
    e = errno;
    ::close(tmp.fd);
    return give_up(tmp.path, "Sync temp file " + tmp.path.string() + ": " + os_error_text(e));
  }
  ::close(tmp.fd);
  if (::rename(tmp.path.c_str(), path.c_str()) != 0) {
    e = errno;
    return give_up(tmp.path, "Rename " + tmp.path.string() + " -> " + path.string() + ": " + os_error_text(e));
  }
  return {};
}

platform::Result<void> atomic_write(const std::filesystem::path& path, std::string_view bytes) {
  return atomic_write_with(path, [bytes](int fd) { return platform::fs::write_all(fd, bytes); });
}

platform::Result<void> replace_user_file(const std::filesystem::path& path, std::string_view bytes) {
  return replace_user_file(path, [bytes](int fd) { return platform::fs::write_all(fd, bytes); });
}

platform::Result<void> replace_user_file(const std::filesystem::path& path, const std::function<int(int fd)>& fill) {
  return atomic_write_with(path, fill, Target::RegularFile);
}

}  // namespace utils::atomic_write
