/*
 * Finds the folder that holds the grammar model and reports the outcome as a line of text. The
 * process's surroundings are first gathered into a LookupContext, then an ordered list of
 * candidate folders is built from it and tested on disk. The status text goes through the same
 * lookup, so it names the folder the resolver would return. The shared state is the stored
 * resource folder, guarded by a mutex; it has to be set before a lookup that should see it.
 */
#include "writing_assistant/paths.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <vector>

#include "app/data_dir.h"
#include "app/locations.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "vector_db/vector_db.h"

namespace fs = std::filesystem;

namespace writing_assistant::paths {

namespace {

// A local static is built on first use, so this also works when called during the start-up of
// other static objects.
std::mutex& resource_dir_mutex() {
  static std::mutex m;
  return m;
}
// Hands out a bare reference: hold resource_dir_mutex() while reading or assigning through it.
std::optional<fs::path>& stored_resource_dir() {
  static std::optional<fs::path> dir;
  return dir;
}

// The error_code overload turns an unreadable or absent path into false instead of an exception,
// so one bad candidate does not stop the lookup.
bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::optional<fs::path> executable_folder(const LookupContext& ctx) {
  if (!ctx.executable || !ctx.executable->has_parent_path()) return std::nullopt;
  return ctx.executable->parent_path();
}

}  // namespace

bool has_gec_files(const fs::path& dir) {
  return regular_file(dir / kEncoderFile) && regular_file(dir / kDecoderFile) && regular_file(dir / kTokenizerFile);
}

bool has_kv_cache_decoder(const fs::path& dir) { return regular_file(dir / kDecoderWithPastFile); }

void set_gec_resource_dir(std::optional<fs::path> dir) {
  std::lock_guard<std::mutex> lock(resource_dir_mutex());
  stored_resource_dir() = std::move(dir);
}

LookupContext LookupContext::from_process() {
  LookupContext ctx;
  // A value that is not valid UTF-8 counts as unset. An empty one still fills the optional and so
  // stays a candidate.
  if (const char* v = std::getenv("GEC_MODEL_DIR"); v != nullptr && platform::text::is_valid_utf8(v))
    ctx.model_dir_env = std::string(platform::text::trim(v));
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (!ec) ctx.working_dir = cwd;
  // On Linux this link names the running program. The call resets ec, so a failure to read the
  // working directory does not carry over.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) ctx.executable = exe;
  {
    // The inner block copies the folder and releases the lock before the application data
    // directory is asked for.
    std::lock_guard<std::mutex> lock(resource_dir_mutex());
    ctx.resource_dir = stored_resource_dir();
  }
  ctx.app_data_dir = app::get_app_data_dir();
  return ctx;
}

std::optional<fs::path> resolve_gec_dir_in(const LookupContext& ctx) {
  std::vector<fs::path> candidates;
  if (ctx.model_dir_env) candidates.emplace_back(*ctx.model_dir_env);
  if (ctx.working_dir) {
    candidates.push_back(*ctx.working_dir / app::kDesktopShellProjectFolder / "resources" / "gec");
    candidates.push_back(*ctx.working_dir / "resources" / "gec");
  }
  if (auto exe_dir = executable_folder(ctx)) {
    candidates.push_back(*exe_dir / "resources" / "gec");
    candidates.push_back(*exe_dir / "gec");
  }
  if (ctx.resource_dir) candidates.push_back(*ctx.resource_dir);
  if (ctx.app_data_dir) candidates.push_back(*ctx.app_data_dir / "gec");
  // Order decides between several usable folders, and a folder lacking one required file is passed
  // over for the next.
  for (const fs::path& dir : candidates)
    if (has_gec_files(dir)) return dir;
  return std::nullopt;
}

std::optional<fs::path> resolve_gec_dir() { return resolve_gec_dir_in(LookupContext::from_process()); }

std::string startup_status_in(const LookupContext& ctx) {
  if (auto dir = resolve_gec_dir_in(ctx)) return "startup: ONNX assets found at " + dir->string();
  std::string s =
      "startup: ONNX assets missing (run scripts/download_gec_model / set GEC_MODEL_DIR, or place "
      "encoder+decoder+tokenizer under app data gec/). ";
  if (auto exe_dir = executable_folder(ctx)) {
    const fs::path probe = *exe_dir / "resources" / "gec";
    s += "Probe exe_dir/resources/gec=" + probe.string() + " ";
    std::error_code ec;
    std::vector<std::string> names;
    // A failed increment sets ec and ends the loop, so ec is read again afterwards to tell an
    // error from a normal end.
    for (fs::directory_iterator it(probe, ec), end; !ec && it != end; it.increment(ec))
      names.push_back(it->path().filename().string());
    if (ec) {
      s += "read_dir_err=" + platform::fs::os_error_text(ec) + ". ";
    } else {
      // Directory order is unspecified; sorting keeps the message the same from run to run.
      std::sort(names.begin(), names.end());
      s += "entries=[";
      for (std::size_t i = 0; i < names.size(); ++i) s += (i ? ", " : "") + names[i];
      s += "]. ";
    }
  }
  return s;
}

void log_startup_status() {
  (void)platform::fs::write_all(STDERR_FILENO, "[startup] " + startup_status_in(LookupContext::from_process()) + "\n");
}

}  // namespace writing_assistant::paths
