/*
 * Holds the text side of the bridge between the page and the program, with no toolkit calls. Asset
 * requests are checked for origin, decoded and looked up in the table. Calls begin in the script
 * that `bridge_script` builds, arrive as JSON for `parse_call`, and go back through
 * `answer_reply`, while channel messages and events are batched by `delivery_script` into the
 * script's receive function. The JSON field names and the message count in each answer are a
 * contract between the script and these functions, so both sides must change together.
 */
#include "shell/window_bridge.h"

#include <algorithm>
#include <array>

#include "platform/uuid.h"
#include "shell/bridge_wire.h"
#include "shell/context.h"

namespace shell::window {

namespace json = platform::json;

// The two parts are joined with no separator, so the entry document must bring any slash that the
// origin lacks.
std::string entry_url() { return std::string(kOrigin) + context::app_context().window.entry_document; }

bool is_app_origin(std::string_view uri) { return bridge_socket::is_of_origin(kOrigin, uri); }

// ------------------------------------------------------------ assets

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The value of one hexadecimal digit in either case, or -1, which `percent_decode` takes as a
// broken escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// %XX escapes decoded; nothing for a broken escape.
std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Both digits must lie inside the text: in "a%4" the "%" is at 1 and the size is 3, so 1 + 2
    // >= 3 and the text is refused.
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    // Skips the two digits, so decoded bytes are not decoded again: "%2541" becomes "%41", not
    // "A".
    i += 2;
  }
  return out;
}

}  // namespace

// Chooses by the letters after the last dot of the last path segment, in any case: "js/Main.JS"
// gives "text/javascript". A dot in a directory name does not count, so "v1.2/readme" falls to the
// general binary type, as an unlisted extension does.
std::string_view mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 21> kTypes{{
      {"html", "text/html"},        {"htm", "text/html"},         {"js", "text/javascript"},
      {"mjs", "text/javascript"},   {"css", "text/css"},          {"json", "application/json"},
      {"map", "application/json"},  {"svg", "image/svg+xml"},     {"png", "image/png"},
      {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},       {"gif", "image/gif"},
      {"webp", "image/webp"},       {"ico", "image/x-icon"},      {"woff", "font/woff"},
      {"woff2", "font/woff2"},      {"ttf", "font/ttf"},          {"otf", "font/otf"},
      {"wasm", "application/wasm"}, {"txt", "text/plain"},        {"pdf", "application/pdf"},
  }};
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(name.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), lower);
    for (const auto& [e, type] : kTypes)
      if (e == ext) return type;
  }
  return "application/octet-stream";
}

AssetReply serve_asset(const std::vector<assets::Entry>& table, std::string_view uri) {
  // Must come before the cut below, which removes the origin by its length and relies on it being
  // there.
  if (!is_app_origin(uri)) return AssetReply{403, {}, {}};
  std::string_view path = uri.substr(kOrigin.size());
  // The query and fragment go before the decoding, so an escaped "%3F" or "%23" stays part of the
  // asset's name.
  path = path.substr(0, path.find_first_of("?#"));
  auto key = percent_decode(path);
  // A broken escape gets the same default reply as an asset that the table does not have.
  if (!key) return AssetReply{};
  auto bytes = assets::lookup(table, *key);
  if (!bytes) return AssetReply{};
  return AssetReply{200, std::string(mime_type_for(*key)), std::move(*bytes)};
}

// ------------------------------------------------------------ the page's side

std::string new_bridge_key() { return platform::uuid::new_v4(); }

