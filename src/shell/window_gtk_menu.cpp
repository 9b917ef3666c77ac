// Menus on GTK 3: the page builds menus and items, changes them, pops them
// up, and puts one on the window as its menu bar (on this desktop the
// application's menu is the window's). An item the user activates sends its
// id to the function the page gave when the item was made (the handler of
// its `plugin:menu|new`), or, for an item made by appending it to a menu,
// to that menu's function.
//
// A menu or item is a model (MenuNode) that may show in several places at
// once, in the menu bar and in a pop-up, say; each place has widgets of its
// own, made from the model and changed with it.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/json.h"
#include "shell/context.h"
#include "shell/window_accelerator.h"
#include "shell/window_gtk_parts.h"
#include "shell/window_resources.h"

namespace shell::window {

namespace json = platform::json;
using platform::err;
using platform::Result;

namespace {

// ------------------------------------------------------------ kinds

enum class Kind { MenuItem, Predefined, Submenu, Check, Icon, Menu };

struct KindName {
  Kind kind;
  std::string_view wire;   // as the page writes it
  std::string_view words;  // in error texts
};

// The rows stand in the order of Kind, because names_of uses the enum value as the index. A kind
// added to the enum needs its row at the same place here.
constexpr KindName kKinds[] = {
    {Kind::MenuItem, "MenuItem", "menu item"},       {Kind::Predefined, "Predefined", "predefined menu item"},
    {Kind::Submenu, "Submenu", "submenu"},           {Kind::Check, "Check", "check menu item"},
    {Kind::Icon, "Icon", "icon menu item"},          {Kind::Menu, "Menu", "menu"},
};

const KindName& names_of(Kind k) { return kKinds[static_cast<int>(k)]; }

// Compares the page's word exactly, case included: "Check" is found, "check" is an error.
Result<Kind> kind_of(std::string_view wire) {
  for (const KindName& n : kKinds)
    if (n.wire == wire) return n.kind;
  return err("unknown menu item kind `" + std::string(wire) +
             "`: expected Menu, MenuItem, Predefined, Submenu, Check or Icon");
}

// The items a menu shows that do something of their own.
enum class Predefined {
  Separator, Copy, Cut, Paste, SelectAll, Undo, Redo, Minimize, Maximize, Fullscreen,
  Hide, HideOthers, ShowAll, CloseWindow, Quit, About, Services, BringAllToFront,
};

// What the table below knows of a predefined item. A non-empty `accel` must be text that
// parse_accelerator accepts, since set_accel takes the parsed value without asking whether it
// failed.
struct PredefinedInfo {
  Predefined item;
  std::string_view wire;
  std::string_view text;   // "&" before the mnemonic letter
  std::string_view accel;  // shown beside it; the web view itself handles the editing keys
  bool here;               // false: an item of another desktop's application menu, kept but not shown
};

// Kept in the order of the Predefined enum, as info_of indexes by the enum value. make_node goes
// the other way and searches the rows by `wire`.
constexpr PredefinedInfo kPredefined[] = {
    {Predefined::Separator, "Separator", "", "", true},
    {Predefined::Copy, "Copy", "&Copy", "Ctrl+C", true},
    {Predefined::Cut, "Cut", "Cu&t", "Ctrl+X", true},
    {Predefined::Paste, "Paste", "&Paste", "Ctrl+V", true},
    {Predefined::SelectAll, "SelectAll", "Select &All", "Ctrl+A", true},
    {Predefined::Undo, "Undo", "&Undo", "Ctrl+Z", true},
    {Predefined::Redo, "Redo", "&Redo", "Ctrl+Shift+Z", true},
    {Predefined::Minimize, "Minimize", "&Minimize", "", true},
    {Predefined::Maximize, "Maximize", "Ma&ximize", "", true},
    {Predefined::Fullscreen, "Fullscreen", "&Fullscreen", "F11", true},
    {Predefined::Hide, "Hide", "&Hide", "", true},
    {Predefined::HideOthers, "HideOthers", "Hide Others", "", false},
    {Predefined::ShowAll, "ShowAll", "Show All", "", false},
    {Predefined::CloseWindow, "CloseWindow", "&Close Window", "Ctrl+W", true},
    {Predefined::Quit, "Quit", "&Quit", "Ctrl+Q", true},
    {Predefined::About, "About", "&About", "", true},
    {Predefined::Services, "Services", "Services", "", false},
    {Predefined::BringAllToFront, "BringAllToFront", "Bring All to Front", "", false},
};

const PredefinedInfo& info_of(Predefined p) { return kPredefined[static_cast<int>(p)]; }

// ------------------------------------------------------------ the model

// One place where a menu or item shows.
struct Shown {
  GtkWidget* widget = nullptr;   // the item's widget; a menu's own shell
  // For an item this is the menu or menu bar it was inserted in; new_shell stores the shell itself
  // in both fields.
  GtkWidget* shell = nullptr;    // the menu shell that holds the widget (a menu: itself)
  // Null for anything but a submenu, save that popup and new_menu_widget set it on the shell they
  // have just made, so that shells_of finds that shell for a Submenu node too.
  GtkWidget* submenu = nullptr;  // a submenu's own menu
  // Null for separators and for whole shells, which is how the setters below know there is no text
  // or shortcut to change.
  GtkWidget* label = nullptr;
  GtkWidget* image = nullptr;
  // Null in pop-ups and tray menus. There a shortcut is only written beside the text and does not
  // trigger the item.
  GtkAccelGroup* group = nullptr;  // the window's accelerators, for a place in its menu bar
};

// The state here is the truth and the widgets follow it: an operation changes the field first and
// then goes through `shown` to bring each widget into line. Nodes are shared, by the children
// lists of their parents, by the window's menu and by the resource table.
class MenuNode : public Resource {
 public:
  MenuNode(Kind kind, std::string id) : kind(kind), id(std::move(id)) {}
  ~MenuNode() override;
  std::string_view kind_name() const override { return names_of(kind).words; }

