#include "cold_start/libraries.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "cold_start/bundled.h"
#include "cold_start/templates_root.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "app/events.h"
#include "utils/atomic_write.h"
#include "app/app_log.h"
#include "vector_db/side_files.h"
#include "vector_db/vector_db.h"

namespace cold_start::libraries {

namespace fs = std::filesystem;
using platform::err;
using platform::Result;

namespace {

void line(const std::string& text) { app::app_log::stderr_line(text); }

using Identity = std::pair<std::uint64_t, std::uint64_t>;  // device, inode

Result<void> copy_tree(const fs::path& source, const fs::path& dest, std::vector<Identity>& on_path) {
  auto meta = platform::fs::metadata(source);
  if (!meta || !meta->directory) return err("Source is not a directory: " + source.string());
  const Identity self{meta->device, meta->inode};
  if (std::find(on_path.begin(), on_path.end(), self) != on_path.end()) {
    line("[cold_start] skip folder already being copied (link cycle): " + source.string());
    return {};
  }
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return err("Failed to create " + dest.string() + ": " + platform::fs::os_error_text(ec));
  const platform::fs::DirListing listing = platform::fs::list_directory(source);
  if (listing.error) return err("Failed to read_dir " + source.string() + ": " + platform::fs::os_error_text(listing.error));
  on_path.push_back(self);
  for (const auto& entry : listing.entries) {
    if (entry.read_error) return err("read_dir entry: " + platform::fs::os_error_text(entry.read_error));
    const fs::path from = source / entry.name;
    const fs::path to = dest / entry.name;
    if (platform::fs::is_directory_at(from)) {
      if (auto r = copy_tree(from, to, on_path); !r) return r;
      continue;
    }
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return err("Failed to copy " + from.string() + " -> " + to.string() + ": " + platform::fs::os_error_text(ec));
  }
  on_path.pop_back();
  return {};
}

// The optional name in its debug form.
std::string debug_name(const std::string& name) {
  return "Some(" + platform::fs::debug_quote(platform::text::utf8_lossy(name)) + ")";
}

std::string pending_json(const std::vector<ColdStartLibrary>& list) { return platform::json::to_json(list); }

}  // namespace

void write_json(std::string& out, const ColdStartLibrary& v) {
  platform::json::ObjectWriter(out).field("name", v.name).field("directory_path", v.directory_path).end();
}

Result<ColdStartLibrary> decode_json(const platform::json::Value& v, ColdStartLibrary*) {
  platform::json::RecordReader r("struct ColdStartLibrary", {"name", "directory_path"});
  VORELLE_TRY(r.read(v));
  ColdStartLibrary out;
  VORELLE_TRY(r.required(0, out.name));
  VORELLE_TRY(r.required(1, out.directory_path));
  return out;
}

Result<void> copy_dir_recursive(const fs::path& source, const fs::path& dest) {
  std::vector<Identity> on_path;
  return copy_tree(source, dest, on_path);
}

Result<std::vector<std::string>> copy_templates_to_app_data(const fs::path& templates_root, const fs::path& app_data_dir) {
  const fs::path dir = app_data_dir / "templates";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return err("Failed to create templates dir: " + platform::fs::os_error_text(ec));
  const platform::fs::DirListing listing = platform::fs::list_directory(templates_root);
  if (listing.error) return err("Failed to read templates: " + platform::fs::os_error_text(listing.error));

  std::vector<std::string> copied;
  for (const auto& entry : listing.entries) {
    if (entry.read_error) return err("read_dir entry: " + platform::fs::os_error_text(entry.read_error));
    const fs::path from = templates_root / entry.name;
    if (!platform::fs::is_directory_at(from)) continue;
    const std::string& name = entry.name;
    if (name.empty() || name.front() == '.' || !platform::text::is_valid_utf8(name))
      return err("Invalid library dir name: " + debug_name(name));
    if (!name.starts_with(kTemplatePrefix)) {
      line("[cold_start] skip non-paper-template dir " + platform::fs::debug_quote(name) + " (not a bundled library)");
      continue;
    }
    const fs::path target = dir / name;
    if (platform::fs::metadata_readable(target)) {
      line("[cold_start] skip template " + name + " (already exists)");
      continue;
    }
    // Copied beside the target under a hidden name and renamed once whole; a
    // leftover of a run that died half-way is cleared first.
    const fs::path staging = dir / ("." + name + ".partial");
    (void)platform::fs::remove_tree(staging);
    auto copy = copy_dir_recursive(from, staging);
    if (copy) {
      fs::rename(staging, target, ec);
      if (ec) copy = err(platform::fs::os_error_text(ec));
    }
    if (!copy) {
      (void)platform::fs::remove_tree(staging);
      return err("Copy " + from.string() + " -> " + target.string() + ": " + copy.error());
    }
    line("[cold_start] copied template: " + name + " -> " + target.string());
    copied.push_back(name);
  }
  std::stable_sort(copied.begin(), copied.end());
  return copied;
}

Result<void> ensure_cold_start_libraries(const app::AppHandle& app, bool emit_event) {
  auto libraries = vector_db::list_libraries();
  if (!libraries) return libraries.take_error();
  const std::vector<std::string>& existing = *libraries;
  line("[cold_start] ensure_cold_start_libraries: list_libraries() = " + vector_db::debug_list(existing));
  app::app_log::app_log("[cold_start] list_libraries = " + vector_db::debug_list(existing));
  const templates_root::LookupContext lookup = templates_root::process_context(app.host());

  if (!existing.empty()) {
    auto app_dir = app::get_app_data_dir();
    if (app_dir && std::find(existing.begin(), existing.end(), bundled::kDemoLibrary) != existing.end()) {
      auto root = templates_root::get_templates_root_path(lookup);
      if (!root) {
        line("[cold_start] resolve templates for existing library metadata (non-fatal): " + root.error());
      } else if (auto seeded = bundled::seed_bundled_library_metadata_to_app_data(*root, *app_dir, existing); !seeded) {
        line("[cold_start] seed existing library metadata (non-fatal): " + seeded.error());
      }
    }
    line("[cold_start] skip (already have " + std::to_string(existing.size()) + " library/ies)");
    return {};
  }

  auto app_dir = app::require_app_data_dir();
  if (!app_dir) return app_dir.take_error();
  if (platform::fs::metadata_readable(*app_dir / kSkipTemplateLibraryFlagFile)) {
    line("[cold_start] skip template library reseed (user previously removed all libraries)");
    return {};
  }
  auto root = templates_root::get_templates_root_path(lookup);
  if (!root) return root.take_error();
  line("[cold_start] app_data_dir = " + app_dir->string() + ", templates_root = " + root->string());

  auto names = copy_templates_to_app_data(*root, *app_dir);
  if (!names) return names.take_error();
  if (names->empty()) {
    line("[cold_start] no template subdirs found, skipping import");
    return {};
  }
  for (const auto& name : *names) {
    if (auto r = vector_db::create_library(name); !r) line("[cold_start] create_library(" + name + ") failed: " + r.error());
  }
  if (auto r = vector_db::set_selected_libraries(*names); !r) line("[cold_start] set_selected_libraries failed: " + r.error());
  if (auto r = bundled::seed_bundled_writing_search_cache(*root, *names); !r)
    line("[cold_start] seed writing search cache (non-fatal): " + r.error());
  if (auto r = bundled::seed_bundled_library_metadata_to_app_data(*root, *app_dir, *names); !r)
    line("[cold_start] seed library metadata (non-fatal): " + r.error());

  std::vector<ColdStartLibrary> pending;
  for (const auto& name : *names) {
    pending.push_back({name, platform::text::utf8_lossy((*app_dir / "templates" / name).string())});
  }
  const std::string json = pending_json(pending);
  // Replaced whole, so a crash mid-write never leaves a file that fails to
  // parse on every later fetch.
  const fs::path file = *app_dir / kPendingFile;
  if (auto w = utils::atomic_write::atomic_write(file, json); !w) {
    line("[cold_start] write pending file failed: " + w.error());
  } else {
    line("[cold_start] wrote " + file.string() + " (" + std::to_string(pending.size()) +
         " library/ies) for frontend to run import");
    app::app_log::app_log("[cold_start] wrote pending for " + std::to_string(pending.size()) + " library(ies)");
  }
  if (emit_event) app.emit(kImportEvent, json);
  return {};
}

Result<std::vector<ColdStartLibrary>> get_pending_cold_start_imports() {
  auto app_dir = app::require_app_data_dir();
  if (!app_dir) return app_dir.take_error();
  const fs::path file = *app_dir / kPendingFile;
  if (!platform::fs::metadata_readable(file)) return std::vector<ColdStartLibrary>{};
  auto text = platform::fs::read_text_file(file, vector_db::side_files::kMaxBytes);
  if (!text) return err("Read pending: " + text.error());
  auto list = platform::json::decode_text<std::vector<ColdStartLibrary>>(*text);
  if (!list) return err("Parse pending: " + list.error());
  std::error_code ignored;
  fs::remove(file, ignored);
  line("[cold_start] get_pending_cold_start_imports returning " + std::to_string(list->size()) + " library(ies)");
  return list;
}

Result<std::vector<ColdStartLibrary>> resume_first_run_seeding(app::AppHandle app) {
  if (auto r = ensure_cold_start_libraries(app, false); !r) return r.take_error();
  return get_pending_cold_start_imports();
}

}  // namespace cold_start::libraries
