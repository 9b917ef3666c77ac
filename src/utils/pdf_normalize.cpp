// The clean-up of text taken from a PDF's text layer (part of utils::pdf).
// The patterns are matched by hand: each is small, anchored or literal, and
// the hand matcher keeps each step to one pass.

#include <array>
#include <vector>

#include "platform/unicode.h"
#include "platform/text.h"
#include "utils/pdf.h"

namespace utils::pdf {

namespace {

using platform::text::char_count;
using platform::text::decode_at;
using platform::text::is_unicode_whitespace;
using platform::text::last_char;
using platform::text::split_lines;

// Order matters here: when two headings match at the same place, split_known_section_headings
// keeps the one listed first, so "Funding Information" has to stand before "Funding" or the longer
// heading would be cut in two.
const std::array<std::string_view, 12> kHeadings = {
    "Supporting Information", "Data Availability Statement", "Conflict of Interest", "Conflicts of Interest",
    "Author Contributions",   "Acknowledgements",            "Acknowledgments",      "Funding Information",
    "Funding",                "Keywords",                    "ORCID",                "References"};

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A length of 0 marks the end of the text, which lets a caller tell it from a real U+0000 in the
// input.
char32_t cp_at(std::string_view s, std::size_t i, std::size_t* len) {
  if (i >= s.size()) {
    *len = 0;
    return 0;
  }
  return decode_at(s, i, len);
}

// Length in bytes of the run of Unicode white space at i (0 when none).
std::size_t whitespace_run(std::string_view s, std::size_t i) {
  std::size_t p = i;
  while (p < s.size()) {
    std::size_t len;
    char32_t c = cp_at(s, p, &len);
    if (!is_unicode_whitespace(c)) break;
    p += len;
  }
  return p - i;
}

// Unicode decimal digits (\d): count up to `max_count + 1` digits at i;
// `end` receives the position after the counted ones.
std::size_t digit_run(std::string_view s, std::size_t i, std::size_t max_count, std::size_t* end) {
  std::size_t n = 0, p = i;
  // Counting one digit past the limit is what lets callers refuse long numbers: with a limit of 3,
  // "1234" answers 4 and fails their n > 3 test, where a count stopped at 3 would look like a
  // valid match.
  while (p < s.size() && n <= max_count) {
    std::size_t len;
    char32_t c = cp_at(s, p, &len);
    if (platform::unicode::general_category(c) != platform::unicode::Category::Nd) break;
    p += len;
    ++n;
  }
  *end = p;
  return n;
}

std::size_t ascii_digit_run(std::string_view s, std::size_t i) {
  std::size_t p = i;
  while (p < s.size() && is_ascii_digit(s[p])) ++p;
  return p - i;
}

bool is_cjk(char32_t c) { return platform::unicode::is_cjk_ideograph(c); }

bool is_blank(std::string_view s) { return platform::text::trim(s).empty(); }

// "([a-zA-Z]+)-\s+([a-zA-Z]+)" replaced by its two groups.
std::string join_inline_hyphens(std::string_view s) {
  // Only ASCII letters make up a word here. The bytes of any other character are copied one by one
  // in order, so multi-byte characters come through whole.
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (!is_ascii_letter(s[i])) {
      out.push_back(s[i]);
      ++i;
      continue;
    }
    std::size_t q = i;
    while (q < s.size() && is_ascii_letter(s[q])) ++q;
    if (q < s.size() && s[q] == '-') {
      std::size_t ws = whitespace_run(s, q + 1);
      std::size_t r = q + 1 + ws;
      // White space after the hyphen is required, so "inter- national" becomes "international"
      // while "well-known" keeps its hyphen.
      if (ws > 0 && r < s.size() && is_ascii_letter(s[r])) {
        std::size_t t = r;
        while (t < s.size() && is_ascii_letter(s[t])) ++t;
        out.append(s.substr(i, q - i));
        out.append(s.substr(r, t - r));
        // The scan goes on after the second word, so that word cannot also open another join: "a-
        // b- c" gives "ab- c".
        i = t;
        continue;
      }
    }
    out.append(s.substr(i, q - i));
    i = q;
  }
  return out;
}

// Cuts a line before each of three or more positions; the pieces trimmed,
// the empty ones dropped.
void write_split(std::string_view line, const std::vector<std::size_t>& pos, std::vector<std::string>& out) {
  // One or two markers are taken as citations in running prose, and such a line is passed on
  // untouched, not even trimmed. The positions must be in ascending order, since each piece ends
  // where the next begins.
  if (pos.size() < 3) {
    out.emplace_back(line);
    return;
  }
  std::vector<std::string_view> pieces;
  // Text ahead of the first marker becomes a line of its own. When the first marker is at 0 this
  // piece is empty and is dropped below, so "[1] A [2] B [3] C", with positions 0, 6 and 12, gives
  // exactly three lines.
  pieces.push_back(line.substr(0, pos[0]));
  for (std::size_t k = 0; k < pos.size(); ++k) {
    std::size_t end = k + 1 < pos.size() ? pos[k + 1] : line.size();
    pieces.push_back(line.substr(pos[k], end - pos[k]));
  }
  for (std::string_view p : pieces) {
    std::string_view t = platform::text::trim(p);
    if (!t.empty()) out.emplace_back(t);
  }
}

// "\[(\d{1,3})\]" at i: the match end, or npos.
std::size_t match_bracket_ref(std::string_view s, std::size_t i) {
  // The byte at i is read without a bounds test, so i must lie inside s.
  if (s[i] != '[') return std::string_view::npos;
  std::size_t end;
  std::size_t n = digit_run(s, i + 1, 3, &end);
  if (n < 1 || n > 3) return std::string_view::npos;
  if (end < s.size() && s[end] == ']') return end + 1;
  return std::string_view::npos;
}

// "\d{1,3}\.\s+(?:[A-Z][A-Za-z'\-]+,|[A-Z]\.\s)" at i: the match end, or npos.
std::size_t match_numbered_ref(std::string_view s, std::size_t i) {
  std::size_t end;
  std::size_t n = digit_run(s, i, 3, &end);
  if (n < 1 || n > 3) return std::string_view::npos;
  if (end >= s.size() || s[end] != '.') return std::string_view::npos;
  std::size_t ws = whitespace_run(s, end + 1);
  if (ws == 0) return std::string_view::npos;
  std::size_t p = end + 1 + ws;
  // The capital letter keeps decimals and ordinary numbered text out. "12. Smith," matches through
  // its comma and answers 10; "3. J. Doe" matches through the space after the initial and answers
  // 6.
  if (p >= s.size() || !is_ascii_upper(s[p])) return std::string_view::npos;
  // First alternative: a capitalised name followed by a comma.
  std::size_t q = p + 1;
  while (q < s.size() && (is_ascii_letter(s[q]) || s[q] == '\'' || s[q] == '-')) ++q;
  // At least one character must follow the capital, so "A," does not pass as a name.
  if (q > p + 1 && q < s.size() && s[q] == ',') return q + 1;
  // Second: an initial, a full stop and white space.
  if (p + 1 < s.size() && s[p + 1] == '.') {
    std::size_t len;
    char32_t c = cp_at(s, p + 2, &len);
    if (len && is_unicode_whitespace(c)) return p + 2 + len;
  }
  return std::string_view::npos;
}

bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }

// "^\[\d{1,3}(?:[\-–]\d{1,3})?\]"
bool starts_with_reference_marker(std::string_view s) {
  if (s.empty() || s[0] != '[') return false;
  std::size_t end;
  std::size_t n = digit_run(s, 1, 3, &end);
  if (n < 1 || n > 3) return false;
  if (end < s.size() && s[end] == ']') return true;
  std::size_t p;
  if (end < s.size() && s[end] == '-') {
    p = end + 1;
  } else if (s.substr(end, 3) == "\u2013") {
    // The en dash takes three bytes in UTF-8, against one for the hyphen above.
    p = end + 3;
  } else {
    return false;
  }
  std::size_t end2;
  std::size_t n2 = digit_run(s, p, 3, &end2);
  if (n2 < 1 || n2 > 3) return false;
  return end2 < s.size() && s[end2] == ']';
}

// "^(?:\(?[0-9]{1,3}[\.\)]|\(?[a-zA-Z][\.\)])\s"
bool starts_with_list_item(std::string_view s) {
  std::size_t p = 0;
  if (!s.empty() && s[0] == '(') p = 1;
  std::size_t q;
  std::size_t digits = ascii_digit_run(s, p);
  // Four or more digits are refused, so a line that opens with a year, such as "2019. ", is not a
  // list item. A letter counts only when it stands alone before the mark.
  if (digits >= 1 && digits <= 3) {
    q = p + digits;
  } else if (digits == 0 && p < s.size() && is_ascii_letter(s[p])) {
    q = p + 1;
  } else {
    return false;
  }
  if (q >= s.size() || (s[q] != '.' && s[q] != ')')) return false;
  std::size_t len;
  char32_t c = cp_at(s, q + 1, &len);
  // The white space after the mark is what separates "a) first" from "e.g." and "3. Results" from
  // "3.5 mm". A bare "1." at the end of the line fails too, as no character follows it.
  return len > 0 && is_unicode_whitespace(c);
}