  Kind kind;
  std::string id;
  std::string text;
  // Read when a widget is made and pushed to existing widgets by set_enabled.
  bool enabled = true;
  // Shared by all places of a Check item: a click in one place is copied to the others by
  // on_activate.
  bool checked = false;
  std::optional<Accelerator> accel;
  std::shared_ptr<const ImageResource> icon;  // none: no picture (also for another desktop's named icons)
  Predefined predefined = Predefined::Separator;
  json::Value about;  // the About item's details
  // In the order shown. Each child has one widget in every shell of this node, at the same index,
  // and insertion and removal by position depend on that. add_items keeps the tree free of cycles,
  // so the recursive walks end.
  std::vector<std::shared_ptr<MenuNode>> children;
  // Where on_activate sends the id. Items made from options inside a menu's `items` take over the
  // handler of that menu; an existing item put into a menu keeps its own.
  Channel handler;
  std::vector<Shown> shown;
};

bool holds_items(Kind k) { return k == Kind::Menu || k == Kind::Submenu; }

// A widget's node: widgets point back to their node weakly, so that either
// may go first.
struct Link {
  std::weak_ptr<MenuNode> node;
};

constexpr const char* kLinkKey = "vorelle-menu-node";

// Gives null when the widget was never linked or its node is already being destroyed. The returned
// pointer keeps the node alive while a signal handler works with it.
std::shared_ptr<MenuNode> node_of(gpointer widget) {
  auto* link = static_cast<Link*>(g_object_get_data(G_OBJECT(widget), kLinkKey));
  return link != nullptr ? link->node.lock() : nullptr;
}

// Takes down the widgets that still show this node. The list is swapped out first so that nothing
// can change it during the loop; the "destroy" handlers run meanwhile, but their weak pointer has
// expired and they return at once.
MenuNode::~MenuNode() {
  std::vector<Shown> places;
  places.swap(shown);
  for (const Shown& s : places) gtk_widget_destroy(s.widget);
}

// Set while the model changes the widgets, so that their signals are not
// taken for the user's doing.
bool g_syncing = false;

std::uint64_t g_next_id = 1;

// Counts up from 1 and gives the number as text: "1", then "2". Nothing compares it with ids the
// page chose itself, so the page may have used the same text already.
std::string new_id() { return std::to_string(g_next_id++); }

// The page writes "&" before a mnemonic letter and "&&" for "&"; the
// toolkit writes "_" and "__".
std::string mnemonic_text(std::string_view text) {
  // For example "Save && E&xit_now" becomes "Save & E_xit__now": the pair gives a plain "&", the
  // single one marks x, and the underscore is doubled so that GTK does not take it for a mark.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The pair is tested before the single "&", and the extra ++i steps over its second half.
    // Otherwise "&&" would come out as two mnemonic marks.
    if (text[i] == '&' && i + 1 < text.size() && text[i + 1] == '&') {
      out += '&';
      ++i;
    } else if (text[i] == '&') {
      out += '_';
    } else if (text[i] == '_') {
      out += "__";
    } else {
      out += text[i];
    }
  }
  return out;
}

// Both adding and removing a shortcut use this mapping, so a removal finds the same key and mask
// that were registered. MOD1 is the Alt key.
GdkModifierType modifiers_of(const Accelerator& a) {
  int m = 0;
  if (a.shift) m |= GDK_SHIFT_MASK;
  if (a.control) m |= GDK_CONTROL_MASK;
  if (a.alt) m |= GDK_MOD1_MASK;
  if (a.super) m |= GDK_SUPER_MASK;
  return static_cast<GdkModifierType>(m);
}

Result<Accelerator> accelerator_of(std::string_view text) {
  auto a = parse_accelerator(text);
  if (!a) return a;
  // GDK answers VoidSymbol for a name it does not know. Testing it here, before the accelerator
  // reaches a node, lets set_accel look up the key later without a check of its own.
  if (gdk_keyval_from_name(a->key.c_str()) == GDK_KEY_VoidSymbol) {
    return err("invalid accelerator `" + std::string(text) + "`: this desktop has no key `" + a->key + "`");
  }
  return a;
}

// Returns a new reference that the caller must release. A size above 0 scales to a square whatever
// the shape was, so 64x32 at size 16 becomes 16x16; 0 keeps the image's own size.
GdkPixbuf* pixbuf_of(const platform::image::RgbaImage& image, int size) {
  // g_bytes_new copies the pixels, so the pixbuf stays valid after the image resource is gone.
  GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
  // Four channels of 8 bits make 4 bytes a pixel, so a row takes width * 4 bytes: 128 for an image
  // 32 wide. There is no padding between rows.
  GdkPixbuf* full = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                              static_cast<int>(image.height), static_cast<int>(image.width) * 4);
  g_bytes_unref(bytes);
  if (size <= 0) return full;
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(full, size, size, GDK_INTERP_BILINEAR);
  g_object_unref(full);
  return scaled;
}

// ------------------------------------------------------------ widgets

void set_accel(const MenuNode& node, Shown& s, const std::optional<Accelerator>& old) {
  if (s.label == nullptr) return;
  // Only places in the menu bar registered anything. Without the removal the former key would go
  // on activating the item beside the new one.
  if (old && s.group != nullptr) {
    gtk_widget_remove_accelerator(s.widget, s.group, gdk_keyval_from_name(old->key.c_str()), modifiers_of(*old));
  }
  std::optional<Accelerator> shown = node.accel;
  // The table's key wins over the node's own; make_node and set_accelerator do not give a
  // predefined item an accelerator of its own.
  if (node.kind == Kind::Predefined && !info_of(node.predefined).accel.empty()) {
    shown = parse_accelerator(info_of(node.predefined).accel).value();
  }
  if (!shown) {
    // Key 0 takes away a fixed key, so nothing is drawn beside the text.
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(s.label), 0, static_cast<GdkModifierType>(0));
    return;
  }
  const guint key = gdk_keyval_from_name(shown->key.c_str());
  // The page's own shortcuts work from the menu bar; the predefined items'
  // keys are the web view's own and are only shown.
  if (s.group != nullptr && node.kind != Kind::Predefined) {
    // A key set by hand on the label hides the widget's real accelerators. Setting it to 0 lets
    // the label show the one added on the next line, which GTK_ACCEL_VISIBLE permits.
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(s.label), 0, static_cast<GdkModifierType>(0));
    gtk_widget_add_accelerator(s.widget, "activate", s.group, key, modifiers_of(*shown), GTK_ACCEL_VISIBLE);
  } else {
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(s.label), key, modifiers_of(*shown));
  }
}

// Items without a picture keep their image widget, cleared and hidden, so a later set_icon can
// fill it without building the item again.
void set_image(const MenuNode& node, Shown& s) {
  if (s.image == nullptr) return;
  if (!node.icon) {
    gtk_image_clear(GTK_IMAGE(s.image));
    gtk_widget_hide(s.image);
    return;
  }
  GdkPixbuf* pixbuf = pixbuf_of(node.icon->image, 16);
  gtk_image_set_from_pixbuf(GTK_IMAGE(s.image), pixbuf);
  // The image widget holds a reference of its own, so the one from pixbuf_of is released here.
  g_object_unref(pixbuf);
  gtk_widget_show(s.image);
}

void set_checked_widget(Shown& s, bool checked) {
  // A popped-up shell or an ordinary item may be passed in; show_in calls this for whatever it
  // builds.
  if (!GTK_IS_CHECK_MENU_ITEM(s.widget)) return;
  // gtk_check_menu_item_set_active emits "activate" when the state changes. The flag makes
  // on_activate ignore that, so a change by the page is not sent back to it as a click. The signal
  // runs within the call, so the flag can be cleared right after.
  g_syncing = true;
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(s.widget), checked);
  g_syncing = false;
}

