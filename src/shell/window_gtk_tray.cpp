// Tray icons through the desktop's status-notifier tray, by the application
// indicator library (libayatana-appindicator3), opened on the first icon so
// that a desktop without it still opens the window. The desktop's tray host
// draws the icon and, on a click, opens its menu; the menu's items reach the
// page as any menu's do. Where no tray host runs, the icon is made and kept
// but not shown, and the log says so.

#include <dlfcn.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/app_log.h"
#include "platform/fs.h"
#include "platform/image_codec.h"
#include "shell/context.h"
#include "shell/window_display.h"
#include "shell/window_gtk_parts.h"
#include "shell/window_icon.h"
#include "shell/window_resources.h"

namespace shell::window {

namespace json = platform::json;
using platform::err;
using platform::Result;

namespace {

// ------------------------------------------------------------ the library

struct AppIndicator;
enum AppIndicatorStatus { kPassive = 0, kActive = 1 };
constexpr int kApplicationStatus = 0;  // the indicator's category

struct Indicators {
  void* handle = nullptr;
  AppIndicator* (*make)(const char* id, const char* icon, int category) = nullptr;
  void (*set_status)(AppIndicator*, int) = nullptr;
  void (*set_menu)(AppIndicator*, GtkMenu*) = nullptr;
  void (*set_icon_full)(AppIndicator*, const char* name, const char* description) = nullptr;
  void (*set_icon_theme_path)(AppIndicator*, const char* path) = nullptr;
  void (*set_label)(AppIndicator*, const char* label, const char* guide) = nullptr;
  void (*set_title)(AppIndicator*, const char* title) = nullptr;
};

constexpr const char* kLibrary = "libayatana-appindicator3.so.1";

Result<const Indicators*> indicators() {
  static Indicators* lib = nullptr;
  static std::string failure;
  if (lib != nullptr) return lib;
  if (!failure.empty()) return err(failure);
  void* h = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    failure = std::string("tray icons need ") + kLibrary + " (libayatana-appindicator3-1), which is not installed";
    return err(failure);
  }
  auto* l = new Indicators();
  l->handle = h;
  auto bind = [&](auto& slot, const char* name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(h, name));
    return slot != nullptr;
  };
  if (!bind(l->make, "app_indicator_new") || !bind(l->set_status, "app_indicator_set_status") ||
      !bind(l->set_menu, "app_indicator_set_menu") || !bind(l->set_icon_full, "app_indicator_set_icon_full") ||
      !bind(l->set_icon_theme_path, "app_indicator_set_icon_theme_path") ||
      !bind(l->set_label, "app_indicator_set_label") || !bind(l->set_title, "app_indicator_set_title")) {
    failure = std::string(kLibrary) + " lacks the functions of the application indicator";
    delete l;
    return err(failure);
  }
  lib = l;
  return lib;
}

// Whether a tray host would show an icon: a status-notifier host registered
// on the session bus, or (where the library falls back to it) an X system
// tray.
bool tray_host_runs() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  bool host = false;
  if (bus != nullptr) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &error);
    if (reply != nullptr) {
      GVariant* value = nullptr;
      g_variant_get(reply, "(v)", &value);
      host = value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
      if (value != nullptr) g_variant_unref(value);
      g_variant_unref(reply);
    }
    g_object_unref(bus);
  }
  g_clear_error(&error);
  return host || x_system_tray_present();
}

// ------------------------------------------------------------ pictures

// The icons' pictures: PNG files in a private folder, each change under a
// new name (hosts keep a picture by its name), removed with the program.
struct Pictures {
  std::string folder;
  std::uint64_t next = 1;
};

Pictures& pictures() {
  static Pictures* p = new Pictures();
  return *p;
}

// The picture written as a new file; its name without ".png".
Result<std::string> write_picture(const platform::image::RgbaImage& image) {
  Pictures& p = pictures();
  if (p.folder.empty()) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder = std::string(runtime != nullptr && runtime[0] == '/' ? runtime : g_get_tmp_dir()) +
                         "/vorelle-tray-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr)
      return err("Failed to keep the tray icon's picture: " + platform::fs::os_error_text(errno));
    p.folder = folder;
    // Where no tray host runs, the library shows the icon through its own
    // fallback, which looks for the icons' folder in the toolkit's icon
    // search path and reads past the end of that list when the folder is not
    // there yet (a crash, depending on what lies beyond it). With the folder
    // already in the list, its search stops at it.
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), p.folder.c_str());
  }
  auto png = platform::image::encode_png(platform::image::view_of(image));
  if (!png) return err("Failed to keep the tray icon's picture: " + png.error());
  const std::string name = "icon-" + std::to_string(p.next++);
  const std::string path = p.folder + "/" + name + ".png";
  const int fd = platform::fs::open_fd(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return err("Failed to keep the tray icon's picture: " + platform::fs::os_error_text(errno));
  const int written = platform::fs::write_all(fd, *png);
  ::close(fd);
  if (written != 0) return err("Failed to keep the tray icon's picture: " + platform::fs::os_error_text(written));
  return name;
}

