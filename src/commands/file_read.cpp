#include "commands/file_read.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "platform/base64.h"
#include "platform/fs.h"
#include "utils/path_security.h"

namespace commands {

using platform::err;
using platform::Result;

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The whole file, or the operating system's cause.
Result<std::string> read_all(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f) return err(platform::fs::os_error_text(errno));
  std::string data;
  std::error_code ec;
  if (auto size = std::filesystem::file_size(path, ec); !ec) data.reserve(size);
  char buf[65536];
  for (;;) {
    std::size_t n = std::fread(buf, 1, sizeof buf, f.get());
    data.append(buf, n);
    if (n < sizeof buf) {
      if (std::ferror(f.get())) return err(platform::fs::os_error_text(errno));
      break;
    }
  }
  return data;
}

}  // namespace

Result<std::string> read_file_as_base64(std::string path) {
  auto checked = utils::path_security::canonicalize_allowed_read_path(path);
  if (!checked) return checked.take_error();
  auto bytes = read_all(*checked);
  if (!bytes) return err("Failed to read file: " + bytes.error());
  return platform::base64::encode(*bytes);
}

Result<std::string> read_user_picked_image_as_base64(std::string path) {
  auto checked = utils::path_security::validate_user_picked_image_path(path);
  if (!checked) return checked.take_error();
  auto bytes = read_all(*checked);
  if (!bytes) return err("Failed to read image: " + bytes.error());
  return platform::base64::encode(*bytes);
}

}  // namespace commands
