#pragma once
// Judging and choosing the title and abstract of an imported paper among
// candidates of unequal trust: the title extracted from the page text, the
// title stored in the PDF's document information, a title from a second text
// extraction, and a title read from an OCR of the cover page.
//
// Pure functions: they read only their arguments and never fail.

#include <optional>
#include <string>
#include <string_view>

namespace utils::paper_extract::metadata {

// Whether `candidate` can serve as a paper title (12 to 240 characters, three
// words or six ideographs, no front-matter or prose shape, few repeats).
bool plausible_paper_title(std::string_view candidate);

// Whether `candidate` can serve as an abstract (capitalised, 30 words or 60
// ideographs, no copyright, history, keywords or editor boilerplate).
bool plausible_paper_abstract(std::string_view candidate);

// The checks of plausible_paper_title for a title the page sets in its
// largest type, which may be two words of 8 characters or more ("zoo
// Design"); the page's type has already told it from a byline.
bool plausible_page_title(std::string_view candidate);

// The same checks for an abstract found under its own label ("Abstract"),
// which may be one sentence: 6 words or 20 ideographs that end a sentence.
bool plausible_labelled_abstract(std::string_view candidate);

// The title lines of an OCR'd cover page, joined, when they make a plausible
// title.
std::optional<std::string> title_from_ocr_cover(std::string_view text);

// The title a document is stored under: the embedded title when the leading
// text corroborates it (or its longest corroborated leading run of five or
// more words), else the extracted title (or a fuller alternate form of it),
// else the alternate title, else `fallback`.
std::string choose_import_title(const std::optional<std::string>& extracted,
                                const std::optional<std::string>& embedded,
                                const std::optional<std::string>& alternate,
                                std::string_view leading_text, std::string_view fallback);

// The embedded title, or a leading run of it, when the leading text bears it
// out (the first step of `choose_import_title`). Where the leading text
// writes the same words with other punctuation (an en dash for the embedded
// hyphen), the text's own spelling is the one returned.
std::optional<std::string> corroborated_embedded_title(const std::optional<std::string>& extracted,
                                                       const std::string& embedded,
                                                       const std::optional<std::string>& alternate,
                                                       std::string_view leading_text);

// Whether two titles are the same words, letter for letter and case for
// case, broken at the same places, written perhaps with other punctuation
// ("kern – Kernel Methods in C" and "kern - Kernel Methods in C").
bool same_words(std::string_view a, std::string_view b);

// The comparison key of titles: the alphanumeric characters, lower-cased.
std::string compact_alphanumeric(std::string_view text);

}  // namespace utils::paper_extract::metadata
