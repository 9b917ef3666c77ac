/*
 * Writes pictures and text to the session clipboard and hands addresses and folders to xdg-open,
 * running outside programs for both. open_clipboard and start_opener first look for a fake in a
 * process-wide seam and reach for a real tool only without one. A real clipboard write goes from
 * ToolClipboard through clipboard_write_argv to run_clipboard_tool, which waits for the exit,
 * while the opener is started and left. A fake's state is shared by pointer between the seam and
 * its users, and its mutex guards the recorded data and the errors.
 */
#include "platform/desktop.h"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "platform/fs.h"
#include "platform/image.h"
#include "platform/image_codec.h"
#include "platform/process.h"
#include "platform/test_seam.h"

namespace platform::desktop {

namespace {

// The timeout message in run_clipboard_tool spells this limit out as 5 s, so the two must change
// together.
constexpr std::chrono::milliseconds kToolLimit{5000};

// A variable set to nothing counts as unset.
bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

// ------------------------------------------------------------ the fake

struct FakeState {
  mutable std::mutex m;
  std::optional<std::string> open_error;
  std::optional<std::string> write_error;
  std::vector<testing::RecordedImage> images;
  std::vector<std::string> texts;
  int opens = 0;
};

// Allocated once and never freed, so the seam stays usable while static objects are destroyed at
// exit.
TestSeam<std::shared_ptr<FakeState>>& fake_seam() {
  static auto* seam = new TestSeam<std::shared_ptr<FakeState>>();
  return *seam;
}

// Returns a reference of its own, so the state lives on while a caller or an opened FakeClipboard
// holds it, even after the test's guard is gone. Callers read null as no fake.
std::shared_ptr<FakeState> active_fake() {
  return fake_seam().visit([](const std::shared_ptr<FakeState>& s) { return s; }, std::shared_ptr<FakeState>());
}

class FakeClipboard : public Clipboard {
 public:
  explicit FakeClipboard(std::shared_ptr<FakeState> state) : state_(std::move(state)) {}
  Result<void> set_image(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) override {
    std::lock_guard<std::mutex> lock(state_->m);
    // A failing write records nothing, and the error stays in force for later writes.
    if (state_->write_error) return err(*state_->write_error);
    // The pixels are copied, since the span only views the caller's memory.
    state_->images.push_back({width, height, std::vector<std::uint8_t>(rgba.begin(), rgba.end())});
    return {};
  }
  Result<void> set_text(std::string_view text) override {
    std::lock_guard<std::mutex> lock(state_->m);
    if (state_->write_error) return err(*state_->write_error);
    state_->texts.emplace_back(text);
    return {};
  }

 private:
  std::shared_ptr<FakeState> state_;
};

// ------------------------------------------------------------ the tools

class ToolClipboard : public Clipboard {
 public:
  explicit ToolClipboard(ClipboardTool tool) : tool_(std::move(tool)) {}
  Result<void> set_image(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) override {
    // The picture is offered as image/png, so raw pixels are encoded first; an encoding error
    // returns before a tool is started.
    auto png = image::encode_png({rgba.data(), width, height});
    if (!png) return png.take_error();
    return run_clipboard_tool(tool_, clipboard_write_argv(tool_, "image/png"), std::move(png).value());
  }
  Result<void> set_text(std::string_view text) override {
    const char* type = tool_.kind == ClipboardToolKind::WlCopy ? kWlCopyTextType : "";
    return run_clipboard_tool(tool_, clipboard_write_argv(tool_, type), std::string(text));
  }

