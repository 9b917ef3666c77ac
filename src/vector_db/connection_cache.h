#pragma once
// Connections to library databases kept open between searches, so that a
// search of a library searched before opens nothing and checks nothing it
// checked already.
//
// Each database path has a few idle connections and the identity of the file
// they were opened on (device, inode, size, change time). A lease stats the
// path: while the identity is the one recorded, an idle connection is lent
// as it is; when the size or change time moved, the schema set-up
// (storage::init_db) runs once more before lending; when the file is another
// file (device or inode) or gone, the idle connections are closed and new
// ones are opened on what the path names now. A missing file is never
// created here.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/result.h"
#include "platform/sqlite.h"

namespace vector_db::connection_cache {

struct FileStamp {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> stamp_of(const std::filesystem::path& path);

class Lease {
 public:
  Lease(Lease&&) noexcept;
  Lease& operator=(Lease&&) = delete;
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease();  // gives the connection back (closed instead when it is in a transaction)

  platform::sqlite::Connection& conn() { return *conn_; }
  platform::sqlite::Connection* operator->() { return conn_.get(); }

 private:
  friend platform::Result<std::optional<Lease>> lease(const std::filesystem::path& db_path);
  Lease(std::filesystem::path path, FileStamp stamp, std::unique_ptr<platform::sqlite::Connection> conn)
      : path_(std::move(path)), stamp_(stamp), conn_(std::move(conn)) {}
  std::filesystem::path path_;
  FileStamp stamp_;
  std::unique_ptr<platform::sqlite::Connection> conn_;
};

// A connection to the library database with its schema set up: nothing when
// the file does not exist; the schema set-up's error, or the open error as
// storage::get_connection gives it.
platform::Result<std::optional<Lease>> lease(const std::filesystem::path& db_path);

// A mark that changes with every commit to the database at the path, made
// by any connection of this process or another: the data version read
// through a connection kept for that alone (one connection's numbers are not
// comparable with another's, hence its number). A file's size and change
// time cannot promise that: two commits within one clock tick may leave both
// as they were. Nothing when the file is missing or cannot be read.
struct CommitMark {
  std::uint64_t watcher = 0;
  std::int64_t version = 0;
  bool operator==(const CommitMark&) const = default;
};
std::optional<CommitMark> commit_mark(const std::filesystem::path& db_path);

// Closes the idle connections of a path (its library is being deleted).
void forget(const std::filesystem::path& db_path);

}  // namespace vector_db::connection_cache
