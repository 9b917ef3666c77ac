/*
 * Runs a job for a library file on a named thread, with a set of running (thread name, path) keys
 * turning away a second request until the first has finished.
 */
#include "vector_db/file_jobs.h"

#include <mutex>
#include <set>
#include <utility>

#include "app/app_log.h"
#include "platform/runtime.h"

namespace vector_db::file_jobs {

void run_once_per_file(const char* thread_name, const std::string& log_prefix, const std::filesystem::path& db_path,
                       std::function<platform::Result<void>(const std::filesystem::path&)> job) {
  using Key = std::pair<std::string, std::filesystem::path>;
  static std::mutex lock;
  // Never freed, so a job still running at process exit can erase its key.
  static auto* running = new std::set<Key>();
  Key key{thread_name, db_path};
  {
    std::lock_guard held(lock);
    if (!running->insert(key).second) return;
  }
  auto done = [key] {
    std::lock_guard held(lock);
    running->erase(key);
  };
  auto spawned = platform::runtime::spawn_named(thread_name, [db_path, log_prefix, job = std::move(job), done] {
    if (auto r = job(db_path); !r) app::app_log::app_log(log_prefix + r.error());
    done();
  });
  // Without a thread nothing else would erase the key, and later requests would be refused.
  if (!spawned) done();
}

}  // namespace vector_db::file_jobs
