/*
 * Chooses between an in-memory chunk map and the library's SQLite file, then runs counts and
 * searches on the chosen side. The choice is made by ensure_loaded, which the searches call first
 * and count skips when the handle is already disk-only; its outcome is the shared disk-only flag,
 * read again afterwards to pick the route. A folder import is bracketed by a prepare and a finish
 * call that empty the map and switch the append mode, and finish also raises the index generation.
 * Map access here is under the map's lock, with its rank registered through lock_order.
 */
#include "vector_db/library_handle.h"

#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>

#include "platform/fs.h"
#include "platform/sqlite.h"
#include "app/app_log.h"
#include "vector_db/candidate_cache.h"
#include "vector_db/connection_cache.h"
#include "vector_db/library_paths.h"
#include "vector_db/lock_order.h"
#include "vector_db/search.h"
#include "vector_db/storage.h"
#include "vector_db/storage_internal.h"

namespace vector_db {

// Every shared block is allocated here, so the methods dereference them without a null test.
VectorDB::VectorDB()
    : chunks_(std::make_shared<ChunkMap>()),
      disk_only_(std::make_shared<std::atomic<bool>>(false)),
      folder_import_append_(std::make_shared<std::atomic<bool>>(false)),
      import_flag_seen_(std::make_shared<FlagSeen>()) {}

VectorDB VectorDB::with_db_path(std::filesystem::path db_path) {
  VectorDB h;
  // The store takes its path before the move below; in the other order it would be given a
  // moved-from path.
  h.document_store_ = document::DocumentStore::with_sqlite_persistence(db_path);
  h.db_path_ = std::move(db_path);
  return h;
}

platform::Result<void> VectorDB::load_from_db() const {
  if (!db_path_ || !platform::fs::metadata_readable(*db_path_)) return {};
  if (auto r = storage::load_from_db(db_path_, *chunks_); !r) return r;
  // Reached only after a successful load: a failed one, or a missing path or file, leaves the flag
  // as it was.
  set_disk_only(false);
  return {};
}

namespace {

// The stored chunk count over a connection kept open between uses (counted
// again only after a write), or as count_vector_chunks gives it.
platform::Result<std::uint64_t> stored_count(const std::filesystem::path& db_path) {
  auto leased = connection_cache::lease(db_path);
  // A lease that fails or comes back empty is not an error here; the count is then made from the
  // path alone.
  if (leased && *leased) return storage::count_vector_chunks_cached((*leased)->conn(), db_path);
  return storage::count_vector_chunks(db_path);
}

}  // namespace

// The checks run from cheapest to dearest: append mode, import flag, a filled map, then the stored
// count. An empty library never passes the filled-map test, so it is counted again on each call.
platform::Result<void> VectorDB::ensure_loaded() const {
  if (!db_path_) return {};
  if (folder_import_append()) {
    set_disk_only(true);
    return {};
  }
  {
    // The flag only changes with a commit: while the file's commit mark is
    // the one it was last found clear at, it is clear still. Otherwise a
    // file searched before is read over a connection kept open; a missing
    // one is made as the settings' read makes it.
    const auto mark = connection_cache::commit_mark(*db_path_);
    // Stays false when the file has no commit mark, so the flag is then read on every call.
    bool clear = false;
    if (mark) {
      std::lock_guard held(import_flag_seen_->lock);
      // A fresh handle has no mark in clear_at, which never equals a present one, so the first
      // call reads the flag. The lock covers the comparison only, not the database read.
      clear = import_flag_seen_->clear_at == mark;
    }
    if (!clear) {
      auto leased = connection_cache::lease(*db_path_);
      auto flag = leased && *leased ? storage::get_library_kv((*leased)->conn(), "folder_import_in_progress")
                                    : storage::get_library_kv(db_path_, "folder_import_in_progress");
      // Only the exact text "1" means an import is running; an absent key or another value counts
      // as clear. After a failed read, loading goes on.
      if (flag && *flag && **flag == "1") {
        set_disk_only(true);
        return {};
      }
      // A failed read is not taken as clear: it is tried again next time.
      if (mark && flag) {
        std::lock_guard held(import_flag_seen_->lock);
        // The mark was taken before the flag was read. If a commit lands between the two, the
        // older mark is kept, the next call sees a different one and reads the flag again.
        import_flag_seen_->clear_at = mark;
      }
    }
  }
  {
    std::shared_lock lock(chunks_->lock);
    lock_order::Hold hold(lock_order::Rank::Chunks, lock_order::Mode::Read);
    if (!chunks_->chunks.empty()) return {};
  }
  if (!platform::fs::metadata_readable(*db_path_)) return {};
  auto count = stored_count(*db_path_);
  if (!count) return count.take_error();
  std::uint64_t threshold = storage::max_vector_chunks_memory_threshold();
  // The limit itself still loads: with a threshold of 1000, a library of 1000 chunks goes into
  // memory and one of 1001 stays on disk.
  if (*count > threshold) {
    set_disk_only(true);
    log_disk_only_chunks_notice_if_new(*db_path_, *count, threshold);
    return {};
  }
  set_disk_only(false);
  return load_from_db();
}

platform::Result<std::uint64_t> VectorDB::count() const {
  if (disk_only() && db_path_) return stored_count(*db_path_);
  if (auto r = ensure_loaded(); !r) return r.take_error();
  // Tested a second time because ensure_loaded may just have set the flag; without this, the map
  // it left unloaded would be counted instead of the stored chunks.
  if (disk_only() && db_path_) return stored_count(*db_path_);
  std::shared_lock lock(chunks_->lock);
  lock_order::Hold hold(lock_order::Rank::Chunks, lock_order::Mode::Read);
  return static_cast<std::uint64_t>(chunks_->chunks.size());
}

platform::Result<std::vector<VectorChunk>> VectorDB::hybrid_search(std::optional<std::span<const float>> embedding,
                                                                   std::string_view query, std::size_t top_k,
                                                                   bool strict) const {
  if (auto r = ensure_loaded(); !r) return r.take_error();
  std::optional<std::filesystem::path> disk_path;
  // An empty disk_path stands for the in-memory case; the map is passed along either way.
  if (disk_only() && db_path_) disk_path = db_path_;
  return search::hybrid_search(*chunks_, embedding, query, top_k, document_store_, strict, disk_path);
}

platform::Result<std::vector<VectorChunk>> VectorDB::semantic_search(std::span<const float> embedding,
                                                                     std::size_t top_k) const {
  if (auto r = ensure_loaded(); !r) return r.take_error();
  // A handle without a path has no file to search, so it uses the map even if its disk-only flag
  // is set.
  if (!disk_only() || !db_path_) return search::semantic_search(*chunks_, embedding, top_k);
  return search::semantic_search_disk(*db_path_, embedding, top_k, std::nullopt);
}

platform::Result<void> VectorDB::remove_chunks_for_document(const std::string& document_id) const {
  std::unique_lock lock(chunks_->lock);
  lock_order::Hold hold(lock_order::Rank::Chunks, lock_order::Mode::Write);
  // Matches on each chunk's document_id, so the whole map is walked under the exclusive lock. An
  // unknown id removes nothing and still succeeds.
  erase_if(chunks_->chunks, [&](const auto& entry) { return entry.second.document_id == document_id; });
  return {};
}

platform::Result<void> VectorDB::prepare_for_folder_import_append() const {
  {
    std::unique_lock lock(chunks_->lock);
    lock_order::Hold hold(lock_order::Rank::Chunks, lock_order::Mode::Write);
    chunks_->chunks.clear();
  }
  // Disk-only is not set here: the next ensure_loaded sees the append mode and sets it.
  set_folder_import_append(true);
  return {};
}

namespace {

// Raises the library's index generation in a deferred transaction of its own.
platform::Result<void> bump_generation_after_import(const std::filesystem::path& db_path) {
  auto conn = storage::get_connection(db_path);
  if (!conn) return platform::err("finish import open: " + conn.error());
  // A deferred transaction takes no write lock until its first write.
  auto tx = platform::sqlite::Transaction::begin(*conn, platform::sqlite::Transaction::Kind::Deferred);
  if (!tx) return platform::err("finish import begin: " + tx.error());
  if (auto bumped = candidate_cache::bump_index_generation_in_transaction(*conn); !bumped) {
    tx->rollback();
    return bumped.take_error();
  }
  if (auto r = tx->commit(); !r) return platform::err("finish import generation commit: " + r.error());
  return {};
}

}  // namespace

platform::Result<void> VectorDB::finish_folder_import_append() const {
  {
    std::unique_lock lock(chunks_->lock);
    lock_order::Hold hold(lock_order::Rank::Chunks, lock_order::Mode::Write);
    chunks_->chunks.clear();
  }
  // Failures below are stored here instead of returned at once, so that the append mode is still
  // cleared at the end.
  platform::Result<void> result;
  if (db_path_ && platform::fs::metadata_readable(*db_path_)) {
    auto count = storage::count_vector_chunks(*db_path_);
    if (!count) {
      // After a failed count the disk-only flag keeps its value and the generation is not raised.
      result = count.take_error();
    } else {
      set_disk_only(*count > storage::max_vector_chunks_memory_threshold());
      result = bump_generation_after_import(*db_path_);
    }
  }
  // Left on, this flag would make every later ensure_loaded stop at disk-only.
  set_folder_import_append(false);
  return result;
}

void VectorDB::log_disk_only_chunks_notice_if_new(const std::filesystem::path& db_path, std::uint64_t count,
                                                  std::uint64_t threshold) {
  // Both objects are allocated once and never freed, so they remain usable while other statics are
  // destroyed at exit.
  static std::mutex* mutex = new std::mutex();
  static std::set<std::string>* logged = new std::set<std::string>();
  std::string key = library_paths::path_to_text_lossy(db_path);
  {
    std::lock_guard lock(*mutex);
    // insert reports false for a path already present. The lock is released before the message is
    // written.
    if (!logged->insert(key).second) return;
  }
  app::app_log::app_log("[vector_db] disk_only_chunks=true (" + std::to_string(count) +
                   " chunks >= threshold " + std::to_string(threshold) + ") path=" + key);
}

}  // namespace vector_db
