// The desktop window as a user meets it, under an X server of the test's
// own: the program with its placeholder page, and the window harness with
// pages the tests write. Nothing here waits a fixed time: every wait is for
// a line, a window or an exit, with a deadline.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "loopback_server.h"
#include "platform/image_codec.h"
#include "platform/process.h"
#include "test_support.h"

namespace {

using testing_support::Child;
using testing_support::sh_quote;
using testing_support::TempDir;

constexpr auto kDeadline = std::chrono::seconds(120);

// Why the window cannot be tested here, or empty.
std::string missing() {
  if (!VORELLE_HAVE_WINDOW) return "this build has no window: WebKitGTK 4.1 was missing when it was built";
  if (!platform::process::find_in_path("Xvfb")) return "Xvfb is missing";
  if (!platform::process::find_in_path("xwininfo")) return "xwininfo (x11-utils) is missing";
  return {};
}

// An X server of our own: Xvfb picks a free display and names it once ready.
class XServer {
 public:
  XServer() {
    server_ = std::make_unique<Child>("exec Xvfb -displayfd 1 -nolisten tcp -screen 0 1920x1080x24");
    if (!server_->wait_for_out_lines(1, std::chrono::seconds(60))) {
      failure_ = "Xvfb did not start: " + server_->err();
      return;
    }
    display_ = ":" + server_->out().substr(0, server_->out().find('\n'));
  }
  const std::string& failure() const { return failure_; }
  const std::string& display() const { return display_; }

  // Runs an X tool against this display.
  testing_support::RunResult tool(const std::string& command) const {
    return testing_support::run_command("DISPLAY=" + display_ + " " + command);
  }

  // The id of the top-level window with this title, once it is mapped.
  std::string wait_for_window(const std::string& title) const {
    const std::regex line("(0x[0-9a-f]+) \"" + title + "\": \\(");
    std::string mapped;
    testing_support::eventually(
        [&] {
          const auto tree = tool("xwininfo -root -tree");
          for (std::sregex_iterator it(tree.out.begin(), tree.out.end(), line), end; it != end; ++it) {
            const std::string id = (*it)[1];
            if (tool("xwininfo -id " + id).out.find("Map State: IsViewable") != std::string::npos) mapped = id;
          }
          return !mapped.empty();
        },
        kDeadline);
    return mapped;
  }

  // Asks the window to close, as a window manager does when the user
  // clicks its close button (WM_DELETE_WINDOW).
  bool close_window(const std::string& id) const {
    void* x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (x11 == nullptr) return false;
    auto open = reinterpret_cast<void* (*)(const char*)>(::dlsym(x11, "XOpenDisplay"));
    auto atom = reinterpret_cast<unsigned long (*)(void*, const char*, int)>(::dlsym(x11, "XInternAtom"));
    auto send = reinterpret_cast<int (*)(void*, unsigned long, int, long, void*)>(::dlsym(x11, "XSendEvent"));
    auto flush = reinterpret_cast<int (*)(void*)>(::dlsym(x11, "XFlush"));
    auto close = reinterpret_cast<int (*)(void*)>(::dlsym(x11, "XCloseDisplay"));
    if (!open || !atom || !send || !flush || !close) return false;
    void* display = open(display_.c_str());
    if (display == nullptr) return false;
    struct ClientMessage {
      int type;
      unsigned long serial;
      int send_event;
      void* display;
      unsigned long window;
      unsigned long message_type;
      int format;
      long data[5];
    };
    union {
      ClientMessage message;
      long pad[24];
    } event{};
    event.message.type = 33;  // ClientMessage
    event.message.window = std::stoul(id, nullptr, 16);
    event.message.message_type = atom(display, "WM_PROTOCOLS", 0);
    event.message.format = 32;
    event.message.data[0] = static_cast<long>(atom(display, "WM_DELETE_WINDOW", 0));
    const bool sent = send(display, event.message.window, 0, 0, &event) != 0;
    flush(display);
    close(display);
    return sent;
  }

