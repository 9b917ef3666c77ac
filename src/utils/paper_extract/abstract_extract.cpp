#include "utils/paper_extract/abstract_extract.h"

#include <algorithm>
#include <vector>

#include "platform/regex.h"
#include "utils/hyphenation.h"
#include "utils/paper_extract/heuristics.h"
#include "utils/paper_extract/hosts.h"
#include "utils/paper_extract/text_kit.h"
#include "utils/paper_extract/title.h"

namespace utils::paper_extract::abstract_extract {

namespace h = utils::paper_extract::heuristics;
namespace tk = utils::paper_extract::text_kit;
namespace uc = platform::unicode;
using platform::regex::Regex;

namespace {

constexpr std::size_t kHeadChars = 20000;
constexpr std::size_t kGluedLines = 15;
constexpr std::size_t kLabelLines = 400;
constexpr std::size_t kInlineBuffer = 2000;
constexpr std::size_t kParagraphBuffer = 4000;
constexpr std::size_t kProseBuffer = 1999;
constexpr std::size_t kShortLabelledWords = 6;
// A review copy's line numbers: at least this many of 1, 2, 3, ... in order
// among the first standalone numbers of the page.
constexpr std::size_t kLineNumbersSeen = 10;
constexpr std::size_t kLineNumbersWindow = 4000;

// A compiled pattern, or nothing when it does not compile (its step is then
// skipped).
const Regex* pattern(const platform::Result<Regex>& compiled) {
  return compiled.ok() ? &compiled.value() : nullptr;
}

const Regex* label_only_line() {
  static const auto re =
      Regex::compile(R"((?i)^\s*(?:abstract\b|摘\s*要)\s*[:：\-\x{2013}\x{2014}]?\s*$)");
  return pattern(re);
}
const Regex* spaced_label_line() {
  static const auto re = Regex::compile(R"((?i)(?:^|\s)a\s+b\s+s\s+t\s+r\s+a\s+c\s+t\s*$)");
  return pattern(re);
}
const Regex* inline_label() {
  static const auto re =
      Regex::compile(R"((?i)(?:\babstract\b|摘\s*要)\s*[:：.\-\x{2013}\x{2014}]\s*)");
  return pattern(re);
}
const Regex* leading_word() {
  static const auto re = Regex::compile(R"((?i)^\s*abstract\s+)");
  return pattern(re);
}
const Regex* author_list_end() {
  static const auto re = Regex::compile(R"(\b(?:and|&)\s+[A-Z][A-Za-z-]+\s+[A-Z][A-Za-z-]+\*?\s+)");
  return pattern(re);
}
const Regex* leading_label() {
  static const auto re = Regex::compile(R"((?i)^\s*(?:abstract|摘\s*要)\s*[:：.\-–—]?\s+)");
  return pattern(re);
}
const Regex* lead_in_long() {
  static const auto re = Regex::compile(
      R"((?i)\b(?:this paper|this study|we (?:present|propose|study|investigate)|the present study)\b)");
  return pattern(re);
}
const Regex* lead_in_short() {
  static const auto re =
      Regex::compile(R"((?i)\b(?:this paper|this study|we (?:propose|present|study|investigate))\b)");
  return pattern(re);
}

std::string_view first_chars(std::string_view s, std::size_t n) {
  return s.substr(0, tk::prefix_bytes(s, n));
}

bool is_digit_byte(char c) { return c >= '0' && c <= '9'; }

// A short line in capitals (a heading such as "KEYWORDS" or "INTRODUCTION").
bool short_all_capitals(std::string_view t) {
  if (t.size() >= 80) return false;
  bool any = false;
  for (tk::CodePoint c : tk::CodePoints(t)) {
    if (uc::is_uppercase(c.cp)) any = true;
    else if (uc::is_lowercase(c.cp)) return false;
  }
  return any;
}

// The paragraphs under a label line, from head line `start` on.
// A numbered section heading: "2. Methods", "3.1 Set-up". A line of the
// abstract that begins with a number ("212 mg per gram.") goes on in lower
// case.
bool numbered_heading(std::string_view t) {
  std::size_t k = 0;
  while (k < t.size() && (is_digit_byte(t[k]) || (k > 0 && t[k] == '.'))) ++k;
  if (k == 0 || k >= t.size() || t[k] != ' ') return false;
  const std::string_view rest = tk::trim(t.substr(k));
  return !rest.empty() && uc::is_uppercase(tk::first_char(rest));
}

// A heading numbered in Roman numerals ("I. INTRODUCTION", "IV. Results").
bool roman_numbered_heading(std::string_view t) {
  std::size_t k = 0;
  while (k < t.size() && (t[k] == 'I' || t[k] == 'V' || t[k] == 'X')) ++k;
  if (k == 0 || k + 2 >= t.size() || t[k] != '.' || t[k + 1] != ' ') return false;
  return uc::is_uppercase(tk::first_char(t.substr(k + 2)));
}

// A numbered heading set without a dot ("1 Motivation", "2 Related Work"):
// a short line that does not end a sentence.
bool undotted_numbered_heading(std::string_view t) {
  return numbered_heading(t) && tk::word_count(t) <= 8 && !tk::ends_with_any(t, {".", ",", ";"});
}

// A line with nothing to read: a page number ("23"), a brace or other
// punctuation left over from the page.
bool stray_crumb(std::string_view t) {
  std::size_t digits = 0, other = 0;
  for (tk::CodePoint c : tk::CodePoints(t)) {
    if (c.cp >= '0' && c.cp <= '9') ++digits;
    else if (uc::is_alphanumeric(c.cp)) return false;
    else ++other;
  }
  return (other == 0 && digits <= 4) || (digits == 0 && other <= 3);
}

// A notice beside or under the abstract: copyright and licence lines, and
// the article's details a journal prints in a sidebar (citation, funding,
// competing interests, correspondence).
bool notice_line(std::string_view t) {
  const std::string up = tk::upper(t);
  return tk::starts_with_any(up, {"\u00a9", "COPYRIGHT", "(C) 19", "(C) 20", "CITATION:", "FUNDING:",
                                  "DATA AVAILABILITY", "COMPETING INTERESTS", "CONFLICT OF INTEREST",
                                  "CONFLICTS OF INTEREST", "CORRESPONDENCE:", "CORRESPONDING AUTHOR",
                                  "*CORRESPONDING AUTHOR"}) ||
         tk::contains_any(up, {"ALL RIGHTS RESERVED", "PROTECTED BY COPYRIGHT", "OPEN ACCESS ARTICLE"});
}

bool ends_sentence(std::string_view buffer) {
  const std::string_view b = tk::trim(buffer);
  return b.empty() || tk::ends_with_any(b, {".", "!", "?", ":", "\u3002"});
}

// Words a template leaves for its author to replace ("Please replace this
// text with your abstract. The abstract should not exceed 250 words ...").
bool template_instructions(std::string_view t) {
  const std::string up = tk::upper(tk::joined_words(t));
  return tk::starts_with(up, "PLEASE ") ||
         tk::contains_any(up, {"THIS TEMPLATE", "YOUR ABSTRACT", "YOUR PAPER", "YOUR MANUSCRIPT", "YOUR ARTICLE",
                               "YOUR TEXT", "SHOULD NOT EXCEED", "MUST NOT EXCEED", "REPLACE THIS TEXT",
                               "INSERT YOUR", "TYPE YOUR"});
}

// A keywords or index-terms line, as written at a line's start: "Keywords",
// "Key words", "KEYWORDS" or "Index Terms", then the end, a blank, a colon,
// a dash or a period.
bool starts_keywords_line(std::string_view t) {
  for (std::string_view label : {"Keywords", "Key words", "KEYWORDS", "KEY WORDS", "Index Terms", "INDEX TERMS"}) {
    if (!tk::starts_with(t, label)) continue;
    const std::string_view rest = t.substr(label.size());
    if (rest.empty() || rest[0] == ' ' || rest[0] == ':' || rest[0] == '.' || rest[0] == '-' ||
        tk::starts_with(rest, "\u2014") || tk::starts_with(rest, "\u2013"))
      return true;
  }
  return false;
}

// The author block that a list ending "... and First Last" closes: names
// with their marks and the commas between them, nothing else.
bool names_before(std::string_view block) {
  std::string plain;
  for (tk::CodePoint c : tk::CodePoints(tk::trim(block))) {
    const bool mark = (c.cp >= '0' && c.cp <= '9') || c.cp == '*' || c.cp == 0x2020 || c.cp == 0x2021 ||
                      c.cp == 0x00A7 || c.cp == 0x2217;
    if (!mark) plain.append(block.substr(c.offset, c.len));
  }
  std::string cleaned;
  for (std::string_view w : tk::words(plain)) {
    if (!cleaned.empty()) cleaned.push_back(' ');
    cleaned.append(w);
  }
  // Marks leave commas doubled or hanging ("Doe,, Roe"); a comma closes a name.
  std::string names;
  for (char c : cleaned) {
    if (c == ',' && (names.empty() || names.back() == ',')) continue;
    names.push_back(c);
  }
  return h::looks_like_unmarked_names(names) || h::looks_like_author_names_only(names);
}

// An editorial date: the word followed by a number within a few words
// ("Received 5 July 2019", "Accepted: 3 May 2020"), not the word in a
// sentence ("has received growing attention").
bool dated(const std::string& up, std::string_view word) {
  for (std::size_t at = up.find(word); at != std::string::npos; at = up.find(word, at + 1)) {
    const std::string_view after = std::string_view(up).substr(at + word.size(), 24);
    if (tk::has_ascii_digit(after)) return true;
  }
  return false;
}

// A short line that is no sentence: up to eight words, no sentence end and
// none of the small words every stretch of prose holds ("Getting Started",
// "Function Arguments Description spinit spvals").
bool not_a_sentence(std::string_view t) {
  const auto ws = tk::words(t);
  if (ws.empty() || ws.size() > 8 || tk::ends_with_any(t, {".", ",", ";", ":"})) return false;
  for (std::string_view w : ws) {
    if (tk::equals_any(tk::lower(w), {"the", "of", "and", "a", "an", "to", "in", "on", "for", "with", "is", "are",
                                       "by", "from", "at", "as", "that", "this", "we", "our", "was", "were", "be",
                                       "or", "it", "its", "than", "into", "not"}))
      return false;
  }
  return true;
}

// A footnote under the page's text: led by a mark or a number glued to its
// first word ("∗This is a preprint ...", "1Department of ...").
bool footnote_line(std::string_view t) {
  const char32_t first = tk::first_char(t);
  if (first == '*' || first == 0x2217 || first == 0x2020 || first == 0x2021 || first == 0x00A7) return true;
  std::size_t k = 0;
  while (k < t.size() && is_digit_byte(t[k])) ++k;
  return k > 0 && k < 3 && k < t.size() && uc::is_alphabetic(tk::first_char(t.substr(k)));
}

// Where a sentence cut off by the page's end (its footnotes, its number, the
// next page's running header) goes on: the first line after `i` that starts
// in lower case, past blank lines and such page furniture; nothing when
// another line comes first.
std::optional<std::size_t> continuation_after(const std::vector<std::string_view>& head, std::size_t i) {
  for (std::size_t k = i; k < head.size() && k < i + 12; ++k) {
    const std::string_view t = tk::trim(head[k]);
    if (t.empty() || footnote_line(t) || stray_crumb(t) || notice_line(t) || h::looks_like_template_or_header(t) ||
        h::looks_like_publisher_disclaimer(t))
      continue;
    if (uc::is_lowercase(tk::first_char(t))) return k;
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> paragraphs_under_label(const std::vector<std::string_view>& head,
                                                  std::size_t start, std::string_view text) {
  std::string buffer;
  std::size_t blanks = 0;
  for (std::size_t i = start; i < head.size(); ++i) {
    const std::string_view t = tk::trim(head[i]);
    if (t.empty()) {
      if (buffer.empty()) continue;
      ++blanks;
      if (blanks >= 2 && (blanks > 4 || has_enough_abstract_text(buffer, 30, 60))) break;
      buffer.push_back('\n');
      continue;
    }
    // A line that goes on with a sentence in lower case belongs to it, even
    // when it lists things with many commas as a header line does.
    const bool continues = !ends_sentence(buffer) && uc::is_lowercase(tk::first_char(t));
    const bool furniture = footnote_line(t) || h::looks_like_template_or_header(t) ||
                           h::looks_like_publisher_disclaimer(t) || notice_line(t);
    if (!continues && (h::looks_like_main_section_heading(t) || (tk::contains(t, '.') && numbered_heading(t)) ||
        undotted_numbered_heading(t) ||
        tk::contains(t, "背景") || tk::contains(t, "引言") || short_all_capitals(t) || starts_keywords_line(t) ||
        // A heading after the last sentence ("Contents", "Getting started").
        (!tk::trim(buffer).empty() && ends_sentence(buffer) && not_a_sentence(t)) ||
        // The next page's running header, a footnote or a publisher's notice.
        furniture)) {
      // A sentence the page's end cut off goes on under the page furniture.
      if (furniture && !tk::trim(buffer).empty() && !ends_sentence(buffer)) {
        if (auto k = continuation_after(head, i)) {
          i = *k - 1;
          continue;
        }
      }
      break;
    }
    if (stray_crumb(t)) continue;
    buffer.append(t);
    buffer.push_back(' ');
    blanks = 0;
    if (buffer.size() - 1 >= kParagraphBuffer) break;
  }
  // A paragraph of a template's instructions beside the abstract is no part
  // of it.
  std::string kept;
  for (std::string_view paragraph : tk::lines(buffer)) {
    if (template_instructions(paragraph)) continue;
    kept.append(paragraph);
    kept.push_back('\n');
  }
  const std::string_view r = tk::trim(kept);
  if (r.empty()) return std::nullopt;
  return finalize_abstract(r, text);
}

// A contents line: a heading, its dot leaders and its page number.
bool has_dot_leaders(std::string_view t) { return tk::contains(t, ". . . .") || tk::contains(t, "....."); }

// A full stop and a blank after a word of small letters or a number: the end
// of a sentence, where the stop of an initial ("G.K.M. TOBIN") is none.
bool has_sentence_break(std::string_view t) {
  for (std::size_t at = t.find(". "); at != std::string_view::npos; at = t.find(". ", at + 1)) {
    if (at == 0) continue;
    const std::string_view before = t.substr(0, at);
    const char32_t c = tk::last_char(before);
    if (uc::is_lowercase(c) || tk::is_digit(c)) return true;
  }
  return false;
}

// An author block set as one run of "NAME, Institution, Country" entries, as
// some journal classes set it in capitals: commas and institutions, no
// sentence.
bool author_block(std::string_view t) {
  if (tk::count_byte(t, ',') < 4 || has_sentence_break(t) || tk::ends_with(t, ".")) return false;
  const std::string up = tk::upper(t);
  std::size_t institutions = 0;
  for (std::string_view word : {"UNIVERSIT", "INSTITUT", "COLLEGE", "LABORAT", "SCHOOL", "ACADEMY", "CENTER",
                                "CENTRE", "HOSPITAL", "ETH "})
    institutions += tk::count_of(up, word);
  return institutions >= 2;
}

// Front lines that never belong to a prose paragraph.
bool passed_over_in_prose(std::string_view t) {
  if (h::looks_like_template_or_header(t) || has_dot_leaders(t) || template_instructions(t) || author_block(t))
    return true;
  const std::string up = tk::upper(t);
  if (t.size() >= 12 && tk::starts_with(up, "ARTICLE OPEN")) {
    std::string host_slash(hosts::DOI_HOST);
    host_slash.push_back('/');
    if (tk::contains(tk::lower(t), host_slash)) return true;
  }
  if (h::looks_like_formula_or_page_crumb(t) || h::looks_like_author_names_only(t) ||
      h::looks_like_affiliation_line(t) || h::looks_like_publisher_disclaimer(t) || h::opens_with_author_byline(t))
    return true;
  // Copyright and editorial dates ("© The Author(s), 2020", "(Received 5
  // July 2019; revised ...)").
  if (tk::contains(t, "\u00a9") || tk::starts_with_any(up, {"(RECEIVED ", "RECEIVED "}) || tk::contains(up, "(DATED:"))
    return true;
  return tk::starts_with_any(up, {"ARTICLE HISTORY", "KEYWORDS", "A B S T R A C T"});
}

// The text after the first keywords line of the front matter.
std::optional<std::string> text_after_keywords(const std::vector<std::string_view>& front) {
  std::size_t k = 0;
  for (; k < front.size(); ++k) {
    const std::string_view t = tk::trim(front[k]);
    if (tk::starts_with(tk::lower(t), "keywords:") || tk::starts_with(t, "关键词：")) break;
  }
  if (k == front.size()) return std::nullopt;
  // An abstract set above its keywords: the paragraph right before them.
  {
    std::size_t end = k;
    while (end > 0 && tk::trim(front[end - 1]).empty()) --end;
    std::size_t start = end;
    while (start > 0 && !tk::trim(front[start - 1]).empty()) --start;
    std::string before;
    bool prose = true;
    for (std::size_t i = start; i < end; ++i) {
      const std::string_view t = tk::trim(front[i]);
      if (passed_over_in_prose(t) || h::looks_like_main_section_heading(t)) prose = false;
      before.append(t);
      before.push_back(' ');
    }
    if (prose && has_enough_abstract_text(before, 30, 60) && ends_sentence(before))
      return finalize_abstract(tk::trim(before), "");
  }
  std::string buffer;
  for (std::size_t i = k + 1; i < front.size(); ++i) {
    const std::string_view t = tk::trim(front[i]);
    if (h::looks_like_main_section_heading(t)) break;
    if (t.empty()) continue;
    buffer.append(t);
    buffer.push_back(' ');
    if (buffer.size() - 1 >= kParagraphBuffer) break;
  }
  if (!has_enough_abstract_text(buffer, 30, 60)) return std::nullopt;
  return finalize_abstract(tk::trim(buffer), "");
}


// The line that goes on after line `i`: the next one or, past a blank line,
// the first one that is a sentence (the short lines of a column beside the
// paragraph are passed over).
std::string_view carried_on_by(const std::vector<std::string_view>& front, std::size_t i) {
  if (i + 1 >= front.size()) return {};
  const std::string_view next = tk::trim(front[i + 1]);
  if (!next.empty()) return next;
  for (std::size_t k = i + 2; k < front.size() && k <= i + 6; ++k) {
    const std::string_view l = tk::trim(front[k]);
    if (l.empty() || not_a_sentence(l)) continue;
    return l;
  }
  return {};
}

std::optional<std::string> first_prose_paragraph(const std::vector<std::string_view>& front,
                                                 std::string_view text) {
  std::string paragraph;
  // After a blank line inside an unfinished sentence, the paragraph waits for
  // the line that goes on with it in lower case: a column beside it (an
  // article-info box, a keywords list) can have put its short lines between.
  bool waiting = false;
  bool held = false;
  for (std::size_t i = 0; i < front.size(); ++i) {
    const std::string_view t = tk::trim(front[i]);
    if (t.empty()) {
      waiting = !tk::trim(paragraph).empty() && !ends_sentence(paragraph);
      if (waiting) continue;
      if (has_enough_abstract_text(paragraph, 30, 60)) break;
      // A short paragraph of whole sentences may be the first of an
      // abstract's paragraphs; the next paragraph decides.
      held = !tk::trim(paragraph).empty() && tk::word_count(paragraph) >= 12;
      if (!held) paragraph.clear();
      continue;
    }
    if (h::looks_like_main_section_heading(t)) break;
    if (held) {
      held = false;
      // A heading after it ends the abstract there.
      if (short_all_capitals(t) || not_a_sentence(t) || numbered_heading(t) || roman_numbered_heading(t)) break;
    }
    if (waiting) {
      if (uc::is_lowercase(tk::first_char(t))) {
        waiting = false;
      } else if (not_a_sentence(t) || passed_over_in_prose(t)) {
        continue;
      } else {
        // Another paragraph begins: the one before ends here.
        if (has_enough_abstract_text(paragraph, 30, 60)) break;
        paragraph.clear();
        waiting = false;
      }
    }
    if (passed_over_in_prose(t)) continue;
    if (tk::char_count(t) > 160) {
      if (auto glued = h::split_glued_front_matter(t)) {
        if (glued->abstract && has_enough_abstract_text(*glued->abstract, 20, 50))
          return finalize_abstract(*glued->abstract, text);
        continue;
      }
    }
    // After a sentence's end, a short line that is no sentence (a heading, a
    // table's cells) ends the paragraph as a blank line does.
    if (tk::ends_with(tk::trim(paragraph), ".") && not_a_sentence(t)) {
      if (has_enough_abstract_text(paragraph, 30, 60)) break;
      paragraph.clear();
      continue;
    }
    if (paragraph.empty()) {
      const std::size_t w = tk::word_count(t);
      // A title-like line does not open a paragraph, unless the sentence
      // goes on in lower case.
      const std::string_view next = carried_on_by(front, i);
      const bool continued = !next.empty() && uc::is_lowercase(tk::first_char(next));
      if (w >= 6 && w <= 22 && !tk::contains(t, '.') && !continued &&
          !tk::contains_any(tk::upper(t), {" HAVE ", " HAS ", " FIRST,", " HERE "}))
        continue;
    }
    paragraph.append(t);
    paragraph.push_back(' ');
    if (paragraph.size() - 1 > kProseBuffer) break;
  }
  const std::string_view r = tk::trim(paragraph);
  if (!has_enough_abstract_text(r, 30, 60)) return std::nullopt;
  return finalize_abstract(r, text);
}

}  // namespace

bool has_enough_abstract_text(std::string_view text, std::size_t min_words,
                              std::size_t min_ideographs) {
  if (text.empty()) return false;
  if (tk::word_count(text) >= min_words) return true;
  std::size_t n = 0;
  for (tk::CodePoint c : tk::CodePoints(text)) n += uc::is_cjk_ideograph_or_ext_b(c.cp);
  return n >= min_ideographs;
}

std::string strip_abstract_tail(std::string_view text) {
  // A marker led by a blank also counts after a line break or a tab: the
  // paragraph collection puts a line feed before a keywords line that follows
  // a blank line, and the keywords must not stay in the abstract. Same byte
  // positions, so the cut applies to the text as given.
  std::string up = tk::upper(text);
  std::replace_if(up.begin(), up.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
  std::size_t cut = text.size();
  for (std::string_view marker : {" KEYWORDS:", " KEYWORD:", "关键词：", "关键词:",
                                  " 1. INTRODUCTION", " 1 INTRODUCTION", "1. 引言", "一、引言",
                                  // IEEE and similar: "Index Terms—...", "Keywords—...".
                                  " INDEX TERMS\u2014", " INDEX TERMS:", " INDEX TERMS \u2014",
                                  " KEYWORDS\u2014", " KEY WORDS:", " KEYWORDS \u2014"}) {
    const std::size_t at = up.find(marker);
    if (at != up.npos) cut = std::min(cut, at);
  }
  // A keywords line without punctuation ("Keywords Pollination · Habitat
  // ..."): only as written, capitalised at the start of a line, so that
  // prose about keywords stays.
  for (std::string_view marker : {"\nKeywords ", "\nKey words ", "\nKEYWORDS "}) {
    const std::size_t at = text.find(marker);
    if (at != text.npos) cut = std::min(cut, at);
  }
  return std::string(tk::trim(text.substr(0, cut)));
}

namespace {

constexpr std::string_view kMinus = "\u2212";

// A word that stands for a quantity: a number, a letter, a subscripted
// symbol, a closing bracket ("E1", "x", "3.2", "f(x)").
bool operand(std::string_view w) {
  if (w.empty()) return false;
  const char32_t last = tk::last_char(w);
  if (last == ')' || last == ']') return true;
  if (!uc::is_alphanumeric(last)) return false;
  return tk::char_count(w) == 1 || tk::has_ascii_digit(w);
}

}  // namespace

std::string tidy_minus_signs(std::string_view text) {
  const std::vector<std::string_view> ws = tk::words(text);
  std::string out;
  for (std::size_t i = 0; i < ws.size(); ++i) {
    std::string_view w = ws[i];
    const std::string_view prev = i > 0 ? ws[i - 1] : std::string_view();
    // "E1 −E2": a minus between two quantities stands between blanks.
    if (tk::starts_with(w, kMinus) && w.size() > kMinus.size() && operand(prev) &&
        uc::is_alphanumeric(tk::first_char(w.substr(kMinus.size())))) {
      out.append(" ").append(kMinus).append(" ").append(w.substr(kMinus.size()));
      continue;
    }
    // "E1− E2": the same with the blank on the other side.
    if (tk::ends_with(w, kMinus) && w.size() > kMinus.size() && i + 1 < ws.size() &&
        operand(w.substr(0, w.size() - kMinus.size()))) {
      if (!out.empty()) out.push_back(' ');
      out.append(w.substr(0, w.size() - kMinus.size())).append(" ").append(kMinus);
      continue;
    }
    // "from − 3.2": a sign after a word goes with its number.
    if (w == kMinus && i + 1 < ws.size() && !prev.empty() && !operand(prev) &&
        uc::is_alphabetic(tk::last_char(prev)) && tk::is_digit(tk::first_char(ws[i + 1]))) {
      if (!out.empty()) out.push_back(' ');
      out.append(kMinus).append(ws[i + 1]);
      ++i;
      continue;
    }
    if (!out.empty()) out.push_back(' ');
    out.append(w);
  }
  return out;
}

namespace {

bool is_standalone_number(std::string_view w) {
  if (w.empty() || w.size() > 4) return false;
  for (char c : w)
    if (!is_digit_byte(c)) return false;
  return true;
}

}  // namespace

std::string strip_review_line_numbers(std::string_view text) {
  // Seen: 1, 2, 3, ... in order among the first standalone numbers.
  std::size_t expected = 1;
  const std::string_view window = first_chars(text, kLineNumbersWindow);
  for (std::string_view w : tk::words(window)) {
    if (is_standalone_number(w) && std::stoul(std::string(w)) == expected) ++expected;
  }
  if (expected <= kLineNumbersSeen) return std::string(text);
  // Drop each number that goes on with the count (a few lines may lack
  // their number), keeping the rest of the text's blanks and lines.
  std::string out;
  out.reserve(text.size());
  expected = 1;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = text.find_first_not_of(" \t\r\n", i);
    out.append(text.substr(i, (start == std::string_view::npos ? text.size() : start) - i));
    if (start == std::string_view::npos) break;
    std::size_t end = text.find_first_of(" \t\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view w = text.substr(start, end - start);
    if (is_standalone_number(w)) {
      const std::size_t n = std::stoul(std::string(w));
      if (n >= expected && n <= expected + 3) {
        expected = n + 1;
        // The blank after it goes too, so the words close up.
        i = end < text.size() && text[end] == ' ' ? end + 1 : end;
        continue;
      }
    }
    out.append(w);
    i = end;
  }
  return out;
}

std::string rejoin_inline_hyphens(std::string_view abstract, std::string_view document_text) {
  if (abstract.find("- ") == std::string_view::npos) return std::string(abstract);
  std::optional<utils::hyphenation::Vocabulary> vocabulary;
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = abstract.find("- "); at != std::string_view::npos; at = abstract.find("- ", at + 2)) {
    const std::string_view head = utils::hyphenation::head_before_hyphen(abstract.substr(0, at + 1));
    std::size_t end = at + 2;
    while (end < abstract.size() && static_cast<unsigned char>(abstract[end]) >= 'a' &&
           static_cast<unsigned char>(abstract[end]) <= 'z')
      ++end;
    const std::string_view tail = abstract.substr(at + 2, end - at - 2);
    if (head.empty() || tail.empty()) continue;
    if (!vocabulary) {
      vocabulary.emplace();
      vocabulary->add_text(document_text);
    }
    // Only a word the document writes joined: "pre- and post-" stays.
    const std::string joined = std::string(head) + std::string(tail);
    const std::size_t j = vocabulary->count(joined);
    if (j == 0 || j <= vocabulary->count(std::string(head) + "-" + std::string(tail))) continue;
    out.append(abstract.substr(from, at - from));
    from = at + 2;
  }
  out.append(abstract.substr(from));
  return out;
}

std::string finalize_abstract(std::string_view candidate, std::string_view document_text) {
  std::string r = h::repair_pdfium_hyphenation(strip_abstract_tail(candidate));

  // An author list in front of the abstract, ended by "... and First Last".
  {
    const std::string_view window = first_chars(r, 350);
    if (tk::count_byte(window, ',') >= 3) {
      if (const Regex* re = author_list_end()) {
        // Only a list of names ends there: "Wildfires in Canada, Siberia,
        // Australia and Southern Europe ..." is the abstract itself.
        if (auto m = re->find(window); m && names_before(std::string_view(r).substr(0, m->end))) {
          const std::string rest(tk::trim(std::string_view(r).substr(m->end)));
          if (has_enough_abstract_text(rest, 30, 60)) r = rest;
        }
      }
    }
  }

  if (const Regex* re = leading_label()) {
    if (auto m = re->find(r)) r.erase(0, m->end);
  }

  // Editorial dates ("Received ... Accepted ...") before the real opening.
  const std::string m = tk::upper(first_chars(r, 220));
  if (dated(m, "RECEIVED") && dated(m, "ACCEPTED")) {
    if (const Regex* re = lead_in_long()) {
      if (auto found = re->find(r)) r.erase(0, found->start);
    }
  }

  // Footnote marks of an author block before the opening sentence.
  {
    const std::string_view window = first_chars(r, 180);
    const bool marks = tk::contains_any(window, {"§", "†", "‡"});
    if (marks && tk::has_ascii_digit(m)) {
      if (const Regex* re = lead_in_short()) {
        if (auto found = re->find(r); found && found->start < 250) r.erase(0, found->start);
      }
    }
  }

  // The title repeated in front of the abstract.
  if (auto title = title::extract_title(document_text)) {
    const std::string_view t = tk::trim(*title);
    if (!h::looks_like_body_prose(*title) && t.size() >= 20) {
      const std::string lower_r = tk::lower(r);
      const std::size_t at = lower_r.find(tk::lower(t));
      if (at != lower_r.npos) {
        const std::string_view before = tk::trim(std::string_view(r).substr(0, at));
        const std::string_view after = tk::trim(std::string_view(r).substr(at + t.size()));
        if (tk::word_count(after) >= 16 && tk::word_count(before) <= 8) r = std::string(after);
      }
    }
  }

  r = rejoin_inline_hyphens(r, document_text);
  // A brace the page left over after the last sentence.
  while (!r.empty()) {
    const std::string_view t = tk::trim(r);
    if (!tk::ends_with(t, "}") || tk::count_byte(t, '{') >= tk::count_byte(t, '}')) break;
    r = std::string(tk::trim(t.substr(0, t.size() - 1)));
  }
  return tidy_minus_signs(r);
}

std::optional<std::string> extract_abstract(std::string_view text) {
  auto found = find_abstract(text);
  if (!found) return std::nullopt;
  return std::move(found->text);
}

std::optional<FoundAbstract> find_abstract(std::string_view text) {
  auto unlabelled = [](std::optional<std::string> a) -> std::optional<FoundAbstract> {
    if (!a) return std::nullopt;
    return FoundAbstract{std::move(*a), false};
  };
  if (tk::trim(text).empty()) return std::nullopt;
  // A review copy numbers its lines in the margin; the numbers are no text.
  const std::string numbered_lines_dropped = strip_review_line_numbers(text);
  text = numbered_lines_dropped;
  const std::vector<std::string_view> head = tk::lines(first_chars(text, kHeadChars));
  const std::string front_text = title::front_matter_for_title(text);
  const std::vector<std::string_view> front = tk::lines(front_text);
  if (front.empty()) return std::nullopt;

  // Stage 1: an abstract glued into a long front-matter line.
  for (std::size_t i = 0; i < front.size() && i < kGluedLines; ++i) {
    if (auto glued = h::split_glued_front_matter(tk::trim(front[i]))) {
      if (glued->abstract && has_enough_abstract_text(*glued->abstract, 12, 30))
        return FoundAbstract{finalize_abstract(*glued->abstract, text), false};
    }
  }

  // Stage 2: "Abstract: ..." on one line; a label alone leads to stage 3.
  std::optional<std::size_t> label_line;
  for (std::size_t i = 0; i < head.size() && i < kLabelLines; ++i) {
    const std::string_view t = tk::trim(head[i]);
    if (t.empty()) continue;
    const Regex* only = label_only_line();
    const Regex* spaced = spaced_label_line();
    if ((only && only->is_match(t)) || (spaced && spaced->is_match(t))) {
      label_line = i;
      break;
    }
    // "... with your abstract. It should not exceed ..." is no label.
    if (template_instructions(t)) continue;
    std::optional<platform::regex::Span> match;
    if (const Regex* re = inline_label()) match = re->find(t);
    if (!match) {
      if (const Regex* re = leading_word()) match = re->find(t);
    }
    if (!match) continue;
    // The word inside a sentence ("... the title, and abstract. The class
    // calls ...") labels nothing: a label opens its line or follows a short
    // heading of the page.
    if (const std::string_view before = tk::trim(t.substr(0, match->start));
        !before.empty() && (tk::word_count(before) > 4 || tk::contains(before, ',') || has_sentence_break(before) ||
                            tk::ends_with(before, ".")))
      continue;
    const std::string_view rest = t.substr(match->end);
    if (!has_enough_abstract_text(rest, 8, 20)) {
      label_line = i;
      break;
    }
    std::string buffer(rest);
    buffer.push_back(' ');
    for (std::size_t k = i + 1; buffer.size() < kInlineBuffer && k < head.size(); ++k) {
      const std::string_view next = tk::trim(head[k]);
      if (next.empty()) break;
      buffer.append(next);
      buffer.push_back(' ');
    }
    const std::string s = strip_abstract_tail(tk::trim(buffer));
    // A short abstract counts when its keywords end it right after its last
    // sentence ("Abstract This is the abstract. Keywords: ...").
    const bool cut_by_keywords = s.size() < tk::trim(buffer).size() && ends_sentence(s) &&
                                 tk::word_count(s) >= kShortLabelledWords;
    if (has_enough_abstract_text(s, 12, 30) || cut_by_keywords) return FoundAbstract{finalize_abstract(s, text), true};
  }

  // Stage 3: the paragraphs under a label line.
  if (label_line) {
    if (auto found = paragraphs_under_label(head, *label_line + 1, text)) return FoundAbstract{std::move(*found), true};
  }

  // Stage 4: the text after a keywords line.
  if (auto found = text_after_keywords(front)) return unlabelled(std::move(found));

  // Stage 5: the first prose paragraph.
  return unlabelled(first_prose_paragraph(front, text));
}

}  // namespace utils::paper_extract::abstract_extract
