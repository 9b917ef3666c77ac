#include "shell/command_table.h"

#include <array>
#include <cstring>

#include "platform/runtime.h"

namespace shell {

namespace detail {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view cause) {
  std::string s = "invalid args `";
  s.append(key).append("` for command `").append(command).append("`: ").append(cause);
  return s;
}

std::string missing_key(std::string_view key, std::string_view command) {
  std::string s = "command ";
  s.append(command).append(" missing required key ").append(key);
  return s;
}

std::string bytes_payload(std::string_view key, std::string_view command) {
  std::string s = "command ";
  s.append(command).append(" expected a value for key ").append(key).append(
      " but the IPC call used a bytes payload");
  return s;
}

std::string internal_failure(std::string_view command, std::string_view what) {
  std::string s = "Command ";
  s.append(command).append(" failed unexpectedly: ").append(what);
  return s;
}

}  // namespace detail

namespace {

constexpr std::size_t kMaxNameLength = 64;

// Registered commands bucketed by name length: a lookup switches on the
// length and then compares bytes.
struct Index {
  std::array<std::vector<const CommandSpec*>, kMaxNameLength + 1> by_length;
  Index() {
    for (const CommandSpec& cmd : catalogue()) {
      if (cmd.invoke != nullptr && cmd.name.size() <= kMaxNameLength)
        by_length[cmd.name.size()].push_back(&cmd);
    }
  }
};

const Index& index() {
  static const Index* idx = new Index();
  return *idx;
}

}  // namespace

const CommandSpec* find_command(std::string_view name) {
  if (name.size() > kMaxNameLength) return nullptr;
  for (const CommandSpec* cmd : index().by_length[name.size()]) {
    if (std::memcmp(cmd->name.data(), name.data(), name.size()) == 0) return cmd;
  }
  return nullptr;
}

std::string not_found_text(std::string_view name) {
  std::string s = "Command ";
  s.append(name).append(" not found");
  return s;
}

Answer execute(const CommandSpec& cmd, const CallInput& in) { return cmd.invoke(cmd, in); }

void run_call(const CommandSpec& cmd, Invocation inv) {
  // Every call is answered: a command that throws past its own handling, or
  // a task that cannot be started, is answered with the cause.
  auto run = [cmd = &cmd](Invocation& call) {
    Answer a;
    try {
      CallInput in{call.args ? &*call.args : nullptr, call.app, call.channel};
      a = execute(*cmd, in);
    } catch (...) {
      a = {false, detail::internal_failure(cmd->name, platform::runtime::exception_text(std::current_exception()))};
    }
    call.respond(std::move(a));
  };
  if (cmd.mode == Mode::Main) {
    run(inv);
    return;
  }
  auto respond = inv.respond;
  auto queued = platform::runtime::task_pool().spawn([run, call = std::move(inv)]() mutable { run(call); });
  if (!queued) respond(Answer{false, detail::internal_failure(cmd.name, queued.error())});
}

bool dispatch(Invocation inv) {
  const CommandSpec* cmd = find_command(inv.name);
  if (cmd == nullptr) return false;
  run_call(*cmd, std::move(inv));
  return true;
}

}  // namespace shell
