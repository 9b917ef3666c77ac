// The window's bridge apart from the toolkit: assets by exact path, the
// page's messages, the deliveries back to it, the grants, dropped files and
// the icon.

#include <gtest/gtest.h>
#include <zlib.h>

#include <set>

#include "platform/brotli.h"
#include "platform/desktop.h"
#include "platform/image_codec.h"
#include "shell/bridge_wire.h"
#include "shell/window_accelerator.h"
#include "shell/window_bridge.h"
#include "shell/window_grants.h"
#include "shell/window_icon.h"
#include "test_support.h"
#include "window_module.h"

namespace {

namespace win = shell::window;

// Builds a small asset table whose keys are paths with a leading slash and whose values are brotli
// streams. The compressed strings are members declared before table_, so they are destroyed after
// it and entries that merely refer to them stay valid for the whole test.
class WindowAssets : public ::testing::Test {
 protected:
  void SetUp() override {
    html_ = platform::brotli::compress("<!doctype html><title>t</title>");
    js_ = platform::brotli::compress("console.log(1)");
    font_ = platform::brotli::compress(std::string(300, 'f'));
    // The last entry is plain text under a key that does exist, so looking it up succeeds and the
    // failure comes from decoding. That is a different route to 404 than a missing key.
    table_ = {{"/index.html", html_},
              {"/assets/app-1a2b3c4d.js", js_},
              {"/fonts/Source Serif 4.woff2", font_},
              {"/broken.css", "not brotli at all"}};
  }
  std::string html_, js_, font_;
  std::vector<shell::assets::Entry> table_;
};

// The origin decides first: any other scheme, host or port gets 403, even for a path that exists.
// Within the origin the query and fragment are cut off and percent escapes decoded before the key
// is compared letter for letter, so "Source%20Serif%204.woff2" finds the key with spaces. "/" is
// not turned into "/index.html". Each refusal carries an empty type and an empty body.
TEST_F(WindowAssets, ServedByExactPathFromTheAppsOriginOnly) {
  struct Case {
    const char* uri;
    int status;
    const char* mime;
    std::string body;
  } cases[] = {
      {"vorelle://localhost/index.html", 200, "text/html", "<!doctype html><title>t</title>"},
      {"vorelle://localhost/assets/app-1a2b3c4d.js?v=2#top", 200, "text/javascript", "console.log(1)"},
      {"vorelle://localhost/fonts/Source%20Serif%204.woff2", 200, "font/woff2", std::string(300, 'f')},
      // A key that differs in letter case, a miss, a broken escape, an entry that does not decode.
      {"vorelle://localhost/INDEX.html", 404, "", ""},
      {"vorelle://localhost/missing.js", 404, "", ""},
      {"vorelle://localhost/fonts/Source%2", 404, "", ""},
      {"vorelle://localhost/broken.css", 404, "", ""},
      {"vorelle://localhost/", 404, "", ""},
      // Any other origin.
      {"vorelle://localhost.example.com/index.html", 403, "", ""},
      {"vorelle://localhost:8080/index.html", 403, "", ""},
      {"https://localhost/index.html", 403, "", ""},
  };
  for (const auto& c : cases) {
    auto reply = win::serve_asset(table_, c.uri);
    EXPECT_EQ(reply.status, c.status) << c.uri;
    EXPECT_EQ(reply.mime, c.mime) << c.uri;
    EXPECT_EQ(reply.body, c.body) << c.uri;
  }
}

// The type comes from what follows the last dot of the last path segment, in either letter case.
// So "/a/b.JS" is a script, "/dir.d/file" has no extension because its dot belongs to a folder,
// and "/archive.tar.gz" is judged by "gz" alone, which falls back to application/octet-stream.
TEST(WindowBridge, MimeTypesByExtension) {
  struct Case {
    const char* path;
    const char* mime;
  } cases[] = {
      {"/index.html", "text/html"},       {"/a/b.JS", "text/javascript"},       {"/w.mjs", "text/javascript"},
      {"/s.css", "text/css"},             {"/m.json", "application/json"},      {"/i.svg", "image/svg+xml"},
      {"/i.png", "image/png"},            {"/i.jpeg", "image/jpeg"},            {"/f.woff", "font/woff"},
      {"/f.ttf", "font/ttf"},             {"/x.wasm", "application/wasm"},      {"/favicon.ico", "image/x-icon"},
      {"/noext", "application/octet-stream"}, {"/dir.d/file", "application/octet-stream"},
      {"/archive.tar.gz", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(win::mime_type_for(c.path), c.mime) << c.path;
}

TEST(WindowBridge, AppOrigin) {
  EXPECT_EQ(win::entry_url(), "vorelle://localhost/index.html");
  for (const char* uri : {"vorelle://localhost", "vorelle://localhost/", "vorelle://localhost/index.html?x"})
    EXPECT_TRUE(win::is_app_origin(uri)) << uri;
  for (const char* uri : {"vorelle://localhostx/", "vorelle://localhost:1/", "vorelle://user@localhost/",
                          "http://localhost/", "about:blank", "data:text/html,x", "", "VORELLE://localhost/"})
    EXPECT_FALSE(win::is_app_origin(uri)) << uri;
}

// The socket between the program and the page's process carries frames:
// a frame is read only once whole, several may come in one read, and one
// that announces more than the limit ends the connection.
TEST(WindowBridge, SocketFrames) {
  namespace bs = win::bridge_socket;
  // The first frame is a 9-byte header and the 8 bytes of {"id":1}, 17 in all. The second has an
  // empty body, so it is a header alone and the whole text is 26 bytes long. The offsets in the
  // cases below rest on these sizes.
  std::string two;
  bs::append_frame(two, 7, bs::kCall, "{\"id\":1}");
  // The number has four different bytes, so a writer and a reader that disagreed on the byte order
  // would not give the same value back.
  bs::append_frame(two, 0x01020304, bs::kAnswer, "");
  // Pins the header byte by byte: the sequence number in four bytes, lowest first, one byte for
  // the kind, then the body's size in four bytes, lowest first. The length is passed to the string
  // constructor because the literal holds zero bytes, at which it would otherwise end.
  EXPECT_EQ(two.substr(0, bs::kHeader), std::string("\x07\0\0\0\x02\x08\0\0\0", bs::kHeader));
  // Only a header, with no body after it: the frame has to be refused from its announced size,
  // without waiting for the bytes to arrive.
  const std::string huge = std::string("\x01\0\0\0\x02", 5) + std::string("\x01\0\0\x40", 4);  // 2^30 + 1 bytes
  const struct {
    const char* name;
    std::string in;
    std::vector<std::pair<std::uint32_t, std::string>> frames;
    // Where reading must stop: just past the last whole frame, so that the rest can be completed
    // by a later read. With the last 2 of 26 bytes missing, the second header has 7 of its 9
    // bytes, and the position stays at 17, the end of the first frame.
    std::size_t at;
    bool bad;
  } cases[] = {
      {"two frames in one read", two, {{7, "{\"id\":1}"}, {0x01020304, ""}}, two.size(), false},
      {"a header cut short", two.substr(0, 5), {}, 0, false},
      {"a body cut short", two.substr(0, bs::kHeader + 3), {}, 0, false},
      {"a whole frame, then part of the next", two.substr(0, two.size() - 2), {{7, "{\"id\":1}"}}, 17, false},
      {"a size above the limit", huge, {}, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both are carried from call to call: take_frame moves the position past each frame it
    // returns. It returns nothing both for an unfinished frame and for one over the limit, so the
    // flag alone tells waiting for more bytes from ending the connection.
    std::size_t at = 0;
    bool bad = false;
    std::vector<std::pair<std::uint32_t, std::string>> got;
    while (auto f = bs::take_frame(c.in, at, bad)) got.emplace_back(f->seq, f->bytes);
    EXPECT_EQ(got, c.frames);
    EXPECT_EQ(at, c.at);
    EXPECT_EQ(bad, c.bad);
  }
  // The whole text must match: a changed last character, a prefix, a longer text that begins with
  // the secret and an empty one are all refused.
  EXPECT_TRUE(bs::same_secret("abc123", "abc123"));
  for (const char* other : {"abc124", "abc12", "abc1234", ""}) EXPECT_FALSE(bs::same_secret("abc123", other)) << other;
}

// A call is accepted only with the key given as the second argument. The channel number 8 stays in
// the arguments under its own name and is also listed in the channels as the pair ("onChunk", 8).
TEST(WindowBridge, ReadsThePagesCalls) {
  auto call = win::parse_call(
      R"({"key":"k1","id":7,"cmd":"llm_openai_chat_stream","args":{"baseUrl":"u","onChunk":8},"channels":{"onChunk":8}})",
      "k1");
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->id, 7u);
  EXPECT_EQ(call->cmd, "llm_openai_chat_stream");
  EXPECT_EQ(platform::json::to_compact(call->args), R"({"baseUrl":"u","onChunk":8})");
  // An assertion rather than an expectation, because the next lines index the first element, which
  // would be undefined for an empty list.
  ASSERT_EQ(call->channels.size(), 1u);
  EXPECT_EQ(call->channels[0].first, "onChunk");
  EXPECT_EQ(call->channels[0].second, 8u);

  // Both the arguments and the channels may be left out of a message. Missing arguments become an
  // empty object, so a command is still handed an object.
  auto bare = win::parse_call(R"({"key":"k1","id":1,"cmd":"list_documents"})", "k1");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(platform::json::to_compact(bare->args), "{}");

  // A missing key, a wrong key, a key that is not a string and text that is not JSON all give this
  // one message. Only a message with the right key is told which part is at fault. A negative id
  // is treated like an absent one, and arguments given as an array are refused.
  const std::string foreign(win::kForeignMessage);
  struct Case {
    const char* message;
    std::string error;
  } cases[] = {
      {R"({"id":1,"cmd":"write_app_log","args":{}})", foreign},
      {R"({"key":"guess","id":1,"cmd":"write_app_log"})", foreign},
      {R"({"key":1,"id":1,"cmd":"write_app_log"})", foreign},
      {"not json", foreign},
      {R"({"key":"k1","cmd":"write_app_log"})", "bridge message without a call id"},
      {R"({"key":"k1","id":-1,"cmd":"write_app_log"})", "bridge message without a call id"},
      {R"({"key":"k1","id":1})", "bridge message without a command name"},
      {R"({"key":"k1","id":1,"cmd":"x","args":[1]})", "the arguments of a call must be an object"},
  };
  for (const auto& c : cases) {
    auto r = win::parse_call(c.message, "k1");
    // Stops here if a message is accepted, since reading error() from a successful result is not
    // meaningful.
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error(), c.error) << c.message;
  }
}

TEST(WindowBridge, RepliesAndDeliveriesAreExactJson) {
  // The body of a successful answer is already JSON and is inserted as it stands, while the body
  // of a failed one is plain text and is quoted. Quoting a success as well would hand the page a
  // string instead of the object {"a":[1,2]}.
  EXPECT_EQ(win::answer_reply({true, R"({"a":[1,2]})"}, 0), R"({"ok":{"a":[1,2]},"n":0})");
  EXPECT_EQ(win::answer_reply({false, "Command x not found"}, 2), R"({"error":"Command x not found","n":2})");
  // A menu's handler stays the page's after the answer; a failed call keeps nothing.
  EXPECT_EQ(win::answer_reply({true, "[1,\"7\"]"}, 0, true), R"({"ok":[1,"7"],"n":0,"keep":true})");
  // The flag asking to keep is passed here too, but it is written only for a success, so the reply
  // to a failed call has no "keep" member at all.
  EXPECT_EQ(win::answer_reply({false, "no"}, 0, true), R"({"error":"no","n":0})");
  // A channel's message is text and gets quoted and escaped, whereas an event's payload is taken
  // as finished JSON. The expected value is a raw literal, so its \n is a backslash and a letter,
  // as JSON writes a line break.
  EXPECT_EQ(win::channel_item(9, "line \"one\"\n"), R"({"channel":9,"message":"line \"one\"\n"})");
  EXPECT_EQ(win::event_item("import-progress", R"({"stage":"complete"})"),
            R"({"event":"import-progress","payload":{"stage":"complete"}})");
  // An empty payload has to become null: inserted as it is, it would leave nothing after the colon
  // and the script would not parse.
  EXPECT_EQ(win::event_item("e", ""), R"({"event":"e","payload":null})");
  // Several items go to the page in one call, as one array in the order given. The && guard makes
  // the script do nothing on a page that has not defined the receiving function yet, instead of
  // throwing.
  EXPECT_EQ(win::delivery_script({win::channel_item(9, "a"), win::event_item("e", "1")}),
            R"(window.__vorelleReceive && window.__vorelleReceive([{"channel":9,"message":"a"},{"event":"e","payload":1}]);)");
}

TEST(WindowBridge, BridgeScriptHoldsItsKeyAndHandler) {
  // Each call makes a new key of 36 characters. The script must carry the very key it was given,
  // because parse_call turns away messages that hold a different one.
  const std::string key = win::new_bridge_key();
  EXPECT_EQ(key.size(), 36u);
  EXPECT_NE(key, win::new_bridge_key());
  const std::string script = win::bridge_script(key);
  EXPECT_NE(script.find("const KEY = \"" + key + "\";"), std::string::npos);
  EXPECT_NE(script.find("handlers[\"vorelle\"]"), std::string::npos);
}

// Only local files are kept: no host or "localhost", percent escapes decoded, a trailing line
// break removed. Comment lines, other schemes, other hosts, broken escapes and empty entries are
// skipped without failing the rest, so seven entries give two paths. "%25" is decoded once, to a
// single "%".
TEST(WindowBridge, DroppedFilesBecomePaths) {
  EXPECT_EQ(win::dropped_paths({"file:///home/u/My%20Paper.pdf\r\n", "# a comment", "file://localhost/tmp/a%25b",
                                "https://example.com/x.pdf", "file://otherhost/share/x", "file:///bad%zz", ""}),
            (std::vector<std::string>{"/home/u/My Paper.pdf", "/tmp/a%b"}));
  // A quote in a file name must be escaped, or the payload would no longer be JSON.
  EXPECT_EQ(win::drop_payload({"/a b", "/c\"d"}, 10, 20),
            R"({"paths":["/a b","/c\"d"],"position":{"x":10,"y":20}})");
}

