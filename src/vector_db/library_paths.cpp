/*
 * Converts between file paths and the '/'-separated text stored relative to a library root, and
 * infers a root from a list of files. Both relative forms rest on path_below: one resolves paths
 * on disk first, so links are followed and the file must exist, while the lexical one works on the
 * text alone.
 */
#include "vector_db/library_paths.h"

#include "platform/fs.h"
#include "platform/text.h"

namespace vector_db::library_paths {

namespace fs = std::filesystem;

std::string path_to_text_lossy(const fs::path& p) { return platform::text::utf8_lossy(p.native()); }

// Compares whole components, so "/data/library/x" is not below "/data/lib" although the text
// begins alike. A file equal to the root gives an empty path, not nullopt.
std::optional<fs::path> path_below(const fs::path& root, const fs::path& file) {
  auto fit = file.begin();
  for (auto rit = root.begin(); rit != root.end(); ++rit) {
    // A trailing empty component (root written with a final "/") matches anything.
    if (rit->empty()) continue;
    if (fit == file.end() || *fit != *rit) return std::nullopt;
    ++fit;
  }
  fs::path rest;
  for (; fit != file.end(); ++fit) {
    // Skipping empty components keeps a final "/" out of the result.
    if (!fit->empty()) rest /= *fit;
  }
  return rest;
}

namespace {
std::string relative_text(const fs::path& rest) {
  return platform::text::replace_char(path_to_text_lossy(rest), '\\', '/');
}
}  // namespace

platform::Result<std::string> path_relative_to_root(const fs::path& root, const fs::path& file) {
  std::error_code ec;
  fs::path croot = fs::canonical(root, ec);
  if (ec) return platform::err("canonicalize root: " + platform::fs::os_error_text(ec));
  return path_relative_to_canonical_root(croot, file);
}

platform::Result<std::string> path_relative_to_canonical_root(const fs::path& canonical_root, const fs::path& file) {
  std::error_code ec;
  fs::path cfile = fs::canonical(file, ec);
  if (ec) return platform::err("canonicalize file " + path_to_text_lossy(file) + ": " + platform::fs::os_error_text(ec));
  auto rest = path_below(canonical_root, cfile);
  if (!rest) {
    return platform::err("File " + path_to_text_lossy(cfile) + " is not under library root " +
                         path_to_text_lossy(canonical_root));
  }
  std::string text = relative_text(*rest);
  if (text.empty()) return platform::err("Empty relative path (file is the root directory?)");
  return text;
}

std::optional<std::string> lexical_path_relative_to_root(const fs::path& root, const fs::path& file) {
  if (!root.is_absolute() || !file.is_absolute()) return std::nullopt;
  // Normalizing first resolves "..": "/lib/../etc/x" becomes "/etc/x" and is rejected under
  // "/lib".
  auto rest = path_below(root.lexically_normal(), file.lexically_normal());
  if (!rest || rest->empty()) return std::nullopt;
  return relative_text(*rest);
}

std::string resolve_stored_file_path(const std::optional<std::string>& root, const std::string& stored) {
  fs::path p(stored);
  // An absolute path, or any path when the root is absent or blank, comes back unchanged;
  // existence is not checked.
  if (p.is_absolute() || !root || platform::text::trim(*root).empty()) return stored;
  return path_to_text_lossy(fs::path(*root) / p);
}

platform::Result<fs::path> infer_library_root_from_file_paths(const std::vector<std::string>& paths) {
  if (paths.empty()) return platform::err("No file paths to infer library root");
  std::vector<fs::path> parents;
  for (const auto& p : paths) {
    std::error_code ec;
    fs::path c = fs::canonical(fs::path(p), ec);
    // Files that cannot be resolved are skipped; only when none is left does the call fail.
    if (ec) continue;
    // A bare root such as "/" stands as its own parent.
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
    // Cuts the prefix at the first difference: "/a/b/c" and "/a/b/d" leave "/a/b".
    common.resize(n);
  }
  fs::path shared;
  for (const auto& c : common) shared /= c;
  // "/a/b" and "/x" share only "/", too wide for a library root, so the first file's folder is
  // returned.
  if (shared.empty() || shared == shared.root_path()) return parents[0];
  return shared;
}

}  // namespace vector_db::library_paths
