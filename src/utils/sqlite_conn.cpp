#include "utils/sqlite_conn.h"

#include "platform/fs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <thread>

#include "platform/text.h"
#include "vector_db/vector_db.h"

namespace utils::sqlite_conn {

using platform::Result;
using platform::sqlite::Connection;

Result<Connection> open_with_common_settings(std::string_view path, OpenStage* failed_stage) {
  auto conn = Connection::open(path);
  if (!conn) {
    if (failed_stage) *failed_stage = OpenStage::Open;
    return conn.take_error();
  }
  auto fail = [&](const Result<void>& r) -> Result<Connection> {
    if (failed_stage) *failed_stage = OpenStage::Configure;
    conn->close();
    return r.take_error();
  };
  // The busy timeout goes in before the journal mode: switching (or
  // confirming) WAL needs a lock on the file, and without the timeout a
  // concurrent writer makes that pragma fail at once with "database is locked".
  if (auto r = conn->set_busy_timeout(5000); !r) return fail(r);
  if (auto r = conn->pragma_update("journal_mode", "WAL"); !r) return fail(r);
  if (auto r = conn->execute_batch("PRAGMA foreign_keys = ON;"); !r) return fail(r);
  return std::move(conn).value();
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

Result<Connection> open_in_app_data_dir(std::string_view file_name) {
  auto dir = vector_db::get_app_data_dir();
  if (!dir) return platform::err(vector_db::kAppDataDirNotSet);
  const std::filesystem::path path = *dir / file_name;
  std::filesystem::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return platform::err("Failed to create app data dir: " + platform::fs::os_error_text(ec.value()));
  return open_configured(path);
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
