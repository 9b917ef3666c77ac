#include "cold_start/libraries.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "cold_start/bundled.h"
#include "cold_start/pause_points.h"
#include "cold_start/seeding_lock.h"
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

// What a walk over a template folder does at each folder and file it meets,
// the walk being the same for a copy and for the check of a copy.
struct TreeVisit {
  std::function<Result<void>(const fs::path& dest)> folder;
  std::function<Result<void>(const fs::path& from, const fs::path& to)> file;
  bool note_cycles = false;
};

Result<void> walk_tree(const fs::path& source, const fs::path& dest, const TreeVisit& visit,
                       std::vector<Identity>& on_path) {
  auto meta = platform::fs::metadata(source);
  if (!meta || !meta->directory) return err("Source is not a directory: " + source.string());
  const Identity self{meta->device, meta->inode};
  if (std::find(on_path.begin(), on_path.end(), self) != on_path.end()) {
    if (visit.note_cycles) line("[cold_start] skip folder already being copied (link cycle): " + source.string());
    return {};
  }
  VORELLE_TRY(visit.folder(dest));
  const platform::fs::DirListing listing = platform::fs::list_directory(source);
  if (listing.error) return err("Failed to read_dir " + source.string() + ": " + platform::fs::os_error_text(listing.error));
  on_path.push_back(self);
  for (const auto& entry : listing.entries) {
    if (entry.read_error) return err("read_dir entry: " + platform::fs::os_error_text(entry.read_error));
    const fs::path from = source / entry.name;
    const fs::path to = dest / entry.name;
    if (platform::fs::is_directory_at(from)) {
      VORELLE_TRY(walk_tree(from, to, visit, on_path));
    } else {
      VORELLE_TRY(visit.file(from, to));
    }
  }
  on_path.pop_back();
  return {};
}

// Whether `copy` holds every folder and file of `source` (as a copy sees
// them: links followed), each file with the size of its source.
bool holds_whole_copy(const fs::path& source, const fs::path& copy) {
  TreeVisit check;
  check.folder = [](const fs::path& dest) -> Result<void> {
    if (!platform::fs::is_directory_at(dest)) return err("missing");
    return {};
  };
  check.file = [](const fs::path& from, const fs::path& to) -> Result<void> {
    auto want = platform::fs::metadata(from);
    auto have = platform::fs::metadata(to);
    if (!want || !have || !have->regular || have->size != want->size) return err("differs");
    return {};
  };
  std::vector<Identity> on_path;
  return walk_tree(source, copy, check, on_path).ok();
}

// The optional name in its debug form.
std::string debug_name(const std::string& name) {
  return "Some(" + platform::fs::debug_quote(platform::text::utf8_lossy(name)) + ")";
}

std::string pending_json(const std::vector<ColdStartLibrary>& list) { return platform::json::to_json(list); }

// What the copy does with one folder of T.
enum class Plan { NotTemplate, Present, Copy };
struct PlannedFolder {
  std::string name;
  Plan plan;
};

// The folders of T and what the copy does with each, in listing order. Every
// name is checked before anything is copied: a name that stops the seeding
// must not leave the copies listed before it behind.
Result<std::vector<PlannedFolder>> plan_template_copies(const fs::path& templates_root, const fs::path& dir) {
  const platform::fs::DirListing listing = platform::fs::list_directory(templates_root);
  if (listing.error) return err("Failed to read templates: " + platform::fs::os_error_text(listing.error));
  std::vector<PlannedFolder> plan;
  for (const auto& entry : listing.entries) {
    if (entry.read_error) return err("read_dir entry: " + platform::fs::os_error_text(entry.read_error));
    if (!platform::fs::is_directory_at(templates_root / entry.name)) continue;
    const std::string& name = entry.name;
    if (name.empty() || name.front() == '.' || !platform::text::is_valid_utf8(name))
      return err("Invalid library dir name: " + debug_name(name));
    if (!name.starts_with(kTemplatePrefix)) {
      plan.push_back({name, Plan::NotTemplate});
    } else {
      plan.push_back({name, platform::fs::metadata_readable(dir / name) ? Plan::Present : Plan::Copy});
    }
  }
  return plan;
}

Result<fs::path> make_templates_dir(const fs::path& app_data_dir) {
  const fs::path dir = app_data_dir / "templates";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return err("Failed to create templates dir: " + platform::fs::os_error_text(ec));
  return dir;
}