 private:
  std::unique_ptr<Child> server_;
  std::string display_, failure_;
};

// The environment of a window process: this display, folders of the test's
// own, and WebKit without the sandbox (it cannot run as root in a container)
// and without the DMA-BUF renderer (Xvfb has no GPU).
std::string window_env(const XServer& x, const TempDir& home) {
  const std::string h = home.path().string();
  std::filesystem::create_directories(home.path() / "runtime");
  // Run from the temporary home: from the build folder the first-run seeding
  // would find the repository's templates and change what the page lists.
  return "env -C " + sh_quote(h) + " -u WAYLAND_DISPLAY DISPLAY=" + x.display() + " HOME=" + sh_quote(h) + " XDG_CONFIG_HOME=" +
         sh_quote(h + "/config") + " XDG_DATA_HOME=" + sh_quote(h + "/data") + " XDG_CACHE_HOME=" +
         sh_quote(h + "/cache") + " XDG_RUNTIME_DIR=" + sh_quote(h + "/runtime") +
         " WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 ";
}

constexpr const char* kBridgeConnected = "[window] the page's process is connected to the bridge\n";

// The lines of standard error that begin with `prefix`.
std::vector<std::string> lines_with(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(prefix)) out.push_back(line);
  return out;
}

// Waits until standard error holds `text` at or after byte `from`.
bool wait_for_err_after(Child& child, std::size_t from, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (child.err().find(text, from) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    const auto lines = static_cast<std::size_t>(std::count(child.err().begin(), child.err().end(), '\n'));
    (void)child.wait_for_err_lines(lines + 1, std::chrono::seconds(5));
  }
  return true;
}

#define SKIP_WITHOUT_A_WINDOW()                      \
  do {                                               \
    if (std::string why = missing(); !why.empty()) { \
      GTEST_SKIP() << why;                           \
    }                                                \
  } while (0)

TEST(Window, PlaceholderPageAnswersAndClosingTheWindowEndsTheProgram) {
  SKIP_WITHOUT_A_WINDOW();
  XServer x;
  ASSERT_EQ(x.failure(), "");
  TempDir home;
  Child app("exec " + window_env(x, home) + VORELLE_TEST_BIN);
  ASSERT_TRUE(app.wait_for_err("[placeholder] answer ", kDeadline)) << app.err();
  ASSERT_TRUE(app.wait_for_err(" not found\n", kDeadline)) << app.err();
  const std::string line =
      "[placeholder] answer {\"feedback_api_url\":\"https://api.vorelle.app/api/feedback\"} event "
      "{\"from\":\"placeholder\"} error Command placeholder_unknown_command not found";
  EXPECT_EQ(lines_with(app.err(), "[placeholder]"), std::vector<std::string>{line}) << app.err();
  // The log file gets the line right after standard error does.
  const auto log_file = home / "config/Vorelle/logs/app.log";
  EXPECT_TRUE(testing_support::eventually(
      [&] { return testing_support::read_file(log_file).find("] " + line + "\n") != std::string::npos; }, kDeadline))
      << testing_support::read_file(log_file);
  // The page loads while the setup hook runs, but its calls wait for the
  // hook: its first command's line comes after the hook's last.
  const std::size_t setup_done = app.err().find("[startup] setup done in ");
  ASSERT_NE(setup_done, std::string::npos) << app.err();
  EXPECT_LT(setup_done, app.err().find("[config] resolve_feedback_api_url")) << app.err();

  const std::string id = x.wait_for_window("Vorelle");
  ASSERT_FALSE(id.empty());
  const std::string geometry = x.tool("xwininfo -id " + id).out;
  EXPECT_NE(geometry.find("  Width: 1500\n  Height: 900\n"), std::string::npos) << geometry;
  const std::string hints = x.tool("xwininfo -size -id " + id).out;
  EXPECT_NE(hints.find("Program supplied minimum size: 1000 by 600\n"), std::string::npos) << hints;

  if (platform::process::find_in_path("import")) {
    const auto shot = home / "screen.png";
    ASSERT_EQ(x.tool("import -window root " + sh_quote(shot.string())).status, 0);
    auto picture = platform::image::decode(testing_support::read_file(shot));
    ASSERT_TRUE(picture) << picture.error();
    std::set<std::uint32_t> colours;
    for (std::size_t i = 0; i + 3 < picture->pixels.size() && colours.size() < 16; i += 4)
      colours.insert(picture->pixels[i] << 16 | picture->pixels[i + 1] << 8 | picture->pixels[i + 2]);
    EXPECT_GE(colours.size(), 4u) << "the screen is blank";
  }

  // The page's calls took the bridge's own socket, whose folder in the
  // runtime folder is gone with the program.
  EXPECT_NE(app.err().find(kBridgeConnected), std::string::npos) << app.err();
  ASSERT_TRUE(x.close_window(id));
  auto end = app.finish(kDeadline);
  EXPECT_EQ(end.status, 0) << end.err;
  EXPECT_TRUE(std::filesystem::is_empty(home / "runtime"));
}

