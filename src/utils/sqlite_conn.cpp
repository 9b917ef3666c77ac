#include "utils/sqlite_conn.h"

#include "platform/fs.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <thread>
#include <utility>

#include "platform/text.h"
#include "platform/uuid.h"
#include "app/data_dir.h"

namespace utils::sqlite_conn {

using platform::Result;
using platform::sqlite::Connection;

namespace {

Result<void> apply_common_settings(Connection& conn) {
  // The busy timeout goes in before the journal mode: switching (or
  // confirming) WAL needs a lock on the file, and without the timeout a
  // concurrent writer makes that pragma fail at once with "database is locked".
  if (auto r = conn.set_busy_timeout(5000); !r) return r;
  if (auto r = conn.pragma_update("journal_mode", "WAL"); !r) return r;
  return conn.execute_batch("PRAGMA foreign_keys = ON;");
}

}  // namespace

Result<Connection> open_with_common_settings(std::string_view path, OpenStage* failed_stage) {
  auto conn = Connection::open(path);
  if (!conn) {
    if (failed_stage) *failed_stage = OpenStage::Open;
    return conn.take_error();
  }
  if (auto r = apply_common_settings(*conn); !r) {
    if (failed_stage) *failed_stage = OpenStage::Configure;
    conn->close();
    return r.take_error();
  }
  return std::move(conn).value();
}

namespace {

std::filesystem::path with_suffix(const std::filesystem::path& path, const char* suffix) {
  return std::filesystem::path(path.native() + suffix);
}

// Syncs a file or folder; false when it cannot be opened or synced.
bool sync_path(const std::filesystem::path& path, int flags) {
  const int fd = platform::fs::open_fd(path, flags | O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

}  // namespace

bool create_new_file_staged(const std::filesystem::path& path, SetUp set_up) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT) return false;
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const std::filesystem::path staging =
      folder / ("." + path.filename().string() + "." + platform::uuid::new_v4() + ".new");
  auto discard = [&] {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink(with_suffix(staging, suffix).c_str());
    return false;
  };
  {
    auto conn = Connection::open(staging.native());
    if (!conn) return discard();
    // Syncing off before the journal mode, so the switch to WAL does not
    // sync either.
    const bool built = conn->execute_batch("PRAGMA synchronous = OFF;") && apply_common_settings(*conn) &&
                       set_up(*conn);
    conn->close();
    if (!built) return discard();
  }
  // Closing folds the log into the file and removes it; a log still there
  // would hold part of the set-up that the file alone lacks.
  if (platform::fs::metadata_readable(with_suffix(staging, "-wal"))) return discard();
  if (!sync_path(staging, 0)) return discard();
  // Never over a file another opener has put there in the meantime.
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) return discard();
  (void)::unlink(with_suffix(staging, "-shm").c_str());
  // The new name lasts through a crash once the folder is synced; should
  // that fail, the file is still whole and in place.
  (void)sync_path(folder, O_DIRECTORY);
  return true;
}

Result<Connection> open_configured(const std::filesystem::path& path) {
  OpenStage stage = OpenStage::Open;
  auto conn = open_with_common_settings(path.native(), &stage);
  if (!conn) {
    return platform::err((stage == OpenStage::Open ? "Failed to open database: "
                                                   : "Failed to configure database: ") +
                         conn.error());
  }
  return conn;
}

Result<std::filesystem::path> app_data_file(std::string_view file_name) {
  auto dir = app::get_app_data_dir();
  if (!dir) return platform::err(app::kAppDataDirNotSet);
  std::filesystem::path path = *dir / file_name;
  std::filesystem::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return platform::err("Failed to create app data dir: " + platform::fs::os_error_text(ec.value()));
  return path;
}

Result<Connection> open_in_app_data_dir(std::string_view file_name) {
  auto path = app_data_file(file_name);
  if (!path) return path.take_error();
  return open_configured(*path);
}

// ------------------------------------------------------------------ kept connections

