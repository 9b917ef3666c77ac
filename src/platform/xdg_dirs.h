#pragma once
// The user's folders by the desktop's conventions: the base folders of the
// environment ($XDG_CONFIG_HOME, $XDG_DATA_HOME, $XDG_CACHE_HOME,
// $XDG_RUNTIME_DIR, $XDG_BIN_HOME, each taken only when it is an absolute
// path) and the user folders the user configured in user-dirs.dirs
// (Documents, Downloads, Desktop, Pictures, ...).

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/result.h"

namespace platform::xdg {

// The home folder: $HOME; "HOME is not set" when it is missing or empty.
Result<std::filesystem::path> home_dir();

// $XDG_CONFIG_HOME, else home/.config.
Result<std::filesystem::path> config_home();
// $XDG_DATA_HOME, else home/.local/share.
Result<std::filesystem::path> data_home();
// $XDG_CACHE_HOME, else home/.cache.
Result<std::filesystem::path> cache_home();
// $XDG_BIN_HOME, else home/.local/bin.
Result<std::filesystem::path> bin_home();
// $XDG_RUNTIME_DIR; "XDG_RUNTIME_DIR is not set" when it is missing or not absolute.
Result<std::filesystem::path> runtime_dir();

enum class UserDir { Desktop, Documents, Download, Music, Pictures, PublicShare, Templates, Videos };

// The key of user-dirs.dirs ("XDG_DOCUMENTS_DIR") and the conventional
// folder below home ("Documents").
std::string_view user_dir_key(UserDir dir);
std::string_view user_dir_folder(UserDir dir);

// The folder user-dirs.dirs (in the configuration folder above) names for
// `dir`; without an entry, home/{conventional folder} when that is a folder;
// else "no {conventional folder} folder". An entry that names the home
// folder itself means "none" for the desktop's tools and counts as absent.
Result<std::filesystem::path> user_dir(UserDir dir);

// The entry `key` of a user-dirs.dirs text: KEY="$HOME/rest" or KEY="/abs",
// with backslash escapes undone; the last such line wins, as when a shell
// sources the file. Nothing when missing or malformed, or when it names the
// home folder itself.
std::optional<std::filesystem::path> user_dirs_entry(std::string_view file_text, const std::filesystem::path& home,
                                                     std::string_view key);

}  // namespace platform::xdg
