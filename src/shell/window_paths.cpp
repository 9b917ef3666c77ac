/*
 * Turns folder numbers and path texts into POSIX path texts. A folder number goes through
 * base_directory to the XDG lookups, the application context or TMPDIR, and resolve_directory puts
 * a checked relative path below the result. Of the text operations, resolve, normalize and join
 * end in normalize_text, which applies `..`, while dirname, extname and basename use components,
 * which keeps `..` as a part. No state is kept between calls, but resolve may need the working
 * folder.
 */
#include "shell/window_paths.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/xdg_dirs.h"
#include "shell/context.h"

namespace shell::window::paths {

namespace fs = std::filesystem;
using platform::err;
using platform::Result;
using platform::xdg::UserDir;

namespace {

// The components of a path: the root, then its segments without empty ones
// and without "." (but one at the very start of a relative path).
struct Components {
  bool root = false;
  std::vector<std::string_view> parts;
};

// `/a//./b/` gives the root and the parts a and b, while `./a` keeps its leading `.` as a part.
// The parts are views into p, which must outlive them.
Components components(std::string_view p) {
  Components c;
  c.root = !p.empty() && p.front() == '/';
  std::size_t i = 0;
  while (i <= p.size()) {
    const std::size_t end = std::min(p.find('/', i), p.size());
    const std::string_view part = p.substr(i, end - i);
    if (!part.empty() && (part != "." || (i == 0 && !c.root))) c.parts.push_back(part);
    i = end + 1;
  }
  return c;
}

// The last component when it is a name (not ".", ".." or the root).
std::optional<std::string_view> file_name(std::string_view p) {
  // A trailing slash does not hide the name: `a/b/` gives b. The returned view points into p.
  const Components c = components(p);
  if (c.parts.empty()) return std::nullopt;
  const std::string_view last = c.parts.back();
  if (last == "." || last == "..") return std::nullopt;
  return last;
}

Result<fs::path> app_folder(Result<fs::path> base) {
  if (!base) return base;
  return *base / std::string(context::kIdentifier);
}

// A TMPDIR that is unset, empty or relative gives `/tmp`, so the answer does not depend on the
// working folder.
Result<fs::path> temp_dir() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp != nullptr && *tmp == '/') return fs::path(tmp);
  return fs::path("/tmp");
}

Result<fs::path> base_directory(std::uint32_t directory) {
  using B = BaseDirectory;
  // The enum's underlying type is fixed, so the cast is defined for any 32-bit number; 0 or 24
  // matches no case and reaches the error below.
  switch (static_cast<B>(directory)) {
    case B::Audio: return platform::xdg::user_dir(UserDir::Music);
    case B::Cache: return platform::xdg::cache_home();
    case B::Config: return platform::xdg::config_home();
    case B::Data:
    case B::LocalData: return platform::xdg::data_home();
    case B::Document: return platform::xdg::user_dir(UserDir::Documents);
    case B::Download: return platform::xdg::user_dir(UserDir::Download);
    case B::Picture: return platform::xdg::user_dir(UserDir::Pictures);
    case B::Public: return platform::xdg::user_dir(UserDir::PublicShare);
    case B::Video: return platform::xdg::user_dir(UserDir::Videos);
    case B::Resource:
      if (auto dir = context::resolve_resource_dir()) return *dir;
      return err("this build has no resource folder");
    case B::Temp: return temp_dir();
    case B::AppConfig: return app_folder(platform::xdg::config_home());
    // The back end keeps its data in the configuration folder's own folder.
    case B::AppData: return context::resolve_app_data_dir();
    case B::AppLocalData: return app_folder(platform::xdg::data_home());
    case B::AppCache: return app_folder(platform::xdg::cache_home());
    // Where the application's log (logs/app.log) is written.
    case B::AppLog: {
      auto data = context::resolve_app_data_dir();
      if (!data) return data;
      return *data / "logs";
    }
    case B::Desktop: return platform::xdg::user_dir(UserDir::Desktop);
    case B::Executable: return platform::xdg::bin_home();
    case B::Font: {
      auto data = platform::xdg::data_home();
      if (!data) return data;
      return *data / "fonts";
    }
    case B::Home: return platform::xdg::home_dir();
    case B::Runtime: return platform::xdg::runtime_dir();
    case B::Template: return platform::xdg::user_dir(UserDir::Templates);
  }
  return err("unknown directory " + std::to_string(directory) + ": expected a number from 1 to 23");
}

