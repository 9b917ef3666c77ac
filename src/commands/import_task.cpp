/*
 * Tracks background imports in three maps, one for the task records and one each for the cancel
 * and pause flags, with a lock per map. create_task stores the record and then its flags;
 * finish_task drops the flags, while the record stays readable until it expires. Pause, resume and
 * cancel look up a flag and pass the matching status change along with the new value. That path
 * takes a flag map's lock before the record lock, so code holding the record lock must not reach
 * for a flag map. The free functions at the end forward to one shared manager.
 */
#include "commands/import_task.h"

#include <cstdio>
#include <limits>
#include <mutex>
#include <vector>

#include "platform/fs.h"
#include "vector_db/storage.h"
#include "vector_db/vector_db.h"

namespace commands::import_task {

using platform::err;
using platform::Result;
using Kind = ImportTaskStatus::Kind;

namespace {

// The newline is joined on first so that the whole line goes out in a single fputs call, and
// output from other threads does not land between the text and its line end.
void stderr_line(const std::string& line) {
  std::string l = line + "\n";
  std::fputs(l.c_str(), stderr);
}

std::string quoted(const std::string& task_id) { return platform::fs::debug_quote(task_id); }

}  // namespace

const char* ImportTaskStatus::name() const {
  switch (kind) {
    case Kind::Pending: return "Pending";
    case Kind::Running: return "Running";
    case Kind::Paused: return "Paused";
    case Kind::Cancelling: return "Cancelling";
    case Kind::Cancelled: return "Cancelled";
    case Kind::Completed: return "Completed";
    case Kind::Error: return "Error";
  }
  // Reached only when kind holds a value outside the enumerators; write_json then still gets a
  // valid string.
  return "Error";
}

void write_json(std::string& out, const ImportTaskInfo& v) {
  platform::json::ObjectWriter(out)
      .field("task_id", v.task_id)
      .field("status", std::string(v.status.name()))
      .field("progress", v.progress)
      .end();
}

// Finish times and expiry checks read this same clock, so a substituted clock controls the whole
// retention period.
ImportTaskManager::ImportTaskManager(WallClock clock) : clock_(std::move(clock)) {}

// A task without a finish time does not expire, however old it is.
bool ImportTaskManager::expired(const ImportTaskState& task, WallTime now) const {
  // A clock reading before the finish counts no time as elapsed.
  if (!task.finished_at || now < *task.finished_at) return false;
  // The age is cut down to whole seconds before the comparison: 59.9 seconds count as 59, so a
  // task is never dropped early, and one exactly at the limit is expired.
  return std::chrono::duration_cast<std::chrono::seconds>(now - *task.finished_at) >= kFinishedTaskRetention;
}

Result<TaskFlags> ImportTaskManager::create_task(const std::string& task_id, const std::string& directory_path,
                                                 const std::string& document_id_prefix,
                                                 const std::optional<std::string>& library_name,
                                                 bool incremental) {
  ImportTaskState record;
  record.directory_path = directory_path;
  record.document_id_prefix = document_id_prefix;
  record.library_name = library_name;
  record.incremental = incremental;
  {
    // One exclusive lock spans the purge, both checks and the insertion. With separate locks, two
    // calls for the same library could both pass the checks and start two imports.
    std::unique_lock lock(tasks_m_);
    const WallTime now = clock_();
    // Purging comes before the id check so that the id of an expired task can be used again. A
    // finished task still within its retention keeps its id taken.
    std::erase_if(tasks_, [&](const auto& entry) { return expired(entry.second, now); });
    if (tasks_.count(task_id) != 0) return err("Import task '" + task_id + "' already exists");
    // Only a named library is exclusive: imports without a library name do not block each other,
    // and a task that is no longer active does not block a new one.
    if (library_name) {
      for (const auto& [id, task] : tasks_) {
        if (task.library_name == library_name && task.status.active()) {
          return err("An import is already in progress for library '" + *library_name + "'");
        }
      }
    }
    tasks_.emplace(task_id, std::move(record));
  }
  // Called after the record lock is released. set_flag holds a flag map's lock when it asks for
  // the record lock, so taking them here in the opposite order could deadlock.
  TaskFlags flags = register_flags(task_id);
  stderr_line("[CANCEL] create_task: registered task_id=" + quoted(task_id));
  return flags;
}

// Returns a copy, so the caller can read it without a lock. The lock is exclusive although this is
// a lookup, because an expired record is erased on the way.
std::optional<ImportTaskState> ImportTaskManager::get_task(const std::string& task_id) {
  std::unique_lock lock(tasks_m_);
  auto it = tasks_.find(task_id);
  if (it == tasks_.end()) return std::nullopt;
  if (expired(it->second, clock_())) {
    tasks_.erase(it);
    return std::nullopt;
  }
  return it->second;
}

// Keeps the finish time in step with the status: a finished status stamps it and starts the
// retention period, any other status clears it so that the task cannot expire. An unknown id is
// ignored.
void ImportTaskManager::set_status(const std::string& task_id, const ImportTaskStatus& status) {
  std::unique_lock lock(tasks_m_);
  auto it = tasks_.find(task_id);
  if (it == tasks_.end()) return;
  if (status.finished()) {
    it->second.finished_at = clock_();
  } else {
    it->second.finished_at.reset();
  }
  it->second.status = status;
}

bool ImportTaskManager::set_flag(const std::string& task_id, bool pause_map, bool value, Kind status) {
  std::shared_mutex& map_lock = pause_map ? pause_tokens_m_ : cancellation_tokens_m_;
  auto& map = pause_map ? pause_tokens_ : cancellation_tokens_;
  // A shared lock is enough because the map itself does not change, only the flag it points to. It
  // is held until the status is written, so finish_task cannot remove the entry in between.
  std::shared_lock lock(map_lock);
  auto it = map.find(task_id);
  if (it == map.end()) return false;
  it->second->set_and(value, [&] { set_status(task_id, ImportTaskStatus::of(status)); });
  return true;
}

bool ImportTaskManager::pause_task(const std::string& task_id) {
  return set_flag(task_id, true, true, Kind::Paused);
}

// Only the pause flag is lowered; a cancel flag that was already raised stays raised.
bool ImportTaskManager::resume_task(const std::string& task_id) {
  return set_flag(task_id, true, false, Kind::Running);
}

// This is a request: true means that the flag was found and raised, not that the import has
// stopped. The status becomes Cancelling, and the import has to notice the flag itself.
bool ImportTaskManager::cancel_task(const std::string& task_id) {
  stderr_line("[CANCEL] cancel_task called: task_id=" + quoted(task_id));
  if (!set_flag(task_id, false, true, Kind::Cancelling)) {
    stderr_line("[CANCEL] cancel_task: task_id " + quoted(task_id) +
                " NOT FOUND in cancellation_tokens (cancel will not take effect)");
    return false;
  }
  stderr_line("[CANCEL] cancel_task: token set to true for task_id=" + quoted(task_id));
  return true;
}

TaskFlags ImportTaskManager::register_flags(const std::string& task_id) {
  // The maps and the returned pair share these objects, so an import holding the pair sees a later
  // pause or cancel without a map lookup.
  TaskFlags flags{std::make_shared<TaskFlag>(), std::make_shared<TaskFlag>()};
  {
    std::unique_lock lock(cancellation_tokens_m_);
    cancellation_tokens_[task_id] = flags.cancel;
  }
  {
    std::unique_lock lock(pause_tokens_m_);
    pause_tokens_[task_id] = flags.pause;
  }
  return flags;
}

// The task record is left alone, so get_task can still report the outcome afterwards.
void ImportTaskManager::finish_task(const std::string& task_id) {
  std::unique_lock pause_lock(pause_tokens_m_);
  pause_tokens_.erase(task_id);
  std::unique_lock cancel_lock(cancellation_tokens_m_);
  cancellation_tokens_.erase(task_id);
}

bool ImportTaskManager::is_cancelled(const std::string& task_id) const {
  {
    std::shared_lock lock(cancellation_tokens_m_);
    auto it = cancellation_tokens_.find(task_id);
    if (it != cancellation_tokens_.end()) return it->second->get();
  }
  // Written after the inner block has released the map lock, so slow error output does not hold up
  // others who need the map.
  stderr_line("[CANCEL] is_cancelled: task_id " + quoted(task_id) + " NOT FOUND (returning false)");
  return false;
}

bool ImportTaskManager::is_paused(const std::string& task_id) const {
  std::shared_lock lock(pause_tokens_m_);
  auto it = pause_tokens_.find(task_id);
  return it != pause_tokens_.end() && it->second->get();
}

void ImportTaskManager::update_progress(const std::string& task_id, const types::ImportProgress& progress) {
  std::unique_lock lock(tasks_m_);
  auto it = tasks_.find(task_id);
  if (it != tasks_.end()) it->second.progress = progress;
}

void ImportTaskManager::mark_document_committed(const std::string& task_id) {
  std::unique_lock lock(tasks_m_);
  auto it = tasks_.find(task_id);
  if (it == tasks_.end()) return;
  // The count stops at its maximum instead of wrapping to zero.
  if (it->second.committed_documents != std::numeric_limits<std::uint64_t>::max()) {
    ++it->second.committed_documents;
  }
  // Cleared under the same lock as the count, so a reader does not see a document both counted as
  // committed and still current.
  it->second.current_document_id.reset();
}

void ImportTaskManager::set_current_document_id(const std::string& task_id,
                                                const std::optional<std::string>& document_id) {
  std::unique_lock lock(tasks_m_);
  auto it = tasks_.find(task_id);
  if (it != tasks_.end()) it->second.current_document_id = document_id;
}

bool ImportTaskManager::has_active_import_for_library(const std::string& library_name) const {
  std::shared_lock lock(tasks_m_);
  for (const auto& [id, task] : tasks_) {
    if (task.library_name && *task.library_name == library_name && task.status.active()) return true;
  }
  return false;
}

// Having nothing to clear is a success. No library name, an active import, a failed lookup or a
// stored value other than "1" each return without an error and without a write.
Result<void> ImportTaskManager::clear_stale_folder_import_flag(const std::optional<std::string>& library_name) {
  if (!library_name || library_name->empty()) return {};
  if (has_active_import_for_library(*library_name)) return {};  // the flag belongs to the running import
  auto db_path = vector_db::get_library_db_path(*library_name);
  if (!db_path) return {};
  auto flag = vector_db::storage::get_library_kv(db_path, "folder_import_in_progress");
  if (!flag || !*flag || **flag != "1") return {};
  return vector_db::clear_folder_import_in_progress_if_set(*library_name);
}

// The ids are gathered first and handled after the lock is released, because cancel_task and
// set_status take the same lock and it is not recursive.
void ImportTaskManager::force_clear_import_tasks_for_library(const std::string& library_name) {
  std::vector<std::string> ids;
  {
    std::shared_lock lock(tasks_m_);
    for (const auto& [id, task] : tasks_) {
      if (task.library_name && *task.library_name == library_name) ids.push_back(id);
    }
  }
  for (const auto& id : ids) {
    // The flag is raised before the record goes, so an import still running can see it. The flags
    // stay registered here, and is_cancelled keeps answering true for the id after the record is
    // erased.
    cancel_task(id);
    set_status(id, ImportTaskStatus::of(Kind::Cancelled));
    {
      std::unique_lock lock(tasks_m_);
      tasks_.erase(id);
    }
    stderr_line("[import_task] force_clear_tasks_for_library: removed task_id=" + quoted(id) +
                " library=" + library_name);
  }
  if (!vector_db::is_library_deleted(library_name)) {
    (void)vector_db::clear_folder_import_in_progress_if_set(library_name);
  }
}

std::shared_ptr<ImportTaskManager> import_task_manager() {
  // A local static is initialized once even when several threads make the first call together.
  static const std::shared_ptr<ImportTaskManager> manager = std::make_shared<ImportTaskManager>();
  return manager;
}

Result<void> clear_stale_folder_import_flag(const std::optional<std::string>& library_name) {
  return import_task_manager()->clear_stale_folder_import_flag(library_name);
}

void force_clear_import_tasks_for_library(const std::string& library_name) {
  import_task_manager()->force_clear_import_tasks_for_library(library_name);
}

}  // namespace commands::import_task