void run_predefined(const MenuNode& node);

// The one handler for items of every kind that can be chosen, both for clicks and for shortcuts
// from the menu bar. A check item first settles its state, then a predefined item does its work
// here, and any other item reports its id to the page.
void on_activate(GtkMenuItem* item, gpointer) {
  if (g_syncing) return;
  auto node = node_of(item);
  if (!node) return;
  if (node->kind == Kind::Check) {
    // GTK has already toggled the item before connected handlers run, so this reads the new state.
    node->checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item));
    // The widget that was clicked is right already; only the other places need the new state.
    for (Shown& s : node->shown)
      if (s.widget != GTK_WIDGET(item)) set_checked_widget(s, node->checked);
  }
  if (node->kind == Kind::Predefined) {
    run_predefined(*node);
    return;
  }
  (void)node->handler.send(node->id);  // a page that is gone hears nothing
}

// A widget that goes (with its menu, or removed) leaves its node's places.
void on_widget_destroy(GtkWidget* widget, gpointer) {
  auto node = node_of(widget);
  if (!node) return;
  // Matches on the widget, so the node's entries for other places stay. In a menu that is
  // destroyed whole, this runs for each item on its own node.
  std::erase_if(node->shown, [&](const Shown& s) { return s.widget == widget; });
}

// Ties a widget to its node. The Link belongs to the widget and is deleted with its data; it holds
// the node weakly, so widgets never keep a node alive.
void link(GtkWidget* widget, const std::shared_ptr<MenuNode>& node) {
  g_object_set_data_full(G_OBJECT(widget), kLinkKey, new Link{node}, [](gpointer p) { delete static_cast<Link*>(p); });
  g_signal_connect(widget, "destroy", G_CALLBACK(on_widget_destroy), nullptr);
}

// The menu shells a menu or submenu shows its items in, with their
// accelerator groups.
std::vector<std::pair<GtkWidget*, GtkAccelGroup*>> shells_of(const MenuNode& node) {
  std::vector<std::pair<GtkWidget*, GtkAccelGroup*>> out;
  for (const Shown& s : node.shown) out.emplace_back(node.kind == Kind::Menu ? s.widget : s.submenu, s.group);
  return out;
}

// Shows `child` in `shell` at `position` (-1: at the end), with its items.
void show_in(const std::shared_ptr<MenuNode>& child, GtkWidget* shell, int position, GtkAccelGroup* group) {
  MenuNode& n = *child;
  Shown s;
  s.shell = shell;
  s.group = group;
  // A separator has no box, label or image, and its null pointers make the later setters skip it.
  const bool separator = n.kind == Kind::Predefined && n.predefined == Predefined::Separator;
  if (separator) {
    s.widget = gtk_separator_menu_item_new();
  } else {
    s.widget = n.kind == Kind::Check ? gtk_check_menu_item_new() : gtk_menu_item_new();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    // Only these kinds can carry a picture, the same two that set_icon accepts. The image widget
    // is made even when there is no icon yet.
    if (n.kind == Kind::Icon || n.kind == Kind::Submenu) {
      s.image = gtk_image_new();
      gtk_box_pack_start(GTK_BOX(box), s.image, FALSE, FALSE, 0);
    }
    // The label is built by hand because GTK's own item label leaves no room for an image before
    // the text.
    s.label = gtk_accel_label_new("");
    gtk_label_set_use_underline(GTK_LABEL(s.label), TRUE);
    gtk_label_set_xalign(GTK_LABEL(s.label), 0.0f);
    gtk_label_set_text_with_mnemonic(GTK_LABEL(s.label), mnemonic_text(n.text).c_str());
    // Tells the label whose accelerators to display; without it a shortcut registered on the item
    // would work but not be seen.
    gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(s.label), s.widget);
    gtk_box_pack_start(GTK_BOX(box), s.label, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(s.widget), box);
    gtk_widget_show_all(box);
  }
  gtk_widget_set_sensitive(s.widget, n.enabled);
  // A submenu's items are built at once and with the same group, so shortcuts work at any depth of
  // the menu bar. The submenu itself gets no "activate" handler, so opening it sends nothing to
  // the page.
  if (n.kind == Kind::Submenu) {
    s.submenu = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(s.widget), s.submenu);
    for (const auto& grandchild : n.children) show_in(grandchild, s.submenu, -1, group);
  } else if (!separator) {
    g_signal_connect(s.widget, "activate", G_CALLBACK(on_activate), nullptr);
  }
  link(s.widget, child);
  // The handler is connected by now, so the state goes through set_checked_widget, whose flag
  // keeps a checked item from reporting a click while it is being built.
  set_checked_widget(s, n.checked);
  set_accel(n, s, std::nullopt);
  set_image(n, s);
  // An item that does not belong on this desktop still gets a widget in the shell, only invisible.
  // Skipping it would shift the items after it, and positions in the shell would no longer match
  // those in `children`.
  const bool here = n.kind != Kind::Predefined || info_of(n.predefined).here;
  gtk_widget_set_visible(s.widget, here);
  gtk_menu_shell_insert(GTK_MENU_SHELL(shell), s.widget, position);
  n.shown.push_back(s);
}

// A new shell (a menu bar or a menu) showing the items of a menu.
GtkWidget* new_shell(const std::shared_ptr<MenuNode>& menu, bool bar, GtkAccelGroup* group) {
  GtkWidget* shell = bar ? gtk_menu_bar_new() : gtk_menu_new();
  for (const auto& child : menu->children) show_in(child, shell, -1, group);
  link(shell, menu);
  menu->shown.push_back(Shown{shell, shell, nullptr, nullptr, nullptr, group});
  return shell;
}

// The item at `position` of every shell of `parent` goes, with its widgets.
void unshow_at(const MenuNode& parent, std::size_t position) {
  for (auto [shell, group] : shells_of(parent)) {
    // The list is a copy that must be freed, but its widgets are borrowed. Invisible items count
    // too, so the index is the one in `children`.
    GList* items = gtk_container_get_children(GTK_CONTAINER(shell));
    if (GList* nth = g_list_nth(items, static_cast<guint>(position))) gtk_widget_destroy(GTK_WIDGET(nth->data));
    g_list_free(items);
  }
}

// ------------------------------------------------------------ the window's menu

struct WindowMenu {
  std::shared_ptr<MenuNode> menu;
  GtkWidget* bar = nullptr;
  GtkAccelGroup* group = nullptr;
};

WindowMenu& window_menu() {
  // Allocated once and never deleted, so no node destructor calls into GTK while the process is
  // shutting down.
  static WindowMenu* w = new WindowMenu();
  return *w;
}

