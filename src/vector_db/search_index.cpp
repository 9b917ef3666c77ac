#include "vector_db/search_index.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string.h>

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/text.h"
#include "vector_db/vector_chunk.h"

namespace vector_db::search_index {

namespace {

// A word's place is a key: its slot in the high bits, its position among
// the chunk's tokens (before, content and after, counted on) in the low ones.
// Keys of one slot follow each other, so a word's next one is its key + 1.
constexpr unsigned kPositionBits = 11;
constexpr std::uint32_t kMaxPosition = (1u << kPositionBits) - 1;
constexpr std::uint32_t kMaxTextSlot = (1u << (32 - kPositionBits)) - 1;
constexpr std::uint32_t key_of(std::uint32_t slot, std::uint32_t position) { return slot << kPositionBits | position; }
constexpr std::uint32_t slot_of(std::uint32_t key) { return key >> kPositionBits; }
constexpr std::uint32_t position_of(std::uint32_t key) { return key & kMaxPosition; }

// Coarse vectors: a chunk's numbers as whole multiples of a scale in
// [-127, 127], the query's in [-16383, 16383], so that a dot product of up
// to 1024 numbers is a sum that fits 32 bits.
constexpr int kChunkLevels = 127;
constexpr int kQueryLevels = 16383;
constexpr std::size_t kMaxSketchDims = 1024;
// A vector whose sum of squares lies outside [2^-100, 2^100] (or holds a
// number that is not finite) is never judged by its coarse copy: in that
// range no square, product or sum of the float cosine overflows, and what
// underflows is negligible beside the vectors' lengths.
const double kMinSquares = std::ldexp(1.0, -100);
const double kMaxSquares = std::ldexp(1.0, 100);
// The float cosine of vectors in that range, of up to 1024 numbers summed
// on eight lanes, lies within 2e-5 of the exact cosine; the bound below is
// on the exact one, computed in doubles. A chunk counts as below the
// threshold only when its bound is below it by this much.
constexpr double kLeeway = 1e-3;

// Words that stand in more than half of all places are found sooner by
// testing every chunk's text.
constexpr std::size_t kCandidateShare = 2;
// How many times the rarest word's postings an edge word of a phrase may
// have and still be placed.
constexpr std::size_t kEdgeWordShare = 16;
// Candidates fewer than one in this many chunks are sorted by position
// rather than found by a pass over every slot.
constexpr std::size_t kSparseShare = 16;

// ASCII letters, digits and '_'.
constexpr std::array<bool, 128> kWordBytes = [] {
  std::array<bool, 128> t{};
  for (int b = 0; b < 128; ++b) t[b] = (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_';
  return t;
}();

bool is_separator(char32_t cp) {
  return platform::text::is_unicode_whitespace(cp) || cp == 0xFF0C || cp == 0xFF1A || cp == 0xFF1B ||
         cp == 0x3001 || cp == 0x3002;
}

// Appends the tokens of `text` to `out`; false when the text is not
// well-formed UTF-8 (such a chunk is left out of the word index).
bool tokenize(std::string_view text, std::vector<std::string_view>& out) {
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t start = kNone;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t len = 1;
    bool separator;
    if (b < 0x80) {
      separator = !kWordBytes[b];
    } else {
      const platform::text::Utf8Char c = platform::text::decode_char(text, i);
      if (!c.valid) return false;
      len = c.len;
      separator = is_separator(c.cp);
    }
    if (separator) {
      if (start != kNone) out.push_back(text.substr(start, i - start));
      start = kNone;
    } else if (start == kNone) {
      start = i;
    }
    i += len;
  }
  if (start != kNone) out.push_back(text.substr(start));
  return true;
}

// Whether `text` is exactly `words` with separators between and around them.
bool spells(std::string_view text, const std::vector<std::string>& words) {
  std::vector<std::string_view> tokens;
  if (!tokenize(text, tokens) || tokens.size() != words.size()) return false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (tokens[i] != words[i]) return false;
  }
  return true;
}

bool is_one_token(std::string_view word) {
  std::vector<std::string_view> tokens;
  return tokenize(word, tokens) && tokens.size() == 1 && tokens[0].size() == word.size();
}

// Sum of a[i] * b[i].
std::int32_t dot_codes(const std::int8_t* a, const std::int16_t* b, std::size_t n) {
  std::size_t i = 0;
  std::int32_t sum = 0;
#if defined(__SSE2__)
  __m128i acc = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    // Each byte into the high half of a 16-bit lane, shifted down with its sign.
    const __m128i low = _mm_srai_epi16(_mm_unpacklo_epi8(x, x), 8);
    const __m128i high = _mm_srai_epi16(_mm_unpackhi_epi8(x, x), 8);
    acc = _mm_add_epi32(acc, _mm_madd_epi16(low, _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i))));
    acc = _mm_add_epi32(acc, _mm_madd_epi16(high, _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 8))));
  }
  std::int32_t lanes[4];
  std::memcpy(lanes, &acc, sizeof lanes);
  sum = lanes[0] + lanes[1] + lanes[2] + lanes[3];
