#pragma once
// Upkeep of one library file (building its word index, moving its vectors)
// that runs on a thread of its own, once at a time per job and file: a
// second request while one runs starts nothing.

#include <filesystem>
#include <functional>
#include <string>

#include "platform/result.h"

namespace vector_db::file_jobs {

// Runs `job(db_path)` on a thread named `thread_name` unless that job runs
// for that file already. A failure is written to the app log behind
// `log_prefix`.
void run_once_per_file(const char* thread_name, const std::string& log_prefix, const std::filesystem::path& db_path,
                       std::function<platform::Result<void>(const std::filesystem::path&)> job);

}  // namespace vector_db::file_jobs
