#include "platform/process.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/fs.h"
#include "platform/runtime.h"

extern char** environ;

namespace platform::process {

namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

ExitStatus decode_wait_status(int st) {
  ExitStatus s;
  if (WIFEXITED(st)) {
    s.code = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    s.signal = WTERMSIG(st);
  }
  return s;
}

// Reads what a pipe holds now; closes it at end of file or on an error.
void read_available(int& fd, std::string& into) {
  char buf[16384];
  while (fd >= 0) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    close_fd(fd);
  }
}

// Writes to a pipe without letting a closed reader end the process with
// SIGPIPE: the signal is blocked on this thread and a pending one consumed.
ssize_t write_no_sigpipe(int fd, const char* data, std::size_t len) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  ssize_t n = ::write(fd, data, len);
  int saved = errno;
  if (n < 0 && saved == EPIPE) {
    timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return n;
}

bool is_executable_file(const std::filesystem::path& p) {
  return platform::fs::is_regular_file_at(p) && ::access(p.c_str(), X_OK) == 0;
}

// Our environment with the command's edits.
std::vector<std::string> edited_environment(const Command& cmd) {
  auto edited = [&](std::string_view entry) {
    const std::string_view name = entry.substr(0, entry.find('='));
    for (const auto& r : cmd.env_remove)
      if (name == r) return true;
    for (const auto& kv : cmd.env_set)
      if (name == kv.first) return true;
    return false;
  };
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    if (!edited(*e)) out.emplace_back(*e);
  }
  for (const auto& kv : cmd.env_set) out.push_back(kv.first + "=" + kv.second);
  return out;
}

// A new process takes its nice value from the thread that starts it, so
// the start runs on a short-lived thread that has lowered its own priority
// first: the child never runs a moment at ours. Without such a thread the
// child is started here and lowered right after.
template <class Start>
bool start_with_nice(int nice_value, Start& start) {
  bool started = false;
  try {
    std::thread t([&] {
      ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), nice_value);
      start();
      started = true;
    });
    t.join();
  } catch (const std::system_error&) {
  }
  return started;
}

// A die_with_parent child is started under a guard: this same program
// (/proc/self/exe), told by kGuardVariable to be one, started with
// posix_spawn (no fork: the program's memory is never shared copy-on-write)
// as the leader of a new process group. Its arguments are the program's path
// and argument vector; its environment the program's, with kGuardVariable
// first; its standard streams, working folder and signal mask those the
// program gets; descriptor 3 the write end of a pipe on which it reports
// an errno when the program cannot be started (end of file: it runs).
constexpr char kGuardVariable[] = "VORELLE_PROCESS_GUARD";
constexpr int kGuardReportFd = 3;

// The guard's loop: every signal blocked, it waits for the program's end
// (SIGCHLD), which it passes on as its own, or for the end of the thread that
// started it (SIGTERM, PR_SET_PDEATHSIG), on which it kills its whole group.
[[noreturn]] void guard_loop(pid_t program) {
  sigset_t wanted;
  sigemptyset(&wanted);
  sigaddset(&wanted, SIGCHLD);
  sigaddset(&wanted, SIGTERM);
  for (;;) {
    siginfo_t info;
    const int sig = ::sigwaitinfo(&wanted, &info);
    if (sig == SIGTERM) ::kill(0, SIGKILL);
    if (sig != SIGCHLD) continue;
    int st = 0;
    if (::waitpid(program, &st, WNOHANG) != program) continue;
    if (WIFEXITED(st)) ::_exit(WEXITSTATUS(st));
    if (WIFSIGNALED(st)) {
      // Ended the same way, so the starter reads the program's own end.
      const int s = WTERMSIG(st);
      sigset_t one;
      sigemptyset(&one);
      sigaddset(&one, s);
      ::sigprocmask(SIG_UNBLOCK, &one, nullptr);
      ::kill(::getpid(), s);
      ::_exit(128 + s);
    }
  }
}

