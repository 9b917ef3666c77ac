/*
 * Keeps one status line at the bottom of a terminal while everything else written to standard
 * error scrolls above it. Starting the display replaces descriptor 2 with a pipe; a relay thread
 * reads that pipe and prints whole lines through the saved terminal descriptor. Event payloads go
 * to the tracker, which turns them into stage, counter, page rate and time left, and the line is
 * then redrawn. The relay thread and callers of the display share the tracker, the held partial
 * line and the terminal under one mutex. Finishing gives descriptor 2 back to the terminal, drains
 * the pipe, joins the thread and leaves a summary line.
 */
#include "shell/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/fs.h"
#include "platform/json.h"
#include "platform/runtime.h"

namespace shell::terminal {

namespace json = platform::json;

namespace {

// Moves the cursor to the start of the line and erases the line.
constexpr std::string_view kClearLine = "\r\x1b[K";
constexpr std::size_t kDefaultColumns = 80;

// A negative, fractional or non-numeric value counts as absent, so the counters can stay unsigned.
std::optional<std::uint64_t> count_of(const json::Value* v) {
  if (v == nullptr) return std::nullopt;
  if (v->kind() == json::Value::Kind::UInt) return v->as_uint();
  if (v->kind() == json::Value::Kind::Int && v->as_int() >= 0) return static_cast<std::uint64_t>(v->as_int());
  return std::nullopt;
}

// The result points into the JSON value, so it must be copied before the parsed document goes
// away.
const std::string* text_of(const json::Value* v) { return v != nullptr && v->is_string() ? &v->as_string() : nullptr; }

// The N of a message that ends in " (N pages)", as the import's "Text
// extracted from PDF i/n: NAME (N pages)" does.
std::optional<std::uint64_t> pages_named_in(std::string_view message) {
  constexpr std::string_view kTail = " pages)";
  if (message.size() < kTail.size() || message.substr(message.size() - kTail.size()) != kTail) return std::nullopt;
  std::string_view head = message.substr(0, message.size() - kTail.size());
  std::size_t digits = 0;
  while (digits < head.size() && head[head.size() - 1 - digits] >= '0' && head[head.size() - 1 - digits] <= '9')
    ++digits;
  // At most nine digits are taken, so the sum below cannot overflow. The test for a head made only
  // of digits must come before the look at the character in front of them. "a.pdf (12 pages)"
  // leaves the head "a.pdf (12", two digits after a "(", and gives 12.
  if (digits == 0 || digits > 9 || digits == head.size() || head[head.size() - 1 - digits] != '(') return std::nullopt;
  std::uint64_t n = 0;
  for (char c : head.substr(head.size() - digits)) n = n * 10 + static_cast<std::uint64_t>(c - '0');
  return n;
}

// One decimal below 100, none from there on: 12.34 becomes "12.3" and 250.4 becomes "250".
std::string rate_text(double per_second) {
  char buf[32];
  std::snprintf(buf, sizeof buf, per_second < 100 ? "%.1f" : "%.0f", per_second);
  return buf;
}

double seconds_of(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The bytes of the UTF-8 sequence that starts with `lead`; 1 for a byte
// that starts none.
std::size_t sequence_length(unsigned char lead) {
  // Continuation bytes, and C0 and C1, which could only start overlong forms, count as single
  // bytes. Only the lead is examined; the bytes after it are not checked.
  if (lead < 0xC2) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF5) return 4;
  return 1;
}

void append_field(std::string& line, std::string_view field) {
  if (field.empty()) return;
  if (!line.empty()) line += "  ";
  line += field;
}

}  // namespace

// Fractions of a second are dropped and a negative duration shows as 0:00. 65 s gives "1:05" and
// 3725 s gives "1:02:05".
std::string format_duration(Clock::duration d) {
  auto total = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  if (total < 0) total = 0;
  const long long h = total / 3600, m = total / 60 % 60, s = total % 60;
  char buf[48];
  if (h > 0)
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", h, m, s);
  else
    std::snprintf(buf, sizeof buf, "%lld:%02lld", m, s);
  return buf;
}

// Cuts at the first character that would pass the limit, so no sequence is split. Each non-ASCII
// character is counted as two columns, whatever its real width: the result may come out shorter
// than the row but does not wrap because of a wide character.
std::string fit_to_columns(std::string_view text, std::size_t columns) {
  std::string out;
  std::size_t used = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t len = sequence_length(lead);
    // A sequence cut off by the end of the text is taken byte by byte, each byte becoming "?".
    if (i + len > text.size()) len = 1;
    const std::size_t width = lead < 0x80 ? 1 : 2;
    if (used + width > columns) break;
    // A line break or escape character inside a message would move the cursor off the status row,
    // so it becomes a space.
    if (lead < 0x20 || lead == 0x7F) {
      out += ' ';
    } else if (len == 1 && lead >= 0x80) {
      out += '?';  // a byte that is no character of its own
    } else {
      out.append(text.substr(i, len));
    }
    used += width;
    i += len;
  }
  return out;
}