// The setup hook runs once the window exists; when it fails, its message
// goes to standard error and the program ends with status 1.
TEST(Window, AFailedSetupHookEndsTheProgram) {
  SKIP_WITHOUT_A_WINDOW();
  XServer x;
  ASSERT_EQ(x.failure(), "");
  TempDir home;
  testing_support::write_file(home / "not-a-folder", "");
  Child app("exec " + window_env(x, home) + "XDG_CONFIG_HOME=" + sh_quote((home / "not-a-folder").string()) + " " +
            VORELLE_TEST_BIN);
  auto end = app.finish(kDeadline);
  EXPECT_EQ(end.status, 1);
  EXPECT_TRUE(end.err.ends_with(
      "error while running the application: Failed to create app data directory: Not a directory (os error 20)\n"))
      << end.err;
  EXPECT_EQ(end.err.find("[startup] setup done"), std::string::npos);
  // The page may already be loading: none of its calls ran.
  EXPECT_EQ(end.err.find("[config] "), std::string::npos) << end.err;
}

TEST(Window, WithoutADisplayTheProgramSaysSoWhileInvokeAnswers) {
  if (!VORELLE_HAVE_WINDOW) GTEST_SKIP() << "this build has no window: WebKitGTK 4.1 was missing when it was built";
  TempDir home;
  const std::string env = "env -u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME=" + sh_quote(home.path().string()) + " ";
  auto window = testing_support::run_command(env + VORELLE_TEST_BIN);
  EXPECT_EQ(window.status, 1);
  EXPECT_EQ(window.out, "");
  EXPECT_TRUE(window.err.ends_with(
      "vorelle: cannot open a window: no display (set DISPLAY or WAYLAND_DISPLAY, or use `vorelle invoke` / "
      "`vorelle serve --stdio`)\n"))
      << window.err;
  auto invoke = testing_support::run_command(env + VORELLE_TEST_BIN + " invoke write_app_log '{\"message\":\"m\"}'");
  EXPECT_EQ(invoke.status, 0) << invoke.err;
  EXPECT_EQ(invoke.out, "null\n");
}

// A page of the test's own in the window harness.
class HarnessPage : public ::testing::Test {
 protected:
  // Writes index.html and page.js (the test's script, after the helpers
  // `log(text)` and `settle(promise)`), then starts the window.
  void start(const std::string& script, const std::string& body = "", const std::string& env = "",
             const std::string& program = VORELLE_WINDOW_HARNESS) {
    testing_support::write_file(pages_ / "index.html",
                                "<!doctype html><html><head><meta charset=\"utf-8\"><title>t</title></head><body>" +
                                    body + "<script type=\"module\" src=\"/page.js\"></script></body></html>");
    testing_support::write_file(pages_ / "page.js", R"(
const { invoke, listen } = window.vorelle;
const log = (text) => invoke('write_app_log', { message: '[page] ' + text });
const settle = (p) => p.then((value) => ({ ok: true, value }), (error) => ({ ok: false, value: String(error) }));
)" + script);
    app_ = std::make_unique<Child>("exec " + window_env(x_, home_) + env + " " + sh_quote(program) + " " +
                                   sh_quote(pages_.path().string()));
  }
  std::vector<std::string> page_lines() const { return lines_with(app_->err(), "[page]"); }

