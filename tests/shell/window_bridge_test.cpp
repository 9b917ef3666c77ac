// The window's bridge apart from the toolkit: assets by exact path, the
// page's messages, the deliveries back to it, the grants, dropped files and
// the icon.

#include <gtest/gtest.h>

#include <set>

#include "platform/brotli.h"
#include "platform/desktop.h"
#include "shell/bridge_wire.h"
#include "shell/window_bridge.h"
#include "shell/window_grants.h"
#include "shell/window_icon.h"
#include "shell/window_plugins.h"
#include "test_support.h"

namespace {

namespace win = shell::window;

class WindowAssets : public ::testing::Test {
 protected:
  void SetUp() override {
    html_ = platform::brotli::compress("<!doctype html><title>t</title>");
    js_ = platform::brotli::compress("console.log(1)");
    font_ = platform::brotli::compress(std::string(300, 'f'));
    table_ = {{"/index.html", html_},
              {"/assets/app-1a2b3c4d.js", js_},
              {"/fonts/Source Serif 4.woff2", font_},
              {"/broken.css", "not brotli at all"}};
  }
  std::string html_, js_, font_;
  std::vector<shell::assets::Entry> table_;
};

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
  std::string two;
  bs::append_frame(two, 7, bs::kCall, "{\"id\":1}");
  bs::append_frame(two, 0x01020304, bs::kAnswer, "");
  EXPECT_EQ(two.substr(0, bs::kHeader), std::string("\x07\0\0\0\x02\x08\0\0\0", bs::kHeader));
  const std::string huge = std::string("\x01\0\0\0\x02", 5) + std::string("\x01\0\0\x40", 4);  // 2^30 + 1 bytes
  const struct {
    const char* name;
    std::string in;
    std::vector<std::pair<std::uint32_t, std::string>> frames;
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
    std::size_t at = 0;
    bool bad = false;
    std::vector<std::pair<std::uint32_t, std::string>> got;
    while (auto f = bs::take_frame(c.in, at, bad)) got.emplace_back(f->seq, f->bytes);
    EXPECT_EQ(got, c.frames);
    EXPECT_EQ(at, c.at);
    EXPECT_EQ(bad, c.bad);
  }
  EXPECT_TRUE(bs::same_secret("abc123", "abc123"));
  for (const char* other : {"abc124", "abc12", "abc1234", ""}) EXPECT_FALSE(bs::same_secret("abc123", other)) << other;
}

TEST(WindowBridge, ReadsThePagesCalls) {
  auto call = win::parse_call(
      R"({"key":"k1","id":7,"cmd":"llm_openai_chat_stream","args":{"baseUrl":"u","onChunk":8},"channels":{"onChunk":8}})",
      "k1");
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->id, 7u);
  EXPECT_EQ(call->cmd, "llm_openai_chat_stream");
  EXPECT_EQ(platform::json::to_compact(call->args), R"({"baseUrl":"u","onChunk":8})");
  ASSERT_EQ(call->channels.size(), 1u);
  EXPECT_EQ(call->channels[0].first, "onChunk");
  EXPECT_EQ(call->channels[0].second, 8u);

  auto bare = win::parse_call(R"({"key":"k1","id":1,"cmd":"list_documents"})", "k1");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(platform::json::to_compact(bare->args), "{}");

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
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error(), c.error) << c.message;
  }
}

TEST(WindowBridge, RepliesAndDeliveriesAreExactJson) {
  EXPECT_EQ(win::answer_reply({true, R"({"a":[1,2]})"}, 0), R"({"ok":{"a":[1,2]},"n":0})");
  EXPECT_EQ(win::answer_reply({false, "Command x not found"}, 2), R"({"error":"Command x not found","n":2})");
  EXPECT_EQ(win::channel_item(9, "line \"one\"\n"), R"({"channel":9,"message":"line \"one\"\n"})");
  EXPECT_EQ(win::event_item("import-progress", R"({"stage":"complete"})"),
            R"({"event":"import-progress","payload":{"stage":"complete"}})");
  EXPECT_EQ(win::event_item("e", ""), R"({"event":"e","payload":null})");
  EXPECT_EQ(win::delivery_script({win::channel_item(9, "a"), win::event_item("e", "1")}),
            R"(window.__vorelleReceive && window.__vorelleReceive([{"channel":9,"message":"a"},{"event":"e","payload":1}]);)");
}

TEST(WindowBridge, BridgeScriptHoldsItsKeyAndHandler) {
  const std::string key = win::new_bridge_key();
  EXPECT_EQ(key.size(), 36u);
  EXPECT_NE(key, win::new_bridge_key());
  const std::string script = win::bridge_script(key);
  EXPECT_NE(script.find("const KEY = \"" + key + "\";"), std::string::npos);
  EXPECT_NE(script.find("handlers[\"vorelle\"]"), std::string::npos);
}

TEST(WindowBridge, DroppedFilesBecomePaths) {
  EXPECT_EQ(win::dropped_paths({"file:///home/u/My%20Paper.pdf\r\n", "# a comment", "file://localhost/tmp/a%25b",
                                "https://example.com/x.pdf", "file://otherhost/share/x", "file:///bad%zz", ""}),
            (std::vector<std::string>{"/home/u/My Paper.pdf", "/tmp/a%b"}));
  EXPECT_EQ(win::drop_payload({"/a b", "/c\"d"}, 10, 20),
            R"({"paths":["/a b","/c\"d"],"position":{"x":10,"y":20}})");
}

// ------------------------------------------------------------ grants

