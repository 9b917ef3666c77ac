// The desktop window on GTK 3 and WebKitGTK: the window and its web view,
// the asset scheme, the bridge's messages and deliveries, the one table of
// the page's operations with the window's own (events, queries, developer
// tools), the request to close the window, and dropped files.
//
// Everything that touches the toolkit runs on the main thread. Answers,
// channel messages and events may come from any thread: they are queued and
// handed to the main thread, which delivers them to the page in the order
// they were queued.

#include <gtk/gtk.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/fs.h"
#include "platform/http.h"
#include "platform/json.h"
#include "platform/uuid.h"
#include "shell/bridge_socket.h"
#include "shell/command_table.h"
#include "shell/context.h"
#include "shell/startup.h"
#include "shell/window.h"
#include "shell/window_bridge.h"
#include "shell/window_dialogs.h"
#include "shell/window_display.h"
#include "shell/window_grants.h"
#include "shell/window_gtk_parts.h"
#include "shell/window_icon.h"
#include "shell/window_plugins.h"
#include "shell/window_resources.h"

namespace shell::window {

namespace json = platform::json;
using platform::err;
using platform::Result;

namespace {

// The event a request to close the window sends to the page.
constexpr std::string_view kCloseRequested = "close-requested";

// A delivery meant for whatever page is shown when it is handed over.
constexpr std::uint64_t kAnyPage = ~std::uint64_t{0};

struct Delivery {
  std::uint64_t page;  // the page generation it belongs to, or kAnyPage
  std::string event;   // an event's name (delivered only while the page listens to it)
  std::string item;    // a receiver's item, or the text of a reply
  std::uint64_t reply = 0;  // the call whose message this text answers, if any
};

// A call's message, waiting for its answer: the engine's reply to a script
// message, or a frame back over a bridge socket.
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;  // where the reply's value is made
  std::uint64_t connection = 0;   // else: the socket connection and the frame's number
  std::uint32_t seq = 0;
};

// The bridge sockets (see shell/bridge_socket.h): a private folder, a
// listening socket for each web process the engine starts (removed once its
// extension connected), and the connections. Main thread only.
struct BridgeSockets {
  std::string folder;  // empty: none, the engine's messages alone
  std::string secret;
  std::uint64_t next = 1;
  struct Listener {
    int fd = -1;
    std::string path;
  };
  std::unordered_map<std::uint64_t, Listener> listeners;
  std::unordered_map<std::uint64_t, std::unique_ptr<bridge_socket::Connection>> connections;
  std::vector<std::unique_ptr<bridge_socket::Connection>> closed;  // freed outside their own callbacks
};

// The window's state. Members marked "main" are touched on the main thread only.
struct State {
  GtkWidget* window = nullptr;  // main
  GtkWidget* box = nullptr;     // main: the window's content, a menu bar and the web view
  WebKitWebView* view = nullptr;  // main
  const std::vector<assets::Entry>* assets = nullptr;
  std::string key;
  std::set<std::string, std::less<>> listened;  // main: the events the page listens to
  std::atomic<std::uint64_t> page{0};           // bumped when a page of the app commits
  bool inspector_open = false;                  // main
  struct Drag {
    GdkDragContext* context = nullptr;  // held, so that its address cannot pass for a later drag's
    std::vector<std::string> paths;  // its files, once its data has arrived
    bool dropped = false;            // dropped before its data arrived
    int x = 0, y = 0;
  } drag;                                       // main: the drag in progress
  std::unordered_map<std::uint64_t, PendingReply> replies;  // main
  std::uint64_t next_reply = 1;                             // main
  // The page loads while the setup hook runs; its calls wait for the hook.
  bool setup_done = false;                                      // main
  std::vector<std::pair<BridgeCall, std::uint64_t>> held_calls;  // main: calls made before it ended
  BridgeSockets sockets;                                         // main
  std::thread::id main_thread;

  std::mutex queue_m;
  std::vector<Delivery> queue;
  bool drain_scheduled = false;
};

State& state() {
  static State* s = new State();
  return *s;
}

// Listening sockets no web process took, and their folder; the tray
// icons' pictures.
void remove_left_files() {
  BridgeSockets& b = state().sockets;
  for (auto& [id, l] : b.listeners) ::unlink(l.path.c_str());
  b.listeners.clear();
  if (!b.folder.empty()) ::rmdir(b.folder.c_str());
  remove_tray_pictures();
}

}  // namespace

void write_line(const std::string& line) { (void)platform::fs::write_all(STDERR_FILENO, line + "\n"); }

[[noreturn]] void end_process(int code) {
  remove_left_files();
  std::fflush(nullptr);
  std::cout.flush();
  std::cerr.flush();
  // Detached workers may still run: no static destructors.
  std::_Exit(code);
}

GtkWindow* gtk_main_window() { return state().window != nullptr ? GTK_WINDOW(state().window) : nullptr; }
GtkBox* gtk_main_box() { return state().box != nullptr ? GTK_BOX(state().box) : nullptr; }
WebKitWebView* gtk_main_view() { return state().view; }

