#include "stories_db/document_assets.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/base64.h"
#include "platform/desktop.h"
#include "platform/fs.h"
#include "platform/image_codec.h"
#include "platform/json.h"
#include "platform/text.h"
#include "utils/path_security.h"
#include "vector_db/vector_db.h"

namespace stories_db::document_assets {

namespace fs = std::filesystem;
using platform::err;
using platform::Result;

namespace {

constexpr std::string_view kAssetsPrefix = "assets/";
constexpr const char* kInvalidRelativePath = "Invalid relative path; must be like assets/filename.png";
// Numbered names tried for one image before the save gives up: far more
// images of one name than a document holds, and a bound on the time a
// folder that refuses every name can take.
constexpr unsigned kMaxNameTries = 100000;

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

std::string os_cause(const std::error_code& ec) { return platform::fs::os_error_text(ec.value()); }

// The file name a relative path names (applied to the path as given): every
// leading "assets/" and then every leading "/" removed; refused when empty or
// when it could leave the folder.
Result<std::string> asset_file_name(std::string_view relative_path) {
  std::string_view name = relative_path;
  while (platform::text::starts_with(name, kAssetsPrefix)) name.remove_prefix(kAssetsPrefix.size());
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  if (name.empty() || contains(name, "..") || contains(name, "/") || contains(name, "\\")) {
    return err("Invalid asset path");
  }
  return std::string(name);
}

// The image file a relative path names, after the checks in their order.
Result<fs::path> checked_asset_path(std::string_view document_id, std::string_view relative_path) {
  if (auto r = validate_document_id(document_id); !r) return r.take_error();
  if (auto r = validate_relative_path(relative_path); !r) return r.take_error();
  auto dir = document_assets_dir(document_id);
  if (!dir) return dir.take_error();
  auto name = asset_file_name(relative_path);
  if (!name) return name.take_error();
  return *dir / *name;
}

// Stem and extension as the numbering uses them: "." and ".." name folders
// and have no stem (so the numbering falls back to "file"); a name whose only
// dot leads it is all stem; "a." has an empty extension.
std::pair<std::string_view, std::optional<std::string_view>> split_extension(std::string_view name) {
  if (name == "." || name == "..") return {std::string_view(), std::nullopt};
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// The n-th name tried for `cleaned` (n = 1 is the name itself; an empty name
// has none).
std::string candidate_name(std::string_view cleaned, unsigned n) {
  if (n == 1) return std::string(cleaned);
  auto [stem, ext] = split_extension(cleaned);
  std::string name(stem.empty() ? std::string_view("file") : stem);
  name += "_" + std::to_string(n);
  if (ext && !ext->empty()) name.append(".").append(*ext);
  return name;
}

// Writes `bytes` as a new file of `folder` under the first numbered name that
// can be created exclusively; answers the name. Anything already there (also
// a dangling link, which would otherwise be written through) moves the
// number on. `context` begins the error text.
Result<std::string> write_new_asset(const fs::path& folder, std::string_view cleaned, std::string_view bytes,
                                    std::string_view context) {
  for (unsigned n = 1; n <= kMaxNameTries; ++n) {
    std::string name = candidate_name(cleaned, n);
    if (name.empty()) continue;
    const fs::path path = folder / name;
    const int fd = platform::fs::open_fd(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return err(std::string(context) + platform::fs::os_error_text(errno));
    }
    int e = platform::fs::write_all(fd, bytes);
    if (::close(fd) != 0 && e == 0) e = errno;
    if (e != 0) {
      ::unlink(path.c_str());
      return err(std::string(context) + platform::fs::os_error_text(e));
    }
    return name;
  }
  return err(std::string(context) + platform::fs::os_error_text(EEXIST));
}

Result<void> create_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return err("Failed to create assets dir: " + os_cause(ec));
  return {};
}

Result<std::string> decode_base64_argument(std::string_view text) {
  auto bytes = platform::base64::decode(platform::text::trim(text));
  if (!bytes) return err("Invalid base64: " + bytes.error());
  return bytes;
}

}  // namespace

void write_json(std::string& out, const DocumentAssetItem& v) {
  platform::json::ObjectWriter(out).field("name", v.name).field("relative_path", v.relative_path).end();
}

Result<void> validate_document_id(std::string_view document_id) {
  if (!utils::path_security::is_safe_path_component(document_id)) return err("Invalid document id");
  return {};
}

Result<fs::path> document_assets_dir(std::string_view document_id) {
  if (auto r = validate_document_id(document_id); !r) return r.take_error();
  auto dir = app::require_app_data_dir();
  if (!dir) return dir.take_error();
  return *dir / "assets" / "images" / document_id;
}

Result<std::string> validate_relative_path(std::string_view relative_path) {
  std::string normal = platform::text::replace_char(relative_path, '\\', '/');
  const std::size_t start = normal.find_first_not_of('/');
  normal.erase(0, start == std::string::npos ? normal.size() : start);
  if (normal.empty() || contains(normal, "..") || !platform::text::starts_with(normal, kAssetsPrefix)) {
    return err(kInvalidRelativePath);
  }
  return normal;
}

std::string sanitize_filename(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    std::size_t len = 1;
    const char32_t cp = platform::text::decode_at(name, i, &len);
    const bool keep = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') ||
                      cp == '-' || cp == '.';
    // A dot right after a dot becomes "_": every reader of an image refuses
    // a name holding "..", so an image saved under one could never be read,
    // exported or deleted again.
    const bool second_dot = cp == '.' && !out.empty() && out.back() == '.';
    out += keep && !second_dot ? static_cast<char>(cp) : '_';
    i += len;
  }
  return out;
}

