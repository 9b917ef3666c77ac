#include "utils/paper_extract/header_meta.h"

#include <algorithm>
#include <unordered_map>

#include "platform/regex.h"
#include "utils/paper_extract/heuristics.h"
#include "utils/paper_extract/text_kit.h"
#include "utils/paper_extract/title.h"

namespace utils::paper_extract::header_meta {

using namespace text_kit;

namespace {

constexpr std::size_t kMaxStripPasses = 8;
constexpr std::size_t kDateFallbackLines = 80;
constexpr std::size_t kLongLineBytes = 140;
constexpr std::size_t kMaxDateLineBytes = 200;
constexpr std::size_t kMaxAuthorLineBytes = 160;
// The byline stands within this many lines under the title block.
constexpr std::size_t kAuthorLookAhead = 6;
// And before this line of the page.
constexpr std::size_t kHeaderAreaLines = 40;

std::string join_lines(const std::vector<std::string_view>& lines) {
  std::size_t total = lines.empty() ? 0 : lines.size() - 1;
  for (auto l : lines) total += l.size();
  std::string out;
  out.reserve(total);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

bool blank(std::string_view line) { return trim(line).empty(); }

// Removes the first (or last) non-blank line when it qualifies as a running
// line with normalised form `norm`.
std::string strip_edge_line(std::string_view text, std::string_view norm, bool first) {
  std::vector<std::string_view> ls = lines(text);
  const std::size_t n = ls.size();
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t i = first ? k : n - 1 - k;
    std::string_view t = trim(ls[i]);
    if (t.empty()) continue;
    if (t.size() <= kMaxRunningLineBytes && norm_ws(t) == norm) ls.erase(ls.begin() + static_cast<std::ptrdiff_t>(i));
    break;
  }
  return join_lines(ls);
}

std::optional<std::string> edge_line(std::string_view text, bool first) {
  return first ? first_nonempty_line_trimmed(text) : last_nonempty_line_trimmed(text);
}

// The normalised first (last) line shared by the most of pages 2..n, when at
// least `threshold` share it; equal counts go to the form seen first.
std::optional<std::string> running_candidate(const std::vector<std::string>& pages, std::size_t threshold,
                                             bool first) {
  std::vector<std::pair<std::string, std::size_t>> counts;  // in order of first sight
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t p = 1; p < pages.size(); ++p) {
    std::optional<std::string> line = edge_line(pages[p], first);
    if (!line || line->size() > kMaxRunningLineBytes) continue;
    std::string norm = norm_ws(*line);
    auto [it, fresh] = index.try_emplace(norm, counts.size());
    if (fresh) counts.emplace_back(std::move(norm), 0);
    ++counts[it->second].second;
  }
  const std::pair<std::string, std::size_t>* best = nullptr;
  for (const auto& c : counts)
    if (!best || c.second > best->second) best = &c;
  if (!best || best->second < threshold) return std::nullopt;
  return best->first;
}

// Strips the candidate from every page whose first (last) line has its form;
// true when a page changed.
bool strip_candidate(std::vector<std::string>& pages, const std::string& candidate, bool first) {
  bool changed = false;
  for (std::string& page : pages) {
    std::optional<std::string> line = edge_line(page, first);
    if (!line || norm_ws(*line) != candidate) continue;
    std::string stripped = strip_edge_line(page, candidate, first);
    if (stripped != page) {
      page = std::move(stripped);
      changed = true;
    }
  }
  return changed;
}

// Two pages: a first or last line both share goes from both.
void strip_two_pages(std::vector<std::string>& pages, bool first) {
  std::optional<std::string> a = edge_line(pages[0], first);
  std::optional<std::string> b = edge_line(pages[1], first);
  if (!a || !b || a->size() > kMaxRunningLineBytes) return;
  const std::string norm = norm_ws(*a);
  if (norm != norm_ws(*b)) return;
  for (std::string& page : pages) page = strip_edge_line(page, norm, first);
}

const platform::regex::Regex& trailing_authors_pattern() {
  static const platform::regex::Regex re =
      platform::regex::Regex::compile(
          R"(^(?P<prefix>.+)\s+(?P<auth>[A-Z]\.[A-Z]\.\s+[A-Za-z'.-]+(?:\s+and\s+[A-Z]\.[A-Z]\.\s+[A-Za-z'.-]+)+)$)")
          .value();
  return re;
}

const platform::regex::Regex& abstract_heading_pattern() {
  static const platform::regex::Regex re = platform::regex::Regex::compile(R"((?i)^abstract\s*$)").value();
  return re;
}

// The word followed by a date within a few bytes ("Received 5 July 2019",
// "Received: March 3, 2020").
bool dated(const std::string& up, std::string_view word) {
  static constexpr std::string_view kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                 "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  for (std::size_t at = up.find(word); at != std::string::npos; at = up.find(word, at + 1)) {
    const std::string_view after = std::string_view(up).substr(at + word.size(), 24);
    if (has_ascii_digit(after)) return true;
    for (std::string_view m : kMonths)
      if (contains(after, m)) return true;
  }
  return false;
}