// Builds the page's script with the key and handler name written as JSON strings, which are also
// JavaScript literals. In it, calls and channels draw ids from one counter: a first call with a
// function argument `f` has id 1 and sends 2 for `f` in both `args` and `channels`. An answer may
// overtake its channel messages: with n = 2 and one received, the call waits until the second has
// been handed over. A function that throws still counts, so it cannot hold the call open. Only a
// name's first listener sends a listen call, and removing the last sends unlisten.
std::string bridge_script(std::string_view key) {
  std::string quoted_key;
  json::write_string(quoted_key, key);
  std::string handler;
  json::write_string(handler, kMessageHandler);
  // The handler and the key live in this closure only: scripts of other
  // frames (and of other origins) never see them.
  return R"JS((() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, 'vorelle')) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers[)JS" +
         handler + R"JS(];
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  // The page's process offers a quicker way to the program when its
  // extension is connected; it is taken from the page's own scripts.
  const native = typeof window.__vorelleNative === 'function' ? window.__vorelleNative : null;
  delete window.__vorelleNative;
  const send = native
      ? (text) => new Promise((resolve, reject) => { if (!native(text, resolve, reject)) post(text).then(resolve, reject); })
      : post;
  const KEY = )JS" +
         quoted_key + R"JS(;
  let next = 1;
  const calls = new Map();     // call id -> {resolve, reject, own, received, answer}
  const channels = new Map();  // channel id -> {fn, call}
  const listeners = new Map(); // event name -> Set of handlers

  // The answer says how many channel messages were sent before it: the
  // call settles once all of them have been handed to their functions. Its
  // channels end with it, unless the answer keeps them (a menu's handler).
  function finish(id) {
    const call = calls.get(id);
    if (!call || !call.answer || call.received < call.answer.n) return;
    calls.delete(id);
    if (!call.answer.keep) for (const c of call.own) channels.delete(c);
    if ('ok' in call.answer) call.resolve(call.answer.ok); else call.reject(call.answer.error);
  }

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      const id = next++;
      const wire = {};
      const chans = {};
      const own = [];
      if (args !== undefined && args !== null) {
        if (typeof args !== 'object' || Array.isArray(args)) {
          reject('invalid args for command `' + cmd + '`: the arguments must be an object');
          return;
        }
        for (const k of Object.keys(args)) {
          const v = args[k];
          if (typeof v === 'function') {
            const c = next++;
            channels.set(c, {fn: v, call: id});
            own.push(c);
            chans[k] = c;
            wire[k] = c;
          } else {
            wire[k] = v;
          }
        }
      }
      let text;
      try {
        text = JSON.stringify({key: KEY, id, cmd: String(cmd), args: wire, channels: chans});
      } catch (e) {
        for (const c of own) channels.delete(c);
        reject(String(e));
        return;
      }
      calls.set(id, {resolve, reject, own, received: 0, answer: null});
      send(text).then(
          (reply) => { calls.get(id).answer = JSON.parse(reply); finish(id); },
          (error) => { calls.get(id).answer = {error: String(error), n: 0}; finish(id); });
    });
  }

  function receive(items) {
    for (const item of items) {
      if (item.event !== undefined) {
        const set = listeners.get(item.event);
        if (!set) continue;
        for (const fn of Array.from(set)) {
          try { fn({event: item.event, payload: item.payload}); } catch (e) { console.error(e); }
        }
      } else if (item.channel !== undefined) {
        const channel = channels.get(item.channel);
        if (!channel) continue;
        try { channel.fn(item.message); } catch (e) { console.error(e); }
        const call = calls.get(channel.call);
        if (call) {
          call.received++;
          finish(channel.call);
        }
      }
    }
  }

  async function listen(event, handler) {
    const name = String(event);
    if (typeof handler !== 'function') throw 'listen: the handler must be a function';
    let set = listeners.get(name);
    if (!set) {
      set = new Set();
      listeners.set(name, set);
    }
    const first = set.size === 0;
    set.add(handler);
    if (first) {
      try {
        await invoke('plugin:event|listen', {event: name});
      } catch (e) {
        set.delete(handler);
        if (set.size === 0) listeners.delete(name);
        throw e;
      }
    }
    return () => {
      const s = listeners.get(name);
      if (!s || !s.delete(handler) || s.size > 0) return;
      listeners.delete(name);
      invoke('plugin:event|unlisten', {event: name}).catch(() => {});
    };
  }

  Object.defineProperty(window, '__vorelleReceive', {value: receive});
  Object.defineProperty(window, 'vorelle', {value: Object.freeze({invoke, listen}), enumerable: true});
})();
)JS";
}