int window_scale() {
  GtkWidget* w = state().window;
  return w != nullptr ? gtk_widget_get_scale_factor(w) : 1;
}

namespace {

bool showing_app_page() {
  State& s = state();
  if (s.view == nullptr) return false;
  const char* uri = webkit_web_view_get_uri(s.view);
  return uri != nullptr && is_app_origin(uri);
}

// ------------------------------------------------------------ deliveries

// Settles a call's message: its answer's text, or a refusal that rejects it
// (on the main thread).
void settle(PendingReply& to, bool answered, const std::string& text) {
  if (to.reply != nullptr) {
    if (answered) {
      JSCValue* value = jsc_value_new_string(to.context, text.c_str());
      webkit_script_message_reply_return_value(to.reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(to.reply, text.c_str());
    }
    webkit_script_message_reply_unref(to.reply);
    if (to.context != nullptr) g_object_unref(to.context);
    to = {};
    return;
  }
  auto& connections = state().sockets.connections;
  auto it = connections.find(to.connection);
  if (it != connections.end()) it->second->send(to.seq, answered ? bridge_socket::kAnswer : bridge_socket::kRefusal, text);
}

// Answers a call's message with this text (on the main thread).
void return_reply(std::uint64_t token, const std::string& text) {
  State& s = state();
  auto it = s.replies.find(token);
  if (it == s.replies.end()) return;
  settle(it->second, true, text);
  s.replies.erase(it);
}

gboolean drain_deliveries(gpointer) {
  State& s = state();
  std::vector<Delivery> batch;
  {
    std::lock_guard<std::mutex> lock(s.queue_m);
    batch.swap(s.queue);
    s.drain_scheduled = false;
  }
  const bool shown = showing_app_page();
  const std::uint64_t page = s.page.load();
  std::vector<std::string> items;
  std::vector<Delivery*> replies;
  for (Delivery& d : batch) {
    if (d.reply != 0) {
      replies.push_back(&d);  // answered even when its page is gone, so that nothing waits for it
      continue;
    }
    if (!shown || (d.page != kAnyPage && d.page != page)) continue;
    if (!d.event.empty() && s.listened.find(d.event) == s.listened.end()) continue;
    items.push_back(std::move(d.item));
  }
  if (!items.empty()) {
    const std::string script = delivery_script(items);
    webkit_web_view_evaluate_javascript(s.view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
  for (Delivery* d : replies) return_reply(d->reply, d->item);
  return G_SOURCE_REMOVE;
}

// From any thread.
void deliver(Delivery d) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.queue_m);
  s.queue.push_back(std::move(d));
  if (!s.drain_scheduled) {
    s.drain_scheduled = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, drain_deliveries, nullptr, nullptr);
  }
}

class WindowHost : public Host {
 public:
  void emit(std::string_view event, const std::string& payload_json) override {
    deliver(Delivery{kAnyPage, std::string(event), event_item(event, payload_json)});
  }
  std::optional<std::filesystem::path> app_data_dir() const override {
    auto dir = context::resolve_app_data_dir();
    if (!dir) return std::nullopt;
    return *dir;
  }
  std::optional<std::filesystem::path> resource_dir() const override { return context::resolve_resource_dir(); }
};

WindowHost& host() {
  static WindowHost* h = new WindowHost();
  return *h;
}

// ------------------------------------------------------------ the window's operations

Result<GtkWindow*> main_window() {
  GtkWidget* w = state().window;
  if (w == nullptr) return err("the window has been destroyed");
  return GTK_WINDOW(w);
}

int scale() { return window_scale(); }

json::Value xy(std::int64_t x, std::int64_t y) {
  json::Value v = json::Value::object();
  v.set("x", x);
  v.set("y", y);
  return v;
}

json::Value size(std::int64_t width, std::int64_t height) {
  json::Value v = json::Value::object();
  v.set("width", width);
  v.set("height", height);
  return v;
}

json::Value monitor_json(GdkMonitor* m) {
  if (m == nullptr) return json::Value();
  GdkRectangle g;
  gdk_monitor_get_geometry(m, &g);
  const int f = gdk_monitor_get_scale_factor(m);
  json::Value v = json::Value::object();
  const char* model = gdk_monitor_get_model(m);
  v.set("name", model != nullptr ? json::Value(model) : json::Value());
  v.set("size", size(g.width * f, g.height * f));
  v.set("position", xy(g.x * f, g.y * f));
  v.set("scaleFactor", f);
  return v;
}

Result<void> event_listen(std::string event) {
  state().listened.insert(std::move(event));
  return {};
}

Result<void> event_unlisten(std::string event) {
  state().listened.erase(event);
  return {};
}

Result<void> event_emit(std::string event, std::optional<json::Value> payload) {
  host().emit(event, payload ? json::to_compact(*payload) : "null");
  return {};
}

// The window "main" is the only target there is.
Result<void> event_emit_to(std::string target, std::string event, std::optional<json::Value> payload) {
  if (target == kMainWindow) return event_emit(std::move(event), std::move(payload));
  return {};
}

Result<std::vector<std::string>> all_windows() {
  if (state().window == nullptr) return std::vector<std::string>{};
  return std::vector<std::string>{std::string(kMainWindow)};
}

Result<json::Value> inner_size() {
  auto w = main_window();
  if (!w) return w.take_error();
  int width = 0, height = 0;
  gtk_window_get_size(*w, &width, &height);
  return size(width * scale(), height * scale());
}

Result<json::Value> outer_size() {
  auto w = main_window();
  if (!w) return w.take_error();
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(*w));
  if (g == nullptr) return inner_size();
  GdkRectangle r;
  gdk_window_get_frame_extents(g, &r);
  return size(r.width * scale(), r.height * scale());
}