// Copies one template folder to dir/name: into a hidden sibling first, moved
// into place once whole and on the device, so a folder in place is always a
// complete copy. Only the holder of the seeding lock gets here, so a staging
// folder found is a leftover of a start that died, never another start's
// copy in progress.
Result<void> copy_template(const fs::path& from, const fs::path& dir, const std::string& name) {
  const fs::path target = dir / name;
  const fs::path staging = dir / ("." + name + ".partial");
  (void)platform::fs::remove_tree(staging);
  auto copy = copy_dir_recursive(from, staging);
  if (copy) {
    std::error_code ec;
    fs::rename(staging, target, ec);
    if (ec) copy = err(platform::fs::os_error_text(ec));
  }
  if (!copy) {
    (void)platform::fs::remove_tree(staging);
    return err("Copy " + from.string() + " -> " + target.string() + ": " + copy.error());
  }
  line("[cold_start] copied template: " + name + " -> " + target.string());
  pause_points::pause_point(pause_points::kTemplateInPlace);
  return {};
}

// The copy as the plan says, with its lines in listing order; `before_copying`
// runs once, before the first copy. Answers the copied names sorted by bytes.
Result<std::vector<std::string>> copy_planned(const fs::path& templates_root, const fs::path& dir,
                                              const std::vector<PlannedFolder>& plan,
                                              const std::function<Result<void>()>& before_copying) {
  std::vector<std::string> copied;
  for (const PlannedFolder& folder : plan) {
    switch (folder.plan) {
      case Plan::NotTemplate:
        line("[cold_start] skip non-paper-template dir " + platform::fs::debug_quote(folder.name) +
             " (not a bundled library)");
        break;
      case Plan::Present:
        line("[cold_start] skip template " + folder.name + " (already exists)");
        break;
      case Plan::Copy:
        if (copied.empty() && before_copying) VORELLE_TRY(before_copying());
        VORELLE_TRY(copy_template(templates_root / folder.name, dir, folder.name));
        copied.push_back(folder.name);
        break;
    }
  }
  std::stable_sort(copied.begin(), copied.end());
  return copied;
}

// ---- the marker of a seeding in progress

fs::path marker_path(const fs::path& app_data_dir) { return app_data_dir / kSeedingMarkerFile; }

// A name the marker may hold: one the copy would take from T.
bool is_template_folder_name(const std::string& name) {
  return name.starts_with(kTemplatePrefix) && platform::text::is_valid_utf8(name) &&
         !vector_db::library_name_changes_path(name);
}

// The names of an unfinished seeding: absent when no marker is there; an
// error when it cannot be read as a list of template names.
std::optional<Result<std::vector<std::string>>> read_marker(const fs::path& app_data_dir) {
  const fs::path file = marker_path(app_data_dir);
  if (!platform::fs::metadata_readable(file)) return std::nullopt;
  auto text = platform::fs::read_text_file(file, vector_db::side_files::kMaxBytes);
  if (!text) return Result<std::vector<std::string>>(err(text.error()));
  auto names = platform::json::decode_text<std::vector<std::string>>(*text);
  if (!names) return Result<std::vector<std::string>>(err(names.error()));
  for (const auto& name : *names) {
    if (!is_template_folder_name(name))
      return Result<std::vector<std::string>>(err("not a template name: " + platform::fs::debug_quote(name)));
  }
  return names;
}

// The names an unfinished seeding set out to make, each in place and whole
// (whatever its presence says), sorted by bytes. A name T no longer ships
// keeps a copy already made and is left out otherwise.
Result<std::vector<std::string>> complete_templates(const fs::path& templates_root, const fs::path& dir,
                                                    const std::vector<std::string>& names) {
  std::vector<std::string> done;
  for (const std::string& name : names) {
    const fs::path from = templates_root / name;
    const fs::path target = dir / name;
    const bool present = platform::fs::metadata_readable(target);
    if (!platform::fs::is_directory_at(from)) {
      line("[cold_start] template " + name + " is no longer shipped; " +
           (present ? "its copy stays" : "left out"));
      if (present) done.push_back(name);
      continue;
    }
    if (present) {
      if (holds_whole_copy(from, target)) {
        line("[cold_start] template " + name + " already copied");
        done.push_back(name);
        continue;
      }
      line("[cold_start] template " + name + " is incomplete; copying it again");
      if (int e = platform::fs::remove_tree(target); e != 0) {
        return err("Copy " + from.string() + " -> " + target.string() + ": Failed to remove " + target.string() +
                   ": " + platform::fs::os_error_text(e));
      }
    }
    VORELLE_TRY(copy_template(from, dir, name));
    done.push_back(name);
  }
  std::sort(done.begin(), done.end());
  done.erase(std::unique(done.begin(), done.end()), done.end());
  return done;
}