// Reads one message of the page's script. The key is compared before any other field is looked at,
// and text that is not JSON, is no object, or has a missing or different key all get the same
// error. Passing that test also proves that `v` holds an object, which the lookups after it rely
// on.
platform::Result<BridgeCall> parse_call(std::string_view message, std::string_view key) {
  auto v = json::parse(message);
  const json::Value* given_key = v && v->is_object() ? v->find("key") : nullptr;
  if (given_key == nullptr || !given_key->is_string() || given_key->as_string() != key) {
    return platform::err(std::string(kForeignMessage));
  }
  BridgeCall call;
  const json::Value* id = v->find("id");
  // A missing id is made into an error result, so that it and an id that is no unsigned number
  // share the one refusal below.
  auto number = id != nullptr ? json::decode<std::uint64_t>(*id) : platform::Result<std::uint64_t>(platform::err(""));
  if (!number) return platform::err("bridge message without a call id");
  call.id = *number;
  const json::Value* cmd = v->find("cmd");
  if (cmd == nullptr || !cmd->is_string()) return platform::err("bridge message without a command name");
  call.cmd = cmd->as_string();
  // Absent or null arguments leave `call.args` at its default; any other value that is not an
  // object is refused.
  if (const json::Value* args = v->find("args"); args != nullptr && !args->is_null()) {
    if (!args->is_object()) return platform::err("the arguments of a call must be an object");
    call.args = *args;
  }
  // A `channels` field that is missing or no object means no channels, but one malformed id inside
  // it refuses the whole call.
  if (const json::Value* chans = v->find("channels"); chans != nullptr && chans->is_object()) {
    for (const auto& [name, number] : chans->as_object()) {
      auto n = json::decode<std::uint64_t>(number);
      if (!n) return platform::err("bridge message with a malformed channel: " + n.error());
      call.channels.emplace_back(name, *n);
    }
  }
  return call;
}

// Writes the answer that the script's `finish` reads. A successful body is pasted in unquoted and
// must be JSON text already, while an error body is plain text and is quoted here: body 5 with two
// messages gives {"ok":5,"n":2}. The count must equal the channel messages sent for the call,
// since with a higher one the page's promise would never settle.
std::string answer_reply(const Answer& answer, std::uint64_t channel_messages, bool keep_channels) {
  std::string s;
  if (answer.ok) {
    s = "{\"ok\":";
    s += answer.body;
  } else {
    s = "{\"error\":";
    json::write_string(s, answer.body);
  }
  s += ",\"n\":" + std::to_string(channel_messages);
  // A failed call never keeps its channels, even when asked to.
  s += keep_channels && answer.ok ? ",\"keep\":true}" : "}";
  return s;
}

// The message is quoted, so the page's function receives a string and has to parse any JSON in it
// itself.
std::string channel_item(std::uint64_t channel, const std::string& message) {
  std::string s = "{\"channel\":" + std::to_string(channel) + ",\"message\":";
  json::write_string(s, message);
  s += '}';
  return s;
}

// Unlike a channel's message, the payload goes in as JSON text and reaches the listeners as a
// value; an empty one is sent as null, since nothing after the colon would break the whole script.
std::string event_item(std::string_view event, const std::string& payload_json) {
  std::string s = "{\"event\":";
  json::write_string(s, event);
  s += ",\"payload\":";
  s += payload_json.empty() ? "null" : payload_json;
  s += '}';
  return s;
}

// Joins finished items into one script, in the order given. The items are not checked or escaped
// here, so each must be a complete JSON object, as `channel_item` and `event_item` build them. The
// test in front makes the script do nothing in a document where the receive function was not
// defined.
std::string delivery_script(const std::vector<std::string>& items) {
  std::string s = "window.__vorelleReceive && window.__vorelleReceive([";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) s += ',';
    s += items[i];
  }
  s += "]);";
  return s;
}

// ------------------------------------------------------------ dropped files

std::vector<std::string> dropped_paths(const std::vector<std::string>& uris) {
  // Keeps the order of the list and silently leaves out entries that name no usable local path, so
  // the result may be shorter than the input, or empty.
  std::vector<std::string> paths;
  for (std::string_view uri : uris) {
    while (!uri.empty() && (uri.back() == '\r' || uri.back() == '\n')) uri.remove_suffix(1);
    // Blank lines and lines starting with "#", which are comments in a URI list, carry no file.
    if (uri.empty() || uri.front() == '#') continue;
    std::string_view rest;
    if (uri.starts_with("file:///")) {
      rest = uri.substr(7);
    } else if (uri.starts_with("file://localhost/")) {
      rest = uri.substr(16);
    } else {
      continue;  // another host or scheme: no local path
    }
    auto path = percent_decode(rest);
    // An escaped "%00" decodes to a zero byte, at which C file functions would end the path and so
    // name another file; such an entry is dropped.
    if (path && path->find('\0') == std::string::npos) paths.push_back(std::move(*path));
  }
  return paths;
}

// The result is JSON text, the form that `event_item` takes as its payload. The coordinates are
// written just as the caller gives them, negative ones included.
std::string drop_payload(const std::vector<std::string>& paths, int x, int y) {
  std::string s = "{\"paths\":";
  json::encode(s, paths);
  s += ",\"position\":{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + "}}";
  return s;
}

}  // namespace shell::window