#endif
  for (; i < n; ++i) sum += static_cast<std::int32_t>(a[i]) * b[i];
  return sum;
}

// Puts keys in ascending order: two passes of 16 bits, least significant
// first, each stable, so the whole is in order at the end.
void sort_keys(std::vector<std::uint32_t>& keys) {
  if (keys.size() < 4096) {
    std::sort(keys.begin(), keys.end());
    return;
  }
  std::vector<std::uint32_t> other(keys.size());
  std::vector<std::size_t> at(1u << 16);
  for (const unsigned shift : {0u, 16u}) {
    std::fill(at.begin(), at.end(), 0);
    for (std::uint32_t k : keys) ++at[(k >> shift) & 0xFFFFu];
    std::size_t sum = 0;
    for (std::size_t& n : at) {
      const std::size_t here = n;
      n = sum;
      sum += here;
    }
    for (std::uint32_t k : keys) other[at[(k >> shift) & 0xFFFFu]++] = k;
    keys.swap(other);
  }
}

}  // namespace

Index::Index() = default;
Index::~Index() = default;

// ------------------------------------------------------------ changes

void Index::add(std::uint32_t slot, const ChunkEntry& entry) {
  live_.push_back(1);
  entry_of_slot_.push_back(&entry);
  add_vector(slot, entry.embedding);
  texts_.emplace_back();
  if (!add_text(slot, entry)) unindexed_.push_back(slot);
  order_changed();
}

void Index::remove(std::uint32_t slot) {
  if (!live_[slot]) return;
  live_[slot] = 0;
  entry_of_slot_[slot] = nullptr;
  ++free_;
  order_changed();
}

void Index::reset() {
  live_.clear();
  free_ = 0;
  entry_of_slot_.clear();
  dims_ = 0;
  code_blocks_.clear();
  rows_.clear();
  dictionary_.clear();
  token_start_.clear();
  token_hash_.clear();
  token_table_.clear();
  postings_.clear();
  posting_count_ = 0;
  texts_.clear();
  unindexed_.clear();
  order_changed();
}

void Index::shrink_to_fit() {
  for (auto& list : postings_) list.shrink_to_fit();
  postings_.shrink_to_fit();
  rows_.shrink_to_fit();
  texts_.shrink_to_fit();
  live_.shrink_to_fit();
  entry_of_slot_.shrink_to_fit();
  dictionary_.shrink_to_fit();
  token_start_.shrink_to_fit();
  token_hash_.shrink_to_fit();
}

bool Index::wants_compaction() const { return free_ > 1024 && free_ > slot_count() / 2; }

void Index::add_vector(std::uint32_t slot, std::span<const float> v) {
  rows_.emplace_back();
  if (dims_ == 0 && !v.empty() && v.size() <= kMaxSketchDims) dims_ = v.size();
  if (dims_ == 0 || v.size() != dims_) return;
  double squares = 0;
  float largest = 0;
  for (float x : v) {
    squares += static_cast<double>(x) * x;
    largest = std::max(largest, std::fabs(x));
  }
  // A number that is not finite makes the sum infinite or NaN.
  if (!(squares >= kMinSquares && squares <= kMaxSquares)) return;
  const std::size_t block = slot / kSlotsPerBlock;
  if (code_blocks_.size() <= block) code_blocks_.resize(block + 1);
  if (!code_blocks_[block]) code_blocks_[block] = std::make_unique_for_overwrite<std::int8_t[]>(kSlotsPerBlock * dims_);
  std::int8_t* codes = codes_of(slot);
  // Any codes will do: the bound counts what they miss, measured in doubles.
  SketchRow& row = rows_.back();
  row.scale = static_cast<double>(largest) / kChunkLevels;
  const float to_code = static_cast<float>(kChunkLevels) / largest;
  double error = 0;
  for (std::size_t i = 0; i < dims_; ++i) {
    const float scaled = v[i] * to_code;
    const int code = std::clamp(static_cast<int>(scaled + (scaled < 0 ? -0.5f : 0.5f)), -kChunkLevels, kChunkLevels);
    codes[i] = static_cast<std::int8_t>(code);
    const double off = static_cast<double>(v[i]) - code * row.scale;
    error += off * off;
  }
  row.error = std::sqrt(error);
  row.norm = std::sqrt(squares);
  row.usable = true;
}

