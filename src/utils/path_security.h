#pragma once
// Checks for paths that arrive from the front end as untrusted text: the
// generic read (only under given folders; vector_db/read_roots names them), exports (absolute, outside sensitive locations) and user-picked
// images (known types, at most 25 MiB).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"

namespace utils::path_security {

inline constexpr std::uint64_t kMaxPickedImageBytes = 26'214'400;  // 25 MiB

// The canonical form of an existing path (absolute, links resolved), or
// "Failed to resolve path {path}: {cause}".
platform::Result<std::filesystem::path> canonicalize_existing(const std::filesystem::path& path);

// Whether `path` lies under `base`, by whole components (a path lies under
// itself; /a/bc does not lie under /a/b). Repeated separators, inner "."
// components and a trailing separator do not count.
bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& base);

// Adds `candidate` to a list of folders kept free of duplicates and nesting:
// dropped when it equals or lies under an entry; otherwise entries under it
// are removed and it is appended.
void push_unique_root(std::vector<std::filesystem::path>& roots, const std::filesystem::path& candidate);

// The generic read check against a list of allowed folders: the canonical
// path of an existing file under one of them.
platform::Result<std::filesystem::path> canonicalize_read_path_under(const std::string& path_text,
                                                                     const std::vector<std::filesystem::path>& roots);

// Whether the path text, lower-cased, contains a sensitive-location fragment.
bool is_sensitive_export_target(const std::filesystem::path& path);

// The path an export writes to: the canonical path of an existing target, or
// the canonical parent joined with the final name of a new one.
platform::Result<std::filesystem::path> validate_user_export_path(const std::string& path_text);

// The canonical path of a readable image file of a known type, at most 25 MiB.
platform::Result<std::filesystem::path> validate_user_picked_image_path(const std::string& path_text);

}  // namespace utils::path_security
