#pragma once
// Driving a browser that shows a PDF: bringing its window to the front and
// running its find-in-page for a text. The drivers run helper programs
// through a runner and wait through a sleeper, both replaceable in tests.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace pdf_viewer::automation {

struct ToolOutcome {
  int status = -1;  // the exit code; -1 when the program did not exit normally
  std::string stderr_text;
};

// Runs a helper program to its end; an error text when it cannot be started.
using ToolRunner = std::function<platform::Result<ToolOutcome>(const std::vector<std::string>& argv)>;
using Sleeper = std::function<void(std::chrono::milliseconds)>;

struct Automation {
  ToolRunner run;
  Sleeper sleep;
};

// What a search needs to know about the PDF just opened.
struct SearchRequest {
  std::string url;                 // as opened, with its page fragment
  std::string file_path;           // the PDF's path as the front end gave it
  std::string browser_executable;  // the browser that opened it
  std::string search_text;         // already trimmed, not empty
};

// Answers whether the search ran.
using InViewerSearch = std::function<bool(const SearchRequest&)>;

// Helper programs as child processes, output captured, killed at the limit.
ToolRunner process_runner(std::chrono::milliseconds limit);
Sleeper thread_sleeper();

// The search this system can run: the X11 driver when `xdotool` is on PATH
// and DISPLAY is set; none otherwise (a search then answers false).
std::optional<InViewerSearch> platform_in_viewer_search();

}  // namespace pdf_viewer::automation
