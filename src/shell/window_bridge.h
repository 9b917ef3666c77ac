#pragma once
// The window's bridge between the page and the back end, apart from the
// toolkit: the page's origin, the asset scheme's answers, the script that
// gives the page `invoke` and `listen`, the messages the page sends and the
// deliveries that go back to it.
//
// Only the application's own page reaches the bridge: the script is injected
// into the top frame of pages of the application's origin alone, and every
// message must carry the key that script holds in a closure, which no other
// frame can read. The toolkit side also refuses messages and asset requests
// while the web view shows a page of another origin.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"
#include "shell/assets.h"
#include "shell/command_table.h"

namespace shell::window {

// The asset scheme and the application's origin.
inline constexpr std::string_view kScheme = "vorelle";
inline constexpr std::string_view kOrigin = "vorelle://localhost";

// The address of the entry document: the origin followed by the context's
// entry document ("/index.html").
std::string entry_url();

// Whether an address lies in the application's origin (scheme and host
// exactly, no port, no user information).
bool is_app_origin(std::string_view uri);

// ------------------------------------------------------------ assets

// The answer to one request of the asset scheme.
struct AssetReply {
  int status = 404;     // 200, 403 or 404
  std::string mime;     // of a 200
  std::string body;     // the decompressed bytes of a 200
};

// The content type of a path, by its extension ("application/octet-stream"
// when the extension is not known).
std::string_view mime_type_for(std::string_view path);

// Serves `uri` from the table: only addresses of the application's origin
// (403 otherwise), looked up by their exact path with %XX escapes decoded
// and the query and fragment dropped; a missing or undecodable entry is a
// 404. Nothing is cached.
AssetReply serve_asset(const std::vector<assets::Entry>& table, std::string_view uri);

// ------------------------------------------------------------ the page's side

// The name of the script message handler the page posts to.
inline constexpr std::string_view kMessageHandler = "vorelle";

// A new random key for the bridge script of this process.
std::string new_bridge_key();

// The script injected at document start into the top frame: it defines
// `window.vorelle` with `invoke(name, args)` (a promise of the answer's
// value, rejected with the error text) and `listen(event, handler)` (a
// promise of a function that stops listening), and the receiver that
// deliveries call. A function given as an argument value becomes a channel
// of that call: its messages reach the function, all before the answer.
// Each call's answer is the reply to its message; channel messages and
// events come as deliveries. A call's channels end with its answer unless
// the answer says to keep them.
std::string bridge_script(std::string_view key);

// One call as the page sent it.
struct BridgeCall {
  std::uint64_t id = 0;
  std::string cmd;
  platform::json::Value args = platform::json::Value::object();
  // The argument keys that stand for channels, with the channel's number.
  std::vector<std::pair<std::string, std::uint64_t>> channels;
};

// Reads one message of the page. A message that does not carry `key` is
// refused with kForeignMessage; a malformed one with its cause.
inline constexpr std::string_view kForeignMessage =
    "refused a bridge message that did not come from the application's page";
platform::Result<BridgeCall> parse_call(std::string_view message, std::string_view key);

// The reply to a call's message: {"ok":VALUE,"n":N} or {"error":"TEXT","n":N},
// where N counts the channel messages the call sent before it; with
// `keep_channels` an answer adds "keep":true, and the functions the call
// passed go on receiving messages after it (a menu's handler).
std::string answer_reply(const Answer& answer, std::uint64_t channel_messages, bool keep_channels = false);

// One delivery to the page, as a JSON item of the receiver's list.
std::string channel_item(std::uint64_t channel, const std::string& message);
std::string event_item(std::string_view event, const std::string& payload_json);

// The script that hands a batch of items to the page's receiver, in order.
std::string delivery_script(const std::vector<std::string>& items);

// ------------------------------------------------------------ dropped files

// The local paths of a text/uri-list's file: addresses (percent escapes
// decoded, comments and other schemes skipped), in order.
std::vector<std::string> dropped_paths(const std::vector<std::string>& uris);

// The payload of the "drag-drop" event: {"paths":[...],"position":{"x":X,"y":Y}}.
std::string drop_payload(const std::vector<std::string>& paths, int x, int y);

}  // namespace shell::window