// ------------------------------------------------------------ grants

using testing_support::window_operations;

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave only the helper and the test would run on with a null table. The do/while makes it
// one statement that takes a semicolon.
#define SKIP_WITHOUT_THE_WINDOW_MODULE()                                                 \
  do {                                                                                   \
    if (window_operations() == nullptr) GTEST_SKIP() << "this build has no window module"; \
  } while (0)

// Exactly what the window "main" is granted, area by area: the application,
// events, paths, the window's queries with toggling maximise and destroying
// it, the web view, the default sets of menus, tray icons, images and
// resources, the dialogs, the opener, the process and self-update.
const std::set<std::string, std::less<>> kGranted = {
    "plugin:app|name", "plugin:app|version", "plugin:app|identifier", "plugin:app|bundle_type",
    "plugin:app|shell_version", "plugin:app|register_listener", "plugin:app|remove_listener",
    "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to",
    "plugin:path|resolve_directory", "plugin:path|resolve", "plugin:path|normalize", "plugin:path|join",
    "plugin:path|dirname", "plugin:path|extname", "plugin:path|basename", "plugin:path|is_absolute",
    "plugin:window|get_all_windows", "plugin:window|inner_position", "plugin:window|outer_position",
    "plugin:window|inner_size", "plugin:window|outer_size", "plugin:window|scale_factor",
    "plugin:window|current_monitor", "plugin:window|primary_monitor", "plugin:window|available_monitors",
    "plugin:window|monitor_from_point", "plugin:window|cursor_position", "plugin:window|title",
    "plugin:window|theme", "plugin:window|is_always_on_top", "plugin:window|is_closable",
    "plugin:window|is_decorated", "plugin:window|is_enabled", "plugin:window|is_focused",
    "plugin:window|is_fullscreen", "plugin:window|is_maximizable", "plugin:window|is_maximized",
    "plugin:window|is_minimizable", "plugin:window|is_minimized", "plugin:window|is_resizable",
    "plugin:window|is_visible", "plugin:window|toggle_maximize", "plugin:window|destroy",
    "plugin:webview|get_all_webviews", "plugin:webview|webview_position", "plugin:webview|webview_size",
    "plugin:webview|internal_toggle_devtools",
    "plugin:menu|new", "plugin:menu|append", "plugin:menu|prepend", "plugin:menu|insert", "plugin:menu|remove",
    "plugin:menu|remove_at", "plugin:menu|items", "plugin:menu|get", "plugin:menu|popup",
    "plugin:menu|create_default", "plugin:menu|set_as_app_menu", "plugin:menu|set_as_window_menu",
    "plugin:menu|text", "plugin:menu|set_text", "plugin:menu|is_enabled", "plugin:menu|set_enabled",
    "plugin:menu|set_accelerator", "plugin:menu|is_checked", "plugin:menu|set_checked", "plugin:menu|set_icon",
    "plugin:tray|new", "plugin:tray|get_by_id", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_menu", "plugin:tray|set_tooltip", "plugin:tray|set_title", "plugin:tray|set_visible",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:image|new", "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|rgba",
    "plugin:image|size", "plugin:resources|close",
    "plugin:dialog|ask", "plugin:dialog|confirm", "plugin:dialog|message", "plugin:dialog|open",
    "plugin:dialog|save",
    "plugin:opener|open_url", "plugin:opener|open_path", "plugin:opener|reveal_item_in_dir",
    "plugin:process|exit", "plugin:process|restart",
    "plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
    "plugin:updater|download_and_install",
};

