/*
 * Keeps open library connections per path and lends them out, so that a repeated search skips both
 * the schema set-up and the opening. `lease` compares the file's stamp with the one recorded after
 * the last set-up, runs the set-up again if they differ, and hands out an idle or new connection,
 * which the `Lease` destructor puts back if it is still fit for use. `commit_mark` uses a separate
 * connection per path to tell whether others have committed. One mutex guards the shared map;
 * `lease` releases it during set-up and opening.
 */
#include "vector_db/connection_cache.h"

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <vector>

#include "vector_db/storage.h"
#include "vector_db/storage_internal.h"

namespace vector_db::connection_cache {

using platform::Result;
using platform::sqlite::Connection;

namespace {

// Idle connections kept per path: as many as searches run at once.
constexpr std::size_t kIdlePerPath = 4;

struct Entry {
  // Empty in an entry that only `commit_mark` has made; no connection is put back until a lease
  // fills it.
  std::optional<FileStamp> checked;  // the file as the schema set-up last found it
  std::vector<std::unique_ptr<Connection>> idle;
  // The connection that only reads the data version, the file it is open on
  // (device, inode) and its number.
  std::unique_ptr<Connection> watch;
  std::uint64_t watch_device = 0, watch_inode = 0, watch_id = 0;
};

struct Cache {
  std::mutex lock;
  std::map<std::filesystem::path, Entry> entries;
};

// Never destroyed, so a lease that ends during program exit still finds the mutex and the map.
Cache& cache() {
  static auto* c = new Cache();
  return *c;
}

}  // namespace

std::optional<FileStamp> stamp_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileStamp s;
  s.device = static_cast<std::uint64_t>(st.st_dev);
  s.inode = static_cast<std::uint64_t>(st.st_ino);
  s.size = static_cast<std::uint64_t>(st.st_size);
  // One number in nanoseconds: 5 s and 7 ns give 5000000007.
  s.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  return s;
}

Result<std::optional<Lease>> lease(const std::filesystem::path& db_path) {
  const auto stamp = stamp_of(db_path);
  std::unique_ptr<Connection> conn;
  bool checked = false;
  {
    std::lock_guard held(cache().lock);
    auto it = cache().entries.find(db_path);
    if (!stamp) {
      if (it != cache().entries.end()) cache().entries.erase(it);
      return std::optional<Lease>{};
    }
    if (it != cache().entries.end()) {
      Entry& e = it->second;
      if (e.checked && (e.checked->device != stamp->device || e.checked->inode != stamp->inode)) {
        e.idle.clear();  // another file now: the open connections read the old one
        e.checked.reset();
      }
      // A file with the same inode but another size or change time goes through set-up again,
      // while its idle connections stay usable.
      checked = e.checked == stamp;
      if (!e.idle.empty()) {
        conn = std::move(e.idle.back());
        e.idle.pop_back();
      }
    }
  }
  if (!checked) {
    if (auto r = storage::init_db(db_path); !r) return r.take_error();
  }
  if (!conn) {
    auto opened = storage::get_existing_connection(db_path);
    if (!opened) return opened.take_error();
    conn = std::make_unique<Connection>(std::move(*opened));
  }
  if (!checked) {
    // The set-up may have changed the file; what it found is the file as it is now.
    const auto after = stamp_of(db_path);
    std::lock_guard held(cache().lock);
    if (after) cache().entries[db_path].checked = after;
    return std::optional<Lease>(Lease(db_path, after.value_or(*stamp), std::move(conn)));
  }
  return std::optional<Lease>(Lease(db_path, *stamp, std::move(conn)));
}

Lease::Lease(Lease&& o) noexcept : path_(std::move(o.path_)), stamp_(o.stamp_), conn_(std::move(o.conn_)) {}

Lease::~Lease() {
  // A moved-from lease has no connection and ends here; one with an open transaction is closed,
  // not passed on to the next user.
  if (!conn_ || conn_->in_transaction() || conn_->file_has_moved()) return;
  std::lock_guard held(cache().lock);
  auto it = cache().entries.find(path_);
  if (it == cache().entries.end() || !it->second.checked) return;
  Entry& e = it->second;
  if (e.checked->device != stamp_.device || e.checked->inode != stamp_.inode) return;
  if (e.idle.size() < kIdlePerPath) e.idle.push_back(std::move(conn_));
}

std::optional<CommitMark> commit_mark(const std::filesystem::path& db_path) {
  static std::uint64_t next_watch_id = 0;
  const auto stamp = stamp_of(db_path);
  if (!stamp) return std::nullopt;
  std::lock_guard held(cache().lock);
  Entry& e = cache().entries[db_path];
  if (!e.watch || e.watch_device != stamp->device || e.watch_inode != stamp->inode) {
    e.watch.reset();
    auto opened = storage::get_existing_connection(db_path);
    if (!opened) return std::nullopt;
    e.watch = std::make_unique<Connection>(std::move(*opened));
    e.watch_device = stamp->device;
    e.watch_inode = stamp->inode;
    e.watch_id = ++next_watch_id;
  }
  // SQLite changes this number on a connection only when another connection commits, and numbers
  // from two connections cannot be compared, hence the watch's own connection and id.
  auto version = e.watch->query_int64("PRAGMA data_version");
  if (!version) {
    e.watch.reset();
    return std::nullopt;
  }
  return CommitMark{e.watch_id, *version};
}

void forget(const std::filesystem::path& db_path) {
  std::lock_guard held(cache().lock);
  cache().entries.erase(db_path);
}

}  // namespace vector_db::connection_cache
