#include "shell/context.h"

#include <cstdlib>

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
  auto b = base.begin();
  auto p = path.begin();
  for (; b != base.end(); ++b, ++p) {
    if (b->empty()) continue;
    if (p == path.end() || *p != *b) return false;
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

std::optional<fs::path> executable_path() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

std::optional<fs::path> resolve_resource_dir() {
  auto exe = executable_path();
  if (!exe) return std::nullopt;
  fs::path dir = exe->parent_path().parent_path() / "share" / "vorelle";
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return std::nullopt;
  return dir;
}

}  // namespace shell::context
