/*
 * Guesses a size and weight for each line of plain text from its wording, punctuation and length.
 * A first pass over the lines takes their average length, and a second hands each non-blank line
 * to a chain of tests in which the first match decides. Formulas and front-matter noise are sifted
 * out before the heading tests, which would otherwise accept many of them. Lengths are in bytes
 * except in the mathematics test, which counts code points. Nothing is kept between calls but one
 * compiled pattern.
 */
#include "utils/paper_extract/formatting.h"

#include "platform/regex.h"
#include "utils/paper_extract/heuristics.h"
#include "utils/paper_extract/text_kit.h"

namespace utils::paper_extract::formatting {

using namespace text_kit;
namespace unicode = platform::unicode;

namespace {

// '=' and the minus sign U+2212 are not in the set: `looks_like_math_line` counts '=' on its own,
// and a minus adds nothing to its symbol count.
bool is_math_symbol(char32_t c) {
  switch (c) {
    // Greek capitals used as operators and quantities.
    case 0x0394: case 0x0398: case 0x039B: case 0x039E: case 0x03A0: case 0x03A3: case 0x03A6:
    case 0x03A8: case 0x03A9:
    // ± · × ÷
    case 0x00B1: case 0x00B7: case 0x00D7: case 0x00F7:
    // Arrows, operators and relations.
    case 0x2192: case 0x2194: case 0x21D2: case 0x21D4: case 0x2202: case 0x2207: case 0x2208:
    case 0x220F: case 0x2211: case 0x2218: case 0x221A: case 0x221E: case 0x2229: case 0x222A:
    case 0x222B: case 0x2248: case 0x2260: case 0x2264: case 0x2265: case 0x2282: case 0x2286:
    case 0x2295: case 0x2297:
      return true;
    default:
      break;
  }
  if (c >= 0x03B1 && c <= 0x03C9 && c != 0x03C2) return true;  // α-ω without final ς
  return c >= 0x1D400 && c <= 0x1D7FF;  // Mathematical Alphanumeric Symbols
}

// Needs at least one capital, so a line of digits or of caseless script does not pass.
bool all_capitals(std::string_view t) {
  bool any_cased = false;
  for (CodePoint c : CodePoints(t)) {
    if (is_lower_letter(c.cp)) return false;
    any_cased = any_cased || is_upper_letter(c.cp);
  }
  return any_cased;
}

// No '.' once Roman numerals with their dot ("II.") are set aside.
bool free_of_periods(std::string_view t) {
  if (!contains(t, '.')) return true;
  // "II. Methods" passes, since the numeral goes with its dot, while "Fig. Methods" keeps its dot
  // and fails. If the pattern does not compile, a line with a dot counts as not free of them.
  static const auto kRomanWithDot =
      platform::regex::Regex::compile(R"(\b[IVXLCDM]+\.)");
  if (!kRomanWithDot.ok()) return false;
  return !contains(kRomanWithDot->replace_all(t, " "), '.');
}

// Expects text already in capitals. The stems match inside words, so "LABORATOR" covers both
// "LABORATORY" and "LABORATORIES".
bool has_institution_word(std::string_view u) {
  return contains_any(u, {"UNIVERSITY", "COLLEGE", "LABORATOR", "INSTITUTE", "SCHOOL", "DEPARTMENT",
                          "LAB", "CENTER", "CENTRE"});
}

types::TextSegment run(std::string text, float size, std::optional<bool> bold,
                       std::optional<std::string> font = std::nullopt) {
  types::TextSegment s;
  s.text = std::move(text);
  s.font_size = size;
  s.font_name = std::move(font);
  s.is_bold = bold;
  return s;
}

// `t` must be trimmed and not empty, because its last byte is read. The order of the tests is part
// of the result: an affiliation set in capitals must meet the author tests before the capitals
// test, or it would become a heading.
types::TextSegment classify_line(std::string_view t, std::size_t half_mean) {
  using namespace heuristics;
  const std::size_t n = t.size();
  const std::string u = upper(t);
  const char32_t first = first_char(t);
  const bool digit_first = is_digit(first);
  const char last_byte = t.back();

  if (looks_like_math_line(t)) return run(std::string(t), 12.0f, false, "math");
  if (looks_like_template_or_header(t)) return run(std::string(t), 12.0f, false);

  const bool institution = has_institution_word(u);
  const bool author_like = contains(t, '@') || institution || looks_like_affiliation_line(t) ||
                           has_author_affiliation_markers(t) ||
                           (has_ascii_digit(t) && (contains(t, ',') || institution)) ||
                           looks_like_author_names_only(t);
  // Keeps a short line such as "12-15" from reaching the heading tests below.
  const bool numbered_range = n <= 49 && digit_first && (contains(t, "−") || contains(t, '-'));
  if (author_like || last_byte == ',' || numbered_range || looks_like_main_section_heading(t) ||
      looks_like_formula_or_page_crumb(t))
    return run(std::string(t), 12.0f, false);

  if (all_capitals(t)) return run(std::string(t), n > 20 ? 20.0f : 18.0f, true);

  const float heading_size = n < 30 ? 16.0f : 14.0f;
  // "2.1 Results" is 11 bytes and gets 16; the same form with 30 to 79 bytes gets 14.
  if (digit_first && contains(t, '.') && n < 80) return run(std::string(t), heading_size, true);

  // Short both in itself and against its page: with `half_mean` at 20, a 19-byte line passes here
  // and a 20-byte one goes on to the next tests.
  if (n <= 29 && n < half_mean && !has_author_affiliation_markers(t))
    return run(std::string(t), 16.0f, true);

  const bool colon_inside = contains(t, ':') && n <= 59;
  const bool ends_with_colon = n < 80 && last_byte == ':';
  // Under 50 bytes the page's average does not matter; from 50 to 79 the line must also be shorter
  // than half of it.
  const bool title_like = is_upper_letter(first) && last_byte != ',' &&
                          (n < 50 || (n <= 79 && n < half_mean)) && free_of_periods(t);
  if (colon_inside || ends_with_colon || title_like) return run(std::string(t), heading_size, true);

  return run(std::string(t), 12.0f, false);
}

}  // namespace

bool looks_like_math_line(std::string_view t) {
  std::size_t w = 0, e = 0, l = 0, s = 0, c = 0;
  for (CodePoint ch : CodePoints(t)) {
    ++c;
    if (is_space(ch.cp)) ++w;
    if (ch.cp == '=') ++e;
    if (is_letter(ch.cp)) ++l;
    if (is_math_symbol(ch.cp)) ++s;
  }
  if (c < 3) return false;

  // What is neither letter nor blank: digits, operators, brackets. "x = y + 1" has 9 code points,
  // 2 letters and 4 blanks, which leaves 3, enough for the next test. The comparison keeps the
  // unsigned subtraction from wrapping.
  const std::size_t other = c > l + w ? c - l - w : 0;
  if (e >= 1 && other > 2 && l <= (2 * c) / 3) return true;
  if (s >= 2 && l <= 3 * s) return true;

  // An equation number at the end: "... = ... (12)".
  if (e >= 1 && c <= 120 && !t.empty() && t.back() == ')') {
    // Matters for equations with many words, whose letters exceed the two-thirds limit above. The
    // bracket must hold at least one byte, so "()" is no number.
    const std::size_t open = t.rfind('(');
    if (open != t.npos && open + 1 < t.size() - 1) {
      const std::string_view inner = t.substr(open + 1, t.size() - 1 - (open + 1));
      bool number = true;
      for (char b : inner)
        number = number && (is_digit(static_cast<unsigned char>(b)) || b == '.' || b == ',' || b == '-');
      if (number) return true;
    }
  }
  return false;
}

std::vector<types::TextSegment> analyze_text_formatting(std::string_view text) {
  const std::vector<std::string_view> all = lines(text);
  if (all.empty()) return {run(std::string(text), 12.0f, std::nullopt)};

  std::size_t total = 0;
  for (std::string_view line : all) total += trim(line).size();
  // Blank lines add no length but count as lines, so they lower the value: lines of 60, 80, 0 and
  // 20 bytes give 160 / 4 / 2 = 20.
  const std::size_t half_mean = total / all.size() / 2;

  std::vector<types::TextSegment> out;
  out.reserve(all.size());
  for (std::string_view line : all) {
    const std::string_view t = trim(line);
    if (t.empty()) out.push_back(run(" ", 12.0f, std::nullopt));
    else out.push_back(classify_line(t, half_mean));
  }
  return out;
}

}  // namespace utils::paper_extract::formatting
