#include "platform/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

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

Result<Metadata> metadata(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return err(os_error_text(errno));
  Metadata m;
  m.regular = S_ISREG(st.st_mode);
  m.directory = S_ISDIR(st.st_mode);
  m.size = static_cast<std::uint64_t>(st.st_size);
  return m;
}

bool metadata_readable(const std::filesystem::path& path) { return metadata(path).ok(); }

namespace {

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                      FinalLink link) {
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (link == FinalLink::Refuse) flags |= O_NOFOLLOW;
  Fd f{::open(path.c_str(), flags)};
  if (f.fd < 0) return err(os_error_text(errno));
  struct stat st;
  if (::fstat(f.fd, &st) != 0) return err(os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return err(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return err("not a regular file");
  const std::string too_large = "file is larger than " + std::to_string(max_bytes) + " bytes";
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > max_bytes) return err(too_large);
  std::string data;
  try {
    data.reserve(static_cast<std::size_t>(size));
    // The size is read again as the bytes come: a file that grows (or one of
    // the kernel's, which report no size) still stops at the limit.
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(f.fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        return err(os_error_text(errno));
      }
      if (n == 0) break;
      if (static_cast<std::uint64_t>(n) > max_bytes - data.size()) return err(too_large);
      data.append(buf, static_cast<std::size_t>(n));
    }
  } catch (const std::length_error&) {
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

Result<void> write_file_in_place(const std::filesystem::path& path, std::string_view bytes) {
  Fd f{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
  if (f.fd < 0) return err(os_error_text(errno));
  if (int code = write_all(f.fd, bytes)) return err(os_error_text(code));
  const int fd = f.fd;
  f.fd = -1;
  if (::close(fd) != 0) return err(os_error_text(errno));
  return {};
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
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
      ++i;
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace platform::fs