void forget_picture(const std::string& name) {
  if (!name.empty() && !pictures().folder.empty()) ::unlink((pictures().folder + "/" + name + ".png").c_str());
}

// ------------------------------------------------------------ icons

class TrayIcon : public Resource {
 public:
  std::string_view kind_name() const override { return "tray icon"; }
  ~TrayIcon() override { remove(); }

  void remove() {
    if (indicator != nullptr) {
      (*indicators())->set_status(indicator, kPassive);
      g_object_unref(indicator);
      indicator = nullptr;
    }
    if (menu != nullptr) {
      gtk_widget_destroy(menu);
      g_object_unref(menu);
      menu = nullptr;
    }
    menu_model.reset();
    forget_picture(picture);
    picture.clear();
  }

  std::string id;
  AppIndicator* indicator = nullptr;  // nullptr once removed
  GtkWidget* menu = nullptr;          // held: the indicator needs a menu, the page's or an empty one
  std::shared_ptr<Resource> menu_model;
  std::string picture;
  Channel handler;  // the page's; this tray sends no events of the icon itself (see above)
  std::optional<std::string> tooltip;
  bool show_menu_on_left_click = true;
};

std::map<std::string, std::shared_ptr<TrayIcon>>& trays() {
  static auto* t = new std::map<std::string, std::shared_ptr<TrayIcon>>();
  return *t;
}

std::uint64_t g_next_tray = 1;

Result<std::shared_ptr<TrayIcon>> tray(ResourceId rid) {
  auto t = get_resource<TrayIcon>(rid, "tray icon");
  if (!t) return t;
  if ((*t)->indicator == nullptr) return err("the tray icon `" + (*t)->id + "` has been removed");
  return t;
}

Result<void> set_picture(TrayIcon& t, const platform::image::RgbaImage& image) {
  auto name = write_picture(image);
  if (!name) return name.take_error();
  const Indicators* lib = *indicators();
  lib->set_icon_theme_path(t.indicator, pictures().folder.c_str());
  lib->set_icon_full(t.indicator, name->c_str(), context::app_context().product_name.c_str());
  forget_picture(t.picture);
  t.picture = *name;
  return {};
}

platform::image::RgbaImage window_icon() {
  platform::image::RgbaImage image;
  image.width = image.height = kIconSize;
  image.pixels.assign(icon_rgba().begin(), icon_rgba().end());
  return image;
}

// The page's [rid, kind] of a menu as the icon's menu; null: an empty one.
Result<void> set_menu(TrayIcon& t, const json::Value& menu) {
  MenuWidget next;
  if (menu.is_null()) {
    next.menu = gtk_menu_new();
  } else {
    auto named = rid_and_kind(menu, "a tray icon's menu");
    if (!named) return named.take_error();
    auto made = new_menu_widget(named->first, named->second);
    if (!made) return made.take_error();
    next = std::move(*made);
  }
  g_object_ref_sink(next.menu);
  gtk_widget_show_all(next.menu);
  (*indicators())->set_menu(t.indicator, GTK_MENU(next.menu));
  if (t.menu != nullptr) {
    gtk_widget_destroy(t.menu);
    g_object_unref(t.menu);
  }
  t.menu = next.menu;
  t.menu_model = std::move(next.model);
  return {};
}

void say_if_not_shown(const TrayIcon& t) {
  if (!tray_host_runs()) {
    app::app_log::app_log("[tray] no tray host runs on this desktop: the tray icon `" + t.id + "` is not shown");
  }
}

// ------------------------------------------------------------ the operations

Result<json::Value> tray_new(std::optional<json::Value> options, Channel handler) {
  auto lib = indicators();
  if (!lib) return lib.take_error();
  const json::Value o = options.value_or(json::Value::object());
  auto field = [&](std::string_view key) -> const json::Value* {
    const json::Value* v = o.is_object() ? o.find(key) : nullptr;
    return v != nullptr && !v->is_null() ? v : nullptr;
  };
  std::string id;
  if (const json::Value* v = field("id")) {
    if (!v->is_string()) return err("a tray icon's `id` must be text");
    id = v->as_string();
  } else {
    while (id.empty() || trays().count(id) > 0) id = "tray-" + std::to_string(g_next_tray++);
  }
  if (trays().count(id) > 0) return err("there is a tray icon with the id `" + id + "` already");
  std::shared_ptr<const ImageResource> icon;
  if (const json::Value* v = field("icon")) {
    auto image = image_of(*v);
    if (!image) return image.take_error();
    icon = std::move(*image);
  }
  auto t = std::make_shared<TrayIcon>();
  t->id = id;
  t->handler = std::move(handler);
  // The library's own id names the icon on the bus: unique to this program.
  const std::string bus_id = context::app_context().product_name + "-" + std::to_string(::getpid()) + "-" +
                             std::to_string(g_next_tray++);
  auto picture = write_picture(icon ? icon->image : window_icon());
  if (!picture) return picture.take_error();
  t->picture = *picture;
  t->indicator = (*lib)->make(bus_id.c_str(), picture->c_str(), kApplicationStatus);
  if (t->indicator == nullptr) return err("Failed to make the tray icon");
  (*lib)->set_icon_theme_path(t->indicator, pictures().folder.c_str());
  if (auto r = set_menu(*t, field("menu") != nullptr ? *field("menu") : json::Value()); !r) return r.take_error();
  if (const json::Value* v = field("title"); v != nullptr && v->is_string()) {
    (*lib)->set_label(t->indicator, v->as_string().c_str(), "");
  }
  if (const json::Value* v = field("tooltip"); v != nullptr && v->is_string()) t->tooltip = v->as_string();
  for (std::string_view key : {"showMenuOnLeftClick", "menuOnLeftClick"}) {
    if (const json::Value* v = field(key); v != nullptr && v->is_bool()) t->show_menu_on_left_click = v->as_bool();
  }
  (*lib)->set_title(t->indicator, context::app_context().product_name.c_str());
  (*lib)->set_status(t->indicator, kActive);
  trays()[id] = t;
  say_if_not_shown(*t);
  return id_pair(add_resource(t), id);
}