// Every row of the table is granted, implemented and decodes the arguments
// it names; every grant is a row.
TEST(WindowOperations, EveryGrantIsAnImplementedRow) {
  // Must come before the loop, which dereferences the pointer that is null in a build without the
  // window module.
  SKIP_WITHOUT_THE_WINDOW_MODULE();
  std::set<std::string, std::less<>> rows;
  for (const win::Operation& row : *window_operations()) {
    const std::string name(row.command.name);
    EXPECT_TRUE(rows.insert(name).second) << name << " twice";
    EXPECT_TRUE(kGranted.count(name)) << name << " is not granted";
    ASSERT_NE(row.command.invoke, nullptr) << name;
    // The words expected from arg_words(), in the order of the declared arguments: the type of
    // each one, or "handle" for an argument whose key is empty. A row whose two descriptions
    // differ in number, order or type fails here.
    std::vector<std::string> words;
    for (const auto& a : row.command.args) words.emplace_back(a.key.empty() ? "handle" : std::string(a.type));
    EXPECT_EQ(row.command.arg_words(), words) << name;
    // Only the functions of a menu, a tray icon or a listener outlive their call.
    const bool keeps = name == "plugin:menu|new" || name == "plugin:tray|new" || name == "plugin:app|register_listener";
    EXPECT_EQ(row.keeps_channels, keeps) << name;
  }
  // The loop above showed that each row is granted; this shows the reverse, so the two sets are
  // equal. A new operation therefore needs both its row and its entry in kGranted.
  for (const auto& name : kGranted) EXPECT_TRUE(rows.count(name)) << name << " is granted but has no operation";
  // The number is fixed as well, so adding or dropping an operation in both places at once still
  // has to be confirmed here.
  EXPECT_EQ(rows.size(), 99u);
}