Result<json::Value> inner_position() {
  auto w = main_window();
  if (!w) return w.take_error();
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(*w));
  int x = 0, y = 0;
  if (g != nullptr) gdk_window_get_origin(g, &x, &y);
  return xy(x * scale(), y * scale());
}

Result<json::Value> outer_position() {
  auto w = main_window();
  if (!w) return w.take_error();
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(*w));
  if (g == nullptr) return xy(0, 0);
  GdkRectangle r;
  gdk_window_get_frame_extents(g, &r);
  return xy(r.x * scale(), r.y * scale());
}

Result<std::uint32_t> scale_factor() {
  auto w = main_window();
  if (!w) return w.take_error();
  return static_cast<std::uint32_t>(scale());
}

Result<json::Value> current_monitor() {
  auto w = main_window();
  if (!w) return w.take_error();
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(*w));
  if (g == nullptr) return json::Value();
  return monitor_json(gdk_display_get_monitor_at_window(gdk_display_get_default(), g));
}

Result<json::Value> primary_monitor() {
  GdkDisplay* d = gdk_display_get_default();
  GdkMonitor* m = gdk_display_get_primary_monitor(d);
  if (m == nullptr && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
  return monitor_json(m);
}

Result<json::Value> available_monitors() {
  GdkDisplay* d = gdk_display_get_default();
  json::Value list = json::Value::array();
  for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) list.push(monitor_json(gdk_display_get_monitor(d, i)));
  return list;
}

Result<json::Value> monitor_from_point(float x, float y) {
  const int f = scale();
  return monitor_json(gdk_display_get_monitor_at_point(gdk_display_get_default(), static_cast<int>(x) / f,
                                                       static_cast<int>(y) / f));
}

Result<json::Value> cursor_position() {
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return err("there is no pointer");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return xy(x * scale(), y * scale());
}

Result<std::string> title() {
  auto w = main_window();
  if (!w) return w.take_error();
  const char* t = gtk_window_get_title(*w);
  return std::string(t != nullptr ? t : "");
}

// The window keeps the light theme whatever the desktop's (see run).
Result<std::string> theme() {
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  return std::string(dark ? "dark" : "light");
}

// One state of the window, as a query.
template <bool (*Query)(GtkWindow*)>
Result<bool> window_state() {
  auto w = main_window();
  if (!w) return w.take_error();
  return Query(*w);
}

GdkWindowState gdk_state(GtkWindow* w) {
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
  return g != nullptr ? gdk_window_get_state(g) : GdkWindowState{};
}