std::string_view Index::token_text(std::uint32_t id) const {
  const std::size_t start = token_start_[id];
  const std::size_t end = id + 1 < token_start_.size() ? token_start_[id + 1] - 1 : dictionary_.size() - 1;
  return std::string_view(dictionary_).substr(start, end - start);
}

void Index::place_token(std::uint32_t id) {
  const std::size_t mask = token_table_.size() - 1;
  std::size_t at = token_hash_[id] & mask;
  while (token_table_[at] != 0) at = (at + 1) & mask;
  token_table_[at] = id + 1;
}

std::uint32_t Index::token_id(std::string_view token) {
  // FNV-1a: tokens are short.
  std::uint32_t hash = 2166136261u;
  for (char c : token) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  if (!token_table_.empty()) {
    const std::size_t mask = token_table_.size() - 1;
    for (std::size_t at = hash & mask; token_table_[at] != 0; at = (at + 1) & mask) {
      const std::uint32_t id = token_table_[at] - 1;
      if (token_hash_[id] == hash && token_text(id) == token) return id;
    }
  }
  const auto id = static_cast<std::uint32_t>(postings_.size());
  if (dictionary_.empty()) dictionary_.push_back('\0');
  token_start_.push_back(static_cast<std::uint32_t>(dictionary_.size()));
  dictionary_.append(token);
  dictionary_.push_back('\0');
  token_hash_.push_back(hash);
  postings_.emplace_back();
  // At most half full, so that probes stay short.
  if (2 * postings_.size() > token_table_.size()) {
    token_table_.assign(std::max<std::size_t>(1024, 2 * token_table_.size()), 0);
    for (std::uint32_t t = 0; t < postings_.size(); ++t) place_token(t);
  } else {
    place_token(id);
  }
  return id;
}

bool Index::add_text(std::uint32_t slot, const ChunkEntry& entry) {
  if (slot > kMaxTextSlot) return false;
  const ChunkSearchTexts& texts = entry.search_texts();
  std::vector<std::string_view>& tokens = scratch_tokens_;
  tokens.clear();
  if (!tokenize(texts.before_lower(), tokens)) return false;
  const std::size_t content_begin = tokens.size();
  if (!tokenize(texts.content_lower(), tokens)) return false;
  const std::size_t content_end = tokens.size();
  if (!tokenize(texts.after_lower(), tokens)) return false;
  if (tokens.size() > kMaxPosition + 1) return false;
  for (std::uint32_t position = 0; position < tokens.size(); ++position) {
    postings_[token_id(tokens[position])].push_back(key_of(slot, position));
  }
  posting_count_ += tokens.size();
  SlotText& t = texts_.back();
  t.content_begin = static_cast<std::uint16_t>(content_begin);
  t.content_end = static_cast<std::uint16_t>(content_end);
  t.indexed = true;
  return true;
}

// ------------------------------------------------------------ reads

const MapOrder& Index::order(
    const std::function<void(const std::function<void(const ChunkEntry&)>&)>& for_each) const {
  if (order_fresh_.load(std::memory_order_acquire)) return order_;
  std::lock_guard lock(order_lock_);
  if (order_fresh_.load(std::memory_order_relaxed)) return order_;
  order_.entries.clear();
  order_.slots.clear();
  order_.position_of_slot.assign(slot_count(), kNoPosition);
  for_each([&](const ChunkEntry& e) {
    order_.position_of_slot[e.slot()] = static_cast<std::uint32_t>(order_.entries.size());
    order_.entries.push_back(&e);
    order_.slots.push_back(e.slot());
  });
  order_fresh_.store(true, std::memory_order_release);
  return order_;
}