// ------------------------------------------------------------ predefined items

void show_about(const MenuNode& node) {
  GtkWindow* parent = gtk_main_window();
  GtkWidget* dialog = gtk_about_dialog_new();
  if (parent != nullptr) gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
  // A missing detail and one that is not text both give nothing. Name and version then fall back
  // to the application's own; the other fields are left unset.
  auto text = [&](std::string_view key) -> std::optional<std::string> {
    const json::Value* v = node.about.is_object() ? node.about.find(key) : nullptr;
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->as_string();
  };
  auto* about = GTK_ABOUT_DIALOG(dialog);
  gtk_about_dialog_set_program_name(about, text("name").value_or(context::app_context().product_name).c_str());
  gtk_about_dialog_set_version(about, text("version").value_or(context::app_context().version).c_str());
  if (auto v = text("comments")) gtk_about_dialog_set_comments(about, v->c_str());
  if (auto v = text("copyright")) gtk_about_dialog_set_copyright(about, v->c_str());
  if (auto v = text("license")) gtk_about_dialog_set_license(about, v->c_str());
  if (auto v = text("website")) gtk_about_dialog_set_website(about, v->c_str());
  if (auto v = text("websiteLabel")) gtk_about_dialog_set_website_label(about, v->c_str());
  if (const json::Value* authors = node.about.is_object() ? node.about.find("authors") : nullptr;
      authors != nullptr && authors->is_array()) {
    std::vector<std::string> names;
    for (const json::Value& a : authors->as_array())
      if (a.is_string()) names.push_back(a.as_string());
    // The pointers are taken in a second loop, once `names` has stopped growing. Taken in the
    // first, they could dangle when the vector moves its strings.
    std::vector<const gchar*> list;
    for (const std::string& n : names) list.push_back(n.c_str());
    // GTK reads the list up to a null pointer, so an empty `authors` array still gives a valid
    // list.
    list.push_back(nullptr);
    gtk_about_dialog_set_authors(about, list.data());
  }
  if (const json::Value* icon = node.about.is_object() ? node.about.find("icon") : nullptr;
      icon != nullptr && !icon->is_null()) {
    // An image that cannot be loaded is passed over and the dialog opens without it.
    if (auto image = image_of(*icon)) {
      GdkPixbuf* logo = pixbuf_of((*image)->image, 0);
      gtk_about_dialog_set_logo(about, logo);
      g_object_unref(logo);
    }
  }
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer) {
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   nullptr);
  gtk_widget_show(dialog);
}

void run_predefined(const MenuNode& node) {
  GtkWindow* window = gtk_main_window();
  WebKitWebView* view = gtk_main_view();
  // The editing cases only choose a command name here; it is carried out after the switch, where
  // one test covers a missing view for all of them.
  const char* editing = nullptr;
  switch (node.predefined) {
    case Predefined::Copy: editing = WEBKIT_EDITING_COMMAND_COPY; break;
    case Predefined::Cut: editing = WEBKIT_EDITING_COMMAND_CUT; break;
    case Predefined::Paste: editing = WEBKIT_EDITING_COMMAND_PASTE; break;
    case Predefined::SelectAll: editing = WEBKIT_EDITING_COMMAND_SELECT_ALL; break;
    case Predefined::Undo: editing = WEBKIT_EDITING_COMMAND_UNDO; break;
    case Predefined::Redo: editing = WEBKIT_EDITING_COMMAND_REDO; break;
    // There is no way back from a hidden window on this desktop but the
    // task bar: hiding it minimizes it.
    case Predefined::Minimize:
    case Predefined::Hide:
      if (window != nullptr) gtk_window_iconify(window);
      break;
    // Maximize is a toggle: on a window already maximized it restores the former size. Fullscreen
    // below works the same way.
    case Predefined::Maximize:
      if (window != nullptr && gtk_window_is_maximized(window))
        gtk_window_unmaximize(window);
      else if (window != nullptr)
        gtk_window_maximize(window);
      break;
    case Predefined::Fullscreen:
      if (window != nullptr) {
        // The fullscreen state is read from the GDK window. That is null until the window is
        // realized, and then the request is to go fullscreen.
        GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(window));
        if (g != nullptr && (gdk_window_get_state(g) & GDK_WINDOW_STATE_FULLSCREEN) != 0)
          gtk_window_unfullscreen(window);
        else
          gtk_window_fullscreen(window);
      }
      break;
    // As the title bar's close button: the page hears of it first.
    case Predefined::CloseWindow:
      if (window != nullptr) gtk_window_close(window);
      break;
    case Predefined::Quit: end_process(0);
    case Predefined::About: show_about(node); break;
    default: break;
  }
  if (editing != nullptr && view != nullptr) webkit_web_view_execute_editing_command(view, editing);
}

// ------------------------------------------------------------ building from the page's options

Result<std::optional<std::string>> text_field(const json::Value& o, std::string_view key) {
  const json::Value* v = o.is_object() ? o.find(key) : nullptr;
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return err("`" + std::string(key) + "`: expected text, got " + json::describe_unexpected(*v));
  return std::optional<std::string>(v->as_string());
}

// As text_field, for booleans. An absent key and false stay apart, so make_node can keep its
// default when nothing was said.
Result<std::optional<bool>> bool_field(const json::Value& o, std::string_view key) {
  const json::Value* v = o.is_object() ? o.find(key) : nullptr;
  if (v == nullptr || v->is_null()) return std::optional<bool>();
  if (!v->is_bool()) return err("`" + std::string(key) + "`: expected a boolean, got " + json::describe_unexpected(*v));
  return std::optional<bool>(v->as_bool());
}

// An icon the page gives: a name of another desktop's icon set (no picture
// here), or an image (window_resources.h).
Result<std::shared_ptr<const ImageResource>> icon_of(const json::Value& icon) {
  // Text counts as an image only when it starts with "/": "folder" gives no picture, "/tmp/a.png"
  // goes to image_of. Null also gives no picture, and this is how set_icon removes one.
  if (icon.is_null() || (icon.is_string() && !icon.as_string().starts_with("/"))) {
    return std::shared_ptr<const ImageResource>();
  }
  return image_of(icon);
}

// Looks up the node an operation names. With `kind` given, the node must also be of that kind: id
// 7 of a Check item named as "MenuItem" is refused. set_icon passes no kind.
Result<std::shared_ptr<MenuNode>> node(ResourceId rid, std::optional<std::string_view> kind) {
  auto n = get_resource<MenuNode>(rid, "menu or menu item");
  if (!n) return n;
  if (kind) {
    auto k = kind_of(*kind);
    if (!k) return k.take_error();
    if (*k != (*n)->kind) {
      return err("resource id " + std::to_string(rid) + " is a " + std::string((*n)->kind_name()) + ", not a " +
                 std::string(names_of(*k).words));
    }
  }
  return n;
}