bool q_always_on_top(GtkWindow* w) { return (gdk_state(w) & GDK_WINDOW_STATE_ABOVE) != 0; }
bool q_closable(GtkWindow* w) { return gtk_window_get_deletable(w); }
bool q_decorated(GtkWindow* w) { return gtk_window_get_decorated(w); }
bool q_enabled(GtkWindow* w) { return gtk_widget_get_sensitive(GTK_WIDGET(w)); }
bool q_focused(GtkWindow* w) { return gtk_window_is_active(w); }
bool q_fullscreen(GtkWindow* w) { return (gdk_state(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0; }
bool q_resizable(GtkWindow* w) { return gtk_window_get_resizable(w); }
bool q_maximized(GtkWindow* w) { return gtk_window_is_maximized(w); }
bool q_minimizable(GtkWindow*) { return true; }
bool q_minimized(GtkWindow* w) { return (gdk_state(w) & GDK_WINDOW_STATE_ICONIFIED) != 0; }
bool q_visible(GtkWindow* w) { return gtk_widget_get_visible(GTK_WIDGET(w)); }

Result<void> toggle_maximize() {
  auto w = main_window();
  if (!w) return w.take_error();
  if (gtk_window_is_maximized(*w))
    gtk_window_unmaximize(*w);
  else
    gtk_window_maximize(*w);
  return {};
}

// The window goes once the call is answered (its web view is still
// delivering this very message); the process then ends.
Result<void> destroy_window() {
  auto w = main_window();
  if (!w) return w.take_error();
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer) -> gboolean {
        if (state().window != nullptr) gtk_widget_destroy(state().window);
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
  return {};
}

Result<json::Value> all_webviews() {
  json::Value list = json::Value::array();
  if (state().view == nullptr) return list;
  json::Value v = json::Value::object();
  v.set("label", std::string(kMainWindow));
  v.set("windowLabel", std::string(kMainWindow));
  list.push(std::move(v));
  return list;
}

Result<json::Value> webview_position() {
  if (state().view == nullptr) return err("the window has been destroyed");
  GtkAllocation a;
  gtk_widget_get_allocation(GTK_WIDGET(state().view), &a);
  return xy(a.x * scale(), a.y * scale());
}

Result<json::Value> webview_size() {
  if (state().view == nullptr) return err("the window has been destroyed");
  GtkAllocation a;
  gtk_widget_get_allocation(GTK_WIDGET(state().view), &a);
  return size(a.width * scale(), a.height * scale());
}

Result<void> toggle_devtools() {
  State& s = state();
  if (s.view == nullptr) return err("the window has been destroyed");
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(s.view), TRUE);
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(s.view);
  if (s.inspector_open)
    webkit_web_inspector_close(inspector);
  else
    webkit_web_inspector_show(inspector);
  s.inspector_open = !s.inspector_open;
  return {};
}

// The version of the web engine the window runs on.
Result<std::string> shell_version() {
  return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

// The one table of the page's operations: those that need no toolkit, the
// window's own, the menus' and the tray icons'.
const std::vector<Operation>& operations() {
  static const std::vector<Operation>* table = [] {
    auto* t = new std::vector<Operation>(core_operations());
    const std::vector<Operation> own = {
      {{"plugin:app|shell_version", {}, Mode::Main, VORELLE_BIND(shell_version)}},
      {{"plugin:event|listen", {{"event", "text"}}, Mode::Main, VORELLE_BIND(event_listen)}},
      {{"plugin:event|unlisten", {{"event", "text"}}, Mode::Main, VORELLE_BIND(event_unlisten)}},
      {{"plugin:event|emit", {{"event", "text"}, {"payload", "optional json"}}, Mode::Main, VORELLE_BIND(event_emit)}},
      {{"plugin:event|emit_to", {{"target", "text"}, {"event", "text"}, {"payload", "optional json"}}, Mode::Main,
       VORELLE_BIND(event_emit_to)}},
      {{"plugin:window|get_all_windows", {}, Mode::Main, VORELLE_BIND(all_windows)}},
      {{"plugin:window|inner_size", {}, Mode::Main, VORELLE_BIND(inner_size)}},
      {{"plugin:window|outer_size", {}, Mode::Main, VORELLE_BIND(outer_size)}},
      {{"plugin:window|inner_position", {}, Mode::Main, VORELLE_BIND(inner_position)}},
      {{"plugin:window|outer_position", {}, Mode::Main, VORELLE_BIND(outer_position)}},
      {{"plugin:window|scale_factor", {}, Mode::Main, VORELLE_BIND(scale_factor)}},
      {{"plugin:window|current_monitor", {}, Mode::Main, VORELLE_BIND(current_monitor)}},
      {{"plugin:window|primary_monitor", {}, Mode::Main, VORELLE_BIND(primary_monitor)}},
      {{"plugin:window|available_monitors", {}, Mode::Main, VORELLE_BIND(available_monitors)}},
      {{"plugin:window|monitor_from_point", {{"x", "f32"}, {"y", "f32"}}, Mode::Main,
       VORELLE_BIND(monitor_from_point)}},
      {{"plugin:window|cursor_position", {}, Mode::Main, VORELLE_BIND(cursor_position)}},
      {{"plugin:window|title", {}, Mode::Main, VORELLE_BIND(title)}},
      {{"plugin:window|theme", {}, Mode::Main, VORELLE_BIND(theme)}},
      {{"plugin:window|is_always_on_top", {}, Mode::Main, VORELLE_BIND(window_state<q_always_on_top>)}},
      {{"plugin:window|is_closable", {}, Mode::Main, VORELLE_BIND(window_state<q_closable>)}},
      {{"plugin:window|is_decorated", {}, Mode::Main, VORELLE_BIND(window_state<q_decorated>)}},
      {{"plugin:window|is_enabled", {}, Mode::Main, VORELLE_BIND(window_state<q_enabled>)}},
      {{"plugin:window|is_focused", {}, Mode::Main, VORELLE_BIND(window_state<q_focused>)}},
      {{"plugin:window|is_fullscreen", {}, Mode::Main, VORELLE_BIND(window_state<q_fullscreen>)}},
      {{"plugin:window|is_maximizable", {}, Mode::Main, VORELLE_BIND(window_state<q_resizable>)}},
      {{"plugin:window|is_maximized", {}, Mode::Main, VORELLE_BIND(window_state<q_maximized>)}},
      {{"plugin:window|is_minimizable", {}, Mode::Main, VORELLE_BIND(window_state<q_minimizable>)}},
      {{"plugin:window|is_minimized", {}, Mode::Main, VORELLE_BIND(window_state<q_minimized>)}},
      {{"plugin:window|is_resizable", {}, Mode::Main, VORELLE_BIND(window_state<q_resizable>)}},
      {{"plugin:window|is_visible", {}, Mode::Main, VORELLE_BIND(window_state<q_visible>)}},
      {{"plugin:window|toggle_maximize", {}, Mode::Main, VORELLE_BIND(toggle_maximize)}},
      {{"plugin:window|destroy", {}, Mode::Main, VORELLE_BIND(destroy_window)}},
      {{"plugin:webview|get_all_webviews", {}, Mode::Main, VORELLE_BIND(all_webviews)}},
      {{"plugin:webview|webview_position", {}, Mode::Main, VORELLE_BIND(webview_position)}},
      {{"plugin:webview|webview_size", {}, Mode::Main, VORELLE_BIND(webview_size)}},
      {{"plugin:webview|internal_toggle_devtools", {}, Mode::Main, VORELLE_BIND(toggle_devtools)}},
      {{"plugin:dialog|message", {{"message", "text"}, {"title", "optional text"}, {"kind", "optional text"}},
       Mode::Main, VORELLE_BIND(dialogs::message)}},
      {{"plugin:dialog|ask", {{"message", "text"}, {"title", "optional text"}, {"kind", "optional text"}},
       Mode::Main, VORELLE_BIND(dialogs::ask)}},
      {{"plugin:dialog|confirm", {{"message", "text"}, {"title", "optional text"}, {"kind", "optional text"}},
       Mode::Main, VORELLE_BIND(dialogs::confirm)}},
      {{"plugin:dialog|open",
       {{"title", "optional text"},
        {"directory", "optional boolean"},
        {"multiple", "optional boolean"},
        {"filters", "optional list of DialogFilter"},
        {"defaultPath", "optional text"}},
       Mode::Main, VORELLE_BIND(dialogs::open)}},
      {{"plugin:dialog|save", {{"title", "optional text"}, {"filters", "optional list of DialogFilter"},
                              {"defaultPath", "optional text"}},
       Mode::Main, VORELLE_BIND(dialogs::save)}},
    };
    t->insert(t->end(), own.begin(), own.end());
    for (auto part : {menu_operations(), tray_operations()}) t->insert(t->end(), part.begin(), part.end());
    return t;
  }();
  return *table;
}

// ------------------------------------------------------------ calls from the page

// Runs one call of the page; `token` names its message's pending reply.
void handle_call(BridgeCall call, std::uint64_t token) {
  const std::uint64_t page = state().page.load();
  const bool shell_operation = call.cmd.starts_with("plugin:");
  const Operation* op = shell_operation ? find_operation(operations(), call.cmd) : nullptr;
  const bool keep_channels = op != nullptr && op->keeps_channels;
  // Channel messages sent so far: the answer tells the page how many to
  // wait for, as they travel apart from it.
  auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
  Invocation inv;
  inv.name = call.cmd;
  inv.args = std::move(call.args);
  inv.app = AppHandle(&host());
  inv.channel = [page, sent, channels = std::move(call.channels)](std::string_view key) {
    for (const auto& [name, number] : channels) {
      if (name != key) continue;
      return Channel([page, sent, number = number](const std::string& message) -> Result<void> {
        if (state().page.load() != page) return err("the page that made the call is gone");
        deliver(Delivery{page, {}, channel_item(number, message)});
        sent->fetch_add(1);
        return {};
      });
    }
    return Channel();  // the page gave a value, not a function: nobody listens
  };
  inv.respond = [page, token, sent, keep_channels](Answer a) {
    std::string text = answer_reply(a, sent->load(), keep_channels);
    if (std::this_thread::get_id() == state().main_thread)
      return_reply(token, text);
    else
      deliver(Delivery{page, {}, std::move(text), token});
  };
  auto respond = inv.respond;

  if (shell_operation) {
    if (auto granted = check_grant(operations(), inv.name, *inv.args); !granted) {
      respond(Answer{false, granted.error()});
      return;
    }
    run_call(op->command, std::move(inv));
    return;
  }
  const std::string name = inv.name;
  if (!dispatch(std::move(inv))) respond(Answer{false, not_found_text(name)});
}

// A call message of the page, by either way in; `to` settles it.
void receive_message(const std::string* message, PendingReply to) {
  if (!showing_app_page() || message == nullptr) {
    write_line("[window] " + std::string(kForeignMessage));
    settle(to, false, std::string(kForeignMessage));
    return;
  }
  auto call = parse_call(*message, state().key);
  if (!call) {
    write_line("[window] " + call.error());
    settle(to, false, call.error());
    return;
  }
  State& s = state();
  const std::uint64_t token = s.next_reply++;
  s.replies.emplace(token, to);
  if (!s.setup_done) {
    s.held_calls.emplace_back(std::move(*call), token);
    return;
  }
  handle_call(std::move(*call), token);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  PendingReply to{webkit_script_message_reply_ref(reply), nullptr};
  if (value == nullptr || !jsc_value_is_string(value)) {
    receive_message(nullptr, to);
    return TRUE;
  }
  to.context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  char* text = jsc_value_to_string(value);
  const std::string message(text != nullptr ? text : "");
  g_free(text);
  receive_message(&message, to);
  return TRUE;
}

// ------------------------------------------------------------ the bridge sockets

void on_socket_frame(std::uint64_t id, bool& greeted, bridge_socket::Frame f) {
  auto& connections = state().sockets.connections;
  auto it = connections.find(id);
  if (it == connections.end()) return;
  if (!greeted) {
    // The first frame must be the secret; anything else ends the connection.
    if (f.kind != bridge_socket::kHello || !bridge_socket::same_secret(f.bytes, state().sockets.secret)) {
      write_line("[window] refused a bridge connection that did not know the secret");
      it->second->close();
      return;
    }
    greeted = true;
    write_line("[window] the page's process is connected to the bridge");
    return;
  }
  if (f.kind != bridge_socket::kCall) return;
  receive_message(&f.bytes, PendingReply{nullptr, nullptr, id, f.seq});
}

gboolean on_socket_accept(gint fd, GIOCondition, gpointer data) {
  const auto listener_id = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data));
  BridgeSockets& b = state().sockets;
  const int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (conn < 0) return G_SOURCE_CONTINUE;
  // A process of another user is never heard, whatever it says.
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) {
    ::close(conn);
    return G_SOURCE_CONTINUE;
  }
  // One process per listening socket: it goes as soon as one connected.
  if (auto l = b.listeners.find(listener_id); l != b.listeners.end()) {
    ::unlink(l->second.path.c_str());
    ::close(l->second.fd);
    b.listeners.erase(l);
  }
  b.closed.clear();
  const std::uint64_t id = b.next++;
  auto greeted = std::make_shared<bool>(false);
  b.connections.emplace(
      id, std::make_unique<bridge_socket::Connection>(
              conn, [id, greeted](bridge_socket::Frame f) { on_socket_frame(id, *greeted, std::move(f)); },
              [id] {
                // Freed later: this runs inside the connection's own callback.
                auto& all = state().sockets.connections;
                if (auto it = all.find(id); it != all.end()) {
                  state().sockets.closed.push_back(std::move(it->second));
                  all.erase(it);
                }
              }));
  return G_SOURCE_REMOVE;
}

