/*
 * Looks up the TeX engine and its package caches on disk, and runs the engine once as a child
 * process, reporting the end of that run as a TectonicRun. The running child sits in one
 * process-wide slot; the run polls it there while two threads drain its pipes, and another thread
 * stops the run by emptying the slot. Whoever cancels must raise the ticket before emptying the
 * slot, because the run tells a cancel from a lost engine by the ticket alone. Pipe readers and
 * kills cut the wait between polls short through a shared generation counter.
 */
#include "latex/engine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/runtime.h"
#include "app/locations.h"
#include "platform/test_seam.h"
#include "platform/text.h"
#include "utils/path_list.h"
#include "app/app_log.h"

namespace fs = std::filesystem;

namespace latex::engine {

namespace {

using app::app_log::app_log;

// Guards child_slot(). Hold it only for short steps such as a swap or a wait of zero length, since
// every request that wants to kill the engine needs it.
std::mutex& child_slot_mutex() {
  static std::mutex m;
  return m;
}
std::optional<platform::process::Child>& child_slot() {
  static std::optional<platform::process::Child> slot;
  return slot;
}

// Tests for inequality, so a run holding ticket 5 is stale as soon as the counter reads 6 and can
// never become current again by waiting.
bool stale(std::uint64_t ticket) { return compile_ticket().load() != ticket; }

// A run sleeps between its polls until the next poll is due or something it
// polls for may have happened (the engine was killed, a pipe reached its
// end), so a cancel or the engine's exit is seen at once rather than at the
// next tick.
struct PollWake {
  std::mutex m;
  std::condition_variable cv;
  // A counter and not a flag: each sleeper compares it with the value it read earlier, so nobody
  // has to reset it and a wake that comes before the sleep is not lost.
  std::uint64_t generation = 0;
};
PollWake& poll_wake() {
  static PollWake w;
  return w;
}
void wake_polls() {
  {
    // The count changes under the mutex so that a sleeper cannot test the old value and then miss
    // the notification that follows.
    std::lock_guard<std::mutex> lock(poll_wake().m);
    ++poll_wake().generation;
  }
  poll_wake().cv.notify_all();
}
std::uint64_t poll_generation() {
  std::lock_guard<std::mutex> lock(poll_wake().m);
  return poll_wake().generation;
}
// Returns at once if the generation has already moved past `seen`. The time limit is still needed:
// an engine can close its pipes first and exit a little later, and that exit alone wakes nobody.
void sleep_until_next_poll(std::uint64_t seen) {
  std::unique_lock<std::mutex> lock(poll_wake().m);
  poll_wake().cv.wait_for(lock, std::chrono::milliseconds(kPollMillis),
                          [seen] { return poll_wake().generation != seen; });
}

// stat follows links, so a link to a program counts. The regular-file test is needed because a
// folder can pass the X_OK check too.
bool is_executable_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// The error_code overload makes a missing or unreadable path answer false instead of throwing.
bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// A bare program name has no folder part and gives none, which keeps the lookups from building
// relative candidates on an empty base.
std::optional<fs::path> executable_folder(const EngineLookup& lookup) {
  if (!lookup.executable || !lookup.executable->has_parent_path()) return std::nullopt;
  return lookup.executable->parent_path();
}

// The folder that holds `p`, when `p` has one.
std::optional<fs::path> parent_of(const fs::path& p) {
  fs::path parent = p.parent_path();
  // The parent of "/" is "/" itself and a bare name has an empty parent; both mean there is
  // nothing above to search.
  if (parent.empty() || parent == p) return std::nullopt;
  return parent;
}

// `seen` carries the device and inode of each folder entered, across the whole recursion. A folder
// that cannot be opened adds 0, and an error midway keeps the count reached so far.
std::size_t count_files_below(const fs::path& folder, std::set<std::pair<dev_t, ino_t>>& seen) {
  struct stat st {};
  // The folder is recorded before its entries are walked, so a link inside it that points back up
  // finds it already there and adds 0.
  if (::stat(folder.c_str(), &st) != 0 || !seen.insert({st.st_dev, st.st_ino}).second) return 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  std::size_t n = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code kind_ec;
    if (fs::is_directory(it->path(), kind_ec)) {
      n += count_files_below(it->path(), seen);
    } else {
      ++n;
    }
  }
  return n;
}

}  // namespace