namespace {

std::optional<ConnectionLease::FileId> file_id(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return ConnectionLease::FileId{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
}

std::filesystem::path side_file(const std::filesystem::path& db, const char* suffix) {
  return std::filesystem::path(db.native() + suffix);
}

}  // namespace

ConnectionLease::ConnectionLease(ConnectionLease&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      conn_(std::move(other.conn_)),
      path_(std::move(other.path_)),
      wal_(other.wal_),
      shm_(other.shm_) {}

ConnectionLease::~ConnectionLease() {
  if (owner_ != nullptr) owner_->hand_back(*this);
  if (conn_.is_open()) retire();
}

void ConnectionLease::note_side_files() {
  // SQLite keeps both files while a connection is open, so what the paths
  // name now is this connection's own.
  if (!wal_) wal_ = file_id(side_file(path_, "-wal"));
  if (!shm_) shm_ = file_id(side_file(path_, "-shm"));
}

void ConnectionLease::retire() {
  if (conn_.file_has_moved()) {
    // SQLite closes a connection whose file has moved without folding its
    // log back, and leaves the log and shared-memory files behind. Left at
    // the path, the next database file there would read this file's pages
    // from them; files that are no longer this connection's stay alone.
    for (auto [suffix, id] : {std::pair{"-wal", wal_}, std::pair{"-shm", shm_}}) {
      const std::filesystem::path p = side_file(path_, suffix);
      if (id && file_id(p) == id) ::unlink(p.c_str());
    }
  }
  conn_.close();
}

Result<ConnectionLease> KeptConnection::lease_in_app_data_dir(std::string_view file_name) {
  auto dir = app::get_app_data_dir();
  if (!dir) return platform::err(app::kAppDataDirNotSet);
  if (auto kept = take_idle(*dir / file_name)) return std::move(*kept);
  auto path = app_data_file(file_name);
  if (!path) return path.take_error();
  return open_new(*path);
}

std::optional<ConnectionLease> KeptConnection::take_idle(const std::filesystem::path& path) {
  std::optional<ConnectionLease> taken;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (idle_) {
      taken.emplace(std::move(*idle_));
      idle_.reset();
    }
  }
  if (!taken) return std::nullopt;
  if (taken->path_ != path || taken->conn_.file_has_moved()) {
    taken->retire();
    return std::nullopt;
  }
  taken->owner_ = this;
  return taken;
}

Result<ConnectionLease> KeptConnection::open_new(const std::filesystem::path& path) {
  (void)create_new_file_staged(path, set_up_);
  auto conn = open_configured(path);
  if (!conn) return conn.take_error();
  if (auto r = set_up_(*conn); !r) return r.take_error();
  ConnectionLease lease(this, std::move(conn).value(), path);
  lease.note_side_files();
  return lease;
}

void KeptConnection::hand_back(ConnectionLease& lease) {
  lease.owner_ = nullptr;
  // Never keep a connection holding a transaction, and with it the
  // database's locks, past the operation that began it.
  if (lease.conn_.in_transaction()) (void)lease.conn_.execute_batch("ROLLBACK");
  lease.note_side_files();
  std::optional<ConnectionLease> replaced;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (idle_ && idle_->path_ == lease.path_) return;  // the slot is full: the caller's lease closes this one
    if (idle_) replaced.emplace(std::move(*idle_));
    idle_.emplace(std::move(lease));
  }
}

void KeptConnection::close_idle() {
  std::optional<ConnectionLease> taken;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (idle_) {
      taken.emplace(std::move(*idle_));
      idle_.reset();
    }
  }
}

bool is_retryable_remove_error(const std::error_code& ec, std::string_view text) {
  static constexpr std::array<int, 5> kCodes = {5, 16, 26, 32, 33};
  if (ec && ec.category() == std::system_category()) {
    for (int c : kCodes) {
      if (ec.value() == c) return true;
    }
  }
  static constexpr std::array<std::string_view, 6> kTexts = {
      "os error 32", "os error 33", "being used by another process",
      "另一个进程", "进程无法访问", "Access is denied"};
  for (auto t : kTexts) {
    if (text.find(t) != std::string_view::npos) return true;
  }
  return false;
}

std::string quoted_path(const std::filesystem::path& path) { return platform::fs::debug_quote(path.native()); }

namespace {

// Folds the write-ahead log back into the main file so a connection that
// kept it open lets go sooner; every failure is ignored.
void checkpoint_quietly(const std::filesystem::path& path) {
  if (!platform::fs::metadata_readable(path)) return;  // the open would create it
  auto conn = Connection::open(path.native());
  if (!conn) return;
  if (!conn->set_busy_timeout(200)) return;
  (void)conn->execute_batch("PRAGMA wal_checkpoint(TRUNCATE);");
}

}  // namespace

RemoveOps default_remove_ops() {
  RemoveOps ops;
  ops.remove_file = [](const std::filesystem::path& p) -> std::error_code {
    if (::unlink(p.c_str()) != 0) return {errno, std::system_category()};
    return {};
  };
  ops.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  ops.checkpoint = checkpoint_quietly;
  return ops;
}


Result<void> remove_sqlite_db_tree(const std::filesystem::path& path) {
  return remove_sqlite_db_tree(path, default_remove_ops());
}

Result<void> remove_sqlite_db_tree(const std::filesystem::path& path, const RemoveOps& ops) {
  const std::array<std::filesystem::path, 3> candidates = {
      path, std::filesystem::path(path.native() + "-wal"),
      std::filesystem::path(path.native() + "-shm")};
  auto any_exists = [&] {
    for (const auto& c : candidates) {
      if (platform::fs::metadata_readable(c)) return true;
    }
    return false;
  };
  if (!any_exists()) return {};

  struct Failure {
    std::filesystem::path path;
    std::string cause;
  };
  std::optional<Failure> last_retryable;

  constexpr int kAttempts = 40;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if ((attempt == 2 || attempt == 12) && platform::fs::metadata_readable(path) && ops.checkpoint) ops.checkpoint(path);

    bool failed = false;
    for (const auto& c : candidates) {
      if (!platform::fs::metadata_readable(c)) continue;
      std::error_code ec = ops.remove_file(c);
      if (!ec) continue;
      std::string cause = platform::fs::os_error_text(ec);
      if (is_retryable_remove_error(ec, cause)) {
        last_retryable = Failure{c, std::move(cause)};
        failed = true;
        continue;
      }
      return platform::err("Failed to delete database file " + quoted_path(c) + ": " + cause);
    }
    if (!failed && !any_exists()) return {};
    if (attempt == kAttempts - 1) {
      if (last_retryable) {
        return platform::err("Failed to delete database file " + quoted_path(last_retryable->path) +
                             ": " + last_retryable->cause);
      }
      return platform::err("Failed to delete database file " + quoted_path(path) +
                           ": still present after retries");
    }
    ops.sleep(std::chrono::milliseconds(250));
  }
  return {};
}

}  // namespace utils::sqlite_conn
