#include "shell/command_table.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "app/call_arrival.h"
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

namespace {

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Edit distance with adjacent swaps (the optimal string alignment form).
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = fold(a[i - 1]) == fold(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && fold(a[i - 1]) == fold(b[j - 2]) && fold(a[i - 2]) == fold(b[j - 1]))
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::vector<std::string_view> nearest_commands(std::string_view name) {
  constexpr std::size_t kMaxSuggestions = 3;
  // Longer than any command by more than the allowed distance: nothing is near.
  if (name.size() > 2 * kMaxNameLength) return {};
  const std::size_t allowed = 1 + name.size() / 4;
  std::size_t best = allowed + 1;
  std::vector<std::string_view> near;
  for (const CommandSpec& cmd : catalogue()) {
    if (cmd.invoke == nullptr) continue;
    const std::size_t d = edit_distance(name, cmd.name);
    if (d > allowed || d > best) continue;
    if (d < best) near.clear();
    best = d;
    near.push_back(cmd.name);
  }
  std::sort(near.begin(), near.end());
  if (near.size() > kMaxSuggestions) near.resize(kMaxSuggestions);
  return near;
}

Answer execute(const CommandSpec& cmd, const CallInput& in) { return cmd.invoke(cmd, in); }

namespace {

// One call on its way to its answer.
struct Call {
  const CommandSpec* cmd = nullptr;
  Invocation inv;
  // The answer when memory is too short to describe what went wrong, made
  // before the call runs.
  Answer lost;
  bool answered = false;
};

// Answers the call, once: the host answers its own failures.
void answer(Call& c, Answer a) noexcept {
  if (c.answered) return;
  c.answered = true;
  try {
    c.inv.respond(std::move(a));
  } catch (...) {
    // The host's answer could not be given; it has its own fallback.
  }
}

// The answer to a call whose command threw past its own handling: what it
// threw, or, without the memory to say so, the answer made beforehand.
Answer thrown(Call& c) noexcept {
  try {
    return {false, detail::internal_failure(c.cmd->name,
                                            platform::runtime::exception_text(std::current_exception()))};
  } catch (...) {
    return std::move(c.lost);
  }
}

void run(Call& c) noexcept {
  Answer a;
  try {
    CallInput in{c.inv.args ? &*c.inv.args : nullptr, c.inv.app, c.inv.channel};
    a = execute(*c.cmd, in);
  } catch (...) {
    a = thrown(c);
  }
  answer(c, std::move(a));
}

}  // namespace

void run_call(const CommandSpec& cmd, Invocation inv) {
  // Every call is answered: a command that throws past its own handling, a
  // task that cannot be started, or a task whose worker fails under it is
  // answered with the cause.
  auto call = std::make_shared<Call>();
  call->cmd = &cmd;
  call->lost = {false, detail::internal_failure(cmd.name, platform::runtime::kOutOfMemoryText)};
  call->inv = std::move(inv);
  if (cmd.mode == Mode::Main) {
    run(*call);
    return;
  }
  // What the command takes from the moment of its arrival, before the
  // task waits for a slot.
  std::any arrived;
  if (cmd.arrival != nullptr) {
    try {
      arrived = cmd.arrival();
    } catch (...) {
      answer(*call, thrown(*call));
      return;
    }
  }
  platform::Result<void> queued;
  try {
    queued = platform::runtime::task_pool().spawn(
        [call, arrived = std::move(arrived)]() mutable {
          app::call_arrival::Scope scope(std::move(arrived));
          run(*call);
        },
        [call] { answer(*call, std::move(call->lost)); });
  } catch (...) {
    answer(*call, thrown(*call));
    return;
  }
  if (!queued) answer(*call, Answer{false, detail::internal_failure(cmd.name, queued.error())});
}

bool dispatch(Invocation inv) {
  const CommandSpec* cmd = find_command(inv.name);
  if (cmd == nullptr) return false;
  run_call(*cmd, std::move(inv));
  return true;
}

}  // namespace shell
