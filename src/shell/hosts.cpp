#include "shell/hosts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <mutex>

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

// Writes whole protocol lines to one file descriptor, one line at a time.
class LineOut {
 public:
  explicit LineOut(int fd) : fd_(fd) {}
  // Answers 0, or the errno of a failed write.
  int line(std::string s) {
    s.push_back('\n');
    std::lock_guard<std::mutex> lock(m_);
    return platform::fs::write_all(fd_, s);
  }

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
  if (!dispatch(std::move(inv))) {
    const std::string hint = unknown_command_hint(name);
    if (display != nullptr)
      display->line(hint);
    else
      std::cerr << hint + '\n' << std::flush;  // one write: other threads write lines too
    done.send(Answer{false, not_found_text(name)});
  }

  Answer a = done.wait();
  if (!a.ok) invoke_error(display, a.body);
  invoke_answer(display, a.body, true);
}

LineServer::LineServer(Host& host, Write write, Dispatch dispatch)
    : host_(host), write_(std::move(write)), dispatch_(std::move(dispatch)) {}

void LineServer::handle(const std::string& line) {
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
    write_(s + "}");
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
  inv.app = AppHandle(&host_);
  inv.channel = [this, id_json](std::string_view key) {
    std::string k(key);
    return Channel(
        [this, id_json, k](const std::string& msg) { return delivered(write_(channel_line(id_json, k, msg))); });
  };
  {
    std::lock_guard<std::mutex> lock(pending_m_);
    ++pending_;
  }
  inv.respond = [this, id_json](Answer a) {
    // Made at its final size (with room for the line end) and handed on: a
    // listing's answer runs to megabytes, and each copy of it costs.
    std::string s;
    s.reserve(id_json.size() + a.body.size() + 16);
    s.append("{\"id\":").append(id_json).append(a.ok ? ",\"ok\":" : ",\"error\":");
    if (a.ok)
      s += a.body;
    else
      json::write_string(s, a.body);
    s += '}';
    write_(std::move(s));
    std::lock_guard<std::mutex> lock(pending_m_);
    --pending_;
    pending_cv_.notify_all();
  };
  std::string name = inv.name;
  auto respond = inv.respond;
  if (!dispatch_(std::move(inv))) respond(Answer{false, not_found_text(name)});
}

void LineServer::wait_idle() {
  std::unique_lock<std::mutex> lock(pending_m_);
  pending_cv_.wait(lock, [&] { return pending_ == 0; });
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
  static LineServer* server = new LineServer(*host, [](std::string line) { return out->line(std::move(line)); });

  std::string line;
  while (std::getline(std::cin, line)) server->handle(line);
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
