#pragma once
// The import task registry: the running process's background imports, each
// with its record (status, latest progress, library, bookkeeping) and a
// cancel flag and a pause flag that batch loops consult between steps. It
// lives in memory only; when the program ends every task is forgotten.
//
// The flags live in maps of their own, so checking them never waits for a
// progress update of the task records.
//
// Lock order: a flag map, then one of its flags, then the task map; the pause
// map before the cancel map. Nothing takes a flag map or a flag while it holds
// the task map, and no lock is held across a wait of the caller.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "platform/result.h"
#include "app/events.h"
#include "app/task_control.h"
#include "types/records.h"

namespace library::import::task {

// A boolean behind its own read-write lock, shared between its map and any
// other holder (the running import keeps its own reference).
class TaskFlag {
 public:
  bool get() const {
    std::shared_lock lock(m_);
    return value_;
  }
  void set(bool value) {
    std::unique_lock lock(m_);
    value_ = value;
  }
  // Sets the flag and runs `while_held` before the flag's lock is given up,
  // so a reader never sees the flag and the status that goes with it apart.
  template <class F>
  void set_and(bool value, F&& while_held) {
    std::unique_lock lock(m_);
    value_ = value;
    while_held();
  }

 private:
  mutable std::shared_mutex m_;
  bool value_ = false;
};

struct TaskFlags {
  std::shared_ptr<TaskFlag> cancel;
  std::shared_ptr<TaskFlag> pause;
};

struct ImportTaskStatus {
  // The first four are active, the last three finished.
  enum class Kind : std::uint8_t { Pending, Running, Paused, Cancelling, Cancelled, Completed, Error };
  Kind kind = Kind::Pending;
  std::string error;  // the error text of Error; empty otherwise

  static ImportTaskStatus of(Kind kind) { return ImportTaskStatus{kind, {}}; }
  static ImportTaskStatus failed(std::string text) { return ImportTaskStatus{Kind::Error, std::move(text)}; }
  bool active() const { return kind <= Kind::Cancelling; }
  bool finished() const { return !active(); }
  // "Pending", "Running", ... "Error" (the error text is not part of it).
  const char* name() const;
  bool operator==(const ImportTaskStatus&) const = default;
};

using WallTime = std::chrono::system_clock::time_point;
using WallClock = std::function<WallTime()>;

// One task's record.
struct ImportTaskState {
  types::ImportProgress progress = types::ImportProgress::pending();
  std::string directory_path;
  std::string document_id_prefix;
  std::optional<std::string> library_name;
  std::optional<std::string> current_document_id;
  ImportTaskStatus status;
  std::optional<WallTime> finished_at;  // when it last reached a finished status
  std::uint64_t committed_documents = 0;
  bool incremental = false;
  // Whether the library existed when the task was registered; a library that
  // did not is the task's own, which clear_import_task_data may remove.
  bool library_existed = true;
};

// What the front end reads of a task: {"task_id":..,"status":"Running","progress":{..}}.
struct ImportTaskInfo {
  std::string task_id;
  ImportTaskStatus status;
  types::ImportProgress progress;
};
void write_json(std::string& out, const ImportTaskInfo& v);

// A finished task's record is kept at least this long after it finished.
inline constexpr std::chrono::seconds kFinishedTaskRetention{300};

class ImportTaskManager : public app::task_control::TaskFlagReader {
 public:
  // The wall clock is a seam: tests hand in their own.
  explicit ImportTaskManager(WallClock clock = [] { return std::chrono::system_clock::now(); });

  // Registers a task with status Pending and fresh flags, after dropping the
  // records that finished 300 or more whole seconds ago. Refusals, which
  // register nothing: "Import task '{id}' already exists" and, for a library
  // with an active task, "An import is already in progress for library '{name}'".
  platform::Result<TaskFlags> create_task(const std::string& task_id, const std::string& directory_path,
                                          const std::string& document_id_prefix,
                                          const std::optional<std::string>& library_name, bool incremental);

  // A copy of the record; none for an unknown id, and none (the record is
  // dropped) once it finished 300 or more whole seconds ago.
  std::optional<ImportTaskState> get_task(const std::string& task_id);

  // Replaces the status; a finished status stamps the finish time, any other
  // clears it. Any status may follow any other. Unknown id: nothing.
  void set_status(const std::string& task_id, const ImportTaskStatus& status);

  // Flag true or false and status Paused, Running or Cancelling, the status
  // set while the flag is still held. False when the task has no flags (it
  // never existed, or its body already ended).
  bool pause_task(const std::string& task_id);
  bool resume_task(const std::string& task_id);
  bool cancel_task(const std::string& task_id);

  // Registers fresh flags (both false) for the task: the cancel flag, then
  // the pause flag, each under its map's write lock taken in turn. Flags
  // still registered under the same id are replaced. create_task calls this
  // once the task's record is in place.
  TaskFlags register_flags(const std::string& task_id);