// ------------------------------------------------------------ the tracker

bool ProgressTracker::take(std::string_view payload_json, Clock::time_point now) {
  auto parsed = json::parse(payload_json);
  if (!parsed || !parsed->is_object()) return false;
  const json::Value& p = *parsed;
  const std::string* stage = text_of(p.find("stage"));
  if (stage == nullptr) stage = text_of(p.find("phase"));
  const std::string* message = text_of(p.find("message"));
  // Refused payloads leave by here or above, before any field changes, so the last status stays as
  // it was.
  if (stage == nullptr && message == nullptr) return false;

  any_ = true;
  // Each accepted payload replaces the whole status; a field it lacks is cleared, not carried over
  // from the previous one.
  stage_ = stage ? *stage : std::string();
  message_ = message ? *message : std::string();
  current_ = count_of(p.find("current"));
  total_ = count_of(p.find("total"));
  const bool counts_pages = p.find("page") != nullptr || p.find("pageTotal") != nullptr;
  if (counts_pages) {
    current_ = count_of(p.find("page"));
    total_ = count_of(p.find("pageTotal"));
  }

  // Only the advance past the highest page seen is added: pages 3, 3, 5 add 3, 0 and 2.
  if (counts_pages && current_ && *current_ > counted_pages_) {
    pages_ += *current_ - counted_pages_;
    counted_pages_ = *current_;
  }
  if (auto named = pages_named_in(message_)) pages_ += *named;

  if (stage_ == "complete" && series_total_) series_done_ = *series_total_;  // the import's last stage
  if (current_ && total_) {
    // The first counter that stands at 1 opens the series on which the time estimate rests. Later
    // counters move it only with the same total and a step of at most one, so a counter with
    // another total does not disturb the estimate.
    if (!series_total_ && *current_ == 1) {
      series_total_ = *total_;
      series_started_ = now;
    }
    if (series_total_ && *total_ == *series_total_ && *current_ >= series_last_ && *current_ <= series_last_ + 1) {
      series_last_ = *current_;
      // The counter names the one being worked on: those before it are done.
      if (*current_ > 0 && *current_ - 1 > series_done_) series_done_ = *current_ - 1;
    }
  }
  return true;
}

std::optional<double> ProgressTracker::pages_per_second(Clock::time_point now) const {
  const double seconds = seconds_of(now - started_);
  if (pages_ == 0 || seconds <= 0) return std::nullopt;
  return static_cast<double>(pages_) / seconds;
}

// Assumes the remaining units take the average time of the finished ones: 2 of 5 done in 60 s is
// 30 s each, so 90 s are left. There is no estimate before the first unit is done or after the
// last.
std::optional<Clock::duration> ProgressTracker::time_left(Clock::time_point now) const {
  if (!series_total_ || series_done_ == 0 || series_done_ >= *series_total_) return std::nullopt;
  const auto spent = now - series_started_;
  if (spent <= Clock::duration::zero()) return std::nullopt;
  const double per_unit = seconds_of(spent) / static_cast<double>(series_done_);
  const double left = per_unit * static_cast<double>(*series_total_ - series_done_);
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(left));
}