// Writes an errno on the report pipe, then ends the process.
[[noreturn]] void report_and_exit(int error) {
  ssize_t n;
  do {
    n = ::write(kGuardReportFd, &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  ::_exit(127);
}

// A program started as a guard is one before anything else of it runs, and
// never returns. kGuardVariable holds "{parent pid},{nice value or none}".
__attribute__((constructor(101))) void run_as_guard_when_asked(int argc, char** argv, char** envp) {
  if (envp == nullptr || envp[0] == nullptr) return;
  const std::size_t name_len = sizeof kGuardVariable - 1;
  if (std::strncmp(envp[0], kGuardVariable, name_len) != 0 || envp[0][name_len] != '=') return;
  long parent = 0, nice = 0;
  bool has_nice = false, negative = false;
  const char* c = envp[0] + name_len + 1;
  for (; *c >= '0' && *c <= '9'; ++c) parent = parent * 10 + (*c - '0');
  if (*c == ',') {
    ++c;
    if (*c == '-') {
      negative = true;
      ++c;
    }
    for (; *c >= '0' && *c <= '9'; ++c, has_nice = true) nice = nice * 10 + (*c - '0');
  }
  if (argc < 3 || parent <= 0) ::_exit(127);
  // The starting thread's end (the program killed included) reaches the
  // guard as SIGTERM; gone already, the group ends at once.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != static_cast<pid_t>(parent)) ::kill(0, SIGKILL);
  if (has_nice) ::setpriority(PRIO_PROCESS, 0, static_cast<int>(negative ? -nice : nice));
  ::fcntl(kGuardReportFd, F_SETFD, FD_CLOEXEC);
  // vfork: the program's side runs system calls alone until its exec.
  const pid_t program = ::vfork();
  if (program < 0) report_and_exit(errno);
  if (program == 0) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(argv[1], argv + 2, envp + 1);
    report_and_exit(errno);
  }
  ::close(kGuardReportFd);
  guard_loop(program);
}

int spawn_plain(const Command& cmd, const std::filesystem::path& program, const std::vector<char*>& argv,
                char** env, bool in_piped, const int in_pipe[2], const int out_pipe[2], const int err_pipe[2],
                pid_t& pid, int guard_report_fd);

// Starts the guard, which starts the program; the errno of a failure (the
// guard's or the program's start), else 0.
int spawn_guarded(const Command& cmd, const std::filesystem::path& program, const std::vector<char*>& argv,
                  char** env, bool in_piped, const int in_pipe[2], const int out_pipe[2], const int err_pipe[2],
                  pid_t& pid) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  std::string marker = std::string(kGuardVariable) + "=" + std::to_string(::getpid()) + ",";
  if (cmd.nice_value) marker += std::to_string(*cmd.nice_value);
  std::vector<char*> guard_env = {marker.data()};
  for (char** e = env; e && *e; ++e) guard_env.push_back(*e);
  guard_env.push_back(nullptr);
  std::string guard_name = "vorelle-guard";
  std::vector<char*> guard_argv = {guard_name.data(), const_cast<char*>(program.c_str())};
  guard_argv.insert(guard_argv.end(), argv.begin(), argv.end());  // argv ends with its nullptr

  Command guard = cmd;
  guard.own_process_group = true;
  guard.nice_value.reset();  // the guard lowers its own and the program's priority
  int rc = spawn_plain(guard, "/proc/self/exe", guard_argv, guard_env.data(), in_piped, in_pipe, out_pipe,
                       err_pipe, pid, report[1]);
  ::close(report[1]);
  if (rc == 0) {
    // End of file: the program runs (the guard and the program closed
    // their ends). An errno: it was not started, and the guard has ended.
    int error = 0;
    std::size_t got = 0;
    while (got < sizeof error) {
      const ssize_t n = ::read(report[0], reinterpret_cast<char*>(&error) + got, sizeof error - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got == sizeof error) {
      rc = error != 0 ? error : ENOEXEC;
      int st;
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
    }
  }
  ::close(report[0]);
  return rc;
}

// Starts the program with posix_spawn; the errno of a failure, else 0.
// With a `guard_report_fd` (the guard's start) that pipe end becomes
// descriptor 3 once the standard ones are in place, descriptors from 4 on
// are closed, and the guard starts with every signal blocked.
int spawn_plain(const Command& cmd, const std::filesystem::path& program, const std::vector<char*>& argv,
                char** env, bool in_piped, const int in_pipe[2], const int out_pipe[2], const int err_pipe[2],
                pid_t& pid, int guard_report_fd) {
  const bool guard = guard_report_fd >= 0;
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  if (in_piped) {
    posix_spawn_file_actions_adddup2(&fa, in_pipe[0], STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  switch (cmd.stdout_mode) {
    case Output::Inherit: break;
    case Output::Capture:
    case Output::Pipe: posix_spawn_file_actions_adddup2(&fa, out_pipe[1], STDOUT_FILENO); break;
    case Output::Discard: posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0); break;
    case Output::ToStderr: posix_spawn_file_actions_adddup2(&fa, STDERR_FILENO, STDOUT_FILENO); break;
  }
  switch (cmd.stderr_mode) {
    case Output::Inherit:
    case Output::ToStderr:
    case Output::Pipe: break;
    case Output::Capture: posix_spawn_file_actions_adddup2(&fa, err_pipe[1], STDERR_FILENO); break;
    case Output::Discard: posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0); break;
  }
  if (cmd.working_dir) posix_spawn_file_actions_addchdir_np(&fa, cmd.working_dir->c_str());
  // Whatever this process holds open (database files, the bridge's own
  // output, sockets) stays out of the child, close-on-exec or not.
  if (guard) posix_spawn_file_actions_adddup2(&fa, guard_report_fd, kGuardReportFd);
  posix_spawn_file_actions_addclosefrom_np(&fa, guard ? kGuardReportFd + 1 : 3);

  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, guard ? &all : &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (cmd.own_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);

  int rc = 0;
  auto start = [&] {
    rc = ::posix_spawn(&pid, program.c_str(), &fa, &attr, const_cast<char* const*>(argv.data()), env);
  };
  if (!cmd.nice_value) {
    start();
  } else if (!start_with_nice(*cmd.nice_value, start)) {
    start();
    if (rc == 0) ::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), *cmd.nice_value);
  }
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return rc;
}

}  // namespace