  XServer x_;
  TempDir home_, pages_;
  std::unique_ptr<Child> app_;
};

TEST_F(HarnessPage, CallsChannelsGrantsAndWindowQueries) {
  SKIP_WITHOUT_A_WINDOW();
  ASSERT_EQ(x_.failure(), "");
  testing_support::LoopbackServer chat([](const testing_support::RecordedRequest&) {
    using testing_support::Step;
    return testing_support::Reply::event_stream(
        {Step::write("data: {\"choices\":[{\"delta\":{\"content\":\"Hel\"}}]}\n\n"),
         Step::write("data: {\"choices\":[{\"delta\":{\"content\":\"lo\"}}]}\n\ndata: [DONE]\n\n")});
  });
  start(R"(
(async () => {
  const chunks = [];
  const streamed = await settle(invoke('llm_openai_chat_stream',
      { baseUrl: ')" + chat.base_url() + R"(/v1', body: { model: 'm' }, onChunk: (c) => chunks.push(c) }));
  await log('stream ' + JSON.stringify(chunks) + ' then ' + JSON.stringify(streamed));
  await log('task ' + JSON.stringify(await settle(invoke('get_selected_paper_libraries'))));
  await log('missing key ' + JSON.stringify(await settle(invoke('write_app_log', {}))));
  await log('unknown ' + JSON.stringify(await settle(invoke('no_such_command'))));
  await log('not granted ' + JSON.stringify(await settle(invoke('plugin:window|set_size', { width: 10, height: 10 }))));
  await log('file url ' + JSON.stringify(await settle(invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' }))));
  await log('app ' + JSON.stringify(await Promise.all(['name', 'version', 'identifier'].map((q) => invoke('plugin:app|' + q)))));
  await log('window ' + JSON.stringify(await Promise.all(['title', 'theme', 'inner_size', 'is_resizable',
      'is_maximized', 'get_all_windows'].map((q) => invoke('plugin:window|' + q)))));
  await log('updater ' + JSON.stringify(await settle(invoke('plugin:updater|check'))));
  let seen = [];
  const stop = await listen('page-check', (e) => seen.push(e.payload));
  await invoke('plugin:event|emit', { event: 'page-check', payload: { n: 1 } });
  await invoke('plugin:event|emit', { event: 'not-listened', payload: { n: 2 } });
  await invoke('plugin:event|emit_to', { target: 'main', event: 'page-check', payload: { n: 3 } });
  // Events come on their own path, not with the call's answer: wait for the
  // two that were listened for (a minute at most) before the listener goes.
  await new Promise((resolve) => {
    const until = Date.now() + 60000;
    (function poll() { if (seen.length >= 2 || Date.now() > until) resolve(); else setTimeout(poll, 5); })();
  });
  stop();
  await invoke('plugin:event|emit', { event: 'page-check', payload: { n: 4 } });
  await log('events ' + JSON.stringify(seen));
  await log('dark ' + matchMedia('(prefers-color-scheme: dark)').matches);
  await log('done');
  await invoke('plugin:window|destroy');
})();
)",
        "", "GTK_THEME=Adwaita:dark");
  ASSERT_TRUE(app_->wait_for_err("[page] done", kDeadline)) << app_->err();
  const std::vector<std::string> expected = {
      R"([page] stream ["Hel","lo"] then {"ok":true,"value":null})",
      R"([page] task {"ok":true,"value":[]})",
      R"([page] missing key {"ok":false,"value":"invalid args `message` for command `write_app_log`: command write_app_log missing required key message"})",
      R"([page] unknown {"ok":false,"value":"Command no_such_command not found"})",
      R"([page] not granted {"ok":false,"value":"plugin:window|set_size is not allowed: the window `main` holds no grant for it"})",
      R"x([page] file url {"ok":false,"value":"plugin:opener|open_url is not allowed: the URL is outside the opener's scope (mailto:, tel:, http:, https:)"})x",
      R"([page] app ["Vorelle","0.2.13","Vorelle"])",
      R"([page] window ["Vorelle","light",{"width":1500,"height":900},true,false,["main"]])",
      R"([page] updater {"ok":false,"value":"self-update is not available for a build from source; pull and run scripts/setup"})",
      R"([page] events [{"n":1},{"n":3}])",
      "[page] dark false",  // the light theme, though the desktop asks for a dark one
      "[page] done",
  };
  EXPECT_EQ(page_lines(), expected) << app_->err();
  EXPECT_NE(app_->err().find(kBridgeConnected), std::string::npos) << app_->err();
  // The page destroyed its window, which ends the program.
  EXPECT_EQ(app_->finish(kDeadline).status, 0);
}

// Without the extension beside the program (a copy of it elsewhere), the
// engine's script messages carry the calls, with the same answers.
TEST_F(HarnessPage, WithoutTheExtensionTheEnginesMessagesCarryTheCalls) {
  SKIP_WITHOUT_A_WINDOW();
  ASSERT_EQ(x_.failure(), "");
  TempDir copy;
  const std::filesystem::path harness(VORELLE_WINDOW_HARNESS);
  for (const auto& name : {harness.filename(), std::filesystem::path("libvorelle_window.so")})
    std::filesystem::copy_file(harness.parent_path() / name, copy.path() / name);
  start(R"(
(async () => {
  await log('answer ' + JSON.stringify(await settle(invoke('plugin:app|name'))));
  await log('unknown ' + JSON.stringify(await settle(invoke('no_such_command'))));
  let seen = null;
  await listen('page-check', (e) => { seen = e.payload; });
  await invoke('plugin:event|emit', { event: 'page-check', payload: { n: 1 } });
  await new Promise((resolve) => {
    const until = Date.now() + 60000;
    (function poll() { if (seen !== null || Date.now() > until) resolve(); else setTimeout(poll, 5); })();
  });
  await log('event ' + JSON.stringify(seen));
  await invoke('plugin:window|destroy');
})();
)",
        "", "", (copy.path() / harness.filename()).string());
  ASSERT_TRUE(app_->wait_for_err("[page] event", kDeadline)) << app_->err();
  const std::vector<std::string> expected = {
      R"([page] answer {"ok":true,"value":"Vorelle"})",
      R"([page] unknown {"ok":false,"value":"Command no_such_command not found"})",
      R"([page] event {"n":1})",
  };
  EXPECT_EQ(page_lines(), expected) << app_->err();
  EXPECT_EQ(app_->err().find(kBridgeConnected), std::string::npos) << app_->err();
  EXPECT_EQ(app_->finish(kDeadline).status, 0);
  EXPECT_TRUE(std::filesystem::is_empty(home_.path() / "runtime"));
}

TEST_F(HarnessPage, OtherOriginsReachNeitherTheBridgeNorTheAssets) {
  SKIP_WITHOUT_A_WINDOW();
  ASSERT_EQ(x_.failure(), "");
  testing_support::LoopbackServer remote([](const testing_support::RecordedRequest&) {
    return testing_support::Reply::text(200, "<!doctype html><p>remote</p>", {{"Content-Type", "text/html"}});
  });
  // A frame of an opaque origin inside the app's page posts a call of its
  // own and fetches an asset; then the page tries to leave for a remote page
  // and goes on logging.
  const std::string frame =
      "<script>"
      "const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vorelle;"
      "if (h) h.postMessage(JSON.stringify({ key: 'guess', id: 1, cmd: 'write_app_log',"
      " args: { message: '[forged] from the frame' } }));"
      "fetch('vorelle://localhost/index.html').then((r) => parent.postMessage('fetched ' + r.status, '*'),"
      " () => parent.postMessage('fetch refused', '*'));"
      "</script>";
  std::string srcdoc;
  for (char c : frame) srcdoc += c == '"' ? std::string("&quot;") : std::string(1, c);
  start(R"(
window.addEventListener('message', async (e) => {
  await log('frame ' + e.data);
  let n = 0;
  setInterval(() => log('alive ' + (++n)), 100);
  location.href = ')" + remote.base_url() + R"(/remote';
});
)",
        "<iframe sandbox=\"allow-scripts\" srcdoc=\"" + srcdoc + "\"></iframe>");
  ASSERT_TRUE(app_->wait_for_err("[window] refused a navigation away from the application's page: " +
                                     remote.base_url() + "/remote\n",
                                 kDeadline))
      << app_->err();
  // The page stays, and its bridge keeps working.
  EXPECT_TRUE(wait_for_err_after(*app_, app_->err().size(), "[page] alive")) << app_->err();
  EXPECT_EQ(page_lines().front(), "[page] frame fetch refused");
  EXPECT_NE(app_->err().find("[window] refused a bridge message that did not come from the application's page\n"),
            std::string::npos)
      << app_->err();
  EXPECT_EQ(app_->err().find("[forged]"), std::string::npos) << app_->err();
}

