#pragma once
// What the window's toolkit files share inside the module: the window and
// its web view, and the operations of menus and tray icons. Main thread
// only, as everything that touches the toolkit.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/window_grants.h"
#include "shell/window_resources.h"

namespace shell::window {

// The window, its vertical box (a menu bar, then the web view) and the web
// view; nullptr once the window is destroyed.
GtkWindow* gtk_main_window();
GtkBox* gtk_main_box();
WebKitWebView* gtk_main_view();

// The window's scale factor (physical pixels per logical pixel).
int window_scale();

// A line on standard error.
void write_line(const std::string& line);

// Ends the process with `code` after removing what the window left in the
// file system.
[[noreturn]] void end_process(int code);

// A new menu of the items of a menu or submenu the page holds, for a tray
// icon: the menu's widget, which changes with the model it keeps alive.
struct MenuWidget {
  GtkWidget* menu = nullptr;
  std::shared_ptr<Resource> model;
};
platform::Result<MenuWidget> new_menu_widget(ResourceId rid, std::string_view kind);

// The rows of the menus and of the tray icons.
std::vector<Operation> menu_operations();
std::vector<Operation> tray_operations();

// Removes the pictures the tray icons showed (part of end_process).
void remove_tray_pictures();

// The menu bar the window shows, or nullptr; dropped with the window.
void drop_window_menu();

}  // namespace shell::window
