#pragma once
// Finding a scholarly paper's abstract in the plain text of its first pages.
//
// Five stages, each tried only when the earlier ones found nothing: an
// abstract glued into a long front-matter line; a line labelled "Abstract"
// (or 摘要) with the text on the same line; the paragraphs under a label that
// stands alone; the text after a keywords line; the first prose paragraph of
// the front matter. What a stage finds is cleaned by `finalize_abstract`.
//
// Pure functions: no files, no state, no logging, never fail.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace utils::paper_extract::abstract_extract {

// The abstract with its words joined by single blanks, or nothing.
std::optional<std::string> extract_abstract(std::string_view text);

// What `extract_abstract` finds, and whether it stood under its own label
// ("Abstract", "摘要"), which vouches for a short abstract.
struct FoundAbstract {
  std::string text;
  bool labelled = false;
};
std::optional<FoundAbstract> find_abstract(std::string_view text);

// Cuts the tail (keywords, introduction), repairs line-end hyphens, drops a
// leading author list, the "Abstract" label, editorial lead-ins and a repeated
// title (found with the title extraction on `document_text`, which may be
// empty), and joins the words (`tidy_minus_signs`). Always a string,
// possibly empty.
std::string finalize_abstract(std::string_view candidate, std::string_view document_text);

// The words of `text` joined by single blanks, with the blanks around minus
// signs (U+2212) as the text layer should have left them: a minus between
// two quantities stands between blanks ("E1 −E2" gives "E1 − E2"), a sign
// after a word goes with its number ("from − 3.2" gives "from −3.2").
std::string tidy_minus_signs(std::string_view text);

// The text before the first keywords or introduction marker, trimmed.
std::string strip_abstract_tail(std::string_view text);

// The text without the line numbers a review copy sets in its margin, when
// the first standalone numbers of the text count 1, 2, 3, ... past ten: each
// standalone number that goes on with the count is dropped with the blank
// after it. Any other text comes back unchanged.
std::string strip_review_line_numbers(std::string_view text);

// "transcen- dental" as "transcendental" where the document writes the word
// joined (more often than with the hyphen); every other "- " stays ("pre-
// and post-processing").
std::string rejoin_inline_hyphens(std::string_view abstract, std::string_view document_text);

// At least `min_words` words, or else at least `min_ideographs` CJK
// ideographs (extension B included); an empty text never is.
bool has_enough_abstract_text(std::string_view text, std::size_t min_words,
                              std::size_t min_ideographs);

}  // namespace utils::paper_extract::abstract_extract
