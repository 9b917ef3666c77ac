#pragma once
// First-run template libraries. While no paper library exists, every
// template folder of the templates folder is copied into
// (data dir)/templates, a library of the same name is created for each and
// they become the selection; the shipped caches and the demo library's
// metadata are seeded, and the front end is told which folders it still has
// to import: by the event "cold-start-import" and by cold_start_pending.json,
// which it fetches once. Once the user has deleted every library, the skip
// flag keeps the templates from coming back.
//
// The seeding is one piece of work that survives a kill and two starts at
// once. It runs under the seeding lock (seeding_lock.h). Before its first
// copy it writes the marker cold_start_in_progress.json, the list of
// template names it sets out to make, and removes it only once those
// libraries exist and the pending list is written: a start that finds the
// marker finishes that work, whatever copies and libraries it finds, and
// tells the front end again.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/json.h"
#include "library/template_marks.h"
#include "platform/result.h"

namespace app {
class AppHandle;
}

namespace cold_start::libraries {

// The skip flag belongs to the library module, which writes it when the last
// library is deleted.
using library::template_marks::kSkipTemplateLibraryFlagFile;
inline constexpr const char* kPendingFile = "cold_start_pending.json";
inline constexpr const char* kSeedingMarkerFile = "cold_start_in_progress.json";
inline constexpr const char* kImportEvent = "cold-start-import";
inline constexpr const char* kTemplatePrefix = "template-";

// One folder the front end still has to import into the library of its name.
struct ColdStartLibrary {
  std::string name;
  std::string directory_path;  // A/templates/name, invalid UTF-8 as U+FFFD
  bool operator==(const ColdStartLibrary&) const = default;
};
// {"name":..,"directory_path":..}; reading refuses a key given twice and
// ignores undeclared ones.
void write_json(std::string& out, const ColdStartLibrary& v);
platform::Result<ColdStartLibrary> decode_json(const platform::json::Value& v, ColdStartLibrary*);

// Writes "1" into the skip flag file of the application data directory.
using library::template_marks::mark_skip_template_library_cold_start;

// The seeding, decided anew on every call by the marker, the library list
// and the flag: a marker resumes the seeding it names; otherwise no library
// and no flag seeds everything; no library with the flag does nothing; with
// libraries only the demo library's missing metadata is added. Only a failed
// listing, a missing data directory or templates folder, an unwritable
// marker ("Write first-run seeding marker: {cause}") and a failed copy reach
// the caller; the rest is reported on standard error. A call that cannot get
// the seeding lock in time does nothing and succeeds. `emit_event` sends
// "cold-start-import" with the pending list.
platform::Result<void> ensure_cold_start_libraries(const app::AppHandle& app, bool emit_event);

// Copies every folder "template-…" of T into A/templates that is not there
// yet; answers the copied names sorted by bytes. A folder whose name is
// empty, not UTF-8 or hidden stops the copy ("Invalid library dir name: …")
// before anything is copied. Each copy is made in a hidden sibling, flushed
// to the device and renamed into place once whole, so a copy that stops
// half-way leaves nothing that a later run would take for a finished one.
platform::Result<std::vector<std::string>> copy_templates_to_app_data(const std::filesystem::path& templates_root,
                                                                     const std::filesystem::path& app_data_dir);

// Copies a folder with its sub-folders (links followed); files keep their
// permission bits and replace what stands at their target. A folder already
// on the path being copied (a link cycle) is not entered again.
platform::Result<void> copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& dest);

// The pending list, deleted once read; [] without one. It is read and
// deleted under the seeding lock, so of two starts' front ends one gets it.
// "App data directory not set", "Read pending: {cause}", "Parse pending:
// {cause}" (the file then stays).
platform::Result<std::vector<ColdStartLibrary>> get_pending_cold_start_imports();

// The command: the seeding without the event, then the pending list.
platform::Result<std::vector<ColdStartLibrary>> resume_first_run_seeding(app::AppHandle app);

}  // namespace cold_start::libraries
