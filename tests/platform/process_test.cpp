/*
 * Starts real programs, most of them short shell scripts, and checks what comes back: output, exit
 * status, start errors, time limits, and what becomes of processes that are killed, detached or
 * tied to their thread. proc::run feeds, reads and waits in one call, while proc::Child gives a
 * handle to wait on, kill or detach. Effects outside the direct child are watched through files
 * the scripts write and through process ids, polled with eventually because they come at no fixed
 * time. The tests need a system with /bin/sh and /proc.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "test_support.h"

namespace {

namespace proc = platform::process;
using namespace std::chrono_literals;
using testing_support::TempDir;

// Both streams are captured unless the caller says otherwise. The script is a single argument to
// sh -c, so quoting inside it is up to the caller.
proc::Command sh(const std::string& script, proc::Output out = proc::Output::Capture,
                 proc::Output err = proc::Output::Capture) {
  proc::Command c;
  c.argv = {"/bin/sh", "-c", script};
  c.stdout_mode = out;
  c.stderr_mode = err;
  return c;
}

using testing_support::eventually;

// Signal 0 sends nothing and only asks whether the process can be signalled. That still succeeds
// for a zombie, so the state has to be read as well.
bool process_gone(int pid) {
  // Gone, or a zombie that its new parent has not collected yet.
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The program name stands in parentheses and may itself hold spaces or parentheses, so the last
  // one is searched for. In "123 (tail) Z 1" the state letter is two places after it. An
  // unreadable file leaves the line empty and gives false, and the polling callers ask again.
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST(Process, CapturesBothStreamsAndTheExitCode) {
  auto r = proc::run(sh("printf out; printf err >&2; exit 3"), 20s);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->stdout_text, "out");
  EXPECT_EQ(r->stderr_text, "err");
  EXPECT_EQ(r->status.code, 3);
  EXPECT_EQ(r->status.signal, 0);
  EXPECT_FALSE(r->status.success());
  EXPECT_FALSE(r->killed);
}

TEST(Process, StandardInputIsEmptyUnlessBytesAreGiven) {
  // cat ends at once on an empty input. If the child shared the test's own input, it could wait
  // there until the limit.
  auto r = proc::run(sh("cat; echo end"), 20s);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->stdout_text, "end\n");
  EXPECT_TRUE(r->status.success());

  // Larger than any pipe buffer in both directions at once: feeding and
  // reading go on together, so neither side blocks the other.
  std::string big(3 * 1024 * 1024, 'x');
  // A changing letter every 997 bytes makes lost or swapped pieces visible, which 3 MiB of the
  // same character would hide. The letters step by 997 % 26 = 9: a, j, s and so on.
  for (std::size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + i % 26);
  proc::Command c = sh("cat; cat /dev/null >&2");
  c.stdin_bytes = big;
  r = proc::run(c, 60s);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->stdout_text.size(), big.size());
  // Compared as a truth value, so a mismatch does not print megabytes of text.
  EXPECT_TRUE(r->stdout_text == big);
}

TEST(Process, ArgumentsReachTheProgramUnchangedWithoutAShell) {
  proc::Command c;
  // printf repeats its format for each argument left, so every argument comes back in its own
  // brackets and a split or joined one would show. A shell would have expanded $HOME and run the
  // backquoted command.
  c.argv = {"/usr/bin/printf", "[%s]", "a b", "$HOME", "; rm -rf x", "`id`", "\xc3\x9c"};
  c.stdout_mode = proc::Output::Capture;
  auto r = proc::run(c, 20s);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->stdout_text, "[a b][$HOME][; rm -rf x][`id`][\xc3\x9c]");
}

TEST(Process, NoDescriptorBeyondTheStandardThreeReachesTheChild) {
  TempDir dir;
  // Deliberately opened without close-on-exec, at a number of its own.
  int fd = ::open((dir / "held").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 3);
  // The copy made by dup2 has no close-on-exec flag either, so it stays open in the child unless
  // the spawning code closes it.
  ASSERT_EQ(::dup2(fd, 77), 77);
  // What the shell holds, each descriptor with its target; the listing of
  // the folder itself shows up as the shell's own descriptor 3.
  auto r = proc::run(sh("for f in /proc/$$/fd/*; do printf '%s %s\\n' \"${f##*/}\" \"$(readlink $f)\"; done"), 20s);
  ::close(77);
  ::close(fd);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->stdout_text.find("held"), std::string::npos) << r->stdout_text;
  EXPECT_EQ(r->stdout_text.find("\n77 "), std::string::npos) << r->stdout_text;
  // rfind with position 0 tests for a prefix: descriptor 0 has to be the first line listed.
  EXPECT_EQ(r->stdout_text.rfind("0 /dev/null\n", 0), 0u) << "standard input is /dev/null:\n" << r->stdout_text;
}

