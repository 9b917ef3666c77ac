#pragma once
// The safety filter over the changes of one sentence: a correction network
// sometimes rewrites far more than the grammar, cuts words apart, copies a
// word from elsewhere in the sentence or glues words together. Spans are
// still relative to the sentence here.

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "writing_assistant/diff.h"

namespace writing_assistant::span_filter {

using diff::GecUiSpan;

// The spans that survive, in the given order: none when the correction's
// character similarity to the sentence is below 0.68, else those for which
// span_is_safe holds.
std::vector<GecUiSpan> filter_gec_ui_spans(std::string_view sentence, std::string_view corrected,
                                           std::vector<GecUiSpan> spans);

// Whether the network's tokenizer reads a character as its unknown token.
using UnknownCharacter = std::function<bool(char32_t)>;

// The same, and a span whose change only removes characters that the
// network could not read (those `unknown` names, with any white space around
// them) is dropped too: the network writes nothing for what its vocabulary
// lacks, so such a deletion (an emoji, a rare symbol) is no correction.
std::vector<GecUiSpan> filter_gec_ui_spans(std::string_view sentence, std::string_view corrected,
                                           std::vector<GecUiSpan> spans, const UnknownCharacter& unknown);

// Whether `replacement` is `span_text` with only characters removed, all of
// them white space or unknown to the network, at least one unknown.
bool removes_only_unknown_characters(std::string_view span_text, std::string_view replacement,
                                     const UnknownCharacter& unknown);

// Whether the correction changed so much of the sentence (character
// similarity below 0.68) that none of its spans is kept. The check asks
// first, so a wholesale rewrite is never diffed word by word.
bool rewrote_too_much(std::string_view sentence, std::string_view corrected);

// A span is safe when its range is a real range of the sentence that starts
// and ends on word boundaries, cuts no word in two, splits no word into two
// (unless only space was added or the word has an apostrophe), replaces a
// single word only by a similar one, copies no other word of the sentence
// and glues no letter or digit onto one of the sentence.
bool span_is_safe(std::string_view sentence, const GecUiSpan& span);

// Whether the replacement is a longer or shorter form of another word of the
// sentence that is unrelated to the replaced text.
bool replacement_echoes_other_sentence_token(std::string_view sentence, std::string_view span_text,
                                             std::string_view replacement);

// Whether the replacement put at bytes [b0, b1) joins its neighbours
// without welding alphanumeric characters together.
bool replacement_junction_safe(std::string_view sentence, std::size_t b0, std::size_t b1,
                               std::string_view replacement);

// False only when both characters are there and both are alphanumeric.
bool junction_chars_ok(std::optional<char32_t> left, std::optional<char32_t> right);

}  // namespace writing_assistant::span_filter
