#include "cold_start/documents.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "cold_start/pause_points.h"
#include "cold_start/seeding_lock.h"
#include "cold_start/templates_root.h"
#include "stories_db/document_assets.h"
#include "platform/fs.h"
#include "platform/regex.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "app/events.h"
#include "stories_db/stories_db.h"
#include "app/app_log.h"
#include "vector_db/vector_db.h"

namespace cold_start::documents {

namespace fs = std::filesystem;
using platform::err;
using platform::Result;

namespace {

void line(const std::string& text) { app::app_log::stderr_line(text); }

const platform::regex::Regex& reference_pattern() {
  static const platform::regex::Regex pattern = [] {
    auto compiled = platform::regex::Regex::compile(R"(assets/([^}\s\\]+))");
    if (!compiled) {
      std::fputs("regex\n", stderr);
      std::abort();
    }
    return std::move(compiled).value();
  }();
  return pattern;
}

// The shipped asset folders in the order they are searched.
std::vector<fs::path> asset_folders(const fs::path& templates_root, const fs::path& demo_text_path) {
  std::vector<fs::path> out;
  const fs::path parent = demo_text_path.parent_path();
  if (!parent.empty()) {
    const std::string stem = demo_text_path.stem().string();
    out.push_back(parent / "assets");
    out.push_back(parent / ((platform::text::is_valid_utf8(stem) ? stem : std::string()) + ".assets"));
  }
  out.push_back(templates_root / "documents" / "assets");
  out.push_back(templates_root / "assets");
  return out;
}

// A name that stays inside the folder it is looked up in.
bool is_bare_file_name(std::string_view name) {
  return name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
         name.find("..") == std::string_view::npos;
}

// The distinct file names the text refers to, in the order of first mention.
std::vector<std::string> referenced_names(std::string_view text) {
  std::vector<std::string> names;
  for (const auto& caps : reference_pattern().captures_all(text)) {
    std::string_view name = platform::text::trim(caps.get(1).value_or(std::string_view()));
    if (name.empty() || std::find(names.begin(), names.end(), name) != names.end()) continue;
    if (!is_bare_file_name(name)) {
      line("[cold_start] demo asset reference ignored (not a file name): " + std::string(name));
      continue;
    }
    names.emplace_back(name);
  }
  return names;
}

}  // namespace

Result<void> copy_demo_asset_file(const fs::path& source, const std::string& document_id) {
  const fs::path name = source.filename();
  if (name.empty()) return err("Invalid asset filename");
  auto folder = stories_db::document_assets::document_assets_dir(document_id);
  if (!folder) return folder.take_error();
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return err("Failed to create demo assets dir " + folder->string() + ": " + platform::fs::os_error_text(ec));
  const fs::path target = *folder / name;
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
  // On the device before the document that shows it is stored.
  if (!ec) {
    if (int e = platform::fs::sync_path(target); e != 0) ec = std::error_code(e, std::generic_category());
  }
  if (ec) {
    return err("Failed to copy demo asset " + source.string() + " -> " + target.string() + ": " +
               platform::fs::os_error_text(ec));
  }
  return {};
}

Result<std::uint32_t> copy_demo_document_assets(const fs::path& templates_root, const fs::path& demo_text_path,
                                                std::string_view text, const std::string& document_id) {
  const std::vector<fs::path> folders = asset_folders(templates_root, demo_text_path);
  for (const fs::path& folder : folders) {
    if (!platform::fs::is_directory_at(folder)) continue;
    const platform::fs::DirListing listing = platform::fs::list_directory(folder);
    if (listing.error) {
      return err("Failed to read demo assets dir " + folder.string() + ": " + platform::fs::os_error_text(listing.error));
    }
    std::uint32_t count = 0;
    for (const auto& entry : listing.entries) {
      if (entry.read_error) return err("read_dir entry: " + platform::fs::os_error_text(entry.read_error));
      const fs::path file = folder / entry.name;
      if (!platform::fs::is_regular_file_at(file)) continue;
      if (auto r = copy_demo_asset_file(file, document_id); !r) return r.take_error();
      ++count;
    }
    if (count > 0) return count;
  }

  std::uint32_t count = 0;
  for (const std::string& name : referenced_names(text)) {
    bool found = false;
    for (const fs::path& folder : folders) {
      const fs::path candidate = folder / name;
      if (!platform::fs::is_regular_file_at(candidate)) continue;
      if (auto r = copy_demo_asset_file(candidate, document_id); !r) return r.take_error();
      ++count;
      found = true;
      break;
    }
    if (!found) line("[cold_start] demo asset referenced but not found: " + name);
  }
  return count;
}

namespace {

// Whether the documents database file is there: a data folder without one
// holds no document, and listing would create it even when no demo document
// can be made.
bool documents_database_present() {
  auto app_dir = app::get_app_data_dir();
  return !app_dir || platform::fs::metadata_readable(*app_dir / stories_db::kStoriesFileName);
}

}  // namespace

Result<void> ensure_cold_start_documents(const app::AppHandle& app) {
  // One demo document however many starts run at once: the second finds the
  // first one's document once it gets the lock.
  std::optional<seeding_lock::SeedingLock> lock;
  if (auto dir = app::get_app_data_dir()) {
    lock.emplace(seeding_lock::SeedingLock::acquire(*dir, seeding_lock::SeedingLock::kWithoutSeeding));
    if (!lock->held()) return {};
  }
  auto stories = documents_database_present() ? stories_db::list_stories()
                                              : Result<std::vector<stories_db::StoryListItem>>(
                                                    std::vector<stories_db::StoryListItem>{});
  if (stories && !stories->empty()) {
    line("[cold_start] skip documents (already have " + std::to_string(stories->size()) + " document/s)");
    return {};
  }
  auto root = templates_root::get_templates_root_path(templates_root::process_context(app.host()));
  if (!root) {
    line("[cold_start] cannot get templates root for documents: " + root.error());
    return {};
  }
  const fs::path demo = *root / "documents" / "Demo.txt";
  if (!platform::fs::metadata_readable(demo)) {
    line("[cold_start] demo document template not found at " + demo.string());
    return {};
  }
  auto text = platform::fs::read_text_file(demo, platform::fs::kNoSizeLimit);
  if (!text) {
    line("[cold_start] failed to read demo document template: " + text.error());
    return {};
  }
  // The images go in place (and to the device) under the new document's id
  // before the document naming them is stored, so a document that exists
  // always has its pictures; a start that dies in between leaves only an
  // image folder that no document names.
  const std::string id = platform::uuid::new_v4();
  auto copied = copy_demo_document_assets(*root, demo, *text, id);
  pause_points::pause_point(pause_points::kDemoImagesCopied);
  // Created, filled and titled (after the content, whose save sets the title
  // from the text) as one unit: a failure or a crash part-way leaves no
  // half-made document that would keep the demo from being made again at
  // the next start.
  if (auto made = stories_db::create_story_from_text(*text, std::string(kDemoTitle), id); !made) {
    line("[cold_start] failed to create Demo document: " + made.error());
    if (auto images = stories_db::document_assets::document_assets_dir(id)) (void)platform::fs::remove_tree(*images);
    return {};
  }
  pause_points::pause_point(pause_points::kDemoStored);
  if (!copied) {
    line("[cold_start] failed to copy demo document assets: " + copied.error());
  } else if (*copied > 0) {
    line("[cold_start] copied " + std::to_string(*copied) + " demo asset(s) for document " + id);
  }
  line("[cold_start] created Demo document " + id);
  app::app_log::app_log("[cold_start] created Demo document " + id);
  return {};
}

}  // namespace cold_start::documents