// Gives the opener's scope a user of its own. The Documents folder is "papers", which lies beside
// the home folder and not in it, so a path there can be in scope only through the setting in
// user-dirs.dirs.
class Grants : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(home_ / "home/Downloads");
    std::filesystem::create_directories(home_ / "papers");
    testing_support::write_file(home_ / "config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"" + (home_ / "papers").string() + "\"\n");
    // Set after the folders and the settings file are written, and held by pointers because the
    // paths are known only once home_ exists.
    home_env_ = std::make_unique<testing_support::ScopedEnv>("HOME", (home_ / "home").c_str());
    config_env_ = std::make_unique<testing_support::ScopedEnv>("XDG_CONFIG_HOME", (home_ / "config").c_str());
  }
  // Declared first and so destroyed last: both environment settings end before the folder they
  // point to goes away.
  testing_support::TempDir home_;
  std::unique_ptr<testing_support::ScopedEnv> home_env_, config_env_;
};

// Asks only whether a call may run and never runs it, which is why dialogs, menus and destroying
// the window can be listed with empty arguments. Paths are judged after ".." is worked out:
// "home/Downloads/../../escape" begins inside the scope but ends beside the home folder and is
// refused. Revealing an item has no such scope, so /etc/hosts passes. Operation names are compared
// with their letter case.
TEST_F(Grants, OpenerScopesAndUngrantedOperations) {
  SKIP_WITHOUT_THE_WINDOW_MODULE();
  // No file of this name is created: the grant depends on where the path lies, not on whether
  // something is there.
  const std::string downloads = (home_ / "home/Downloads/paper.pdf").string();
  const std::string outside =
      "is not allowed: the path is outside the opener's scope (the home folder and the Documents, Downloads and "
      "Desktop folders)";
  struct Case {
    std::string op;
    std::string args;
    std::string error;  // empty: allowed
  } cases[] = {
      {"plugin:opener|open_url", R"({"url":"mailto:someone@example.com"})", ""},
      {"plugin:opener|open_url", R"({"url":"https://example.com/a?b=c"})", ""},
      {"plugin:opener|open_url", R"({"url":"tel:+4412345"})", ""},
      {"plugin:opener|open_url", R"({"url":"file:///etc/passwd"})",
       "plugin:opener|open_url is not allowed: the URL is outside the opener's scope (mailto:, tel:, http:, https:)"},
      {"plugin:opener|open_url", R"x({"url":"javascript:alert(1)"})x",
       "plugin:opener|open_url is not allowed: the URL is outside the opener's scope (mailto:, tel:, http:, https:)"},
      {"plugin:opener|open_url", "{}",
       "invalid args `url` for command `plugin:opener|open_url`: command plugin:opener|open_url missing required key "
       "url"},
      {"plugin:opener|open_path", R"({"path":")" + downloads + R"("})", ""},
      // The user's Documents folder lies outside home: the scope takes it as configured.
      {"plugin:opener|open_path", R"({"path":")" + (home_ / "papers/a.pdf").string() + R"("})", ""},
      {"plugin:opener|open_path", R"({"path":"/usr/share/applications/x.desktop"})", "plugin:opener|open_path " + outside},
      {"plugin:opener|open_path", R"({"path":")" + (home_ / "home/Downloads/../../escape").string() + R"("})",
       "plugin:opener|open_path " + outside},
      {"plugin:image|from_path", R"({"path":"/etc/hostname"})", "plugin:image|from_path " + outside},
      {"plugin:image|from_path", R"({"path":")" + downloads + R"("})", ""},
      {"plugin:opener|reveal_item_in_dir", R"({"path":"/etc/hosts"})", ""},
      {"plugin:dialog|open", "{}", ""},
      {"plugin:window|destroy", "{}", ""},
      {"plugin:menu|new", "{}", ""},
      // Moving, resizing, hiding and retitling the window are not granted.
      {"plugin:window|set_size", "{}", "plugin:window|set_size is not allowed: the window `main` holds no grant for it"},
      {"plugin:window|hide", "{}", "plugin:window|hide is not allowed: the window `main` holds no grant for it"},
      {"plugin:window|set_title", "{}",
       "plugin:window|set_title is not allowed: the window `main` holds no grant for it"},
      {"plugin:tray|set_temp_dir_path", "{}",
       "plugin:tray|set_temp_dir_path is not allowed: the window `main` holds no grant for it"},
      {"plugin:shell|execute", "{}", "plugin:shell|execute is not allowed: the window `main` holds no grant for it"},
      {"plugin:dialog|OPEN", "{}", "plugin:dialog|OPEN is not allowed: the window `main` holds no grant for it"},
  };
  for (const auto& c : cases) {
    auto r = win::check_grant(*window_operations(), c.op, *platform::json::parse(c.args));
    // A grant is compared as an empty string, so one comparison covers both outcomes and also
    // checks the exact wording of a refusal.
    EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.op << " " << c.args;
  }
}

// Runs one operation of those that need no toolkit.
shell::Answer run(std::string_view op, const std::string& args) {
  auto in = *platform::json::parse(args);
  // An unknown name becomes a failed answer that says so, and the comparison in the test then
  // shows which row is missing instead of crashing.
  const win::Operation* row = win::find_operation(win::core_operations(), op);
  if (row == nullptr) return {false, "no row " + std::string(op)};
  // The input takes the address of the local value, which therefore has to live until execute
  // returns.
  return shell::execute(row->command, shell::CallInput{&in, {}, {}});
}

// One call and the answer it must get.
struct OpCase {
  const char* op;
  std::string args;
  bool ok;
  // JSON text when the call succeeds, so a string comes with its quotes; the bare message when it
  // fails.
  std::string body;
};

// The cases run in the order listed and share the state the operations keep between calls, so a
// row may rely on what an earlier one did. A mismatch does not stop the rows after it.
void expect_answers(const std::vector<OpCase>& cases) {
  for (const auto& c : cases) {
    auto a = run(c.op, c.args);
    EXPECT_EQ(a.ok, c.ok) << c.op << " " << c.args;
    EXPECT_EQ(a.body, c.body) << c.op << " " << c.args;
  }
}

// The bytes of a file as the page sends them: a JSON array of numbers.
std::string bytes_json(const std::string& bytes) {
  std::string out = "[";
  // The cast matters where char is signed: the byte 0x89 that begins a PNG must be written as 137,
  // not as -119. An empty input gives "[]".
  for (std::size_t i = 0; i < bytes.size(); ++i) out += (i ? "," : "") + std::to_string(static_cast<unsigned char>(bytes[i]));
  return out + "]";
}

TEST(WindowOperations, IdentityListenersAndOpener) {
  // Records what would be opened instead of starting a program, and must stay alive while the
  // cases run. The expected listener ids 1 and 2 count on none being registered before. Listener 1
  // can be removed once, and listener 2 is not found under another event's name although its id
  // exists.
  platform::desktop::testing::ScopedFakeOpener opener;
  expect_answers({
      {"plugin:app|name", "{}", true, "\"Vorelle\""},
      {"plugin:app|version", "{}", true, "\"0.2.13\""},
      {"plugin:app|identifier", "{}", true, "\"Vorelle\""},
      {"plugin:app|bundle_type", "{}", true, "null"},
      {"plugin:app|register_listener", R"({"event":"back-button","handler":7})", true, "1"},
      {"plugin:app|register_listener", R"({"event":"back-button","handler":8})", true, "2"},
      {"plugin:app|remove_listener", R"({"event":"back-button","channelId":1})", true, "null"},
      {"plugin:app|remove_listener", R"({"event":"back-button","channelId":1})", false,
       "no listener 1 of the event `back-button`"},
      {"plugin:app|remove_listener", R"({"event":"other","channelId":2})", false, "no listener 2 of the event `other`"},
      {"plugin:opener|open_url", R"({"url":"mailto:a@b.c"})", true, "null"},
      {"plugin:opener|open_path", R"({"path":"/home/u/Downloads/p.pdf"})", true, "null"},
      {"plugin:opener|reveal_item_in_dir", R"({"path":"/etc/hosts"})", true, "null"},
      {"plugin:opener|reveal_item_in_dir", R"({"path":"/no/such/item"})", false,
       "Failed to reveal the item: No such file or directory (os error 2)"},
      {"plugin:opener|reveal_item_in_dir", R"({"path":"relative"})", false,
       "Failed to reveal the item: the path is not absolute"},
      {"plugin:updater|check", "{}", false,
       "self-update is not available for a build from source; pull and run scripts/setup"},
  });
  const auto opened = opener.opened();
  // Two of the five opener calls fail, for a missing item and for a relative path, and neither may
  // leave a record. Revealing /etc/hosts is recorded as opening the folder that holds it, /etc.
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_EQ(opened[0].target, "mailto:a@b.c");
  EXPECT_EQ(opened[1].target, "/home/u/Downloads/p.pdf");
  EXPECT_EQ(opened[2].target, "/etc");
}

// ------------------------------------------------------------ paths

TEST(WindowPaths, OperationsOnPathTexts) {
  // These work on the text alone. In "a/./b/../../../c/" two ".." cancel b and a, and the third is
  // kept because a relative path may climb: "../c/". At the root it is dropped. Joining skips
  // empty parts and treats "/b/" as a mere continuation, while resolving starts again at each
  // absolute part, so "/d" discards "/a/b/../c", and drops a trailing slash. A leading dot begins
  // a name and not an extension, so ".pdf" keeps its whole base name.
  expect_answers({
      {"plugin:path|normalize", R"({"path":"/foo/bar//baz/asdf/quux/.."})", true, R"("/foo/bar/baz/asdf")"},
      {"plugin:path|normalize", R"({"path":"a/./b/../../../c/"})", true, R"("../c/")"},
      {"plugin:path|normalize", R"({"path":"/../.."})", true, R"("/")"},
      {"plugin:path|normalize", R"({"path":""})", true, R"(".")"},
      {"plugin:path|join", R"({"paths":["/foo","bar","baz/asdf","quux",".."]})", true, R"("/foo/bar/baz/asdf")"},
      {"plugin:path|join", R"({"paths":["a","","/b/"]})", true, R"("a/b/")"},
      {"plugin:path|join", R"({"paths":[]})", true, R"(".")"},
      {"plugin:path|resolve", R"({"paths":["/a/b","../c","/d","e/./f"]})", true, R"("/d/e/f")"},
      {"plugin:path|resolve", R"({"paths":["/x/","y/"]})", true, R"("/x/y")"},
      {"plugin:path|dirname", R"({"path":"/a/b/c.pdf"})", true, R"("/a/b")"},
      {"plugin:path|dirname", R"({"path":"/a//b/"})", true, R"("/a")"},
      {"plugin:path|dirname", R"({"path":"/a"})", true, R"("/")"},
      {"plugin:path|dirname", R"({"path":"c.pdf"})", true, R"("")"},
      {"plugin:path|dirname", R"({"path":"/"})", false, "the path `/` has no parent folder"},
      {"plugin:path|extname", R"({"path":"/a/paper.v2.PDF"})", true, R"("PDF")"},
      {"plugin:path|extname", R"({"path":"/a/.bashrc"})", false, "the path `/a/.bashrc` has no extension"},
      {"plugin:path|extname", R"({"path":"/a.d/b"})", false, "the path `/a.d/b` has no extension"},
      {"plugin:path|basename", R"({"path":"/a/b/paper.pdf/"})", true, R"("paper.pdf")"},
      {"plugin:path|basename", R"({"path":"/a/paper.pdf","ext":".pdf"})", true, R"("paper")"},
      {"plugin:path|basename", R"({"path":"/a/.pdf","ext":".pdf"})", true, R"(".pdf")"},
      {"plugin:path|basename", R"({"path":"/a/.."})", false, "the path `/a/..` has no base name"},
      {"plugin:path|is_absolute", R"({"path":"/a"})", true, "true"},
      {"plugin:path|is_absolute", R"({"path":"a/b"})", true, "false"},
  });
  // Relative segments start from the working folder.
  auto cwd = run("plugin:path|resolve", R"({"paths":["x"]})");
  EXPECT_EQ(cwd.body, "\"" + (std::filesystem::current_path() / "x").string() + "\"");
}

// The standard folders of a user whose settings move some of them.
TEST(WindowPaths, StandardFoldersFollowTheUsersSettings) {
  testing_support::TempDir t;
  const std::string home = (t / "home").string();
  // Pictures exists but is not in the settings, and Music is in neither place. So directory 8 is
  // answered with the folder under home, while directory 1 is an error.
  std::filesystem::create_directories(t / "home/Pictures");
  // Covers a folder below $HOME, an absolute one elsewhere and one equal to the home folder
  // itself. Neither Dokumente nor /srv/incoming is created here: a configured folder is answered
  // as configured.
  testing_support::write_file(t / "config/user-dirs.dirs",
                              "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_DOWNLOAD_DIR=\"/srv/incoming\"\n"
                              "XDG_DESKTOP_DIR=\"$HOME/\"\n");
  testing_support::ScopedEnv h("HOME", home.c_str());
  testing_support::ScopedEnv c("XDG_CONFIG_HOME", (t / "config").c_str());
  testing_support::ScopedEnv d("XDG_DATA_HOME", (t / "data").c_str());
  // A relative value is passed over, so the cache folder falls back to .cache under home.
  testing_support::ScopedEnv k("XDG_CACHE_HOME", "relative/ignored");
  // Unset, so that values from the machine running the test cannot show through. The three differ
  // in what follows: no runtime folder is an error, whereas the program folder falls back to
  // .local/bin and the temporary one to /tmp.
  testing_support::ScopedEnv r("XDG_RUNTIME_DIR", nullptr);
  testing_support::ScopedEnv b("XDG_BIN_HOME", nullptr);
  testing_support::ScopedEnv tmp("TMPDIR", nullptr);
  const std::string config = (t / "config").string(), data = (t / "data").string();
  struct Case {
    int directory;
    std::string path;
    std::string answer;  // an error when it does not begin with "/"
  } cases[] = {
      {1, "", "no Music folder"},
      {2, "", home + "/.cache"},
      {3, "", config},
      {4, "", data},
      {5, "", data},
      {6, "", home + "/Dokumente"},
      {7, "", "/srv/incoming"},
      {8, "", home + "/Pictures"},
      {12, "", "/tmp"},
      {13, "", config + "/Vorelle"},
      {14, "", config + "/Vorelle"},  // where the back end keeps its data
      {15, "", data + "/Vorelle"},
      {16, "", home + "/.cache/Vorelle"},
      {17, "", config + "/Vorelle/logs"},
      {18, "", "no Desktop folder"},  // "$HOME/" names no folder of its own
      {19, "", home + "/.local/bin"},
      {20, "", data + "/fonts"},
      {21, "", home},
      {22, "", "XDG_RUNTIME_DIR is not set"},
      {14, "libraries/x.sqlite", config + "/Vorelle/libraries/x.sqlite"},
      {14, "../escape", "the path `../escape` must not step out of the folder with `..`"},
      {21, "/etc/passwd", "the path `/etc/passwd` must be relative to the folder"},
      {0, "", "unknown directory 0: expected a number from 1 to 23"},
      {24, "", "unknown directory 24: expected a number from 1 to 23"},
  };
  for (const auto& c : cases) {
    std::string args = R"({"directory":)" + std::to_string(c.directory);
    // The key is left out altogether when the case has no path, so those cases ask for the folder
    // itself.
    if (!c.path.empty()) args += R"(,"path":")" + c.path + "\"";
    auto a = run("plugin:path|resolve_directory", args + "}");
    // The expected text also says whether the call succeeds: answers are absolute paths, and none
    // of the error messages begins with a slash.
    const bool ok = c.answer.starts_with("/");
    EXPECT_EQ(a.ok, ok) << args;
    EXPECT_EQ(a.body, ok ? "\"" + c.answer + "\"" : c.answer) << args;
  }
}

// ------------------------------------------------------------ images and resources

TEST(WindowImages, PixelsSizeFilesAndClosing) {
  testing_support::TempDir t;
  // Reading an image by path applies the opener's scope, so home is moved to the temporary folder
  // to bring Downloads/icon.png into it. The settings folder is moved too, to keep the real user's
  // folders out of the result.
  testing_support::ScopedEnv h("HOME", t.path().c_str());
  testing_support::ScopedEnv c("XDG_CONFIG_HOME", (t / ".config").c_str());
  // A 2 × 1 picture: one red pixel, one half-transparent blue one.
  const std::uint8_t px[] = {255, 0, 0, 255, 0, 0, 255, 128};
  const std::string png = platform::image::encode_png({px, 2, 1}).value();
  testing_support::write_file(t / "Downloads/icon.png", png);
  auto from_bytes = run("plugin:image|from_bytes", R"({"bytes":)" + bytes_json(png) + "}");
  ASSERT_TRUE(from_bytes.ok) << from_bytes.body;
  auto from_path = run("plugin:image|from_path", R"({"path":")" + (t / "Downloads/icon.png").string() + "\"}");
  ASSERT_TRUE(from_path.ok) << from_path.body;
  auto made = run("plugin:image|new", R"({"rgba":[1,2,3,4],"width":1,"height":1})");
  ASSERT_TRUE(made.ok) << made.body;
  // The two ways in must give the same picture. The half-transparent pixel has to come back as
  // 0,0,255,128: its colour must not be multiplied by its alpha on the way.
  for (const auto& rid : {from_bytes.body, from_path.body}) {
    EXPECT_EQ(run("plugin:image|size", R"({"rid":)" + rid + "}").body, R"({"width":2,"height":1})");
    EXPECT_EQ(run("plugin:image|rgba", R"({"rid":)" + rid + "}").body, "[255,0,0,255,0,0,255,128]");
  }
  EXPECT_EQ(run("plugin:image|rgba", R"({"rid":)" + made.body + "}").body, "[1,2,3,4]");
  // The ids are the page's until it closes them.
  EXPECT_EQ(run("plugin:resources|close", R"({"rid":)" + made.body + "}").body, "null");
  EXPECT_EQ(run("plugin:image|size", R"({"rid":)" + made.body + "}").body,
            "resource id " + made.body + " is invalid");
  // Closing is not repeatable: a second close of the same id is an error, just like any other use
  // of it.
  EXPECT_EQ(run("plugin:resources|close", R"({"rid":)" + made.body + "}").body,
            "resource id " + made.body + " is invalid");

  // The order of the checks shows in the messages: 5000 × 5000 with no bytes is reported as too
  // large and 0 × 3 as having no pixels, not as a wrong number of bytes. Items are counted from 0,
  // so item 3 is the fourth value, 256. The missing file lies inside the home folder, so it passes
  // the scope and fails only when it is read.
  expect_answers({
      {"plugin:image|new", R"({"rgba":[1,2,3],"width":1,"height":1})", false,
       "Failed to make the image: `rgba` must hold width × height × 4 = 4 bytes"},
      {"plugin:image|new", R"({"rgba":[1,2,3,256],"width":1,"height":1})",
       false, "Failed to make the image: `rgba` must be an array of bytes (numbers from 0 to 255); item 3 is integer `256`"},
      // Refused on its size before anything is gathered for it.
      {"plugin:image|new", R"({"rgba":[],"width":5000,"height":5000})",
       false, "Failed to make the image: image is too large: 5000x5000 pixels"},
      {"plugin:image|new", R"({"rgba":[],"width":0,"height":3})", false, "Failed to make the image: it has no pixels"},
      {"plugin:image|from_bytes", R"({"bytes":[1,2,3]})", false, "Failed to read the image: unsupported image format"},
      {"plugin:image|from_bytes", R"({"bytes":"iVBORw0KGgo="})",
       false, "Failed to read the image: `bytes` must be an array of bytes (numbers from 0 to 255)"},
      // The same check as the grant's, for the icons given by path inside other calls.
      {"plugin:image|from_path", R"({"path":"/etc/hostname"})",
       false, "Failed to read the image: the path is outside the opener's scope (the home folder and the Documents, "
       "Downloads and Desktop folders)"},
      {"plugin:image|from_path", R"({"path":")" + (t / "missing.png").string() + "\"}",
       false, "Failed to read the image: No such file or directory (os error 2)"},
      {"plugin:image|rgba", R"({"rid":99999})", false, "resource id 99999 is invalid"},
  });
}

