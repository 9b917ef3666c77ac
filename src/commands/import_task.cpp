#include "commands/import_task.h"

#include "platform/fs.h"

#include <cstdio>
#include <mutex>

namespace commands::import_task {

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
  std::string line = "[CANCEL] is_cancelled: task_id " + platform::fs::debug_quote(task_id) + " NOT FOUND (returning false)\n";
  std::fputs(line.c_str(), stderr);
  return false;
}

bool ImportTaskManager::is_paused(const std::string& task_id) const {
  std::shared_lock lock(pause_tokens_m_);
  auto it = pause_tokens_.find(task_id);
  return it != pause_tokens_.end() && it->second->get();
}

std::shared_ptr<ImportTaskManager> import_task_manager() {
  static const std::shared_ptr<ImportTaskManager> manager = std::make_shared<ImportTaskManager>();
  return manager;
}


}  // namespace commands::import_task
