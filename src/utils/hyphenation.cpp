/*
 * Learns from a document's own words how to mend a word broken at a line end. Counting comes
 * first: add_text cuts a text into lines for add_lines, which adds whole words to counts_ and
 * leaves out the halves around a break that head_before_hyphen finds. decide then only reads those
 * counts through count, so its answers depend on what was added before the call.
 */
#include "utils/hyphenation.h"

#include "platform/text.h"
#include "platform/unicode.h"

namespace utils::hyphenation {

namespace {

// The word without the punctuation around it ("(multi-way," gives "multi-way").
std::string_view bare(std::string_view w) {
  std::size_t from = std::string_view::npos, to = 0;
  for (platform::text::CodePoint c : platform::text::CodePoints(w)) {
    if (!platform::unicode::is_alphanumeric(c.cp)) continue;
    if (from == std::string_view::npos) from = c.offset;
    to = c.offset + c.len;
  }
  return from == std::string_view::npos ? std::string_view() : w.substr(from, to - from);
}

}  // namespace

std::string_view head_before_hyphen(std::string_view text) {
  if (text.size() < 2 || text.back() != '-' || platform::text::ends_with(text, "--")) return {};
  const std::size_t dash = text.size() - 1;
  // In "of multi-" the hyphen is at 8 and the last blank at 2, so the head is the 5 bytes from 3,
  // "multi".
  const std::size_t blank = text.find_last_of(" \t\n", dash);
  const std::size_t start = blank == std::string_view::npos ? 0 : blank + 1;
  const std::string_view head = text.substr(start, dash - start);
  if (head.empty() || !platform::unicode::is_alphabetic(platform::text::last_char(head))) return {};
  return head;
}

void Vocabulary::add_lines(const std::vector<std::string_view>& lines) {
  bool after_break = false;
  for (std::string_view line : lines) {
    const std::string_view text = platform::text::trim(line);
    const std::vector<std::string_view> ws = platform::unicode::split_whitespace(text);
    const bool breaks = !head_before_hyphen(text).empty();
    for (std::size_t i = 0; i < ws.size(); ++i) {
      // With "an estima-" and "tors of", only "an" and "of" are counted. A blank line ends the
      // carry-over, since it has no head.
      if ((i == 0 && after_break) || (i + 1 == ws.size() && breaks)) continue;
      if (std::string_view w = bare(ws[i]); !w.empty()) ++counts_[platform::text::ascii_lower(w)];
    }
    after_break = breaks;
  }
}

void Vocabulary::add_text(std::string_view text) { add_lines(platform::text::split_lines(text)); }

std::size_t Vocabulary::count(std::string_view word) const {
  auto it = counts_.find(platform::text::ascii_lower(word));
  return it == counts_.end() ? 0 : it->second;
}

Join Vocabulary::decide(std::string_view head, std::string_view tail) const {
  const std::string joined = std::string(head) + std::string(tail);
  const std::string hyphenated = std::string(head) + "-" + std::string(tail);
  const std::size_t j = count(joined), h = count(hyphenated);
  if (platform::unicode::is_uppercase(platform::text::first_char(tail))) return j > h ? Join::Join : Join::Keep;
  // With a lower-case tail a tie above zero joins, as the hyphen needs strictly more uses; with a
  // capitalised one the tie keeps it.
  if (h > j) return Join::Keep;
  if (j > 0) return Join::Join;
  if (head.find('-') != std::string_view::npos) return Join::Keep;
  if (platform::text::char_count(head) >= 3 && platform::text::char_count(tail) >= 3 && count(head) > 0 &&
      count(tail) > 0)
    return Join::Keep;
  return Join::Join;
}

}  // namespace utils::hyphenation