// A picture whose header announces more than the window's images may have is
// refused before its pixels are allocated.
TEST(WindowImages, LargePicturesAreRefusedFromTheirHeader) {
  std::vector<std::uint8_t> px(5000 * 4, 255);
  const std::string png = platform::image::encode_png({px.data(), 5000, 1}).value();
  // Shows that the untouched 5000 × 1 file decodes, so the refusal below is due to the altered
  // header and not to the picture itself.
  EXPECT_TRUE(platform::image::decode(png));
  std::string wide = png;
  // The same file claiming 5000 × 5000 pixels in its header (with the
  // header's checksum made again).
  wide[20] = 0, wide[21] = 0, wide[22] = 0x13, wide[23] = static_cast<char>(0x88);
  // In a PNG the header chunk's type begins at byte 12 and is followed by 13 bytes of data; the
  // checksum covers these 17 bytes and is stored from byte 29. The height lies in bytes 20 to 23,
  // where 0x1388 is 5000. With the old checksum the file could be refused as damaged, which would
  // prove nothing about its size.
  const auto crc = static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(wide.data() + 12), 17));
  // PNG stores numbers highest byte first, so the shifts run 24, 16, 8, 0.
  for (int k = 0; k < 4; ++k) wide[29 + k] = static_cast<char>(crc >> (24 - 8 * k));
  EXPECT_EQ(run("plugin:image|from_bytes", R"({"bytes":)" + bytes_json(wide) + "}").body,
            "Failed to read the image: image is too large: 5000x5000 pixels");
}

