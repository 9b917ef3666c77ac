/*
 * Keeps the objects the page refers to by number in one table behind one mutex, and makes images
 * for it. An image comes in as RGBA numbers, as the bytes of an encoded file or as a path; each
 * way applies size limits and yields an RgbaImage, which add_image stores under a new id. Lookups
 * hand out a shared_ptr, so a resource in use outlives the closing of its id. image_of takes the
 * same inputs for icons but adds nothing to the table.
 */
#include "shell/window_resources.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "platform/fs.h"
#include "platform/image_codec.h"
#include "shell/context.h"
#include "shell/window_grants.h"

namespace shell::window {

namespace json = platform::json;
using platform::err;
using platform::Result;

namespace {

struct Table {
  std::mutex m;
  // clear_resources does not reset it: after ids 1 to 3 and a clear, the next is 4, not a number
  // the page held before.
  ResourceId next = 1;
  std::map<ResourceId, std::shared_ptr<Resource>> entries;
};

Table& table() {
  static Table* t = new Table();
  return *t;
}

std::string invalid(ResourceId rid) { return "resource id " + std::to_string(rid) + " is invalid"; }

// The bytes of a JSON array of numbers from 0 to 255, refused beyond `max`
// before they are gathered.
Result<std::string> bytes_of(const json::Value& v, std::string_view what, std::uint64_t max) {
  if (!v.is_array()) return err(std::string(what) + " must be an array of bytes (numbers from 0 to 255)");
  const json::Array& a = v.as_array();
  if (a.size() > max) {
    return err(std::string(what) + " of " + std::to_string(a.size()) + " bytes is larger than " +
               std::to_string(max) + " bytes");
  }
  std::string out(a.size(), '\0');
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only the unsigned kind passes, and it is tested before as_uint is called. The item number in
    // the error counts from 0.
    if (a[i].kind() != json::Value::Kind::UInt || a[i].as_uint() > 255) {
      return err(std::string(what) + " must be an array of bytes (numbers from 0 to 255); item " + std::to_string(i) +
                 " is " + json::describe_unexpected(a[i]));
    }
    out[i] = static_cast<char>(a[i].as_uint());
  }
  return out;
}

Result<platform::image::RgbaImage> decode(std::string_view bytes) {
  auto image = platform::image::decode(bytes, kMaxImagePixels);
  if (!image) return err("Failed to read the image: " + image.error());
  return image;
}

Result<platform::image::RgbaImage> from_rgba(const json::Value& rgba, std::uint32_t width, std::uint32_t height) {
  // Multiplied in 64 bits: 65536 × 65536 would wrap to 0 in 32 bits, but here it is 4294967296 and
  // is refused as above the limit of 16777216.
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (pixels == 0) return err("Failed to make the image: it has no pixels");
  if (pixels > kMaxImagePixels) {
    return err("Failed to make the image: image is too large: " + std::to_string(width) + "x" +
               std::to_string(height) + " pixels");
  }
  // Compared before any byte is gathered: a 2 × 2 image needs exactly 16 numbers.
  if (!rgba.is_array() || rgba.as_array().size() != pixels * 4) {
    return err("Failed to make the image: `rgba` must hold width × height × 4 = " + std::to_string(pixels * 4) +
               " bytes");
  }
  auto bytes = bytes_of(rgba, "`rgba`", pixels * 4);
  if (!bytes) return err("Failed to make the image: " + bytes.error());
  platform::image::RgbaImage image;
  image.width = width;
  image.height = height;
  image.pixels.assign(bytes->begin(), bytes->end());
  return image;
}

Result<platform::image::RgbaImage> from_file(const std::string& path) {
  // Tested before the file is read, and tested here so that image_from_path and image_of both go
  // through it.
  if (!context::path_in_scope(path)) {
    return err("Failed to read the image: " + std::string(kOutsidePathScope));
  }
  auto bytes = platform::fs::read_regular_file(path, kMaxImageFileBytes);
  if (!bytes) return err("Failed to read the image: " + bytes.error());
  return decode(*bytes);
}

Result<platform::image::RgbaImage> from_bytes(const json::Value& v) {
  // One item is one file byte, so the limit is 33554432 items. The pixel limit follows in decode,
  // as a small file can hold a large picture.
  auto bytes = bytes_of(v, "`bytes`", kMaxImageFileBytes);
  if (!bytes) return err("Failed to read the image: " + bytes.error());
  return decode(*bytes);
}

ResourceId add_image(platform::image::RgbaImage image) {
  return add_resource(std::make_shared<ImageResource>(std::move(image)));
}

}  // namespace

ResourceId add_resource(std::shared_ptr<Resource> resource) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.m);
  // Taken under the same lock as the insertion, so two threads cannot get one id.
  const ResourceId rid = t.next++;
  t.entries.emplace(rid, std::move(resource));
  return rid;
}

Result<std::shared_ptr<Resource>> find_resource(ResourceId rid) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.m);
  auto it = t.entries.find(rid);
  if (it == t.entries.end()) return err(invalid(rid));
  // A copy of the pointer leaves the lock, so the resource stays alive for the caller even if its
  // id is closed meanwhile.
  return it->second;
}