std::string ProgressTracker::status(Clock::time_point now, std::size_t columns) const {
  std::string line;
  append_field(line, stage_);
  if (current_ && total_) append_field(line, std::to_string(*current_) + " of " + std::to_string(*total_));
  if (auto rate = pages_per_second(now)) append_field(line, rate_text(*rate) + " pages/s");
  if (auto left = time_left(now)) append_field(line, format_duration(*left) + " left");
  append_field(line, message_);
  return fit_to_columns(line, columns);
}

std::string ProgressTracker::summary(std::string_view command, bool ok, Clock::time_point now) const {
  std::string line(command);
  line += ok ? ": done in " : ": failed after ";
  line += format_duration(now - started_);
  std::string where = stage_;
  if (current_ && total_) {
    if (!where.empty()) where += ' ';
    where += std::to_string(*current_) + " of " + std::to_string(*total_);
  }
  if (!where.empty()) line += "; " + where;
  if (auto rate = pages_per_second(now))
    line += "; " + std::to_string(pages_) + " pages, " + rate_text(*rate) + " pages/s";
  // A line of its own that stays: it may wrap, but holds no control character.
  return fit_to_columns(line, line.size() * 2);
}

// ------------------------------------------------------------ the display

std::unique_ptr<StatusDisplay> StatusDisplay::start(std::string command) {
  if (!::isatty(STDERR_FILENO)) return nullptr;
  // Keeps the terminal reachable once descriptor 2 is the pipe; the copy is numbered 3 or higher,
  // clear of the standard descriptors.
  int tty = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (tty < 0) return nullptr;
  int relay[2], wake[2];
  if (::pipe2(relay, O_CLOEXEC) != 0) {
    ::close(tty);
    return nullptr;
  }
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    ::close(tty);
    ::close(relay[0]);
    ::close(relay[1]);
    return nullptr;
  }
  // Text still buffered goes to the terminal now, before descriptor 2 changes its target.
  std::fflush(stderr);
  // Child processes inherit descriptor 2 as the relay's pipe, so their lines
  // come above the status line too.
  if (::dup2(relay[1], STDERR_FILENO) < 0) {
    for (int fd : {tty, relay[0], relay[1], wake[0], wake[1]}) ::close(fd);
    return nullptr;
  }
  ::close(relay[1]);
  // The object owns these four descriptors from here on. The thread may keep the raw pointer
  // because returning the unique_ptr does not move the object, and the destructor joins the thread
  // before closing anything.
  std::unique_ptr<StatusDisplay> d(new StatusDisplay(std::move(command), tty, relay[0], wake[0], wake[1]));
  auto thread = platform::runtime::start_scoped_thread([raw = d.get()] { raw->relay(); });
  if (!thread) {
    ::dup2(tty, STDERR_FILENO);  // no relay: standard error is the terminal again
    return nullptr;              // the destructor closes the rest
  }
  d->relay_thread_ = std::move(*thread);
  return d;
}

StatusDisplay::StatusDisplay(std::string command, int tty_fd, int pipe_read, int wake_read, int wake_write)
    : command_(std::move(command)),
      tty_fd_(tty_fd),
      pipe_read_(pipe_read),
      wake_read_(wake_read),
      wake_write_(wake_write),
      tracker_(Clock::now()) {}

StatusDisplay::~StatusDisplay() {
  // A display dropped without being finished ends as failed.
  if (relay_thread_.joinable()) finish(false);
  for (int fd : {tty_fd_, pipe_read_, wake_read_, wake_write_}) ::close(fd);
}

