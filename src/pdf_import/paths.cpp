/*
 * Turns a snapshot of the process, the LookupContext, into ordered candidate folders and answers
 * with the first one that holds the wanted regular files. The two model lookups share one
 * candidate list and differ in the override, the folder name and the files tested. PDFium has its
 * own list and, when that gives nothing, a depth-limited walk below the resource and executable
 * folders. The state kept here between calls is the resource directory, guarded by a mutex; it
 * must be set before a context is gathered for that lookup to see it.
 */
#include "pdf_import/paths.h"

#include <cstdlib>
#include <mutex>
#include <system_error>

#include "platform/text.h"
#include "app/locations.h"
#include "utils/path_list.h"
#include "app/data_dir.h"

namespace fs = std::filesystem;

namespace pdf_import::paths {

namespace {

std::mutex& resource_dir_mutex() {
  static std::mutex m;
  return m;
}
// Hands out a reference to the shared value, so the caller must hold resource_dir_mutex() for as
// long as it uses it.
std::optional<fs::path>& stored_resource_dir() {
  static std::optional<fs::path> dir;
  return dir;
}

// A variable's trimmed value; absent when unset or not valid UTF-8.
std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !platform::text::is_valid_utf8(v)) return std::nullopt;
  // A variable holding just blanks comes out as an empty string, not as absent; the model and
  // PDFium lists treat that case differently.
  return std::string(platform::text::trim(v));
}

// The error_code form makes a missing or unreadable path answer false instead of throwing. Links
// are followed, so a link to a regular file counts.
bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::optional<fs::path> executable_folder(const LookupContext& ctx) {
  // A bare file name has no parent; without this test the empty parent would turn "resources" into
  // a path relative to the working directory.
  if (!ctx.executable || !ctx.executable->has_parent_path()) return std::nullopt;
  return ctx.executable->parent_path();
}

// The model folders' candidates, in order and not deduplicated: the
// override (also when empty: it then names the working directory), the
// development resources below the working directory, the executable's
// folder, the resource directory, the development tree, the data directory.
std::vector<fs::path> model_candidates(const LookupContext& ctx, const std::optional<std::string>& override_dir,
                                       const char* folder) {
  std::vector<fs::path> out;
  // The override is the model folder itself: `folder` is not appended to it, unlike the entries
  // below.
  if (override_dir) out.emplace_back(*override_dir);
  if (ctx.working_dir) {
    out.push_back(*ctx.working_dir / app::kDesktopShellProjectFolder / "resources" / folder);
    out.push_back(*ctx.working_dir / "resources" / folder);
  }
  if (auto exe_dir = executable_folder(ctx)) {
    out.push_back(*exe_dir / "resources" / folder);
    out.push_back(*exe_dir / folder);
  }
  if (ctx.resource_dir) {
    out.push_back(*ctx.resource_dir / folder);
    out.push_back(*ctx.resource_dir / "resources" / folder);
  }
  if (ctx.dev_tree) out.push_back(*ctx.dev_tree / "resources" / folder);
  // Last in the list, so a copy here is used when no earlier folder passes the caller's file test.
  if (ctx.app_data_dir) out.push_back(*ctx.app_data_dir / folder);
  return out;
}

}  // namespace

void set_pdfium_resource_dir(std::optional<fs::path> dir) {
  std::lock_guard<std::mutex> lock(resource_dir_mutex());
  stored_resource_dir() = std::move(dir);
}

std::optional<fs::path> pdfium_resource_dir() {
  std::lock_guard<std::mutex> lock(resource_dir_mutex());
  // The copy is made before the lock is released, so a later set cannot change what the caller
  // holds.
  return stored_resource_dir();
}

LookupContext LookupContext::from_process() {
  LookupContext ctx;
  ctx.pdfium_lib_dir = env_value("PDFIUM_LIB_DIR");
  ctx.ocr_model_dir = env_value("VORELLE_OCR_MODEL_DIR");
  ctx.doclayout_model_dir = env_value("DOCLAYOUT_MODEL_DIR");
  ctx.resource_dir = pdfium_resource_dir();
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  // The working directory may have been removed or be unreadable; its candidates are then left
  // out.
  if (!ec && !cwd.empty()) ctx.working_dir = cwd;
  ctx.executable = app::executable_path();
#ifdef VORELLE_SOURCE_DIR
  ctx.dev_tree = fs::path(VORELLE_SOURCE_DIR);
#endif
  ctx.app_data_dir = app::get_app_data_dir();
  return ctx;
}

void push_unique(std::vector<fs::path>& list, fs::path path) { utils::path_list::push_unique(list, std::move(path)); }

namespace {

// Calls `visit` with each PDFium candidate folder in order, repeats included,
// until it answers true.
template <class Visit>
void visit_pdfium_candidates(const LookupContext& ctx, Visit visit) {
  std::vector<fs::path> bases;
  // An empty override is skipped here, because joining names to an empty path would probe below
  // the working directory.
  if (ctx.pdfium_lib_dir && !ctx.pdfium_lib_dir->empty()) push_unique(bases, *ctx.pdfium_lib_dir);
  if (ctx.resource_dir) push_unique(bases, *ctx.resource_dir);
  if (auto exe_dir = executable_folder(ctx)) {
    push_unique(bases, *exe_dir);
    push_unique(bases, *exe_dir / "resources");
  }
  if (ctx.dev_tree) push_unique(bases, *ctx.dev_tree / "resources");

  for (const fs::path& b : bases) {
    // Each base gives 4 × 4 = 16 folders. For base /r the first is
    // /r/bin/pdfium/aarch64-apple-darwin and the last /r/resources. Repeats arise because the
    // executable's folder and its "resources" are both bases: both lead to resources/bin.
    for (const fs::path& d : {b / "bin", b / "resources" / "bin", b, b / "resources"}) {
      if (visit(d / "pdfium" / "aarch64-apple-darwin") || visit(d / "pdfium" / "macos-universal") ||
          visit(d / "pdfium") || visit(d))
        return;
    }
  }
}

}  // namespace

