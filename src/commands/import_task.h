#pragma once
// The import task registry: the running process's background imports, each
// with a cancel flag and a pause flag that batch loops consult between steps.
// The flags live in maps of their own, so checking them never waits for a
// progress update of the task records.

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace commands::import_task {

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

 private:
  mutable std::shared_mutex m_;
  bool value_ = false;
};

struct TaskFlags {
  std::shared_ptr<TaskFlag> cancel;
  std::shared_ptr<TaskFlag> pause;
};

class ImportTaskManager {
 public:
  // Registers fresh flags (both false) for the task: the cancel flag, then
  // the pause flag, each under its map's write lock taken in turn. Flags
  // still registered under the same id are replaced. Task registration
  // calls this once the task's record is in place.
  TaskFlags register_flags(const std::string& task_id);

  // Removes the task's pause flag and, still holding that map, its cancel
  // flag. Pause, resume and cancel then no longer reach the task.
  void finish_task(const std::string& task_id);

  // The task's cancel flag; false for an id without a registered flag, which
  // is also reported on standard error.
  bool is_cancelled(const std::string& task_id) const;
  // The task's pause flag; false for an id without a registered flag.
  bool is_paused(const std::string& task_id) const;

 private:
  mutable std::shared_mutex cancellation_tokens_m_;
  std::map<std::string, std::shared_ptr<TaskFlag>> cancellation_tokens_;
  mutable std::shared_mutex pause_tokens_m_;
  std::map<std::string, std::shared_ptr<TaskFlag>> pause_tokens_;
};

// The process-wide registry, created on first use; holders keep it alive.
std::shared_ptr<ImportTaskManager> import_task_manager();


}  // namespace commands::import_task
