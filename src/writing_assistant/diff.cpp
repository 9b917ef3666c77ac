/*
 * Turns the differences between two texts into replacement spans for the first one. The differ
 * answers in segment indexes, byte_span makes bytes of them, and the UTF-16 index over the source
 * makes editor offsets. A change whose bytes have no UTF-16 range is skipped.
 */
#include "writing_assistant/diff.h"

#include "platform/text_diff.h"
#include "platform/unicode.h"
#include "writing_assistant/offsets.h"

namespace writing_assistant::diff {

namespace {

// Where a run of segments (views into `text`) starts and ends, in bytes.
std::pair<std::size_t, std::size_t> byte_span(std::string_view text, const std::vector<std::string_view>& segments,
                                              std::size_t first, std::size_t count) {
  // Offsets come from pointer differences, so the segments must be views into this very `text`.
  // The count must be at least 1, which is why insertions are skipped before this is called for
  // the source.
  const std::size_t b0 = static_cast<std::size_t>(segments[first].data() - text.data());
  const std::string_view& last = segments[first + count - 1];
  return {b0, static_cast<std::size_t>(last.data() - text.data()) + last.size()};
}

}  // namespace

std::vector<GecUiSpan> gec_word_diff_ui_spans(std::string_view source, std::string_view corrected) {
  if (source == corrected) return {};
  const std::vector<std::string_view> old_segments = platform::unicode::word_segments(source);
  const std::vector<std::string_view> new_segments = platform::unicode::word_segments(corrected);
  const auto ops = platform::text_diff::diff_tokens(old_segments, new_segments);
  const offsets::Utf16Index index(source);
  std::vector<GecUiSpan> out;
  for (const platform::text_diff::Op& op : ops) {
    using platform::text_diff::OpKind;
    if (op.kind != OpKind::Delete && op.kind != OpKind::Replace) continue;
    const auto [b0, b1] = byte_span(source, old_segments, op.old_index, op.old_len);
    auto range = index.byte_range_to_utf16(b0, b1);
    if (!range) continue;
    std::string replacement;
    // With "He go home" and "He goes home", segment 2 is replaced: bytes 3 to 5 give the span [3,
    // 5) with "goes".
    if (op.kind == OpKind::Replace) {
      const auto [r0, r1] = byte_span(corrected, new_segments, op.new_index, op.new_len);
      replacement.assign(corrected.substr(r0, r1 - r0));
    }
    out.push_back({std::move(replacement), range->first, range->second});
  }
  return out;
}

}  // namespace writing_assistant::diff