std::atomic<std::uint64_t>& compile_ticket() {
  static std::atomic<std::uint64_t> ticket{0};
  return ticket;
}

// run_tectonic_on_main_tex does not take this lock itself; keeping compiles one at a time is up to
// its caller.
std::mutex& compile_lock() {
  static std::mutex m;
  return m;
}

void kill_active_latex_child() {
  std::optional<platform::process::Child> taken;
  {
    std::lock_guard<std::mutex> lock(child_slot_mutex());
    // The swap empties the slot and takes ownership in one step, so two callers can never both
    // hold the same engine.
    taken.swap(child_slot());
  }
  // Killed outside the slot's lock: the kill reaches the engine's whole
  // group (what it started would otherwise keep the pipes open), and the
  // collection that follows must not keep other requests waiting.
  if (taken) taken->kill();
  // Comes after the slot is emptied, and also when it was empty already, so that a sleeping run
  // rereads its ticket now and not at the next tick.
  wake_polls();
}

// Only a snapshot: the slot may change as soon as the lock is released.
bool has_active_child() {
  std::lock_guard<std::mutex> lock(child_slot_mutex());
  return child_slot().has_value();
}

// ------------------------------------------------------------ lookups

namespace {

std::mutex& resource_dir_mutex() {
  static std::mutex m;
  return m;
}
std::optional<fs::path>& stored_resource_dir() {
  static std::optional<fs::path> dir;
  return dir;
}

}  // namespace

// Lookups built earlier keep their own copy; only later calls of from_process see the new folder.
void set_resource_dir(std::optional<fs::path> dir) {
  std::lock_guard<std::mutex> lock(resource_dir_mutex());
  stored_resource_dir() = std::move(dir);
}

EngineLookup EngineLookup::from_process() {
  EngineLookup lookup;
  {
    std::lock_guard<std::mutex> lock(resource_dir_mutex());
    lookup.resource_dir = stored_resource_dir();
  }
  std::error_code ec;
  // Fails when, for example, the working folder has been deleted; the field then stays empty and
  // the lookups skip it.
  fs::path cwd = fs::current_path(ec);
  if (!ec && !cwd.empty()) lookup.working_dir = cwd;
  lookup.executable = app::executable_path();
#ifdef VORELLE_SOURCE_DIR
  lookup.build_time_dir = fs::path(VORELLE_SOURCE_DIR) / "resources";
#endif
  return lookup;
}

// The order is the preference, with the folder named after the platform ahead of the plain one.
// For the base /a the first entry is /a/bin/aarch64-apple-darwin/tectonic and the last is
// /a/resources/bin/tectonic.
void append_bin_candidates(std::vector<fs::path>& list, const fs::path& base) {
  utils::path_list::push_unique(list, base / "bin" / kTargetTriple / kEngineName);
  utils::path_list::push_unique(list, base / "bin" / kEngineName);
  utils::path_list::push_unique(list, base / "resources" / "bin" / kTargetTriple / kEngineName);
  utils::path_list::push_unique(list, base / "resources" / "bin" / kEngineName);
}

std::vector<fs::path> find_bundled_tectonic_candidates(const EngineLookup& lookup) {
  std::vector<fs::path> list;
  if (lookup.build_time_dir) append_bin_candidates(list, *lookup.build_time_dir);
  if (auto e = executable_folder(lookup)) {
    append_bin_candidates(list, *e / "resources");
    append_bin_candidates(list, *e / ".." / "resources");
    utils::path_list::push_unique(list, *e / "bin" / kTargetTriple / kEngineName);
    utils::path_list::push_unique(list, *e / "bin" / kEngineName);
    // In an application bundle the program lies in Contents/MacOS, so the parent's "Resources" is
    // Contents/Resources.
    if (auto p = parent_of(*e)) append_bin_candidates(list, *p / "Resources");
  }
  return list;
}