// ------------------------------------------------------------ menu shortcuts

TEST(WindowAccelerators, ModifiersAndOneKey) {
  using A = win::Accelerator;
  // Modifier names are matched in any letter case and have aliases, such as Option for alt; spaces
  // around "+" are ignored and no modifier is required. Letters come out in lower case, and other
  // keys get one fixed name, so "=" becomes "equal" and Enter becomes "Return". A "+" at the very
  // end is the key itself: "Ctrl++" is control with "plus".
  const struct {
    const char* text;
    A want;
  } ok[] = {
      {"CmdOrCtrl+Shift+N", {.shift = true, .control = true, .key = "n"}},
      {"commandorcontrol+s", {.control = true, .key = "s"}},
      {"Alt+F4", {.alt = true, .key = "F4"}},
      {"Super+F24", {.super = true, .key = "F24"}},
      {"Ctrl+=", {.control = true, .key = "equal"}},
      {"Ctrl+-", {.control = true, .key = "minus"}},
      {"Ctrl++", {.control = true, .key = "plus"}},
      {"Shift+Digit1", {.shift = true, .key = "1"}},
      {"Option+KeyQ", {.alt = true, .key = "q"}},
      {"Ctrl + Enter", {.control = true, .key = "Return"}},
      {"ArrowUp", {.key = "Up"}},
      {"Ctrl+Num7", {.control = true, .key = "KP_7"}},
      {"F5", {.key = "F5"}},
  };
  for (const auto& c : ok) {
    auto a = win::parse_accelerator(c.text);
    // Ends the test on a refusal, because the next line dereferences the result.
    ASSERT_TRUE(a) << c.text << ": " << a.error();
    EXPECT_EQ(*a, c.want) << c.text;
  }
  // Just one key is allowed, and it has to be there. In "Ctrl++A" the second "+" is not at the
  // end, so it counts as an empty key and not as "plus". F0 and F25 lie just outside the accepted
  // function keys, of which F24 is still valid above. The messages repeat the text as it was
  // given.
  const struct {
    const char* text;
    const char* error;
  } bad[] = {
      {"", "invalid accelerator ``: it is empty"},
      {"Ctrl+Shift", "invalid accelerator `Ctrl+Shift`: no key after the modifiers"},
      {"Ctrl+A+B", "invalid accelerator `Ctrl+A+B`: more than one key"},
      {"Ctrl+Hyper", "invalid accelerator `Ctrl+Hyper`: unknown key `Hyper`"},
      {"Ctrl++A", "invalid accelerator `Ctrl++A`: an empty key between two \"+\""},
      {"F0", "invalid accelerator `F0`: unknown key `F0`"},
      {"F25", "invalid accelerator `F25`: unknown key `F25`"},
  };
  for (const auto& c : bad) {
    auto a = win::parse_accelerator(c.text);
    ASSERT_FALSE(a) << c.text;
    EXPECT_EQ(a.error(), c.error);
  }
}

