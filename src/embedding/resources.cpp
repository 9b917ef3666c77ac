/*
 * Locates the tokenizer file and the places it may live: near the bundled resource folder, under
 * the working directory, around the running executable, and in the Hugging Face cache. The bundled
 * folder is process-wide state behind a mutex; it has to be set before the search for its
 * candidates to appear. The search first builds an ordered candidate list without asking whether
 * the files exist, then returns the first one that does. Failures of the file system are treated
 * as "not found" and not thrown.
 */
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "app/locations.h"
#include "embedding/embedding.h"
#include "platform/text.h"
#include "utils/path_list.h"
#include "app/app_log.h"

namespace fs = std::filesystem;

namespace embedding {

namespace {

// A function-local static is built on first use, so code that runs during static initialisation
// can already lock it.
std::mutex& resource_dir_mutex() {
  static std::mutex m;
  return m;
}
std::optional<fs::path>& bundled_resource_dir() {
  static std::optional<fs::path> dir;
  return dir;
}

// Drops trailing separators and trailing "." elements, so the last element
// is a real component.
fs::path without_trailing_fillers(fs::path p) {
  // "/a/b/" loses its empty last element and "/a/b/." its dot, so both become "/a/b".
  while (p.has_relative_path() && (!p.has_filename() || p.filename() == ".")) {
    fs::path up = p.parent_path();
    // A lone "." has an empty parent; stopping here keeps it as "." and not as the empty path.
    if (up == p || up.empty()) break;
    p = std::move(up);
  }
  return p;
}

// The parent of a path as a path's own components give it: none for the
// empty path and for a root; "" for a single relative component.
std::optional<fs::path> parent_of(fs::path p) {
  if (p.empty()) return std::nullopt;
  p = without_trailing_fillers(std::move(p));
  if (!p.has_relative_path()) return std::nullopt;  // a root
  // "/a/b" gives "/a" and "/a" gives "/", while "models" gives "". A further call on "/" or ""
  // gives none, which ends a climb.
  return without_trailing_fillers(p.parent_path());
}

std::optional<fs::path> executable_path() {
  std::error_code ec;
  // Where this link does not exist or cannot be read, ec is set and callers simply do without the
  // executable's folder.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

// The match is exact: "1", "true" and "TRUE" switch it on, while "True" or "yes" leave it off. The
// environment is read again at each call.
bool env_is_on(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return false;
  std::string_view s(v);
  return s == "1" || s == "true" || s == "TRUE";
}

}  // namespace

void log_embedding(std::string_view message) {
  if (!env_is_on("VORELLE_VERBOSE_EMBEDDING")) return;
  app::app_log::app_log("[embedding] " + std::string(message));
}

void log_embedding_warn(std::string_view message) {
  app::app_log::app_log("[embedding] " + std::string(message));
}

void set_resource_dir(std::optional<fs::path> dir) {
  std::lock_guard<std::mutex> lock(resource_dir_mutex());
  bundled_resource_dir() = std::move(dir);
}

void push_unique_path(std::vector<fs::path>& list, fs::path path) {
  utils::path_list::push_unique(list, std::move(path));
}

void append_tokenizer_candidates(std::vector<fs::path>& list, const fs::path& folder) {
  push_unique_path(list, folder / kTokenizerFile);
  push_unique_path(list, folder / "resources" / kTokenizerFile);
}

std::vector<fs::path> find_bundled_tokenizer_candidates() {
  std::vector<fs::path> list;
  std::optional<fs::path> resource_dir;
  {
    // Only the copy is made under the lock, so set_resource_dir never waits for the path work
    // below.
    std::lock_guard<std::mutex> lock(resource_dir_mutex());
    resource_dir = bundled_resource_dir();
  }
  if (resource_dir) {
    append_tokenizer_candidates(list, *resource_dir);
    if (auto parent = parent_of(*resource_dir)) {
      append_tokenizer_candidates(list, *parent);
      // The climb stops two levels above the resource folder.
      if (auto grandparent = parent_of(*parent)) append_tokenizer_candidates(list, *grandparent);
    }
  }
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (!ec && !cwd.empty()) {
    // The desktop shell project of the development tree keeps its own resources.
    append_tokenizer_candidates(list, cwd / app::kDesktopShellProjectFolder / "resources");
    append_tokenizer_candidates(list, cwd / "resources");
  }
  if (auto exe = executable_path()) {
    if (auto dir = parent_of(*exe)) {
      append_tokenizer_candidates(list, *dir / "resources");
      append_tokenizer_candidates(list, *dir / ".." / "resources");
      if (auto up = parent_of(*dir)) append_tokenizer_candidates(list, *up / "Resources");
    }
  }
  return list;
}

std::optional<fs::path> find_bundled_tokenizer() {
  // List order is priority: a file near the bundled folder wins over one near the working
  // directory, and that over one near the executable.
  for (const auto& candidate : find_bundled_tokenizer_candidates()) {
    std::error_code ec;
    if (fs::exists(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

// Judged only by the name of the executable's folder: ".../release/app" and ".../debug/app" count
// as development builds, any other folder as packaged. An unknown executable path counts as not
// packaged.
bool is_likely_packaged_app() {
  auto exe = executable_path();
  if (!exe) return false;
  auto dir = parent_of(*exe);
  if (!dir) return false;
  fs::path name = dir->filename();
  if (name.empty()) return false;
  std::string s = name.string();
  return !(s == "release" || s == "debug");
}

fs::path get_hf_cache_path() {
  // A variable that is unset or not valid UTF-8 counts as absent.
  auto text_var = [](const char* name) -> const char* {
    const char* v = std::getenv(name);
    return (v && platform::text::is_valid_utf8(v)) ? v : nullptr;
  };
  const char* home = text_var("HOME");
  if (!home) home = text_var("USERPROFILE");
  fs::path root = home ? fs::path(home) : fs::path(".");
  return root / ".cache" / "huggingface" / "hub";
}

std::optional<fs::path> find_cached_tokenizer(const fs::path& cache_root) {
  std::error_code ec;
  fs::path model = cache_root / "models--sentence-transformers--all-MiniLM-L6-v2";
  fs::path snapshots = model / "snapshots";
  if (!fs::exists(model, ec) || !fs::exists(snapshots, ec)) return std::nullopt;
  fs::directory_iterator it(snapshots, ec);
  if (ec) return std::nullopt;
  // Directory order is unspecified, so with several snapshots holding the file, whichever is
  // listed first is taken.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    fs::path candidate = it->path() / kTokenizerFile;
    if (fs::exists(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

}  // namespace embedding