TEST(Process, AProgramThatCannotStartIsAnErrorWithTheSystemCause) {
  proc::Command c;
  // A name without a slash is looked up in PATH. The failure is known only once the child tries to
  // run it, yet it must come back from spawn as an error, not as an exit code.
  c.argv = {"vorelle-no-such-program-anywhere"};
  auto r = proc::Child::spawn(c);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");

  TempDir dir;
  // The file exists but has no execute permission, which gives a different system error from a
  // missing one.
  testing_support::write_file(dir / "not-exec", "#!/bin/sh\n");
  c.argv = {(dir / "not-exec").string()};
  r = proc::Child::spawn(c);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Permission denied (os error 13)");
}

TEST(Process, TheLimitKillsTheWholeGroup) {
  // The shell starts a grandchild and writes its id; the kill must reach it too.
  // The id is awaited before the kill: a loaded machine may start the shell late.
  TempDir dir;
  // The script writes the id to a .part file and then renames it. A reader sees either no file or
  // the whole number, so stoi below cannot get half an id.
  const auto id_file = dir / "grandchild";
  auto child = proc::Child::spawn(sh("tail -f /dev/null & echo $! > '" + id_file.string() + ".part'; mv '" +
                                     id_file.string() + ".part' '" + id_file.string() + "'; wait"));
  ASSERT_TRUE(child.ok());
  ASSERT_TRUE(eventually([&] { return !testing_support::read_file(id_file).empty(); }));
  // An empty result means that the time ran out. The child is left running, so kill below still
  // has something to end.
  std::optional<proc::Finished> early = child->wait_for(50ms);
  EXPECT_FALSE(early.has_value()) << "still running at the limit";
  proc::Finished f = child->kill();
  EXPECT_TRUE(f.killed);
  EXPECT_EQ(f.status.signal, SIGKILL);
  const int grandchild = std::stoi(testing_support::read_file(id_file));
  EXPECT_TRUE(eventually([&] { return process_gone(grandchild); }));

  // With run, reaching the limit is no error: the result is ok and carries the killed flag and the
  // signal.
  auto r = proc::run(sh("sleep 300"), 50ms);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->killed);
  EXPECT_EQ(r->status.signal, SIGKILL);
}

// A child that dies with its starting thread runs, reads and writes, fails
// to start and ends as any other child does, through its guard.
TEST(Process, ADieWithParentChildBehavesAsAnyOther) {
  TempDir dir;
  auto guarded = [](proc::Command c) {
    c.die_with_parent = true;
    return c;
  };
  auto r = proc::run(guarded(sh("printf out; printf err >&2; exit 3")), 20s);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->stdout_text, "out");
  EXPECT_EQ(r->stderr_text, "err");
  EXPECT_EQ(r->status.code, 3);

  // One script checks three settings: cat returns the input, pwd shows the working folder, and
  // nice without arguments prints the current niceness.
  proc::Command c = guarded(sh("cat; pwd; nice"));
  c.stdin_bytes = "in\n";
  c.working_dir = dir.path();
  c.nice_value = 10;
  r = proc::run(c, 20s);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->stdout_text, "in\n" + dir.path().string() + "\n10\n");

  // The shell signals itself. The guard has to report that as a signal, not turn it into an exit
  // code of its own.
  r = proc::run(guarded(sh("kill -TERM $$")), 20s);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status.signal, SIGTERM) << "the program's own end is passed on";

  proc::Command missing;
  missing.argv = {(dir / "no-such-program").string()};
  missing.die_with_parent = true;
  auto spawned = proc::Child::spawn(missing);
  ASSERT_FALSE(spawned.ok());
  EXPECT_EQ(spawned.error(), "No such file or directory (os error 2)");
  // This program exists, so the same error text can now come only from the missing working folder.
  missing.argv = {"/bin/true"};
  missing.working_dir = dir / "no-such-folder";
  spawned = proc::Child::spawn(missing);
  ASSERT_FALSE(spawned.ok());
  EXPECT_EQ(spawned.error(), "No such file or directory (os error 2)");
}