// ------------------------------------------------------------ the icon

TEST(WindowIcon, ThirtyTwoSquareRgbaWithTransparentCorners) {
  const auto& icon = win::icon_rgba();
  // 32 × 32 pixels of 4 bytes. It is an assertion because the lambda below indexes without a
  // check: pixel (31, 31) reads bytes 4092 to 4095, the last ones.
  ASSERT_EQ(icon.size(), 4096u);
  auto pixel = [&](int x, int y) {
    // Rows follow one another from the top, each 32 pixels wide, so pixel (4, 16) begins at (16 ×
    // 32 + 4) × 4 = 2064.
    const std::size_t at = static_cast<std::size_t>((y * 32 + x) * 4);
    // Widened to int so that a failed comparison prints numbers and not characters.
    return std::vector<int>{icon[at], icon[at + 1], icon[at + 2], icon[at + 3]};
  };
  // The colour bytes of a transparent corner must be zero too, not only its alpha.
  EXPECT_EQ(pixel(0, 0), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(pixel(31, 31), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(pixel(4, 16), (std::vector<int>{0x2f, 0x5d, 0x8a, 255}));  // the background
  EXPECT_EQ(pixel(16, 22), (std::vector<int>{255, 255, 255, 255}));    // the foot of the V
}

}  // namespace
