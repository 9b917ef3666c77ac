#include "vector_db/library_paths.h"

#include "platform/fs.h"
#include "platform/text.h"

namespace vector_db::library_paths {

namespace fs = std::filesystem;

std::string path_to_text_lossy(const fs::path& p) { return platform::text::utf8_lossy(p.native()); }

platform::Result<std::string> path_relative_to_root(const fs::path& root, const fs::path& file) {
  std::error_code ec;
  fs::path croot = fs::canonical(root, ec);
  if (ec) return platform::err("canonicalize root: " + platform::fs::os_error_text(ec));
  fs::path cfile = fs::canonical(file, ec);
  if (ec) return platform::err("canonicalize file " + path_to_text_lossy(file) + ": " + platform::fs::os_error_text(ec));

  auto fit = cfile.begin();
  for (auto rit = croot.begin(); rit != croot.end(); ++rit, ++fit) {
    // A trailing empty component (root written with a final "/") matches anything.
    if (rit->empty()) continue;
    if (fit == cfile.end() || *fit != *rit) {
      return platform::err("File " + path_to_text_lossy(cfile) + " is not under library root " +
                           path_to_text_lossy(croot));
    }
  }
  fs::path rest;
  for (; fit != cfile.end(); ++fit) rest /= *fit;
  std::string text = platform::text::replace_char(path_to_text_lossy(rest), '\\', '/');
  if (text.empty()) return platform::err("Empty relative path (file is the root directory?)");
  return text;
}

std::string resolve_stored_file_path(const std::optional<std::string>& root, const std::string& stored) {
  fs::path p(stored);
  if (p.is_absolute() || !root || platform::text::trim(*root).empty()) return stored;
  return path_to_text_lossy(fs::path(*root) / p);
}

platform::Result<fs::path> infer_library_root_from_file_paths(const std::vector<std::string>& paths) {
  if (paths.empty()) return platform::err("No file paths to infer library root");
  std::vector<fs::path> parents;
  for (const auto& p : paths) {
    std::error_code ec;
    fs::path c = fs::canonical(fs::path(p), ec);
    if (ec) continue;
    fs::path parent = c.has_relative_path() ? c.parent_path() : c;
    parents.push_back(parent);
  }
  if (parents.empty()) return platform::err("Could not canonicalize any stored file path (files missing?)");

  std::vector<fs::path> common(parents[0].begin(), parents[0].end());
  for (std::size_t i = 1; i < parents.size(); ++i) {
    std::size_t n = 0;
    for (auto it = parents[i].begin(); it != parents[i].end() && n < common.size(); ++it, ++n) {
      if (*it != common[n]) break;
    }
    common.resize(n);
  }
  fs::path shared;
  for (const auto& c : common) shared /= c;
  if (shared.empty() || shared == shared.root_path()) return parents[0];
  return shared;
}

}  // namespace vector_db::library_paths