// A listening socket for the web process about to start, and the data its
// extension gets; nothing when there is no folder or no socket.
GVariant* open_bridge_socket() {
  BridgeSockets& b = state().sockets;
  if (b.folder.empty()) return nullptr;
  const std::uint64_t id = b.next++;
  BridgeSockets::Listener l;
  l.path = b.folder + "/bridge-" + std::to_string(id);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (l.path.size() >= sizeof address.sun_path) return nullptr;
  std::memcpy(address.sun_path, l.path.c_str(), l.path.size() + 1);
  l.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (l.fd < 0) return nullptr;
  if (::bind(l.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(l.fd, 4) != 0) {
    ::close(l.fd);
    return nullptr;
  }
  g_unix_fd_add(l.fd, G_IO_IN, on_socket_accept, reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(id)));
  b.listeners.emplace(id, l);
  const std::string origin(kOrigin);
  return g_variant_new("(sss)", l.path.c_str(), b.secret.c_str(), origin.c_str());
}

void on_initialize_web_extensions(WebKitWebContext* web, gpointer) {
  if (GVariant* data = open_bridge_socket()) webkit_web_context_set_web_extensions_initialization_user_data(web, data);
}

// The extension's folder beside the program, and a private folder for the
// sockets (the user's runtime folder, else the temporary one); without
// either, the engine's messages carry every call.
void prepare_bridge_sockets(WebKitWebContext* web) {
  auto exe = context::executable_path();
  if (!exe) return;
  const std::filesystem::path extensions = exe->parent_path() / std::string(bridge_socket::kExtensionFolder);
  std::error_code ec;
  if (!std::filesystem::exists(extensions / std::string(bridge_socket::kExtensionModule), ec)) return;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string base = runtime != nullptr && runtime[0] == '/' ? runtime : g_get_tmp_dir();
  std::string folder = base + "/vorelle-bridge-XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) return;  // made with mode 0700
  BridgeSockets& b = state().sockets;
  b.folder = folder;
  b.secret = platform::uuid::new_v4() + platform::uuid::new_v4();
  webkit_web_context_set_web_extensions_directory(web, extensions.c_str());
  // The page's process may run in a sandbox: it needs to reach the sockets.
  webkit_web_context_add_path_to_sandbox(web, b.folder.c_str(), FALSE);
  g_signal_connect(web, "initialize-web-extensions", G_CALLBACK(on_initialize_web_extensions), nullptr);
}

