#pragma once
// The desktop session's services: the clipboard, and handing a web address or
// a folder to the desktop's default application.
//
// On Linux the clipboard is written by the session's own tool, chosen anew on
// every open: `wl-copy` when WAYLAND_DISPLAY is set and `wl-copy` is on PATH,
// else `xclip` when DISPLAY is set and `xclip` is on PATH. The tool gets its
// payload on standard input and is started from an argument vector, never
// through a shell. Addresses and folders go to `xdg-open` as its one
// argument; it is not waited for. Tests replace the clipboard and the opener
// with recording fakes.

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

// The type text is written as through wl-copy (xclip takes text when given no type).
inline constexpr const char* kWlCopyTextType = "text/plain;charset=utf-8";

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
  // Replaces the clipboard's contents by `text` (UTF-8), unchanged. The error
  // is the cause alone.
  virtual Result<void> set_text(std::string_view text) = 0;
};

// Opens the system clipboard; the error is the cause alone (kNoClipboardTool
// when no tool is usable).
Result<std::unique_ptr<Clipboard>> open_clipboard();

// ------------------------------------------------------------ the opener

// Hands a web address to the desktop's default browser. Success means only
// that the opener started; the error is why it could not be (the system's
// cause, e.g. "No such file or directory (os error 2)").
Result<void> open_url(const std::string& url);

// Shows a folder in the desktop's file manager; as open_url. The folder is
// handed over as an absolute path, so that no name is read as an option.
Result<void> open_folder(const std::filesystem::path& folder);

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
  // Every text written so far, oldest first.
  std::vector<std::string> texts() const;
  // How many times the clipboard was opened.
  int opens() const;
};

enum class OpenedKind { Url, Folder };

struct Opened {
  OpenedKind kind;
  std::string target;  // the address, or the folder's path as handed over
};

// While alive, open_url and open_folder record what they are given instead
// of starting the opener; `fail` makes them fail with that cause.
class ScopedFakeOpener {
 public:
  ScopedFakeOpener();
  ~ScopedFakeOpener();
  ScopedFakeOpener(const ScopedFakeOpener&) = delete;
  ScopedFakeOpener& operator=(const ScopedFakeOpener&) = delete;

  void fail(std::string cause);
  std::vector<Opened> opened() const;
};

}  // namespace testing

}  // namespace platform::desktop
