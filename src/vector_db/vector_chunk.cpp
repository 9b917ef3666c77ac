/*
 * Converts chunks to and from JSON, prepares the lower-cased texts that searches read, and keeps a
 * map of chunk entries in step with a search index. Each entry in the table carries the slot
 * number under which the index knows it, so adding, replacing and erasing change the map and the
 * index together. Removals can make the index want compaction, which renumbers the slots of all
 * entries. A separate helper recovers a document id from the text of a chunk id.
 */
#include "vector_db/vector_chunk.h"

#include "platform/json.h"
#include "vector_db/search_index.h"
#include "vector_db/utils.h"

namespace vector_db {

using platform::json::ObjectWriter;

// The keys must stay the same as those decode_json reads; the four written with omittable are the
// ones it treats as optional.
void write_json(std::string& out, const VectorChunk& v) {
  ObjectWriter(out)
      .field("id", v.id)
      .field("document_id", v.document_id)
      .field("content", v.content)
      .field("page_number", v.page_number)
      .field("chunk_index", v.chunk_index)
      .field("embedding", v.embedding)
      .field("start_index", v.start_index)
      .field("end_index", v.end_index)
      .omittable("context_before", v.context_before)
      .omittable("context_after", v.context_after)
      .omittable("formatted_segments", v.formatted_segments)
      .omittable("file_path", v.file_path)
      .end();
}

// The unnamed pointer is not read; its type selects this overload, since C++ cannot overload on
// the return type alone.
platform::Result<VectorChunk> decode_json(const platform::json::Value& v, VectorChunk*) {
  // The numbers passed to required and optional below are positions in this list, so reordering or
  // inserting a name means renumbering them.
  platform::json::RecordReader r("struct VectorChunk",
                                 {"id", "document_id", "content", "page_number", "chunk_index", "embedding",
                                  "start_index", "end_index", "context_before", "context_after",
                                  "formatted_segments", "file_path"});
  if (auto x = r.read(v); !x) return x.take_error();
  VectorChunk c;
  platform::Result<void> x;
  if (!(x = r.required(0, c.id))) return x.take_error();
  if (!(x = r.required(1, c.document_id))) return x.take_error();
  if (!(x = r.required(2, c.content))) return x.take_error();
  if (!(x = r.required(3, c.page_number))) return x.take_error();
  if (!(x = r.required(4, c.chunk_index))) return x.take_error();
  if (!(x = r.required(5, c.embedding))) return x.take_error();
  if (!(x = r.required(6, c.start_index))) return x.take_error();
  if (!(x = r.required(7, c.end_index))) return x.take_error();
  if (!(x = r.optional(8, c.context_before))) return x.take_error();
  if (!(x = r.optional(9, c.context_after))) return x.take_error();
  if (!(x = r.optional(10, c.formatted_segments))) return x.take_error();
  if (!(x = r.optional(11, c.file_path))) return x.take_error();
  return c;
}

ChunkSearchTexts::ChunkSearchTexts() : lower_("  ") { collapse(); }

ChunkSearchTexts::ChunkSearchTexts(const VectorChunk& chunk) : ChunkSearchTexts(lowered(chunk)) { collapse(); }

// Joins context before, content and context after with one space each. Both spaces are added even
// when a context is absent, so content "Ab" alone gives " ab " with content_at_ 1 and
// content_size_ 2.
ChunkSearchTexts ChunkSearchTexts::lowered(const VectorChunk& chunk) {
  ChunkSearchTexts t;
  // The default constructor has already collapsed its two-space text; without this reset,
  // collapse() would return early and keep that stale result.
  t.is_collapsed_ = false;
  t.collapsed_same_ = false;
  t.lower_.clear();
  if (chunk.context_before) t.lower_ = utils::lower_full(*chunk.context_before);
  t.lower_.push_back(' ');
  t.content_at_ = t.lower_.size();
  t.lower_ += utils::lower_full(chunk.content);
  t.content_size_ = t.lower_.size() - t.content_at_;
  t.lower_.push_back(' ');
  if (chunk.context_after) t.lower_ += utils::lower_full(*chunk.context_after);
  t.has_context_ = chunk.context_before.has_value() || chunk.context_after.has_value();
  return t;
}

// Collapses the three parts separately so that the content's new offset can be recorded. With "A
// b" before the content, content_at_ is 5 but collapsed_content_at_ is 4.
void ChunkSearchTexts::collapse() {
  if (is_collapsed_) return;
  std::string all = utils::normalize_whitespace_collapse(before_lower());
  all.push_back(' ');
  collapsed_content_at_ = all.size();
  all += utils::normalize_whitespace_collapse(content_lower());
  collapsed_content_size_ = all.size() - collapsed_content_at_;
  all.push_back(' ');
  all += utils::normalize_whitespace_collapse(after_lower());
  // When collapsing changes nothing, only the flag is set and no second copy of the text is kept.
  collapsed_same_ = all == lower_;
  if (!collapsed_same_) collapsed_ = std::move(all);
  is_collapsed_ = true;
}

// ------------------------------------------------------------ the table

ChunkTable::ChunkTable() : index_(std::make_unique<search_index::Index>()) {}
ChunkTable::~ChunkTable() = default;
// Delegating first gives this table an index of its own, so the swap leaves the source with an
// empty but usable table.
ChunkTable::ChunkTable(ChunkTable&& other) noexcept : ChunkTable() { swap(other); }
ChunkTable& ChunkTable::operator=(ChunkTable&& other) noexcept {
  swap(other);
  return *this;
}

// Takes the next slot number and stores it in the entry, where forget() later finds it.
void ChunkTable::place(ChunkEntry& entry) {
  entry.slot_ = index_->slot_count();
  index_->add(entry.slot_, entry);
}

void ChunkTable::forget(const ChunkEntry& entry) { index_->remove(entry.slot_); }

// Rebuilds the index from the map when it asks for that, so slot numbers held from before the call
// may no longer be valid.
void ChunkTable::settle() {
  if (!index_->wants_compaction()) return;
  index_->reset();
  for (auto& [id, entry] : map_) place(entry);
  index_->shrink_to_fit();
}

void ChunkTable::insert_or_assign(std::string id, ChunkEntry entry) {
  auto it = map_.find(id);
  if (it == map_.end()) {
    it = map_.emplace(std::move(id), std::move(entry)).first;
  } else {
    // Must come before the assignment, which overwrites the entry whose slot_ names what to
    // remove.
    forget(it->second);
    it->second = std::move(entry);
  }
  place(it->second);
  settle();
}

std::pair<ChunkTable::const_iterator, bool> ChunkTable::emplace(std::string id, ChunkEntry entry) {
  auto [it, inserted] = map_.emplace(std::move(id), std::move(entry));
  // An id already present keeps its old entry, and the index is left alone.
  if (inserted) place(it->second);
  return {it, inserted};
}

std::size_t ChunkTable::erase(const std::string& id) {
  auto it = map_.find(id);
  if (it == map_.end()) return 0;
  forget(it->second);
  map_.erase(it);
  settle();
  return 1;
}

void ChunkTable::clear() {
  map_.clear();
  index_->reset();
}

// Map and index go together because the slots stored in the entries refer to that index.
void ChunkTable::swap(ChunkTable& other) noexcept {
  map_.swap(other.map_);
  index_.swap(other.index_);
}

void ChunkTable::shrink_to_fit() { index_->shrink_to_fit(); }

const search_index::MapOrder& ChunkTable::order() const {
  return index_->order([this](const std::function<void(const ChunkEntry&)>& visit) {
    for (const auto& [id, entry] : map_) visit(entry);
  });
}

const search_index::Index& ChunkTable::index() const {
  // Called for its effect on the index; the returned order is not used here.
  order();
  return *index_;
}

std::string document_id_from_chunk_id(std::string_view chunk_id) {
  if (chunk_id.starts_with("chunk-")) {
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    for (;;) {
      std::size_t dash = chunk_id.find('-', start);
      segments.push_back(chunk_id.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
      if (dash == std::string_view::npos) break;
      start = dash + 1;
    }
    // The last two segments are dropped and the rest rejoined, so ids containing dashes survive:
    // "chunk-a-b-3-9" gives "a-b".
    if (segments.size() > 3) {
      std::string out;
      for (std::size_t i = 1; i + 2 < segments.size(); ++i) {
        if (i > 1) out.push_back('-');
        out.append(segments[i]);
      }
      return out;
    }
    // The prefix holds a dash, so segment 1 exists, though it is empty for "chunk-".
    return std::string(segments[1]);
  }
  // Other ids yield the text between the first two dashes, or up to the end if there is one dash:
  // "x-a-b" and "x-a" both give "a".
  std::size_t first = chunk_id.find('-');
  if (first == std::string_view::npos) return {};
  std::size_t second = chunk_id.find('-', first + 1);
  return std::string(chunk_id.substr(first + 1, second == std::string_view::npos ? std::string_view::npos
                                                                                  : second - first - 1));
}

}  // namespace vector_db