// "... and J. R." : a list of names may end in an initial's full stop.
bool ends_in_initial(std::string_view t) {
  const std::vector<std::string_view> ws = words(t);
  if (ws.empty()) return false;
  const std::string_view last = ws.back();
  return last.size() == 2 && last[1] == '.' && last[0] >= 'A' && last[0] <= 'Z';
}

// An institution's word or acronym beside the names: "Universität",
// "Institut", "ENSIMAG", "INP" (a word of capitals in a line that is not
// set in capitals).
bool runs_on_into_institution(std::string_view t) {
  const std::string u = upper(t);
  if (contains_any(u, {"UNIVERSIT", "INSTITUT", "COLLEGE", "SCHOOL", "ACADEM", "LABORATOR", "FACULT", "DEPARTMENT",
                       "CENTER", "CENTRE", "HOSPITAL", "GMBH", " INC", "ENSIMAG", "HOCHSCHULE", "POLITECNIC"}))
    return true;
  std::size_t caps_words = 0, words_with_letters = 0;
  for (std::string_view w : words(t)) {
    std::size_t upper_letters = 0, lower_letters = 0;
    for (CodePoint c : CodePoints(w)) {
      upper_letters += is_upper_letter(c.cp);
      lower_letters += is_lower_letter(c.cp);
    }
    if (upper_letters + lower_letters == 0) continue;
    ++words_with_letters;
    caps_words += upper_letters >= 3 && lower_letters == 0;
  }
  return caps_words > 0 && caps_words < words_with_letters;
}

// Every word with a letter begins with a capital, but the conjunctions and
// the particles of names ("and", "van", "de").
bool name_words_only(std::string_view t) {
  for (std::string_view w : words(t)) {
    const std::string_view bare = trim_chars(w, U",;*\u2020\u2021\u00a7\u2217");
    if (bare.empty() || !is_letter(first_char(bare))) continue;
    if (is_upper_letter(first_char(bare))) continue;
    if (equals_any(lower(bare), {"and", "van", "von", "de", "der", "den", "da", "di", "du", "le", "la", "y", "del",
                                 "dos", "das", "ter", "zu", "bin", "al", "el"}))
      continue;
    return false;
  }
  return true;
}

// Four digits in a row: a year.
bool has_year(std::string_view t) {
  std::size_t run = 0;
  for (char c : t) {
    run = (c >= '0' && c <= '9') ? run + 1 : 0;
    if (run == 4) return true;
  }
  return false;
}

bool starts_keywords(std::string_view line) {
  const std::string u = upper(line);
  return starts_with(u, "KEYWORDS") || starts_with(u, "KEY WORDS");
}

// T is the title's normalised form, L a line's.
bool title_starts_with_line(std::string_view t, std::string_view l) {
  return l.size() < t.size() && starts_with(t, l) && t[l.size()] == ' ';
}

bool is_title_line(std::string_view t, std::string_view l) {
  return l == t || title_starts_with_line(t, l) || (l.size() >= 12 && contains(t, l));
}

