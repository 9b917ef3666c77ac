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

// The same for a root already in canonical form (many files, one root).
platform::Result<std::string> path_relative_to_canonical_root(const std::filesystem::path& canonical_root,
                                                              const std::filesystem::path& file);

// The same without the file system, for a file that may no longer exist:
// both paths absolute, compared by components after lexical normalisation
// ("." and ".." folded, symbolic links not followed). Nothing when the file
// does not lie below the root or is the root itself.
std::optional<std::string> lexical_path_relative_to_root(const std::filesystem::path& root,
                                                         const std::filesystem::path& file);

// The components of `file` after those of `root`, when root's components are
// a leading part of file's (a trailing "/" of root ignored); empty when the
// two are equal. Compares the texts as given.
std::optional<std::filesystem::path> path_below(const std::filesystem::path& root,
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