// "^(?:[0-9]+\.[0-9]+|[IVXLC]+\.|Chapter\s+|Section\s+)"
bool starts_with_section_number(std::string_view s) {
  // Digits are needed on both sides of the full stop, so "2.1 Methods" matches here while "2.
  // Methods" is left to starts_with_list_item.
  std::size_t d = ascii_digit_run(s, 0);
  if (d > 0 && d < s.size() && s[d] == '.' && ascii_digit_run(s, d + 1) > 0) return true;
  std::size_t r = 0;
  while (r < s.size() && (s[r] == 'I' || s[r] == 'V' || s[r] == 'X' || s[r] == 'L' || s[r] == 'C')) ++r;
  if (r > 0 && r < s.size() && s[r] == '.') return true;
  for (std::string_view word : {std::string_view("Chapter"), std::string_view("Section")}) {
    // substr shortens itself to a line shorter than the word, and the white space test keeps
    // "Sections" from matching "Section".
    if (s.substr(0, word.size()) == word && whitespace_run(s, word.size()) > 0) return true;
  }
  return false;
}

// Commas, dashes and letters are absent from this set, so a line ending in one of them stays open
// for the next line to join.
bool ends_paragraph(char32_t c) {
  switch (c) {
    case '!': case '"': case ')': case '.': case ':': case ';': case '?': case ']':
    case 0x201D: case 0xFF01: case 0xFF09: case 0xFF1A: case 0xFF1B: case 0xFF1F: case 0x3002: case 0x3011:
      return true;
    default:
      return false;
  }
}

bool starts_list_marker(char32_t c) {
  switch (c) {
    case 0x2022: case 0x00B7: case 0x25E6: case '-': case 0x2014: case 0x2013: case '#': case '*':
      return true;
    default:
      return false;
  }
}

// Decides whether line n continues line p. The caller passes p with its end trimmed and n with its
// start trimmed. The emptiness test comes first because the tests after it read the last character
// of p and the first of n.
bool may_join(std::string_view p, std::string_view n) {
  if (is_blank(n) || p.empty()) return false;
  if (ends_paragraph(last_char(p))) return false;
  std::size_t len;
  if (starts_list_marker(decode_at(n, 0, &len))) return false;
  if (starts_with_reference_marker(n) || starts_with_list_item(n) || starts_with_section_number(n)) return false;
  for (std::string_view h : kHeadings)
    if (n == h) return false;
  if (looks_like_formula_or_table(p) || looks_like_formula_or_table(n)) return false;
  // A short line may be a title, so it takes the next line only if that starts in lower case or
  // with a CJK ideograph. "Materials and Methods", 21 characters, stays apart from "We used" but
  // would join "we used". The length is in characters, not bytes.
  if (char_count(p) <= 39 && !starts_like_body_continuation(n)) return false;
  return true;
}

