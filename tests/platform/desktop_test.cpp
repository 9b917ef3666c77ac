#include "platform/desktop.h"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/image_codec.h"
#include "platform/process.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace desk = platform::desktop;
using testing_support::read_file;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;

// A folder of stand-in clipboard tools, which alone makes up PATH.
class StubTools {
 public:
  StubTools() : path_("PATH", bin().c_str()) {}
  fs::path bin() const { return dir_ / "bin"; }
  fs::path log(const std::string& name) const { return dir_ / (name + ".log"); }

  // A tool that records its arguments (one a line) and its standard input,
  // then runs `tail` (shell code).
  void add(const std::string& name, const std::string& tail = "exit 0") {
    const fs::path p = bin() / name;
    write_file(p, "#!/bin/sh\nPATH=/usr/bin:/bin\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + testing_support::sh_quote(log(name).string()) +
                      "\ncat > " + testing_support::sh_quote(log(name).string() + ".in") + "\n" + tail + "\n");
    ::chmod(p.c_str(), 0755);
  }
  std::string args(const std::string& name) const { return read_file(log(name)); }
  std::string input(const std::string& name) const { return read_file(log(name).string() + ".in"); }
  const fs::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  ScopedEnv path_;
};

TEST(ClipboardTool, ChoiceFollowsTheSessionAndPath) {
  const struct {
    const char* what;
    const char* wayland;
    const char* display;
    std::vector<std::string> tools;
    const char* chosen;  // nullptr: none
  } cases[] = {
      {"Wayland first", "wayland-0", ":9", {"wl-copy", "xclip"}, "wl-copy"},
      {"Wayland without wl-copy falls back to X11", "wayland-0", ":9", {"xclip"}, "xclip"},
      {"X11 only", nullptr, ":9", {"wl-copy", "xclip"}, "xclip"},
      {"Wayland session, only xclip installed", "wayland-0", nullptr, {"xclip"}, nullptr},
      {"empty display names count as unset", "", "", {"wl-copy", "xclip"}, nullptr},
      {"no session at all", nullptr, nullptr, {"wl-copy", "xclip"}, nullptr},
      {"a session but no tool", "wayland-0", ":9", {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StubTools stubs;
    for (const auto& t : c.tools) stubs.add(t);
    ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
    ScopedEnv display("DISPLAY", c.display);
    const auto tool = desk::find_clipboard_tool();
    if (c.chosen == nullptr) {
      EXPECT_FALSE(tool.has_value());
      auto open = desk::open_clipboard();
      ASSERT_FALSE(open);
      EXPECT_EQ(open.error(), "no clipboard tool (wl-copy for Wayland or xclip for X11)");
    } else {
      ASSERT_TRUE(tool.has_value());
      EXPECT_EQ(tool->program, stubs.bin() / c.chosen);
    }
  }
}

TEST(ClipboardTool, ArgumentVectors) {
  const desk::ClipboardTool wl{desk::ClipboardToolKind::WlCopy, "/usr/bin/wl-copy"};
  const desk::ClipboardTool x{desk::ClipboardToolKind::Xclip, "/usr/bin/xclip"};
  using V = std::vector<std::string>;
  EXPECT_EQ(desk::clipboard_write_argv(wl, "image/png"), (V{"/usr/bin/wl-copy", "--type", "image/png"}));
  EXPECT_EQ(desk::clipboard_write_argv(x, "image/png"),
            (V{"/usr/bin/xclip", "-selection", "clipboard", "-t", "image/png", "-i"}));
  EXPECT_EQ(desk::clipboard_write_argv(x, ""), (V{"/usr/bin/xclip", "-selection", "clipboard", "-i"}));
}

TEST(ClipboardImage, ThePictureReachesTheToolAsPng) {
  for (const char* tool : {"wl-copy", "xclip"}) {
    SCOPED_TRACE(tool);
    StubTools stubs;
    stubs.add(tool);
    ScopedEnv wayland("WAYLAND_DISPLAY", std::string(tool) == "wl-copy" ? "wayland-0" : nullptr);
    ScopedEnv display("DISPLAY", ":9");
    auto clipboard = desk::open_clipboard();
    ASSERT_TRUE(clipboard) << clipboard.error();
    const std::vector<std::uint8_t> rgba = {10, 20, 30, 255, 40, 50, 60, 0, 70, 80, 90, 128};
    auto r = (*clipboard)->set_image(3, 1, rgba);
    ASSERT_TRUE(r) << r.error();
    const std::string want_args = std::string(tool) == "wl-copy" ? "--type\nimage/png\n"
                                                                 : "-selection\nclipboard\n-t\nimage/png\n-i\n";
    EXPECT_EQ(stubs.args(tool), want_args);
    auto back = platform::image::decode(stubs.input(tool));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->width, 3u);
    EXPECT_EQ(back->height, 1u);
    EXPECT_EQ(back->pixels, rgba);
  }
}

TEST(ClipboardText, TheTextReachesTheToolUnchanged) {
  for (const char* tool : {"wl-copy", "xclip"}) {
    SCOPED_TRACE(tool);
    StubTools stubs;
    stubs.add(tool);
    ScopedEnv wayland("WAYLAND_DISPLAY", std::string(tool) == "wl-copy" ? "wayland-0" : nullptr);
    ScopedEnv display("DISPLAY", ":9");
    auto clipboard = desk::open_clipboard();
    ASSERT_TRUE(clipboard) << clipboard.error();
    const std::string text = " a\n\xC3\xA9 \t";
    auto r = (*clipboard)->set_text(text);
    ASSERT_TRUE(r) << r.error();
    const std::string want_args =
        std::string(tool) == "wl-copy" ? "--type\ntext/plain;charset=utf-8\n" : "-selection\nclipboard\n-i\n";
    EXPECT_EQ(stubs.args(tool), want_args);
    EXPECT_EQ(stubs.input(tool), text);
  }
}

// Opens the clipboard of a session with X11 only and writes one pixel.
platform::Result<void> write_pixel_on_x11() {
  ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
  ScopedEnv display("DISPLAY", ":9");
  auto clipboard = desk::open_clipboard();
  if (!clipboard) return clipboard.take_error();
  const std::uint8_t px[4] = {1, 2, 3, 4};
  return (*clipboard)->set_image(1, 1, px);
}

TEST(ClipboardImage, ToolFailuresCarryItsOwnText) {
  const struct {
    const char* tail;
    const char* error;
  } cases[] = {
      {"echo \"Error: Can't open display: :9\" >&2; exit 1", "Error: Can't open display: :9"},
      {"exit 3", "xclip exited with status 3"},
      {"kill -TERM $$", "xclip was ended by signal 15"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    StubTools stubs;
    stubs.add("xclip", c.tail);
    auto r = write_pixel_on_x11();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

// Opens the clipboard of a session with X11 only and writes a text.
platform::Result<void> write_text_on_x11(const std::string& text) {
  ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
  ScopedEnv display("DISPLAY", ":9");
  auto clipboard = desk::open_clipboard();
  if (!clipboard) return clipboard.take_error();
  return (*clipboard)->set_text(text);
}

TEST(ClipboardText, ToolFailuresCarryItsOwnText) {
  StubTools stubs;
  stubs.add("xclip", "echo \"Error: target STRING not available\" >&2; exit 1");
  auto r = write_text_on_x11("x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Error: target STRING not available");
}

TEST(ClipboardImage, AToolThatLeavesAServerBehindIsDoneWhenItExits) {
  // Like the real tools: a child stays to serve the clipboard, holding the
  // tool's standard error open. Waiting for the end of that output would
  // hit the time limit and fail the write.
  for (bool text : {false, true}) {
    SCOPED_TRACE(text ? "text" : "picture");
    StubTools stubs;
    const std::string pid_file = (stubs.dir() / "server.pid").string();
    stubs.add("xclip", "sleep 1000 & echo $! > " + testing_support::sh_quote(pid_file) + "; exit 0");
    auto r = text ? write_text_on_x11("hello") : write_pixel_on_x11();
    const std::string server = read_file(pid_file);
    if (!server.empty()) ::kill(std::atoi(server.c_str()), SIGKILL);
    EXPECT_TRUE(r) << r.error();
  }
}

// A clipboard to test against without touching the user's: an X server of
// our own (Xvfb picks a free display and names it once it is ready) with
// xclip, else the session's own clipboard tool; nullopt with `why` when
// neither is there.
class RealClipboardSession {
 public:
  RealClipboardSession() {
    const auto xvfb = platform::process::find_in_path("Xvfb");
    const auto xclip = platform::process::find_in_path("xclip");
    if (xvfb && xclip) {
      server_ = std::make_unique<testing_support::Child>("exec " + testing_support::sh_quote(xvfb->string()) +
                                                         " -displayfd 1 -nolisten tcp -noreset -screen 0 64x64x24");
      if (!server_->wait_for_out_lines(1, std::chrono::seconds(60))) {
        failure_ = "Xvfb did not start: " + server_->err();
        return;
      }
      const std::string number = server_->out().substr(0, server_->out().find('\n'));
      wayland_ = std::make_unique<ScopedEnv>("WAYLAND_DISPLAY", nullptr);
      display_ = std::make_unique<ScopedEnv>("DISPLAY", (":" + number).c_str());
    }
    tool_ = desk::find_clipboard_tool();
    if (!tool_) {
      why_ = "neither Xvfb with xclip nor a session clipboard tool (WAYLAND_DISPLAY with wl-copy, or DISPLAY with xclip)";
    }
  }

  const std::optional<desk::ClipboardTool>& tool() const { return tool_; }
  const std::string& why() const { return why_; }
  const std::string& failure() const { return failure_; }

  // The clipboard's content of that type once it is `want`, read back with
  // the tool's paste side. The tool exits as soon as its server child owns
  // the clipboard, which the X server may learn a moment later: the reading
  // is repeated until it shows the content or a minute has passed, and the
  // last reading is answered.
  platform::Result<std::string> paste_until(const std::string& type, const std::string& want) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      auto got = paste(type);
      if ((got && *got == want) || std::chrono::steady_clock::now() > deadline) return got;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  platform::Result<std::string> paste(const std::string& type) const {
    std::vector<std::string> argv;
    if (tool_->kind == desk::ClipboardToolKind::WlCopy) {
      auto p = platform::process::find_in_path("wl-paste");
      if (!p) return platform::err("wl-paste is missing, so the clipboard cannot be read back");
      argv = {p->string(), "--no-newline", "--type", type};
    } else {
      argv = {tool_->program.string(), "-selection", "clipboard", "-t", type, "-o"};
    }
    platform::process::Command cmd;
    cmd.argv = argv;
    cmd.stdout_mode = platform::process::Output::Capture;
    cmd.stderr_mode = platform::process::Output::Capture;
    auto got = platform::process::run(cmd, std::chrono::seconds(30));
    if (!got) return got.take_error();
    if (!got->status.success()) return platform::err(got->stderr_text);
    return got->stdout_text;
  }

  std::unique_ptr<testing_support::Child> server_;  // stopped (killed) when the session ends
  std::unique_ptr<ScopedEnv> wayland_, display_;
  std::optional<desk::ClipboardTool> tool_;
  std::string why_, failure_;
};

TEST(ClipboardImage, RealClipboardRoundTrip) {
  RealClipboardSession session;
  ASSERT_TRUE(session.failure().empty()) << session.failure();
  if (!session.tool()) GTEST_SKIP() << session.why();
  auto clipboard = desk::open_clipboard();
  ASSERT_TRUE(clipboard) << clipboard.error();
  const std::vector<std::uint8_t> rgba = {200, 10, 10, 255, 10, 200, 10, 255};
  auto r = (*clipboard)->set_image(2, 1, rgba);
  ASSERT_TRUE(r) << r.error();
  auto png = platform::image::encode_png({rgba.data(), 2, 1});
  ASSERT_TRUE(png) << png.error();
  auto pasted = session.paste_until("image/png", *png);
  ASSERT_TRUE(pasted) << pasted.error();
  auto back = platform::image::decode(*pasted);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->pixels, rgba);
}

TEST(ClipboardText, RealClipboardRoundTrip) {
  RealClipboardSession session;
  ASSERT_TRUE(session.failure().empty()) << session.failure();
  if (!session.tool()) GTEST_SKIP() << session.why();
  auto clipboard = desk::open_clipboard();
  ASSERT_TRUE(clipboard) << clipboard.error();
  const std::string text = " a\nb \xC3\xA9\xE2\x82\xAC\n";
  auto r = (*clipboard)->set_text(text);
  ASSERT_TRUE(r) << r.error();
  auto back = session.paste_until("UTF8_STRING", text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, text);
}

// ------------------------------------------------------------ the opener

// A stand-in xdg-open that records its arguments in `xdg-open.log`, written
// whole under another name and then renamed, so that the file appears
// complete once the detached opener is done.
class StubOpener {
 public:
  explicit StubOpener(StubTools& tools) : log_(tools.log("xdg-open")) {
    const fs::path p = tools.bin() / "xdg-open";
    write_file(p, "#!/bin/sh\nPATH=/usr/bin:/bin\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " +
                      testing_support::sh_quote(log_.string() + ".part") + "\nmv " +
                      testing_support::sh_quote(log_.string() + ".part") + " " + testing_support::sh_quote(log_.string()) +
                      "\n");
    ::chmod(p.c_str(), 0755);
  }
  // The arguments it got, once it ran; waits for that event, at most a minute.
  std::string args() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(log_) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return read_file(log_);
  }

 private:
  fs::path log_;
};

TEST(Opener, AddressesAndFoldersAreTheOneArgument) {
  {
    StubTools tools;
    StubOpener opener(tools);
    ASSERT_TRUE(desk::open_url("https://example.com/?q=1#f"));
    EXPECT_EQ(opener.args(), "https://example.com/?q=1#f\n");
  }
  {
    // A relative folder named like an option reaches the opener as an absolute path.
    StubTools tools;
    StubOpener opener(tools);
    ASSERT_TRUE(desk::open_folder("-x"));
    EXPECT_EQ(opener.args(), (fs::current_path() / "-x").string() + "\n");
  }
}

TEST(Opener, OnlyStartingCanFail) {
  StubTools tools;  // PATH holds no xdg-open
  for (auto r : {desk::open_url("https://example.com/"), desk::open_folder("/")}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
  }
}

TEST(Opener, TheFakeRecordsInsteadOfStarting) {
  StubTools tools;  // would fail if anything were started
  desk::testing::ScopedFakeOpener fake;
  ASSERT_TRUE(desk::open_url("https://a.example/"));
  ASSERT_TRUE(desk::open_folder("/tmp"));
  const auto opened = fake.opened();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0].kind, desk::testing::OpenedKind::Url);
  EXPECT_EQ(opened[0].target, "https://a.example/");
  EXPECT_EQ(opened[1].kind, desk::testing::OpenedKind::Folder);
  EXPECT_EQ(opened[1].target, "/tmp");
  fake.fail("no opener");
  auto r = desk::open_url("https://a.example/");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no opener");
}

}  // namespace
