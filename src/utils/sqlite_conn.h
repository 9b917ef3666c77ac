#pragma once
// Connections with the settings every database of the system uses (journal
// mode WAL, busy timeout 5000 ms, foreign keys on), and the removal of a
// database file together with its write-ahead log and shared-memory files.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/result.h"
#include "platform/sqlite.h"

namespace utils::sqlite_conn {

// Which step of the common open failed.
enum class OpenStage { Open, Configure };

// The one low-level open behind `open_configured` and the library databases'
// `storage::get_connection`: opens read-write/create/URI/no-mutex, then sets
// journal_mode WAL, busy_timeout 5000 and foreign_keys ON. The error is
// SQLite's own text; `failed_stage` (when given) tells which step failed. A
// connection whose configuration fails is closed.
platform::Result<platform::sqlite::Connection> open_with_common_settings(
    std::string_view path, OpenStage* failed_stage = nullptr);

// "Failed to open database: {cause}" or "Failed to configure database: {cause}".
platform::Result<platform::sqlite::Connection> open_configured(const std::filesystem::path& path);

// A database file directly in the application data directory (the documents
// and chat-session databases), opened with open_configured after creating the
// directory when missing. Errors: "App data directory not set", "Failed to
// create app data dir: {cause}", and those of open_configured.
platform::Result<platform::sqlite::Connection> open_in_app_data_dir(std::string_view file_name);

// The file-system operations of `remove_sqlite_db_tree`, replaceable in tests.
struct RemoveOps {
  // Removes one file; an empty error code is success.
  std::function<std::error_code(const std::filesystem::path&)> remove_file;
  std::function<void(std::chrono::milliseconds)> sleep;
  // Folds the write-ahead log into the main file; failures are ignored.
  std::function<void(const std::filesystem::path&)> checkpoint;
};

// The real removal (unlink), sleep and checkpoint (busy timeout 200 ms).
RemoveOps default_remove_ops();

// Deletes `path`, `path`-wal and `path`-shm, retrying retryable failures for
// up to 40 attempts 250 ms apart with WAL checkpoints before attempts 2 and 12.
platform::Result<void> remove_sqlite_db_tree(const std::filesystem::path& path);
platform::Result<void> remove_sqlite_db_tree(const std::filesystem::path& path, const RemoveOps& ops);

// Whether a failed removal is worth retrying (a file still in use).
bool is_retryable_remove_error(const std::error_code& ec, std::string_view text);

// A path between double quotes with backslashes, quotes and control
// characters escaped by a backslash.
std::string quoted_path(const std::filesystem::path& path);

}  // namespace utils::sqlite_conn