// Holds non-ASCII symbols only; the caller counts '=' on its own and asks here just for code
// points from 0x80 up.
bool is_math_symbol(char32_t c) {
  switch (c) {
    case 0x00B1: case 0x00D7: case 0x00F7: case 0x0394: case 0x03A0: case 0x03A3: case 0x03A9: case 0x03B1:
    case 0x03B2: case 0x03B3: case 0x03B4: case 0x03B5: case 0x03B8: case 0x03BB: case 0x03BC: case 0x03C0:
    case 0x03C3: case 0x03C6: case 0x03C9: case 0x2192: case 0x2194: case 0x21D2: case 0x21D4: case 0x2202:
    case 0x2207: case 0x2208: case 0x220F: case 0x2211: case 0x221A: case 0x221E: case 0x2229: case 0x222A:
    case 0x222B: case 0x2248: case 0x2260: case 0x2264: case 0x2265: case 0x2282: case 0x2286: case 0x2295:
    case 0x2297:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string fix_hyphenation(std::string_view text) {
  if (text.empty()) return std::string();
  std::vector<std::string_view> lines = split_lines(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < lines.size()) {
    // The end is trimmed first so that a hyphen followed by stray spaces is still the last
    // character when the loop below looks for it.
    std::string cur = join_inline_hyphens(platform::text::trim_end(lines[i]));
    // A joined line that again ends in "-" takes in the line after it too, so
    // a word broken on each of two lines in a row is mended both times.
    std::size_t next = i + 1;
    while (!cur.empty() && cur.back() == '-' && next < lines.size()) {
      std::string_view taken = platform::text::trim(lines[next]);
      // A blank line ends the paragraph, so the hyphen before it is kept and nothing is pulled
      // across the gap.
      if (taken.empty()) break;
      while (!cur.empty() && cur.back() == '-') cur.pop_back();
      // Removes the space left in front of the hyphen, so "exam -" and "ple" still meet as
      // "example".
      cur.resize(platform::text::trim_end(cur).size());
      cur += taken;
      ++next;
    }
    out += cur;
    // Once a line has been pulled up, the following text goes on after a space instead of a line
    // break: "exam-", "ple text", "more" become "example text more". A blank line next still gets
    // its newline, so the paragraph break survives. Nothing is added after the last line.
    if (next < lines.size()) out.push_back(next > i + 1 && !is_blank(lines[next]) ? ' ' : '\n');
    i = next;
  }
  return out;
}

std::string split_bracketed_reference_runs(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view line : split_lines(text)) {
    std::vector<std::size_t> pos;
    std::size_t i = 0;
    while (i < line.size()) {
      std::size_t end = match_bracket_ref(line, i);
      if (end != std::string_view::npos) {
        pos.push_back(i);
        i = end;
      } else {
        // Stepping by single bytes is enough here, because '[' cannot occur inside a multi-byte
        // UTF-8 character.
        ++i;
      }
    }
    write_split(line, pos, out);
  }
  return join_lines(out);
}

std::string split_numbered_reference_runs(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view line : split_lines(text)) {
    std::vector<std::size_t> pos;
    std::size_t i = 0;
    while (i < line.size()) {
      // Continuation bytes are skipped because the matcher decodes a digit at i, and that must be
      // the start of a character.
      if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) {
        ++i;
        continue;
      }
      std::size_t end = match_numbered_ref(line, i);
      if (end == std::string_view::npos) {
        ++i;
        continue;
      }
      // A number counts as a reference only at the start of the line or after the end of the
      // previous entry, white space aside. This also rejects the tail of a longer number: in
      // "2012. Smith," the match is found at "012", and the "2" before it refuses it.
      bool take = i == 0;
      if (!take) {
        std::string_view before = platform::text::trim_end(line.substr(0, i));
        if (!before.empty()) {
          char32_t c = last_char(before);
          take = c == ')' || c == '.' || c == ']' || c == 0x2026;
        }
      }
      if (take) pos.push_back(i);
      // A refused match is stepped over as well, so its inside is not searched again.
      i = end;
    }
    write_split(line, pos, out);
  }
  return join_lines(out);
}