std::vector<std::uint8_t> Index::cosines_certainly_below(std::span<const float> query, float threshold) const {
  std::vector<std::uint8_t> below(slot_count(), 0);
  if (dims_ == 0 || query.size() != dims_) return below;
  double squares = 0, largest = 0;
  for (float x : query) {
    if (!std::isfinite(x)) return below;
    squares += static_cast<double>(x) * x;
    largest = std::max(largest, std::fabs(static_cast<double>(x)));
  }
  if (!(squares >= kMinSquares && squares <= kMaxSquares)) return below;
  const double scale = largest / kQueryLevels;
  std::vector<std::int16_t> codes(dims_);
  double off_squares = 0, coarse_squares = 0;
  for (std::size_t i = 0; i < dims_; ++i) {
    const double code = std::nearbyint(query[i] / scale);
    codes[i] = static_cast<std::int16_t>(code);
    const double off = query[i] - code * scale;
    off_squares += off * off;
    coarse_squares += code * scale * code * scale;
  }
  const double norm = std::sqrt(squares), off = std::sqrt(off_squares), coarse = std::sqrt(coarse_squares);
  const double limit = static_cast<double>(threshold) - kLeeway;
  // With q = q' + f and x = x' + e (the coarse copies and what they miss):
  // q.x = q'.x' + q'.e + f.x <= q'.x' + |q'||e| + |f||x|.
  for (std::uint32_t slot = 0; slot < slot_count(); ++slot) {
    const SketchRow& row = rows_[slot];
    if (!row.usable || !live_[slot]) continue;
    const double dot = row.scale * scale * dot_codes(codes_of(slot), codes.data(), dims_);
    const double bound = (dot + coarse * row.error + off * row.norm) / (norm * row.norm);
    below[slot] = bound < limit ? 1 : 0;
  }
  return below;
}

std::vector<Index::TokenMatch> Index::tokens_containing(std::string_view word) const {
  std::vector<TokenMatch> out;
  if (word.empty() || dictionary_.empty()) return out;
  const char* const base = dictionary_.data();
  const char* at = base;
  const char* const end = base + dictionary_.size();
  while (at < end) {
    const void* found = memmem(at, static_cast<std::size_t>(end - at), word.data(), word.size());
    if (!found) break;
    const auto offset = static_cast<std::uint32_t>(static_cast<const char*>(found) - base);
    // The token the match lies in: the last one starting at or before it.
    const auto it = std::upper_bound(token_start_.begin(), token_start_.end(), offset);
    const auto id = static_cast<std::uint32_t>(it - token_start_.begin() - 1);
    const bool at_start = offset == token_start_[id];
    const bool at_end = base[offset + word.size()] == '\0';
    if (!out.empty() && out.back().id == id) {
      out.back().at_end = out.back().at_end || at_end;
    } else {
      out.push_back({id, at_start, at_end});
    }
    at = static_cast<const char*>(found) + 1;
  }
  return out;
}

std::size_t Index::postings_of(const std::vector<TokenMatch>& tokens) const {
  std::size_t n = 0;
  for (const TokenMatch& t : tokens) n += postings_[t.id].size();
  return n;
}

Index::Candidates Index::candidates_from(const MapOrder& order, std::vector<std::uint8_t> by_slot,
                                        std::vector<std::uint32_t>* marked) const {
  for (std::uint32_t slot : unindexed_) {
    if (live_[slot] && !by_slot[slot]) {
      by_slot[slot] = 1;
      if (marked) marked->push_back(slot);
    }
  }
  Candidates out;
  std::vector<std::uint32_t> beyond;  // positions the map does not have (none expected)
  if (marked && marked->size() * kSparseShare < order.entries.size()) {
    // Few candidates: their positions sorted, without a pass over every slot.
    out.positions.reserve(marked->size());
    for (std::uint32_t slot : *marked) out.positions.push_back(order.position_of_slot[slot]);
    std::sort(out.positions.begin(), out.positions.end());
    out.by_slot = std::move(by_slot);
    return out;
  }
  // Many: the positions in ascending order by marking them, one pass over
  // the slots and one over the map, where a sort of many costs more.
  std::vector<std::uint8_t> at_position(order.entries.size(), 0);
  for (std::uint32_t slot = 0; slot < by_slot.size(); ++slot) {
    if (!by_slot[slot]) continue;
    const std::uint32_t p = order.position_of_slot[slot];
    if (p < at_position.size()) {
      at_position[p] = 1;
    } else {
      beyond.push_back(p);
    }
  }
  for (std::uint32_t p = 0; p < at_position.size(); ++p) {
    if (at_position[p]) out.positions.push_back(p);
  }
  std::sort(beyond.begin(), beyond.end());
  out.positions.insert(out.positions.end(), beyond.begin(), beyond.end());
  out.by_slot = std::move(by_slot);
  return out;
}

