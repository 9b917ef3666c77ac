#pragma once
// The TeX engine of the preview compile: where the `tectonic` program and its
// package caches are found, one run of it in a work folder (a child process
// in its own group, both output pipes read to their end on threads, polled
// every 40 ms and killed as soon as its request is stale), and the
// process-wide state that lets a newer request or a cancel stop a running
// compile: the ticket counter, the compile lock and the slot of the running
// engine.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/result.h"

namespace latex::engine {

inline constexpr const char* kTargetTriple = "aarch64-apple-darwin";
inline constexpr const char* kEngineName = "tectonic";
inline constexpr const char* kCacheFolderName = "tectonic-cache";
inline constexpr const char* kDevCacheFolderName = "vorelle-tectonic-cache";
inline constexpr const char* kWarmupMarker = ".cjk-warmup-ok";
inline constexpr int kBackgroundNice = 10;
inline constexpr int kPollMillis = 40;

// What one engine run may produce before it is stopped. The Parts of a
// compile set no time limit, so these are what end a run that only writes
// (an endless \message loop): its output on both pipes together, kept in
// memory for the failure report, and what it adds to its work folder.
inline constexpr std::uint64_t kMaxEngineOutputBytes = 32ull << 20;  // 32 MiB
inline constexpr std::uint64_t kMaxWorkFolderGrowthBytes = 1ull << 30;  // 1 GiB
// How often the work folder's size is looked at while the engine runs.
inline constexpr int kFolderCheckMillis = 250;

// ------------------------------------------------------------ shared state

// Every compile request and every cancel adds one; a compile whose ticket is
// no longer the counter's value is stale.
std::atomic<std::uint64_t>& compile_ticket();
// Held by a compile for its whole length (taken before the child slot).
std::mutex& compile_lock();
// Takes the running engine out of its slot, kills its process group and
// collects it; an empty slot stays as it is.
void kill_active_latex_child();
// Whether a process sits in the slot now.
bool has_active_child();

// ------------------------------------------------------------ lookups

// What the lookups read from the process; tests build their own.
struct EngineLookup {
  std::optional<std::filesystem::path> resource_dir;  // the shell's resource folder
  std::optional<std::filesystem::path> working_dir;
  std::optional<std::filesystem::path> executable;    // the running program
  // The development tree's application folder + "resources", fixed at build.
  std::optional<std::filesystem::path> build_time_dir;
  // The resource folder handed over at start-up, the rest read now.
  static EngineLookup from_process();
};

// The shell's resource folder (none for a development build), handed over by
// start-up so the engine never asks the shell itself.
void set_resource_dir(std::optional<std::filesystem::path> dir);

// base/bin/<triple>/tectonic, base/bin/tectonic, and the same below
// base/resources.
void append_bin_candidates(std::vector<std::filesystem::path>& list, const std::filesystem::path& base);
// The fallback engine paths. The working folder is never among them: a
// program planted where the user works must not be run.
std::vector<std::filesystem::path> find_bundled_tectonic_candidates(const EngineLookup& lookup);
// The first candidate that is an executable regular file, or the "engine
// not found" message (after the lines that list what was tried).
platform::Result<std::filesystem::path> find_tectonic_executable(const EngineLookup& lookup);
inline constexpr const char* kEngineNotFound =
    "LaTeX engine not found. Run scripts/download_tectonic.sh to bundle the Tectonic binary for your platform "
    "(aarch64-apple-darwin), then rebuild.";

void append_cache_candidates(std::vector<std::filesystem::path>& list, const std::filesystem::path& base);
// Entries below the folder that are not folders, links to folders followed;
// each real folder is counted once, so a link cycle ends.
std::size_t count_files_recursive(const std::filesystem::path& folder);
bool tectonic_cache_looks_usable(const std::filesystem::path& folder);
std::vector<std::filesystem::path> collect_bundled_tectonic_cache_candidates(const EngineLookup& lookup);
// The usable caches, the one the engine gets first: a development build's
// own cache, then the shipped ones with the most files first.
std::vector<std::filesystem::path> find_tectonic_cache_candidates(const EngineLookup& lookup);
bool has_warmup_marker(const std::filesystem::path& cache);

// ------------------------------------------------------------ one run

struct EngineOutput {
  platform::process::ExitStatus status;
  std::string stdout_bytes;
  std::string stderr_bytes;
};

struct TectonicRun {
  enum class Outcome {
    Finished,   // `output` holds the exit status and both outputs
    Cancelled,  // the ticket moved on
    IoError,    // `error`: the engine could not be started or was lost
    TaskFailed, // `error`: a pipe reader could not be started
    OverLimit,  // `error`: the engine passed an output cap and was stopped
  };
  Outcome outcome = Outcome::Finished;
  EngineOutput output;
  std::string error;
};

// Runs `engine --print main.tex` in `work_dir` (standard input /dev/null,
// TECTONIC_CACHE_DIR naming `cache` when there is one, FONTCONFIG_FILE and
// FONTCONFIG_PATH removed, nice 10 for a background run) until it ends,
// `ticket` goes stale, or it passes a cap above (OverLimit: "LaTeX
// compilation stopped: the TeX engine's output passed {n} MiB" or "... its
// work folder grew by more than {n} MiB").
//
// The engine is confined: TeX reads and writes only files in its work
// folder and below (openin_any=p, openout_any=p, TEXMFOUTPUT removed; the
// TeX trees found through the search paths stay readable) and runs no shell
// commands (shell_escape=f). Its whole process group dies with the thread
// that runs it, the program killed included (platform::process's
// die_with_parent).
TectonicRun run_tectonic_on_main_tex(const std::filesystem::path& engine, const std::filesystem::path& work_dir,
                                     const std::optional<std::filesystem::path>& cache, std::uint64_t ticket,
                                     bool background);

// Bytes the files below `folder` take on disk (links not followed).
std::uint64_t folder_bytes(const std::filesystem::path& folder);

namespace testing {
// While alive, the caps above are these.
class ScopedOutputLimits {
 public:
  ScopedOutputLimits(std::uint64_t output_bytes, std::uint64_t folder_growth_bytes);
  ~ScopedOutputLimits();
  ScopedOutputLimits(const ScopedOutputLimits&) = delete;
  ScopedOutputLimits& operator=(const ScopedOutputLimits&) = delete;
};
}  // namespace testing

// Standard output, a line feed, standard error; each read as UTF-8 with
// every invalid sequence replaced by U+FFFD.
std::string tectonic_output_combined(const EngineOutput& output);

}  // namespace latex::engine