platform::Result<fs::path> find_tectonic_executable(const EngineLookup& lookup) {
  std::vector<fs::path> first;
  if (lookup.resource_dir) {
    const fs::path& r = *lookup.resource_dir;
    first.push_back(r / "bin" / kTargetTriple / kEngineName);
    first.push_back(r / "bin" / kEngineName);
    // The shell's resolution of relative paths against the resource folder.
    first.push_back(r / "bin" / kTargetTriple / kEngineName);
    first.push_back(r / "bin" / kEngineName);
    first.push_back(r / "resources" / "bin" / kTargetTriple / kEngineName);
  }
  // The first hit wins, so an engine in the shell's resource folder outranks those found beside
  // the program or in the build tree.
  for (const fs::path& p : first)
    if (is_executable_file(p)) return p;
  const std::vector<fs::path> fallback = find_bundled_tectonic_candidates(lookup);
  for (const fs::path& p : fallback)
    if (is_executable_file(p)) return p;

  app_log("[LaTeX] tectonic not found: resource_dir = " +
          (lookup.resource_dir ? lookup.resource_dir->string() : std::string("resource_dir() failed")));
  app_log(std::string("[LaTeX] tried path: bin/") + kTargetTriple + "/" + kEngineName);
  for (const fs::path& p : find_bundled_tectonic_candidates(lookup)) {
    app_log("[LaTeX] candidate " + p.string() + " exists=" + (is_executable_file(p) ? "true" : "false"));
  }
  return platform::err(kEngineNotFound);
}

void append_cache_candidates(std::vector<fs::path>& list, const fs::path& base) {
  utils::path_list::push_unique(list, base / kCacheFolderName);
  utils::path_list::push_unique(list, base / "resources" / kCacheFolderName);
}

// Starts each count with an empty set, so counts of different folders do not influence each other.
// A missing folder counts as 0.
std::size_t count_files_recursive(const fs::path& folder) {
  std::set<std::pair<dev_t, ino_t>> seen;
  return count_files_below(folder, seen);
}

// The cheap folder tests come first, so the recursive walk runs only when they pass. A cache whose
// "files" tree holds folders but no file is not usable.
bool tectonic_cache_looks_usable(const fs::path& folder) {
  return is_folder(folder) && is_folder(folder / "indexes") && count_files_recursive(folder / "files") > 0;
}

bool has_warmup_marker(const fs::path& cache) {
  std::error_code ec;
  return fs::exists(cache / kWarmupMarker, ec);
}

