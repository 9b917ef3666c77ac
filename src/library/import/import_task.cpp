/*
 * Keeps a registry of import tasks and runs the imports behind them on the task pool. A start
 * function registers the task and its cancel and pause flags, then queues a body that sets the
 * status to Running, calls the importer with the flags and records how it ended. Records are
 * guarded by tasks_m_, and the two flag maps each have their own mutex; a thread that needs both
 * takes a flag map's lock first and tasks_m_ second. finish_task drops only the flags, so the
 * record can still be polled until its retention runs out. Removing the library of a failed import
 * is a separate call made after that.
 */
#include "library/import/import_task.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "library/import_state.h"
#include "library/lifecycle.h"
#include "library/import/import.h"
#include "platform/fs.h"
#include "platform/runtime.h"
#include "app/app_log.h"
#include "vector_db/storage.h"
#include "vector_db/vector_db.h"

namespace library::import::task {

using app::app_log::stderr_line;

using platform::err;
using platform::Result;
using Kind = ImportTaskStatus::Kind;

namespace {

// Task ids come from the caller, so they are quoted before they go into a log line.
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
  // Reached only when kind holds a value outside the enumerators; such a status is reported as an
  // error.
  return "Error";
}

void write_json(std::string& out, const ImportTaskInfo& v) {
  platform::json::ObjectWriter(out)
      .field("task_id", v.task_id)
      .field("status", std::string(v.status.name()))
      .field("progress", v.progress)
      .end();
}

ImportTaskManager::ImportTaskManager(WallClock clock) : clock_(std::move(clock)) {}

// Only a task with a finish time can expire, so a running or paused one is kept however long it
// takes. The age is cut down to whole seconds before it is compared.
bool ImportTaskManager::expired(const ImportTaskState& task, WallTime now) const {
  // A clock reading before the finish counts no time as elapsed.
  if (!task.finished_at || now < *task.finished_at) return false;
  return std::chrono::duration_cast<std::chrono::seconds>(now - *task.finished_at) >= kFinishedTaskRetention;
}

// Registers a task and returns its flags. It fails when the id is taken or when another active
// task names the same library. The checks and the insertion happen under one lock, so two starts
// racing for the same library cannot both succeed.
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
    std::unique_lock lock(tasks_m_);
    const WallTime now = clock_();
    // Expired records are swept before the duplicate check, so an id whose task ended long enough
    // ago can be used again.
    std::erase_if(tasks_, [&](const auto& entry) { return expired(entry.second, now); });
    if (tasks_.count(task_id) != 0) return err("Import task '" + task_id + "' already exists");
    // Tasks without a library name neither block others nor are blocked here.
    if (library_name) {
      for (const auto& [id, task] : tasks_) {
        if (task.library_name == library_name && task.status.active()) {
          return err("An import is already in progress for library '" + *library_name + "'");
        }
      }
    }
    tasks_.emplace(task_id, std::move(record));
  }
  // Called after tasks_m_ has been released. set_flag holds a flag map's lock while it takes
  // tasks_m_, so taking a flag map's lock under tasks_m_ would reverse that order and could
  // deadlock.
  TaskFlags flags = register_flags(task_id);
  stderr_line("[CANCEL] create_task: registered task_id=" + quoted(task_id));
  return flags;
}

// Returns a copy, so the caller can read it without a lock. The lock is exclusive even though this
// is a lookup, because an expired record is erased on the way.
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

// Keeps finished_at in step with the status: a finished status stamps the time from which
// retention counts, any other clears it. An id without a record is ignored, which lets a body go
// on reporting after its record was removed.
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

// Shared path of pause, resume and cancel: pause_map picks the map, value is what the flag becomes
// and status is what the record then shows. Returns false when the task has no flags, either
// because it was never registered or because finish_task has removed them.
bool ImportTaskManager::set_flag(const std::string& task_id, bool pause_map, bool value, Kind status) {
  std::shared_mutex& map_lock = pause_map ? pause_tokens_m_ : cancellation_tokens_m_;
  auto& map = pause_map ? pause_tokens_ : cancellation_tokens_;
  std::shared_lock lock(map_lock);
  auto it = map.find(task_id);
  if (it == map.end()) return false;
  // The map's shared lock is held throughout, so finish_task cannot erase the entry meanwhile. The
  // status change runs as a callback and takes tasks_m_ inside it, which sets the lock order for
  // the whole class.
  it->second->set_and(value, [&] { set_status(task_id, ImportTaskStatus::of(status)); });
  return true;
}

