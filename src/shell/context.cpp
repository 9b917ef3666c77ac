/*
 * Decides which URLs and paths may be opened and works out the application's folders. Both checks
 * read their lists from one shared AppContext and refuse whatever matches no entry. The path check
 * turns each entry into a real folder, then compares resolved paths part by part. Folder functions
 * report failure through their return value, and the path check skips such an entry.
 */
#include "shell/context.h"

#include <cstdlib>
#include <string>

#include "platform/fs.h"
#include "platform/xdg_dirs.h"

namespace shell::context {

namespace fs = std::filesystem;

const AppContext& app_context() {
  // Never deleted, so the reference stays usable even while other statics are destroyed at exit.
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
      // A mismatch lets the last star take one more character and retries from there. With "*ab"
      // on "aab", 'b' fails against the second 'a', so mark moves to 1 and "ab" then matches.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Compares whole parts, so /home/ab is not under /home/a, while a folder is under itself. Purely
// lexical: both paths must be resolved beforehand.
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

platform::Result<fs::path> resolve_scope_folder(std::string_view variable) {
  using platform::xdg::UserDir;
  if (variable == "$HOME") return resolve_home_dir();
  if (variable == "$DOCUMENT") return platform::xdg::user_dir(UserDir::Documents);
  if (variable == "$DOWNLOAD") return platform::xdg::user_dir(UserDir::Download);
  if (variable == "$DESKTOP") return platform::xdg::user_dir(UserDir::Desktop);
  return platform::err("unknown folder " + std::string(variable));
}

bool path_in_scope(const fs::path& path) {
  if (!path.is_absolute()) return false;
  std::error_code ec;
  // Links are followed first, so a link inside the home folder is judged by where it points.
  const fs::path resolved = fs::weakly_canonical(path, ec).lexically_normal();
  if (ec) return false;
  for (const std::string& entry : app_context().path_scope) {
    auto folder = resolve_scope_folder(entry);
    if (!folder || !folder->is_absolute()) continue;
    const fs::path base = fs::weakly_canonical(*folder, ec);
    if (ec) {
      ec.clear();
      continue;
    }
    if (under(resolved, base.lexically_normal())) return true;
  }
  return false;
}

platform::Result<fs::path> resolve_app_data_dir() {
  auto config = platform::xdg::config_home();
  if (!config) return platform::err("unknown path");
  return *config / std::string(kIdentifier);
}

platform::Result<fs::path> resolve_home_dir() { return platform::xdg::home_dir(); }

platform::Result<fs::path> resolve_documents_dir() { return platform::xdg::user_dir(platform::xdg::UserDir::Documents); }
platform::Result<fs::path> resolve_desktop_dir() { return platform::xdg::user_dir(platform::xdg::UserDir::Desktop); }

std::optional<fs::path> resolve_resource_dir() {
  auto exe = executable_path();
  if (!exe) return std::nullopt;
  // An executable at /opt/v/bin/app gives /opt/v/share/vorelle.
  fs::path dir = exe->parent_path().parent_path() / "share" / "vorelle";
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return std::nullopt;
  return dir;
}

}  // namespace shell::context
