#pragma once
// The folders the generic file read may reach: the application data
// directory and every library's folders.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"

namespace vector_db {

// The folders of the paper libraries that the generic read may reach, in
// the order of the library listing, already free of nesting: each library's
// recorded root folder (when absolute) and its data folder.
std::vector<std::filesystem::path> gather_library_read_roots();

// The generic read check: the canonical path of an existing file under the
// application data directory or a library folder.
platform::Result<std::filesystem::path> canonicalize_allowed_read_path(const std::string& path_text);

}  // namespace vector_db