std::vector<fs::path> collect_bundled_tectonic_cache_candidates(const EngineLookup& lookup) {
  std::vector<fs::path> all;
  if (lookup.build_time_dir) append_cache_candidates(all, *lookup.build_time_dir);
  if (lookup.working_dir) {
    append_cache_candidates(all, *lookup.working_dir / app::kDesktopShellProjectFolder / "resources");
    append_cache_candidates(all, *lookup.working_dir / "resources");
  }
  if (auto e = executable_folder(lookup)) {
    append_cache_candidates(all, *e / "resources");
    append_cache_candidates(all, *e / ".." / "resources");
    if (auto p = parent_of(*e)) append_cache_candidates(all, *p / "Resources");
  }
  std::vector<std::pair<std::size_t, fs::path>> usable;
  for (fs::path& p : all) {
    // std::move is only a cast here: the count is computed from `p` before emplace_back moves the
    // path out.
    if (tectonic_cache_looks_usable(p)) usable.emplace_back(count_files_recursive(p / "files"), std::move(p));
  }
  // Stable, so caches with equal counts keep the search order above: counts of 10, 40 and 40 come
  // out as the first 40, the second 40, then 10.
  std::stable_sort(usable.begin(), usable.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<fs::path> out;
  for (auto& u : usable) out.push_back(std::move(u.second));
  return out;
}

std::vector<fs::path> find_tectonic_cache_candidates(const EngineLookup& lookup) {
  std::vector<fs::path> list;
  if (auto e = executable_folder(lookup)) {
    std::optional<fs::path> dev;
    const fs::path name = e->filename();
    if (name == "debug" || name == "release") {
      dev = *e;
    } else if (name == "MacOS") {
      // .../(release|debug)/Name.app/Contents/MacOS
      fs::path bundle_holder = e->parent_path().parent_path().parent_path();
      // For /t/release/Name.app/Contents/MacOS the three steps up pass Contents and Name.app and
      // end at /t/release, whose last part is "release".
      const fs::path holder_name = bundle_holder.filename();
      if (!bundle_holder.empty() && (holder_name == "release" || holder_name == "debug")) dev = bundle_holder;
    }
    if (dev) {
      std::error_code ec;
      // Creates the folder so the development cache has a place, ignoring failure. A newly made
      // one is still empty and is dropped by the filter at the end until it holds "indexes" and at
      // least one file.
      fs::create_directories(*dev / kDevCacheFolderName, ec);
      utils::path_list::push_unique(list, *dev / kDevCacheFolderName);
    }
  }
  // Added after the development cache, which therefore stays first even when a shipped cache holds
  // more files.
  for (fs::path& p : collect_bundled_tectonic_cache_candidates(lookup)) utils::path_list::push_unique(list, std::move(p));
  std::erase_if(list, [](const fs::path& p) { return !tectonic_cache_looks_usable(p); });
  return list;
}

// ------------------------------------------------------------ one run

namespace {

struct Limits {
  std::uint64_t output_bytes = kMaxEngineOutputBytes;
  std::uint64_t folder_growth_bytes = kMaxWorkFolderGrowthBytes;
};

platform::TestSeam<Limits>& limits_seam() {
  // Allocated once and never freed, so it outlives any thread that still reads it while the
  // program's statics are being destroyed.
  static auto* seam = new platform::TestSeam<Limits>();
  return *seam;
}

Limits current_limits() {
  return limits_seam().visit([](const Limits& l) { return l; }, Limits{});
}

// The shift divides by 1,048,576 and rounds down: 32 MiB prints as "32", and a cap below 1 MiB
// prints as "0".
std::string mib(std::uint64_t bytes) { return std::to_string(bytes >> 20); }

// Reads a pipe to its end (keeping what it has if a read fails), then
// closes it. Once both pipes together passed `cap` bytes, what follows is
// read and dropped (the engine must not block on a full pipe before it is
// stopped) and `over` is set.
std::string read_to_end(int fd, std::uint64_t cap, std::atomic<std::uint64_t>& total, std::atomic<bool>& over) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      const auto got = static_cast<std::uint64_t>(n);
      // `total` is shared by both readers, and fetch_add gives the sum before this chunk. With a
      // cap of 100, 70 before and 40 read make 110, so the whole chunk is dropped, not trimmed.
      // The sum never falls, so every later chunk is dropped as well.
      const std::uint64_t before = total.fetch_add(got);
      if (before + got > cap) {
        // exchange returns the old value, so only the first reader to pass the cap wakes the run.
        if (!over.exchange(true)) wake_polls();
        continue;
      }
      out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    // A read interrupted by a signal is tried again; any other error ends the loop just like the
    // end of the pipe.
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(fd);
  return out;
}

// The thread writes `bytes` through a reference to this object, so it must stay in place while the
// thread runs, and `bytes` may be read only after join. Joining twice, or without a started
// thread, does nothing.
struct Reader {
  std::thread thread;
  std::string bytes;
  void join() {
    if (thread.joinable()) thread.join();
  }
};

}  // namespace

// An error ends the walk and answers the sum so far, so a missing folder gives 0.
std::uint64_t folder_bytes(const fs::path& folder) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    struct stat st {};
    // st_blocks counts units of 512 bytes actually allocated, so 8 blocks make 4096 bytes and the
    // holes of a sparse file cost nothing. A file that vanishes between listing and lstat is
    // skipped.
    if (::lstat(it->path().c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
      total += static_cast<std::uint64_t>(st.st_blocks) * 512;
  }
  return total;
}

