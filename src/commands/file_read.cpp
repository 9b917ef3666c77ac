#include "commands/file_read.h"

#include <filesystem>
#include <string_view>

#include "platform/base64.h"
#include "platform/fs.h"
#include "utils/path_security.h"
#include "vector_db/read_roots.h"

namespace commands {

using platform::err;
using platform::Result;

namespace {

// The checks resolved every link, so a link met at the last component now
// was put there after them and is refused; the size is checked again on the
// open file for the same reason.
Result<std::string> read_checked(const Result<std::filesystem::path>& checked, std::uint64_t max_bytes,
                                 std::string_view context) {
  if (!checked) return checked.take_error();
  auto bytes = platform::fs::read_regular_file(*checked, max_bytes, platform::fs::FinalLink::Refuse);
  if (!bytes) return err(std::string(context) + bytes.error());
  return platform::base64::encode(*bytes);
}

}  // namespace

// Any size: what the front end reads from the data folders is its own.
Result<std::string> read_file_as_base64(std::string path) {
  return read_checked(vector_db::canonicalize_allowed_read_path(path), platform::fs::kNoSizeLimit,
                      "Failed to read file: ");
}

Result<std::string> read_user_picked_image_as_base64(std::string path) {
  return read_checked(utils::path_security::validate_user_picked_image_path(path),
                      utils::path_security::kMaxPickedImageBytes, "Failed to read image: ");
}

}  // namespace commands