void Index::mark_slots(const TokenMatch& token, std::vector<std::uint8_t>& by_slot,
                       std::vector<std::uint32_t>& marked) const {
  for (std::uint32_t key : postings_[token.id]) {
    const std::uint32_t slot = slot_of(key);
    if (!by_slot[slot] && live_[slot]) {
      by_slot[slot] = 1;
      marked.push_back(slot);
    }
  }
}

std::size_t Index::Lookup::volume() const {
  std::size_t n = 0;
  for (std::size_t j = first; j < last; ++j) n += volumes[j];
  return n;
}

namespace {

// The placed word with the fewest postings (the first of equals).
std::size_t rarest_word(const Index::Lookup& found) {
  std::size_t anchor = found.first;
  for (std::size_t j = found.first; j < found.last; ++j) {
    if (found.volumes[j] < found.volumes[anchor]) anchor = j;
  }
  return anchor;
}

}  // namespace

std::optional<Index::Lookup> Index::look_up(std::string_view text) const {
  if (!is_one_token(text)) return std::nullopt;
  Lookup found;
  found.tokens.push_back(tokens_containing(text));
  found.volumes.push_back(postings_of(found.tokens[0]));
  found.last = 1;
  found.cost = found.volume();
  if (found.cost > posting_count_ / kCandidateShare) return std::nullopt;
  return found;
}

std::optional<Index::Candidates> Index::holding(const MapOrder& order, std::string_view text) const {
  auto found = look_up(text);
  if (!found) return std::nullopt;
  return candidates(order, *found);
}

std::optional<Index::Candidates> Index::holding_phrase(const MapOrder& order, std::string_view spelt,
                                                       const std::vector<std::string>& words) const {
  auto found = look_up_phrase(spelt, words);
  if (!found) return std::nullopt;
  return candidates(order, *found);
}

std::optional<Index::Lookup> Index::look_up_phrase(std::string_view spelt,
                                                   const std::vector<std::string>& words) const {
  const std::size_t n = words.size();
  if (n < 2 || !spells(spelt, words)) return std::nullopt;
  // Where each word may stand: the first at the end of a token, the last at
  // its start, the others as whole tokens.
  Lookup found;
  std::vector<std::vector<TokenMatch>>& tokens = found.tokens;
  std::vector<std::size_t>& volumes = found.volumes;
  tokens.resize(n);
  volumes.assign(n, 0);
  for (std::size_t j = 0; j < n; ++j) {
    for (const TokenMatch& t : tokens_containing(words[j])) {
      const bool fits = j == 0 ? t.at_end : (j + 1 == n ? t.at_start : t.at_start && t.at_end);
      if (fits) tokens[j].push_back(t);
    }
    volumes[j] = postings_of(tokens[j]);
  }
  // An edge word found far more often than the rarest word (the end of any
  // token, such as "s") narrows little and costs a look-up for each of its
  // many postings: the candidates go without its place. They are still every
  // chunk where the phrase may stand, as the rest of it stands there.
  std::size_t first = 0, last = n;  // the words kept, [first, last)
  auto rarest = [&] { return *std::min_element(volumes.begin() + first, volumes.begin() + last); };
  while (last - first >= 2) {
    const std::size_t bar = kEdgeWordShare * std::max<std::size_t>(rarest(), 1);
    if (volumes[first] > bar && volumes[first] >= volumes[last - 1]) {
      ++first;
    } else if (volumes[last - 1] > bar) {
      --last;
    } else {
      break;
    }
  }
  found.first = first;
  found.last = last;
  if (found.volume() > posting_count_ / kCandidateShare) return std::nullopt;
  // Putting the rarest word's places in order, and for each token of the
  // others the shorter of its postings and those places (the one looked up
  // in the other).
  const std::size_t anchor = rarest_word(found);
  found.cost = 2 * volumes[anchor];
  for (std::size_t j = first; j < last; ++j) {
    if (j == anchor) continue;
    for (const TokenMatch& t : tokens[j]) found.cost += std::min(postings_[t.id].size(), volumes[anchor]);
  }
  return found;
}