// ------------------------------------------------------------ the asset scheme

void finish_request(WebKitURISchemeRequest* request, AssetReply reply) {
  auto* body = new std::string(std::move(reply.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  const std::string reason(platform::http::reason_phrase(reply.status));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(reply.status), reason.c_str());
  if (!reply.mime.empty()) webkit_uri_scheme_response_set_content_type(response, reply.mime.c_str());
  // The web view counts requests of its own custom scheme as cross-origin
  // (module scripts, fetch): the app's origin, and it alone, may read them.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kOrigin).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Whether a request comes from a page of another origin: the page shown, or
// the Origin the request carries (a frame of another origin, even an opaque
// one, inside the app's page).
bool foreign_request(WebKitURISchemeRequest* request) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const char* page = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  if (page == nullptr || !is_app_origin(page)) return true;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers != nullptr ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  return origin != nullptr && std::string_view(origin) != kOrigin;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  if (foreign_request(request)) {
    finish_request(request, AssetReply{403, {}, {}});
    return;
  }
  finish_request(request, serve_asset(*state().assets, webkit_uri_scheme_request_get_uri(request)));
}

// ------------------------------------------------------------ navigation and pages

// A new page of the app's origin starts with no listeners and no calls in
// flight. Should a page of another origin ever commit in the main frame, the
// app's page takes its place again.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  state().page.fetch_add(1);
  state().listened.clear();
  const char* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr || !is_app_origin(uri)) webkit_web_view_load_uri(view, entry_url().c_str());
}

