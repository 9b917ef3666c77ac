#pragma once
// The command-line hosts: one call (`invoke`), the line bridge (`serve
// --stdio`) and the command listing.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "shell/command_table.h"
#include "shell/host.h"

namespace shell::hosts {

// The line bridge's handling of request lines, apart from where the lines
// come from and where the protocol lines go. A malformed request is answered
// at once; the others are dispatched and answered when their call finishes,
// so every non-blank line gets exactly one answer line, also when memory
// runs out on the way (the answer is then an error made beforehand, or, for
// a line that could not even be read, one made without allocating under
// the id found in the line's text).
class LineServer {
 public:
  // Writes one whole protocol line (without its line break), given as the
  // parts that follow one another in it, so that a large answer is written
  // from where it was made instead of being copied into a line first;
  // answers 0, or the errno of a failed write. Called from any thread; must
  // not throw.
  using Write = std::function<int(std::span<const std::string_view> parts)>;
  using Dispatch = std::function<bool(Invocation)>;

  LineServer(Host& host, Write write, Dispatch dispatch = shell::dispatch);

  // Parses and dispatches one request line.
  void handle(std::string_view line) noexcept;
  // Answers a request line that could not be read for want of memory, of
  // which `start` is what was read: under the id found there, if any.
  void refuse(std::string_view start) noexcept;
  // Waits until every dispatched call has been answered.
  void wait_idle();

 private:
  struct Pending;
  void serve(std::string_view line);
  void answered();
  int write_one(std::string_view line) { return write_(std::span<const std::string_view>(&line, 1)); }

  Host& host_;
  Write write_;
  Dispatch dispatch_;
  std::mutex pending_m_;
  std::condition_variable pending_cv_;
  std::size_t pending_ = 0;
};

// The JSON text of the top-level "id" member of a request line, read
// without allocating: a number, a string without escapes, true, false or
// null; "null" when there is none or it is anything else.
std::string_view raw_request_id(std::string_view line) noexcept;

// Serves the request lines read from `fd` until it ends.
void serve_lines(int fd, LineServer& server);

// How `invoke` writes the call's events and channel messages on standard
// error: as a status line when standard error is a terminal and as protocol
// lines otherwise (Auto), or always as protocol lines (Json).
enum class EventOutput { Auto, Json };

// Runs the setup hook, makes one call and ends the process: the answer's
// compact JSON (exit 0) or the error text as a JSON string (exit 1) on
// standard output; events and channel messages on standard error. A name
// that is no command also gets, on standard error, the nearest known names.
[[noreturn]] void run_invoke(const std::string& name, const std::string& args_text,
                             EventOutput events = EventOutput::Auto);

// Serves one JSON request per line on standard input until it closes.
int run_stdio();

// Lists the registered commands: one "NAME MODE" line each, followed by one
// indented "KEY: TYPE" line per argument the caller passes.
int list_commands();

}  // namespace shell::hosts