AssetDestination available_asset_destination(const fs::path& folder, std::string_view cleaned_name) {
  std::string name;
  for (unsigned n = 1; n <= kMaxNameTries; ++n) {
    name = candidate_name(cleaned_name, n);
    if (name.empty()) continue;
    fs::path path = folder / name;
    if (!platform::fs::metadata_readable(path)) break;
  }
  fs::path path = folder / name;
  return {std::move(name), std::move(path)};
}

Result<std::string> save_document_asset_bytes(std::string_view document_id, std::string_view requested_name,
                                              std::string_view bytes) {
  auto dir = document_assets_dir(document_id);
  if (!dir) return dir.take_error();
  if (auto r = create_dir(*dir); !r) return r.take_error();
  auto name = write_new_asset(*dir, sanitize_filename(requested_name), bytes, "Failed to write asset: ");
  if (!name) return name.take_error();
  return std::string(kAssetsPrefix) + *name;
}

Result<std::string> read_document_asset_bytes(std::string_view document_id, std::string_view relative_path) {
  auto path = checked_asset_path(document_id, relative_path);
  if (!path) return path.take_error();
  auto bytes = platform::fs::read_regular_file(*path, platform::fs::kNoSizeLimit);
  if (!bytes) return err("Failed to read asset: " + bytes.error());
  return bytes;
}

Result<void> copy_document_assets_to(std::string_view document_id, const fs::path& destination) {
  auto dir = document_assets_dir(document_id);
  if (!dir) return dir.take_error();
  if (!platform::fs::metadata_readable(*dir)) return {};
  const fs::path target = destination / "assets";
  if (auto r = create_dir(target); !r) return r;
  const platform::fs::DirListing listing = platform::fs::list_directory(*dir);
  if (listing.error != 0) return err("Failed to read assets: " + platform::fs::os_error_text(listing.error));
  for (const platform::fs::DirEntry& entry : listing.entries) {
    if (entry.read_error != 0) return err("Failed to read entry: " + platform::fs::os_error_text(entry.read_error));
    const fs::path source = *dir / entry.name;
    if (!platform::fs::is_regular_file_at(source)) continue;
    if (entry.name.empty()) return err("Invalid filename");
    std::error_code ec;
    fs::copy_file(source, target / entry.name, fs::copy_options::overwrite_existing, ec);
    if (ec) return err("Failed to copy " + platform::fs::debug_quote(source.string()) + ": " + os_cause(ec));
    // "_" is special in TeX, so sources often spell such a figure's name with
    // "-"; the alias lets both spellings resolve. A real file of the alias
    // name always wins.
    if (entry.name.find('_') == std::string::npos) continue;
    const fs::path alias = target / platform::text::replace_char(entry.name, '_', '-');
    if (fs::symlink_status(alias, ec).type() != fs::file_type::not_found) continue;
    ec.clear();
    fs::copy_file(source, alias, fs::copy_options::none, ec);
    if (ec) return err("Failed to copy asset alias " + platform::fs::debug_quote(alias.string()) + ": " + os_cause(ec));
  }
  return {};
}

