#include "shell/context.h"

#include <cstdlib>
#include <string>

#include "platform/fs.h"
#include "platform/text.h"

namespace shell::context {

namespace fs = std::filesystem;

const AppContext& app_context() {
  static const AppContext* ctx = new AppContext();
  return *ctx;
}

namespace {

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative '*' matching with backtracking to the last star.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p, ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool under(const fs::path& path, const fs::path& base) {
  auto p = path.begin();
  for (const fs::path& part : base) {
    // The empty last part of a folder written with its trailing separator:
    // the path need not go on there (nor may its end be stepped past).
    if (part.empty()) continue;
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return true;
}

}  // namespace

bool url_in_scope(std::string_view url) {
  for (const std::string& pattern : app_context().url_scope)
    if (glob_match(pattern, url)) return true;
  return false;
}

bool path_in_scope(const fs::path& path) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0' || !path.is_absolute()) return false;
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(path, ec);
  if (ec) return false;
  fs::path home_path = fs::weakly_canonical(fs::path(home), ec);
  if (ec) return false;
  for (const std::string& entry : app_context().path_scope) {
    fs::path base = home_path / fs::path(entry.substr(std::string_view("$HOME").size())).relative_path();
    if (under(resolved.lexically_normal(), base.lexically_normal())) return true;
  }
  return false;
}

platform::Result<fs::path> resolve_app_data_dir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && *xdg != '\0' && fs::path(xdg).is_absolute()) {
    return fs::path(xdg) / std::string(kIdentifier);
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return platform::err("unknown path");
  return fs::path(home) / ".config" / std::string(kIdentifier);
}

platform::Result<fs::path> resolve_home_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return platform::err("HOME is not set");
  return fs::path(home);
}

namespace {

// The per-user configuration folder: $XDG_CONFIG_HOME when absolute, else home/.config.
std::optional<fs::path> user_config_dir(const fs::path& home) {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && *xdg != '\0' && fs::path(xdg).is_absolute()) return fs::path(xdg);
  return home / ".config";
}

// The value of KEY="..." in user-dirs.dirs: "$HOME/rest" or an absolute
// path, with backslash escapes undone; absent when missing, malformed or
// naming the home folder itself.
std::optional<fs::path> user_dirs_entry(const fs::path& home, std::string_view key) {
  auto config = user_config_dir(home);
  if (!config) return std::nullopt;
  // A settings file of a few lines; anything else in its place is not read.
  auto text = platform::fs::read_regular_file(*config / "user-dirs.dirs", 64 * 1024);
  if (!text) return std::nullopt;
  std::optional<fs::path> found;
  for (std::string_view line : platform::text::split_lines(*text)) {
    std::size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line[i] == '#') continue;
    std::string_view rest(line);
    rest.remove_prefix(i);
    if (rest.substr(0, key.size()) != key || rest.substr(key.size(), 2) != "=\"") continue;
    rest.remove_prefix(key.size() + 2);
    std::string value;
    bool closed = false;
    for (std::size_t k = 0; k < rest.size(); ++k) {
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
    std::optional<fs::path> p;
    if (value.rfind("$HOME", 0) == 0) {
      std::string tail = value.substr(5);
      if (!tail.empty() && tail[0] != '/') continue;
      std::size_t start = tail.find_first_not_of('/');
      if (start == std::string::npos) {
        found.reset();  // the home folder itself: no such folder
        continue;
      }
      p = home / tail.substr(start);
    } else if (!value.empty() && value[0] == '/') {
      p = fs::path(value);
    } else {
      continue;
    }
    found = p;  // a later line overrides an earlier one, as when the shell sources the file
  }
  return found;
}

platform::Result<fs::path> resolve_user_dir(std::string_view key, const char* fallback) {
  auto home = resolve_home_dir();
  if (!home) return home;
  if (auto entry = user_dirs_entry(*home, key)) return *entry;
  fs::path dir = *home / fallback;
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return dir;
  return platform::err(std::string("no ") + fallback + " folder");
}

}  // namespace

platform::Result<fs::path> resolve_documents_dir() { return resolve_user_dir("XDG_DOCUMENTS_DIR", "Documents"); }
platform::Result<fs::path> resolve_desktop_dir() { return resolve_user_dir("XDG_DESKTOP_DIR", "Desktop"); }

std::optional<fs::path> resolve_resource_dir() {
  auto exe = executable_path();
  if (!exe) return std::nullopt;
  fs::path dir = exe->parent_path().parent_path() / "share" / "vorelle";
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return std::nullopt;
  return dir;
}

}  // namespace shell::context
