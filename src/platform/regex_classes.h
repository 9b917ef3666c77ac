#pragma once
// Rewrites the Perl classes of a pattern into their Unicode meanings before
// the engine sees it (internal to platform::regex).
//
// The engine's Unicode mode counts every number ("²" too) and no mark as a
// word character, and its `\s` also takes U+180E. The rewrite gives
//   \w  Alphabetic, marks, decimal digits, connector punctuation, joiners
//   \s  White_Space
//   \d  decimal digits (the engine's own meaning)
//   \b  a boundary between a \w character and anything else (or an end)
// and their complements, outside and inside brackets ([:word:] and [:space:]
// in brackets too). Escaped backslashes,
// \Q...\E quotes, (?#...) comments and (?x) comments are left as they are.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform::regex::detail {

struct Rewritten {
  std::string pattern;
  // Pairs (offset in `pattern`, offset in the original) at the start of each
  // piece; a piece copied unchanged maps byte for byte.
  struct Piece {
    std::size_t out = 0;
    std::size_t in = 0;
    bool copied = true;
  };
  std::vector<Piece> pieces;

  // The offset in the original pattern that `out_offset` came from.
  std::size_t original_offset(std::size_t out_offset) const;
};

Rewritten with_unicode_classes(std::string_view pattern);

}  // namespace platform::regex::detail
