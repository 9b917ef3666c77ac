#pragma once
// Reading files the front end names, as base64 text, after the path checks.

#include <string>

#include "platform/result.h"

namespace commands {

// A file under the application data directory or a library folder.
platform::Result<std::string> read_file_as_base64(std::string path);

// An image file the user picked anywhere on disk (known types, at most 25 MiB).
platform::Result<std::string> read_user_picked_image_as_base64(std::string path);

}  // namespace commands
