#pragma once
// What a library's table keeps beside its chunks so that a search need not
// visit every chunk: the map's order as an array, a coarse copy of every
// vector, and the positions of every word of the chunks' lower-cased texts.
//
// The index only ever narrows a search down: it names the chunks that may
// hold a query and the ones whose cosine is certainly below a threshold, and
// the search's own tests decide the rest, so answers are those of a search
// that tests every chunk.
//
// Chunks have slots: small numbers the table hands out as entries come in
// (never reused until the table renumbers them all when many are free).
// Changes are made under the table's write lock; reads under its read lock.
//
// Words ("tokens") are the maximal runs of characters that are not
// separators, a separator being an ASCII character other than a letter, a
// digit or '_', a Unicode white-space character, or one of the CJK marks
// U+FF0C U+FF1A U+FF1B U+3001 U+3002. Every separator of the phrase rules,
// of white-space collapsing and of query words is one, so a text without a
// separator occurs in a chunk's text exactly when it occurs inside one of
// its tokens, and words of a phrase stand in consecutive tokens.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vector_db {
class ChunkEntry;
}

namespace vector_db::search_index {

inline constexpr std::uint32_t kNoPosition = 0xFFFFFFFFu;

// The entries in the order the map iterates them, and where each slot stands.
struct MapOrder {
  std::vector<const ChunkEntry*> entries;
  std::vector<std::uint32_t> slots;
  std::vector<std::uint32_t> position_of_slot;  // kNoPosition for a free slot
};

class Index {
 public:
  Index();
  ~Index();
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;

  // ---- changes
  // Indexes the entry under `slot`, which must be the next slot
  // (`slot_count()`); the entry must stay where it is until it is removed.
  void add(std::uint32_t slot, const ChunkEntry& entry);
  void remove(std::uint32_t slot);
  // Empty, as new.
  void reset();
  // Gives back the room that growing lists keep in reserve.
  void shrink_to_fit();
  std::uint32_t slot_count() const { return static_cast<std::uint32_t>(live_.size()); }
  // Many slots are free: the table should renumber its entries.
  bool wants_compaction() const;
  // The map's order changed: the next reader makes it again.
  void order_changed() { order_fresh_.store(false, std::memory_order_release); }

  // ---- reads
  // The map's order, made again first when it changed: `for_each` visits the
  // map's entries in order. Readers may call it at the same time.
  const MapOrder& order(const std::function<void(const std::function<void(const ChunkEntry&)>&)>& for_each) const;

  bool live(std::uint32_t slot) const { return live_[slot] != 0; }

  // By slot: 1 when the cosine that CosineQuery gives `query` and the slot's
  // chunk is certainly below `threshold`, 0 when it may not be (the search
  // then computes it).
  std::vector<std::uint8_t> cosines_certainly_below(std::span<const float> query, float threshold) const;

  // A token found in the dictionary, and whether it starts or ends there.
  struct TokenMatch {
    std::uint32_t id;
    bool at_start;
    bool at_end;
  };
  // Where a query's words stand in the dictionary: for each word the tokens
  // it may stand in, and which words are placed ([first, last)).
  struct Lookup {
    std::vector<std::vector<TokenMatch>> tokens;
    std::vector<std::size_t> volumes;  // postings of each word's tokens
    std::size_t first = 0, last = 0;
    // Postings of the placed words.
    std::size_t volume() const;
    // About how many postings finding the candidates reads or looks up.
    std::size_t cost = 0;
  };

  // Chunks that may hold a query, and the others, which certainly do not.
  struct Candidates {
    std::vector<std::uint8_t> by_slot;     // 1 for a chunk that may
    std::vector<std::uint32_t> positions;  // their map positions, ascending
  };
  // The chunks whose lower-cased text may hold `text` (no separator in it)
  // inside one of its tokens.
  std::optional<Candidates> holding(const MapOrder& order, std::string_view text) const;
  // The chunks whose lower-cased text may hold `words` (two or more) in
  // consecutive tokens, the first at the end of a token, the middle ones
  // whole, the last at the start of a token: where anything spelt like
  // `spelt` stands, which must be the words with separators between them
  // and around them.
  std::optional<Candidates> holding_phrase(const MapOrder& order, std::string_view spelt,
                                           const std::vector<std::string>& words) const;
  // Both give nothing when they cannot say: a text with a separator, or one
  // found in so many places that testing every chunk costs less.

