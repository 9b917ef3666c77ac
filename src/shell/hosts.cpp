#include "shell/hosts.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>

#include "platform/alloc_fault.h"
#include "platform/fs.h"
#include "platform/json.h"
#include "platform/runtime.h"
#include "shell/command_table.h"
#include "shell/context.h"
#include "shell/startup.h"
#include "shell/terminal.h"

namespace shell::hosts {

namespace json = platform::json;

namespace {

// Writes the parts of a line and a line break, retrying interrupted and
// partial writes, without allocating. Answers 0, or the errno of the failure.
int write_line(int fd, std::span<const std::string_view> line) {
  constexpr std::size_t kMaxParts = 7;
  if (line.size() > kMaxParts) return EINVAL;
  iovec parts[kMaxParts + 1];
  int left = 0;
  for (std::string_view p : line) parts[left++] = {const_cast<char*>(p.data()), p.size()};
  parts[left++] = {const_cast<char*>("\n"), 1};
  iovec* next = parts;
  while (left > 0) {
    const ssize_t n = ::writev(fd, next, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    auto done = static_cast<std::size_t>(n);
    while (left > 0 && done >= next->iov_len) {
      done -= next->iov_len;
      ++next;
      --left;
    }
    if (left > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + done;
      next->iov_len -= done;
    }
  }
  return 0;
}

// Writes whole protocol lines to one file descriptor, one line at a time.
class LineOut {
 public:
  explicit LineOut(int fd) : fd_(fd) {}
  // Answers 0, or the errno of a failed write.
  int line(std::span<const std::string_view> parts) {
    std::lock_guard<std::mutex> lock(m_);
    return write_line(fd_, parts);
  }
  int line(std::string_view s) { return line(std::span<const std::string_view>(&s, 1)); }

 private:
  int fd_;
  std::mutex m_;
};

std::string event_line(std::string_view event, const std::string& payload) {
  std::string s = "{\"event\":";
  json::write_string(s, event);
  s += ",\"payload\":";
  s += payload.empty() ? "null" : payload;
  s += '}';
  return s;
}

std::string channel_line(const std::string& id_json, std::string_view key, const std::string& msg) {
  std::string s = "{\"id\":" + id_json + ",\"channel\":";
  json::write_string(s, key);
  s += ",\"message\":";
  json::write_string(s, msg);
  s += '}';
  return s;
}

// The outcome of a channel message's write.
platform::Result<void> delivered(int write_errno) {
  if (write_errno == 0) return {};
  return platform::err(platform::fs::os_error_text(write_errno));
}

class LineHost : public Host {
 public:
  explicit LineHost(LineOut& events) : events_(events) {}
  void emit(std::string_view event, const std::string& payload_json) override {
    events_.line(event_line(event, payload_json));
  }
  std::optional<std::filesystem::path> app_data_dir() const override {
    auto dir = context::resolve_app_data_dir();
    if (!dir) return std::nullopt;
    return *dir;
  }
  std::optional<std::filesystem::path> resource_dir() const override {
    return context::resolve_resource_dir();
  }

 private:
  LineOut& events_;
};

// The host of one `invoke` call: its events go to the terminal's status
// line when there is one, else out as protocol lines.
class InvokeHost : public LineHost {
 public:
  InvokeHost(LineOut& events, terminal::StatusDisplay* display) : LineHost(events), display_(display) {}
  void emit(std::string_view event, const std::string& payload_json) override {
    if (display_ == nullptr) return LineHost::emit(event, payload_json);
    display_->event(payload_json, event_line(event, payload_json));
  }

 private:
  terminal::StatusDisplay* display_;
};

bool run_setup(Host& host) {
  auto r = startup::setup(host);
  if (!r) {
    std::cerr << "error while running the application: " << r.error() << "\n";
    return false;
  }
  return true;
}

[[noreturn]] void finish(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::cout.flush();
  std::cerr.flush();
  // Detached workers may still run: end without static destructors.
  std::_Exit(code);
}

// Writes the answer of an `invoke` call on standard output, after the
// terminal's summary line, and ends the process.
[[noreturn]] void invoke_answer(terminal::StatusDisplay* display, const std::string& out, bool ok) {
  if (display != nullptr) display->finish(ok);
  std::cout << out << "\n";
  finish(ok ? 0 : 1);
}

[[noreturn]] void invoke_error(terminal::StatusDisplay* display, const std::string& text) {
  std::string out;
  json::write_string(out, text);
  invoke_answer(display, out, false);
}

// The line that follows "Command NAME not found" on standard error.
std::string unknown_command_hint(std::string_view name) {
  for (const CommandSpec& row : catalogue()) {
    if (row.name == name) return "vorelle: " + std::string(name) + " is not built yet";
  }
  std::string hint = "vorelle: no command named " + platform::fs::debug_quote(name);
  const std::vector<std::string_view> near = nearest_commands(name);
  if (near.empty()) return hint + "; `vorelle commands` lists them";
  hint += "; did you mean ";
  for (std::size_t i = 0; i < near.size(); ++i) {
    if (i > 0) hint += i + 1 == near.size() ? " or " : ", ";
    hint += near[i];
  }
  return hint + "?";
}

}  // namespace

void run_invoke(const std::string& name, const std::string& args_text, EventOutput events) {
  static LineOut err_out(STDERR_FILENO);
  // Lives until the process ends: calls may still send from other threads.
  static terminal::StatusDisplay* display =
      events == EventOutput::Auto ? terminal::StatusDisplay::start(name).release() : nullptr;
  static InvokeHost host(err_out, display);
  if (!run_setup(host)) {
    if (display != nullptr) display->finish(false);
    finish(1);
  }

  std::string text = args_text.empty() ? "{}" : args_text;
  if (!text.empty() && text[0] == '@') {
    // Arguments may carry whole files as base64; the limit only stops a
    // device or a FIFO from being read without end.
    constexpr std::uint64_t kMaxArgumentsBytes = 1024ull * 1024 * 1024;
    auto read = platform::fs::read_regular_file(text.substr(1), kMaxArgumentsBytes);
    if (!read) invoke_error(display, "Failed to read arguments file: " + text.substr(1) + ": " + read.error());
    text = std::move(*read);
  }
  auto args = json::parse(text);
  if (!args) invoke_error(display, "Invalid arguments JSON: " + args.error());

  platform::runtime::OneShot<Answer> done;
  Invocation inv;
  inv.name = name;
  inv.args = std::move(args).value();
  inv.app = AppHandle(&host);
  inv.channel = [](std::string_view key) {
    std::string k(key);
    return Channel([k](const std::string& msg) {
      if (display == nullptr) return delivered(err_out.line(channel_line("0", k, msg)));
      display->line(channel_line("0", k, msg));
      return delivered(0);
    });
  };
  inv.respond = [done](Answer a) { done.send(std::move(a)); };
  Answer lost{false, detail::internal_failure(name, platform::runtime::kOutOfMemoryText)};
  bool found = true;
  try {
    found = dispatch(std::move(inv));
  } catch (...) {
    // The call never started: it is answered with the text made for it.
    done.send(std::move(lost));
  }
  if (!found) {
    const std::string hint = unknown_command_hint(name);
    if (display != nullptr)
      display->line(hint);
    else
      std::cerr << hint + '\n' << std::flush;  // one write: other threads write lines too
    done.send(Answer{false, not_found_text(name)});
  }

  Answer a = done.take();
  if (!a.ok) invoke_error(display, a.body);
  invoke_answer(display, a.body, true);
}

// One dispatched request until it is answered.
struct LineServer::Pending {
  std::string id_json;
  // The whole answer line for when the real one cannot be made for want of
  // memory, made before the call runs.
  std::string lost_line;
  std::atomic<bool> answered{false};
};

LineServer::LineServer(Host& host, Write write, Dispatch dispatch)
    : host_(host), write_(std::move(write)), dispatch_(std::move(dispatch)) {}

void LineServer::handle(std::string_view line) noexcept {
  try {
    serve(line);
  } catch (...) {
    // Memory ran out before the request was on its way.
    refuse(line);
  }
}

void LineServer::serve(std::string_view line) {
  if (line.find_first_not_of(" \t\r") == std::string::npos) return;
  auto req = json::parse(line);
  std::string id_json = "null";
  if (req && req->is_object()) {
    if (const json::Value* id = req->find("id")) id_json = json::to_compact(*id);
  } else if (!req) {
    // A refused request is still answered under its id when that can be
    // read, or its caller would wait for ever.
    if (auto id = json::member_of_faulty_object(line, "id")) id_json = json::to_compact(*id);
  }
  auto reject = [&](const std::string& text) {
    std::string s = "{\"id\":" + id_json + ",\"error\":";
    json::write_string(s, text);
    s += '}';
    write_one(s);
  };
  if (!req || !req->is_object()) {
    reject(req ? std::string("request must be a JSON object") : "Invalid request JSON: " + req.error());
    return;
  }
  const json::Value* cmd = req->find("cmd");
  if (cmd == nullptr || !cmd->is_string()) {
    reject("request has no command name (\"cmd\")");
    return;
  }
  Invocation inv;
  inv.name = cmd->as_string();
  // "bytes" instead of "args" marks a raw bytes payload.
  if (req->find("bytes") != nullptr && req->find("args") == nullptr) {
    inv.args.reset();
  } else if (const json::Value* a = req->find("args")) {
    inv.args = *a;
  } else {
    inv.args = json::Value::object();
  }
  auto pending = std::make_shared<Pending>();
  pending->id_json = id_json;
  pending->lost_line = "{\"id\":" + id_json + ",\"error\":";
  json::write_string(pending->lost_line, detail::internal_failure(inv.name, platform::runtime::kOutOfMemoryText));
  pending->lost_line += '}';
  inv.app = AppHandle(&host_);
  inv.channel = [this, id_json](std::string_view key) {
    std::string k(key);
    return Channel(
        [this, id_json, k](const std::string& msg) { return delivered(write_one(channel_line(id_json, k, msg))); });
  };
  inv.respond = [this, pending](Answer a) {
    if (pending->answered.exchange(true)) return;
    try {
      std::string head = "{\"id\":" + pending->id_json + (a.ok ? ",\"ok\":" : ",\"error\":");
      if (a.ok) {
        // An answer of many megabytes goes out from where it was made, not
        // copied into a line of its own first.
        const std::string_view parts[] = {head, a.body, "}"};
        write_(parts);
      } else {
        json::write_string(head, a.body);
        head += '}';
        write_one(head);
      }
    } catch (...) {
      write_one(pending->lost_line);
    }
    answered();
  };
  std::string name = inv.name;
  auto respond = inv.respond;
  {
    std::lock_guard<std::mutex> lock(pending_m_);
    ++pending_;
  }
  try {
    if (!dispatch_(std::move(inv))) respond(Answer{false, not_found_text(name)});
  } catch (...) {
    // The call never started (a dispatch that throws runs nothing): it is
    // answered with the text made for it.
    if (!pending->answered.exchange(true)) {
      write_one(pending->lost_line);
      answered();
    }
  }
}

void LineServer::answered() {
  std::lock_guard<std::mutex> lock(pending_m_);
  --pending_;
  pending_cv_.notify_all();
}

void LineServer::refuse(std::string_view start) noexcept {
  static constexpr std::string_view kHead = "{\"id\":";
  static constexpr std::string_view kTail = ",\"error\":\"request could not be read: std::bad_alloc\"}";
  const std::string_view id = raw_request_id(start);
  char line[512];
  if (kHead.size() + id.size() + kTail.size() > sizeof line) return;
  std::size_t n = 0;
  for (std::string_view part : {kHead, id, kTail}) {
    std::memcpy(line + n, part.data(), part.size());
    n += part.size();
  }
  try {
    write_one(std::string_view(line, n));
  } catch (...) {
    // The writer was not to throw; nothing else can be said.
  }
}

void LineServer::wait_idle() {
  std::unique_lock<std::mutex> lock(pending_m_);
  pending_cv_.wait(lock, [&] { return pending_ == 0; });
}

namespace {

// The length of the JSON number at the start of `s`, or 0.
std::size_t json_number_length(std::string_view s) {
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - from;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (digits() == 0) {
    return 0;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (digits() == 0) return 0;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return 0;
  }
  return i;
}

}  // namespace

std::string_view raw_request_id(std::string_view line) noexcept {
  constexpr std::string_view kNone = "null";
  constexpr std::size_t kLongest = 256;
  // Walks the top-level object's members: depth counts brackets outside
  // strings; a key is a string at depth 1 followed by a colon.
  int depth = 0;
  std::size_t i = 0;
  auto skip_space = [&] {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n')) ++i;
  };
  // The end of the string starting at `from` (its closing quote + 1), or
  // npos; `plain` tells whether it holds printable ASCII alone, no escape.
  auto string_end = [&](std::size_t from, bool* plain) {
    *plain = true;
    for (std::size_t j = from + 1; j < line.size(); ++j) {
      const auto c = static_cast<unsigned char>(line[j]);
      if (c == '"') return j + 1;
      if (c == '\\') {
        *plain = false;
        ++j;
      } else if (c < 0x20 || c > 0x7E) {
        *plain = false;
      }
    }
    return std::string_view::npos;
  };
  skip_space();
  if (i >= line.size() || line[i] != '{') return kNone;
  while (i < line.size()) {
    const char c = line[i];
    if (c == '"') {
      bool plain = false;
      const std::size_t end = string_end(i, &plain);
      if (end == std::string_view::npos) return kNone;
      const bool is_id_key = depth == 1 && line.substr(i, end - i) == "\"id\"";
      i = end;
      if (!is_id_key) continue;
      skip_space();
      if (i >= line.size() || line[i] != ':') continue;
      ++i;
      skip_space();
      const std::string_view rest = line.substr(i);
      std::size_t length = 0;
      if (!rest.empty() && rest[0] == '"') {
        bool plain_value = false;
        const std::size_t value_end = string_end(i, &plain_value);
        if (value_end == std::string_view::npos || !plain_value) return kNone;
        length = value_end - i;
      } else if (rest.starts_with("true") || rest.starts_with("null")) {
        length = 4;
      } else if (rest.starts_with("false")) {
        length = 5;
      } else {
        length = json_number_length(rest);
      }
      if (length == 0 || length > kLongest) return kNone;
      // What follows must end the value, or the line was cut right after it.
      const std::string_view after = rest.substr(length);
      const std::size_t next = after.find_first_not_of(" \t\r\n");
      if (next != std::string_view::npos && after[next] != ',' && after[next] != '}') return kNone;
      return rest.substr(0, length);
    }
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') {
      if (--depth == 0) return kNone;
    }
    ++i;
  }
  return kNone;
}

void serve_lines(int fd, LineServer& server) {
  // A line longer than this keeps no buffer of its size between lines.
  constexpr std::size_t kKeptCapacity = std::size_t{1} << 20;
  // What is kept of a line that could not be held, for its id.
  constexpr std::size_t kHeadBytes = 4096;
  std::string line;
  bool dropping = false;  // the rest of a line that could not be held is skipped
  char head[kHeadBytes];
  std::size_t head_length = 0;
  auto keep_head = [&](std::string_view more) {
    const std::size_t n = std::min(more.size(), kHeadBytes - head_length);
    std::memcpy(head + head_length, more.data(), n);
    head_length += n;
  };
  auto finish_line = [&] {
    {
      // A test switch may take the memory away while this line is served.
      platform::alloc_fault::AtPoint fault("request-reader");
      if (dropping) {
        server.refuse(std::string_view(head, head_length));
      } else {
        server.handle(line);
      }
    }
    line.clear();
    if (line.capacity() > kKeptCapacity) std::string().swap(line);
    dropping = false;
    head_length = 0;
  };
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    std::string_view chunk(buffer, static_cast<std::size_t>(got));
    while (!chunk.empty()) {
      const std::size_t nl = chunk.find('\n');
      const std::string_view piece = chunk.substr(0, nl);
      if (dropping) {
        keep_head(piece);
      } else {
        try {
          line.append(piece);
        } catch (...) {
          // No memory to hold the line: it is answered once it has ended.
          keep_head(line);
          keep_head(piece);
          std::string().swap(line);
          dropping = true;
        }
      }
      if (nl == std::string_view::npos) break;
      chunk.remove_prefix(nl + 1);
      finish_line();
    }
  }
  if (!line.empty() || dropping) finish_line();
}

