#include "vector_db/library_handle.h"

#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>

#include "vector_db/app_log.h"
#include "vector_db/library_paths.h"
#include "vector_db/storage.h"
#include "vector_db/storage_internal.h"

namespace vector_db {

VectorDB::VectorDB()
    : chunks_(std::make_shared<ChunkMap>()),
      disk_only_(std::make_shared<std::atomic<bool>>(false)),
      folder_import_append_(std::make_shared<std::atomic<bool>>(false)) {}

VectorDB VectorDB::with_db_path(std::filesystem::path db_path) {
  VectorDB h;
  h.document_store_ = document::DocumentStore::with_sqlite_persistence(db_path);
  h.db_path_ = std::move(db_path);
  return h;
}

platform::Result<void> VectorDB::load_from_db() const {
  if (!db_path_ || !storage::file_metadata_readable(*db_path_)) return {};
  if (auto r = storage::load_from_db(db_path_, *chunks_); !r) return r;
  set_disk_only(false);
  return {};
}

platform::Result<void> VectorDB::ensure_loaded() const {
  if (!db_path_) return {};
  if (folder_import_append()) {
    set_disk_only(true);
    return {};
  }
  if (auto flag = storage::get_library_kv(db_path_, "folder_import_in_progress");
      flag && *flag && **flag == "1") {
    set_disk_only(true);
    return {};
  }
  {
    std::shared_lock lock(chunks_->lock);
    if (!chunks_->chunks.empty()) return {};
  }
  if (!storage::file_metadata_readable(*db_path_)) return {};
  auto count = storage::count_vector_chunks(*db_path_);
  if (!count) return count.take_error();
  std::uint64_t threshold = storage::max_vector_chunks_memory_threshold();
  if (*count > threshold) {
    set_disk_only(true);
    log_disk_only_chunks_notice_if_new(*db_path_, *count, threshold);
    return {};
  }
  set_disk_only(false);
  return load_from_db();
}

void VectorDB::log_disk_only_chunks_notice_if_new(const std::filesystem::path& db_path, std::uint64_t count,
                                                  std::uint64_t threshold) {
  static std::mutex* mutex = new std::mutex();
  static std::set<std::string>* logged = new std::set<std::string>();
  std::string key = library_paths::path_to_text_lossy(db_path);
  {
    std::lock_guard lock(*mutex);
    if (!logged->insert(key).second) return;
  }
  app_log::app_log("[vector_db] disk_only_chunks=true (" + std::to_string(count) +
                   " chunks >= threshold " + std::to_string(threshold) + ") path=" + key);
}

}  // namespace vector_db