PipeEnd& PipeEnd::operator=(PipeEnd&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

void PipeEnd::close() { close_fd(fd_); }

Result<void> PipeEnd::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    if (fd_ < 0) return err(fs::os_error_text(EBADF));
    ssize_t n = write_no_sigpipe(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(fs::os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

PipeEnd::ReadResult PipeEnd::read_some(char* into, std::size_t capacity,
                                       std::optional<std::chrono::milliseconds> limit) {
  using clock = std::chrono::steady_clock;
  if (fd_ < 0) return {ReadStatus::Failed, 0, EBADF};
  // A wait on another process, not on this processor.
  runtime::OffCpu off;
  const auto deadline = limit ? clock::now() + *limit : clock::time_point::max();
  for (;;) {
    int timeout_ms = -1;
    if (limit) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
      timeout_ms = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
    }
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, timeout_ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      return {ReadStatus::Failed, 0, errno};
    }
    if (r == 0) {
      if (limit && clock::now() >= deadline) return {ReadStatus::TimedOut, 0, 0};
      continue;
    }
    ssize_t n = ::read(fd_, into, capacity);
    if (n > 0) return {ReadStatus::Data, static_cast<std::size_t>(n), 0};
    if (n == 0) return {ReadStatus::EndOfFile, 0, 0};
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return {ReadStatus::Failed, 0, errno};
  }
}

struct Child::State {
  pid_t pid = -1;
  int pidfd = -1;
  int in_fd = -1, out_fd = -1, err_fd = -1;
  PipeEnd pipe_in, pipe_out;  // the caller's ends of Command::stdin_pipe and Output::Pipe
  std::string in_bytes;
  std::size_t in_off = 0;
  std::string out, err;
  bool own_group = false;
  bool end_group_with_child = false;
  bool collected = false;
  ExitStatus status;

  ~State() {
    close_fd(pidfd);
    close_fd(in_fd);
    close_fd(out_fd);
    close_fd(err_fd);
  }

  // Collects the exit when the child has ended (blocking when `block`).
  bool try_collect(bool block) {
    if (collected) return true;
    if (own_group && end_group_with_child) {
      // Looked at without collecting: while the child is not collected its
      // id cannot name another group, so the group kill reaches only what
      // it left behind.
      siginfo_t info{};
      int r;
      do {
        r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
      } while (r < 0 && errno == EINTR);
      if (r == 0 && info.si_pid == 0) return false;
      if (r == 0) ::kill(-pid, SIGKILL);
    }
    int st = 0;
    for (;;) {
      pid_t r = ::waitpid(pid, &st, block ? 0 : WNOHANG);
      if (r == pid) {
        status = decode_wait_status(st);
        break;
      }
      if (r == 0) return false;
      if (errno == EINTR) continue;
      // ECHILD: someone else collected it (SIGCHLD ignored); the status is unknown.
      status = ExitStatus{};
      break;
    }
    collected = true;
    close_fd(pidfd);
    close_fd(in_fd);
    read_available(out_fd, out);
    read_available(err_fd, err);
    close_fd(out_fd);
    close_fd(err_fd);
    return true;
  }

  Finished finished(bool killed) {
    Finished f;
    f.status = status;
    f.stdout_text = std::move(out);
    f.stderr_text = std::move(err);
    f.killed = killed;
    out.clear();
    err.clear();
    return f;
  }
};

Child::Child(std::unique_ptr<State> s) : s_(std::move(s)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    if (s_) detach();
    s_ = std::move(o.s_);
  }
  return *this;
}
Child::~Child() {
  if (s_) detach();
}

