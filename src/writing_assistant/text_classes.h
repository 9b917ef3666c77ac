#pragma once
// Character-class tests over whole UTF-8 texts, shared by the span filter
// and the span post-processing.

#include <string_view>

#include "platform/text.h"

namespace writing_assistant::text_classes {

template <class Pred>
bool any_of(std::string_view s, Pred pred) {
  for (platform::text::CodePoint c : platform::text::CodePoints(s))
    if (pred(c.cp)) return true;
  return false;
}

// True for the empty text.
template <class Pred>
bool all_of(std::string_view s, Pred pred) {
  for (platform::text::CodePoint c : platform::text::CodePoints(s))
    if (!pred(c.cp)) return false;
  return true;
}

}  // namespace writing_assistant::text_classes
