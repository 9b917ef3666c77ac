// What an import needs of a library's files besides its rows: the identity
// of the database file and the lock that lets one import at a time in.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs.h"
#include "vector_db/library_paths.h"
#include "vector_db/storage.h"

namespace vector_db::storage {

using platform::err;
using platform::Result;

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::filesystem::path import_lock_path(const std::filesystem::path& db_path) { return db_path.native() + ".lock"; }

Result<std::optional<ImportLock>> ImportLock::try_acquire(const std::filesystem::path& db_path) {
  const std::filesystem::path file = import_lock_path(db_path);
  auto fail = [&](int e) {
    return err("Lock " + library_paths::path_to_text_lossy(file) + ": " + platform::fs::os_error_text(e));
  };
  int fd = platform::fs::open_fd(file, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail(errno);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    if (e == EINTR) continue;
    ::close(fd);
    if (e == EWOULDBLOCK) return std::optional<ImportLock>{};
    return fail(e);
  }
  return std::optional<ImportLock>(ImportLock(fd));
}

ImportLock& ImportLock::operator=(ImportLock&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

ImportLock::~ImportLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the descriptor lets go of the lock
}

}  // namespace vector_db::storage
