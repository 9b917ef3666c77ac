#pragma once
// How work below the task registry reads the flags of the background task it
// runs for. A long loop (the embedding of an import's chunks) is handed only a
// task id; between its steps it asks the installed reader whether that task
// was cancelled or paused. The registry that owns the tasks
// (library/import/import_task) installs itself here when the program loads, so
// nothing below it includes the registry; the reader is created on first use.

#include <memory>
#include <string>

namespace app::task_control {

class TaskFlagReader {
 public:
  virtual ~TaskFlagReader() = default;
  // False for a task id the reader does not know.
  virtual bool is_cancelled(const std::string& task_id) const = 0;
  virtual bool is_paused(const std::string& task_id) const = 0;
};

// Answers the reader, creating it on first use; holders keep it alive.
using ReaderSource = std::shared_ptr<const TaskFlagReader> (*)();

// Installs the source of the reader; a later call replaces it.
void install(ReaderSource source);

// The installed reader; null when no source is installed (no task can then
// be cancelled or paused).
std::shared_ptr<const TaskFlagReader> reader();

}  // namespace app::task_control
