/*
 * Converts positions in one UTF-8 text between bytes, characters and UTF-16 code units. One pass
 * over the characters fills Utf16Index with two parallel tables, and each conversion is then a
 * binary search in one table and a read at the same position in the other. The free functions
 * build a fresh table or index on every call, so repeated conversions over one text are cheaper
 * through a kept Utf16Index.
 */
#include "writing_assistant/offsets.h"

#include <algorithm>

#include "platform/text.h"

namespace writing_assistant::offsets {

std::vector<std::size_t> utf16_prefix_offsets(std::string_view text) {
  std::vector<std::size_t> out;
  // A character takes at least one byte, so this capacity also covers the leading 0 and the table
  // does not regrow.
  out.reserve(text.size() + 1);
  out.push_back(0);
  // For "a😀b" the table becomes 0, 1, 3, 4: the emoji lies above U+FFFF and takes two units.
  for (platform::text::CodePoint c : platform::text::CodePoints(text)) out.push_back(out.back() + (c.cp > 0xFFFF ? 2 : 1));
  return out;
}

std::size_t utf16_len(std::string_view text) {
  std::size_t n = 0;
  for (platform::text::CodePoint c : platform::text::CodePoints(text)) n += c.cp > 0xFFFF ? 2 : 1;
  return n;
}

std::optional<std::pair<std::size_t, std::size_t>> char_range_to_utf16(std::string_view text, std::size_t start,
                                                                       std::size_t end) {
  const std::vector<std::size_t> table = utf16_prefix_offsets(text);
  // The table has one entry beyond the last character, so end may equal the character count. With
  // start <= end, checking end also keeps start in range.
  if (end >= table.size() || start > end) return std::nullopt;
  return std::make_pair(table[start], table[end]);
}

std::optional<std::pair<std::size_t, std::size_t>> byte_range_to_utf16_range(std::string_view text, std::size_t start,
                                                                             std::size_t end) {
  return Utf16Index(text).byte_range_to_utf16(start, end);
}

std::optional<std::string_view> utf16_range_to_str(std::string_view text, std::size_t start, std::size_t end) {
  if (end == start) return text.substr(0, 0);  // the empty slice, wherever the offsets stand
  auto r = Utf16Index(text).utf16_to_byte_range(start, end);
  if (!r) return std::nullopt;
  return text.substr(r->first, r->second - r->first);
}

Utf16Index::Utf16Index(std::string_view text) {
  bytes_.reserve(text.size() + 1);
  units_.reserve(text.size() + 1);
  units_.push_back(0);
  // Both tables must grow in step, since a shared position is what links them. For "é😀" bytes_
  // ends as 0, 2, 6 and units_ as 0, 1, 3.
  for (platform::text::CodePoint c : platform::text::CodePoints(text)) {
    bytes_.push_back(c.offset);
    units_.push_back(units_.back() + (c.cp > 0xFFFF ? 2 : 1));
  }
  // Closes bytes_ at the length of units_, so that the end of the text converts like a character
  // start.
  bytes_.push_back(text.size());
}

namespace {

// The entry of `to` beside the entry of `from` that equals `value` (`from`
// ascending), or nothing when no entry equals it.
std::optional<std::size_t> beside(const std::vector<std::size_t>& from, const std::vector<std::size_t>& to,
                                  std::size_t value) {
  // The search may land on the next larger entry, hence the equality test. With units 0, 1, 3 the
  // value 2 lands on 3 and is refused, as it splits a surrogate pair.
  auto it = std::lower_bound(from.begin(), from.end(), value);
  if (it == from.end() || *it != value) return std::nullopt;
  return to[static_cast<std::size_t>(it - from.begin())];
}

}  // namespace

std::optional<std::pair<std::size_t, std::size_t>> Utf16Index::byte_range_to_utf16(std::size_t start,
                                                                                   std::size_t end) const {
  if (start > end) return std::nullopt;
  auto s = beside(bytes_, units_, start), e = beside(bytes_, units_, end);
  if (!s || !e) return std::nullopt;
  return std::make_pair(*s, *e);
}

std::optional<std::pair<std::size_t, std::size_t>> Utf16Index::utf16_to_byte_range(std::size_t start,
                                                                                   std::size_t end) const {
  if (end < start) return std::nullopt;
  auto s = beside(units_, bytes_, start), e = beside(units_, bytes_, end);
  if (!s || !e) return std::nullopt;
  return std::make_pair(*s, *e);
}

}  // namespace writing_assistant::offsets
