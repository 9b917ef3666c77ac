#pragma once
// Child processes, always started from an argument vector (never through a
// shell). Standard input is /dev/null unless bytes are given for it or it is
// a pipe the caller writes; standard output and error are inherited,
// captured, discarded or (output only) sent to our standard error or to a
// pipe the caller reads; no descriptor beyond 0-2 reaches the child. A child
// is awaited with a time limit, after which the caller kills it or leaves it
// running, or it is detached and its exit collected in the background.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace platform::process {

enum class Output {
  Inherit,   // the child writes where we write
  Capture,   // gathered into Finished
  Discard,   // /dev/null
  ToStderr,  // the child's standard output goes to our standard error
  Pipe,      // standard output only: a pipe the caller reads (Child::take_stdout)
};

// One end of a pipe to or from a child, closed when it goes away. Reads and
// writes block; a write to a pipe whose reader is gone fails with EPIPE
// instead of raising SIGPIPE.
class PipeEnd {
 public:
  PipeEnd() = default;
  explicit PipeEnd(int fd) : fd_(fd) {}
  PipeEnd(PipeEnd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  PipeEnd& operator=(PipeEnd&& o) noexcept;
  PipeEnd(const PipeEnd&) = delete;
  PipeEnd& operator=(const PipeEnd&) = delete;
  ~PipeEnd() { close(); }

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  void close();

  // Writes all of `bytes`. The error is the system's cause.
  Result<void> write_all(std::string_view bytes);

  enum class ReadStatus { Data, EndOfFile, TimedOut, Failed };
  struct ReadResult {
    ReadStatus status = ReadStatus::Failed;
    std::size_t bytes = 0;  // with Data
    int error = 0;          // errno with Failed
  };
  // Waits at most `limit` (absent: without limit) for bytes, then reads what
  // is there, at most `capacity` bytes into `into`.
  ReadResult read_some(char* into, std::size_t capacity, std::optional<std::chrono::milliseconds> limit);

 private:
  int fd_ = -1;
};

struct Command {
  // argv[0] is a path when it holds a "/", else a name looked up on PATH.
  std::vector<std::string> argv;
  // Absent: standard input is /dev/null.
  std::optional<std::string> stdin_bytes;
  // Standard input is a pipe the caller writes (Child::take_stdin); takes
  // the place of stdin_bytes.
  bool stdin_pipe = false;
  Output stdout_mode = Output::Discard;
  Output stderr_mode = Output::Inherit;  // ToStderr means Inherit here
  // The child leads a new process group, so that a kill also reaches what
  // it started and a terminal's signals meant for us do not reach it.
  bool own_process_group = true;

  // ---- the child's surroundings (all optional; the defaults inherit ours)
  // The folder the child starts in; absent: our working folder.
  std::optional<std::filesystem::path> working_dir;
  // Our environment, with these variables set (replacing ours) and these
  // removed.
  std::vector<std::pair<std::string, std::string>> env_set;
  std::vector<std::string> env_remove;
  // The nice value the child starts with (it has it before its first
  // instruction, so whatever it starts inherits it). One below ours cannot
  // be had without privileges; the child then keeps ours.
  std::optional<int> nice_value;
  // When the child leads its group: what it left running in the group
  // (holding our pipes, say) is killed as its exit is collected.
  bool end_group_with_child = false;
  // The child and everything it starts die with the thread that starts it,
  // also when this program is killed: a guard (this same program, started
  // afresh from /proc/self/exe in a mode of its own that runs before
  // anything else of it) leads a new process group, starts the program in
  // it, passes on its exit status as its own, and kills the whole group when
  // that thread ends (PR_SET_PDEATHSIG). The Child then stands for the
  // guard: pid() is the group's, and kill() reaches them all. The guard
  // costs one start of this program's image (tens of milliseconds).
  // Implies own_process_group.
  bool die_with_parent = false;
};

struct ExitStatus {
  int code = -1;   // the exit code; -1 when a signal ended the child or it was not collected
  int signal = 0;  // the signal that ended the child, else 0
  bool success() const { return signal == 0 && code == 0; }
};

struct Finished {
  ExitStatus status;
  std::string stdout_text;  // captured bytes; empty unless captured
  std::string stderr_text;
  bool killed = false;  // ended by kill()
};

class Child {
 public:
  // Starts the command. The error is the system's cause, e.g.
  // "No such file or directory (os error 2)" for a program that is not found.
  static Result<Child> spawn(const Command& cmd);

  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // A child neither collected nor detached is detached.
  ~Child();

  int pid() const;

  // The caller's ends of the pipes asked for with Command::stdin_pipe and
  // Output::Pipe (closed ends once taken, or when none was asked for).
  PipeEnd take_stdin();
  PipeEnd take_stdout();

  // Whether the child has ended (collecting it when it has); never waits.
  bool has_ended();

  // Feeds standard input, gathers captured output and waits for the exit,
  // at most `limit` (absent: without limit). At the limit the answer is
  // absent and the child keeps running: wait again, kill() or detach().
  // Once the child has exited, output still held by a process it started is
  // not waited for.
  std::optional<Finished> wait_for(std::optional<std::chrono::milliseconds> limit);
  Finished wait() { return *wait_for(std::nullopt); }

  // Kills the child (its whole group when it leads one) and collects it.
  Finished kill();

  // Leaves the child running; its exit is collected in the background.
  void detach();

  // Hands the captured output pipes (standard output, then error; -1 for
  // one not captured) to the caller, who then reads them (blocking) and
  // closes them; wait_for no longer gathers output.
  std::pair<int, int> release_output_pipes();

 private:
  struct State;
  explicit Child(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// Spawns the command and waits at most `limit`; at the limit the child is
// killed and the answer has `killed` set.
Result<Finished> run(const Command& cmd, std::chrono::milliseconds limit);

// Spawns the command and leaves it running; its exit is collected in the
// background.
Result<void> spawn_detached(const Command& cmd);

// The short name of a signal, such as "SIGSEGV"; "signal N" for a number
// without one.
std::string signal_name(int signal);

// ------------------------------------------------------------ this process

// Asks the system to end this process with SIGKILL when the thread that
// started it ends (however its program ends).
Result<void> die_with_parent();

// Caps this process's address space at `bytes`: an allocation beyond it
// fails instead of taking the machine's memory. The allocator then keeps to
// a few arenas, since each arena a thread adds reserves 64 MiB of address
// space whether it is used or not.
Result<void> limit_address_space(std::uint64_t bytes);

// Takes over this process's standard input and output as pipe ends on new
// descriptors, and leaves /dev/null on standard input and standard error on
// standard output, so that what a library prints cannot mix into the pipe.
Result<std::pair<PipeEnd, PipeEnd>> take_standard_streams();

// The first executable regular file of that name in the folders of $PATH;
// absent for a name holding "/" or an empty one.
std::optional<std::filesystem::path> find_in_path(std::string_view name);

}  // namespace platform::process