int run_stdio() {
  // The protocol owns standard output; anything else that would write there
  // goes to standard error. The protocol's own copy is close-on-exec, so a
  // child process can never write into the protocol stream.
  int proto_fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (proto_fd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::cerr << "serve: cannot take over standard output\n";
    return 1;
  }
  // Calls may still run on other threads when the process ends: these live
  // as long as the process.
  static LineOut* out = new LineOut(proto_fd);
  static LineHost* host = new LineHost(*out);
  if (!run_setup(*host)) return 1;
  static LineServer* server = new LineServer(*host, [](std::span<const std::string_view> parts) { return out->line(parts); });

  serve_lines(STDIN_FILENO, *server);
  // Standard input closed: answer what is still running, then end.
  server->wait_idle();
  finish(0);
}

int list_commands() {
  std::string out;
  for (const CommandSpec& cmd : catalogue()) {
    if (cmd.invoke == nullptr) continue;
    out.append(cmd.name).append(cmd.mode == Mode::Main ? " main\n" : " task\n");
    for (const ArgSpec& arg : cmd.args) {
      if (arg.key.empty()) continue;  // the application handle: not the caller's to pass
      out.append("    ").append(arg.key).append(": ").append(arg.type).append("\n");
    }
  }
  std::cout << out;
  return 0;
}

}  // namespace shell::hosts
