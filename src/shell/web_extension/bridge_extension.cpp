// libvorelle_bridge.so: loaded by the web engine into the page's process.
// It connects to the program's bridge socket (see shell/bridge_socket.h)
// and gives the application's page, and no other, `__vorelleNative(text,
// resolve, reject)`: it sends one call message and settles the call with its
// answer. The bridge's script takes the function away from the page's own
// scripts before they run. Without a connection the function is not offered
// and the page's calls take the engine's messages.

#include <sys/socket.h>
#include <sys/un.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

#include "shell/bridge_socket.h"

namespace {

namespace bs = shell::window::bridge_socket;

struct Pending {
  JSCValue* resolve = nullptr;
  JSCValue* reject = nullptr;
};

struct Extension {
  std::string origin;
  std::unique_ptr<bs::Connection> connection;
  std::unordered_map<std::uint32_t, Pending> pending;
  std::uint32_t next = 1;
};

Extension& extension() {
  static auto* e = new Extension();
  return *e;
}

void release(Pending& p) {
  if (p.resolve != nullptr) g_object_unref(p.resolve);
  if (p.reject != nullptr) g_object_unref(p.reject);
  p = {};
}

void settle(JSCValue* fn, const std::string& text) {
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(fn), text.c_str());
  JSCValue* result = jsc_value_function_call(fn, JSC_TYPE_VALUE, value, G_TYPE_NONE);
  if (result != nullptr) g_object_unref(result);
  g_object_unref(value);
}

void on_frame(bs::Frame f) {
  Extension& e = extension();
  auto it = e.pending.find(f.seq);
  if (it == e.pending.end()) return;  // a call of a page that is gone
  Pending p = it->second;
  e.pending.erase(it);
  if (f.kind == bs::kAnswer) settle(p.resolve, f.bytes);
  else settle(p.reject, f.bytes);
  release(p);
}

// The program went away (or refused us): calls in flight fail, and later
// ones take the engine's messages.
void on_close() {
  Extension& e = extension();
  auto pending = std::move(e.pending);
  e.pending.clear();
  for (auto& [seq, p] : pending) {
    settle(p.reject, "the connection to the program was lost");
    release(p);
  }
}

// __vorelleNative(text, resolve, reject): true once the message is on its way.
gboolean native_call(GPtrArray* args, gpointer) {
  Extension& e = extension();
  if (!e.connection || !e.connection->open() || args->len != 3) return FALSE;
  auto* text = static_cast<JSCValue*>(g_ptr_array_index(args, 0));
  auto* resolve = static_cast<JSCValue*>(g_ptr_array_index(args, 1));
  auto* reject = static_cast<JSCValue*>(g_ptr_array_index(args, 2));
  if (!jsc_value_is_string(text) || !jsc_value_is_function(resolve) || !jsc_value_is_function(reject)) return FALSE;
  char* s = jsc_value_to_string(text);
  const std::string message(s != nullptr ? s : "");
  g_free(s);
  const std::uint32_t seq = e.next++;
  e.pending[seq] = Pending{JSC_VALUE(g_object_ref(resolve)), JSC_VALUE(g_object_ref(reject))};
  // Should the socket fail now, the loss of the connection rejects the call.
  e.connection->send(seq, bs::kCall, message);
  return TRUE;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
  Extension& e = extension();
  if (!webkit_frame_is_main_frame(frame)) return;
  // A new page: the old one's calls will never be settled in it.
  for (auto& [seq, p] : e.pending) release(p);
  e.pending.clear();
  const char* uri = webkit_frame_get_uri(frame);
  if (uri == nullptr || !bs::is_of_origin(e.origin, uri) || !e.connection || !e.connection->open()) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* fn = jsc_value_new_function_variadic(context, "__vorelleNative", G_CALLBACK(native_call), nullptr,
                                                 nullptr, G_TYPE_BOOLEAN);
  jsc_context_set_value(context, "__vorelleNative", fn);
  g_object_unref(fn);
  g_object_unref(context);
}

int connect_to(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// The program passes (socket path, secret, the application's origin).
extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension*,
                                                                               const GVariant* data) {
  if (data == nullptr || !g_variant_is_of_type(const_cast<GVariant*>(data), G_VARIANT_TYPE("(sss)"))) return;
  const gchar *path = nullptr, *secret = nullptr, *origin = nullptr;
  g_variant_get(const_cast<GVariant*>(data), "(&s&s&s)", &path, &secret, &origin);
  const int fd = connect_to(path);
  if (fd < 0) return;
  Extension& e = extension();
  e.origin = origin;
  e.connection = std::make_unique<bs::Connection>(fd, on_frame, on_close);
  e.connection->send(0, bs::kHello, secret);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