// The id the page knows a node by: one it holds already, else a new one.
ResourceId rid_of(const std::shared_ptr<MenuNode>& n) {
  // Items written out inside a menu's options are made without a resource id. They get one here,
  // the first time the page is told of them.
  auto ids = ids_of(n.get());
  return ids.empty() ? add_resource(n) : ids.front();
}

json::Value pair_of(const std::shared_ptr<MenuNode>& n) { return id_pair(rid_of(n), n->id); }

// The [rid, id, kind] form in which the page receives an item it did not hold itself.
json::Value triple_of(const std::shared_ptr<MenuNode>& n) {
  json::Value v = pair_of(n);
  v.push(std::string(names_of(n->kind).wire));
  return v;
}

Result<std::shared_ptr<MenuNode>> make_node(Kind kind, const json::Value& options, const Channel& handler);

// One entry of a menu's `items`: an existing item as [rid, kind], or the
// options of a new one, whose kind follows from its keys.
Result<std::shared_ptr<MenuNode>> item_of(const json::Value& entry, const Channel& handler) {
  if (entry.is_array()) {
    auto named = rid_and_kind(entry, "an existing item");
    if (!named) return named.take_error();
    auto n = node(named->first, named->second);
    if (!n) return n;
    // A Menu has no text and no widget that could sit in another shell, so it is refused here
    // before it can reach show_in.
    if ((*n)->kind == Kind::Menu) return err("a menu cannot be an item of another menu: make it a Submenu");
    return n;
  }
  if (!entry.is_object()) return err("an item must be [rid, kind] or an item's options, got " + json::describe_unexpected(entry));
  Kind kind = Kind::MenuItem;
  // The order of these tests decides when several keys are there: `items` with `icon` is a submenu
  // with a picture, `checked` with `icon` a check item whose icon is ignored. A key counts even
  // when its value is null, so {"text": "A", "checked": null} makes an unchecked check item.
  if (entry.find("item") != nullptr) {
    kind = Kind::Predefined;
  } else if (entry.find("items") != nullptr) {
    kind = Kind::Submenu;
  } else if (entry.find("checked") != nullptr) {
    kind = Kind::Check;
  } else if (entry.find("icon") != nullptr) {
    kind = Kind::Icon;
  }
  return make_node(kind, entry, handler);
}

// Whether `inner` is `outer` or holds it at any depth.
bool contains(const MenuNode& inner, const MenuNode* outer) {
  if (&inner == outer) return true;
  for (const auto& c : inner.children)
    if (contains(*c, outer)) return true;
  return false;
}

// Puts items into `parent` at `position`, and into every place it shows.
Result<void> add_items(const std::shared_ptr<MenuNode>& parent, const json::Value& items, std::size_t position) {
  if (!holds_items(parent->kind)) return err("a " + std::string(parent->kind_name()) + " holds no items");
  std::vector<json::Value> entries;
  if (items.is_array()) {
    entries = items.as_array();
  } else {
    entries.push_back(items);  // a single item
  }
  // A position equal to the number of items is allowed and appends: with 2 items, 2 is good and 3
  // is refused.
  if (position > parent->children.size()) {
    return err("position " + std::to_string(position) + " is beyond the " + std::to_string(parent->children.size()) +
               " items of the " + std::string(parent->kind_name()));
  }
  std::vector<std::shared_ptr<MenuNode>> made;
  for (const json::Value& e : entries) {
    // New items take the parent's handler, so that handler must be set before items are added.
    auto item = item_of(e, parent->handler);
    if (!item) return item.take_error();
    if (contains(**item, parent.get())) return err("a submenu cannot hold itself");
    made.push_back(std::move(*item));
  }
  // Moving the position on keeps the given order: X and Y put at 1 into [A, B] go in at 1 and 2
  // and give [A, X, Y, B]. The widget goes to the same index in each shell as the node in
  // `children`.
  for (auto& item : made) {
    parent->children.insert(parent->children.begin() + static_cast<std::ptrdiff_t>(position), item);
    for (auto [shell, group] : shells_of(*parent)) show_in(item, shell, static_cast<int>(position), group);
    ++position;
  }
  return {};
}

// Builds a node from the page's options, and through add_items and item_of also the nodes nested
// in `items`. It makes no widgets: the new node shows nowhere yet, so add_items finds no shells.
// An error at any depth drops what was built so far. Keys that do not concern the kind are
// ignored.
Result<std::shared_ptr<MenuNode>> make_node(Kind kind, const json::Value& options, const Channel& handler) {
  auto id = text_field(options, "id");
  if (!id) return id.take_error();
  // new_id() is evaluated even when the page gave an id, so generated numbers may have gaps.
  auto n = std::make_shared<MenuNode>(kind, id->value_or(new_id()));
  // Set before the items are added below, since they copy it from here.
  n->handler = handler;
  if (auto enabled = bool_field(options, "enabled"); !enabled) {
    return enabled.take_error();
  } else if (*enabled) {
    n->enabled = **enabled;
  }
  if (kind == Kind::Predefined) {
    // `item` names it; the About item may come as {"About": details}.
    const json::Value* item = options.is_object() ? options.find("item") : nullptr;
    std::string name;
    if (item != nullptr && item->is_string()) {
      name = item->as_string();
    } else if (item != nullptr && item->is_object() && item->as_object().size() == 1 &&
               item->as_object().front().first == "About") {
      name = "About";
      n->about = item->as_object().front().second;
    } else {
      return err("a predefined item needs `item`: its name, or {\"About\": details}");
    }
    const PredefinedInfo* found = nullptr;
    for (const PredefinedInfo& p : kPredefined)
      if (p.wire == name) found = &p;
    if (found == nullptr) return err("unknown predefined item `" + name + "`");
    n->predefined = found->item;
    n->text = std::string(found->text);
    // With a product called Demo the text becomes "&About Demo". A `text` given by the page
    // replaces it just below.
    if (found->item == Predefined::About) n->text += " " + context::app_context().product_name;
  }
  if (kind != Kind::Menu) {
    auto text = text_field(options, "text");
    if (!text) return text.take_error();
    if (*text) {
      // Replaces the table's text for a predefined item. The other kinds have no text to fall back
      // on and must bring one.
      n->text = **text;
    } else if (kind != Kind::Predefined) {
      return err("a " + std::string(n->kind_name()) + " needs `text`");
    }
  }
  if (kind == Kind::MenuItem || kind == Kind::Check || kind == Kind::Icon) {
    auto accel = text_field(options, "accelerator");
    if (!accel) return accel.take_error();
    if (*accel) {
      auto a = accelerator_of(**accel);
      if (!a) return a.take_error();
      n->accel = *a;
    }
  }
  if (kind == Kind::Check) {
    auto checked = bool_field(options, "checked");
    if (!checked) return checked.take_error();
    n->checked = checked->value_or(false);
  }
  if (kind == Kind::Icon || kind == Kind::Submenu) {
    if (const json::Value* icon = options.is_object() ? options.find("icon") : nullptr) {
      auto image = icon_of(*icon);
      if (!image) return image.take_error();
      n->icon = std::move(*image);
    }
  }
  if (holds_items(kind)) {
    if (const json::Value* items = options.is_object() ? options.find("items") : nullptr; items && !items->is_null()) {
      // Starting at 0 in an empty node, the items end up in the order of the array.
      if (auto added = add_items(n, *items, 0); !added) return added.take_error();
    }
  }
  return n;
}