int Child::pid() const { return s_ ? s_->pid : -1; }

PipeEnd Child::take_stdin() { return s_ ? std::move(s_->pipe_in) : PipeEnd(); }
PipeEnd Child::take_stdout() { return s_ ? std::move(s_->pipe_out) : PipeEnd(); }

bool Child::has_ended() { return !s_ || s_->try_collect(false); }

Result<void> die_with_parent() {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return err(fs::os_error_text(errno));
  return {};
}

Result<void> limit_address_space(std::uint64_t bytes) {
  rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
  rlimit now{};
  // Never above a hard limit set from outside.
  if (::getrlimit(RLIMIT_AS, &now) == 0 && now.rlim_max != RLIM_INFINITY && now.rlim_max < limit.rlim_max)
    limit.rlim_cur = limit.rlim_max = now.rlim_max;
  if (::setrlimit(RLIMIT_AS, &limit) != 0) return err(fs::os_error_text(errno));
  ::mallopt(M_ARENA_MAX, 2);
  return {};
}

Result<std::pair<PipeEnd, PipeEnd>> take_standard_streams() {
  int in = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  if (in < 0) return err(fs::os_error_text(errno));
  PipeEnd in_end(in);
  int out = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (out < 0) return err(fs::os_error_text(errno));
  PipeEnd out_end(out);
  int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null < 0) return err(fs::os_error_text(errno));
  bool moved = ::dup2(null, STDIN_FILENO) >= 0 && ::dup2(STDERR_FILENO, STDOUT_FILENO) >= 0;
  int e = errno;
  ::close(null);
  if (!moved) return err(fs::os_error_text(e));
  return std::make_pair(std::move(in_end), std::move(out_end));
}

std::string signal_name(int signal) {
  if (const char* abbrev = ::sigabbrev_np(signal)) return std::string("SIG") + abbrev;
  return "signal " + std::to_string(signal);
}

