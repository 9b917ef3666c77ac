/*
 * Turns path text from callers into canonical paths, or into an error message for the caller. The
 * three validators follow one order: trim the text, refuse an empty path or a ".." component,
 * resolve links, then judge the resolved path rather than the text. Containment is decided on
 * lists of components, so the way separators are written has no influence. No state is kept
 * between calls.
 */
#include "utils/path_security.h"

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <string_view>

#include "platform/fs.h"
#include "platform/text.h"
#include "platform/unicode.h"

namespace utils::path_security {

namespace fs = std::filesystem;
using platform::err;
using platform::Result;

namespace {

constexpr const char* kTraversal = "Path traversal is not allowed";

// The components of a path the way containment sees them: empty elements
// (repeated or trailing separators) drop out, and so does every "." except a
// leading one.
std::vector<std::string> components(const fs::path& p) {
  // "/a//b/./c/" becomes "/", "a", "b", "c". A leading "." is kept, so "./a" and "a" count as
  // different paths.
  std::vector<std::string> out;
  for (const fs::path& part : p) {
    std::string s = part.string();
    if (s.empty()) continue;
    if (s == "." && !out.empty()) continue;
    if (s.find_first_not_of('/') == std::string::npos) s = "/";  // "///" is the root too
    out.push_back(std::move(s));
  }
  return out;
}

// Compares whole elements, so "a..b" passes and "a/../b" does not. Callers must ask before
// resolving, because a canonical path no longer shows any "..".
bool has_parent_component(const fs::path& p) {
  for (const fs::path& part : p)
    if (part == "..") return true;
  return false;
}

bool same_path(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

fs::path trimmed_path(const std::string& text) { return fs::path(std::string(platform::text::trim(text))); }

}  // namespace

bool is_safe_path_component(std::string_view name) {
  // The search for ".." covers the whole name, so "a..b" is refused as well. UTF-8 is checked here
  // so that the loop below decodes valid text only.
  if (name.empty() || name.size() > kMaxPathComponentBytes || name == "." ||
      name.find("..") != std::string_view::npos || name.find_first_of("/\\") != std::string_view::npos ||
      !platform::text::is_valid_utf8(name)) {
    return false;
  }
  for (platform::text::CodePoint c : platform::text::CodePoints(name)) {
    const char32_t cp = c.cp;
    const bool control = cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
    const bool bidi = cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
                      (cp >= 0x2066 && cp <= 0x2069);
    if (control || bidi) return false;
  }
  return true;
}

Result<fs::path> canonicalize_existing(const fs::path& path) {
  struct FreeDeleter {
    void operator()(char* p) const { ::free(p); }
  };
  // With a null buffer realpath allocates the result itself, and that memory must go back through
  // free, not delete.
  std::unique_ptr<char, FreeDeleter> resolved(::realpath(path.c_str(), nullptr));
  if (!resolved) {
    return err("Failed to resolve path " + path.string() + ": " + platform::fs::os_error_text(errno));
  }
  return fs::path(resolved.get());
}

bool path_starts_with(const fs::path& path, const fs::path& base) {
  std::vector<std::string> p = components(path);
  std::vector<std::string> b = components(base);
  // The size test has to come first: std::equal reads as many elements from `p` as `b` holds. An
  // empty base has no components and matches every path.
  return b.size() <= p.size() && std::equal(b.begin(), b.end(), p.begin());
}

void push_unique_root(std::vector<fs::path>& roots, const fs::path& candidate) {
  for (const fs::path& r : roots) {
    if (same_path(r, candidate) || path_starts_with(candidate, r)) return;
  }
  // Reached only when no entry covers the candidate. With /a/b and /a/c in the list, adding /a
  // removes both and leaves /a alone. Paths are compared as given; links are not resolved here.
  roots.erase(std::remove_if(roots.begin(), roots.end(),
                             [&](const fs::path& r) { return path_starts_with(r, candidate); }),
              roots.end());
  roots.push_back(candidate);
}

Result<fs::path> canonicalize_read_path_under(const std::string& path_text, const std::vector<fs::path>& roots) {
  fs::path path = trimmed_path(path_text);
  if (path.empty()) return err("Path is empty");
  if (has_parent_component(path)) return err(kTraversal);
  auto canonical = canonicalize_existing(path);
  if (!canonical) return canonical.take_error();
  for (const fs::path& root : roots) {
    auto canonical_root = canonicalize_existing(root);
    // A root that cannot be resolved admits nothing and does not stop the others from being tried.
    // Roots are resolved like the path itself, since a root reached through a link would otherwise
    // never match a canonical path.
    if (!canonical_root) continue;
    if (path_starts_with(*canonical, *canonical_root)) return canonical;
  }
  return err("Read access denied for path outside app or library data: " + canonical->string());
}

bool is_sensitive_export_target(const fs::path& path) {
  // Entries must be lower case because the text is lowered before the search. They match anywhere
  // in it: "/etc/" also hits /home/u/etc/x, and "config.json" also hits "myconfig.json".
  static constexpr std::array<std::string_view, 8> kFragments = {
      "/.ssh",        "\\.ssh",  "/.gnupg", "/etc/", "\\windows\\system32",
      "/system/",     "/library/keychains", "config.json"};
  // Bytes that are not valid UTF-8 become U+FFFD; the lower case is the full
  // Unicode one (the Kelvin sign, for one, becomes "k").
  std::string text = platform::unicode::to_lower(path.string());
  return std::any_of(kFragments.begin(), kFragments.end(),
                     [&](std::string_view f) { return text.find(f) != std::string::npos; });
}

Result<fs::path> validate_user_export_path(const std::string& path_text) {
  fs::path path = trimmed_path(path_text);
  if (path.empty()) return err("Export path is empty");
  if (!path.is_absolute()) return err("Export path must be absolute");
  if (has_parent_component(path)) return err(kTraversal);

  fs::path target;
  if (platform::fs::metadata_readable(path)) {
    auto canonical = canonicalize_existing(path);
    if (!canonical) return canonical.take_error();
    target = std::move(canonical).value();
  } else {
    // A link as the last component that leads to nothing yet is followed to
    // where a write would land, so the checks below judge that place and
    // not the link's own harmless name.
    fs::path wanted = path;
    // Up to 40 links are followed; if the result is still a link, as in a loop, the call fails
    // with the ELOOP text. A name that does not exist is not a link and ends the loop.
    for (int hops = 0;; ++hops) {
      std::error_code ec;
      if (!fs::is_symlink(wanted, ec)) break;
      if (hops == 40) return err("Failed to resolve path " + path.string() + ": " + platform::fs::os_error_text(ELOOP));
      const fs::path next = fs::read_symlink(wanted, ec);
      if (ec) return err("Failed to resolve path " + path.string() + ": " + platform::fs::os_error_text(ec));
      // A relative link counts from the folder that holds it: /out/x.pdf pointing to ../new/y.pdf
      // becomes /out/../new/y.pdf, whose parent is resolved below.
      wanted = next.is_absolute() ? next : wanted.parent_path() / next;
    }
    // A new file: its folder must exist; the name is kept as given.
    std::vector<std::string> parts = components(wanted);
    // "/" alone has one component and so no file name. A final ".." can still turn up here,
    // because it may come from a link's target, which the earlier test did not see.
    if (parts.size() < 2 || parts.back() == "." || parts.back() == "..")
      return err("Invalid export path: " + path.string());
    fs::path parent;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) parent /= parts[i];
    auto canonical_parent = canonicalize_existing(parent);
    if (!canonical_parent) return canonical_parent.take_error();
    target = *canonical_parent / parts.back();
  }
  // Runs after both branches, on the resolved target, so a link with a plain name is judged by
  // where it leads.
  if (is_sensitive_export_target(target)) {
    return err("Export to this location is not allowed: " + target.string());
  }
  return target;
}

Result<fs::path> validate_user_picked_image_path(const std::string& path_text) {
  static constexpr std::array<std::string_view, 7> kImageExtensions = {
      "png", "jpg", "jpeg", "gif", "bmp", "webp", "heic"};

  fs::path path = trimmed_path(path_text);
  if (path.empty()) return err("Path is empty");
  if (!path.is_absolute()) return err("Image path must be absolute");
  if (has_parent_component(path)) return err(kTraversal);
  auto canonical = canonicalize_existing(path);
  if (!canonical) return canonical.take_error();

  auto kind = platform::fs::metadata(*canonical);
  if (!kind || !kind->regular) return err("Path is not a file: " + canonical->string());

  // The extension is what follows the last "." of the file name, unless that
  // dot starts the name (".png" has none).
  std::string name = canonical->filename().string();
  std::string extension;
  // Taken from the canonical name, so a link x.png to notes.txt is judged as "txt". Without a
  // usable extension the string stays empty, which is not in the list and is refused.
  if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
    std::string raw = name.substr(dot + 1);
    if (platform::text::is_valid_utf8(raw)) extension = platform::unicode::to_lower(raw);
  }
  if (std::find(kImageExtensions.begin(), kImageExtensions.end(), extension) ==
      kImageExtensions.end()) {
    return err("Unsupported image type: ." + extension);
  }

  if (is_sensitive_export_target(*canonical)) {
    return err("Read access denied for this path: " + canonical->string());
  }
  auto meta = platform::fs::metadata(*canonical);
  if (!meta) return err("Failed to read image metadata: " + meta.error());
  // A file of exactly 26,214,400 bytes still passes; the message divides that limit down to 25.
  if (meta->size > kMaxPickedImageBytes) {
    return err("Image file is too large (max " + std::to_string(kMaxPickedImageBytes / (1024 * 1024)) +
               " MB)");
  }
  return canonical;
}

}  // namespace utils::path_security