 private:
  ClipboardTool tool_;
};

// ------------------------------------------------------------ the opener's fake

struct FakeOpenerState {
  mutable std::mutex m;
  std::optional<std::string> error;
  std::vector<testing::Opened> opened;
};

TestSeam<std::shared_ptr<FakeOpenerState>>& opener_seam() {
  static auto* seam = new TestSeam<std::shared_ptr<FakeOpenerState>>();
  return *seam;
}

std::shared_ptr<FakeOpenerState> active_opener_fake() {
  return opener_seam().visit([](const std::shared_ptr<FakeOpenerState>& s) { return s; },
                             std::shared_ptr<FakeOpenerState>());
}

// Starts xdg-open with its one argument and leaves it running; its exit is
// collected in the background. Its chatter goes to standard error, never to
// the standard output that carries answers.
Result<void> start_opener(testing::OpenedKind kind, const std::string& target) {
  if (auto fake = active_opener_fake()) {
    // fake is declared before the lock, so the mutex is unlocked before this reference, possibly
    // the last, goes away.
    std::lock_guard<std::mutex> lock(fake->m);
    if (fake->error) return err(*fake->error);
    fake->opened.push_back({kind, target});
    return {};
  }
  process::Command cmd;
  cmd.argv = {"xdg-open", target};
  cmd.stdout_mode = process::Output::ToStderr;
  return process::spawn_detached(cmd);
}

}  // namespace

std::optional<ClipboardTool> find_clipboard_tool() {
  // A Wayland session without wl-copy still falls through to xclip when DISPLAY is set too.
  if (env_set("WAYLAND_DISPLAY")) {
    if (auto p = process::find_in_path("wl-copy")) return ClipboardTool{ClipboardToolKind::WlCopy, *p};
  }
  if (env_set("DISPLAY")) {
    if (auto p = process::find_in_path("xclip")) return ClipboardTool{ClipboardToolKind::Xclip, *p};
  }
  return std::nullopt;
}

std::vector<std::string> clipboard_write_argv(const ClipboardTool& tool, std::string_view mime_type) {
  // For image/png the arguments after the program path are "--type image/png" with wl-copy and
  // "-selection clipboard -t image/png -i" with xclip.
  std::vector<std::string> argv{tool.program.string()};
  if (tool.kind == ClipboardToolKind::WlCopy) {
    if (!mime_type.empty()) argv.insert(argv.end(), {"--type", std::string(mime_type)});
  } else {
    argv.insert(argv.end(), {"-selection", "clipboard"});
    if (!mime_type.empty()) argv.insert(argv.end(), {"-t", std::string(mime_type)});
    argv.push_back("-i");
  }
  return argv;
}

Result<void> run_clipboard_tool(const ClipboardTool& tool, std::vector<std::string> argv, std::string payload) {
  process::Command cmd;
  cmd.argv = std::move(argv);
  cmd.stdin_bytes = std::move(payload);
  cmd.stdout_mode = process::Output::Discard;
  cmd.stderr_mode = process::Output::Capture;
  const std::string name = tool.program.filename().string();
  auto done = process::run(cmd, kToolLimit);
  if (!done) return err("cannot start " + name + ": " + done.error());
  // Tested before the status, so that a tool stopped at the limit is reported as a timeout and not
  // as ended by a signal.
  if (done->killed) return err(name + " did not finish within 5 s");
  if (done->status.success()) return {};
  std::string text = std::move(done->stderr_text);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // The tool's own words take precedence. Output of line breaks alone has been trimmed to nothing
  // and falls through to the status.
  if (!text.empty()) return err(std::move(text));
  if (done->status.signal != 0) return err(name + " was ended by signal " + std::to_string(done->status.signal));
  return err(name + " exited with status " + std::to_string(done->status.code));
}

Result<std::unique_ptr<Clipboard>> open_clipboard() {
  if (auto fake = active_fake()) {
    std::lock_guard<std::mutex> lock(fake->m);
    // Counted before the error test, so failed opens are included.
    ++fake->opens;
    if (fake->open_error) return err(*fake->open_error);
    return std::unique_ptr<Clipboard>(std::make_unique<FakeClipboard>(fake));
  }
  auto tool = find_clipboard_tool();
  if (!tool) return err(kNoClipboardTool);
  return std::unique_ptr<Clipboard>(std::make_unique<ToolClipboard>(std::move(*tool)));
}

Result<void> open_url(const std::string& url) { return start_opener(testing::OpenedKind::Url, url); }

Result<void> open_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  // Resolved against the current directory, without requiring that the folder exists.
  std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
  if (ec) return err(fs::os_error_text(ec));
  return start_opener(testing::OpenedKind::Folder, absolute.string());
}

namespace testing {

// Each guard starts with fresh state, so recordings and errors do not carry over from an earlier
// one.
ScopedFakeClipboard::ScopedFakeClipboard() { fake_seam().set(std::make_shared<FakeState>()); }
ScopedFakeClipboard::~ScopedFakeClipboard() { fake_seam().clear(); }

void ScopedFakeClipboard::fail_open(std::string cause) {
  // Looked up through the seam, as in the other methods of the guards, so a fake must still be set
  // when they are called.
  auto s = active_fake();
  std::lock_guard<std::mutex> lock(s->m);
  s->open_error = std::move(cause);
}

void ScopedFakeClipboard::fail_write(std::string cause) {
  auto s = active_fake();
  std::lock_guard<std::mutex> lock(s->m);
  s->write_error = std::move(cause);
}

std::vector<RecordedImage> ScopedFakeClipboard::images() const {
  auto s = active_fake();
  std::lock_guard<std::mutex> lock(s->m);
  // Copied while the lock is held, so later writes do not change the caller's list.
  return s->images;
}

std::vector<std::string> ScopedFakeClipboard::texts() const {
  auto s = active_fake();
  std::lock_guard<std::mutex> lock(s->m);
  return s->texts;
}

int ScopedFakeClipboard::opens() const {
  auto s = active_fake();
  std::lock_guard<std::mutex> lock(s->m);
  return s->opens;
}

ScopedFakeOpener::ScopedFakeOpener() { opener_seam().set(std::make_shared<FakeOpenerState>()); }
ScopedFakeOpener::~ScopedFakeOpener() { opener_seam().clear(); }

// Stays in force for the rest of this fake's life. Failed calls are not recorded, because
// start_opener returns before it adds the target.
void ScopedFakeOpener::fail(std::string cause) {
  auto s = active_opener_fake();
  std::lock_guard<std::mutex> lock(s->m);
  s->error = std::move(cause);
}

std::vector<Opened> ScopedFakeOpener::opened() const {
  auto s = active_opener_fake();
  std::lock_guard<std::mutex> lock(s->m);
  return s->opened;
}

}  // namespace testing

}  // namespace platform::desktop
