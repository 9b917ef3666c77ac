#pragma once
// Library-relative file paths: stored PDF paths are relative to the library
// root (with "/" between components) so a library folder can move.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace vector_db::library_paths {

// The file's path below the root, both canonicalised, backslashes as "/".
// "canonicalize root: {cause}", "canonicalize file {file}: {cause}",
// "File {file} is not under library root {root}",
// "Empty relative path (file is the root directory?)".
platform::Result<std::string> path_relative_to_root(const std::filesystem::path& root,
                                                    const std::filesystem::path& file);

// The stored path unchanged when it is absolute or there is no usable root,
// else the root joined with it. Never touches the file system.
std::string resolve_stored_file_path(const std::optional<std::string>& root,
                                     const std::string& stored);

// The deepest folder shared by the parents of the files that still exist (or
// the first such parent when they share only "/").
// "No file paths to infer library root",
// "Could not canonicalize any stored file path (files missing?)", "Empty parents".
platform::Result<std::filesystem::path> infer_library_root_from_file_paths(
    const std::vector<std::string>& paths);

// Path text with bytes that are not valid UTF-8 replaced by U+FFFD.
std::string path_to_text_lossy(const std::filesystem::path& p);

}  // namespace vector_db::library_paths