std::string split_known_section_headings(std::string_view text) {
  std::string out;
  std::vector<std::string_view> lines = split_lines(text);
  for (std::size_t li = 0; li < lines.size(); ++li) {
    if (li) out.push_back('\n');
    std::string_view line = lines[li];
    // Everything before j has been written. Each round finds the earliest heading from j on,
    // writes the text before it, then the heading on a line of its own, and moves j past it.
    std::size_t j = 0;
    for (;;) {
      std::size_t best = std::string_view::npos;
      std::string_view best_heading;
      for (std::string_view h : kHeadings) {
        std::size_t p = line.find(h, j);
        // A heading at the very start of a line needs no break in front of it.
        if (p == std::string_view::npos || p == 0) continue;
        if (!is_space_or_tab(line[p - 1])) continue;
        std::size_t k = p;
        while (k > 0 && is_space_or_tab(line[k - 1])) --k;
        if (k == 0) continue;
        char before = line[k - 1];
        // Requiring the end of a sentence or a colon before the heading keeps words in running
        // text in place, as in "the Funding came from".
        if (before != '.' && before != '!' && before != '?' && before != ':') continue;
        std::size_t after = p + h.size();
        if (after < line.size() && !is_space_or_tab(line[after])) continue;
        // The strict comparison leaves a tie with the heading listed earlier.
        if (p < best) {
          best = p;
          best_heading = h;
        }
      }
      if (best == std::string_view::npos) {
        out.append(line.substr(j));
        break;
      }
      // For "were used. Funding This work" the heading is found at 11, and the result is three
      // lines: "were used.", "Funding" and "This work".
      out.append(platform::text::trim_end(line.substr(j, best - j)));
      out.push_back('\n');
      out.append(best_heading);
      j = best + best_heading.size();
      if (j < line.size() && is_space_or_tab(line[j])) ++j;
      // A heading that ends the line gets no newline here, since the outer loop writes one before
      // the next line.
      if (j >= line.size()) break;
      out.push_back('\n');
    }
  }
  return out;
}

std::string reflow_soft_wraps(std::string_view text) {
  if (text.empty()) return std::string();
  std::vector<std::string_view> lines = split_lines(text);
  if (lines.size() < 2) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < lines.size()) {
    if (is_blank(lines[i])) {
      // A blank run of any length gives the same break. Between two text lines it makes three
      // newlines, counting the one already written after the first of them.
      out.push_back('\n');
      ++i;
      while (i < lines.size() && is_blank(lines[i])) ++i;
      if (i < lines.size()) out.push_back('\n');
      continue;
    }
    out.append(platform::text::trim_start(lines[i]));
    while (i + 1 < lines.size()) {
      // The current line is found again in the output on each turn, because it grows with every
      // join. may_join therefore judges the whole paragraph so far, not just the last source line.
      // The views into out must also be renewed, as appending can move its buffer.
      std::size_t line_start = out.rfind('\n');
      line_start = line_start == std::string::npos ? 0 : line_start + 1;
      std::string_view p = platform::text::trim_end(std::string_view(out).substr(line_start));
      std::string_view n = platform::text::trim_start(lines[i + 1]);
      if (!may_join(p, n)) break;
      while (out.size() > line_start && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
      std::string_view written = platform::text::trim_end(std::string_view(out).substr(line_start));
      std::size_t len;
      // Chinese and similar text has no spaces between words, so an ideograph on either side of
      // the break joins without one.
      bool cjk = is_cjk(last_char(written)) || is_cjk(decode_at(n, 0, &len));
      if (!cjk) out.push_back(' ');
      out.append(n);
      ++i;
    }
    ++i;
    if (i < lines.size()) out.push_back('\n');
  }
  return out;
}

