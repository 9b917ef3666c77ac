/*
 * Supplies the real process launching, sleeping and platform check behind the viewer's search. A
 * search driver is offered only when both a display and the helper program are present, and each
 * search then gets its own runner, whose limit applies to each program run and not to the search
 * as a whole.
 */
#include "pdf_viewer/automation.h"

#include <cstdlib>
#include <thread>

#include "pdf_viewer/xdotool.h"
#include "platform/process.h"

namespace pdf_viewer::automation {

ToolRunner process_runner(std::chrono::milliseconds limit) {
  return [limit](const std::vector<std::string>& argv) -> platform::Result<ToolOutcome> {
    platform::process::Command cmd;
    cmd.argv = argv;
    cmd.stdout_mode = platform::process::Output::Capture;
    cmd.stderr_mode = platform::process::Output::Capture;
    auto done = platform::process::run(cmd, limit);
    if (!done) return done.take_error();
    ToolOutcome out;
    // A kill at the limit or a death by signal becomes -1, so a caller testing for 0 sees both as
    // failures.
    out.status = done->killed || done->status.signal != 0 ? -1 : done->status.code;
    out.stderr_text = std::move(done->stderr_text);
    return out;
  };
}

Sleeper thread_sleeper() {
  return [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

std::optional<InViewerSearch> platform_in_viewer_search() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return std::nullopt;
  if (!platform::process::find_in_path("xdotool")) return std::nullopt;
  return InViewerSearch([](const SearchRequest& r) {
    // A stuck helper must not hold the open for long; each step is quick.
    return xdotool::perform_in_viewer_search(r, Automation{process_runner(std::chrono::seconds(10)), thread_sleeper()});
  });
}

}  // namespace pdf_viewer::automation
