#pragma once
// Checks for paths that arrive from the front end as untrusted text: the
// generic read (only under given folders; vector_db/read_roots names them), exports (absolute, outside sensitive locations) and user-picked
// images (known types, at most 25 MiB).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace utils::path_security {

inline constexpr std::uint64_t kMaxPickedImageBytes = 26'214'400;  // 25 MiB
inline constexpr std::size_t kMaxPathComponentBytes = 255;          // a file name's limit

// The one check of a name from a caller (a document id, a library name, an
// asset name) before it becomes one component of a path: not empty, at most
// 255 bytes, valid UTF-8, not "." and holding no "..", no "/" or "\\", no
// control character (U+0000 to U+001F and U+007F to U+009F: a NUL would end
// the name early on its way to the system) and no bidirectional control
// (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), which would
// make a name look like another.
bool is_safe_path_component(std::string_view name);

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
// the canonical parent joined with the final name of a new one. A symbolic
// link as the last component is followed first, also when what it names does
// not exist yet, so the sensitive-location test judges where the write would
// land ("Failed to resolve path {path}: {cause}" for a loop).
platform::Result<std::filesystem::path> validate_user_export_path(const std::string& path_text);

// The canonical path of a readable image file of a known type, at most 25 MiB.
platform::Result<std::filesystem::path> validate_user_picked_image_path(const std::string& path_text);

}  // namespace utils::path_security