// ------------------------------------------------------------ the operations

Result<json::Value> menu_new(std::string kind, std::optional<json::Value> options, Channel handler) {
  auto k = kind_of(kind);
  if (!k) return k.take_error();
  // Without options a Menu comes out empty, while the kinds that need `text` or `item` fail in
  // make_node.
  auto n = make_node(*k, options.value_or(json::Value::object()), handler);
  if (!n) return n.take_error();
  return id_pair(add_resource(*n), (*n)->id);
}

Result<void> append(ResourceId rid, std::string kind, json::Value items) {
  auto n = node(rid, kind);
  if (!n) return n.take_error();
  // The count is read before anything is inserted, so the items go after the present last one. For
  // a kind that holds none it is 0, and add_items gives the error.
  return add_items(*n, items, (*n)->children.size());
}

Result<void> prepend(ResourceId rid, std::string kind, json::Value items) {
  auto n = node(rid, kind);
  if (!n) return n.take_error();
  return add_items(*n, items, 0);
}

Result<void> insert(ResourceId rid, std::string kind, json::Value items, std::uint32_t position) {
  auto n = node(rid, kind);
  if (!n) return n.take_error();
  return add_items(*n, items, position);
}

Result<json::Value> remove_at(ResourceId rid, std::string kind, std::uint32_t position) {
  auto n = node(rid, kind);
  if (!n) return n.take_error();
  auto& children = (*n)->children;
  if (!holds_items((*n)->kind)) return err("a " + std::string((*n)->kind_name()) + " holds no items");
  // A position past the end is no error here: the page gets null and nothing changes.
  if (position >= children.size()) return json::Value();
  // The parent may be the only owner of the item. This reference keeps it alive after the erase,
  // so that it can be answered and given a resource id.
  std::shared_ptr<MenuNode> gone = children[position];
  unshow_at(**n, position);
  children.erase(children.begin() + position);
  return triple_of(gone);
}

Result<void> remove_item(ResourceId rid, std::string kind, json::Value item) {
  auto n = node(rid, kind);
  if (!n) return n.take_error();
  if (!holds_items((*n)->kind)) return err("a " + std::string((*n)->kind_name()) + " holds no items");
  auto named = rid_and_kind(item, "the item");
  if (!named) return named.take_error();
  auto target = node(named->first, named->second);
  if (!target) return target.take_error();
  auto& children = (*n)->children;
  for (std::size_t i = 0; i < children.size(); ++i) {
    // Compares nodes, not id texts, so another item with the same id is passed over. If the item
    // stands in the menu twice, only the first one goes.
    if (children[i] != *target) continue;
    unshow_at(**n, i);
    children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
    return {};
  }
  return err("resource id " + std::to_string(named->first) + " is not an item of the " +
             std::string((*n)->kind_name()));
}

Result<json::Value> items(ResourceId rid, std::string kind) {
  auto n = node(rid, kind);
  if (!n) return n.take_error();
  if (!holds_items((*n)->kind)) return err("a " + std::string((*n)->kind_name()) + " holds no items");
  json::Value list = json::Value::array();
  // Items without a resource id get one as they are listed.
  for (const auto& c : (*n)->children) list.push(triple_of(c));
  return list;
}

// Searches depth first and does not test `in` itself. A submenu is compared before its items, and
// its items before its next neighbour, so with equal ids the first from top to bottom is found.
std::shared_ptr<MenuNode> find_id(const MenuNode& in, const std::string& id) {
  for (const auto& c : in.children) {
    if (c->id == id) return c;
    if (auto deeper = find_id(*c, id)) return deeper;
  }
  return nullptr;
}

Result<json::Value> get_item(ResourceId rid, std::string kind, std::string id) {
  auto n = node(rid, kind);
  if (!n) return n.take_error();
  if (!holds_items((*n)->kind)) return err("a " + std::string((*n)->kind_name()) + " holds no items");
  auto found = find_id(**n, id);
  // Not found is null for the page, not an error.
  if (!found) return json::Value();
  return triple_of(found);
}

// No label means the main window, the only one accepted by name.
Result<GtkWindow*> target_window(const std::optional<std::string>& label) {
  if (label && *label != kMainWindow) return err("there is no window `" + *label + "`");
  GtkWindow* w = gtk_main_window();
  if (w == nullptr) return err("the window has been destroyed");
  return w;
}

// Runs once from the main loop after a pop-up has closed. It gives back the reference that the
// "deactivate" handler took, which kept the pointer valid even if the shell had been destroyed in
// between.
gboolean destroy_later(gpointer shell) {
  gtk_widget_destroy(GTK_WIDGET(shell));
  g_object_unref(shell);
  return G_SOURCE_REMOVE;
}