Index::Candidates Index::candidates(const MapOrder& order, const Lookup& found) const {
  const std::vector<std::vector<TokenMatch>>& tokens = found.tokens;
  const std::vector<std::size_t>& volumes = found.volumes;
  const std::size_t first = found.first, last = found.last;
  std::vector<std::uint8_t> by_slot(slot_count(), 0);
  if (last - first == 1) {
    std::vector<std::uint32_t> marked;
    for (const TokenMatch& t : tokens[first]) mark_slots(t, by_slot, marked);
    return candidates_from(order, std::move(by_slot), &marked);
  }
  // The phrase's possible starts are taken from its rarest word, each as the
  // key the first kept word would have there, sorted. Every other word then
  // meets them token by token, both lists sorted, the shorter one looked up
  // in the longer (no word's postings are merged); a start that all of them
  // reach stands.
  const std::size_t kept = last - first;
  const std::size_t anchor = rarest_word(found);
  const auto anchor_offset = static_cast<std::uint32_t>(anchor - first);
  std::vector<std::uint32_t> starts;
  starts.reserve(volumes[anchor]);
  for (const TokenMatch& t : tokens[anchor]) {
    for (std::uint32_t key : postings_[t.id]) {
      // The whole phrase must fit the chunk's positions.
      if (position_of(key) < anchor_offset || position_of(key) - anchor_offset + (kept - 1) > kMaxPosition) continue;
      starts.push_back(key - anchor_offset);
    }
  }
  // One token's postings are in order already; those of several are put in
  // order in two linear passes.
  if (tokens[anchor].size() > 1) sort_keys(starts);
  // Each word reaches a start once at most: a start's word at offset d is at
  // start + d, one place of one token, in the same chunk.
  std::vector<std::uint32_t> reached(starts.size(), 0);
  for (std::size_t j = first; j < last; ++j) {
    if (j == anchor) continue;
    const auto offset = static_cast<std::uint32_t>(j - first);
    for (const TokenMatch& t : tokens[j]) {
      const std::vector<std::uint32_t>& keys = postings_[t.id];
      if (keys.size() <= starts.size()) {
        auto at = starts.begin();
        for (std::uint32_t key : keys) {
          if (position_of(key) < offset) continue;
          at = std::lower_bound(at, starts.end(), key - offset);
          if (at == starts.end()) break;
          if (*at == key - offset) ++reached[static_cast<std::size_t>(at - starts.begin())];
        }
      } else {
        auto at = keys.begin();
        for (std::size_t i = 0; i < starts.size(); ++i) {
          at = std::lower_bound(at, keys.end(), starts[i] + offset);
          if (at == keys.end()) break;
          if (*at == starts[i] + offset) ++reached[i];
        }
      }
    }
  }
  std::vector<std::uint32_t> marked;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    if (reached[i] != kept - 1) continue;
    const std::uint32_t slot = slot_of(starts[i]);
    if (!by_slot[slot] && live_[slot]) {
      by_slot[slot] = 1;
      marked.push_back(slot);
    }
  }
  return candidates_from(order, std::move(by_slot), &marked);
}

std::optional<std::vector<std::uint16_t>> Index::content_word_counts(const std::vector<std::string>& words) const {
  if (words.size() > 0xFFFF) return std::nullopt;
  std::vector<std::vector<TokenMatch>> tokens;
  for (const std::string& w : words) {
    if (!is_one_token(w)) return std::nullopt;
    tokens.push_back(tokens_containing(w));
  }
  std::vector<std::uint16_t> counts(slot_count(), 0);
  constexpr std::uint32_t kNoWord = 0xFFFFFFFFu;
  std::vector<std::uint32_t> last_word(slot_count(), kNoWord);
  for (std::uint32_t k = 0; k < tokens.size(); ++k) {
    for (const TokenMatch& t : tokens[k]) {
      for (std::uint32_t key : postings_[t.id]) {
        const std::uint32_t slot = slot_of(key), position = position_of(key);
        const SlotText& text = texts_[slot];
        if (last_word[slot] == k || position < text.content_begin || position >= text.content_end) continue;
        last_word[slot] = k;
        ++counts[slot];
      }
    }
  }
  return counts;
}

}  // namespace vector_db::search_index
