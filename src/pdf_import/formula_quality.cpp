/*
 * Runs LaTeX text through a chain of cheap tests and stops at the first one that rejects it.
 * validate_formula_latex trims the input once and gives that same view to each rule, so the order
 * of the rules decides which reason is reported. The public predicates can also be called alone,
 * but they do not trim for the caller. The helpers count marks, cut the text into words or rows,
 * and hold the compiled patterns, which are the one thing kept between calls.
 */
#include "pdf_import/formula_quality.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/regex.h"
#include "platform/text.h"

namespace pdf_import::formula_quality {

namespace {

using platform::regex::Regex;

// Non-overlapping occurrences of `needle`, left to right.
std::size_t count_of(std::string_view s, std::string_view needle) {
  // The needle must not be empty, since the search would then never move on.
  std::size_t n = 0;
  for (std::size_t at = s.find(needle); at != std::string_view::npos; at = s.find(needle, at + needle.size())) ++n;
  return n;
}

bool contains(std::string_view s, std::string_view needle) { return s.find(needle) != std::string_view::npos; }

// The pieces of `s` between runs of Unicode white space.
std::vector<std::string_view> words(std::string_view s) {
  // The pieces are views into the argument, which must outlive them. None is empty, because a
  // piece starts at a character that is not white space.
  std::vector<std::string_view> out;
  std::size_t start = std::string_view::npos;
  for (platform::text::CodePoint c : platform::text::CodePoints(s)) {
    const bool space = platform::text::is_unicode_whitespace(c.cp);
    if (space && start != std::string_view::npos) {
      out.push_back(s.substr(start, c.offset - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = c.offset;
    }
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

// The pieces around every pair of consecutive backslashes.
std::vector<std::string_view> split_row_breaks(std::string_view s) {
  // There is at least one piece, possibly empty. Three backslashes in a row split at the first
  // two, and the third opens the next piece.
  std::vector<std::string_view> out;
  std::size_t from = 0;
  for (std::size_t at = s.find("\\\\"); at != std::string_view::npos; at = s.find("\\\\", from)) {
    out.push_back(s.substr(from, at - from));
    from = at + 2;
  }
  out.push_back(s.substr(from));
  return out;
}

const Regex& pattern(int which) {
  // Compiled on first use and kept. The order of this list must match the enum below, whose values
  // are the indexes.
  static const std::vector<Regex> kPatterns = [] {
    std::vector<Regex> v;
    for (const char* p : {R"(\\(?:mathrm|mathbf|text|operatorname)\s?\*?\s*\{([^{}]*)\})", R"((?i)\bEex\d\b)",
                          R"((?i)\bEpol\.?/)", R"(\b[A-Za-z]{1,2}\d+=)", R"(\bNh\d\b)"})
      v.push_back(Regex::compile(p).value());  // constant patterns always compile
    return v;
  }();
  return kPatterns[static_cast<std::size_t>(which)];
}
enum { kTextGroup, kEex, kEpol, kFlatSubscript, kNh };

std::size_t fragmented_text_groups(std::string_view t) {
  std::size_t n = 0;
  for (const platform::regex::Captures& m : pattern(kTextGroup).captures_all(t)) {
    const std::vector<std::string_view> w = words(platform::text::trim(m.get(1).value_or("")));
    // A group counts when it has two or more words of at most two characters each: "\text{a bc}"
    // counts, "\text{a bcd}" does not.
    if (w.size() >= 2 &&
        std::all_of(w.begin(), w.end(), [](std::string_view x) { return platform::text::char_count(x) <= 2; }))
      ++n;
  }
  return n;
}

bool has_long_byte_run(std::string_view t) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    // Compares bytes, so only a repeated single byte builds a run; a repeated multi-byte character
    // starts over at each byte that differs.
    run = (i > 0 && t[i] == t[i - 1]) ? run + 1 : 1;
    if (run >= 16) return true;
  }
  return false;
}

bool is_matrix_token(std::string_view w) {
  // Commands and words over three characters are out; what is left must be ASCII letters, digits,
  // dots or equals signs, as in "0", "a1" or "x=1".
  if (w.empty() || w[0] == '\\' || platform::text::char_count(w) > 3) return false;
  return std::all_of(w.begin(), w.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '=';
  });
}

// A row break scores 4, because its two backslashes count singly and the pair adds 2. "x_{1}"
// scores 1 and "x_{1}^{2}" scores 2, just enough for the validator.
std::size_t structure_score(std::string_view t) {
  return count_of(t, "_{") + count_of(t, "^{") + static_cast<std::size_t>(std::count(t.begin(), t.end(), '\\')) +
         2 * count_of(t, "\\\\");
}

}  // namespace

bool has_ligature_decode_noise(std::string_view s) {
  const std::string lower = platform::text::ascii_lower(s);
  // Four occurrences anywhere are too many, while three are enough when they follow each other
  // directly.
  return count_of(lower, "ffi") > 3 || contains(lower, "ffiffiffi");
}

bool has_stray_line_fragment(std::string_view s) {
  const std::size_t at = s.find("\\\\");
  if (at == std::string_view::npos) return false;
  // Only the first row break matters: at most two characters before it and at least 24 after it,
  // both sides trimmed.
  return platform::text::char_count(platform::text::trim(s.substr(0, at))) < 3 &&
         platform::text::char_count(platform::text::trim(s.substr(at + 2))) > 23;
}

bool has_text_layer_garbage(std::string_view s) {
  if (contains(s, "@") || contains(s, " ./ ")) return true;
  for (int p : {kEex, kEpol, kFlatSubscript, kNh})
    if (pattern(p).is_match(s)) return true;
  const std::size_t subscripts = count_of(s, "_{");
  std::size_t matrix_tokens = 0;
  // Rows are split first because "1\\0" has no white space and would otherwise be one word, not
  // two cell entries.
  for (std::string_view piece : split_row_breaks(s))
    for (std::string_view w : words(piece)) matrix_tokens += is_matrix_token(w) ? 1 : 0;
  if (matrix_tokens >= 8 && subscripts < 2) return true;
  std::size_t prose_words = 0;
  // Indexing the first byte is sound because words returns no empty piece.
  for (std::string_view w : words(s)) prose_words += w[0] != '\\' ? 1 : 0;
  return prose_words >= 12 && !contains(s, "\\frac") && !contains(s, "\\begin") && subscripts < 2;
}

bool has_prose_citation_noise(std::string_view s) {
  const std::string lower = platform::text::ascii_lower(s);
  // These must be in lower case, as they are looked up in the lowered text.
  for (std::string_view noise : {"nature materials", "doi:", "articles", "gelatine", "j-aggregate"})
    if (contains(lower, noise)) return true;
  return false;
}

platform::Result<void> validate_formula_latex(std::string_view latex) {
  const std::string_view t = platform::text::trim(latex);
  auto no = [](const char* reason) { return platform::Result<void>(platform::err(reason)); };
  if (t.size() < 2) return no("formula LaTeX empty");
  if (t.size() > 4096) return no("formula LaTeX implausibly long");
  if (contains(t, "[][]")) return no("formula LaTeX contains unknown placeholder tokens");
  // A run of 16 needs 16 bytes, so the size test only spares shorter text the scan.
  if (t.size() > 15 && has_long_byte_run(t)) return no("formula LaTeX contains repeated-token garbage");
  const auto tildes = static_cast<std::size_t>(std::count(t.begin(), t.end(), '~'));
  // Six tildes always fail. Three to five fail when they make up more than one byte in twenty: 3
  // tildes fail in 59 bytes (60 > 59) but pass in 60.
  if (tildes > 5 || (tildes > 2 && 20 * tildes > t.size()))
    return no("formula LaTeX contains excessive tilde-separated noise");
  if (fragmented_text_groups(t) >= 2) return no("formula LaTeX contains fragmented text-token noise");
  if (has_ligature_decode_noise(t)) return no("formula LaTeX contains repeated ligature decode noise");
  if (has_stray_line_fragment(t)) return no("formula LaTeX starts with a detached text-layer fragment");
  if (has_text_layer_garbage(t)) return no("formula LaTeX looks like flattened text-layer garbage");
  if (has_prose_citation_noise(t)) return no("formula LaTeX contains prose or citation text");
  if (structure_score(t) < 2) return no("formula LaTeX lacks math structure");
  return {};
}

}  // namespace pdf_import::formula_quality