// A pop-up of the menu at `at` ({"Logical": {"x", "y"}} or {"Physical":
// ...}, from the window's top left corner), or at the pointer. It goes once
// it closes; an item the user chose has been activated by then.
Result<void> popup(ResourceId rid, std::string kind, std::optional<std::string> window, std::optional<json::Value> at) {
  auto n = node(rid, kind);
  if (!n) return n.take_error();
  if (!holds_items((*n)->kind)) return err("a " + std::string((*n)->kind_name()) + " cannot pop up");
  auto w = target_window(window);
  if (!w) return w.take_error();
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(*w));
  // The GDK window exists only once the window is realized, and the pop-up is placed relative to
  // it.
  if (gdk == nullptr) return err("the window is not shown");
  GdkRectangle rect{0, 0, 1, 1};
  if (at) {
    const json::Value* logical = at->is_object() ? at->find("Logical") : nullptr;
    const json::Value* physical = at->is_object() ? at->find("Physical") : nullptr;
    // With both keys given, Logical wins.
    const json::Value* p = logical != nullptr ? logical : physical;
    const json::Value* x = p != nullptr && p->is_object() ? p->find("x") : nullptr;
    const json::Value* y = p != nullptr && p->is_object() ? p->find("y") : nullptr;
    if (x == nullptr || y == nullptr || !x->is_number() || !y->is_number())
      return err("`at` must be {\"Logical\": {\"x\": X, \"y\": Y}} or {\"Physical\": {\"x\": X, \"y\": Y}}");
    // GTK counts in logical pixels. At a window scale of 2, the physical point 301, 200 becomes
    // 150, 100, the fraction being cut off.
    const double f = logical != nullptr ? 1.0 : window_scale();
    rect.x = static_cast<int>(x->as_double() / f);
    rect.y = static_cast<int>(y->as_double() / f);
  } else {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    // Gives the pointer relative to the window, as the rectangle needs it. Without a pointer
    // device the rectangle stays at the top left corner.
    if (pointer != nullptr) gdk_window_get_device_position(gdk, pointer, &rect.x, &rect.y, nullptr);
  }
  // A fresh set of widgets is made for each pop-up, so the same menu can be in the menu bar at the
  // same time. No accelerator group is passed, as its shortcuts are only to be read.
  GtkWidget* shell = new_shell(*n, false, nullptr);
  (*n)->shown.back().submenu = shell;  // a submenu shows its items in this shell too
  gtk_menu_attach_to_widget(GTK_MENU(shell), GTK_WIDGET(*w), nullptr);
  g_signal_connect(shell, "deactivate", G_CALLBACK(+[](GtkMenuShell* s, gpointer) {
                     // GTK deactivates the shell before it activates the chosen item. Destroying
                     // the shell here would take the item away before its "activate"; the idle
                     // callback runs after both.
                     g_idle_add(destroy_later, g_object_ref(s));
                   }),
                   nullptr);
  gtk_widget_show(shell);
  // The menu's top left corner is laid on that of the 1x1 rectangle, so it opens right at the
  // point.
  gtk_menu_popup_at_rect(GTK_MENU(shell), gdk, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
  return {};
}

// Writes the standard menu as the options a page would send and hands them to menu_new, so kinds,
// texts and checks come from the same path. Nothing is put on the window; the page gets the new
// menu's id and does that itself.
Result<json::Value> create_default() {
  auto predefined = [](std::string_view name) {
    json::Value o = json::Value::object();
    o.set("item", std::string(name));
    return o;
  };
  auto submenu = [&](std::string_view text, std::initializer_list<std::string_view> names) {
    json::Value o = json::Value::object();
    o.set("text", std::string(text));
    json::Value list = json::Value::array();
    for (std::string_view n : names) list.push(predefined(n));
    o.set("items", std::move(list));
    return o;
  };
  json::Value items = json::Value::array();
  items.push(submenu("&File", {"CloseWindow", "Quit"}));
  items.push(submenu("&Edit", {"Undo", "Redo", "Separator", "Cut", "Copy", "Paste", "SelectAll"}));
  items.push(submenu("&View", {"Fullscreen"}));
  items.push(submenu("&Window", {"Minimize", "Maximize", "Separator", "CloseWindow"}));
  json::Value about = json::Value::object();
  // Null details make show_about use the application's own name and version.
  about.set("About", json::Value());
  json::Value about_item = json::Value::object();
  about_item.set("item", std::move(about));
  json::Value help = json::Value::object();
  help.set("text", "&Help");
  json::Value help_items = json::Value::array();
  help_items.push(std::move(about_item));
  help.set("items", std::move(help_items));
  items.push(std::move(help));
  json::Value options = json::Value::object();
  options.set("items", std::move(items));
  // An empty channel is enough: the items are predefined and run in run_predefined, and submenus
  // send nothing.
  return menu_new("Menu", options, Channel());
}

// Puts the menu on the window as its menu bar; answers the one it had.
Result<json::Value> set_window_menu(ResourceId rid, std::optional<std::string> window) {
  auto n = node(rid, "Menu");
  if (!n) return n.take_error();
  auto w = target_window(window);
  if (!w) return w.take_error();
  WindowMenu& wm = window_menu();
  // Taken before the menu is replaced, while wm.menu still holds the old node, which may need a
  // new resource id.
  json::Value previous = wm.menu ? pair_of(wm.menu) : json::Value();
  // The menu is on the window already, so its widgets are kept and the page gets the same menu
  // back as the previous one.
  if (wm.menu == *n) return previous;
  // One group is made for the window and serves each later menu bar too.
  if (wm.group == nullptr) {
    wm.group = gtk_accel_group_new();
    gtk_window_add_accel_group(*w, wm.group);
  }
  // The old bar goes while wm.menu still holds its node, so the "destroy" handlers can clear its
  // entries from `shown`. After that the node can be shown elsewhere or set again.
  if (wm.bar != nullptr) gtk_widget_destroy(wm.bar);
  wm.menu = *n;
  wm.bar = new_shell(*n, true, wm.group);
  gtk_box_pack_start(gtk_main_box(), wm.bar, FALSE, FALSE, 0);
  gtk_widget_show_all(wm.bar);
  return previous;
}

Result<json::Value> set_as_app_menu(ResourceId rid) { return set_window_menu(rid, std::nullopt); }

Result<std::string> item_text(ResourceId rid, std::string kind) {
  auto n = node(rid, kind);
  if (!n) return n.take_error();
  if ((*n)->kind == Kind::Menu) return err("a menu has no text");
  // Answers the text in the page's own form, with "&" before the mnemonic letter, not as GTK shows
  // it.
  return (*n)->text;
}

Result<void> set_text(ResourceId rid, std::string kind, std::string value) {
  auto n = node(rid, kind);
  if (!n) return n.take_error();
  if ((*n)->kind == Kind::Menu) return err("a menu has no text");
  (*n)->text = std::move(value);
  // A separator takes the text into its node but has no label to show it.
  for (Shown& s : (*n)->shown)
    if (s.label != nullptr) gtk_label_set_text_with_mnemonic(GTK_LABEL(s.label), mnemonic_text((*n)->text).c_str());
  return {};
}

Result<bool> is_enabled(ResourceId rid, std::string kind) {
  auto n = node(rid, kind);
  if (!n) return n.take_error();
  if ((*n)->kind == Kind::Menu) return err("a menu is always enabled");
  return (*n)->enabled;
}

Result<void> set_enabled(ResourceId rid, std::string kind, bool enabled) {
  auto n = node(rid, kind);
  if (!n) return n.take_error();
  if ((*n)->kind == Kind::Menu) return err("a menu is always enabled");
  (*n)->enabled = enabled;
  for (Shown& s : (*n)->shown) gtk_widget_set_sensitive(s.widget, enabled);
  return {};
}

