/*
 * Reads, copies, opens and removes files through POSIX calls, turning failures into errno values
 * or into texts with the error number. Whole-file reads build on one opener that checks the file's
 * type on the descriptor it has just opened, and text reads add a UTF-8 check on top. Opening and
 * recursive removal first ask a process-wide test seam whether a failure is planted for the path.
 * Descriptors and temporary folders belong to movable, non-copyable objects that release them in
 * their destructors.
 */
#include "platform/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "platform/test_seam.h"
#include "platform/text.h"

namespace platform::fs {

std::string os_error_text(int code) {
  char buf[256];
  // GNU strerror_r returns the text (possibly a static string).
  const char* text = strerror_r(code, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

std::string os_error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

int write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // A write may take fewer bytes than offered: if 4 of 10 are accepted, p moves on by 4 and the
    // next call offers the other 6.
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

int copy_all(int from, int to) {
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(from, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    if (int e = write_all(to, std::string_view(buf, static_cast<std::size_t>(n)))) return e;
  }
}

namespace {

// The failure a test set for one path (see testing::ScopedPathFailure).
struct PathFailure {
  std::filesystem::path path;
  int error = 0;
  testing::ScopedPathFailure::Scope scope = testing::ScopedPathFailure::Scope::Exactly;
};

TestSeam<PathFailure>& path_failure() {
  // The seam is never deleted, so an object destroyed late, at program exit, can still call
  // remove_tree.
  static auto* seam = new TestSeam<PathFailure>();
  return *seam;
}

int failure_for(const std::filesystem::path& path) {
  return path_failure().visit(
      [&](const PathFailure& f) {
        using Scope = testing::ScopedPathFailure::Scope;
        bool hit = false;
        switch (f.scope) {
          case Scope::Exactly: hit = f.path == path; break;
          // Matches direct children only: for the folder a, a/b is hit and a/b/c is not.
          case Scope::Inside: hit = f.path == path.parent_path(); break;
          case Scope::TemporaryOf: {
            const std::string name = path.filename().string();
            // For the target d/x this matches names such as d/.x.Ab12Cd.tmp.
            hit = f.path.parent_path() == path.parent_path() &&
                  name.starts_with("." + f.path.filename().string() + ".") && name.ends_with(".tmp");
            break;
          }
        }
        return hit ? f.error : 0;
      },
      0);
}

}  // namespace

int open_fd(const std::filesystem::path& path, int flags, unsigned mode) {
  // Sets errno as open(2) would, since callers read it after a -1.
  if (int e = failure_for(path)) {
    errno = e;
    return -1;
  }
  return ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
}

int remove_tree(const std::filesystem::path& path) {
  if (int e = failure_for(path)) return e;
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  return ec.value();
}

Result<TempDirectory> TempDirectory::create(std::string_view prefix) {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return err(os_error_text(ec));
  std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp writes the six characters into the string's own buffer, so `pattern` holds the real
  // name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) return err(os_error_text(errno));
  return TempDirectory(std::filesystem::path(pattern), -1);
}

TempDirectory::~TempDirectory() {
  // A moved-from object has an empty path and a lock_fd_ of -1, so it removes and closes nothing.
  if (!path_.empty()) remove_tree(path_);
  // The lock goes only after the folder: a sweeper never finds it unlocked
  // while it still holds what this process wrote.
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

namespace testing {

ScopedPathFailure::ScopedPathFailure(std::filesystem::path path, int error, Scope scope) {
  path_failure().set({std::move(path), error, scope});
}

ScopedPathFailure::~ScopedPathFailure() { path_failure().clear(); }

}  // namespace testing

namespace {

Metadata from_stat(const struct stat& st) {
  Metadata m;
  m.regular = S_ISREG(st.st_mode);
  m.directory = S_ISDIR(st.st_mode);
  m.size = static_cast<std::uint64_t>(st.st_size);
  m.mtime_sec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  m.mtime_nsec = st.st_mtim.tv_nsec;
  m.device = static_cast<std::uint64_t>(st.st_dev);
  m.inode = static_cast<std::uint64_t>(st.st_ino);
  return m;
}

}  // namespace

Result<Metadata> metadata(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return err(os_error_text(errno));
  return from_stat(st);
}

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    // The descriptor held so far is closed first, and the source is set to -1 below, so that just
    // one object closes the descriptor that moved.
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    meta_ = o.meta_;
    o.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Result<File> open_regular_file(const std::filesystem::path& path, FinalLink link) {
  // O_NONBLOCK lets the open of a FIFO without a writer return at once, so that the type check
  // below can refuse it. O_NOCTTY keeps a terminal from becoming the controlling one.
  int flags = O_RDONLY | O_NOCTTY | O_NONBLOCK;
  if (link == FinalLink::Refuse) flags |= O_NOFOLLOW;
  const int fd = open_fd(path, flags);
  if (fd < 0) return err(os_error_text(errno));
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // close may change errno, so the cause is saved first.
    const int e = errno;
    ::close(fd);
    return err(os_error_text(e));
  }
  // From here the File owns the descriptor, and the two refusals below close it simply by
  // returning.
  File f(fd, from_stat(st));
  if (f.metadata().directory) return err(os_error_text(EISDIR));
  if (!f.metadata().regular) return err("not a regular file");
  return f;
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                      FinalLink link) {
  auto f = open_regular_file(path, link);
  if (!f) return f.take_error();
  const std::string too_large = "file is larger than " + std::to_string(max_bytes) + " bytes";
  const std::uint64_t size = f->metadata().size;
  // Turns away a file that reports too large a size before memory is reserved or a byte is read.
  if (size > max_bytes) return err(too_large);
  std::string data;
  try {
    data.reserve(static_cast<std::size_t>(size));
    // The size is read again as the bytes come: a file that grows (or one of
    // the kernel's, which report no size) still stops at the limit.
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(f->fd(), buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        return err(os_error_text(errno));
      }
      if (n == 0) break;
      // data.size() never exceeds max_bytes, so the subtraction cannot wrap, while a sum could
      // near the top of the range. With a limit of 10 and 8 bytes held, 2 more pass and 3 fail.
      if (static_cast<std::uint64_t>(n) > max_bytes - data.size()) return err(too_large);
      data.append(buf, static_cast<std::size_t>(n));
    }
  } catch (const std::length_error&) {
    // reserve throws length_error for a size beyond what a string can hold, which a huge limit
    // lets through; it is reported like exhausted memory.
    return err(os_error_text(ENOMEM));
  } catch (const std::bad_alloc&) {
    return err(os_error_text(ENOMEM));
  }
  return data;
}

Result<std::string> read_text_file(const std::filesystem::path& path, std::uint64_t max_bytes, FinalLink link) {
  auto data = read_regular_file(path, max_bytes, link);
  if (data && !platform::text::is_valid_utf8(*data)) return err("stream did not contain valid UTF-8");
  return data;
}

std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  std::size_t i = 0;
  char buf[16];
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\0': out += "\\0"; break;
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        default:
          if (c < 0x20 || c == 0x7f) {
            std::snprintf(buf, sizeof buf, "\\u{%x}", c);
            out += buf;
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    // Multi-byte: copy a valid sequence (escaping C1 controls), else \xNN.
    const platform::text::Utf8Char ch = platform::text::decode_char(s, i);
    if (ch.valid) {
      if (ch.cp <= 0x9f) {
        std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(ch.cp));
        out += buf;
      } else {
        out.append(s.substr(i, ch.len));
      }
      i += ch.len;
    } else {
      // Only one byte is consumed, so decoding starts again at the very next one: a lone FF byte
      // becomes \xFF.
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
      ++i;
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace platform::fs