// The end of the page's front matter: its abstract heading or keywords.
bool ends_header_area(std::string_view t) {
  return abstract_heading_pattern().is_match(t) || starts_keywords(t) || starts_with(upper(t), "ABSTRACT");
}

// The line after the title's lines: the first line that starts the title and
// the lines right under it that hold more of it. Nothing when no line starts
// the title within the page's front matter.
std::optional<std::size_t> after_title_block(const std::vector<std::string_view>& ls, const std::string& t) {
  for (std::size_t i = 0; i < ls.size() && i < kHeaderAreaLines; ++i) {
    if (blank(ls[i])) continue;
    const std::string l = norm_ws(ls[i]);
    if (!is_title_line(t, l)) continue;
    std::size_t end = i + 1;
    while (end < ls.size() && !blank(ls[end]) && l.size() < t.size()) {
      const std::string next = norm_ws(ls[end]);
      if (!contains(t, next)) break;
      ++end;
    }
    return end;
  }
  return std::nullopt;
}

// The byline right under the title: within a few lines, before the abstract,
// the keywords or any prose, a line of names alone. Affiliations, e-mail
// addresses, banners and dates between are passed over.
std::optional<std::size_t> byline_under_title(const std::vector<std::string_view>& ls, std::size_t from) {
  std::size_t looked = 0;
  for (std::size_t i = from; i < ls.size() && looked < kAuthorLookAhead; ++i) {
    const std::string_view t = trim(ls[i]);
    if (t.empty()) continue;
    ++looked;
    // A sentence ends the front matter's lines as the abstract does.
    const bool sentence = ends_with(t, ".") && word_count(t) >= 6 && !ends_in_initial(t);
    if (ends_header_area(t) || t.size() >= kLongLineBytes || heuristics::looks_like_body_prose(t) || sentence) break;
    if (line_looks_like_author_names(t)) return i;
  }
  return std::nullopt;
}

}  // namespace

std::string norm_ws(std::string_view text) { return joined_words(text); }

std::optional<std::string> first_nonempty_line_trimmed(std::string_view text) {
  for (std::string_view l : lines(text))
    if (std::string_view t = trim(l); !t.empty()) return std::string(t);
  return std::nullopt;
}

std::optional<std::string> last_nonempty_line_trimmed(std::string_view text) {
  std::vector<std::string_view> ls = lines(text);
  for (auto it = ls.rbegin(); it != ls.rend(); ++it)
    if (std::string_view t = trim(*it); !t.empty()) return std::string(t);
  return std::nullopt;
}

std::string strip_first_line_if_norm_matches(std::string_view text, std::string_view norm) {
  return strip_edge_line(text, norm, true);
}

std::string strip_last_line_if_norm_matches(std::string_view text, std::string_view norm) {
  return strip_edge_line(text, norm, false);
}

bool institution_markers(std::string_view upper_line) {
  return contains_any(upper_line, {"UNIVERSITY", "COLLEGE", "LABORATOR", "INSTITUTE", "SCHOOL", "DEPARTMENT",
                                   "FACULTY", "CENTER", "CENTRE"});
}

bool line_looks_like_received_date(std::string_view line) {
  const std::string_view t = trim(line);
  // An editorial line, not a sentence that mentions receiving ("has received
  // growing attention"): short, and the word followed by its date.
  if (t.size() > kMaxDateLineBytes || heuristics::looks_like_body_prose(t)) return false;
  const std::string u = upper(t);
  if (dated(u, "RECEIVED")) return true;
  return dated(u, "ACCEPTED") && contains(u, "REVISED");
}

bool line_looks_like_author_names(std::string_view line) {
  const std::string_view t = trim(line);
  if (t.size() < 5 || t.size() > kMaxAuthorLineBytes || heuristics::looks_like_template_or_header(t) ||
      heuristics::looks_like_body_prose(t) || heuristics::looks_like_affiliation_line(t) ||
      institution_markers(upper(t)) || contains(t, '@') || contains(t, "://"))
    return false;
  // A sentence ends in a full stop; a list of names at most in an initial's.
  if (ends_with(t, ".") && !ends_in_initial(t)) return false;
  // Names alone: no institution run on after them, in any language
  // ("Achim Zeileis Universität Innsbruck"), no year (a date, a citation),
  // every word a name's (capitalised) or a name's particle.
  if (runs_on_into_institution(t) || has_year(t) || !name_words_only(t)) return false;
  return heuristics::looks_like_author_byline(t) || heuristics::looks_like_unmarked_names(t) ||
         heuristics::looks_like_personal_name(t) || heuristics::looks_like_author_line_with_superscripts(t) ||
         heuristics::looks_like_author_names_only(t);
}