std::optional<std::filesystem::path> find_in_path(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  std::string path_list;
  if (const char* p = std::getenv("PATH")) {
    path_list = p;
  } else {
    char buf[256];
    std::size_t n = ::confstr(_CS_PATH, buf, sizeof buf);
    path_list = n > 0 && n <= sizeof buf ? std::string(buf) : std::string("/bin:/usr/bin");
  }
  std::size_t start = 0;
  while (start <= path_list.size()) {
    std::size_t end = path_list.find(':', start);
    if (end == std::string::npos) end = path_list.size();
    std::string dir = path_list.substr(start, end - start);
    // An empty entry would mean the working folder; programs are never taken from there.
    if (!dir.empty()) {
      std::filesystem::path candidate = std::filesystem::path(dir) / std::string(name);
      if (is_executable_file(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

Result<Child> Child::spawn(const Command& cmd) {
  if (cmd.argv.empty() || cmd.argv[0].empty()) return err(fs::os_error_text(ENOENT));
  std::filesystem::path program;
  if (cmd.argv[0].find('/') != std::string::npos) {
    program = cmd.argv[0];
  } else {
    auto found = find_in_path(cmd.argv[0]);
    if (!found) return err(fs::os_error_text(ENOENT));
    program = *found;
  }
  for (const auto& a : cmd.argv) {
    if (a.find('\0') != std::string::npos) return err(fs::os_error_text(EINVAL));
  }

  auto s = std::make_unique<State>();
  s->own_group = cmd.own_process_group || cmd.die_with_parent;
  s->end_group_with_child = cmd.end_group_with_child;
  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  auto close_all = [&] {
    for (int* p : {in_pipe, out_pipe, err_pipe}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  };
  const bool in_piped = cmd.stdin_pipe || cmd.stdin_bytes;
  const bool out_piped = cmd.stdout_mode == Output::Capture || cmd.stdout_mode == Output::Pipe;
  if ((in_piped && ::pipe2(in_pipe, O_CLOEXEC) != 0) || (out_piped && ::pipe2(out_pipe, O_CLOEXEC) != 0) ||
      (cmd.stderr_mode == Output::Capture && ::pipe2(err_pipe, O_CLOEXEC) != 0)) {
    int e = errno;
    close_all();
    return err(fs::os_error_text(e));
  }

  std::vector<char*> argv;
  argv.reserve(cmd.argv.size() + 1);
  for (const auto& a : cmd.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> env_storage;
  std::vector<char*> envp;
  char** env = environ;
  if (!cmd.env_set.empty() || !cmd.env_remove.empty()) {
    env_storage = edited_environment(cmd);
    for (auto& e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);
    env = envp.data();
  }

  pid_t pid = -1;
  int rc = 0;
  if (cmd.die_with_parent) {
    rc = spawn_guarded(cmd, program, argv, env, in_piped, in_pipe, out_pipe, err_pipe, pid);
  } else {
    rc = spawn_plain(cmd, program, argv, env, in_piped, in_pipe, out_pipe, err_pipe, pid, -1);
  }
  close_fd(in_pipe[0]);
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  if (rc != 0) {
    close_all();
    return err(fs::os_error_text(rc));
  }

  s->pid = pid;
  if (cmd.stdin_pipe) {
    s->pipe_in = PipeEnd(in_pipe[1]);
  } else {
    s->in_fd = in_pipe[1];
  }
  if (cmd.stdout_mode == Output::Pipe) {
    s->pipe_out = PipeEnd(out_pipe[0]);
  } else {
    s->out_fd = out_pipe[0];
  }
  s->err_fd = err_pipe[0];
  if (cmd.stdin_bytes) s->in_bytes = *cmd.stdin_bytes;
  for (int fd : {s->in_fd, s->out_fd, s->err_fd}) {
    if (fd >= 0) set_nonblocking(fd);
  }
  if (s->in_fd >= 0 && s->in_bytes.empty()) close_fd(s->in_fd);
  // Absent on old kernels: the wait then looks at the child every few milliseconds.
  s->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  return Child(std::move(s));
}

std::optional<Finished> Child::wait_for(std::optional<std::chrono::milliseconds> limit) {
  State& s = *s_;
  if (s.collected) return s.finished(false);
  using clock = std::chrono::steady_clock;
  // A wait on the child, not on this processor.
  runtime::OffCpu off;
  const auto deadline = limit ? clock::now() + *limit : clock::time_point::max();

  for (;;) {
    if (s.try_collect(false)) return s.finished(false);

    pollfd fds[4];
    int n = 0;
    int pid_slot = -1, in_slot = -1, out_slot = -1, err_slot = -1;
    if (s.pidfd >= 0) {
      pid_slot = n;
      fds[n++] = {s.pidfd, POLLIN, 0};
    }
    if (s.in_fd >= 0) {
      in_slot = n;
      fds[n++] = {s.in_fd, POLLOUT, 0};
    }
    if (s.out_fd >= 0) {
      out_slot = n;
      fds[n++] = {s.out_fd, POLLIN, 0};
    }
    if (s.err_fd >= 0) {
      err_slot = n;
      fds[n++] = {s.err_fd, POLLIN, 0};
    }

    int timeout_ms = -1;
    if (limit) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
      if (left <= 0) return std::nullopt;
      timeout_ms = static_cast<int>(std::min<long long>(left, 60'000));
    }
    // Without a process descriptor the exit is noticed by looking again soon.
    if (s.pidfd < 0 && (timeout_ms < 0 || timeout_ms > 10)) timeout_ms = 10;

    int r = ::poll(fds, static_cast<nfds_t>(n), timeout_ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      // Polling itself failed: fall back to waiting for the exit alone.
      if (!limit) {
        s.try_collect(true);
        return s.finished(false);
      }
      ::usleep(10'000);
      continue;
    }
    if (in_slot >= 0 && (fds[in_slot].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = write_no_sigpipe(s.in_fd, s.in_bytes.data() + s.in_off, s.in_bytes.size() - s.in_off);
      if (w > 0) s.in_off += static_cast<std::size_t>(w);
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || s.in_off >= s.in_bytes.size()) close_fd(s.in_fd);
    }
    if (out_slot >= 0 && fds[out_slot].revents) read_available(s.out_fd, s.out);
    if (err_slot >= 0 && fds[err_slot].revents) read_available(s.err_fd, s.err);
    (void)pid_slot;  // a readable process descriptor is handled by try_collect above
  }
}

Finished Child::kill() {
  State& s = *s_;
  if (!s.collected) {
    if (s.own_group) {
      ::kill(-s.pid, SIGKILL);
    } else {
      ::kill(s.pid, SIGKILL);
    }
    s.try_collect(true);
  }
  return s.finished(true);
}

void Child::detach() {
  if (!s_) return;
  std::unique_ptr<State> s = std::move(s_);
  close_fd(s->in_fd);
  close_fd(s->out_fd);
  close_fd(s->err_fd);
  if (s->collected || s->try_collect(false)) return;
  std::shared_ptr<State> owned(std::move(s));
  auto spawned = runtime::spawn_named("child-reaper", [owned] { owned->try_collect(true); });
  // Without a thread the child stays a zombie until this process ends; it
  // still runs normally.
  (void)spawned;
}

std::pair<int, int> Child::release_output_pipes() {
  State& s = *s_;
  std::pair<int, int> fds{s.out_fd, s.err_fd};
  for (int fd : {s.out_fd, s.err_fd}) {
    if (fd < 0) continue;
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  s.out_fd = s.err_fd = -1;
  return fds;
}

Result<Finished> run(const Command& cmd, std::chrono::milliseconds limit) {
  auto child = Child::spawn(cmd);
  if (!child) return child.take_error();
  if (auto f = child->wait_for(limit)) return std::move(*f);
  return child->kill();
}

Result<void> spawn_detached(const Command& cmd) {
  auto child = Child::spawn(cmd);
  if (!child) return child.take_error();
  child->detach();
  return {};
}

}  // namespace platform::process
