#pragma once
// Words broken at a line-end hyphen, joined up again by the words the whole
// document uses: a word a line end broke ("estima-" / "tors") joins, a
// compound broken at its own hyphen ("multi-" / "way") keeps it.
//
// Pure: no files, no state beyond the counts a Vocabulary holds.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace utils::hyphenation {

enum class Join { Join, Keep };

// The words of a document, counted with their ASCII case folded and without
// the punctuation around them; the pieces of a word broken at a line-end
// hyphen are no words of their own.
class Vocabulary {
 public:
  // The lines of one paragraph in reading order.
  void add_lines(const std::vector<std::string_view>& lines);
  // Every line of `text` as one paragraph.
  void add_text(std::string_view text);

  // How `head` + "-" at a line's end and `tail` at the next line's start join
  // up. The joined form wins when the document writes it so (more often than
  // with the hyphen); the hyphen stays when the document writes the compound,
  // when `head` already holds a hyphen ("peer-to-" / "peer"), or when both
  // halves are words of three letters or more that the document uses ("two-"
  // / "sided"); otherwise the word joins. A capitalised `tail` keeps the
  // hyphen ("Bose-Einstein") unless the document writes the word joined.
  // Without any words known: a lower-case tail joins, a capitalised one keeps.
  Join decide(std::string_view head, std::string_view tail) const;
  // The number of times the document uses `word`.
  std::size_t count(std::string_view word) const;

 private:
  std::unordered_map<std::string, std::size_t> counts_;
};

// The word a text ends in before a final hyphen ("multi" of "... of multi-"),
// or empty when the text does not end in a letter and a hyphen ("--", " -").
std::string_view head_before_hyphen(std::string_view text);

}  // namespace utils::hyphenation
