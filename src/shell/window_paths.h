#pragma once
// The page's path service: the standard folders (by the numbers the page
// sends) and the path operations on texts. Paths are POSIX texts; nothing
// here touches the file system but the user's folder settings.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace shell::window::paths {

// The standard folders, by their numbers on the wire.
enum class BaseDirectory : std::uint32_t {
  Audio = 1,
  Cache,
  Config,
  Data,
  LocalData,
  Document,
  Download,
  Picture,
  Public,
  Video,
  Resource,
  Temp,
  AppConfig,
  AppData,
  AppLocalData,
  AppCache,
  AppLog,
  Desktop,
  Executable,
  Font,
  Home,
  Runtime,
  Template,
};

// The folder `directory` stands for: the user folders as user-dirs.dirs
// names them, the XDG base folders, the application's own folders below
// them (its data folder, where the back end keeps everything, is the
// configuration folder's, and its log folder is that folder's "logs"), the
// temporary folder and home. With `path`, that relative path below it; a
// path that is absolute or steps out with ".." is refused.
platform::Result<std::string> resolve_directory(std::uint32_t directory, std::optional<std::string> path);

// The segments joined from the right until one is absolute, below the
// working folder when none is; normalized, without a trailing "/".
platform::Result<std::string> resolve(std::vector<std::string> paths);

// "." and empty segments dropped and ".." applied to the segment before it
// (above "/" it stays "/"; a relative path keeps its leading ".."); a
// trailing "/" is kept; "" becomes ".".
platform::Result<std::string> normalize(std::string path);

// The non-empty segments joined with "/", normalized; "." when none is left.
platform::Result<std::string> join(std::vector<std::string> paths);

// The path without its last component ("" for a single relative one);
// an error for "/" and "".
platform::Result<std::string> dirname(std::string path);

// The text after the last "." of the last component; an error when that
// component has no "." but at its start, or is "..".
platform::Result<std::string> extname(std::string path);

// The last component, without `ext` when it ends with it (and is more than
// it); an error for "/", "" and a path ending in "..".
platform::Result<std::string> basename(std::string path, std::optional<std::string> ext);

platform::Result<bool> is_absolute(std::string path);

}  // namespace shell::window::paths
