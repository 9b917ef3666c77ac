#pragma once
// What the page holds by number: images, menus and their items, tray icons.
// Each lives in the window's resource table under an id that stays the same
// for the life of the window until the page closes it
// (`plugin:resources|close`); a menu or tray icon that still shows keeps what
// it shows, so closing an id frees only the page's hold on it.
//
// Images are made here from RGBA bytes, image files or their bytes; the
// decoders are the platform's (PNG, JPEG, GIF, BMP, TIFF, WebP, ICO).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/image.h"
#include "platform/json.h"
#include "platform/result.h"

namespace shell::window {

using ResourceId = std::uint32_t;

class Resource {
 public:
  virtual ~Resource() = default;
  // What it is, in the words of error texts: "image", "menu", "tray icon"...
  virtual std::string_view kind_name() const = 0;
};

// Adds a resource; its new id.
ResourceId add_resource(std::shared_ptr<Resource> resource);

// The resource of that id, or "resource id {rid} is invalid".
platform::Result<std::shared_ptr<Resource>> find_resource(ResourceId rid);

// The resource of that id as a T, or the errors of find_resource and
// "resource id {rid} is a {kind}, not a {T's kind}".
template <class T>
platform::Result<std::shared_ptr<T>> get_resource(ResourceId rid, std::string_view expected) {
  auto r = find_resource(rid);
  if (!r) return r.take_error();
  auto typed = std::dynamic_pointer_cast<T>(*r);
  if (!typed) {
    return platform::err("resource id " + std::to_string(rid) + " is a " + std::string((*r)->kind_name()) +
                         ", not a " + std::string(expected));
  }
  return typed;
}

// The ids of every resource that is `resource` (one thing may be held under
// several ids), in ascending order.
std::vector<ResourceId> ids_of(const Resource* resource);

// A menu or item as the page names one it holds: [rid, kind]. `what` names
// it in the errors ("the item is given as [rid, kind]").
platform::Result<std::pair<ResourceId, std::string>> rid_and_kind(const platform::json::Value& v,
                                                                  std::string_view what);

// [rid, id]: how the page learns of a menu, item or tray icon it holds.
platform::json::Value id_pair(ResourceId rid, std::string_view id);

// plugin:resources|close: the page lets go of an id.
platform::Result<void> close_resource(ResourceId rid);

// Drops every id (the page that held them is gone).
void clear_resources();

// ------------------------------------------------------------ images

// The most pixels an image of the page may have (4096 × 4096), and the
// largest image file it may name or send; both are checked before anything
// is allocated for the picture.
inline constexpr std::uint64_t kMaxImagePixels = std::uint64_t{1} << 24;
inline constexpr std::uint64_t kMaxImageFileBytes = std::uint64_t{32} << 20;

class ImageResource : public Resource {
 public:
  explicit ImageResource(platform::image::RgbaImage image) : image(std::move(image)) {}
  std::string_view kind_name() const override { return "image"; }
  const platform::image::RgbaImage image;
};

// plugin:image|new, from_bytes, from_path, rgba and size.
platform::Result<ResourceId> image_new(platform::json::Value rgba, std::uint32_t width, std::uint32_t height);
platform::Result<ResourceId> image_from_bytes(platform::json::Value bytes);
platform::Result<ResourceId> image_from_path(std::string path);
platform::Result<std::vector<std::uint8_t>> image_rgba(ResourceId rid);
platform::Result<platform::json::Value> image_size(ResourceId rid);

// An image as the page may give one for an icon: an image's id, the bytes
// of an image file (an array of numbers), a file's path (inside the
// opener's path scope), or {"rgba":[...],"width":W,"height":H}.
platform::Result<std::shared_ptr<const ImageResource>> image_of(const platform::json::Value& icon);

}  // namespace shell::window
