#include "platform/desktop.h"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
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

TEST(ClipboardImage, AToolThatLeavesAServerBehindIsDoneWhenItExits) {
  // Like the real tools: a child stays to serve the clipboard, holding the
  // tool's standard error open. Waiting for the end of that output would
  // hit the time limit and fail the write.
  StubTools stubs;
  const std::string pid_file = (stubs.dir() / "server.pid").string();
  stubs.add("xclip", "sleep 1000 & echo $! > " + testing_support::sh_quote(pid_file) + "; exit 0");
  auto r = write_pixel_on_x11();
  const std::string server = read_file(pid_file);
  if (!server.empty()) ::kill(std::atoi(server.c_str()), SIGKILL);
  EXPECT_TRUE(r) << r.error();
}

// The session's own clipboard, where this machine has one: the picture is
// read back with the tool's paste side.
TEST(ClipboardImage, RealClipboardRoundTrip) {
  const auto tool = desk::find_clipboard_tool();
  if (!tool) GTEST_SKIP() << "no clipboard tool with a display (WAYLAND_DISPLAY with wl-copy, or DISPLAY with xclip)";
  std::vector<std::string> paste;
  if (tool->kind == desk::ClipboardToolKind::WlCopy) {
    auto p = platform::process::find_in_path("wl-paste");
    if (!p) GTEST_SKIP() << "wl-paste is missing, so the clipboard cannot be read back";
    paste = {p->string(), "--type", "image/png"};
  } else {
    paste = {tool->program.string(), "-selection", "clipboard", "-t", "image/png", "-o"};
  }
  auto clipboard = desk::open_clipboard();
  ASSERT_TRUE(clipboard) << clipboard.error();
  const std::vector<std::uint8_t> rgba = {200, 10, 10, 255, 10, 200, 10, 255};
  auto r = (*clipboard)->set_image(2, 1, rgba);
  ASSERT_TRUE(r) << r.error();
  platform::process::Command cmd;
  cmd.argv = paste;
  cmd.stdout_mode = platform::process::Output::Capture;
  cmd.stderr_mode = platform::process::Output::Capture;
  auto got = platform::process::run(cmd, std::chrono::seconds(30));
  ASSERT_TRUE(got) << got.error();
  ASSERT_TRUE(got->status.success()) << got->stderr_text;
  auto back = platform::image::decode(got->stdout_text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->pixels, rgba);
}

}  // namespace
