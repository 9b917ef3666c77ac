#pragma once
// Heuristics over the plain text of a paper's first pages: what kind of front
// matter a line is, whether text reads as body prose, and repairs of title
// lines that text extraction broke.
//
// Every function is pure: it reads only its arguments, keeps no state, never
// fails and may run on any thread. Text is UTF-8; lengths are bytes unless a
// comment says characters. Lines are trimmed of Unicode white space before
// they are judged unless a comment says otherwise. Keyword tests ignore the
// case of ASCII letters only (see text_kit.h for the shared conventions).

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace utils::paper_extract::heuristics {

// ------------------------------------------------------------ line classifiers

// A journal banner, licence, citation, DOI or publisher template line; an
// empty or blank line counts as one.
bool looks_like_template_or_header(std::string_view line);
// A list of author names, or an e-mail line.
bool looks_like_author_names_only(std::string_view line);
// An institution and address line (at most 200 bytes once trimmed).
bool looks_like_affiliation_line(std::string_view line);
// An affiliation led by its footnote number ("1Department of ...").
bool looks_like_numbered_affiliation_line(std::string_view line);
// An author line carrying superscript numbers ("A. Smith1, B. Jones2").
bool looks_like_author_line_with_superscripts(std::string_view line);
// A byline of personal names: only mixed-case capitalised name words,
// initials, "and"/"&", commas and affiliation marks, where a name carries its
// mark ("Priya Raman1*", "A. Bello1, W. Chen2, and J. Peña3"), or three or
// more whole names are listed with commas, or names stand side by side
// separated by wide gaps; also names run on into an institution's name, as
// author rows read across ("Ann Bee Université de Nantes Carl Dee ...").
bool looks_like_author_byline(std::string_view line);
// The title in front of a byline and its institution that the page's layout
// ran together into one line ("Learning to Rank Mosses Jane Doe Department
// of Botany, ..." gives "Learning to Rank Mosses"): the words before the
// shortest run of names that leaves a whole title (three words or more, not
// ending in a function word) in front of them.
std::optional<std::string> title_before_byline(std::string_view line);
// A line that opens with such a byline, up to its affiliations run on after
// it ("A. Bello,1, ∗ and T. Ortega2 1School of ..."), as some journal classes
// set the author block in one paragraph.
bool opens_with_author_byline(std::string_view line);
// Names without marks: two or more people joined by "and", "&" or commas
// ("Ann Bee and Carl Dee", "Ann Bee, Carl Dee and Eva Fox"). A title can take
// this shape ("Random Forests and Gradient Boosting"), so it is read as names
// only where a byline is expected.
bool looks_like_unmarked_names(std::string_view line);
// Whole names set side by side a word space apart, two words each ("Ann Bee
// Carl Dee Eva Fox"): capitalised words with no small words between. A title
// in heading case can read so too; only where a byline is expected.
bool looks_like_names_side_by_side(std::string_view line);
// One person's name alone: two or three capitalised words or initials, with
// the particles of names ("Jane Doe", "J. R. Smith", "Anna van der Berg").
bool looks_like_personal_name(std::string_view line);
// The untrimmed line holds one of '#', '*', '§', '†', '‡'.
bool has_author_affiliation_markers(std::string_view line);
// A main section heading ("1 Introduction", "2. Results and Discussion",
// "参考文献"); leading numbering is skipped, trailing punctuation is not.
bool looks_like_main_section_heading(std::string_view line);
// A short heading (12 to 90 bytes, at most 8 words) opening with a heading
// word such as "Results " or "Based on ".
bool looks_like_short_section_heading(std::string_view line);
// A publisher's disclaimer or licence sentence (untrimmed line).
bool looks_like_publisher_disclaimer(std::string_view line);
// A formula piece, a page number or a similar crumb; an empty line counts.
bool looks_like_formula_or_page_crumb(std::string_view line);

// ------------------------------------------------------------ prose classifiers

// Running body prose: longer than 220 bytes always, shorter than 20 never,
// otherwise judged by openers, sentence marks and verbs.
bool looks_like_body_prose(std::string_view text);
// Body prose, or a fragment of a sentence ("... based on").
bool looks_like_sentence_fragment(std::string_view text);
// A parenthetical or citation fragment ending in ')' ("(see Fig. 3)").
bool looks_like_parenthetical_fragment(std::string_view text);
// Body text led by citation numbers and a dash ("12–15 However, ...").
bool looks_like_reference_prefixed_body(std::string_view text);
// A title candidate that ends in a dangling function word ("Advances in").
bool looks_like_truncated_title(std::string_view text);

// ------------------------------------------------------------ title-line repairs
// The two merges take the lines in reading order, untrimmed, as split by the
// caller; a std::vector<std::string_view> converts implicitly.

// A lone capital (a drop capital) joined to the line that continues its word:
// "T" + "opological insulators in two dimensions". The result has its words
// joined by single blanks.
std::optional<std::string> merge_split_title_lines(std::span<const std::string_view> lines);
// A short line in capitals joined to the line under it ("LETTERS" +
// "Quantum dots for ..."); the result is both lines trimmed, joined by a blank.
std::optional<std::string> merge_stacked_heading_lines(std::span<const std::string_view> lines);

// Rewrites each U+0002 that the PDF text layer leaves at a line-end hyphen:
// a '-' between a letter and an uppercase letter ("Bose-Einstein"), nothing
// elsewhere ("hyphenation"). Every other byte is copied unchanged.
std::string repair_pdfium_hyphenation(std::string_view text);

// "Title: X", "TITLE: X" or "title: X" gives X (trimmed) when it has at least
// 8 bytes and 3 words.
std::optional<std::string> parse_labeled_title_line(std::string_view line);
// The title after the DOI of an "Article https://doi.org/..." banner line.
std::optional<std::string> parse_article_doi_title_line(std::string_view line);
// The title of a journal article line: from "Observation of", "Demonstration
// of", "Realization of" or "Study of", else after the last '/'.
std::optional<std::string> parse_nature_communications_article_line(std::string_view line);
// "ARTICLE Observation of a new state" gives "Observation of a new state".
std::optional<std::string> strip_leading_section_banner(std::string_view line);

// ------------------------------------------------------------ glued front matter

struct GluedFrontMatter {
  std::string title;                    // words joined by single blanks
  std::optional<std::string> abstract;  // the inline abstract, when found
};

// Cuts a long line (160 characters or more) holding title, authors and
// abstract at the first author pair; absent when no plausible cut exists.
std::optional<GluedFrontMatter> split_glued_front_matter(std::string_view text);
// The abstract in the text that follows an author block: after an
// "Abstract:" label, else after the last '*'.
std::optional<std::string> abstract_after_author_block(std::string_view text);
// The text before the first " Keywords:", " Keyword:", " 1. Introduction" or
// " 1 Introduction" (ASCII case ignored), trimmed.
std::string clip_abstract_tail(std::string_view text);

}  // namespace utils::paper_extract::heuristics
