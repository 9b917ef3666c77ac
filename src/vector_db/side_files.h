#pragma once
// The lock that serialises every read-modify-write of one library's side
// files (info.json, the failed-import log and the other JSON files of its
// data folder), so two writers cannot lose each other's changes.
//
// It is a leaf lock: nothing else is taken while it is held. In particular
// a library database is resolved or opened before the lock is taken, since
// opening may run the one-time path migration, which rewrites side files
// under this same lock.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/result.h"

namespace vector_db::side_files {

// The most a side file may hold when read: they keep a record per stored PDF,
// and even a large library's stay far below this.
inline constexpr std::uint64_t kMaxBytes = 256 * 1024 * 1024;

// Holds the lock of the library named exactly so (one lock per name, for
// the whole process run) until the returned guard is dropped.
[[nodiscard]] std::unique_lock<std::mutex> lock_library_side_files(const std::string& library_name);

// Moves a side file that cannot be read or parsed out of the way before a
// writer replaces it, so its content is not lost: to "{file}.unreadable", or
// "{file}.unreadable.{n}" (n from 2) when that name is taken. Logs the move
// with its cause. Call it holding the library's side-file lock.
// "Keep unreadable {file}: {cause}".
platform::Result<std::filesystem::path> keep_unreadable_side_file(const std::filesystem::path& file,
                                                                  const std::string& cause);

}  // namespace vector_db::side_files