  // Removes the task's pause flag and, still holding that map, its cancel
  // flag. Pause, resume and cancel then no longer reach the task; the record
  // stays.
  void finish_task(const std::string& task_id);

  // The task's registered flags; none once its body has finished (or for an
  // id never registered).
  std::optional<TaskFlags> task_flags(const std::string& task_id) const;

  // The task's cancel flag; false for an id without a registered flag, which
  // is also reported on standard error.
  bool is_cancelled(const std::string& task_id) const override;
  // The task's pause flag; false for an id without a registered flag.
  bool is_paused(const std::string& task_id) const override;

  // Unknown ids are ignored by these four.
  void update_progress(const std::string& task_id, const types::ImportProgress& progress);
  // One more committed document (saturating) and no current document.
  void mark_document_committed(const std::string& task_id);
  void set_current_document_id(const std::string& task_id, const std::optional<std::string>& document_id);
  void set_library_existed(const std::string& task_id, bool existed);

  // Whether a task of exactly this library name (case-sensitive) is active.
  bool has_active_import_for_library(const std::string& library_name) const;

  // Clears the library's folder-import flag when no task of the library is
  // active and the stored value is exactly "1" (a dead import left it). Only
  // the removal's own error is returned; failed look-ups count as nothing to clear.
  platform::Result<void> clear_stale_folder_import_flag(const std::optional<std::string>& library_name);

  // Cancels, marks Cancelled and removes every record of the library,
  // whatever its status. The flags stay registered, so a body still running
  // finds its cancel flag at its next check. Unless the library was deleted
  // in this run, its folder-import flag is cleared too.
  void force_clear_import_tasks_for_library(const std::string& library_name);

 private:
  bool expired(const ImportTaskState& task, WallTime now) const;
  bool set_flag(const std::string& task_id, bool pause_map, bool value, ImportTaskStatus::Kind status);

  WallClock clock_;
  mutable std::shared_mutex tasks_m_;
  std::map<std::string, ImportTaskState> tasks_;
  mutable std::shared_mutex cancellation_tokens_m_;
  std::map<std::string, std::shared_ptr<TaskFlag>> cancellation_tokens_;
  mutable std::shared_mutex pause_tokens_m_;
  std::map<std::string, std::shared_ptr<TaskFlag>> pause_tokens_;
};

// The process-wide registry, created on first use; holders keep it alive. It
// is the task flag reader of app/task_control.
std::shared_ptr<ImportTaskManager> import_task_manager();

// The process-wide registry's operations of the same names.
platform::Result<void> clear_stale_folder_import_flag(const std::optional<std::string>& library_name);
void force_clear_import_tasks_for_library(const std::string& library_name);

// ------------------------------------------------------------ background import commands

// Registers a task that imports the PDFs of a directory into the library
// ("default" when absent) and starts it; answers once it is registered.
// Errors: the stale-flag clearing's, the registration's refusals.
platform::Result<void> start_background_import(app::AppHandle app, std::string task_id, std::string directory_path,
                                               std::string document_id_prefix,
                                               std::optional<std::string> library_name);

// Cancels and forgets the library's earlier tasks, then registers and
// starts a task that imports the PDFs of the library's folder still pending.
// Errors: the library information's, "Library has no folder on disk", the
// stale-flag clearing's, the registration's refusals.
platform::Result<void> start_background_import_folder_new_pdfs(app::AppHandle app, std::string task_id,
                                                               std::string library_name,
                                                               std::string document_id_prefix);

// {"task_id":..,"status":..,"progress":{..}}, or null for an unknown or expired task.
platform::Result<std::optional<ImportTaskInfo>> get_import_task_status(std::string task_id);

// True when the task's flags were registered (its body has not ended).
platform::Result<bool> pause_import_task(std::string task_id);
platform::Result<bool> resume_import_task(std::string task_id);
platform::Result<bool> cancel_import_task(std::string task_id);

// Deletes the library that a cancelled or failed import left behind: only
// one the task created itself, for a directory import that committed
// nothing. A deletion that fails is retried in the background, up to 60
// times a second apart. Never fails.
platform::Result<void> clear_import_task_data(std::string task_id);

// The bodies of the two background tasks, run on the calling thread with the
// flags create_task gave: they set the task's status from the import's
// outcome and the cancel flag, and end with finish_task.
void run_background_import(const app::AppHandle& app, const std::string& task_id,
                           const std::string& directory_path, const std::string& document_id_prefix,
                           const std::optional<std::string>& library_name, const TaskFlags& flags);
void run_folder_new_pdfs_import(const app::AppHandle& app, const std::string& task_id,
                                const std::string& library_name, const std::string& document_id_prefix,
                                const std::string& folder, const TaskFlags& flags);

}  // namespace library::import::task