// The template copies of a first seeding: the marker naming what is to be
// made goes to disk before the first copy.
Result<std::vector<std::string>> first_copies(const fs::path& templates_root, const fs::path& app_data_dir) {
  auto dir = make_templates_dir(app_data_dir);
  if (!dir) return dir.take_error();
  auto plan = plan_template_copies(templates_root, *dir);
  if (!plan) return plan.take_error();
  std::vector<std::string> to_copy;
  for (const PlannedFolder& folder : *plan) {
    if (folder.plan == Plan::Copy) to_copy.push_back(folder.name);
  }
  std::sort(to_copy.begin(), to_copy.end());
  return copy_planned(templates_root, *dir, *plan, [&]() -> Result<void> {
    if (auto w = utils::atomic_write::atomic_write(marker_path(app_data_dir), platform::json::to_json(to_copy)); !w)
      return err("Write first-run seeding marker: " + w.error());
    pause_points::pause_point(pause_points::kMarkerWritten);
    return {};
  });
}

// The template copies of a seeding that an earlier start left unfinished.
Result<std::vector<std::string>> resumed_copies(const fs::path& templates_root, const fs::path& app_data_dir,
                                                const Result<std::vector<std::string>>& marker) {
  auto dir = make_templates_dir(app_data_dir);
  if (!dir) return dir.take_error();
  std::vector<std::string> names;
  if (marker) {
    names = *marker;
  } else {
    // Whatever it named, it named template folders of T: all of them.
    line("[cold_start] unreadable first-run seeding marker (" + marker.error() + "); taking every template");
    auto plan = plan_template_copies(templates_root, *dir);
    if (!plan) return plan.take_error();
    for (const PlannedFolder& folder : *plan) {
      if (folder.plan != Plan::NotTemplate) names.push_back(folder.name);
    }
  }
  app::app_log::app_log("[cold_start] resuming unfinished first-run seeding of " + vector_db::debug_list(names));
  return complete_templates(templates_root, *dir, names);
}

// The seeding is done: its copies, libraries and pending list are on disk,
// so no later start needs to redo any of it.
void remove_marker(const fs::path& app_data_dir) {
  (void)platform::fs::sync_path(app_data_dir / "templates");
  (void)platform::fs::sync_path(app_data_dir);
  std::error_code ec;
  fs::remove(marker_path(app_data_dir), ec);
  if (ec) line("[cold_start] remove first-run seeding marker failed: " + platform::fs::os_error_text(ec));
  pause_points::pause_point(pause_points::kMarkerRemoved);
}

// Another start that seeded while this one waited for the lock made
// libraries that this process's registry and selection, read from the data
// folder at its start, do not know yet: they are read again.
void take_in_libraries_made_elsewhere(const fs::path& app_data_dir, const std::vector<std::string>& on_disk) {
  auto registered = vector_db::list_registered_libraries();
  if (!registered || *registered == on_disk) return;
  if (auto r = vector_db::init_vector_db(app_data_dir / "vector_db.sqlite"); !r)
    line("[cold_start] reading the libraries of another start failed: " + r.error());
}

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
  TreeVisit copy;
  copy.note_cycles = true;
  copy.folder = [](const fs::path& dest) -> Result<void> {
    std::error_code ec;
    fs::create_directories(dest, ec);
    if (ec) return err("Failed to create " + dest.string() + ": " + platform::fs::os_error_text(ec));
    return {};
  };
  copy.file = [](const fs::path& from, const fs::path& to) -> Result<void> {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    // On the device before the folder holding it is moved into place.
    if (!ec) {
      if (int e = platform::fs::sync_path(to); e != 0) ec = std::error_code(e, std::generic_category());
    }
    if (ec) return err("Failed to copy " + from.string() + " -> " + to.string() + ": " + platform::fs::os_error_text(ec));
    pause_points::pause_point(pause_points::kCopyingTemplate);
    return {};
  };
  std::vector<Identity> on_path;
  return walk_tree(source, dest, copy, on_path);
}

Result<std::vector<std::string>> copy_templates_to_app_data(const fs::path& templates_root, const fs::path& app_data_dir) {
  auto dir = make_templates_dir(app_data_dir);
  if (!dir) return dir.take_error();
  auto plan = plan_template_copies(templates_root, *dir);
  if (!plan) return plan.take_error();
  return copy_planned(templates_root, *dir, *plan, nullptr);
}