// Blocks its thread until the run is over. Once spawned, the child belongs to the slot and not to
// this function, so each poll must find it there again under the lock.
TectonicRun run_tectonic_on_main_tex(const fs::path& engine, const fs::path& work_dir,
                                     const std::optional<fs::path>& cache, std::uint64_t ticket, bool background) {
  TectonicRun run;
  // A request overtaken before it got here ends without starting an engine.
  if (stale(ticket)) {
    run.outcome = TectonicRun::Outcome::Cancelled;
    return run;
  }
  // Copied once, so the caps of a run stay the same from start to end.
  const Limits limits = current_limits();

  platform::process::Command cmd;
  cmd.argv = {engine.string(), "--print", "main.tex"};
  cmd.working_dir = work_dir;
  cmd.stdout_mode = platform::process::Output::Capture;
  cmd.stderr_mode = platform::process::Output::Capture;
  cmd.own_process_group = true;
  cmd.end_group_with_child = true;
  cmd.die_with_parent = true;
  if (cache) {
    cmd.env_set.emplace_back("TECTONIC_CACHE_DIR", cache->string());
  } else {
    // Without this the engine would inherit a cache folder set in this program's own environment.
    cmd.env_remove.push_back("TECTONIC_CACHE_DIR");
  }
  // A document is untrusted text: TeX may read and write only inside its
  // work folder (its own trees stay readable through the search paths), and
  // never runs a shell command.
  cmd.env_set.emplace_back("openin_any", "p");
  cmd.env_set.emplace_back("openout_any", "p");
  cmd.env_set.emplace_back("shell_escape", "f");
  // TeX takes the folder named here as a further place to write to, which would widen the limits
  // set above.
  cmd.env_remove.push_back("TEXMFOUTPUT");
  cmd.env_remove.push_back("FONTCONFIG_FILE");
  cmd.env_remove.push_back("FONTCONFIG_PATH");
  if (background) cmd.nice_value = kBackgroundNice;

  // Measured before the engine starts, so files already placed in the folder do not count as
  // growth.
  const std::uint64_t folder_at_start = folder_bytes(work_dir);
  auto child = platform::process::Child::spawn(cmd);
  if (!child) {
    run.outcome = TectonicRun::Outcome::IoError;
    run.error = child.error();
    return run;
  }
  // The pipes are separated from the child before it moves into the slot, so a kill from another
  // thread does not take them from a reader; each reader closes its own.
  const auto [out_fd, err_fd] = child->release_output_pipes();
  {
    std::optional<platform::process::Child> previous;
    {
      std::lock_guard<std::mutex> lock(child_slot_mutex());
      // An engine still in the slot is taken out before the new one goes in, and killed below once
      // the lock is free.
      previous.swap(child_slot());
      child_slot().emplace(std::move(*child));
    }
    if (previous) previous->kill();
  }

  std::atomic<std::uint64_t> output_total{0};
  std::atomic<bool> output_over{false};
  Reader out, err;
  // Each pipe gets its own thread: read one after the other, the engine could block on the full
  // pipe nobody is reading. The thread uses locals of this run by reference, so it must be joined
  // before the run returns.
  auto start_reader = [&](Reader& r, int fd) -> platform::Result<void> {
    auto t = platform::runtime::start_scoped_thread([&r, fd, &limits, &output_total, &output_over] {
      r.bytes = read_to_end(fd, limits.output_bytes, output_total, output_over);
      // Comes after `bytes` is filled; the end of a pipe often means the engine is exiting, so the
      // run looks again at once.
      wake_polls();
    });
    if (!t) return t.take_error();
    r.thread = std::move(*t);
    return {};
  };
  if (auto started = start_reader(out, out_fd); !started) {
    ::close(out_fd);
    ::close(err_fd);
    run.outcome = TectonicRun::Outcome::TaskFailed;
    run.error = started.error();
    return run;
  }
  if (auto started = start_reader(err, err_fd); !started) {
    ::close(err_fd);
    // The engine is killed so that the reader already running sees its end.
    kill_active_latex_child();
    out.join();
    run.outcome = TectonicRun::Outcome::TaskFailed;
    run.error = started.error();
    return run;
  }
  // Waits for the end of both pipes, so it belongs after the engine has ended or been killed;
  // before that it could wait without limit.
  auto join_readers = [&] {
    out.join();
    err.join();
  };
  // Stops the engine at a cap. Its slot is emptied here, under the lock, so
  // only a run that still owns its engine reports the cap.
  auto stop_over_limit = [&](std::string why) {
    std::optional<platform::process::Child> taken;
    {
      std::lock_guard<std::mutex> lock(child_slot_mutex());
      taken.swap(child_slot());
    }
    if (taken) taken->kill();
    join_readers();
    run.outcome = TectonicRun::Outcome::OverLimit;
    run.error = "LaTeX compilation stopped: " + std::move(why);
    app_log("[LaTeX] " + run.error);
    return run;
  };

  // Set to now so that the first round measures the folder; later rounds do so at most every 250
  // ms, as walking the tree costs more than a poll.
  auto next_folder_check = std::chrono::steady_clock::now();
  for (;;) {
    // Must be read before the checks below. If it reads 7 and a kill during the checks makes it 8,
    // the sleep at the end of the round returns at once.
    const std::uint64_t seen = poll_generation();
    // Also catches a cancel that came before the child entered the slot: it found nothing to kill,
    // and only the ticket shows it.
    if (stale(ticket)) {
      kill_active_latex_child();
      join_readers();
      run.outcome = TectonicRun::Outcome::Cancelled;
      return run;
    }
    if (output_over) return stop_over_limit("the TeX engine's output passed " + mib(limits.output_bytes) + " MiB");
    if (const auto now = std::chrono::steady_clock::now(); now >= next_folder_check) {
      next_folder_check = now + std::chrono::milliseconds(kFolderCheckMillis);
      const std::uint64_t size = folder_bytes(work_dir);
      // The first test protects the unsigned subtraction: if the engine deletes files and the size
      // falls from 500 to 300, the difference would wrap to a huge number.
      if (size > folder_at_start && size - folder_at_start > limits.folder_growth_bytes)
        return stop_over_limit("the TeX engine's work folder grew by more than " + mib(limits.folder_growth_bytes) +
                               " MiB");
    }
    std::optional<platform::process::Finished> finished;
    {
      // One lock covers the test, the wait and the reset, so nobody can take the child between
      // them.
      std::unique_lock<std::mutex> lock(child_slot_mutex());
      if (!child_slot()) {
        // Released before joining, so that other requests can use the slot while the readers
        // finish.
        lock.unlock();
        join_readers();
        // Whoever took the engine bumped the ticket first; read it again, so
        // a cancel that lands between the check above and this one still
        // answers as a cancel.
        if (stale(ticket)) {
          run.outcome = TectonicRun::Outcome::Cancelled;
        } else {
          run.outcome = TectonicRun::Outcome::IoError;
          run.error = "tectonic child missing";
        }
        return run;
      }
      // A wait of zero length only asks whether the engine has ended, and so holds the lock
      // briefly.
      finished = child_slot()->wait_for(std::chrono::milliseconds(0));
      if (finished) child_slot().reset();
    }
    if (finished) {
      // Output may still lie in the pipes after the exit; only after the join are both byte
      // strings complete and free to move.
      join_readers();
      // An engine that passed a cap just as it ended is still reported: its
      // output was not kept whole.
      if (output_over) {
        run.outcome = TectonicRun::Outcome::OverLimit;
        run.error = "LaTeX compilation stopped: the TeX engine's output passed " + mib(limits.output_bytes) + " MiB";
        app_log("[LaTeX] " + run.error);
        return run;
      }
      // The outcome keeps its default, Finished, even when the engine failed; the caller must look
      // at the exit status.
      run.output.status = finished->status;
      run.output.stdout_bytes = std::move(out.bytes);
      run.output.stderr_bytes = std::move(err.bytes);
      return run;
    }
    sleep_until_next_poll(seen);
  }
}

namespace testing {
// A run copies its caps when it starts, so this must exist before the run begins.
ScopedOutputLimits::ScopedOutputLimits(std::uint64_t output_bytes, std::uint64_t folder_growth_bytes) {
  limits_seam().set(Limits{output_bytes, folder_growth_bytes});
}
ScopedOutputLimits::~ScopedOutputLimits() { limits_seam().clear(); }
}  // namespace testing

// The line feed is added even when a stream is empty, so two empty outputs give a single line feed
// and not an empty text.
std::string tectonic_output_combined(const EngineOutput& output) {
  std::string text = platform::text::utf8_lossy(output.stdout_bytes);
  text += '\n';
  text += platform::text::utf8_lossy(output.stderr_bytes);
  return text;
}

}  // namespace latex::engine