std::size_t StatusDisplay::columns() const {
  winsize ws{};
  // One column is left free so that a full status line does not reach the right edge. A reported
  // width of 0 or 1 falls back to 79.
  if (::ioctl(tty_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1) return ws.ws_col - 1u;
  return kDefaultColumns - 1;
}

void StatusDisplay::redraw_locked() {
  std::string out(kClearLine);
  if (tracker_.any()) out += tracker_.status(Clock::now(), columns());
  (void)platform::fs::write_all(tty_fd_, out);
}

// The caller holds the mutex, and `lines` must end with a line break, or the status would be
// appended to its last line.
void StatusDisplay::print_locked(std::string_view lines) {
  std::string out(kClearLine);
  out += lines;
  if (tracker_.any()) out += tracker_.status(Clock::now(), columns());
  (void)platform::fs::write_all(tty_fd_, out);
}

void StatusDisplay::event(const std::string& payload_json, const std::string& protocol_line) {
  std::lock_guard lock(mutex_);
  if (finished_) {
    (void)platform::fs::write_all(tty_fd_, protocol_line + "\n");
    return;
  }
  // A payload the tracker understands only changes the status line; its protocol line is printed
  // only when the payload is refused.
  if (tracker_.take(payload_json, Clock::now())) {
    redraw_locked();
  } else {
    print_locked(protocol_line + "\n");
  }
}

void StatusDisplay::line(std::string_view text) {
  std::lock_guard lock(mutex_);
  std::string whole(text);
  whole += '\n';
  if (finished_) {
    (void)platform::fs::write_all(tty_fd_, whole);
    return;
  }
  print_locked(whole);
}

void StatusDisplay::relay_bytes(std::string_view bytes) {
  // A writer that never ends its line is shown in pieces of this size.
  constexpr std::size_t kLongestHeldLine = 64 * 1024;
  std::lock_guard lock(mutex_);
  pending_.append(bytes);
  // Prints up to the last line break and holds the rest, since the next redraw would erase an
  // unfinished line. "ab\ncd" prints "ab" and keeps "cd" for the next read.
  std::size_t end = pending_.rfind('\n');
  if (end == std::string::npos) {
    if (pending_.size() < kLongestHeldLine) return;
    pending_ += '\n';
    end = pending_.size() - 1;
  }
  print_locked(std::string_view(pending_).substr(0, end + 1));
  pending_.erase(0, end + 1);
}

void StatusDisplay::relay() {
  char buf[4096];
  bool draining = false;
  for (;;) {
    if (!draining) {
      pollfd fds[2] = {{pipe_read_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
      int got = ::poll(fds, 2, -1);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return;
      if (fds[1].revents != 0) {
        // Asked to end: take what is already written, without waiting for
        // writers that may never close (a detached child's copy of the pipe).
        draining = true;
        ::fcntl(pipe_read_, F_SETFL, ::fcntl(pipe_read_, F_GETFL) | O_NONBLOCK);
      }
      // Any event on the pipe leads to a read, also a hang-up without data; that read then returns
      // 0 and ends the loop.
      if (!draining && fds[0].revents == 0) continue;
    }
    ssize_t n = ::read(pipe_read_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // While draining, EAGAIN means the pipe is empty, which ends the thread.
      if (n < 0 && errno == EAGAIN && !draining) continue;
      return;  // the end of every writer, or nothing more to take
    }
    relay_bytes(std::string_view(buf, static_cast<std::size_t>(n)));
  }
}

void StatusDisplay::finish(bool ok) {
  {
    // The lock is released before the join below: the relay needs the mutex to print what it
    // drains, so holding it would deadlock.
    std::lock_guard lock(mutex_);
    if (finished_) return;
  }
  std::fflush(stderr);
  // From here on what is written to descriptor 2 goes straight to the
  // terminal; the relay takes what the pipe already holds and ends.
  ::dup2(tty_fd_, STDERR_FILENO);
  char wake = 1;
  (void)!::write(wake_write_, &wake, 1);
  if (relay_thread_.joinable()) relay_thread_.join();

  std::lock_guard lock(mutex_);
  finished_ = true;
  std::string out(kClearLine);
  // The relay has ended, so no line break can still arrive for the held text; it is printed as a
  // line of its own above the summary.
  if (!pending_.empty()) out += pending_ + "\n";
  pending_.clear();
  if (tracker_.any()) out += tracker_.summary(command_, ok, Clock::now()) + "\n";
  (void)platform::fs::write_all(tty_fd_, out);
}

}  // namespace shell::terminal