// No window beside the main one is ever opened, and the main frame never
// shows a page of another origin: such a load is dropped when its answer
// arrives, before it replaces the app's page, so the bridge never serves it.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (uri != nullptr && is_app_origin(uri)) return FALSE;
    write_line("[window] refused a navigation away from the application's page: " +
               platform::http::loggable_url(uri != nullptr ? uri : ""));
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  write_line(std::string("[window] the page's web process ended: ") +
             (reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory or terminated"));
}

void on_inspector_closed(WebKitWebInspector*, gpointer) { state().inspector_open = false; }

// ------------------------------------------------------------ dropped files

// The web view asks for a drag's data as it sees fit, before or after the
// drop: whichever comes second announces the dropped files.
void announce_drop(const std::vector<std::string>& paths, int x, int y) {
  if (!paths.empty()) host().emit("drag-drop", drop_payload(paths, x * scale(), y * scale()));
}

void set_drag(State::Drag next) {
  State::Drag& drag = state().drag;
  if (next.context != nullptr) g_object_ref(next.context);
  if (drag.context != nullptr) g_object_unref(drag.context);
  drag = std::move(next);
}

void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint,
                           gpointer) {
  gchar** uris = gtk_selection_data_get_uris(data);
  std::vector<std::string> list;
  for (gchar** u = uris; u != nullptr && *u != nullptr; ++u) list.emplace_back(*u);
  g_strfreev(uris);
  State::Drag& drag = state().drag;
  if (drag.context == context && drag.dropped) {
    announce_drop(dropped_paths(list), drag.x, drag.y);
    set_drag({});
    return;
  }
  set_drag(State::Drag{context, dropped_paths(list), false, 0, 0});
}

// Runs before the web view's own handling of the drop.
gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint, gpointer) {
  State::Drag& drag = state().drag;
  if (drag.context == context && !drag.dropped) {
    announce_drop(drag.paths, x, y);
    set_drag({});
  } else {
    set_drag(State::Drag{context, {}, true, x, y});
  }
  return FALSE;
}

// ------------------------------------------------------------ start-up

// The desktop's dark preference and a dark variant of its theme are set
// aside: the window always shows the light theme.
void keep_light_theme_env() {
  const char* env = std::getenv("GTK_THEME");
  if (env == nullptr) return;
  std::string theme(env);
  if (auto at = theme.find(":dark"); at != std::string::npos) {
    theme.erase(at, 5);
    ::setenv("GTK_THEME", theme.c_str(), 1);
  }
}

void keep_light_theme_settings() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return;
  g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
  gchar* name = nullptr;
  g_object_get(settings, "gtk-theme-name", &name, nullptr);
  if (name != nullptr) {
    std::string theme(name);
    g_free(name);
    constexpr std::string_view kDark = "-dark";
    if (theme.size() > kDark.size() && std::string_view(theme).substr(theme.size() - kDark.size()) == kDark) {
      theme.resize(theme.size() - kDark.size());
      g_object_set(settings, "gtk-theme-name", theme.c_str(), nullptr);
    }
  }
}

