#pragma once
// Text tests shared by keyword matching and the hybrid search rules: the
// proper-noun test of a query, full lower-casing with an ASCII fast path,
// white-space collapsing, the token-prefix and CJK tests, and a cheap test on
// a chunk's raw text that proves a lower-cased word absent without lower-casing.
//
// "White space" is Unicode White_Space; lengths are UTF-8 bytes.

#include <string>
#include <string_view>

namespace vector_db::utils {

// Whether a query reads as a name or a code ("Paris", "BERT", "IL-6",
// "covid-19", "p53") rather than a common word ("cat", "The", "x1", "An").
bool is_proper_noun(std::string_view text);

// Full Unicode lower-casing per character, without context (as
// platform::unicode::to_lower); runs of ASCII are copied without decoding.
std::string lower_full(std::string_view text);

// Every run of white space becomes one space; leading and trailing white
// space is removed.
std::string normalize_whitespace_collapse(std::string_view text);

// Whether some token of `text` (a maximal run of alphanumeric characters,
// '-' and '_') begins with `word` and is at least as long. A word of at most
// one byte, or an empty text, never matches.
bool common_word_token_prefix_match(std::string_view text, std::string_view word);

// Ideographs of U+3400-U+4DBF, U+4E00-U+9FFF, U+F900-U+FAFF, U+20000-U+2A6DF.
std::size_t cjk_ideograph_count(std::string_view text);
// A word with at least two such ideographs.
bool is_cjk_word(std::string_view word);

// Whether `word` is a CJK word found as a plain substring of one of the texts.
bool cjk_substring_hit(std::string_view word, std::string_view a, std::string_view b, std::string_view c);

// False only when lower_full(raw) certainly does not contain `needle_lower`
// (which must be lower-cased already). Decides without lower-casing when the
// needle is ASCII: the only characters whose lower case holds an ASCII letter
// outside ASCII itself are U+0130 (to "i" and a combining dot) and U+212A (to
// "k"), and a raw text holding one of them answers true.
bool raw_text_may_contain_lowered(std::string_view raw, std::string_view needle_lower);

// False only when lower_full(raw) certainly holds no `first`, then a
// non-empty run of characters that are neither alphanumeric nor '_', then
// `second` (both lower-cased ASCII, `second` starting with a letter, digit
// or '_'): what every phrase match of two query words needs.
bool raw_text_may_contain_pair(std::string_view raw, std::string_view first, std::string_view second);

// Whether `needle` occurs in `text` byte for byte (an empty needle always does).
bool contains(std::string_view text, std::string_view needle);

// Whether `text` holds `first`, then a non-empty run of bytes that may
// separate words (any but ASCII letters, digits and '_'), then `second`,
// ASCII letters compared without regard to case (`first` and `second` being
// lower-case ASCII). On a lower-cased text this holds wherever the two words
// stand as a phrase.
bool ascii_pair_occurs(std::string_view text, std::string_view first, std::string_view second);

// Position of the first match at or after `from` of an ASCII lower-case
// `needle` in `text`, comparing ASCII letters of the text without regard to
// case; npos if none.
std::size_t find_ascii_case_insensitive(std::string_view text, std::string_view needle_lower, std::size_t from = 0);

}  // namespace vector_db::utils
