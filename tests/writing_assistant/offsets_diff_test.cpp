// UTF-16 offsets and the word diff of a sentence against its correction.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "writing_assistant/diff.h"
#include "writing_assistant/offsets.h"

namespace {

namespace off = writing_assistant::offsets;
using writing_assistant::diff::gec_word_diff_ui_spans;
using writing_assistant::diff::GecUiSpan;
using Range = std::optional<std::pair<std::size_t, std::size_t>>;

const std::string kEmoji = "\U0001F600";  // two UTF-16 units, four bytes

TEST(Offsets, PrefixTableAndConversions) {
  const std::string text = "a" + kEmoji + "\u00e9b";  // bytes 0,1,5,7; units 0,1,3,4
  EXPECT_EQ(off::utf16_prefix_offsets(text), (std::vector<std::size_t>{0, 1, 3, 4, 5}));
  EXPECT_EQ(off::utf16_len(text), 5u);
  struct ByteCase {
    std::size_t start, end;
    Range want;
  } bytes[] = {
      {0, 1, Range({0, 1})}, {1, 5, Range({1, 3})}, {5, 8, Range({3, 5})}, {8, 8, Range({5, 5})},
      {2, 5, std::nullopt},  // inside the emoji
      {3, 1, std::nullopt}, {0, 9, std::nullopt},
  };
  for (const auto& c : bytes) EXPECT_EQ(off::byte_range_to_utf16_range(text, c.start, c.end), c.want) << c.start;
  EXPECT_EQ(off::char_range_to_utf16(text, 1, 3), Range({1, 4}));
  EXPECT_EQ(off::char_range_to_utf16(text, 0, 5), std::nullopt);

  struct SliceCase {
    std::size_t start, end;
    std::optional<std::string> want;
  } slices[] = {
      {1, 3, kEmoji}, {0, 5, text}, {3, 3, ""}, {9, 9, ""},  // equal offsets: the empty slice
      {2, 3, std::nullopt}, {1, 2, std::nullopt},               // between the two halves of the pair
      {4, 3, std::nullopt}, {0, 6, std::nullopt},
  };
  for (const auto& c : slices) {
    auto got = off::utf16_range_to_str(text, c.start, c.end);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.want) << c.start << "," << c.end;
  }
}

TEST(WordDiff, SpansOverTheSentence) {
  struct Case {
    std::string source, corrected;
    std::vector<GecUiSpan> spans;
  } cases[] = {
      {"He go home.", "He goes home.", {{"goes", 3, 5}}},
      // A pure insertion is no span.
      {"I like cat.", "I like the cat.", {}},
      // A removed word goes with its space; the replacement is empty.
      {"I like the cat.", "I like cat.", {{"", 7, 11}}},
      {kEmoji + " He go home.", kEmoji + " He goes home.", {{"goes", 6, 8}}},
      // Neighbouring changed segments make one span.
      {"She go to school yesterday.", "She went to the school yesterday.", {{"went", 4, 6}}},
      {"a b c", "x b z", {{"x", 0, 1}, {"z", 4, 5}}},
      {"same", "same", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(gec_word_diff_ui_spans(c.source, c.corrected), c.spans) << c.source;
}

}  // namespace