Result<void> ensure_cold_start_libraries(const app::AppHandle& app, bool emit_event) {
  std::optional<seeding_lock::SeedingLock> lock;
  if (auto dir = app::get_app_data_dir()) {
    lock.emplace(seeding_lock::SeedingLock::acquire(*dir, seeding_lock::SeedingLock::kWithoutSeeding));
    if (!lock->held()) return {};
  }
  auto libraries = vector_db::list_libraries();
  if (!libraries) return libraries.take_error();
  if (auto dir = app::get_app_data_dir()) take_in_libraries_made_elsewhere(*dir, *libraries);
  const std::vector<std::string>& existing = *libraries;
  line("[cold_start] ensure_cold_start_libraries: list_libraries() = " + vector_db::debug_list(existing));
  app::app_log::app_log("[cold_start] list_libraries = " + vector_db::debug_list(existing));
  const templates_root::LookupContext lookup = templates_root::process_context(app.host());

  // A marker left by a start that died part-way: its work is finished
  // whatever libraries and copies it already made.
  std::optional<Result<std::vector<std::string>>> marker;
  if (auto dir = app::get_app_data_dir()) marker = read_marker(*dir);

  if (!marker && !existing.empty()) {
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
  if (!marker && platform::fs::metadata_readable(*app_dir / kSkipTemplateLibraryFlagFile)) {
    line("[cold_start] skip template library reseed (user previously removed all libraries)");
    return {};
  }
  auto root = templates_root::get_templates_root_path(lookup);
  if (!root) return root.take_error();
  line("[cold_start] app_data_dir = " + app_dir->string() + ", templates_root = " + root->string());

  auto names = marker ? resumed_copies(*root, *app_dir, *marker) : first_copies(*root, *app_dir);
  if (!names) return names.take_error();
  if (names->empty()) {
    line("[cold_start] no template subdirs found, skipping import");
    if (marker) remove_marker(*app_dir);
    return {};
  }
  bool all_created = true;
  for (const auto& name : *names) {
    if (auto r = vector_db::create_library(name); !r) {
      line("[cold_start] create_library(" + name + ") failed: " + r.error());
      all_created = false;
    }
    pause_points::pause_point(pause_points::kLibraryCreated);
  }
  if (auto r = vector_db::set_selected_libraries(*names); !r) line("[cold_start] set_selected_libraries failed: " + r.error());
  pause_points::pause_point(pause_points::kLibrariesSelected);
  if (auto r = bundled::seed_bundled_writing_search_cache(*root, *names); !r)
    line("[cold_start] seed writing search cache (non-fatal): " + r.error());
  if (auto r = bundled::seed_bundled_library_metadata_to_app_data(*root, *app_dir, *names); !r)
    line("[cold_start] seed library metadata (non-fatal): " + r.error());
  pause_points::pause_point(pause_points::kCachesSeeded);

  std::vector<ColdStartLibrary> pending;
  for (const auto& name : *names) {
    pending.push_back({name, platform::text::utf8_lossy((*app_dir / "templates" / name).string())});
  }
  const std::string json = pending_json(pending);
  // Replaced whole, so a crash mid-write never leaves a file that fails to
  // parse on every later fetch.
  const fs::path file = *app_dir / kPendingFile;
  const auto written = utils::atomic_write::atomic_write(file, json);
  if (!written) {
    line("[cold_start] write pending file failed: " + written.error());
  } else {
    line("[cold_start] wrote " + file.string() + " (" + std::to_string(pending.size()) +
         " library/ies) for frontend to run import");
    app::app_log::app_log("[cold_start] wrote pending for " + std::to_string(pending.size()) + " library(ies)");
  }
  pause_points::pause_point(pause_points::kPendingWritten);
  // Until the libraries exist and the front end can fetch its list, the
  // next start takes the seeding up again.
  if (all_created && written) remove_marker(*app_dir);
  if (emit_event) app.emit(kImportEvent, json);
  return {};
}

Result<std::vector<ColdStartLibrary>> get_pending_cold_start_imports() {
  auto app_dir = app::require_app_data_dir();
  if (!app_dir) return app_dir.take_error();
  // Read and deleted under the seeding lock: of two starts at once, one
  // front end is handed the list, and never one that a seeding is writing.
  const auto lock = seeding_lock::SeedingLock::acquire(*app_dir, "reading the pending list without it");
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
