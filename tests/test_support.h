#pragma once
// Shared helpers of the test binaries.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace testing_support {

// A fresh folder removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("VORELLE_TEST_TMP");
    std::filesystem::path root = base && *base ? base : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(root);
    std::string templ = (root / "vorelle-XXXXXX").string();
    char* made = mkdtemp(templ.data());
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    // Canonical, so tests can compare it with resolved paths.
    path_ = std::filesystem::canonical(made);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& content) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << content;
}

// A named pipe at `p` with no writer: opening it for reading blocks.
inline void make_fifo(const std::filesystem::path& p) {
  std::filesystem::create_directories(p.parent_path());
  if (::mkfifo(p.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed: " + p.string());
}

// What may stand where a file is expected and must never be read: a FIFO
// (an open for reading waits for a writer) and a link to a device that
// never ends.
struct SpecialFile {
  const char* name;
  void (*make)(const std::filesystem::path&);
};
inline const SpecialFile kSpecialFiles[] = {
    {"FIFO", [](const std::filesystem::path& p) { make_fifo(p); }},
    {"link to /dev/zero",
     [](const std::filesystem::path& p) {
       std::filesystem::create_directories(p.parent_path());
       std::filesystem::create_symlink("/dev/zero", p);
     }},
};

// Waits for a condition with a generous limit: for the event itself, looking
// every few milliseconds, never for a fixed time. False when the limit passed.
template <class F>
bool eventually(F done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Whether a process has ended: gone, or a zombie its parent has not
// collected yet.
inline bool process_ended(int pid) {
  if (::kill(pid, 0) != 0) return true;
  const std::string stat = [&] {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }();
  const std::size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

// Runs `fn` on a thread of its own and answers its result. A call that does
// not come back within `limit` (a read blocked on a FIFO, a device read
// without end) ends the test binary with a message instead of leaving the
// run waiting for ever.
template <class F>
auto within(std::chrono::seconds limit, F fn) -> decltype(fn()) {
  using R = decltype(fn());
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
  std::future<R> done = task->get_future();
  std::thread([task] { (*task)(); }).detach();
  if (done.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "FATAL: a call did not return within %lld s\n", static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::_Exit(1);
  }
  return done.get();
}

// Runs a shell command line; returns its exit status and captures standard
// output (and standard error into `err` when given).
struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

inline RunResult run_command(const std::string& command_line) {
  RunResult r;
  char errname[] = "/tmp/vorelle-stderr-XXXXXX";
  int fd = mkstemp(errname);
  if (fd >= 0) close(fd);
  std::string cmd = command_line + " 2>" + errname;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.err = read_file(errname);
  std::remove(errname);
  return r;
}

// A command line run by /bin/sh with its standard input, output and error on
// pipes, so that a test can write to it and wait for what it writes (never
// for a fixed time). The destructor kills what still runs.
class Child {
 public:
  explicit Child(const std::string& command_line) {
    static const bool no_sigpipe = [] {
      ::signal(SIGPIPE, SIG_IGN);  // a child that ended must not end the test
      return true;
    }();
    (void)no_sigpipe;
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::setpgid(0, 0);
      ::signal(SIGPIPE, SIG_DFL);
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(err[1], STDERR_FILENO);
      ::execl("/bin/sh", "sh", "-c", command_line.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_fd_ = out[0];
    err_fd_ = err[0];
  }
  ~Child() {
    close_input();
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      int st;
      ::waitpid(pid_, &st, 0);
    }
    if (out_fd_ >= 0) ::close(out_fd_);
    if (err_fd_ >= 0) ::close(err_fd_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void write(std::string_view text) {
    while (!text.empty() && in_ >= 0) {
      ssize_t n = ::write(in_, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return;  // the child stopped reading
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

  // Reads until standard output (or error) holds `text`, for at most `limit`.
  bool wait_for_out(std::string_view text, std::chrono::seconds limit = std::chrono::seconds(60)) {
    return read_until([&] { return out_.find(text) != std::string::npos; }, limit);
  }
  bool wait_for_err(std::string_view text, std::chrono::seconds limit = std::chrono::seconds(60)) {
    return read_until([&] { return err_.find(text) != std::string::npos; }, limit);
  }
  // Reads until standard error holds `lines` lines, for at most `limit`.
  bool wait_for_err_lines(std::size_t lines, std::chrono::seconds limit = std::chrono::seconds(60)) {
    return read_until([&] { return static_cast<std::size_t>(std::count(err_.begin(), err_.end(), '\n')) >= lines; },
                      limit);
  }
  // Reads until standard output holds `lines` lines, for at most `limit`.
  bool wait_for_out_lines(std::size_t lines, std::chrono::seconds limit = std::chrono::seconds(60)) {
    return read_until([&] { return static_cast<std::size_t>(std::count(out_.begin(), out_.end(), '\n')) >= lines; },
                      limit);
  }

  // Closes standard input, reads both streams to their end and reaps the
  // child, for at most `limit` (then it is killed and the status is -1).
  RunResult finish(std::chrono::seconds limit = std::chrono::seconds(120)) {
    close_input();
    read_until([] { return false; }, limit);
    RunResult r;
    if (pid_ > 0) {
      if (out_fd_ >= 0 || err_fd_ >= 0) ::kill(-pid_, SIGKILL);
      int st = 0;
      ::waitpid(pid_, &st, 0);
      pid_ = -1;
      r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    r.out = out_;
    r.err = err_;
    return r;
  }

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  // The process started (the shell, or what it replaced itself with by exec).
  int pid() const { return pid_; }

 private:
  // Reads what arrives until `done` holds, both streams end or the limit passes.
  template <class Done>
  bool read_until(Done done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      pollfd fds[2];
      nfds_t n = 0;
      if (out_fd_ >= 0) fds[n++] = {out_fd_, POLLIN, 0};
      if (err_fd_ >= 0) fds[n++] = {err_fd_, POLLIN, 0};
      if (n == 0) return false;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      int got = ::poll(fds, n, static_cast<int>(left.count()));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      for (nfds_t i = 0; i < n; ++i) {
        if (fds[i].revents == 0) continue;
        int& fd = fds[i].fd == out_fd_ ? out_fd_ : err_fd_;
        std::string& into = fds[i].fd == out_fd_ ? out_ : err_;
        char buf[4096];
        ssize_t k = ::read(fd, buf, sizeof buf);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) {
          ::close(fd);
          fd = -1;
        } else {
          into.append(buf, static_cast<std::size_t>(k));
        }
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  int in_ = -1, out_fd_ = -1, err_fd_ = -1;
  std::string out_, err_;
};

// Single-quotes a text for /bin/sh.
// Sets an environment variable for the scope and restores the old value.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

inline std::string sh_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// Why generated fixtures could not be made. `missing`: what the generator
// needs is absent (the Debian python3 or one of its modules), so the tests
// that use them are skipped; otherwise the generator itself failed, and the
// tests fail: a fault in a generator must not hide the tests it feeds.
struct FixtureFailure {
  std::string why;
  bool missing = false;
};

inline constexpr const char* kPython = "/usr/bin/python3";

// The failure of a generator run `what` that exited with a failure, judged
// by whether the python3 modules it imports (`modules`, as in "import a, b")
// can be imported at all.
inline FixtureFailure python_generator_failure(const RunResult& run, const std::string& what,
                                               const std::string& modules) {
  if (!std::filesystem::exists(kPython)) return {std::string(kPython) + " is missing", true};
  RunResult probe = run_command(std::string(kPython) + " -c " + sh_quote("import " + modules));
  if (probe.status != 0) {
    // The last line of the traceback names the module that is missing.
    std::string_view err = probe.err;
    while (!err.empty() && err.back() == '\n') err.remove_suffix(1);
    return {what + " needs python3 with " + modules + ": " + std::string(err.substr(err.rfind('\n') + 1)), true};
  }
  return {what + " failed: " + run.err, false};
}

// Fixtures that a generator of scripts/ writes with the Debian python3, made
// once per test process into a folder kept until the process ends.
struct GeneratedFixtures {
  bool tried = false;
  std::unique_ptr<TempDir> dir;
  FixtureFailure failure;
};

// Runs `python3 scripts/{script} {args} {folder}` the first time; answers the
// folder, or empty with `failure` set when it could not be made (`modules`:
// the python3 modules the script imports).
inline std::filesystem::path generated_fixture_dir(GeneratedFixtures& state, const std::string& script,
                                                   const std::string& args, const std::string& modules,
                                                   FixtureFailure* failure) {
  if (!state.tried) {
    state.tried = true;
    state.dir = std::make_unique<TempDir>();
    std::string cmd = std::string(kPython) + " " + sh_quote(std::string(VORELLE_SCRIPTS_DIR) + "/" + script) + " ";
    if (!args.empty()) cmd += args + " ";
    RunResult r = run_command(cmd + sh_quote(state.dir->path().string()));
    if (r.status != 0) state.failure = python_generator_failure(r, script, modules);
  }
  if (!state.failure.why.empty()) {
    if (failure) *failure = state.failure;
    return {};
  }
  return state.dir->path();
}

}  // namespace testing_support

// Ends a test whose generated fixtures could not be made (`failed`): skipped
// when what the generator needs is missing, failed otherwise.
#define VORELLE_END_WITHOUT_FIXTURES(failed, failure)                 \
  do {                                                              \
    if (failed) {                                                   \
      if ((failure).missing) GTEST_SKIP() << (failure).why;         \
      FAIL() << (failure).why;                                      \
    }                                                               \
  } while (0)
