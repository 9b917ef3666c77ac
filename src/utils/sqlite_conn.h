#pragma once
// Connections with the settings every database of the system uses (journal
// mode WAL, busy timeout 5000 ms, foreign keys on), and the removal of a
// database file together with its write-ahead log and shared-memory files.

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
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

// The set-up a database file gets before its first use.
using SetUp = platform::Result<void> (*)(platform::sqlite::Connection&);

// Makes the database file at `path` when nothing stands there yet: builds it
// under a hidden name beside the path with `set_up`, on a connection with the
// common settings but syncing off (no other connection can see the file, so
// a crash can cost only this build), syncs the finished file, moves it to
// `path` unless another opener's file got there first, and syncs the folder.
// A new file thus costs two syncs instead of a journal, a log and a sync
// for each commit of its set-up. Answers whether the file was made here; on
// any failure nothing is left behind and the caller's usual open makes the
// file instead, with its own errors.
bool create_new_file_staged(const std::filesystem::path& path, SetUp set_up);

// "Failed to open database: {cause}" or "Failed to configure database: {cause}".
platform::Result<platform::sqlite::Connection> open_configured(const std::filesystem::path& path);

// A database file directly in the application data directory (the documents
// and chat-session databases), opened with open_configured after creating the
// directory when missing. Errors: "App data directory not set", "Failed to
// create app data dir: {cause}", and those of open_configured.
platform::Result<platform::sqlite::Connection> open_in_app_data_dir(std::string_view file_name);

// The path of `file_name` directly in the application data directory, the
// directory created when missing: "App data directory not set" or "Failed to
// create app data dir: {cause}".
platform::Result<std::filesystem::path> app_data_file(std::string_view file_name);

class KeptConnection;

// One operation's use of a kept connection; hands it back when dropped.
class ConnectionLease {
 public:
  ConnectionLease(ConnectionLease&& other) noexcept;
  ConnectionLease& operator=(ConnectionLease&&) = delete;
  ConnectionLease(const ConnectionLease&) = delete;
  ConnectionLease& operator=(const ConnectionLease&) = delete;
  ~ConnectionLease();

  platform::sqlite::Connection& operator*() { return conn_; }
  platform::sqlite::Connection* operator->() { return &conn_; }

  // A file's identity: device and inode.
  struct FileId {
    unsigned long long dev = 0, ino = 0;
    bool operator==(const FileId&) const = default;
  };

 private:
  friend class KeptConnection;
  ConnectionLease(KeptConnection* owner, platform::sqlite::Connection conn, std::filesystem::path path)
      : owner_(owner), conn_(std::move(conn)), path_(std::move(path)) {}

  KeptConnection* owner_ = nullptr;
  platform::sqlite::Connection conn_;
  std::filesystem::path path_;
  // The write-ahead log and shared-memory files the connection works with,
  // once seen: when the database file is removed or replaced they are
  // removed with it, so the next file at the path never reads them.
  std::optional<FileId> wal_, shm_;

  void note_side_files();
  // Closes the connection; when its file has moved, removes the side files
  // that are still its own.
  void retire();
};

// One database file's connection kept open between the operations of the
// process, so an operation neither reopens the file nor repeats its set-up.
// An operation leases the idle connection, or opens another when a second
// thread holds it (that one is closed when handed back to a full slot). A
// connection whose file was removed or replaced since it opened is closed and
// the file opened afresh; a connection handed back inside a transaction is
// rolled back first. `set_up` runs on every connection this opens, before its
// first use: a check of the file's layout, done once per file and process. A
// file that is not there yet is made with `create_new_file_staged`.
// The slot holds one path; another path (the data directory changed) takes
// its place.
class KeptConnection {
 public:
  using SetUp = sqlite_conn::SetUp;
  explicit KeptConnection(SetUp set_up) : set_up_(set_up) {}
  KeptConnection(const KeptConnection&) = delete;
  KeptConnection& operator=(const KeptConnection&) = delete;

  // The connection to `file_name` in the application data directory, with
  // the errors of open_in_app_data_dir.
  platform::Result<ConnectionLease> lease_in_app_data_dir(std::string_view file_name);

  // Closes the idle connection: the next lease opens the file and runs the
  // set-up again, as a new process would.
  void close_idle();

 private:
  friend class ConnectionLease;
  // The idle connection when it serves `path` and its file is still there;
  // any other idle connection is closed.
  std::optional<ConnectionLease> take_idle(const std::filesystem::path& path);
  platform::Result<ConnectionLease> open_new(const std::filesystem::path& path);
  // Keeps the lease's connection as the idle one, or leaves it with the
  // lease to close when the slot already holds one for its path.
  void hand_back(ConnectionLease& lease);

  SetUp set_up_;
  std::mutex mutex_;  // guards idle_; a leaf: nothing else is taken or closed under it
  std::optional<ConnectionLease> idle_;
};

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
