#pragma once
// The desktop session's services: the clipboard.
//
// On Linux the clipboard is written by the session's own tool, chosen anew on
// every open: `wl-copy` when WAYLAND_DISPLAY is set and `wl-copy` is on PATH,
// else `xclip` when DISPLAY is set and `xclip` is on PATH. The tool gets its
// payload on standard input and is started from an argument vector, never
// through a shell. Tests replace the whole clipboard with a recording fake.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform::desktop {

// ------------------------------------------------------------ the clipboard tool

enum class ClipboardToolKind { WlCopy, Xclip };

struct ClipboardTool {
  ClipboardToolKind kind;
  std::filesystem::path program;  // as found on PATH
};

// The tool this session's clipboard is written with, or none.
std::optional<ClipboardTool> find_clipboard_tool();

// The cause when no tool is usable.
inline constexpr const char* kNoClipboardTool = "no clipboard tool (wl-copy for Wayland or xclip for X11)";

// The argument vector that puts standard input on the clipboard as `mime_type`
// (wl-copy --type T; xclip -selection clipboard -t T -i). An empty type leaves
// the choice to the tool (xclip then takes text).
std::vector<std::string> clipboard_write_argv(const ClipboardTool& tool, std::string_view mime_type);

// Runs the tool with `payload` on standard input and waits for its exit (the
// tools leave a child behind that serves the clipboard and keeps their pipes,
// so the exit is awaited, not the end of the output), at most 5 s; then the
// tool is killed. The error is the cause: the tool's standard error with the
// line break at its end removed, "{program} exited with status {code}" when
// it wrote nothing, or why it could not be started or was killed.
Result<void> run_clipboard_tool(const ClipboardTool& tool, std::vector<std::string> argv, std::string payload);

// ------------------------------------------------------------ the clipboard

// The system clipboard, open for writing.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Replaces the clipboard's contents by one picture of `width` × `height`
  // pixels, 8-bit RGBA rows from the top (width × height × 4 bytes). The
  // error is the cause alone (the tool's own text).
  virtual Result<void> set_image(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) = 0;
};

// Opens the system clipboard; the error is the cause alone (kNoClipboardTool
// when no tool is usable).
Result<std::unique_ptr<Clipboard>> open_clipboard();

namespace testing {

// One picture a fake clipboard was given.
struct RecordedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// While alive, open_clipboard answers a fake that records what it is given
// instead of touching the session's clipboard. `open_error` makes the open
// fail with that cause, `write_error` every write.
class ScopedFakeClipboard {
 public:
  ScopedFakeClipboard();
  ~ScopedFakeClipboard();
  ScopedFakeClipboard(const ScopedFakeClipboard&) = delete;
  ScopedFakeClipboard& operator=(const ScopedFakeClipboard&) = delete;

  void fail_open(std::string cause);
  void fail_write(std::string cause);
  // Every picture written so far, oldest first.
  std::vector<RecordedImage> images() const;
  // How many times the clipboard was opened.
  int opens() const;
};

}  // namespace testing

}  // namespace platform::desktop