  // The same in two steps: where the words stand (as above, nothing when the
  // index cannot say), then the chunks that may hold them.
  std::optional<Lookup> look_up(std::string_view text) const;
  std::optional<Lookup> look_up_phrase(std::string_view spelt, const std::vector<std::string>& words) const;
  Candidates candidates(const MapOrder& order, const Lookup& lookup) const;

  // By slot: how many of `words` (each counted as often as it comes) the
  // chunk's lower-cased content holds, for the chunks that `holding` or
  // `holding_phrase` leaves out (for the others it may be 0); nothing for a
  // word with a separator.
  std::optional<std::vector<std::uint16_t>> content_word_counts(const std::vector<std::string>& words) const;

 private:
  struct SketchRow {
    double scale = 0;  // a code times this is the coarse value
    double error = 0;  // length of the difference between the vector and its coarse copy
    double norm = 0;   // length of the vector
    bool usable = false;
  };
  struct SlotText {
    std::uint16_t content_begin = 0;  // the content's tokens: [begin, end)
    std::uint16_t content_end = 0;
    bool indexed = false;
  };
  void add_vector(std::uint32_t slot, std::span<const float> v);
  bool add_text(std::uint32_t slot, const ChunkEntry& entry);
  std::uint32_t token_id(std::string_view token);
  std::string_view token_text(std::uint32_t id) const;
  void place_token(std::uint32_t id);
  std::vector<TokenMatch> tokens_containing(std::string_view word) const;
  std::size_t postings_of(const std::vector<TokenMatch>& tokens) const;
  // Marks the live slots of the token's postings, listing each slot marked anew.
  void mark_slots(const TokenMatch& token, std::vector<std::uint8_t>& by_slot,
                  std::vector<std::uint32_t>& marked) const;
  // `marked`, when given, lists every slot set in `by_slot`.
  Candidates candidates_from(const MapOrder& order, std::vector<std::uint8_t> by_slot,
                             std::vector<std::uint32_t>* marked = nullptr) const;

  std::vector<std::uint8_t> live_;
  std::uint32_t free_ = 0;

  mutable std::mutex order_lock_;
  mutable std::atomic<bool> order_fresh_{false};
  mutable MapOrder order_;
  std::vector<const ChunkEntry*> entry_of_slot_;

  // The coarse copies, in blocks of slots that are never moved once made,
  // so that growing the index copies none of them.
  static constexpr std::size_t kSlotsPerBlock = 256;
  std::int8_t* codes_of(std::uint32_t slot) const {
    return code_blocks_[slot / kSlotsPerBlock].get() + slot % kSlotsPerBlock * dims_;
  }
  std::size_t dims_ = 0;
  std::vector<std::unique_ptr<std::int8_t[]>> code_blocks_;
  std::vector<SketchRow> rows_;

  // The tokens seen, by id: their text in one string ("\0" before and after
  // every token), where each starts, a hash of each, and an open-addressing
  // table of ids + 1 (0: empty) by hash.
  std::string dictionary_;
  std::vector<std::uint32_t> token_start_;
  std::vector<std::uint32_t> token_hash_;
  std::vector<std::uint32_t> token_table_;
  std::vector<std::vector<std::uint32_t>> postings_;
  std::size_t posting_count_ = 0;
  std::vector<SlotText> texts_;
  std::vector<std::uint32_t> unindexed_;
  std::vector<std::string_view> scratch_tokens_;  // of the chunk being added
};

}  // namespace vector_db::search_index
