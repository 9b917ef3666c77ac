#pragma once
// Sequence diffs by the Myers algorithm (linear space, divide and conquer,
// no time limit): the runs that turn one list of tokens, or one text's
// characters, into another, and the similarity ratio of the two.
//
// The runs come in order of position. Between two equal runs, the deleted
// and the inserted elements form one run: a delete alone, an insert alone,
// or, when both are there, one replace.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform::text_diff {

enum class OpKind { Equal, Delete, Insert, Replace };

struct Op {
  OpKind kind;
  std::size_t old_index;
  std::size_t old_len;    // 0 for an insert
  std::size_t new_index;  // where the run stands in the new list
  std::size_t new_len;    // 0 for a delete

  bool operator==(const Op&) const = default;
};

// The runs between two lists of tokens, compared byte for byte.
std::vector<Op> diff_tokens(const std::vector<std::string_view>& old_tokens,
                            const std::vector<std::string_view>& new_tokens);

// The runs between two sequences of characters.
std::vector<Op> diff_chars(std::u32string_view old_chars, std::u32string_view new_chars);

// 2·M / (N1 + N2), where M counts the elements of the equal runs and N1, N2
// are the lengths of the two sequences; 1 when both are empty.
double ratio(const std::vector<Op>& ops, std::size_t old_len, std::size_t new_len);

// The ratio of a character diff of two UTF-8 texts (malformed bytes count
// as one U+FFFD each).
double char_ratio(std::string_view old_text, std::string_view new_text);

}  // namespace platform::text_diff
