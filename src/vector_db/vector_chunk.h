#pragma once
// The stored chunk record and the library handle's shared chunk map.

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/result.h"
#include "types/records.h"

namespace platform::json {
class Value;
}

namespace vector_db::search_index {
class Index;
struct MapOrder;
}  // namespace vector_db::search_index

namespace vector_db {

// One text chunk of a library with its embedding. The first ten members are
// the columns of `vector_chunks`; `formatted_segments` and `file_path` live
// only in memory and in answers.
struct VectorChunk {
  std::string id;
  std::string document_id;
  std::string content;
  std::uint32_t page_number = 0;
  std::uint32_t chunk_index = 0;
  std::vector<float> embedding;
  std::uint64_t start_index = 0;
  std::uint64_t end_index = 0;
  std::optional<std::string> context_before;
  std::optional<std::string> context_after;
  std::optional<std::vector<types::TextSegment>> formatted_segments;
  std::optional<std::string> file_path;
  bool operator==(const VectorChunk&) const = default;
};

// JSON: the members in order; the last four are left out when absent. Read
// from an object (undeclared keys ignored) or an array of twelve values.
void write_json(std::string& out, const VectorChunk& v);
platform::Result<VectorChunk> decode_json(const platform::json::Value& v, VectorChunk*);

// The lower-cased texts that keyword matching and the hybrid rules read of
// one chunk ("lower-cased": full Unicode lower case per character; an absent
// context counts as empty text).
// - `full_lower`: the context before, a space, the content, a space, the
//   context after; the content's own lower case is its middle.
// - `all_collapsed`: the same three parts, each with its runs of white space
//   turned into one space and trimmed; the collapsed content is its middle.
// Memory: the lower-cased text once, plus the collapsed text only where
// collapsing changes it, plus about 100 bytes.
class ChunkSearchTexts {
 public:
  // The texts of a chunk with no content and no context.
  ChunkSearchTexts();
  // Lower-cased and collapsed texts.
  explicit ChunkSearchTexts(const VectorChunk& chunk);
  // The lower-cased texts only: `collapse` makes the others when first needed.
  static ChunkSearchTexts lowered(const VectorChunk& chunk);
  void collapse();
  bool is_collapsed() const { return is_collapsed_; }

  std::string_view full_lower() const { return lower_; }
  std::string_view content_lower() const { return std::string_view(lower_).substr(content_at_, content_size_); }
  std::string_view before_lower() const { return std::string_view(lower_).substr(0, content_at_ - 1); }
  std::string_view after_lower() const { return std::string_view(lower_).substr(content_at_ + content_size_ + 1); }
  // The chunk has a context before or after (an empty one counts).
  bool has_context() const { return has_context_; }

  // Only once collapsed.
  std::string_view all_collapsed() const { return collapsed_same_ ? std::string_view(lower_) : collapsed_; }
  std::string_view content_collapsed() const {
    return all_collapsed().substr(collapsed_content_at_, collapsed_content_size_);
  }

 private:
  std::string lower_;
  std::string collapsed_;  // empty while it equals `lower_`
  std::size_t content_at_ = 1;
  std::size_t content_size_ = 0;
  std::size_t collapsed_content_at_ = 1;
  std::size_t collapsed_content_size_ = 0;
  bool has_context_ = false;
  bool is_collapsed_ = false;
  bool collapsed_same_ = false;
};

// A chunk as a library's map holds it: the record with its search texts,
// made when the chunk enters the map. An entry is replaced, never edited in
// place, so its texts always belong to its record; a copy as `VectorChunk`
// leaves the texts behind. Its slot is its place in the table's search index,
// which only the table sets.
class ChunkEntry : public VectorChunk {
 public:
  ChunkEntry() = default;
  ChunkEntry(const VectorChunk& chunk) : VectorChunk(chunk), texts_(chunk) {}
  ChunkEntry(VectorChunk&& chunk) : VectorChunk(std::move(chunk)), texts_(static_cast<const VectorChunk&>(*this)) {}
  const ChunkSearchTexts& search_texts() const { return texts_; }
  std::uint32_t slot() const { return slot_; }

 private:
  friend class ChunkTable;
  ChunkSearchTexts texts_;
  std::uint32_t slot_ = 0;
};

// A library's chunks by id (each entry's key is its chunk's id), with the
// search index that every change keeps current. Entries are read through
// the map's own interface; they change only through the calls below, which
// change the map as the same calls of std::unordered_map would, so the
// order in which the map is iterated is that of such a map.
class ChunkTable {
 public:
  using Map = std::unordered_map<std::string, ChunkEntry>;
  using value_type = Map::value_type;
  using const_iterator = Map::const_iterator;

  ChunkTable();
  ~ChunkTable();
  ChunkTable(ChunkTable&&) noexcept;
  ChunkTable& operator=(ChunkTable&&) noexcept;
  ChunkTable(const ChunkTable&) = delete;
  ChunkTable& operator=(const ChunkTable&) = delete;

  const_iterator begin() const { return map_.begin(); }
  const_iterator end() const { return map_.end(); }
  std::size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  const_iterator find(const std::string& id) const { return map_.find(id); }
  const ChunkEntry& at(const std::string& id) const { return map_.at(id); }
  std::size_t count(const std::string& id) const { return map_.count(id); }

  // Puts the chunk under `id`, in place of the entry there.
  void insert_or_assign(std::string id, ChunkEntry entry);
  // Puts the chunk under `id` unless that is taken.
  std::pair<const_iterator, bool> emplace(std::string id, ChunkEntry entry);
  std::size_t erase(const std::string& id);
  template <class Pred>
  friend std::size_t erase_if(ChunkTable& table, Pred pred) {
    std::size_t n = 0;
    for (auto it = table.map_.begin(); it != table.map_.end();) {
      if (pred(std::as_const(*it))) {
        table.forget(it->second);
        it = table.map_.erase(it);
        ++n;
      } else {
        ++it;
      }
    }
    table.settle();
    return n;
  }
  void clear();
  void swap(ChunkTable& other) noexcept;
  // After many chunks came in at once: gives back the room kept for growth.
  void shrink_to_fit();

  // The search index, with the map's order current. Under the read lock.
  const search_index::Index& index() const;
  const search_index::MapOrder& order() const;

 private:
  void place(ChunkEntry& entry);
  void forget(const ChunkEntry& entry);
  // Renumbers the slots when many are free.
  void settle();

  Map map_;
  std::unique_ptr<search_index::Index> index_;
};

// A library's chunks in memory, by chunk id, under a reader-writer lock.
// Every copy of a library handle shares one of these.
struct ChunkMap {
  mutable std::shared_mutex lock;
  ChunkTable chunks;
};

using SharedChunkMap = std::shared_ptr<ChunkMap>;

// A search hit with its score.
using ScoredChunk = std::pair<float, VectorChunk>;

// The document id inside a chunk id. "chunk-{document}-{page}-{index}" gives
// the document (hyphens in it kept): with more than three pieces between
// hyphens, the second up to the last two; with two or three, the second.
// Any other id gives the text between its first and second hyphen (to the
// end without a second), or "" without a hyphen.
std::string document_id_from_chunk_id(std::string_view chunk_id);

}  // namespace vector_db