std::vector<ResourceId> ids_of(const Resource* resource) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.m);
  std::vector<ResourceId> ids;
  // Compares addresses, not contents: two equal pictures loaded apart are different resources.
  for (const auto& [rid, r] : t.entries)
    if (r.get() == resource) ids.push_back(rid);
  return ids;
}

Result<std::pair<ResourceId, std::string>> rid_and_kind(const json::Value& v, std::string_view what) {
  // The size is tested before the items are read. Only the form is checked: [3, "menu"] passes
  // whether or not id 3 exists.
  if (!v.is_array() || v.as_array().size() != 2 || !v.as_array()[1].is_string())
    return err(std::string(what) + " is given as [rid, kind]");
  auto rid = json::decode<ResourceId>(v.as_array()[0]);
  if (!rid) return err(std::string(what) + "'s rid: " + rid.error());
  return std::make_pair(*rid, v.as_array()[1].as_string());
}

json::Value id_pair(ResourceId rid, std::string_view id) {
  json::Value v = json::Value::array();
  v.push(rid);
  v.push(id);
  return v;
}

Result<void> close_resource(ResourceId rid) {
  std::shared_ptr<Resource> gone;  // let go of outside the lock: a menu's end touches its widgets
  Table& t = table();
  {
    std::lock_guard<std::mutex> lock(t.m);
    auto it = t.entries.find(rid);
    if (it == t.entries.end()) return err(invalid(rid));
    // Moved out before the erase, so erasing destroys an empty pointer, and this reference ends
    // with `gone`, after the block.
    gone = std::move(it->second);
    t.entries.erase(it);
  }
  return {};
}

void clear_resources() {
  // Declared before the lock so that it is destroyed after it: the resources' destructors run with
  // the mutex free and may use the table again.
  std::map<ResourceId, std::shared_ptr<Resource>> gone;
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.m);
  gone.swap(t.entries);
}

Result<ResourceId> image_new(json::Value rgba, std::uint32_t width, std::uint32_t height) {
  auto image = from_rgba(rgba, width, height);
  if (!image) return image.take_error();
  return add_image(std::move(*image));
}

Result<ResourceId> image_from_bytes(json::Value bytes) {
  auto image = from_bytes(bytes);
  if (!image) return image.take_error();
  return add_image(std::move(*image));
}

Result<ResourceId> image_from_path(std::string path) {
  auto image = from_file(path);
  if (!image) return image.take_error();
  return add_image(std::move(*image));
}

Result<std::vector<std::uint8_t>> image_rgba(ResourceId rid) {
  auto image = get_resource<ImageResource>(rid, "image");
  if (!image) return image.take_error();
  return (*image)->image.pixels;
}

Result<json::Value> image_size(ResourceId rid) {
  auto image = get_resource<ImageResource>(rid, "image");
  if (!image) return image.take_error();
  json::Value size = json::Value::object();
  size.set("width", (*image)->image.width);
  size.set("height", (*image)->image.height);
  return size;
}

Result<std::shared_ptr<const ImageResource>> image_of(const json::Value& icon) {
  // Starts as an error that is not shown: each branch below either returns or replaces it.
  Result<platform::image::RgbaImage> image = err("");
  // The bound comes before the cast, which would turn 4294967297 into 1 and name another resource;
  // such a number ends in the last error instead.
  if (icon.kind() == json::Value::Kind::UInt && icon.as_uint() <= 0xFFFFFFFFu) {
    auto held = get_resource<ImageResource>(static_cast<ResourceId>(icon.as_uint()), "image");
    if (!held) return held.take_error();
    return std::shared_ptr<const ImageResource>(std::move(*held));
  }
  if (icon.is_array()) {
    // The numbers are an encoded file, such as a PNG; raw pixels come only in the object form,
    // which carries their size.
    image = from_bytes(icon);
  } else if (icon.is_string()) {
    image = from_file(icon.as_string());
  } else if (icon.is_object() && icon.find("rgba") != nullptr) {
    const json::Value* w = icon.find("width");
    const json::Value* h = icon.find("height");
    // A missing field becomes an error Result, so the same lines report it as a wrong type, width
    // before height.
    auto width = w != nullptr ? json::decode<std::uint32_t>(*w) : Result<std::uint32_t>(err("missing field `width`"));
    auto height = h != nullptr ? json::decode<std::uint32_t>(*h) : Result<std::uint32_t>(err("missing field `height`"));
    if (!width) return err("Failed to make the image: " + width.error());
    if (!height) return err("Failed to make the image: " + height.error());
    image = from_rgba(*icon.find("rgba"), *width, *height);
  } else {
    return err("an icon must be an image's id, the bytes or the path of an image file, or {rgba, width, height}; "
               "got " + json::describe_unexpected(icon));
  }
  if (!image) return image.take_error();
  // Gets no id: the picture lives as long as the caller's pointers to it.
  return std::make_shared<const ImageResource>(std::move(*image));
}

}  // namespace shell::window