std::string expand_typographic_ligatures(std::string_view text) {
  std::string out;
  // Each replacement takes no more bytes than the character it stands for, so the output fits in
  // this reservation.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    std::size_t len;
    char32_t c = decode_at(text, i, &len);
    const char* rep = nullptr;
    switch (c) {
      case 0xFB00: rep = "ff"; break;
      case 0xFB01: rep = "fi"; break;
      case 0xFB02: rep = "fl"; break;
      case 0xFB03: rep = "ffi"; break;
      case 0xFB04: rep = "ffl"; break;
      case 0xFB05: rep = "st"; break;
      case 0xFB06: rep = "st"; break;
      case 0x00C6: rep = "AE"; break;
      case 0x00E6: rep = "ae"; break;
      case 0x0132: rep = "IJ"; break;
      case 0x0133: rep = "ij"; break;
      case 0x0152: rep = "OE"; break;
      case 0x0153: rep = "oe"; break;
      default: break;
    }
    if (rep) {
      out += rep;
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

bool starts_like_body_continuation(std::string_view text) {
  std::string_view t = platform::text::trim_start(text);
  if (t.empty()) return false;
  std::size_t len;
  char32_t c = decode_at(t, 0, &len);
  // Ideographs have no case, so they are accepted outright; otherwise short CJK lines would not be
  // joined in may_join.
  return platform::unicode::is_lowercase(c) || is_cjk(c);
}

bool looks_like_formula_or_table(std::string_view text) {
  if (text.empty()) return false;
  // All counts are in characters. Greek letters can raise both the letter count and the math
  // count.
  std::size_t chars = 0, letters = 0, equals = 0, pipes = 0, tabs = 0, math = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len;
    char32_t c = decode_at(text, i, &len);
    i += len;
    ++chars;
    if (c == '=') {
      ++equals;
    } else if (c == '|') {
      ++pipes;
    } else if (c == '\t') {
      ++tabs;
    } else if (c >= 0x80 && is_math_symbol(c)) {
      ++math;
    }
    if (c < 0x80 ? is_ascii_letter(static_cast<char>(c)) : platform::unicode::is_alphabetic(c)) ++letters;
  }
  // Two equals signs are not enough in a line made mostly of letters. "a = b = c" has 9 characters
  // and 3 letters, and 3 is within 9 / 2 = 4, so it passes.
  if (letters <= chars / 2 && equals >= 2) return true;
  // The symbols must amount to at least a quarter of the letters: two of them are enough beside 8
  // letters but not beside 9, so prose that mentions a few Greek letters can still be reflowed.
  if (math >= 2 && 4 * math >= std::max<std::size_t>(letters, 1)) return true;
  if (pipes >= 3) return true;
  if (tabs >= 2) return true;
  return false;
}

std::string normalize_extracted_pdf_text(std::string_view text) {
  // The order of steps matters. Broken words are mended first, while the original line ends are
  // still there. The three splits come before the reflow, which then keeps their lines apart
  // because may_join refuses a line that opens with a reference marker or number, or that is a
  // known heading.
  std::string s = fix_hyphenation(text);
  s = split_bracketed_reference_runs(s);
  s = split_numbered_reference_runs(s);
  s = split_known_section_headings(s);
  s = reflow_soft_wraps(s);
  // Ligatures come last; replacing single characters leaves the line structure as the reflow made
  // it.
  return expand_typographic_ligatures(s);
}

}  // namespace utils::pdf