Result<void> set_clipboard_image_bytes(std::string_view bytes) {
  auto image = platform::image::decode(bytes);
  if (!image) return err("decode image: " + image.error());
  auto clipboard = platform::desktop::open_clipboard();
  if (!clipboard) return err("clipboard: " + clipboard.error());
  if (auto r = (*clipboard)->set_image(image->width, image->height, image->pixels); !r) {
    return err("clipboard write: " + r.error());
  }
  return {};
}

// ------------------------------------------------------------------ commands

Result<std::vector<DocumentAssetItem>> list_document_assets(std::string document_id) {
  auto dir = document_assets_dir(document_id);
  if (!dir) return dir.take_error();
  std::vector<DocumentAssetItem> items;
  if (!platform::fs::metadata_readable(*dir)) return items;
  const platform::fs::DirListing listing = platform::fs::list_directory(*dir);
  if (listing.error != 0) return err("Failed to read assets dir: " + platform::fs::os_error_text(listing.error));
  for (const platform::fs::DirEntry& entry : listing.entries) {
    if (entry.read_error != 0) return err("Failed to read entry: " + platform::fs::os_error_text(entry.read_error));
    if (!platform::fs::is_regular_file_at(*dir / entry.name)) continue;
    std::string name = platform::text::is_valid_utf8(entry.name) ? entry.name : std::string();
    items.push_back({name, std::string(kAssetsPrefix) + name});
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const DocumentAssetItem& a, const DocumentAssetItem& b) { return a.name < b.name; });
  return items;
}

Result<std::string> save_document_asset(std::string document_id, std::string source_path) {
  auto dir = document_assets_dir(document_id);
  if (!dir) return dir.take_error();
  // Only an image the user could have picked may be copied in: the copy can
  // be read back as base64, so any other file would leave that way.
  auto source = utils::path_security::validate_user_picked_image_path(source_path);
  if (!source) return source.take_error();
  if (auto r = create_dir(*dir); !r) return r.take_error();
  if (!platform::fs::is_regular_file_at(*source)) return err("Source path is not a file");
  // Named as the user picked it (a link keeps its own name).
  const std::string file_name = fs::path(std::string(platform::text::trim(source_path))).filename().string();
  if (file_name.empty() || !platform::text::is_valid_utf8(file_name)) return err("Invalid source filename");
  auto bytes = platform::fs::read_regular_file(*source, utils::path_security::kMaxPickedImageBytes);
  if (!bytes) return err("Failed to copy file: " + bytes.error());
  auto name = write_new_asset(*dir, sanitize_filename(file_name), *bytes, "Failed to copy file: ");
  if (!name) return name.take_error();
  return std::string(kAssetsPrefix) + *name;
}

Result<std::string> save_document_asset_base64(std::string document_id, std::string requested_name,
                                               std::string base64_data) {
  auto bytes = decode_base64_argument(base64_data);
  if (!bytes) return bytes.take_error();
  return save_document_asset_bytes(document_id, requested_name, *bytes);
}

Result<void> delete_document_asset(std::string document_id, std::string relative_path) {
  auto path = checked_asset_path(document_id, relative_path);
  if (!path) return path.take_error();
  if (!platform::fs::is_regular_file_at(*path)) return {};
  if (::unlink(path->c_str()) != 0) return err("Failed to delete asset: " + platform::fs::os_error_text(errno));
  return {};
}

Result<std::string> read_document_asset_as_base64(std::string document_id, std::string relative_path) {
  auto bytes = read_document_asset_bytes(document_id, relative_path);
  if (!bytes) return bytes.take_error();
  return platform::base64::encode(*bytes);
}

Result<void> copy_document_asset_image_to_clipboard(std::string document_id, std::string relative_path) {
  auto bytes = read_document_asset_bytes(document_id, relative_path);
  if (!bytes) return bytes.take_error();
  return set_clipboard_image_bytes(*bytes);
}

Result<void> copy_image_base64_to_clipboard(std::string base64_data) {
  auto bytes = decode_base64_argument(base64_data);
  if (!bytes) return bytes.take_error();
  return set_clipboard_image_bytes(*bytes);
}

}  // namespace stories_db::document_assets
