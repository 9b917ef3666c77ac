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
constexpr std::size_t kTitleLookAhead = 4;
constexpr std::size_t kHeaderWindow = 12;
constexpr std::size_t kDateFallbackLines = 80;
constexpr std::size_t kAuthorFallbackLines = 60;
constexpr std::size_t kLongLineBytes = 140;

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

// T is the title's normalised form, L a line's.
bool title_starts_with_line(std::string_view t, std::string_view l) {
  return l.size() < t.size() && starts_with(t, l) && t[l.size()] == ' ';
}

bool is_title_line(std::string_view t, std::string_view l) {
  return l == t || title_starts_with_line(t, l) || (l.size() >= 12 && contains(t, l));
}

// Where the look past the title line stops: an author, affiliation or date
// line, a long line, an institution or a ';'.
bool ends_title_block(std::string_view line) {
  return line_looks_like_author_affiliation(line) || line_looks_like_received_date(line) ||
         line.size() >= kLongLineBytes || institution_markers(upper(line)) || contains(line, ';');
}

bool starts_keywords(std::string_view line) {
  const std::string u = upper(line);
  return starts_with(u, "KEYWORDS") || starts_with(u, "KEY WORDS");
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
  const std::string u = upper(line);
  return contains(u, "RECEIVED") || (contains(u, "ACCEPTED") && contains(u, "REVISED"));
}

bool line_looks_like_author_affiliation(std::string_view line) {
  std::string_view t = trim(line);
  if (t.size() < 8 || t.size() > 400 || heuristics::looks_like_template_or_header(t)) return false;
  const std::string u = upper(t);
  if (institution_markers(u)) return true;
  if (contains(u, " AND ") && (contains(t, ',') || count_byte(t, '.') >= 2)) return true;
  return heuristics::looks_like_author_names_only(t) || heuristics::looks_like_author_line_with_superscripts(t);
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

PdfSuggestedHeader extract_pdf_suggested_metadata(std::string_view first_page) {
  PdfSuggestedHeader out;
  out.title = title::extract_title(first_page);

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
  std::optional<std::size_t> title_line;
  if (out.title) {
    const std::string t = norm_ws(*out.title);
    for (std::size_t i = 0; i < ls.size(); ++i) {
      if (blank(ls[i])) continue;
      if (is_title_line(t, norm_ws(ls[i]))) {
        title_line = i;
        break;
      }
    }
  }

  if (title_line) {
    const std::size_t look_end = std::min(ls.size(), *title_line + 1 + kTitleLookAhead);
    std::size_t window = look_end;
    for (std::size_t i = *title_line + 1; i < look_end; ++i) {
      std::string_view t = trim(ls[i]);
      if (t.empty()) continue;
      if (ends_title_block(t)) {
        window = i;
        break;
      }
    }
    const std::size_t window_end = std::min(ls.size(), window + kHeaderWindow);
    for (std::size_t i = window; i < window_end; ++i) {
      std::string_view t = trim(ls[i]);
      if (t.empty()) continue;
      if (line_looks_like_received_date(t)) {
        if (!out.date) out.date = std::string(t);
      } else if (!out.author && line_looks_like_author_affiliation(t)) {
        out.author = std::string(t);
      }
    }
  }

  if (!out.date) {
    for (std::size_t i = 0; i < ls.size() && i < kDateFallbackLines; ++i) {
      std::string_view t = trim(ls[i]);
      if (line_looks_like_received_date(t)) {
        out.date = std::string(t);
        break;
      }
    }
  }

  if (!out.author) {
    if (split_author) {
      out.author = std::move(split_author);
    } else {
      for (std::size_t i = 0; i < ls.size() && i < kAuthorFallbackLines; ++i) {
        std::string_view t = trim(ls[i]);
        if (t.empty()) continue;
        if (abstract_heading_pattern().is_match(t) || starts_keywords(t)) break;
        if (line_looks_like_author_affiliation(t)) {
          out.author = std::string(t);
          break;
        }
      }
    }
  }
  return out;
}

std::string strip_matching_header_lines(std::string_view page, const PdfSuggestedHeader& header) {
  const std::optional<std::string> title = header.title ? std::optional(norm_ws(*header.title)) : std::nullopt;
  const std::optional<std::string> author = header.author ? std::optional(norm_ws(*header.author)) : std::nullopt;
  const std::optional<std::string> date = header.date ? std::optional(norm_ws(*header.date)) : std::nullopt;

  auto repeats_header = [&](std::string_view l) {
    if (l == date || l == author) return true;
    if (!title) return false;
    const std::string& t = *title;
    if (l == t || title_starts_with_line(t, l)) return true;
    if (l.size() >= 10 && l.size() <= 15 && ends_with(t, l)) return true;
    return l.size() >= 16 && (starts_with(t, l) || ends_with(t, l));
  };

  std::vector<std::string_view> kept;
  for (std::string_view line : lines(page)) {
    std::string_view t = trim(line);
    if (t.empty() || !repeats_header(norm_ws(t))) kept.push_back(line);
  }
  return join_lines(kept);
}

}  // namespace utils::paper_extract::header_meta