bool line_looks_like_author_affiliation(std::string_view line) {
  std::string_view t = trim(line);
  if (t.size() < 8 || t.size() > 400 || heuristics::looks_like_template_or_header(t)) return false;
  if (heuristics::looks_like_body_prose(t)) return false;
  if (institution_markers(upper(t))) return true;
  return line_looks_like_author_names(t);
}

void strip_running_headers_and_footers_across_pages(std::vector<std::string>& pages) {
  const std::size_t n = pages.size();
  if (n < 2) return;
  if (n == 2) {
    strip_two_pages(pages, true);
    strip_two_pages(pages, false);
    return;
  }
  const std::size_t threshold = std::min(std::max<std::size_t>((65 * n + 34) / 100, 2), n - 1);
  for (std::size_t pass = 0; pass < kMaxStripPasses; ++pass) {
    // Both candidates come from the pages as they stood when the pass began.
    std::optional<std::string> header = running_candidate(pages, threshold, true);
    std::optional<std::string> footer = running_candidate(pages, threshold, false);
    if (!header && !footer) return;
    bool changed = false;
    if (header) changed = strip_candidate(pages, *header, true);
    // A line found as both is a header only.
    if (footer && footer != header) changed = strip_candidate(pages, *footer, false) || changed;
    if (!changed) return;
  }
}

PdfSuggestedHeader extract_pdf_suggested_metadata(std::string_view first_page,
                                                  const std::optional<std::string>& page_title) {
  PdfSuggestedHeader out;
  out.title = page_title ? page_title : title::extract_title(first_page);

  std::optional<std::string> split_author;
  if (out.title) {
    const std::string whole(trim(*out.title));
    if (auto caps = trailing_authors_pattern().captures(whole)) {
      std::string_view prefix = trim(caps->name("prefix").value_or(""));
      std::string_view auth = trim(caps->name("auth").value_or(""));
      if (prefix.size() >= 15 && auth.size() >= 8) {
        split_author = std::string(auth);
        out.title = std::string(prefix);
      }
    }
  }

  const std::vector<std::string_view> ls = lines(first_page);
  if (std::optional<std::size_t> after = out.title ? after_title_block(ls, norm_ws(*out.title)) : std::nullopt)
    if (std::optional<std::size_t> at = byline_under_title(ls, *after)) out.author = std::string(trim(ls[*at]));
  if (!out.author && split_author) out.author = std::move(split_author);

  for (std::size_t i = 0; i < ls.size() && i < kDateFallbackLines; ++i) {
    std::string_view t = trim(ls[i]);
    if (line_looks_like_received_date(t)) {
      out.date = std::string(t);
      break;
    }
  }
  return out;
}

std::string strip_matching_header_lines(std::string_view page, const PdfSuggestedHeader& header) {
  // Only the byline goes: the title and the date stay in the text, which
  // keeps every line that could be the user's own.
  const std::vector<std::string_view> ls = lines(page);
  std::optional<std::size_t> drop;
  if (header.author && line_looks_like_author_names(*header.author)) {
    const std::string author = norm_ws(*header.author);
    for (std::size_t i = 0; i < ls.size() && i < kHeaderAreaLines; ++i) {
      const std::string_view t = trim(ls[i]);
      if (t.empty()) continue;
      if (ends_header_area(t)) break;
      if (norm_ws(t) == author) {
        drop = i;
        break;
      }
    }
  }
  std::vector<std::string_view> kept;
  for (std::size_t i = 0; i < ls.size(); ++i)
    if (i != drop) kept.push_back(ls[i]);
  return join_lines(kept);
}

}  // namespace utils::paper_extract::header_meta