// Keeps a stack of segments, from which `..` takes the last name. `/a/../../b/` pushes a, takes it
// off, ignores the second `..` at the root, pushes b and gives `/b/`.
std::string normalize_text(std::string_view p) {
  if (p.empty()) return ".";
  const bool absolute = p.front() == '/';
  const bool trailing = p.back() == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i <= p.size()) {
    const std::size_t end = std::min(p.find('/', i), p.size());
    const std::string_view part = p.substr(i, end - i);
    i = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A `..` already on the stack cannot be taken off: `../..` must climb two levels, so the
      // second one is pushed as well.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  // Comes before the trailing slash is put back, so `a/../` becomes `./` and not `/`, which would
  // be the root.
  if (out.empty()) out = ".";
  if (trailing && out.back() != '/') out += '/';
  return out;
}

}  // namespace

Result<std::string> resolve_directory(std::uint32_t directory, std::optional<std::string> path) {
  auto base = base_directory(directory);
  if (!base) return base.take_error();
  if (!path || path->empty()) return base->string();
  // The `/` operator of fs::path drops its left side when the right side is absolute, so such a
  // path would replace the folder.
  if (path->front() == '/') return err("the path `" + *path + "` must be relative to the folder");
  // Whole components are compared, so `a..b` passes while `a/../b` is refused, even though it
  // would end inside the folder.
  for (std::string_view part : components(*path).parts) {
    if (part == "..") return err("the path `" + *path + "` must not step out of the folder with `..`");
  }
  return (*base / *path).string();
}

Result<std::string> resolve(std::vector<std::string> paths) {
  std::string joined;
  bool absolute = false;
  // Goes from the last segment back to an absolute one: `/a`, `b`, `/c`, `d` gives `/c/d`, and the
  // first two are not looked at.
  for (auto it = paths.rbegin(); it != paths.rend() && !absolute; ++it) {
    if (it->empty()) continue;
    joined = joined.empty() ? *it : *it + "/" + joined;
    absolute = it->front() == '/';
  }
  if (!absolute) {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) return err("Failed to resolve the path: the working folder is unknown");
    joined = joined.empty() ? cwd.string() : cwd.string() + "/" + joined;
  }
  std::string out = normalize_text(joined);
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

Result<std::string> normalize(std::string path) { return normalize_text(path); }

Result<std::string> join(std::vector<std::string> paths) {
  std::string joined;
  for (const std::string& p : paths) {
    if (p.empty()) continue;
    // A later segment with a leading slash does not start over as in resolve: `b` and `/c` give
    // `b//c`, normalized to `b/c`.
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  return normalize_text(joined);
}

Result<std::string> dirname(std::string path) {
  const Components c = components(path);
  if (c.parts.empty()) return err("the path `" + path + "` has no parent folder");
  std::string out = c.root ? "/" : "";
  // Leaves out the last part and applies no `..`: `/a/b/` gives `/a`, and `a/..` gives `a`.
  for (std::size_t k = 0; k + 1 < c.parts.size(); ++k) {
    if (k > 0) out += '/';
    out += c.parts[k];
  }
  return out;
}

Result<std::string> extname(std::string path) {
  const auto name = file_name(path);
  // The last dot counts: `x.tar.gz` gives `gz`, `x.` gives an empty extension, and `.bashrc`, with
  // its dot at 0, is an error.
  const std::size_t dot = name ? name->rfind('.') : std::string_view::npos;
  if (dot == std::string_view::npos || dot == 0) return err("the path `" + path + "` has no extension");
  return std::string(name->substr(dot + 1));
}

Result<std::string> basename(std::string path, std::optional<std::string> ext) {
  const auto name = file_name(path);
  if (!name) return err("the path `" + path + "` has no base name");
  std::string_view out = *name;
  // The strict size test keeps a name that is nothing but ext: `.txt` stays `.txt`, while `a.txt`
  // becomes `a`.
  if (ext && !ext->empty() && out.size() > ext->size() && out.ends_with(*ext)) out.remove_suffix(ext->size());
  return std::string(out);
}

Result<bool> is_absolute(std::string path) { return !path.empty() && path.front() == '/'; }

}  // namespace shell::window::paths
