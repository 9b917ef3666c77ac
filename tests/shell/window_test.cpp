// The desktop window as a user meets it, under an X server of the test's
// own: the program with its placeholder page, and the window harness with
// pages the tests write. Nothing here waits a fixed time: every wait is for
// a line, a window or an exit, with a deadline.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "loopback_server.h"
#include "platform/image_codec.h"
#include "platform/process.h"
#include "test_support.h"
#include "window_module.h"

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
// Without -noreset the server resets whenever its last client leaves, and a
// client that connects during that reset is turned away: a program started
// right after a tool such as xwininfo ended then finds "no display".
class XServer {
 public:
  XServer() {
    server_ = std::make_unique<Child>("exec Xvfb -displayfd 1 -nolisten tcp -noreset -screen 0 1920x1080x24");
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

  // The id of the top-level window with this title, once it is mapped (at
  // `place`, "+X+Y", when given).
  std::string wait_for_window(const std::string& title, const std::string& place = "") const {
    std::string escaped;
    for (char c : place) escaped += c == '+' ? std::string("\\+") : std::string(1, c);
    const std::regex line("(0x[0-9a-f]+) \"" + title + "\": \\(" +
                          (place.empty() ? std::string() : "[^\n]*\\) +[0-9]+x[0-9]+" + escaped + " "));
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

  // Types keys on the window as a keyboard does (XTEST): `keys` (X keysym
  // names) pressed in order, then released in the reverse order.
  bool press_keys(const std::string& id, const std::vector<std::string>& keys) const {
    void* x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    void* xtst = ::dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
    if (x11 == nullptr || xtst == nullptr) return false;
    auto open = reinterpret_cast<void* (*)(const char*)>(::dlsym(x11, "XOpenDisplay"));
    auto keysym = reinterpret_cast<unsigned long (*)(const char*)>(::dlsym(x11, "XStringToKeysym"));
    auto keycode = reinterpret_cast<unsigned char (*)(void*, unsigned long)>(::dlsym(x11, "XKeysymToKeycode"));
    auto focus = reinterpret_cast<int (*)(void*, unsigned long, int, unsigned long)>(::dlsym(x11, "XSetInputFocus"));
    auto sync = reinterpret_cast<int (*)(void*, int)>(::dlsym(x11, "XSync"));
    auto close = reinterpret_cast<int (*)(void*)>(::dlsym(x11, "XCloseDisplay"));
    auto fake = reinterpret_cast<int (*)(void*, unsigned, int, unsigned long)>(::dlsym(xtst, "XTestFakeKeyEvent"));
    if (!open || !keysym || !keycode || !focus || !sync || !close || !fake) return false;
    void* display = open(display_.c_str());
    if (display == nullptr) return false;
    focus(display, std::stoul(id, nullptr, 16), 1 /* RevertToPointerRoot */, 0);
    std::vector<unsigned> codes;
    for (const auto& k : keys) codes.push_back(keycode(display, keysym(k.c_str())));
    for (unsigned c : codes) fake(display, c, 1, 0);
    for (auto c = codes.rbegin(); c != codes.rend(); ++c) fake(display, *c, 0, 0);
    sync(display, 0);
    close(display);
    return std::find(codes.begin(), codes.end(), 0u) == codes.end();
  }

  bool viewable(const std::string& id) const {
    return tool("xwininfo -id " + id).out.find("Map State: IsViewable") != std::string::npos;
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

// Holds the display's system-tray selection, as a tray of the desktop's
// panel does, for as long as it lives.
class SystemTray {
 public:
  explicit SystemTray(const std::string& display) {
    x11_ = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (x11_ == nullptr) return;
    auto open = reinterpret_cast<void* (*)(const char*)>(::dlsym(x11_, "XOpenDisplay"));
    auto root = reinterpret_cast<unsigned long (*)(void*)>(::dlsym(x11_, "XDefaultRootWindow"));
    auto create = reinterpret_cast<unsigned long (*)(void*, unsigned long, int, int, unsigned, unsigned, unsigned,
                                                     unsigned long, unsigned long)>(::dlsym(x11_, "XCreateSimpleWindow"));
    auto atom = reinterpret_cast<unsigned long (*)(void*, const char*, int)>(::dlsym(x11_, "XInternAtom"));
    auto own = reinterpret_cast<int (*)(void*, unsigned long, unsigned long, unsigned long)>(
        ::dlsym(x11_, "XSetSelectionOwner"));
    auto owner = reinterpret_cast<unsigned long (*)(void*, unsigned long)>(::dlsym(x11_, "XGetSelectionOwner"));
    if (!open || !root || !create || !atom || !own || !owner) return;
    display_ = open(display.c_str());
    if (display_ == nullptr) return;
    const unsigned long window = create(display_, root(display_), 0, 0, 1, 1, 0, 0, 0);
    const unsigned long selection = atom(display_, "_NET_SYSTEM_TRAY_S0", 0);
    own(display_, selection, window, 0);
    held_ = owner(display_, selection) == window;
  }
  ~SystemTray() {
    if (display_ != nullptr) reinterpret_cast<int (*)(void*)>(::dlsym(x11_, "XCloseDisplay"))(display_);
  }
  bool held() const { return held_; }

 private:
  void* x11_ = nullptr;
  void* display_ = nullptr;
  bool held_ = false;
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
    // What the program said, read on the way out.
    if (id.empty()) (void)app_->wait_for_err("\n\n\n", std::chrono::seconds(3));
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

namespace {

// The answers of the walk's calls: operation → "ok VALUE" or "error TEXT".
std::map<std::string, std::vector<std::string>> answers_by_operation(const std::vector<std::string>& lines) {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& line : lines) {
    if (!line.starts_with("[page] op ")) continue;
    const std::string rest = line.substr(10);
    const std::size_t space = rest.find(' ');
    out[rest.substr(0, space)].push_back(rest.substr(space + 1));
  }
  return out;
}

// The page calls every operation it is granted, each at least once, and gets
// a real answer or the operation's own error; those that end the program
// (exit and restart) have tests of their own, and destroying the window ends
// this one.
TEST_F(HarnessPage, EveryGrantedOperationAnswers) {
  SKIP_WITHOUT_A_WINDOW();
  ASSERT_EQ(x_.failure(), "");
  ASSERT_NE(testing_support::window_operations(), nullptr);
  const std::filesystem::path home = home_.path();
  // A picture in the user's Downloads, and an opener that notes what it opens.
  const std::uint8_t px[] = {255, 0, 0, 255, 0, 0, 255, 128};
  const std::string png = platform::image::encode_png({px, 2, 1}).value();
  testing_support::write_file(home / "Downloads/icon.png", png);
  testing_support::write_file(home / "bin/xdg-open", "#!/bin/sh\necho \"$@\" >> \"$HOME/opened.txt\"\n");
  std::filesystem::permissions(home / "bin/xdg-open", std::filesystem::perms::owner_all);
  std::string bytes = "[";
  for (std::size_t i = 0; i < png.size(); ++i) bytes += (i ? "," : "") + std::to_string(static_cast<unsigned char>(png[i]));
  bytes += "]";
  start(R"(
const call = async (op, args) => {
  const r = await settle(invoke(op, args));
  await log('op ' + op + ' ' + (r.ok ? 'ok ' : 'error ') + JSON.stringify(r.value));
  return r.value;
};
(async () => {
  const noop = () => {};
  for (const q of ['name', 'version', 'identifier', 'bundle_type', 'shell_version']) await call('plugin:app|' + q);
  const listener = await call('plugin:app|register_listener', { event: 'back-button', handler: noop });
  await call('plugin:app|remove_listener', { event: 'back-button', channelId: listener });

  await call('plugin:event|listen', { event: 'walk' });
  await call('plugin:event|emit', { event: 'walk', payload: 1 });
  await call('plugin:event|emit_to', { target: 'main', event: 'walk', payload: 2 });
  await call('plugin:event|unlisten', { event: 'walk' });

  await call('plugin:path|resolve_directory', { directory: 2, path: 'thumbnails' });
  await call('plugin:path|resolve', { paths: ['/a', 'b', '../c'] });
  await call('plugin:path|normalize', { path: '/a/./b/../c/' });
  await call('plugin:path|join', { paths: ['a', 'b', '..', 'c.pdf'] });
  await call('plugin:path|dirname', { path: '/a/b/c.pdf' });
  await call('plugin:path|extname', { path: '/a/b/c.pdf' });
  await call('plugin:path|basename', { path: '/a/b/c.pdf', ext: '.pdf' });
  await call('plugin:path|is_absolute', { path: 'a/b' });

  for (const q of ['get_all_windows', 'inner_position', 'outer_position', 'inner_size', 'outer_size', 'scale_factor',
                   'current_monitor', 'primary_monitor', 'available_monitors', 'cursor_position', 'title', 'theme',
                   'is_always_on_top', 'is_closable', 'is_decorated', 'is_enabled', 'is_focused', 'is_fullscreen',
                   'is_maximizable', 'is_maximized', 'is_minimizable', 'is_minimized', 'is_resizable', 'is_visible',
                   'toggle_maximize']) await call('plugin:window|' + q);
  await call('plugin:window|monitor_from_point', { x: 10, y: 10 });
  for (const q of ['get_all_webviews', 'webview_position', 'webview_size']) await call('plugin:webview|' + q);

  const image = await call('plugin:image|from_path', { path: ')" + (home / "Downloads/icon.png").string() + R"(' });
  await call('plugin:image|from_bytes', { bytes: )" + bytes + R"( });
  const made = await call('plugin:image|new', { rgba: [1, 2, 3, 4], width: 1, height: 1 });
  await call('plugin:image|size', { rid: image });
  await call('plugin:image|rgba', { rid: image });

  const [defaults] = await call('plugin:menu|create_default');
  const [menu] = await call('plugin:menu|new', { kind: 'Menu', options: { id: 'main-menu', items: [
      { id: 'file', text: '&File', items: [{ id: 'save', text: '&Save', accelerator: 'CmdOrCtrl+S' }] }] },
      handler: noop });
  const [check] = await call('plugin:menu|new', { kind: 'Check', options: { id: 'wrap', text: 'Wrap', checked: true },
      handler: noop });
  const [icon] = await call('plugin:menu|new', { kind: 'Icon', options: { id: 'pic', text: 'Picture', icon: image },
      handler: noop });
  await call('plugin:menu|set_as_window_menu', { rid: defaults });
  await call('plugin:menu|set_as_app_menu', { rid: menu });
  await call('plugin:menu|append', { rid: menu, kind: 'Menu', items: [[check, 'Check'], { id: 'late', text: 'Late' }] });
  await call('plugin:menu|prepend', { rid: menu, kind: 'Menu', items: [{ id: 'rule', item: 'Separator' }] });
  await call('plugin:menu|insert', { rid: menu, kind: 'Menu', items: [[icon, 'Icon']], position: 1 });
  await call('plugin:menu|items', { rid: menu, kind: 'Menu' });
  const save = await call('plugin:menu|get', { rid: menu, kind: 'Menu', id: 'save' });
  await call('plugin:menu|text', { rid: save[0], kind: 'MenuItem' });
  await call('plugin:menu|set_text', { rid: save[0], kind: 'MenuItem', text: 'Save &As' });
  await call('plugin:menu|is_enabled', { rid: save[0], kind: 'MenuItem' });
  await call('plugin:menu|set_enabled', { rid: save[0], kind: 'MenuItem', enabled: false });
  await call('plugin:menu|set_accelerator', { rid: save[0], kind: 'MenuItem', accelerator: 'Ctrl+Alt+Nope' });
  await call('plugin:menu|is_checked', { rid: check });
  await call('plugin:menu|set_checked', { rid: check, checked: false });
  await call('plugin:menu|set_icon', { rid: icon, icon: { rgba: [9, 9, 9, 255], width: 1, height: 1 } });
  await call('plugin:menu|remove', { rid: menu, kind: 'Menu', item: [check, 'Check'] });
  await call('plugin:menu|remove_at', { rid: menu, kind: 'Menu', position: 0 });

  const [tray] = await call('plugin:tray|new', { options: { id: 't1', tooltip: 'Vorelle' }, handler: noop });
  await call('plugin:tray|get_by_id', { id: 't1' });
  await call('plugin:tray|set_icon', { rid: tray, icon: image });
  await call('plugin:tray|set_menu', { rid: tray, menu: [menu, 'Menu'] });
  await call('plugin:tray|set_tooltip', { rid: tray, tooltip: 'Importing' });
  await call('plugin:tray|set_title', { rid: tray, title: '3 papers' });
  await call('plugin:tray|set_visible', { rid: tray, visible: true });
  await call('plugin:tray|set_show_menu_on_left_click', { rid: tray, onLeft: false });
  await call('plugin:tray|remove_by_id', { id: 't1' });
  await call('plugin:resources|close', { rid: made });

  await call('plugin:opener|open_url', { url: 'mailto:someone@example.com' });
  await call('plugin:opener|open_path', { path: ')" + (home / "Downloads").string() + R"(' });
  await call('plugin:opener|reveal_item_in_dir', { path: ')" + (home / "Downloads/icon.png").string() + R"(' });
  await call('plugin:updater|check');
  await call('plugin:updater|download', { onEvent: noop });
  await call('plugin:updater|install');
  await call('plugin:updater|download_and_install', { onEvent: noop });

  await call('plugin:dialog|message', { message: 'm', title: 'walk-message' });
  await call('plugin:dialog|ask', { message: 'a', title: 'walk-ask' });
  await call('plugin:dialog|confirm', { message: 'c', title: 'walk-confirm' });
  await call('plugin:dialog|open', { title: 'walk-open' });
  await call('plugin:dialog|save', { title: 'walk-save' });

  await call('plugin:webview|internal_toggle_devtools');
  await call('plugin:menu|popup', { rid: menu, kind: 'Menu', at: { Logical: { x: 20, y: 40 } } });
  await log('done');
  await invoke('plugin:window|destroy');
})();
)",
        "", "PATH=" + sh_quote((home / "bin").string()) + ":\"$PATH\"");
  for (const char* title : {"walk-message", "walk-ask", "walk-confirm", "walk-open", "walk-save"}) {
    const std::string id = x_.wait_for_window(title);
    ASSERT_FALSE(id.empty()) << title << "\n" << app_->err();
    ASSERT_TRUE(x_.close_window(id)) << title;
  }
  ASSERT_TRUE(app_->wait_for_err("[page] done", kDeadline)) << app_->err();
  const auto answers = answers_by_operation(page_lines());
  for (const shell::window::Operation& row : *testing_support::window_operations()) {
    const std::string name(row.command.name);
    if (name == "plugin:process|exit" || name == "plugin:process|restart" || name == "plugin:window|destroy") continue;
    auto it = answers.find(name);
    ASSERT_NE(it, answers.end()) << name << " was not called\n" << app_->err();
    for (const auto& a : it->second) {
      EXPECT_EQ(a.find(" not found"), std::string::npos) << name << " " << a;
      EXPECT_EQ(a.find("is not allowed"), std::string::npos) << name << " " << a;
    }
  }
  const std::string h = home.string();
  const std::map<std::string, std::vector<std::string>> exact = {
      {"plugin:app|bundle_type", {"ok null"}},
      {"plugin:app|register_listener", {"ok 1"}},
      {"plugin:app|remove_listener", {"ok null"}},
      {"plugin:path|resolve_directory", {"ok \"" + h + "/cache/thumbnails\""}},
      {"plugin:path|resolve", {"ok \"/a/c\""}},
      {"plugin:path|normalize", {"ok \"/a/c/\""}},
      {"plugin:path|join", {"ok \"a/c.pdf\""}},
      {"plugin:path|basename", {"ok \"c\""}},
      {"plugin:image|size", {"ok {\"width\":2,\"height\":1}"}},
      {"plugin:image|rgba", {"ok [255,0,0,255,0,0,255,128]"}},
      // Items made inside a menu get their ids as the page asks for them.
      {"plugin:menu|items",
       {R"(ok [[8,"rule","Predefined"],[7,"pic","Icon"],[9,"file","Submenu"],[6,"wrap","Check"],[10,"late","MenuItem"]])"}},
      {"plugin:menu|get", {R"(ok [11,"save","MenuItem"])"}},
      {"plugin:menu|text", {"ok \"&Save\""}},
      {"plugin:menu|is_enabled", {"ok true"}},
      {"plugin:menu|set_accelerator", {"error \"invalid accelerator `Ctrl+Alt+Nope`: unknown key `Nope`\""}},
      {"plugin:menu|is_checked", {"ok true"}},
      {"plugin:menu|remove_at", {R"(ok [8,"rule","Predefined"])"}},
      {"plugin:tray|get_by_id", {"ok 12"}},
      {"plugin:resources|close", {"ok null"}},
      {"plugin:opener|open_url", {"ok null"}},
      {"plugin:dialog|message", {"ok null"}},
      {"plugin:dialog|ask", {"ok false"}},
      {"plugin:dialog|confirm", {"ok false"}},
      {"plugin:dialog|open", {"ok null"}},
      {"plugin:dialog|save", {"ok null"}},
  };
  for (const auto& [name, expected] : exact) EXPECT_EQ(answers.at(name), expected) << name;
  EXPECT_TRUE(std::regex_match(answers.at("plugin:app|shell_version").front(), std::regex(R"(ok "\d+\.\d+\.\d+")")));
  // No tray host runs under the test's X server: the icon is made but not shown, and the log says so.
  EXPECT_NE(app_->err().find("[tray] no tray host runs on this desktop: the tray icon `t1` is not shown\n"),
            std::string::npos);
  EXPECT_TRUE(testing_support::eventually(
      [&] { return testing_support::read_file(home / "opened.txt").find("mailto:someone@example.com\n") != std::string::npos; },
      kDeadline));
  auto end = app_->finish(kDeadline);
  EXPECT_EQ(end.status, 0) << end.err;
  // The bridge's sockets and the tray's pictures go with the program (the
  // desktop's settings store may leave its own folder there).
  std::string left;
  for (const auto& e : std::filesystem::directory_iterator(home / "runtime"))
    if (e.path().filename().string().starts_with("vorelle-")) left += e.path().string() + "\n";
  EXPECT_EQ(left, "");
}

// A menu the page builds shows on the window as its menu bar, and its items,
// activated through the toolkit by their shortcuts, reach the page: the
// item's id to the function the page gave, a check item toggled. A menu it
// pops up answers the keyboard the same way.
TEST_F(HarnessPage, MenuItemsReachThePage) {
  SKIP_WITHOUT_A_WINDOW();
  ASSERT_EQ(x_.failure(), "");
  start(R"(
(async () => {
  let menu = null, context = null;
  const handler = async (id) => {
    const wrap = await invoke('plugin:menu|get', { rid: menu, kind: 'Menu', id: 'wrap' });
    await log('activated ' + id + ', wrap checked ' + await invoke('plugin:menu|is_checked', { rid: wrap[0] }));
    if (id !== 'save') return;
    await invoke('plugin:menu|popup', { rid: context, kind: 'Menu', at: { Logical: { x: 50, y: 80 } } });
    await log('popped up');
  };
  [menu] = await invoke('plugin:menu|new', { kind: 'Menu', options: { items: [
      { text: '&File', items: [{ id: 'save', text: '&Save', accelerator: 'CmdOrCtrl+Shift+K' },
                               { id: 'wrap', text: '&Wrap', checked: false, accelerator: 'Ctrl+Shift+L' },
                               { item: 'Separator' }, { item: 'Quit' }] }] },
      handler });
  [context] = await invoke('plugin:menu|new', { kind: 'Menu', options: { items: [
      { id: 'copy-link', text: 'Copy &Link' }, { id: 'open', text: '&Open' }] }, handler });
  await invoke('plugin:menu|set_as_window_menu', { rid: menu });
  // The menu bar takes its place above the web view once the window is laid out again.
  const until = Date.now() + 60000;
  let at = await invoke('plugin:webview|webview_position');
  while (at.y === 0 && Date.now() < until) {
    await new Promise((resolve) => setTimeout(resolve, 5));
    at = await invoke('plugin:webview|webview_position');
  }
  await log('menu bar shown ' + (at.y > 0));
})();
)");
  ASSERT_TRUE(app_->wait_for_err("[page] menu bar shown", kDeadline)) << app_->err();
  EXPECT_EQ(page_lines(), std::vector<std::string>{"[page] menu bar shown true"});
  const std::string id = x_.wait_for_window("Vorelle");
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(x_.press_keys(id, {"Control_L", "Shift_L", "l"}));
  ASSERT_TRUE(app_->wait_for_err("[page] activated wrap", kDeadline)) << app_->err();
  ASSERT_TRUE(x_.press_keys(id, {"Control_L", "Shift_L", "k"}));
  ASSERT_TRUE(app_->wait_for_err("[page] popped up", kDeadline)) << app_->err();
  // The pop-up, where the page put it: its second item.
  const std::string popup = x_.wait_for_window("Vorelle", "+50+80");
  ASSERT_FALSE(popup.empty()) << x_.tool("xwininfo -root -tree").out;
  ASSERT_TRUE(x_.press_keys(popup, {"Down"}));
  ASSERT_TRUE(x_.press_keys(popup, {"Down"}));
  ASSERT_TRUE(x_.press_keys(popup, {"Return"}));
  ASSERT_TRUE(app_->wait_for_err("[page] activated open", kDeadline)) << app_->err();
  const std::vector<std::string> expected = {
      "[page] menu bar shown true",
      "[page] activated wrap, wrap checked true",
      "[page] activated save, wrap checked true",
      "[page] popped up",
      "[page] activated open, wrap checked true",
  };
  EXPECT_EQ(page_lines(), expected);
}

// A request to close the window reaches the page first, which may keep the
// window (unsaved changes); destroying it then ends the program with status 0.
TEST_F(HarnessPage, CloseRequestReachesThePageWhichMayKeepTheWindow) {
  SKIP_WITHOUT_A_WINDOW();
  ASSERT_EQ(x_.failure(), "");
  start(R"(
let requests = 0;
listen('close-requested', async (e) => {
  requests += 1;
  await log('close requested ' + requests + ' ' + JSON.stringify(e.payload));
  if (requests === 2) await invoke('plugin:window|destroy');
}).then(() => log('listening'));
)");
  ASSERT_TRUE(app_->wait_for_err("[page] listening", kDeadline)) << app_->err();
  const std::string id = x_.wait_for_window("Vorelle");
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(x_.close_window(id));
  ASSERT_TRUE(app_->wait_for_err("[page] close requested 1 null", kDeadline)) << app_->err();
  // Kept: the window is still there, and the page still answers.
  EXPECT_TRUE(x_.viewable(id));
  ASSERT_TRUE(x_.close_window(id));
  ASSERT_TRUE(app_->wait_for_err("[page] close requested 2 null", kDeadline)) << app_->err();
  auto end = app_->finish(kDeadline);
  EXPECT_EQ(end.status, 0) << end.err;
  EXPECT_TRUE(std::filesystem::is_empty(home_.path() / "runtime"));
}

// Where the desktop runs a tray, the icon is made without a word about it
// (the "not shown" line is the walk's, with no tray).
TEST_F(HarnessPage, TrayIconWhereATrayRuns) {
  SKIP_WITHOUT_A_WINDOW();
  ASSERT_EQ(x_.failure(), "");
  SystemTray tray(x_.display());
  ASSERT_TRUE(tray.held());
  start("invoke('plugin:tray|new', { options: { id: 'papers' }, handler: () => {} })"
        ".then((r) => log('tray ' + JSON.stringify(r)), (e) => log('tray ' + e));\n");
  ASSERT_TRUE(app_->wait_for_err("[page] tray", kDeadline)) << app_->err();
  EXPECT_EQ(page_lines(), std::vector<std::string>{R"([page] tray [1,"papers"])"});
  EXPECT_EQ(app_->err().find("[tray] no tray host"), std::string::npos) << app_->err();
}

}  // namespace