// When the thread that started it ends (as all do when the program is
// killed), the child and what it started die, though nobody killed them.
TEST(Process, ADieWithParentGroupEndsWithItsThread) {
  TempDir dir;
  const auto id_file = dir / "grandchild";
  // Written in the thread and read after join, which orders the two accesses. It stays -1 if the
  // spawn fails, because an ASSERT inside the lambda leaves only the lambda.
  int started = -1;
  std::thread starter([&] {
    proc::Command c = sh("tail -f /dev/null & echo $! > '" + id_file.string() + ".part'; mv '" + id_file.string() +
                         ".part' '" + id_file.string() + "'; wait");
    c.die_with_parent = true;
    auto child = proc::Child::spawn(c);
    ASSERT_TRUE(child.ok()) << child.error();
    started = child->pid();
    ASSERT_TRUE(eventually([&] { return !testing_support::read_file(id_file).empty(); }));
    // Detaching gives up the handle while the child still runs, so what ends the group afterwards
    // is the end of the thread. The id file is awaited first, so the grandchild exists by then.
    child->detach();
  });
  starter.join();
  ASSERT_GT(started, 0);
  const int grandchild = std::stoi(testing_support::read_file(id_file));
  EXPECT_TRUE(eventually([&] { return process_gone(grandchild) && process_gone(started); }));
}

TEST(Process, ADetachedChildRunsOnAndIsCollected) {
  TempDir dir;
  const auto marker = dir / "done";
  auto child = proc::Child::spawn(sh("echo ran > '" + marker.string() + "'", proc::Output::Discard));
  ASSERT_TRUE(child.ok());
  // The id is taken before detach, while the handle still stands for the child.
  const int pid = child->pid();
  child->detach();
  EXPECT_TRUE(eventually([&] { return testing_support::read_file(marker) == "ran\n"; }));
  // Collected by the reaper, so no zombie stays behind under this process.
  EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; }));

  const auto marker2 = dir / "done2";
  ASSERT_TRUE(proc::spawn_detached(sh("echo ran > '" + marker2.string() + "'", proc::Output::Discard)).ok());
  EXPECT_TRUE(eventually([&] { return testing_support::read_file(marker2) == "ran\n"; }));
}

TEST(Process, OutputCanGoToOurStandardError) {
  ::testing::internal::CaptureStderr();
  auto r = proc::run(sh("echo to-stderr", proc::Output::ToStderr, proc::Output::Inherit), 20s);
  // Read before any assertion, so that a failing one cannot leave the test program's standard
  // error redirected.
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->stdout_text, "");
  EXPECT_NE(err.find("to-stderr\n"), std::string::npos) << err;
}

TEST(Process, FindInPathTakesTheFirstExecutableAndNeverTheWorkingFolder) {
  TempDir dir;
  std::filesystem::create_directories(dir / "a");
  std::filesystem::create_directories(dir / "b");
  testing_support::write_file(dir / "a" / "tool", "#!/bin/sh\n");  // not executable: passed over
  testing_support::write_file(dir / "b" / "tool", "#!/bin/sh\n");
  ::chmod((dir / "b" / "tool").c_str(), 0755);
  testing_support::write_file(dir / "here", "#!/bin/sh\n");
  ::chmod((dir / "here").c_str(), 0755);

  // The value is copied because setenv may invalidate the pointer that getenv returned.
  const char* old = std::getenv("PATH");
  std::string saved = old ? old : "";
  ::setenv("PATH", (":" + (dir / "a").string() + ":" + (dir / "b").string()).c_str(), 1);
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // The leading colon in PATH is an empty entry, which a shell takes as the working folder. Moving
  // to the folder that holds the executable "here" makes such a reading visible.
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  auto found = proc::find_in_path("tool");
  auto here = proc::find_in_path("here");
  auto slashed = proc::find_in_path("b/tool");
  // The folder and PATH belong to the whole process, so both are put back before the results are
  // asserted; a failed ASSERT returns at once and would leave later tests with the changed ones.
  ASSERT_EQ(::chdir(cwd), 0);
  ::setenv("PATH", saved.c_str(), 1);

  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, dir / "b" / "tool");
  EXPECT_FALSE(here.has_value()) << "an empty PATH entry does not mean the working folder";
  // b/tool exists below the working folder and is executable, but a name with a slash is not
  // searched for.
  EXPECT_FALSE(slashed.has_value());
}

}  // namespace
