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

Result<std::string> read_file_as_base64(std::string path) {
  auto checked = utils::path_security::canonicalize_allowed_read_path(path);
  if (!checked) return checked.take_error();
  auto bytes = platform::fs::read_file(*checked);
  if (!bytes) return err("Failed to read file: " + bytes.error());
  return platform::base64::encode(*bytes);
}

Result<std::string> read_user_picked_image_as_base64(std::string path) {
  auto checked = utils::path_security::validate_user_picked_image_path(path);
  if (!checked) return checked.take_error();
  auto bytes = platform::fs::read_file(*checked);
  if (!bytes) return err("Failed to read image: " + bytes.error());
  return platform::base64::encode(*bytes);
}

}  // namespace commands