class Grants : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(home_ / "Downloads");
    home_env_ = std::make_unique<testing_support::ScopedEnv>("HOME", home_.path().c_str());
  }
  testing_support::TempDir home_;
  std::unique_ptr<testing_support::ScopedEnv> home_env_;
};

TEST_F(Grants, OpenerScopesAndUngrantedOperations) {
  const std::string downloads = (home_ / "Downloads/paper.pdf").string();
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
      {"plugin:opener|open_path", R"({"path":"/usr/share/applications/x.desktop"})",
       "plugin:opener|open_path is not allowed: the path is outside the opener's scope (the home folder)"},
      {"plugin:opener|open_path", R"({"path":")" + (home_ / "Downloads/../../escape").string() + R"("})",
       "plugin:opener|open_path is not allowed: the path is outside the opener's scope (the home folder)"},
      {"plugin:opener|reveal_item_in_dir", R"({"path":"/etc/hosts"})", ""},
      {"plugin:dialog|open", "{}", ""},
      {"plugin:window|destroy", "{}", ""},
      // Moving, resizing, hiding and retitling the window are not granted.
      {"plugin:window|set_size", "{}", "plugin:window|set_size is not allowed: the window `main` holds no grant for it"},
      {"plugin:window|hide", "{}", "plugin:window|hide is not allowed: the window `main` holds no grant for it"},
      {"plugin:window|set_title", "{}",
       "plugin:window|set_title is not allowed: the window `main` holds no grant for it"},
      {"plugin:shell|execute", "{}", "plugin:shell|execute is not allowed: the window `main` holds no grant for it"},
      {"plugin:dialog|OPEN", "{}", "plugin:dialog|OPEN is not allowed: the window `main` holds no grant for it"},
  };
  for (const auto& c : cases) {
    auto r = win::check_grant(c.op, *platform::json::parse(c.args));
    EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.op << " " << c.args;
  }
}

// Every operation the window implements without the toolkit is granted and
// decodes the arguments its row names.
TEST(WindowOperations, RowsAreGrantedAndMatchTheirFunctions) {
  std::set<std::string_view> granted;
  for (const auto& g : win::grants()) EXPECT_TRUE(granted.insert(g.operation).second) << g.operation;
  for (const shell::CommandSpec& row : win::shell_operations()) {
    EXPECT_TRUE(granted.count(row.name)) << row.name;
    std::vector<std::string> words;
    for (const auto& a : row.args) words.emplace_back(a.key.empty() ? "handle" : std::string(a.type));
    EXPECT_EQ(row.arg_words(), words) << row.name;
  }
  EXPECT_EQ(win::find_operation(win::shell_operations(), "plugin:app|version")->name, "plugin:app|version");
  EXPECT_EQ(win::find_operation(win::shell_operations(), "plugin:app|Version"), nullptr);
}

TEST(WindowOperations, IdentityAndOpener) {
  platform::desktop::testing::ScopedFakeOpener opener;
  auto run = [](std::string_view op, const std::string& args) {
    auto in = *platform::json::parse(args);
    return shell::execute(*win::find_operation(win::shell_operations(), op), shell::CallInput{&in, {}, {}});
  };
  struct Case {
    const char* op;
    std::string args;
    bool ok;
    std::string body;
  } cases[] = {
      {"plugin:app|name", "{}", true, "\"Vorelle\""},
      {"plugin:app|version", "{}", true, "\"0.2.13\""},
      {"plugin:app|identifier", "{}", true, "\"Vorelle\""},
      {"plugin:opener|open_url", R"({"url":"mailto:a@b.c"})", true, "null"},
      {"plugin:opener|open_path", R"({"path":"/home/u/Downloads/p.pdf"})", true, "null"},
      {"plugin:opener|reveal_item_in_dir", R"({"path":"/etc/hosts"})", true, "null"},
      {"plugin:opener|reveal_item_in_dir", R"({"path":"/no/such/item"})", false,
       "Failed to reveal the item: No such file or directory (os error 2)"},
      {"plugin:opener|reveal_item_in_dir", R"({"path":"relative"})", false,
       "Failed to reveal the item: the path is not absolute"},
      {"plugin:updater|check", "{}", false,
       "self-update is not available for a build from source; pull and run scripts/setup"},
  };
  for (const auto& c : cases) {
    auto a = run(c.op, c.args);
    EXPECT_EQ(a.ok, c.ok) << c.op;
    EXPECT_EQ(a.body, c.body) << c.op;
  }
  const auto opened = opener.opened();
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_EQ(opened[0].target, "mailto:a@b.c");
  EXPECT_EQ(opened[1].target, "/home/u/Downloads/p.pdf");
  EXPECT_EQ(opened[2].target, "/etc");
}

// ------------------------------------------------------------ the icon

TEST(WindowIcon, ThirtyTwoSquareRgbaWithTransparentCorners) {
  const auto& icon = win::icon_rgba();
  ASSERT_EQ(icon.size(), 4096u);
  auto pixel = [&](int x, int y) {
    const std::size_t at = static_cast<std::size_t>((y * 32 + x) * 4);
    return std::vector<int>{icon[at], icon[at + 1], icon[at + 2], icon[at + 3]};
  };
  EXPECT_EQ(pixel(0, 0), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(pixel(31, 31), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(pixel(4, 16), (std::vector<int>{0x2f, 0x5d, 0x8a, 255}));  // the background
  EXPECT_EQ(pixel(16, 22), (std::vector<int>{255, 255, 255, 255}));    // the foot of the V
}

}  // namespace
