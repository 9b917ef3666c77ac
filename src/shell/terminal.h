#pragma once
// What `vorelle invoke` shows a person at a terminal while a call runs: the
// call's progress events read as one status line that updates in place
// (stage, n of N, pages per second when the events tell pages, time left),
// the other lines of standard error printed above it, and a summary line
// when the call ends. Programs that read standard error through a pipe or a
// file never see this: they get the protocol lines.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace shell::terminal {

using Clock = std::chrono::steady_clock;

// "m:ss", or "h:mm:ss" from one hour on; parts of a second are dropped.
std::string format_duration(Clock::duration d);

// `text` as one terminal line of at most `columns` columns: control
// characters become spaces, and the text is cut at a character boundary. A
// character outside ASCII counts as two columns (wide scripts take two), so
// the line never wraps, which would break its update in place.
std::string fit_to_columns(std::string_view text, std::size_t columns);

// Reads progress events and says where a call stands. Times are given by
// the caller, so the rules can be followed with any clock.
class ProgressTracker {
 public:
  explicit ProgressTracker(Clock::time_point started) : started_(started) {}

  // Takes one event. Progress events carry a JSON object with a stage
  // ("stage", or "phase") or a message, and counters ("current" of "total",
  // or "page" of "pageTotal"); false for any other event, which the caller
  // shows as it is.
  bool take(std::string_view payload_json, Clock::time_point now);

  // Whether any progress event was taken.
  bool any() const { return any_; }

  // The status line: stage, n of N, pages per second, time left and the
  // event's message, each when known, cut to `columns`.
  std::string status(Clock::time_point now, std::size_t columns) const;

  // The line that ends the display: the command, how it ended, its time,
  // where the progress stood and the pages read with their rate.
  std::string summary(std::string_view command, bool ok, Clock::time_point now) const;

 private:
  std::optional<double> pages_per_second(Clock::time_point now) const;
  std::optional<Clock::duration> time_left(Clock::time_point now) const;

  Clock::time_point started_;
  bool any_ = false;
  std::string stage_;
  std::string message_;
  std::optional<std::uint64_t> current_, total_;

  // Pages read so far: named by the import's "(N pages)" messages, or the
  // page counter of events that count pages.
  std::uint64_t pages_ = 0;
  std::uint64_t counted_pages_ = 0;  // the part of pages_ that came from a page counter

  // The time left follows one series of counters: the first that starts at
  // 1, with its total. Events of a nested step (the embedding's texts inside
  // an import's PDFs) count other things and are left out: another total,
  // or a counter that jumps ahead.
  std::optional<std::uint64_t> series_total_;
  std::uint64_t series_last_ = 0;
  std::uint64_t series_done_ = 0;
  Clock::time_point series_started_{};
};

// Shows a call's progress on the terminal behind standard error.
//
// While it runs, standard error (descriptor 2) is a pipe that a relay thread
// reads: each line written there, from any thread or child process, is
// printed above the status line, so log lines and the status line never
// mix. finish() puts the terminal back.
class StatusDisplay {
 public:
  // Starts the display when standard error is a terminal; nullptr when it
  // is not, or when the relay cannot be set up (the caller then writes the
  // protocol lines as usual).
  static std::unique_ptr<StatusDisplay> start(std::string command);
  ~StatusDisplay();
  StatusDisplay(const StatusDisplay&) = delete;
  StatusDisplay& operator=(const StatusDisplay&) = delete;

  // An event of the call: a progress event updates the status line; any
  // other is printed as its protocol line.
  void event(const std::string& payload_json, const std::string& protocol_line);

  // Prints a whole line above the status line.
  void line(std::string_view text);

  // Relays what is left, gives standard error back to the terminal, clears
  // the status line and, when progress was shown, writes the summary line.
  // A second call does nothing.
  void finish(bool ok);

 private:
  StatusDisplay(std::string command, int tty_fd, int pipe_read, int wake_read, int wake_write);
  void relay();
  void relay_bytes(std::string_view bytes);
  // Writes lines above the status line and redraws it; mutex_ held.
  void print_locked(std::string_view lines);
  void redraw_locked();
  std::size_t columns() const;

  std::string command_;
  int tty_fd_;
  int pipe_read_;
  int wake_read_;
  int wake_write_;
  std::thread relay_thread_;
  std::mutex mutex_;
  ProgressTracker tracker_;
  std::string pending_;  // the start of a line not yet ended
  bool finished_ = false;
};

}  // namespace shell::terminal
