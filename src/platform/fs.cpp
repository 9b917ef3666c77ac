#include "platform/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/test_seam.h"
#include "platform/text.h"

namespace platform::fs {

std::string os_error_text(int code) {
  char buf[256];
  // GNU strerror_r returns the text (possibly a static string).
  const char* text = strerror_r(code, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

int write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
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

namespace {

// The failure a test set for one path (see testing::ScopedPathFailure).
struct PathFailure {
  std::filesystem::path path;
  int error = 0;
};

TestSeam<PathFailure>& path_failure() {
  static auto* seam = new TestSeam<PathFailure>();
  return *seam;
}

int failure_for(const std::filesystem::path& path) {
  return path_failure().visit([&](const PathFailure& f) { return f.path == path ? f.error : 0; }, 0);
}

}  // namespace

int open_fd(const std::filesystem::path& path, int flags, unsigned mode) {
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

namespace testing {

ScopedPathFailure::ScopedPathFailure(std::filesystem::path path, int error) {
  path_failure().set({std::move(path), error});
}

ScopedPathFailure::~ScopedPathFailure() { path_failure().clear(); }

}  // namespace testing

Result<std::string> read_file(const std::filesystem::path& path) {
  int fd = open_fd(path, O_RDONLY);
  if (fd < 0) return err(os_error_text(errno));
  std::string data;
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return err(os_error_text(e));
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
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
    std::size_t len = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
    std::string_view seq = s.substr(i, len);
    if (len > 1 && seq.size() == len && platform::text::is_valid_utf8(seq)) {
      std::size_t n = 0;
      char32_t cp = platform::text::decode_at(seq, 0, &n);
      if (cp >= 0x80 && cp <= 0x9f) {
        std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
        out += buf;
      } else {
        out.append(seq);
      }
      i += len;
    } else {
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
      ++i;
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace platform::fs