std::vector<fs::path> pdfium_candidate_dirs(const LookupContext& ctx) {
  std::vector<fs::path> candidates;
  visit_pdfium_candidates(ctx, [&](fs::path d) {
    push_unique(candidates, std::move(d));
    // Answering false each time keeps the visit going to the end, so the whole list is collected.
    return false;
  });
  return candidates;
}

std::vector<fs::path> probe_pdfium_dirs(const std::vector<fs::path>& dirs) {
  std::vector<fs::path> out;
  for (const fs::path& d : dirs)
    if (regular_file(d / kPdfiumLibraryFile)) out.push_back(d);
  return out;
}

// Depth-first search in which a folder's own file wins over deeper ones. With depth 3,
// root/a/b/c/libpdfium.so is found but nothing below c. The limit also ends the recursion when
// links form a cycle.
std::optional<fs::path> find_pdfium_file_under(const fs::path& folder, std::uint8_t depth) {
  fs::path here = folder / kPdfiumLibraryFile;
  if (regular_file(here)) return here;
  if (depth == 0) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code dir_ec;
    if (!fs::is_directory(it->path(), dir_ec)) continue;  // follows links to folders
    if (auto hit = find_pdfium_file_under(it->path(), static_cast<std::uint8_t>(depth - 1))) return hit;
  }
  return std::nullopt;
}

std::optional<fs::path> walk_fallback_pdfium_lib(const LookupContext& ctx) {
  std::vector<fs::path> roots;
  if (ctx.resource_dir) {
    // "bin" goes first so that its hit wins over one elsewhere in the folder. As a root of its own
    // it is also searched one level deeper than the walk from its parent reaches.
    push_unique(roots, *ctx.resource_dir / "bin");
    push_unique(roots, *ctx.resource_dir);
  }
  if (auto exe_dir = executable_folder(ctx)) {
    push_unique(roots, *exe_dir / "bin");
    push_unique(roots, *exe_dir);
  }
  for (const fs::path& root : roots)
    if (auto hit = find_pdfium_file_under(root, 3)) return hit;
  return std::nullopt;
}

std::optional<fs::path> resolve_pdfium_dir(const LookupContext& ctx) {
  // The first candidate that holds the library. Every renderer looks the
  // library up, so the candidates are probed as they come and the probing
  // stops at the first hit; a repeat of a candidate probed before fails again,
  // so the answer is that of the deduplicated list.
  std::optional<fs::path> found;
  visit_pdfium_candidates(ctx, [&](fs::path d) {
    if (!regular_file(d / kPdfiumLibraryFile)) return false;
    found = std::move(d);
    return true;
  });
  if (found) return found;
  if (auto file = walk_fallback_pdfium_lib(ctx)) return file->parent_path();
  return std::nullopt;
}

std::optional<fs::path> resolve_pdfium_lib(const LookupContext& ctx) {
  if (auto dir = resolve_pdfium_dir(ctx)) {
    fs::path file = *dir / kPdfiumLibraryFile;
    // Tested again because the file can vanish after the folder was chosen; the walk below then
    // gets a chance.
    if (regular_file(file)) return file;
  }
  return walk_fallback_pdfium_lib(ctx);
}

std::string pdfium_resolve_status(const LookupContext& ctx) {
  if (auto lib = resolve_pdfium_lib(ctx)) return "pdfium: found " + lib->string();
  return "pdfium: not found (exe=" + (ctx.executable ? ctx.executable->string() : std::string("<unknown>")) +
         " resource_dir=" + (ctx.resource_dir ? ctx.resource_dir->string() : std::string("<unset>")) + ")";
}

// One missing file rejects the folder, so the files of two partly filled folders are never
// combined.
bool has_ocr_models(const fs::path& folder) {
  for (const char* name : kOcrModelFiles)
    if (!regular_file(folder / name)) return false;
  return true;
}

std::optional<fs::path> resolve_ocr_dir(const LookupContext& ctx) {
  for (const fs::path& c : model_candidates(ctx, ctx.ocr_model_dir, kOcrFolder))
    if (has_ocr_models(c)) return c;
  return std::nullopt;
}

std::optional<fs::path> resolve_doclayout_dir(const LookupContext& ctx) {
  for (const fs::path& c : model_candidates(ctx, ctx.doclayout_model_dir, kDoclayoutFolder))
    if (regular_file(c / kDoclayoutModelFile)) return c;
  return std::nullopt;
}

// These overloads gather a new context on each call, so a changed variable or resource directory
// takes effect at the next lookup.
std::optional<fs::path> walk_fallback_pdfium_lib() { return walk_fallback_pdfium_lib(LookupContext::from_process()); }
std::optional<fs::path> resolve_pdfium_dir() { return resolve_pdfium_dir(LookupContext::from_process()); }
std::optional<fs::path> resolve_pdfium_lib() { return resolve_pdfium_lib(LookupContext::from_process()); }
std::string pdfium_resolve_status() { return pdfium_resolve_status(LookupContext::from_process()); }
std::optional<fs::path> resolve_ocr_dir() { return resolve_ocr_dir(LookupContext::from_process()); }
std::optional<fs::path> resolve_doclayout_dir() { return resolve_doclayout_dir(LookupContext::from_process()); }

}  // namespace pdf_import::paths
