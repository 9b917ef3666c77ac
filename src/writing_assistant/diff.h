#pragma once
// The changes between a sentence and its correction, word by word, as spans
// the editor can show.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace writing_assistant::diff {

// One proposed change: the text that replaces [start, end), offsets in UTF-16
// code units of the text it was computed for; an empty replacement deletes.
struct GecUiSpan {
  std::string replacement;
  std::size_t start = 0;
  std::size_t end = 0;

  bool operator==(const GecUiSpan&) const = default;
};

// The sentence and its correction cut into UAX #29 word segments (words,
// runs of space, single marks) and diffed: every deleted or replaced run of
// the sentence's segments becomes a span, in order of position; pure
// insertions give none. Equal texts give none.
std::vector<GecUiSpan> gec_word_diff_ui_spans(std::string_view source, std::string_view corrected);

}  // namespace writing_assistant::diff