TEST_F(HarnessPage, ProcessExitWithItsCode) {
  SKIP_WITHOUT_A_WINDOW();
  ASSERT_EQ(x_.failure(), "");
  start("invoke('plugin:process|exit', { code: 3 });\n");
  EXPECT_EQ(app_->finish(kDeadline).status, 3) << app_->err();
  // The bridge's socket folder goes with the process.
  EXPECT_TRUE(std::filesystem::is_empty(home_.path() / "runtime"));
}

// A restart runs the program again with its arguments, in the same process:
// the page (named by the harness's argument) loads again and asks again.
TEST_F(HarnessPage, ProcessRestartRunsTheProgramAgain) {
  SKIP_WITHOUT_A_WINDOW();
  ASSERT_EQ(x_.failure(), "");
  start("log('restarting').then(() => invoke('plugin:process|restart'));\n");
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (page_lines().size() < 3 && std::chrono::steady_clock::now() < deadline)
    (void)app_->wait_for_err_lines(static_cast<std::size_t>(std::count(app_->err().begin(), app_->err().end(), '\n')) + 1,
                                   std::chrono::seconds(5));
  EXPECT_EQ(page_lines(), std::vector<std::string>(3, "[page] restarting")) << app_->err();
  EXPECT_GE(lines_with(app_->err(), "[OpenAlex] startup").size(), 3u);
}

