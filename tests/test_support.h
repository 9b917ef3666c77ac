#pragma once
// Shared helpers of the test binaries.

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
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

// Single-quotes a text for /bin/sh.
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

}  // namespace testing_support
