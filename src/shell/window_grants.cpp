#include "shell/window_grants.h"

#include <filesystem>
#include <string>

#include "shell/command_table.h"
#include "shell/context.h"

namespace shell::window {

const std::vector<Grant>& grants() {
  static const std::vector<Grant>* table = new std::vector<Grant>{
      // The application: identity, bundle type, shell version, listeners.
      {"plugin:app|name"}, {"plugin:app|version"}, {"plugin:app|identifier"}, {"plugin:app|bundle_type"},
      {"plugin:app|shell_version"}, {"plugin:app|register_listener"}, {"plugin:app|remove_listener"},
      // Events.
      {"plugin:event|listen"}, {"plugin:event|unlisten"}, {"plugin:event|emit"}, {"plugin:event|emit_to"},
      // Paths.
      {"plugin:path|resolve_directory"}, {"plugin:path|resolve"}, {"plugin:path|normalize"}, {"plugin:path|join"},
      {"plugin:path|dirname"}, {"plugin:path|extname"}, {"plugin:path|basename"}, {"plugin:path|is_absolute"},
      // The window: queries, toggling maximise and destroying it; nothing
      // that moves, resizes, shows, hides, retitles or focuses it.
      {"plugin:window|get_all_windows"}, {"plugin:window|inner_position"}, {"plugin:window|outer_position"},
      {"plugin:window|inner_size"}, {"plugin:window|outer_size"}, {"plugin:window|scale_factor"},
      {"plugin:window|current_monitor"}, {"plugin:window|primary_monitor"}, {"plugin:window|available_monitors"},
      {"plugin:window|monitor_from_point"}, {"plugin:window|cursor_position"}, {"plugin:window|title"},
      {"plugin:window|theme"}, {"plugin:window|is_always_on_top"}, {"plugin:window|is_closable"},
      {"plugin:window|is_decorated"}, {"plugin:window|is_enabled"}, {"plugin:window|is_focused"},
      {"plugin:window|is_fullscreen"}, {"plugin:window|is_maximizable"}, {"plugin:window|is_maximized"},
      {"plugin:window|is_minimizable"}, {"plugin:window|is_minimized"}, {"plugin:window|is_resizable"},
      {"plugin:window|is_visible"}, {"plugin:window|toggle_maximize"}, {"plugin:window|destroy"},
      // The web view.
      {"plugin:webview|get_all_webviews"}, {"plugin:webview|webview_position"}, {"plugin:webview|webview_size"},
      {"plugin:webview|internal_toggle_devtools"},
      // Menus, tray icons, images and resources: the default sets.
      {"plugin:menu|new"}, {"plugin:menu|append"}, {"plugin:menu|prepend"}, {"plugin:menu|insert"},
      {"plugin:menu|remove"}, {"plugin:menu|remove_at"}, {"plugin:menu|items"}, {"plugin:menu|get"},
      {"plugin:menu|popup"}, {"plugin:menu|create_default"}, {"plugin:menu|set_as_app_menu"},
      {"plugin:menu|set_as_window_menu"}, {"plugin:menu|text"}, {"plugin:menu|set_text"},
      {"plugin:menu|is_enabled"}, {"plugin:menu|set_enabled"}, {"plugin:menu|set_accelerator"},
      {"plugin:menu|is_checked"}, {"plugin:menu|set_checked"}, {"plugin:menu|set_icon"},
      {"plugin:tray|new"}, {"plugin:tray|get_by_id"}, {"plugin:tray|remove_by_id"}, {"plugin:tray|set_icon"},
      {"plugin:tray|set_menu"}, {"plugin:tray|set_tooltip"}, {"plugin:tray|set_title"}, {"plugin:tray|set_visible"},
      {"plugin:tray|set_show_menu_on_left_click"},
      {"plugin:image|new"}, {"plugin:image|from_bytes"}, {"plugin:image|from_path"}, {"plugin:image|rgba"},
      {"plugin:image|size"}, {"plugin:resources|close"},
      // Native dialogs.
      {"plugin:dialog|ask"}, {"plugin:dialog|confirm"}, {"plugin:dialog|message"}, {"plugin:dialog|open"},
      {"plugin:dialog|save"},
      // The opener: URLs and paths inside their scopes; revealing an item.
      {"plugin:opener|open_url", Scope::Url}, {"plugin:opener|open_path", Scope::Path},
      {"plugin:opener|reveal_item_in_dir"},
      // The process.
      {"plugin:process|exit"}, {"plugin:process|restart"},
      // Self-update.
      {"plugin:updater|check"}, {"plugin:updater|download"}, {"plugin:updater|install"},
      {"plugin:updater|download_and_install"},
  };
  return *table;
}

namespace {

// The text argument `key` of the call, or the command table's own refusal.
platform::Result<std::string> text_argument(std::string_view operation, const platform::json::Value& args,
                                            std::string_view key) {
  const platform::json::Value* v = args.is_object() ? args.find(key) : nullptr;
  if (v == nullptr) return platform::err(detail::invalid_args(key, operation, detail::missing_key(key, operation)));
  auto text = platform::json::decode<std::string>(*v);
  if (!text) return platform::err(detail::invalid_args(key, operation, text.error()));
  return text;
}

}  // namespace

platform::Result<void> check_grant(std::string_view operation, const platform::json::Value& args) {
  const Grant* grant = nullptr;
  for (const Grant& g : grants()) {
    if (g.operation == operation) grant = &g;
  }
  const std::string op(operation);
  if (grant == nullptr) {
    return platform::err(op + " is not allowed: the window `" + std::string(kMainWindow) +
                         "` holds no grant for it");
  }
  if (grant->scope == Scope::Url) {
    auto url = text_argument(operation, args, "url");
    if (!url) return url.take_error();
    if (!context::url_in_scope(*url))
      return platform::err(op + " is not allowed: the URL is outside the opener's scope (mailto:, tel:, http:, https:)");
  } else if (grant->scope == Scope::Path) {
    auto path = text_argument(operation, args, "path");
    if (!path) return path.take_error();
    if (!context::path_in_scope(std::filesystem::path(*path)))
      return platform::err(op + " is not allowed: the path is outside the opener's scope (the home folder)");
  }
  return {};
}

}  // namespace shell::window
