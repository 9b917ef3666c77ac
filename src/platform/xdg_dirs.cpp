/*
 * Turns environment variables and the text of user-dirs.dirs into paths, creating no folders and
 * caching nothing. Most base folders go through base_dir, which needs HOME only when its variable
 * gives no absolute path. user_dir finds home first, then reads the settings file below
 * config_home, lets user_dirs_entry parse it, and otherwise tries the conventional folder.
 */
#include "platform/xdg_dirs.h"

#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/fs.h"
#include "platform/text.h"

namespace platform::xdg {

namespace fs = std::filesystem;

namespace {

// An environment variable that holds an absolute path.
std::optional<fs::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  // An empty value fails here too, as its first character is the terminator, so it counts as
  // unset.
  if (v == nullptr || *v != '/') return std::nullopt;
  return fs::path(v);
}

Result<fs::path> base_dir(const char* variable, const char* below_home) {
  if (auto v = absolute_env(variable)) return *v;
  auto home = home_dir();
  if (!home) return home;
  return *home / below_home;
}

struct UserDirName {
  std::string_view key, folder;
};

// Indexed by UserDir's value without a bounds check, so rows must keep the enum's order: Download
// is 2, the third row.
constexpr UserDirName kUserDirs[] = {
    {"XDG_DESKTOP_DIR", "Desktop"},     {"XDG_DOCUMENTS_DIR", "Documents"},     {"XDG_DOWNLOAD_DIR", "Downloads"},
    {"XDG_MUSIC_DIR", "Music"},         {"XDG_PICTURES_DIR", "Pictures"},       {"XDG_PUBLICSHARE_DIR", "Public"},
    {"XDG_TEMPLATES_DIR", "Templates"}, {"XDG_VIDEOS_DIR", "Videos"},
};

}  // namespace

Result<fs::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return err("HOME is not set");
  return fs::path(home);
}

Result<fs::path> config_home() { return base_dir("XDG_CONFIG_HOME", ".config"); }
Result<fs::path> data_home() { return base_dir("XDG_DATA_HOME", ".local/share"); }
Result<fs::path> cache_home() { return base_dir("XDG_CACHE_HOME", ".cache"); }
Result<fs::path> bin_home() { return base_dir("XDG_BIN_HOME", ".local/bin"); }

Result<fs::path> runtime_dir() {
  if (auto v = absolute_env("XDG_RUNTIME_DIR")) return *v;
  return err("XDG_RUNTIME_DIR is not set");
}

std::string_view user_dir_key(UserDir dir) { return kUserDirs[static_cast<int>(dir)].key; }
std::string_view user_dir_folder(UserDir dir) { return kUserDirs[static_cast<int>(dir)].folder; }

std::optional<fs::path> user_dirs_entry(std::string_view file_text, const fs::path& home, std::string_view key) {
  std::optional<fs::path> found;
  for (std::string_view line : platform::text::split_lines(file_text)) {
    const std::size_t i = line.find_first_not_of(" \t");
    if (i == std::string_view::npos || line[i] == '#') continue;
    std::string_view rest = line.substr(i);
    // A line shorter than the key fails the first test, so the second substr never starts past the
    // end, which would throw.
    if (rest.substr(0, key.size()) != key || rest.substr(key.size(), 2) != "=\"") continue;
    rest.remove_prefix(key.size() + 2);
    std::string value;
    bool closed = false;
    for (std::size_t k = 0; k < rest.size(); ++k) {
      // An escaped quote joins the value instead of closing it.
      if (rest[k] == '\\' && k + 1 < rest.size()) {
        value.push_back(rest[++k]);
      } else if (rest[k] == '"') {
        closed = true;
        break;
      } else {
        value.push_back(rest[k]);
      }
    }
    if (!closed) continue;
    if (value.starts_with("$HOME")) {
      const std::string tail = value.substr(5);
      // "$HOMEWORK/x" leaves "WORK/x", which is another variable; the line is skipped and an
      // earlier entry stands.
      if (!tail.empty() && tail[0] != '/') continue;
      // Leading slashes must go, because joining an absolute path would replace home:
      // "$HOME//Docs" gives "Docs".
      const std::size_t start = tail.find_first_not_of('/');
      if (start == std::string::npos) {
        found.reset();  // the home folder itself: no such folder
        continue;
      }
      found = home / tail.substr(start);
    } else if (!value.empty() && value[0] == '/') {
      found = fs::path(value);
    }
  }
  return found;
}

Result<fs::path> user_dir(UserDir dir) {
  auto home = home_dir();
  if (!home) return home;
  const UserDirName& name = kUserDirs[static_cast<int>(dir)];
  if (auto config = config_home()) {
    // A settings file of a few lines; anything else in its place is not read.
    if (auto text = platform::fs::read_regular_file(*config / "user-dirs.dirs", 64 * 1024)) {
      // A configured folder is returned without checking that it exists; only the fallback below
      // is checked.
      if (auto entry = user_dirs_entry(*text, *home, name.key)) return *entry;
    }
  }
  fs::path folder = *home / name.folder;
  std::error_code ec;
  // With an error code, a failed lookup yields false rather than an exception.
  if (fs::is_directory(folder, ec)) return folder;
  return err("no " + std::string(name.folder) + " folder");
}

}  // namespace platform::xdg