Result<std::optional<ResourceId>> get_by_id(std::string id) {
  auto it = trays().find(id);
  if (it == trays().end()) return std::optional<ResourceId>();
  auto ids = ids_of(it->second.get());
  return std::optional<ResourceId>(ids.empty() ? add_resource(it->second) : ids.front());
}

Result<void> remove_by_id(std::string id) {
  auto it = trays().find(id);
  if (it == trays().end()) return err("there is no tray icon with the id `" + id + "`");
  it->second->remove();
  trays().erase(it);
  return {};
}

Result<void> set_icon(ResourceId rid, std::optional<json::Value> icon) {
  auto t = tray(rid);
  if (!t) return t.take_error();
  if (!icon || icon->is_null()) return set_picture(**t, window_icon());
  auto image = image_of(*icon);
  if (!image) return image.take_error();
  return set_picture(**t, (*image)->image);
}

Result<void> set_tray_menu(ResourceId rid, std::optional<json::Value> menu) {
  auto t = tray(rid);
  if (!t) return t.take_error();
  return set_menu(**t, menu.value_or(json::Value()));
}

// The status-notifier tray shows no tooltip of the program's own; the text
// is kept.
Result<void> set_tooltip(ResourceId rid, std::optional<std::string> tooltip) {
  auto t = tray(rid);
  if (!t) return t.take_error();
  (*t)->tooltip = std::move(tooltip);
  return {};
}

// Shown beside the icon.
Result<void> set_title(ResourceId rid, std::optional<std::string> title) {
  auto t = tray(rid);
  if (!t) return t.take_error();
  (*indicators())->set_label((*t)->indicator, title ? title->c_str() : "", "");
  return {};
}

Result<void> set_visible(ResourceId rid, bool visible) {
  auto t = tray(rid);
  if (!t) return t.take_error();
  (*indicators())->set_status((*t)->indicator, visible ? kActive : kPassive);
  if (visible) say_if_not_shown(**t);
  return {};
}

// The tray host opens the menu on a click whatever the program asks; the
// choice is kept.
Result<void> set_show_menu_on_left_click(ResourceId rid, bool on_left) {
  auto t = tray(rid);
  if (!t) return t.take_error();
  (*t)->show_menu_on_left_click = on_left;
  return {};
}

}  // namespace

void remove_tray_pictures() {
  Pictures& p = pictures();
  if (!p.folder.empty()) platform::fs::remove_tree(p.folder);
  p.folder.clear();
}

std::vector<Operation> tray_operations() {
  using S = Scope;
  return {
      {{"plugin:tray|new", {{"options", "optional json"}, {"handler", "channel"}}, Mode::Main, VORELLE_BIND(tray_new)},
       S::None, true},
      {{"plugin:tray|get_by_id", {{"id", "text"}}, Mode::Main, VORELLE_BIND(get_by_id)}},
      {{"plugin:tray|remove_by_id", {{"id", "text"}}, Mode::Main, VORELLE_BIND(remove_by_id)}},
      {{"plugin:tray|set_icon", {{"rid", "u32"}, {"icon", "optional json"}}, Mode::Main, VORELLE_BIND(set_icon)}},
      {{"plugin:tray|set_menu", {{"rid", "u32"}, {"menu", "optional json"}}, Mode::Main, VORELLE_BIND(set_tray_menu)}},
      {{"plugin:tray|set_tooltip", {{"rid", "u32"}, {"tooltip", "optional text"}}, Mode::Main,
        VORELLE_BIND(set_tooltip)}},
      {{"plugin:tray|set_title", {{"rid", "u32"}, {"title", "optional text"}}, Mode::Main, VORELLE_BIND(set_title)}},
      {{"plugin:tray|set_visible", {{"rid", "u32"}, {"visible", "boolean"}}, Mode::Main, VORELLE_BIND(set_visible)}},
      {{"plugin:tray|set_show_menu_on_left_click", {{"rid", "u32"}, {"onLeft", "boolean"}}, Mode::Main,
        VORELLE_BIND(set_show_menu_on_left_click)}},
  };
}

}  // namespace shell::window