bool ImportTaskManager::pause_task(const std::string& task_id) {
  return set_flag(task_id, true, true, Kind::Paused);
}

bool ImportTaskManager::resume_task(const std::string& task_id) {
  return set_flag(task_id, true, false, Kind::Running);
}

// Only asks for the cancellation: the status becomes Cancelling, and the body that polls the flag
// sets Cancelled when it stops. The pause flag is left as it is.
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

// Both flags are shared between the maps and the returned copy, so a body sees a change made
// through the maps without looking its task up. An entry left under the same id is replaced, and
// holders of the old flags no longer receive changes.
TaskFlags ImportTaskManager::register_flags(const std::string& task_id) {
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

// Ends control of the task: from here on pause, resume and cancel return false. The record in
// tasks_ stays for polling. A body that still holds its TaskFlags can go on reading them, since
// the pointers are shared.
void ImportTaskManager::finish_task(const std::string& task_id) {
  std::unique_lock pause_lock(pause_tokens_m_);
  pause_tokens_.erase(task_id);
  std::unique_lock cancel_lock(cancellation_tokens_m_);
  cancellation_tokens_.erase(task_id);
}

// Gives both flags or nothing. The two maps are read one after the other, so a task that finishes
// in between also yields nullopt.
std::optional<TaskFlags> ImportTaskManager::task_flags(const std::string& task_id) const {
  TaskFlags flags;
  {
    std::shared_lock lock(pause_tokens_m_);
    auto it = pause_tokens_.find(task_id);
    if (it == pause_tokens_.end()) return std::nullopt;
    flags.pause = it->second;
  }
  std::shared_lock lock(cancellation_tokens_m_);
  auto it = cancellation_tokens_.find(task_id);
  if (it == cancellation_tokens_.end()) return std::nullopt;
  flags.cancel = it->second;
  return flags;
}

// A task without flags counts as not cancelled, so a loop that asks about a finished or unknown id
// is not stopped by it. The lock is released before the log line is written.
bool ImportTaskManager::is_cancelled(const std::string& task_id) const {
  {
    std::shared_lock lock(cancellation_tokens_m_);
    auto it = cancellation_tokens_.find(task_id);
    if (it != cancellation_tokens_.end()) return it->second->get();
  }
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
  // The counter stops at its maximum instead of wrapping to 0, because clear_import_task_data
  // takes 0 to mean that nothing was committed and may then delete the library.
  if (it->second.committed_documents != std::numeric_limits<std::uint64_t>::max()) {
    ++it->second.committed_documents;
  }
  // The document is complete now, so it no longer counts as the one in progress.
  it->second.current_document_id.reset();
}

void ImportTaskManager::set_current_document_id(const std::string& task_id,
                                                const std::optional<std::string>& document_id) {
  std::unique_lock lock(tasks_m_);
  auto it = tasks_.find(task_id);
  if (it != tasks_.end()) it->second.current_document_id = document_id;
}

void ImportTaskManager::set_library_existed(const std::string& task_id, bool existed) {
  std::unique_lock lock(tasks_m_);
  auto it = tasks_.find(task_id);
  if (it != tasks_.end()) it->second.library_existed = existed;
}

bool ImportTaskManager::has_active_import_for_library(const std::string& library_name) const {
  std::shared_lock lock(tasks_m_);
  for (const auto& [id, task] : tasks_) {
    if (task.library_name && *task.library_name == library_name && task.status.active()) return true;
  }
  return false;
}

// Resets the import marker stored in a library's database when no active task accounts for it, as
// after a program that ended in the middle of an import. Without the reset the marker would
// outlast the import it belonged to.
Result<void> ImportTaskManager::clear_stale_folder_import_flag(const std::optional<std::string>& library_name) {
  if (!library_name || library_name->empty()) return {};
  if (has_active_import_for_library(*library_name)) return {};  // the flag belongs to the running import
  auto db_path = vector_db::get_library_db_path(*library_name);
  if (!db_path) return {};
  auto flag = vector_db::storage::get_library_kv(db_path, "folder_import_in_progress");
  // Three cases end here without an error: the value could not be read, it is not set, or it is
  // something other than "1". Only a failure of the reset itself reaches the caller.
  if (!flag || !*flag || **flag != "1") return {};
  return vector_db::clear_folder_import_in_progress_if_set(*library_name);
}

// Removes the library's tasks whatever their status, without waiting for their bodies. A body
// still running sees its cancel flag, and its later status and progress reports find no record and
// do nothing.
void ImportTaskManager::force_clear_import_tasks_for_library(const std::string& library_name) {
  std::vector<std::string> ids;
  {
    std::shared_lock lock(tasks_m_);
    for (const auto& [id, task] : tasks_) {
      if (task.library_name && *task.library_name == library_name) ids.push_back(id);
    }
  }
  // The ids were collected first because cancel_task takes tasks_m_ itself through set_status;
  // calling it with the lock held would block this thread on itself.
  for (const auto& id : ids) {
    cancel_task(id);
    // Comes after cancel_task, which sets Cancelling and would otherwise overwrite the final
    // status.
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
  // A local static is built once, on first use and safely across threads, so the reader installed
  // below can ask for it at any time.
  static const std::shared_ptr<ImportTaskManager> manager = std::make_shared<ImportTaskManager>();
  return manager;
}

namespace {

// Loops below the registry (the embedding of an import) reach the task flags
// through app/task_control; installed when the program loads, before any task.
[[maybe_unused]] const bool kFlagReaderInstalled = [] {
  // What is installed is a function that fetches the registry, so the registry need not exist yet
  // while the program loads.
  app::task_control::install([]() -> std::shared_ptr<const app::task_control::TaskFlagReader> {
    return import_task_manager();
  });
  return true;
}();

}  // namespace

Result<void> clear_stale_folder_import_flag(const std::optional<std::string>& library_name) {
  return import_task_manager()->clear_stale_folder_import_flag(library_name);
}

void force_clear_import_tasks_for_library(const std::string& library_name) {
  import_task_manager()->force_clear_import_tasks_for_library(library_name);
}

// ------------------------------------------------------------ background import commands
//
// Start a folder import as a task, follow, pause, resume and cancel it, and
// remove the library that a cancelled or failed import into a new library
// left behind.

namespace {

const char* yes_no(bool b) { return b ? "true" : "false"; }

// Stores a progress report with the task and sends it to the front end.
void report(const app::AppHandle& app, const std::string& task_id, const std::string& stage,
            const std::string& message, float progress) {
  types::ImportProgress p{stage, message, progress, std::nullopt, std::nullopt};
  // Stored before the event is sent, so a front end that polls in answer to the event finds this
  // report or a later one.
  import_task_manager()->update_progress(task_id, p);
  std::string payload;
  types::write_json(payload, p);
  app.emit("import-progress", payload);
}

bool library_exists(const std::optional<std::string>& name) {
  if (!name) return false;
  auto all = vector_db::list_libraries();
  // When the libraries cannot be listed, count it as existing: such a
  // library is never deleted on the task's behalf.
  return !all || std::find(all->begin(), all->end(), *name) != all->end();
}

// Runs a task body on the task pool; when no thread can run it, the task
// ends at once as failed rather than stay Pending.
Result<void> start_body(const std::string& task_id, std::function<void()> body) {
  auto spawned = platform::runtime::task_pool().spawn(std::move(body));
  if (!spawned) {
    auto registry = import_task_manager();
    // The body will never run, so what it would do at its end is done here: the final status
    // first, then the removal of the flags.
    registry->set_status(task_id, ImportTaskStatus::failed(spawned.error()));
    registry->finish_task(task_id);
    return spawned.take_error();
  }
  return {};
}

// Together with the wait of one second before each attempt, 60 retries keep trying for at least a
// minute.
constexpr int kDeleteRetries = 60;
constexpr std::chrono::seconds kDeleteRetryWait{1};

}  // namespace

// ------------------------------------------------------------ directory import

void run_background_import(const app::AppHandle& app, const std::string& task_id, const std::string& directory_path,
                           const std::string& document_id_prefix, const std::optional<std::string>& library_name,
                           const TaskFlags& flags) {
  auto registry = import_task_manager();
  registry->set_status(task_id, ImportTaskStatus::of(Kind::Running));
  // A cancel can arrive while the body is still queued. The flag decides here, not the status,
  // which the line above has just set to Running.
  const bool cancelled_first = flags.cancel->get();
  stderr_line("[CANCEL] start_background_import spawn: task_id=" + quoted(task_id) +
              ", is_cancelled=" + yes_no(cancelled_first));
  if (cancelled_first) {
    stderr_line("[CANCEL] start_background_import: task already cancelled before import_pdf_directory_complete, "
                "exiting");
    registry->set_status(task_id, ImportTaskStatus::of(Kind::Cancelled));
    registry->finish_task(task_id);
    return;
  }
  stderr_line("[CANCEL] start_background_import: calling import_pdf_directory_complete with task_id=" +
              quoted(task_id));
  library::import::ListImport request;
  request.app = app;
  request.directory_path = directory_path;
  request.document_id_prefix = document_id_prefix;
  // An import without a library name goes into the library "default", while the task's own record
  // keeps the name empty.
  request.library_name = library_name.value_or("default");
  request.task_id = task_id;
  auto result = library::import::import_directory(std::move(request), flags);

  // Read once after the import, so that the log line and the choice of final status below rest on
  // the same value.
  const bool cancelled = flags.cancel->get();
  stderr_line(std::string("[CANCEL] start_background_import: import_pdf_directory_complete returned; is_cancelled=") +
              yes_no(cancelled) + ", result_is_ok=" + yes_no(result.ok()));
  // A cancellation outranks the result in both directions: an error after a cancel is shown as
  // Cancelled, not as a failure, and an import that succeeded despite the cancel is shown as
  // Cancelled too.
  if (!result && cancelled) {
    stderr_line("[CANCEL] start_background_import: import returned Err (" + result.error() +
                "), task was cancelled");
    registry->set_status(task_id, ImportTaskStatus::of(Kind::Cancelled));
  } else if (!result) {
    registry->set_status(task_id, ImportTaskStatus::failed(result.error()));
    stderr_line("[CANCEL] start_background_import: set status Error: " + result.error());
  } else if (cancelled) {
    stderr_line("[CANCEL] start_background_import: import returned Ok but task was cancelled -> treating as "
                "cancelled");
    registry->set_status(task_id, ImportTaskStatus::of(Kind::Cancelled));
  } else {
    registry->set_status(task_id, ImportTaskStatus::of(Kind::Completed));
    stderr_line("[CANCEL] start_background_import: set status Completed (import finished successfully)");
  }
  // The final status is set before the flags go, so nobody sees a task that can no longer be
  // controlled but still reads as running.
  registry->finish_task(task_id);
}

Result<void> start_background_import(app::AppHandle app, std::string task_id, std::string directory_path,
                                     std::string document_id_prefix, std::optional<std::string> library_name) {
  VORELLE_TRY(library::import::check_document_id_prefix(document_id_prefix));
  // Runs before create_task, because once the new task is registered it would count as the
  // library's active import and a stale marker would be left alone.
  VORELLE_TRY(clear_stale_folder_import_flag(library_name));
  auto registry = import_task_manager();
  // Has to be asked before the body starts, since the import may create the library and the answer
  // would then be true for a new one as well.
  const bool existed = library_exists(library_name);
  auto flags = registry->create_task(task_id, directory_path, document_id_prefix, library_name, false);
  if (!flags) return flags.take_error();
  // Recorded before the body is queued, so that clear_import_task_data cannot meet a task that
  // ended early without this answer.
  registry->set_library_existed(task_id, existed);
  // The body runs after this function has returned, so it captures copies of the arguments. The
  // copied flags still point to the same two TaskFlag objects as the registry.
  return start_body(task_id, [app, task_id, directory_path, document_id_prefix, library_name, f = *flags] {
    run_background_import(app, task_id, directory_path, document_id_prefix, library_name, f);
  });
}

// ------------------------------------------------------------ a library folder's new PDFs

void run_folder_new_pdfs_import(const app::AppHandle& app, const std::string& task_id,
                                const std::string& library_name, const std::string& document_id_prefix,
                                const std::string& folder, const TaskFlags& flags) {
  auto registry = import_task_manager();
  // Each way out goes through this closure, which keeps the order of final status first and flags
  // second. It captures by reference and is used only within this call.
  auto end = [&](const ImportTaskStatus& status) {
    registry->set_status(task_id, status);
    registry->finish_task(task_id);
  };
  registry->set_status(task_id, ImportTaskStatus::of(Kind::Running));
  if (flags.cancel->get()) {
    stderr_line("[CANCEL] start_background_import_folder_new_pdfs: cancelled before import");
    return end(ImportTaskStatus::of(Kind::Cancelled));
  }
  report(app, task_id, "scanning", "Scanning for new PDFs\u2026", 0.0f);

  // The scan cannot be interrupted from here, so the cancel flag is read again after it on both
  // outcomes.
  auto pending = library::import_state::list_pending_pdf_files_for_library(library_name);
  if (!pending) {
    stderr_line("[import_folder_new_pdfs] pending scan error: " + pending.error());
    return end(flags.cancel->get() ? ImportTaskStatus::of(Kind::Cancelled) : ImportTaskStatus::failed(pending.error()));
  }
  if (flags.cancel->get()) {
    stderr_line("[CANCEL] start_background_import_folder_new_pdfs: cancelled during pending scan");
    return end(ImportTaskStatus::of(Kind::Cancelled));
  }
  // Having nothing to import is a success: the task ends as Completed with a progress of 1 and the
  // importer is not called.
  if (pending->empty()) {
    stderr_line("[import_folder_new_pdfs] library=" + library_name + " pending_paths=0 (nothing to import)");
    report(app, task_id, "complete", "No new PDF files to import", 1.0f);
    return end(ImportTaskStatus::of(Kind::Completed));
  }
  // Taken before the list is moved into the request below, after which pending no longer holds the
  // paths.
  const std::string count = std::to_string(pending->size());
  stderr_line("[import_folder_new_pdfs] library=" + library_name + " pending_paths=" + count);
  report(app, task_id, "parsing", "Importing " + count + " new PDF(s)\u2026", 0.0f);

  library::import::ListImport request;
  request.app = app;
  request.pdf_paths = std::move(*pending);
  request.directory_path = folder;
  request.document_id_prefix = document_id_prefix;
  request.library_name = library_name;
  request.task_id = task_id;
  // The request is marked incremental just as the task's record was in create_task; the mark on
  // the record keeps clear_import_task_data from deleting this library.
  request.incremental = true;
  auto result = library::import::import_pdf_file_list_complete(request, {}, flags);

  const bool cancelled = flags.cancel->get();
  if (!result && cancelled) {
    end(ImportTaskStatus::of(Kind::Cancelled));
  } else if (!result) {
    end(ImportTaskStatus::failed(result.error()));
    stderr_line("[import_folder_new_pdfs] error: " + result.error());
  } else if (cancelled) {
    stderr_line("[CANCEL] start_background_import_folder_new_pdfs: Ok but cancelled");
    end(ImportTaskStatus::of(Kind::Cancelled));
  } else {
    end(ImportTaskStatus::of(Kind::Completed));
    stderr_line("[import_folder_new_pdfs] completed " + std::to_string(result->size()) + " document(s)");
  }
}

// Imports the PDFs of a library's folder that are not in the library yet. The library must exist
// and have a folder on disk; both are checked before any task is touched, so a refused start
// leaves running imports alone.
Result<void> start_background_import_folder_new_pdfs(app::AppHandle app, std::string task_id,
                                                     std::string library_name, std::string document_id_prefix) {
  VORELLE_TRY(library::import::check_document_id_prefix(document_id_prefix));
  auto info = library::lifecycle::get_library_info(library_name);
  if (!info) return info.take_error();
  if (!info->folder_path) return err("Library has no folder on disk");
  const std::string folder = *info->folder_path;
  VORELLE_TRY(clear_stale_folder_import_flag(library_name));
  // Unlike start_background_import, which is refused while the library has an active import, this
  // start replaces it. The old tasks must be gone before create_task, whose check for an active
  // import would otherwise fail.
  force_clear_import_tasks_for_library(library_name);
  auto registry = import_task_manager();
  auto flags = registry->create_task(task_id, folder, document_id_prefix, library_name, true);
  if (!flags) return flags.take_error();
  return start_body(task_id, [app, task_id, library_name, document_id_prefix, folder, f = *flags] {
    run_folder_new_pdfs_import(app, task_id, library_name, document_id_prefix, folder, f);
  });
}

// ------------------------------------------------------------ following a task

Result<std::optional<ImportTaskInfo>> get_import_task_status(std::string task_id) {
  auto task = import_task_manager()->get_task(task_id);
  if (!task) return std::optional<ImportTaskInfo>{};
  return std::optional<ImportTaskInfo>(ImportTaskInfo{task_id, task->status, task->progress});
}

// These three succeed with false when the task has no flags any more, for example because it
// finished just before the call.
Result<bool> pause_import_task(std::string task_id) { return import_task_manager()->pause_task(task_id); }
Result<bool> resume_import_task(std::string task_id) { return import_task_manager()->resume_task(task_id); }
Result<bool> cancel_import_task(std::string task_id) { return import_task_manager()->cancel_task(task_id); }

// Deletes the library that a cancelled or failed import created, provided no document was
// committed to it. A new library with 0 committed documents goes; with 1 it stays. A task that is
// unknown, still active or completed leaves everything as it is, and the call succeeds in each of
// these cases.
Result<void> clear_import_task_data(std::string task_id) {
  auto task = import_task_manager()->get_task(task_id);
  if (!task) return {};
  const bool failed = task->status.kind == Kind::Cancelled || task->status.kind == Kind::Error;
  // Only a library the task created itself goes: one that existed before
  // holds the user's documents, whatever this import did.
  if (!failed || task->incremental || task->committed_documents != 0 || !task->library_name ||
      task->library_existed) {
    return {};
  }
  const std::string name = *task->library_name;
  // Tried once on the caller's thread. If that fails, the retries move to the task pool and the
  // caller still gets success, so the outcome of the retries is found only in the log.
  auto deleted = vector_db::delete_library(name);
  if (deleted) return {};
  stderr_line("[clear_import_task_data] Delete library " + quoted(name) +
              " failed (will retry in background): " + deleted.error());
  (void)platform::runtime::task_pool().spawn([name] {
    for (int attempt = 1; attempt <= kDeleteRetries; ++attempt) {
      // Waits before each attempt, the first included, since the direct attempt has only just
      // failed. The loop occupies one thread of the pool until a deletion succeeds or the retries
      // run out.
      std::this_thread::sleep_for(kDeleteRetryWait);
      auto r = vector_db::delete_library(name);
      if (r) {
        stderr_line("[clear_import_task_data] Removed cancelled library " + quoted(name) + " (retry " +
                    std::to_string(attempt) + ")");
        return;
      }
      stderr_line("[clear_import_task_data] Delete library " + quoted(name) + " retry " + std::to_string(attempt) +
                  " failed: " + r.error());
    }
    stderr_line("[clear_import_task_data] WARNING: could not delete library " + quoted(name) + " after " +
                std::to_string(kDeleteRetries) + " retries; orphan files may remain");
  });
  return {};
}

}  // namespace library::import::task
