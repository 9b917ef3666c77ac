#pragma once
// The handle of one library's index: its database path, document text store,
// the chunks held in memory and the shared loading flags. Copies share
// everything but the paths, so every copy sees one loading state.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "vector_db/connection_cache.h"
#include "vector_db/document.h"
#include "vector_db/vector_chunk.h"

namespace vector_db {

class VectorDB {
 public:
  // A handle that lives only in memory: no database path, both flags false.
  VectorDB();
  // A handle for a library database; nothing is opened or read.
  static VectorDB with_db_path(std::filesystem::path db_path);

  std::optional<std::filesystem::path> db_path() const { return db_path_; }
  const document::DocumentStore& document_store() const { return document_store_; }
  // The shared chunk map; take its lock to read or change it.
  ChunkMap& chunks() const { return *chunks_; }
  const SharedChunkMap& shared_chunks() const { return chunks_; }

  bool disk_only() const { return disk_only_->load(); }
  void set_disk_only(bool v) const { disk_only_->store(v); }
  bool folder_import_append() const { return folder_import_append_->load(); }
  void set_folder_import_append(bool v) const { folder_import_append_->store(v); }

  // Brings the handle into a usable state: the chunks loaded into memory, or
  // the handle marked disk-only when the library is above the memory
  // threshold or a folder import is appending to it.
  platform::Result<void> ensure_loaded() const;

  // Replaces the map with every stored chunk; on success the handle is not
  // disk-only. Nothing to do without a path or database file.
  platform::Result<void> load_from_db() const;

  // The number of chunks of the library: the stored count for a disk-only
  // handle, otherwise the size of the map once the library is loaded.
  platform::Result<std::uint64_t> count() const;

  // Loads the library (ensure_loaded), then searches it: in memory, or
  // from its database when it is kept on disk.
  platform::Result<std::vector<VectorChunk>> hybrid_search(std::optional<std::span<const float>> embedding,
                                                           std::string_view query, std::size_t top_k,
                                                           bool strict) const;
  platform::Result<std::vector<VectorChunk>> semantic_search(std::span<const float> embedding,
                                                             std::size_t top_k) const;

  // Drops the document's chunks from the map; the database is not touched.
  platform::Result<void> remove_chunks_for_document(const std::string& document_id) const;

  // Empties the map and sets the append mode of a folder import: from here
  // on the library is served from its database.
  platform::Result<void> prepare_for_folder_import_append() const;

  // Ends the append mode: empties the map, decides disk-only afresh from the
  // stored count, and raises the library's index generation in a transaction
  // of its own. The append mode ends whatever happens after the map is
  // emptied; the result is that of the count and the generation bump.
  platform::Result<void> finish_folder_import_append() const;

  // Logs "[vector_db] disk_only_chunks=true (...)" once per path and process.
  static void log_disk_only_chunks_notice_if_new(const std::filesystem::path& db_path,
                                                 std::uint64_t count, std::uint64_t threshold);

 private:
  std::optional<std::filesystem::path> db_path_;
  document::DocumentStore document_store_;
  SharedChunkMap chunks_;
  std::shared_ptr<std::atomic<bool>> disk_only_;
  std::shared_ptr<std::atomic<bool>> folder_import_append_;
  // The commit mark of the file when its folder-import flag was last read
  // and found not set: until another commit the flag is not read again.
  struct FlagSeen {
    std::mutex lock;
    std::optional<connection_cache::CommitMark> clear_at;
  };
  std::shared_ptr<FlagSeen> import_flag_seen_;
};

}  // namespace vector_db
