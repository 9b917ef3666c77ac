#pragma once
// Offsets of the editor: the front end addresses text in UTF-16 code units,
// the back end in UTF-8 bytes. Conversions between byte ranges, character
// ranges and UTF-16 ranges of one text.

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace writing_assistant::offsets {

// One entry more than the text has characters: entry 0 is 0 and entry i + 1
// is entry i plus the UTF-16 length of character i (2 above U+FFFF, else 1).
// An offset missing from the table lies inside a surrogate pair.
std::vector<std::size_t> utf16_prefix_offsets(std::string_view text);

// The number of UTF-16 code units of the text.
std::size_t utf16_len(std::string_view text);

// The UTF-16 range of the characters [start, end); nothing when end is
// beyond the text or start > end.
std::optional<std::pair<std::size_t, std::size_t>> char_range_to_utf16(std::string_view text, std::size_t start,
                                                                       std::size_t end);

// The UTF-16 range of the bytes [start, end); nothing unless
// start <= end <= text.size() and both lie on character boundaries.
std::optional<std::pair<std::size_t, std::size_t>> byte_range_to_utf16_range(std::string_view text, std::size_t start,
                                                                             std::size_t end);

// The slice of the text between two UTF-16 offsets: empty when they are
// equal; nothing when end < start or either is not an offset of the text
// (beyond its end or inside a surrogate pair).
std::optional<std::string_view> utf16_range_to_str(std::string_view text, std::size_t start, std::size_t end);

// A text's UTF-16 offsets and the byte offsets of its characters, built once
// for many conversions over the same text (a paragraph and all its spans).
class Utf16Index {
 public:
  explicit Utf16Index(std::string_view text);
  // Like byte_range_to_utf16_range; and the byte range of a UTF-16 range
  // whose two ends are offsets of the text (start <= end).
  std::optional<std::pair<std::size_t, std::size_t>> byte_range_to_utf16(std::size_t start, std::size_t end) const;
  std::optional<std::pair<std::size_t, std::size_t>> utf16_to_byte_range(std::size_t start, std::size_t end) const;

 private:
  std::vector<std::size_t> bytes_;  // byte offset of each character, then text.size()
  std::vector<std::size_t> units_;  // the UTF-16 prefix table
};

}  // namespace writing_assistant::offsets