Result<void> set_accelerator(ResourceId rid, std::string kind, std::optional<std::string> accelerator) {
  // The kinds accepted below are the ones make_node reads an `accelerator` for.
  auto n = node(rid, kind);
  if (!n) return n.take_error();
  const Kind k = (*n)->kind;
  if (k != Kind::MenuItem && k != Kind::Check && k != Kind::Icon) {
    return err("a " + std::string((*n)->kind_name()) + " has no accelerator");
  }
  std::optional<Accelerator> next;
  if (accelerator) {
    // Checked before the node is touched, so bad text leaves the present shortcut working. No text
    // at all removes it.
    auto a = accelerator_of(*accelerator);
    if (!a) return a.take_error();
    next = *a;
  }
  // A copy, because set_accel needs the former key to unregister it after the node has taken the
  // new one.
  const std::optional<Accelerator> old = (*n)->accel;
  (*n)->accel = next;
  for (Shown& s : (*n)->shown) set_accel(**n, s, old);
  return {};
}

Result<bool> is_checked(ResourceId rid) {
  auto n = node(rid, "Check");
  if (!n) return n.take_error();
  // Also reflects the user's clicks, which on_activate writes to the same field.
  return (*n)->checked;
}

Result<void> set_checked(ResourceId rid, bool checked) {
  auto n = node(rid, "Check");
  if (!n) return n.take_error();
  (*n)->checked = checked;
  // The page is not told of this change, as set_checked_widget silences the signal.
  for (Shown& s : (*n)->shown) set_checked_widget(s, checked);
  return {};
}

Result<void> set_icon(ResourceId rid, std::optional<json::Value> icon) {
  auto n = node(rid, std::nullopt);
  if (!n) return n.take_error();
  if ((*n)->kind != Kind::Icon && (*n)->kind != Kind::Submenu) {
    return err("a " + std::string((*n)->kind_name()) + " has no icon");
  }
  // No icon becomes null, for which icon_of gives no picture, and set_image then hides the image
  // widget.
  auto image = icon_of(icon.value_or(json::Value()));
  if (!image) return image.take_error();
  (*n)->icon = std::move(*image);
  for (Shown& s : (*n)->shown) set_image(**n, s);
  return {};
}

}  // namespace

// Forgets the menu bar without destroying it, so it is meant for when the window goes and takes
// its widgets along. With the group cleared too, a later set_window_menu makes a new one and adds
// it to the window of that time.
void drop_window_menu() {
  WindowMenu& wm = window_menu();
  wm.bar = nullptr;
  wm.menu.reset();
  if (wm.group != nullptr) g_object_unref(wm.group);
  wm.group = nullptr;
}

// Builds widgets of a menu for use outside the window, as popup does, but nothing here destroys
// them on closing. The shell stays until its holder or the node's destructor destroys it; the node
// is handed out with it so that the holder can keep it alive.
Result<MenuWidget> new_menu_widget(ResourceId rid, std::string_view kind) {
  auto n = node(rid, kind);
  if (!n) return n.take_error();
  if (!holds_items((*n)->kind)) return err("a " + std::string((*n)->kind_name()) + " cannot be a tray icon's menu");
  GtkWidget* shell = new_shell(*n, false, nullptr);
  (*n)->shown.back().submenu = shell;
  return MenuWidget{shell, *n};
}

// Lists what the page can call, with the arguments in the order of the bound function's parameters
// and "optional" where it takes a std::optional. The functions work on GTK widgets and on unlocked
// globals such as g_syncing and the window's menu, which must stay on one thread, so new entries
// need Mode::Main as well.
std::vector<Operation> menu_operations() {
  using S = Scope;
  return {
      {{"plugin:menu|new", {{"kind", "text"}, {"options", "optional json"}, {"handler", "channel"}}, Mode::Main,
        VORELLE_BIND(menu_new)},
       S::None, true},
      {{"plugin:menu|append", {{"rid", "u32"}, {"kind", "text"}, {"items", "json"}}, Mode::Main, VORELLE_BIND(append)}},
      {{"plugin:menu|prepend", {{"rid", "u32"}, {"kind", "text"}, {"items", "json"}}, Mode::Main,
        VORELLE_BIND(prepend)}},
      {{"plugin:menu|insert", {{"rid", "u32"}, {"kind", "text"}, {"items", "json"}, {"position", "u32"}}, Mode::Main,
        VORELLE_BIND(insert)}},
      {{"plugin:menu|remove", {{"rid", "u32"}, {"kind", "text"}, {"item", "json"}}, Mode::Main, VORELLE_BIND(remove_item)}},
      {{"plugin:menu|remove_at", {{"rid", "u32"}, {"kind", "text"}, {"position", "u32"}}, Mode::Main,
        VORELLE_BIND(remove_at)}},
      {{"plugin:menu|items", {{"rid", "u32"}, {"kind", "text"}}, Mode::Main, VORELLE_BIND(items)}},
      {{"plugin:menu|get", {{"rid", "u32"}, {"kind", "text"}, {"id", "text"}}, Mode::Main, VORELLE_BIND(get_item)}},
      {{"plugin:menu|popup",
        {{"rid", "u32"}, {"kind", "text"}, {"window", "optional text"}, {"at", "optional json"}},
        Mode::Main, VORELLE_BIND(popup)}},
      {{"plugin:menu|create_default", {}, Mode::Main, VORELLE_BIND(create_default)}},
      {{"plugin:menu|set_as_app_menu", {{"rid", "u32"}}, Mode::Main, VORELLE_BIND(set_as_app_menu)}},
      {{"plugin:menu|set_as_window_menu", {{"rid", "u32"}, {"window", "optional text"}}, Mode::Main,
        VORELLE_BIND(set_window_menu)}},
      {{"plugin:menu|text", {{"rid", "u32"}, {"kind", "text"}}, Mode::Main, VORELLE_BIND(item_text)}},
      {{"plugin:menu|set_text", {{"rid", "u32"}, {"kind", "text"}, {"text", "text"}}, Mode::Main,
        VORELLE_BIND(set_text)}},
      {{"plugin:menu|is_enabled", {{"rid", "u32"}, {"kind", "text"}}, Mode::Main, VORELLE_BIND(is_enabled)}},
      {{"plugin:menu|set_enabled", {{"rid", "u32"}, {"kind", "text"}, {"enabled", "boolean"}}, Mode::Main,
        VORELLE_BIND(set_enabled)}},
      {{"plugin:menu|set_accelerator", {{"rid", "u32"}, {"kind", "text"}, {"accelerator", "optional text"}},
        Mode::Main, VORELLE_BIND(set_accelerator)}},
      {{"plugin:menu|is_checked", {{"rid", "u32"}}, Mode::Main, VORELLE_BIND(is_checked)}},
      {{"plugin:menu|set_checked", {{"rid", "u32"}, {"checked", "boolean"}}, Mode::Main, VORELLE_BIND(set_checked)}},
      {{"plugin:menu|set_icon", {{"rid", "u32"}, {"icon", "optional json"}}, Mode::Main, VORELLE_BIND(set_icon)}},
  };
}

}  // namespace shell::window
