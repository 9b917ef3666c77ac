/*
 * Decides which proposed grammar corrections are fit to show for a sentence. The filter first
 * compares the whole sentence with its corrected form and drops all spans if they differ too much,
 * then tests each span alone. That test converts UTF-16 offsets to bytes, checks word boundaries,
 * compares old and new wording, and looks at echoed words and at the characters where the
 * replacement meets the sentence. A second filter can also drop spans that merely delete
 * characters the caller calls unknown. The functions keep no state, and offsets refer to the
 * uncorrected sentence.
 */
#include "writing_assistant/span_filter.h"

#include <algorithm>

#include "platform/text.h"
#include "platform/text_diff.h"
#include "platform/unicode.h"
#include "writing_assistant/offsets.h"
#include "writing_assistant/text_classes.h"

namespace writing_assistant::span_filter {

namespace {

namespace text = platform::text;
namespace unicode = platform::unicode;

// Both limits are lowest accepted ratios: a value equal to the limit passes.
constexpr double kMinSentenceSimilarity = 0.68;
constexpr double kMinWordSimilarity = 0.42;

bool has_whitespace(std::string_view s) { return text_classes::any_of(s, text::is_unicode_whitespace); }

std::string without_whitespace(std::string_view s) {
  std::string out;
  for (text::CodePoint c : text::CodePoints(s))
    if (!text::is_unicode_whitespace(c.cp)) out.append(s.substr(c.offset, c.len));
  return out;
}

// At most four characters, all letters.
bool short_letters_only(std::string_view s) {
  return text::char_count(s) <= 4 && text_classes::all_of(s, unicode::is_alphabetic);
}

// Looks for the plain apostrophe and the typographic one, as edited text may hold either.
bool has_apostrophe(std::string_view s) {
  return s.find('\'') != std::string_view::npos || s.find("\u2019") != std::string_view::npos;
}

}  // namespace

std::vector<GecUiSpan> filter_gec_ui_spans(std::string_view sentence, std::string_view corrected,
                                           std::vector<GecUiSpan> spans) {
  if (spans.empty()) return spans;
  // This verdict covers the sentence as a whole, so it drops every span, even ones that would pass
  // alone.
  if (rewrote_too_much(sentence, corrected)) return {};
  std::erase_if(spans, [&](const GecUiSpan& s) { return !span_is_safe(sentence, s); });
  return spans;
}

std::vector<GecUiSpan> filter_gec_ui_spans(std::string_view sentence, std::string_view corrected,
                                           std::vector<GecUiSpan> spans, const UnknownCharacter& unknown) {
  spans = filter_gec_ui_spans(sentence, corrected, std::move(spans));
  // An empty function means the caller has no such test, and the result of the first filter
  // stands.
  if (!unknown) return spans;
  std::erase_if(spans, [&](const GecUiSpan& s) {
    // Surviving spans already converted once in span_is_safe, so a range is expected here; without
    // one the span is kept.
    auto range = offsets::Utf16Index(sentence).utf16_to_byte_range(s.start, s.end);
    return range && removes_only_unknown_characters(sentence.substr(range->first, range->second - range->first),
                                                    s.replacement, unknown);
  });
  return spans;
}

bool removes_only_unknown_characters(std::string_view span_text, std::string_view replacement,
                                     const UnknownCharacter& unknown) {
  // The replacement must be the span's text with characters left out: each
  // of its characters is found, in order, in the span's text.
  text::CodePoints kept(replacement);
  auto want = kept.begin();
  bool any_unknown = false;
  for (text::CodePoint c : text::CodePoints(span_text)) {
    if (want != kept.end() && (*want).cp == c.cp) {
      ++want;
      continue;
    }
    // Dropped whitespace neither counts against the span nor as an unknown character, so a pure
    // spacing fix gives false.
    if (text::is_unicode_whitespace(c.cp)) continue;
    if (!unknown(c.cp)) return false;
    any_unknown = true;
  }
  return want == kept.end() && any_unknown;
}

// Equal texts are settled first, which spares the comparison.
bool rewrote_too_much(std::string_view sentence, std::string_view corrected) {
  // A rewrite of a third or more of the sentence is not a grammar fix.
  return sentence != corrected && platform::text_diff::char_ratio(sentence, corrected) < kMinSentenceSimilarity;
}

bool span_is_safe(std::string_view sentence, const GecUiSpan& span) {
  // Refuses empty spans too, so a pure insertion must be expressed as a replacement of some
  // existing text.
  if (span.start >= span.end) return false;
  auto range = offsets::Utf16Index(sentence).utf16_to_byte_range(span.start, span.end);
  if (!range) return false;
  const auto [b0, b1] = *range;

  // Both ends on word boundaries, and no word straddling an end.
  const std::vector<std::size_t> bounds = unicode::word_boundaries(sentence);
  // Relies on bounds being in ascending order. The two ends of the sentence are accepted
  // separately below, without consulting the list.
  auto starts_segment = [&](std::size_t b) { return std::binary_search(bounds.begin(), bounds.end(), b); };
  if (b0 != 0 && !starts_segment(b0)) return false;
  if (b1 != sentence.size() && !starts_segment(b1)) return false;
  for (std::size_t i = 1; i < bounds.size(); ++i) {
    const std::size_t s0 = bounds[i - 1], s1 = bounds[i];
    // Skips segments before, after or wholly inside the span; what remains crosses an end. In "the
    // cat" with the span at bytes 4 to 7, "the" and the space end by 4 and "cat" lies inside, so
    // nothing remains.
    if (s1 <= b0 || s0 >= b1 || (s0 >= b0 && s1 <= b1)) continue;
    if (text_classes::any_of(sentence.substr(s0, s1 - s0), unicode::is_alphanumeric)) return false;
  }

  const std::string_view span_text = sentence.substr(b0, b1 - b0);
  // Trimming keeps outer spaces from making a single word look like several. If either side is
  // then empty, the wording tests are skipped and the later checks decide.
  const std::string_view o = text::trim(span_text);
  const std::string_view r = text::trim(span.replacement);
  if (!o.empty() && !r.empty()) {
    const bool o_space = has_whitespace(o), r_space = has_whitespace(r);
    // A word split in two: only when nothing but space was added, or around
    // an apostrophe ("don't" -> "do not").
    if (!o_space && r_space && !text::equals_ignore_ascii_case(without_whitespace(r), o) && !has_apostrophe(o))
      return false;
    // One word for another: only a similar one, unless both are short words.
    if (!o_space && !r_space && !(short_letters_only(o) && short_letters_only(r)) &&
        platform::text_diff::char_ratio(o, r) < kMinWordSimilarity)
      return false;
  }
  // Receives the untrimmed texts and trims them itself; the junction check after it needs the
  // replacement exactly as it will be inserted.
  if (replacement_echoes_other_sentence_token(sentence, span_text, span.replacement)) return false;
  return replacement_junction_safe(sentence, b0, b1, span.replacement);
}

bool replacement_echoes_other_sentence_token(std::string_view sentence, std::string_view span_text,
                                             std::string_view replacement) {
  const std::string_view r = text::trim(replacement);
  // The size is in bytes. Short words are left out here and below because they turn up inside many
  // unrelated words.
  if (r.size() < 4) return false;
  const std::string o_lower = unicode::to_lower_in_context(text::trim(span_text));
  const std::string r_lower = unicode::to_lower_in_context(r);
  for (std::string_view segment : unicode::word_segments(sentence)) {
    const std::string_view t = text::trim(segment);
    if (t.size() < 4 || !text_classes::any_of(t, unicode::is_alphabetic)) continue;
    const std::string t_lower = unicode::to_lower_in_context(t);
    // A word equal to the replacement or to the source is no echo; what is sought is one
    // containing the other.
    if (t_lower == r_lower || t_lower == o_lower) continue;
    // Overlap with the source excuses a word. If the trimmed source is empty, find succeeds for
    // every word and the answer is false.
    const bool related_to_source =
        o_lower.find(t_lower) != std::string::npos || t_lower.find(o_lower) != std::string::npos;
    const bool echoed = r_lower.find(t_lower) != std::string::npos || t_lower.find(r_lower) != std::string::npos;
    // In "He walks fast", replacing "fast" with "walks fast" gives true: "walks" is contained in
    // the new text and has nothing to do with "fast".
    if (!related_to_source && echoed) return true;
  }
  return false;
}

// b0 and b1 are byte offsets on character boundaries, since the sentence is cut there and the
// neighbouring characters are decoded.
bool replacement_junction_safe(std::string_view sentence, std::size_t b0, std::size_t b1,
                               std::string_view replacement) {
  auto first = [](std::string_view s) -> std::optional<char32_t> {
    if (s.empty()) return std::nullopt;
    return text::first_char(s);
  };
  auto last = [](std::string_view s) -> std::optional<char32_t> {
    if (s.empty()) return std::nullopt;
    return text::last_char(s);
  };
  // A span at the start or end of the sentence has no neighbour on that side, so that side is not
  // tested.
  if (b0 > 0 && !junction_chars_ok(last(sentence.substr(0, b0)), first(replacement))) return false;
  if (b1 < sentence.size() && !junction_chars_ok(last(replacement), first(sentence.substr(b1)))) return false;
  return true;
}

// Two letters or digits side by side would fuse into one word: "t" before "s" is refused, "t"
// before a comma passes. A missing side passes as well.
bool junction_chars_ok(std::optional<char32_t> left, std::optional<char32_t> right) {
  if (!left || !right) return true;
  return !(unicode::is_alphanumeric(*left) && unicode::is_alphanumeric(*right));
}

}  // namespace writing_assistant::span_filter