TEST_F(HarnessPage, DialogsOpenAndAnswerWhenClosed) {
  SKIP_WITHOUT_A_WINDOW();
  ASSERT_EQ(x_.failure(), "");
  start(R"(
(async () => {
  await log('message ' + JSON.stringify(await settle(invoke('plugin:dialog|message',
      { message: 'A message from the test', title: 'Message check' }))));
  await log('open ' + JSON.stringify(await settle(invoke('plugin:dialog|open',
      { title: 'Open check', multiple: true, filters: [{ name: 'PDF', extensions: ['pdf'] }] }))));
  await log('kind ' + JSON.stringify(await settle(invoke('plugin:dialog|ask', { message: 'm', kind: 'loud' }))));
  await log('done');
})();
)");
  for (const char* title : {"Message check", "Open check"}) {
    const std::string id = x_.wait_for_window(title);
    ASSERT_FALSE(id.empty()) << title << "\n" << app_->err();
    ASSERT_TRUE(x_.close_window(id)) << title;
  }
  ASSERT_TRUE(app_->wait_for_err("[page] done", kDeadline)) << app_->err();
  const std::vector<std::string> expected = {
      R"([page] message {"ok":true,"value":null})",
      R"([page] open {"ok":true,"value":null})",
      R"([page] kind {"ok":false,"value":"unknown dialog kind `loud`: expected info, warning or error"})",
      "[page] done",
  };
  EXPECT_EQ(page_lines(), expected);
  // Dialogs gone, closing the window still ends the program.
  const std::string main_window = x_.wait_for_window("Vorelle");
  ASSERT_TRUE(x_.close_window(main_window));
  EXPECT_EQ(app_->finish(kDeadline).status, 0);
}

}  // namespace