// A request to close the window (its close button, the window manager,
// Alt+F4, a menu's Close Window) goes to the page first when it listens for
// it: the page then destroys the window, or keeps it (unsaved changes).
// Without a listener, or with a page that no longer answers, the window
// closes at once.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer) {
  State& s = state();
  const bool asks = showing_app_page() && s.listened.count(std::string(kCloseRequested)) > 0 &&
                    webkit_web_view_get_is_web_process_responsive(s.view);
  if (!asks) return FALSE;
  host().emit(kCloseRequested, "null");
  return TRUE;
}

WebKitWebView* make_view() {
  State& s = state();
  WebKitWebContext* web = webkit_web_context_get_default();
  prepare_bridge_sockets(web);
  webkit_web_context_register_uri_scheme(web, std::string(kScheme).c_str(), on_scheme_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  const std::string scheme(kScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string handler(kMessageHandler);
  g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(on_script_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);
  const std::string pattern = std::string(kOrigin) + "/*";
  const gchar* allow[] = {pattern.c_str(), nullptr};
  const std::string source = bridge_script(s.key);
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content, nullptr));
  g_object_unref(content);
  // GL on the processor (a virtual or remote display) costs start-up time in
  // both the program and the page's process, which load and start a shader
  // compiler, and frame time after: the page is drawn without it.
  if (software_display()) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  // Files dragged onto the window are offered to the page by the web view
  // itself and announced as "drag-drop" events.
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
  g_signal_connect(webkit_web_view_get_inspector(view), "closed", G_CALLBACK(on_inspector_closed), nullptr);
  return view;
}

void make_window() {
  State& s = state();
  // The page's process takes longest of all to start: it is started first,
  // and the window and the setup hook are built while it comes up.
  s.view = make_view();
  webkit_web_view_load_uri(s.view, entry_url().c_str());
  const context::WindowSettings& ws = context::app_context().window;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), ws.title.c_str());
  gtk_window_set_role(GTK_WINDOW(window), ws.label.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), ws.width, ws.height);
  GdkGeometry hints{};
  hints.min_width = ws.min_width;
  hints.min_height = ws.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
  const auto& icon = icon_rgba();
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, kIconSize, kIconSize,
                                               kIconSize * 4, nullptr, nullptr);
  gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
  g_object_unref(pixbuf);

  // A menu bar, once the page sets one, goes above the web view.
  s.box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_end(GTK_BOX(s.box), GTK_WIDGET(s.view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), s.box);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     drop_window_menu();
                     state().window = nullptr;
                     state().box = nullptr;
                     state().view = nullptr;
                     dialogs::set_parent(nullptr);
                     gtk_main_quit();
                   }),
                   nullptr);
  s.window = window;
  dialogs::set_parent(GTK_WINDOW(window));
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
}

// The setup hook runs once the loop is running and the window exists. The
// page is already loading; no call of it runs before the hook succeeded,
// and those it made meanwhile run then, in the order they came.
gboolean run_setup_hook(gpointer) {
  if (auto r = startup::setup(host()); !r) {
    std::cerr << "error while running the application: " << r.error() << "\n";
    end_process(1);
  }
  State& s = state();
  s.setup_done = true;
  std::vector<std::pair<BridgeCall, std::uint64_t>> held;
  held.swap(s.held_calls);
  for (auto& [call, token] : held) handle_call(std::move(call), token);
  return G_SOURCE_REMOVE;
}

// The window's start-up; see shell::window::run, which loads this module.
[[noreturn]] void run_window(int argc, char** argv, const Options& options) {
  startup::prepare_process();
  set_restart_arguments(std::vector<std::string>(argv, argv + argc));
  set_cleanup_before_exit(remove_left_files);
  keep_light_theme_env();
  if (!gtk_init_check(&argc, &argv)) {
    std::cerr << "vorelle: cannot open a window: no display (set DISPLAY or WAYLAND_DISPLAY, or use "
                 "`vorelle invoke` / `vorelle serve --stdio`)\n";
    end_process(1);
  }
  keep_light_theme_settings();
  g_set_application_name(context::app_context().product_name.c_str());
  State& s = state();
  s.main_thread = std::this_thread::get_id();
  s.assets = options.assets != nullptr ? options.assets : &assets::table();
  s.key = new_bridge_key();
  make_window();
  g_idle_add_full(G_PRIORITY_HIGH, run_setup_hook, nullptr, nullptr);
  gtk_main();
  end_process(0);
}

}  // namespace

}  // namespace shell::window

// The one table of the page's operations, for the checks that every granted
// operation has its implementation; nothing of the toolkit runs for it.
extern "C" __attribute__((visibility("default"))) const std::vector<shell::window::Operation>*
vorelle_window_operations() {
  return &shell::window::operations();
}

// The module's entry point, looked up by name when plain `vorelle` starts.
extern "C" __attribute__((visibility("default"))) void vorelle_window_run(int argc, char** argv,
                                                                          const shell::window::Options* options) {
  shell::window::run_window(argc, argv, options != nullptr ? *options : shell::window::Options{});
}
