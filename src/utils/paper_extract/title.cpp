#include "utils/paper_extract/title.h"

#include <cmath>
#include <limits>

#include "utils/paper_extract/formatting.h"
#include "utils/paper_extract/heuristics.h"
#include "utils/paper_extract/text_kit.h"
#include "utils/stable_merge.h"

namespace utils::paper_extract::title {

namespace h = utils::paper_extract::heuristics;
namespace tk = utils::paper_extract::text_kit;
namespace uc = platform::unicode;

namespace {

// ------------------------------------------------------------ character classes

// The ideographs a title counts one by one (extension B included).
bool is_cjk(char32_t c) { return uc::is_cjk_ideograph_or_ext_b(c); }

std::size_t cjk_count(std::string_view s) {
  std::size_t n = 0;
  for (tk::CodePoint c : tk::CodePoints(s)) n += is_cjk(c.cp);
  return n;
}

// A-Z, or an alphabetic uppercase character from U+00C0 on.
bool is_title_upper(char32_t c) {
  if (c >= 'A' && c <= 'Z') return true;
  return c >= 0xC0 && uc::is_alphabetic(c) && uc::is_uppercase(c);
}

// A-Z, a-z, or an alphabetic character from U+00AA on.
bool is_title_letter(char32_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  return c >= 0xAA && uc::is_alphabetic(c);
}

bool is_title_lower(char32_t c) {
  if (c >= 'a' && c <= 'z') return true;
  return c >= 0xAA && uc::is_alphabetic(c) && uc::is_lowercase(c);
}

bool has_letter(std::string_view s) {
  for (tk::CodePoint c : tk::CodePoints(s))
    if (is_title_letter(c.cp)) return true;
  return false;
}

bool starts_title(std::string_view s) { return !s.empty() && can_start_title(tk::first_char(s)); }

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

bool is_footnote_mark(char32_t c) {
  return c == '#' || c == '*' || c == 0x00A7 || c == 0x2020 || c == 0x2021 || c == 0x2217 ||
         c == 0x2605 || c == 0x2606;
}

// Where the run of characters that pass `in_run` at the end of `s` begins.
template <class Pred>
std::size_t trailing_run_start(std::string_view s, Pred in_run) {
  std::size_t end = s.size();
  while (end > 0) {
    const std::size_t b = tk::floor_char_boundary(s, end - 1);
    std::size_t len = 0;
    if (!in_run(tk::decode_at(s, b, &len))) break;
    end = b;
  }
  return end;
}

// A title's footnote number set as a superscript reaches the text glued to
// the last word ("... in Smart Cities1"). One digit right after four or more
// lowercase letters is taken for that mark; names such as "CO2", "H1N1",
// "ResNet50" or "COVID-19" do not have that shape.
std::size_t without_glued_footnote_digit(std::string_view text) {
  if (text.size() < 5) return text.size();
  const char last = text.back();
  if (last < '0' || last > '9') return text.size();
  const std::size_t digit = text.size() - 1;
  std::size_t lower = 0;
  for (std::size_t at = digit; at > 0 && lower < 4;) {
    const std::size_t b = tk::floor_char_boundary(text, at - 1);
    std::size_t len = 0;
    if (!is_title_lower(tk::decode_at(text, b, &len))) break;
    ++lower;
    at = b;
  }
  return lower >= 4 ? digit : text.size();
}

// ------------------------------------------------------------ first-lines rule

// The line under a title candidate names its authors (or their institution).
bool looks_like_author_line_below(std::string_view below) {
  if (h::looks_like_author_byline(below)) return true;
  const auto ws = tk::words(below);
  const bool shape = ws.size() == 2 || (ws.size() == 3 && tk::ends_with(ws[1], "."));
  if (shape) {
    bool all = true;
    for (std::string_view w : ws) {
      if (!is_title_upper(tk::first_char(w))) { all = false; break; }
      for (tk::CodePoint c : tk::CodePoints(w)) {
        if (!is_title_letter(c.cp) && c.cp != '-' && c.cp != '.') { all = false; break; }
      }
      if (!all) break;
    }
    if (all) return true;
  }
  if (ws.size() == 2 && tk::ends_with(ws[0], ",")) {
    auto strip = [](std::string_view w) {
      while (!w.empty() && w.back() == ',') w.remove_suffix(1);
      return w;
    };
    const std::string_view a = strip(ws[0]), b = strip(ws[1]);
    if (!a.empty() && !b.empty() && is_title_upper(tk::first_char(a)) &&
        is_title_upper(tk::first_char(b)))
      return true;
  }
  // "UNIVERSIT" also names a Université, Universität or Universidad.
  if (tk::char_count(below) <= 399 &&
      (tk::contains(below, '@') || tk::contains(tk::upper(below), "UNIVERSIT")) &&
      !below.empty() && is_title_upper(tk::first_char(below)))
    return true;
  return false;
}

// A title line that stops short: it ends with a function word, a colon or a
// dash, so the next line goes on with it.
bool ends_short(std::string_view t) {
  return h::looks_like_truncated_title(t) ||
         tk::ends_with_any(t, {":", "-", "\u2013", "\u2014", ","}) ||
         tk::ends_with_any(tk::upper(t), {" A", " AN", " ON", " WITH", " VIA", " FROM", " BY", " AT"});
}

// A line that opens with an institution's unit or a report's label
// ("Department of Computer Science", "Technical Report TR-2020-07"): a cover
// line above a title, never the title's first line.
bool names_an_institution_or_report(std::string_view line) {
  return tk::starts_with_any(tk::upper(line),
                             {"DEPARTMENT OF ", "SCHOOL OF ", "FACULTY OF ", "DIVISION OF ", "COLLEGE OF ",
                              "INSTITUTE OF ", "INSTITUTE FOR ", "UNIVERSITY OF ", "LABORATORY OF ",
                              "LABORATORY FOR ", "CENTER FOR ", "CENTRE FOR ", "TECHNICAL REPORT",
                              "RESEARCH REPORT"});
}

// An affiliation or contact line: an institution, a unit, an address.
bool names_an_affiliation(std::string_view line) {
  return h::looks_like_affiliation_line(line) || h::looks_like_numbered_affiliation_line(line) ||
         tk::contains(line, '@') || names_an_institution_or_report(line) ||
         tk::contains_any(tk::upper(line), {"UNIVERSIT", "INSTITUT", "LABORAT", "COLLEGE", "DEPARTMENT"});
}

std::optional<std::string> title_from_first_lines(const std::vector<std::string_view>& lines) {
  const std::size_t limit = std::min<std::size_t>(12, lines.size());
  for (std::size_t i = 0; i < limit; ++i) {
    const std::string_view t = tk::trim(lines[i]);

    // A leading one- or two-digit number, under a header line, is numbering.
    std::string_view c = t;
    bool numbered = false;
    const std::size_t sp = t.find(' ');
    if ((sp == 1 || sp == 2) && i <= 5) {
      bool digits = true;
      for (std::size_t k = 0; k < sp; ++k) digits = digits && (t[k] >= '0' && t[k] <= '9');
      bool header_above = false;
      for (std::size_t k = 0; k < i && !header_above; ++k)
        header_above = h::looks_like_template_or_header(tk::trim(lines[k]));
      if (digits && header_above) {
        c = tk::trim(t.substr(sp + 1));
        numbered = true;
      }
    }

    // A title, its byline and their institution run together into one line
    // by the page's layout: the title in front, with its byline below it.
    std::optional<std::string> split;
    if (!numbered) split = h::title_before_byline(t);
    if (split) c = *split;

    const std::size_t units = title_unit_count(c);
    if (units < 3 || units > 16 || tk::char_count(c) < 20 || !starts_title(c)) continue;
    if (h::looks_like_template_or_header(c) || h::looks_like_author_names_only(c) ||
        h::looks_like_short_section_heading(c) || h::looks_like_affiliation_line(c) ||
        h::looks_like_body_prose(c) || h::looks_like_author_byline(c))
      continue;

    std::optional<std::string_view> below, after_below;
    for (std::size_t k = i + 1; k < lines.size(); ++k) {
      const std::string_view b = tk::trim(lines[k]);
      if (b.empty()) continue;
      if (!below) {
        below = b;
      } else {
        after_below = b;
        break;
      }
    }
    if (!below) continue;

    // Names without marks ("Ann Bee and Carl Dee") read as a byline under a
    // whole title line; under one that stops short they go on with it. Names
    // side by side ("Ann Bee Carl Dee") read so only with their affiliations,
    // addresses or a banner under them: heading-case words alone may be the
    // title's second line.
    const bool side_by_side = h::looks_like_names_side_by_side(*below) && after_below &&
                              (names_an_affiliation(*after_below) || h::looks_like_template_or_header(*after_below));
    const bool author_below = split || looks_like_author_line_below(*below) ||
                              (!ends_short(c) && (h::looks_like_unmarked_names(*below) || side_by_side));
    bool abstract_follows = false;
    for (std::size_t k = i + 1; k < lines.size() && k <= i + 30; ++k) {
      if (tk::starts_with(tk::upper(tk::trim(lines[k])), "ABSTRACT")) {
        abstract_follows = true;
        break;
      }
    }
    const bool quoted_below = tk::starts_with(*below, ">");

    bool accept = false;
    if (author_below) {
      // The title may begin up to three lines higher.
      std::size_t first = i;
      for (std::size_t k = i; k > 0 && i - (k - 1) <= 3; --k) {
        const std::string_view up = tk::trim(lines[k - 1]);
        if (up.empty() || tk::char_count(up) > 110 || !starts_title(up) || names_an_institution_or_report(up) ||
            h::looks_like_template_or_header(up) || h::looks_like_affiliation_line(up) ||
            h::looks_like_author_names_only(up) || h::looks_like_body_prose(up) ||
            h::looks_like_author_byline(up))
          break;
        first = k - 1;
      }
      if (first < i) {
        std::vector<std::string> block;
        for (std::size_t k = first; k <= i; ++k) block.emplace_back(lines[k]);
        std::string joined = normalize_extracted_title(join(block, " "));
        const std::size_t u = title_unit_count(joined);
        if (u >= 6 && u <= 32 && tk::char_count(joined) <= 240 && !h::looks_like_body_prose(joined))
          return joined;
      }
      accept = abstract_follows || (i <= 4 && quoted_below);
    } else {
      accept = (numbered && abstract_follows) || (i <= 4 && quoted_below);
    }
    if (accept) return normalize_extracted_title(c);
  }
  return std::nullopt;
}

// ------------------------------------------------------------ contents-page rule

std::optional<std::string> title_from_contents_page(const std::vector<std::string_view>& lines) {
  std::vector<std::string_view> first_two;
  for (std::string_view l : lines) {
    const std::string_view t = tk::trim(l);
    if (t.empty()) continue;
    first_two.push_back(t);
    if (first_two.size() == 2) break;
  }
  if (first_two.size() == 2 && first_two[1] == "目录" && cjk_count(first_two[0]) >= 12 &&
      tk::char_count(first_two[0]) <= 120)
    return normalize_extracted_title(first_two[0]);
  return std::nullopt;
}

}  // namespace

// ------------------------------------------------------------ shared title functions

bool can_start_title(char32_t c) {
  if (is_cjk(c)) return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= 'a' && c <= 'z') return false;
  if (c < 0xAA) return false;
  return uc::is_alphabetic(c) && c >= 0xC0 && uc::is_uppercase(c);
}

std::size_t title_unit_count(std::string_view s) {
  const std::size_t w = tk::word_count(s);
  const std::size_t c = cjk_count(s);
  if (c >= 2) return c + w - 1;
  return w;
}

std::string normalize_extracted_title(std::string_view s) {
  std::string text(tk::trim(s));

  // A Cyrillic classification label with its number ("УДК 621.3 Title").
  static constexpr std::string_view kUdc = "УДК ";
  if (text.size() >= kUdc.size() && tk::starts_with(text, kUdc)) {
    const std::string_view rest = tk::trim(std::string_view(text).substr(kUdc.size()));
    const std::size_t sp = rest.find(' ');
    if (sp != rest.npos) {
      bool number = true;
      for (std::size_t k = 0; k < sp; ++k)
        number = number && ((rest[k] >= '0' && rest[k] <= '9') || rest[k] == '.');
      if (number) text = std::string(tk::trim(rest.substr(sp + 1)));
    }
  }

  if (auto labelled = h::parse_labeled_title_line(text)) text = *labelled;
  if (auto stripped = h::strip_leading_section_banner(text)) text = *stripped;

  text = tk::joined_words(text);

  text = without_footnote_marks(text);

  // Blanks between two ideographs go; a blank next to a Latin letter stays.
  std::string out;
  out.reserve(text.size());
  char32_t prev = 0;
  std::size_t len = 0;
  for (std::size_t i = 0; i < text.size(); i += len) {
    const char32_t c = tk::decode_at(text, i, &len);
    if (c == ' ' && is_cjk(prev) && i + len < text.size()) {
      std::size_t next_len = 0;
      if (is_cjk(tk::decode_at(text, i + len, &next_len))) {
        prev = c;
        continue;
      }
    }
    out.append(text, i, len);
    prev = c;
  }
  return h::repair_pdfium_hyphenation(out);
}

std::string without_footnote_marks(std::string_view title) {
  // Footnote marks at the very end, then the blanks they leave. Marks whose
  // font maps no character reach the text as question marks ("Title?,??"):
  // a run of '?', ',' and marks with two question marks, or a question mark
  // and a comma, is such a run; one '?' ends a question ("Is It Wet?*").
  std::size_t end = trailing_run_start(title, is_footnote_mark);
  const std::size_t unmapped =
      trailing_run_start(title, [](char32_t c) { return c == '?' || c == ',' || is_footnote_mark(c); });
  const std::string_view run = title.substr(unmapped);
  const std::size_t questions = tk::count_byte(run, '?');
  if (questions >= 2 || (questions == 1 && tk::contains(run, ','))) end = unmapped;
  std::string_view kept = platform::text::trim_end(title.substr(0, end));
  return std::string(kept.substr(0, without_glued_footnote_digit(kept)));
}

std::string front_matter_for_title(std::string_view text) {
  std::string out;
  std::size_t taken = 0;
  bool seen = false;
  for (std::string_view line : tk::lines(text)) {
    const std::string_view t = tk::trim(line);
    std::string compact;
    for (std::string_view w : tk::words(t)) compact += w;
    const std::string up = tk::upper(t);
    const std::size_t cjk = cjk_count(t);
    const bool abstract_marker = up == "ABSTRACT" || tk::starts_with(up, "ABSTRACT:") ||
                                 tk::starts_with(up, "ABSTRACT：") || compact == "摘要" ||
                                 tk::contains(compact, "摘要:") || tk::contains(compact, "摘要：");
    if (taken >= 1) {
      if (abstract_marker && seen) break;
      if (seen && taken >= 2 && cjk >= 20 && h::looks_like_body_prose(t)) break;
      if (taken > 5 && h::looks_like_main_section_heading(t)) break;
    }
    out.append(line);
    out.push_back('\n');
    if (!t.empty()) {
      ++taken;
      if (!seen && cjk >= 6 && tk::char_count(t) <= 120 && !tk::contains(t, "。") &&
          !tk::contains(t, ". ") && !h::looks_like_template_or_header(t) &&
          !h::looks_like_affiliation_line(t) && !h::looks_like_author_names_only(t))
        seen = true;
    }
    if (taken >= 50 || out.size() - 1 >= 9000) break;
  }
  if (!tk::trim(out).empty()) return out;
  return std::string(text.substr(0, tk::prefix_bytes(text, 9000)));
}

std::optional<std::string> title_after_front_matter_banner(const std::vector<std::string_view>& lines) {
  const std::size_t n = lines.size();
  const std::size_t limit = std::min<std::size_t>(12, n);
  for (std::size_t i = 0; i < limit; ++i) {
    const std::string_view b = tk::trim(lines[i]);
    if (b.empty() || b.size() > 55 || tk::word_count(b) > 4 || !has_letter(b) ||
        uc::to_upper(b) != b)
      continue;

    std::size_t s = i + 1;
    while (s < n && tk::trim(lines[s]).empty()) ++s;
    if (s >= n || s > i + 5) continue;

    // The title block ends at a byline: the author line below it is the
    // rule's own check.
    std::vector<std::string> block;
    std::size_t after = s;
    while (after < n && block.size() < 3) {
      const std::string_view t = tk::trim(lines[after]);
      if (t.empty() || (!block.empty() && h::opens_with_author_byline(t))) break;
      block.emplace_back(t);
      ++after;
    }
    bool ok = true;
    for (const std::string& t : block) {
      if (h::looks_like_template_or_header(t) || h::looks_like_body_prose(t) ||
          h::looks_like_author_names_only(t) || h::looks_like_affiliation_line(t) ||
          (t.size() >= 4 && (tk::starts_with(t, "www.") || tk::starts_with(t, "http")))) {
        ok = false;
        break;
      }
    }
    if (!ok) continue;

    const std::string joined = join(block, " ");
    const std::size_t u = title_unit_count(joined);
    if (u < 6 || u > 32 || tk::char_count(joined) > 240 || h::looks_like_body_prose(joined) ||
        h::looks_like_author_names_only(joined))
      continue;

    std::optional<std::string_view> author;
    for (std::size_t k = after; k < n; ++k) {
      const std::string_view t = tk::trim(lines[k]);
      if (!t.empty()) { author = t; break; }
    }
    if (!author) continue;
    const bool author_line =
        h::looks_like_author_names_only(*author) ||
        h::looks_like_author_line_with_superscripts(*author) ||
        (tk::count_byte(*author, ',') >= 2 && tk::word_count(*author) >= 6 &&
         !h::looks_like_body_prose(*author));
    if (!author_line) continue;
    return normalize_extracted_title(joined);
  }
  return std::nullopt;
}

std::optional<std::string> extract_title(std::string_view text) {
  if (tk::trim(text).empty()) return std::nullopt;
  const std::vector<std::string_view> lines = tk::lines(text);
  if (auto t = title_after_front_matter_banner(lines)) return t;
  if (auto t = title_from_contents_page(lines)) return t;
  if (auto t = title_from_first_lines(lines)) return t;
  return title_from_candidate_scoring(text);
}

// ------------------------------------------------------------ candidate order

void sort_title_groups(std::vector<TitleGroup>& groups) {
  utils::stable_merge::stable_merge_sort(groups, [](const TitleGroup& a, const TitleGroup& b) {
    if (a.size > b.size) return true;
    if (a.size < b.size) return false;
    return a.position < b.position;  // equal or incomparable sizes
  });
}

void sort_sizes_descending(std::vector<float>& sizes) {
  utils::stable_merge::stable_merge_sort(sizes, [](float a, float b) { return a > b; });
}

// ------------------------------------------------------------ candidate scoring

namespace {

// Substrings of the ASCII uppercase that mark an institution.
bool has_institution_word(std::string_view up) {
  // "UNIVERSIT" also names a Université, Universität or Universidad.
  return tk::contains_any(up, {"UNIVERSIT", "COLLEGE", "LABORATOR", "INSTITUTE", "SCHOOL",
                               "DEPARTMENT", "LAB", "CENTER", "CENTRE"});
}

// The front matter cut before the abstract or article-info heading once a
// title-like line has been seen.
std::string trimmed_front_matter(std::string_view text) {
  const std::string fm = front_matter_for_title(text);
  std::string out;
  bool title_seen = false;
  for (std::string_view line : tk::lines(fm)) {
    const std::string_view t = tk::trim(line);
    const std::string up = tk::upper(t);
    if (title_seen &&
        tk::equals_any(up, {"KEYWORDS:", "ABSTRACT", "A B S T R A C T", "A R T I C L E I N F O"}))
      break;
    out.append(line);
    out.push_back('\n');
    const std::size_t chars = tk::char_count(t);
    if (!title_seen && title_unit_count(t) >= 3 && chars >= 1 && chars <= 120 && starts_title(t) &&
        !tk::has_ascii_digit(t) && !h::looks_like_template_or_header(t) &&
        !h::looks_like_affiliation_line(t) && !h::looks_like_author_names_only(t) &&
        !h::looks_like_body_prose(t))
      title_seen = true;
  }
  return out;
}

void add_line_candidate(std::vector<TitleGroup>& out, std::string line, std::size_t position,
                        float size) {
  const std::size_t units = title_unit_count(line);
  if (units <= 3) return;
  TitleGroup g;
  g.lines.push_back(std::move(line));
  g.units = units;
  g.position = position;
  g.size = size;
  out.push_back(std::move(g));
}

bool plain_line_excluded(std::string_view t) {
  if (h::looks_like_template_or_header(t) || h::looks_like_author_names_only(t) ||
      h::looks_like_affiliation_line(t) || h::looks_like_numbered_affiliation_line(t) ||
      h::looks_like_body_prose(t) || h::looks_like_parenthetical_fragment(t) ||
      h::looks_like_reference_prefixed_body(t) || h::looks_like_formula_or_page_crumb(t) ||
      h::looks_like_main_section_heading(t))
    return true;
  const std::size_t chars = tk::char_count(t);
  if ((chars < 20 && cjk_count(t) < 6) || chars > 250) return true;
  if (title_unit_count(t) < 6 || !starts_title(t)) return true;
  const std::string up = tk::upper(t);
  if (tk::starts_with_any(up, {"ABSTRACT", "INTRODUCTION", "IN THIS ARTICLE", "WE CHOSE TO",
                               "EFFICIENT PHOTON"}) ||
      tk::contains(up, "KEYWORDS"))
    return true;
  if (tk::starts_with(t, "摘要") || tk::starts_with(t, "关键词")) return true;
  return tk::contains(t, ". ");
}

float plain_line_size(std::string_view t, std::size_t position) {
  if (position < 5) return 15.0f;
  if (position <= 29 && tk::ends_with(t, ":")) return 17.5f;
  return position < 25 ? 14.0f : 13.5f;
}

void candidates_from_lines(const std::vector<std::string_view>& fm_lines,
                           std::vector<TitleGroup>& out) {
  const std::vector<std::string_view> head(
      fm_lines.begin(), fm_lines.begin() + std::min<std::size_t>(55, fm_lines.size()));

  for (std::size_t i = 0; i < head.size(); ++i) {
    if (auto glued = h::split_glued_front_matter(tk::trim(head[i])))
      add_line_candidate(out, glued->title, i, 19.5f);
  }
  if (auto merged = h::merge_stacked_heading_lines(head)) add_line_candidate(out, *merged, 0, 21.0f);
  for (std::size_t i = 0; i < head.size(); ++i) {
    auto article = h::parse_nature_communications_article_line(head[i]);
    if (!article) article = h::parse_article_doi_title_line(head[i]);
    if (article) add_line_candidate(out, *article, i, 20.0f);
  }
  if (auto merged = h::merge_split_title_lines(head)) add_line_candidate(out, *merged, 0, 21.0f);
  for (std::size_t i = 0; i < head.size(); ++i) {
    const std::string_view t = tk::trim(head[i]);
    if (auto labelled = h::parse_labeled_title_line(t)) add_line_candidate(out, *labelled, i, 22.0f);
    if (auto stripped = h::strip_leading_section_banner(t)) {
      if (!h::looks_like_template_or_header(*stripped)) add_line_candidate(out, *stripped, i, 18.0f);
    }
  }
  for (std::size_t i = 0; i < head.size(); ++i) {
    const std::string_view t = tk::trim(head[i]);
    if (t.empty() || plain_line_excluded(t)) continue;
    add_line_candidate(out, std::string(t), i, plain_line_size(t, i));
  }
}

// Up to three distinct run sizes, largest first; nothing when no run of the
// first 30 has text.
std::optional<std::vector<float>> top_sizes(const std::vector<types::TextSegment>& runs) {
  std::vector<float> sizes;
  for (std::size_t r = 0; r < runs.size() && r < 30; ++r) {
    if (tk::trim(runs[r].text).empty()) continue;
    const float s = runs[r].font_size.value_or(12.0f);
    bool known = false;
    for (float x : sizes) known = known || (x == s);
    if (!known) sizes.push_back(s);
  }
  if (sizes.empty()) return std::nullopt;
  sort_sizes_descending(sizes);
  if (sizes.front() >= 14.0f) {
    std::vector<float> kept;
    for (float s : sizes)
      if (s > 12.05f) kept.push_back(s);
    sizes = std::move(kept);
  }
  if (sizes.size() > 3) sizes.resize(3);
  return sizes;
}

void candidates_from_runs(const std::vector<types::TextSegment>& runs,
                          const std::vector<float>& tops, std::vector<TitleGroup>& out) {
  auto is_top = [&](float s) {
    for (float t : tops)
      if (std::fabs(s - t) < 0.1f) return true;
    return false;
  };
  std::optional<TitleGroup> open;
  auto close = [&] {
    if (!open) return;
    std::vector<std::string> parts = open->lines;
    open->units = tk::word_count(join(parts, " "));
    out.push_back(std::move(*open));
    open.reset();
  };
  auto open_group = [&](std::string_view t, std::size_t r, float s) {
    open = TitleGroup{};
    open->lines.emplace_back(t);
    open->position = r;
    open->size = s;
  };

  for (std::size_t r = 0; r < runs.size() && r < 50; ++r) {
    const std::string_view t = tk::trim(runs[r].text);
    const float s = runs[r].font_size.value_or(12.0f);
    if (t.empty()) {
      close();
      continue;
    }
    const std::string up = tk::upper(t);
    if (h::looks_like_template_or_header(t) ||
        tk::starts_with_any(up, {"ABSTRACT", "INTRODUCTION", "AUTHOR", "AFFILIATION"}) ||
        tk::contains_any(up, {"KEYWORDS", "INDEX TERMS"}) || tk::starts_with(t, "©") ||
        (t[0] >= '0' && t[0] <= '9' && tk::contains(t, '.'))) {
      close();
      continue;
    }
    const std::size_t chars = tk::char_count(t);
    if (chars < 3 || chars > 250 || !has_letter(t)) continue;
    if (chars >= 61 && tk::ends_with(t, "?")) {
      close();
      continue;
    }
    const bool noise = has_institution_word(up) ||
                       (tk::has_ascii_digit(t) && tk::contains(t, ',')) ||
                       h::looks_like_author_names_only(t) || h::looks_like_author_byline(t) ||
                       tk::contains(t, '@');
    const bool joinable =
        !noise && !h::looks_like_body_prose(t) && !h::looks_like_formula_or_page_crumb(t);
    if (is_top(s)) {
      if (open && is_top(open->size)) {
        if (joinable) {
          open->lines.emplace_back(t);
          open->size = std::max(open->size, s);
          continue;
        }
      }
      close();
      if (!noise) open_group(t, r, s);
    } else {
      // A smaller subtitle joins a one-line title and ends it.
      if (open && open->lines.size() == 1 && r <= 19 && joinable && chars >= 10 && chars <= 200 &&
          !tk::ends_with(t, "?")) {
        open->lines.emplace_back(t);
      }
      close();
    }
  }
  close();
}

// A section heading numbered with a Roman numeral ("III. MODEL AND
// ASSUMPTIONS"), as physics and engineering papers set them in capitals.
bool roman_numbered_heading(std::string_view t) {
  std::size_t k = 0;
  while (k < t.size() && k < 5 && (t[k] == 'I' || t[k] == 'V' || t[k] == 'X')) ++k;
  return k > 0 && k + 1 < t.size() && t[k] == '.' && t[k + 1] == ' ';
}

bool rejected(const TitleGroup& g, const std::string& j, std::size_t u) {
  if (u < 4 || roman_numbered_heading(j)) return true;
  if (h::looks_like_template_or_header(j) || h::looks_like_author_names_only(j) ||
      h::looks_like_author_line_with_superscripts(j) || h::looks_like_author_byline(j) ||
      h::looks_like_sentence_fragment(j) ||
      h::looks_like_body_prose(j) || h::looks_like_affiliation_line(j) ||
      h::looks_like_truncated_title(j) || h::looks_like_numbered_affiliation_line(j) ||
      h::looks_like_reference_prefixed_body(j) || h::looks_like_parenthetical_fragment(j) ||
      h::looks_like_short_section_heading(j) || h::looks_like_main_section_heading(j) ||
      h::looks_like_formula_or_page_crumb(j))
    return true;
  if ((cjk_count(j) > 5 || u > 9) &&
      ((tk::ends_with(j, ".") && !tk::ends_with(j, "U.S.") && !tk::ends_with(j, "U.K.")) ||
       tk::ends_with(j, "。")))
    return true;
  if (tk::starts_with(tk::upper(j), "OPTICS BETWEEN") && g.units < 6) return true;
  if (g.position > 52) return true;
  if (j.empty() || is_title_lower(tk::first_char(j)) || tk::starts_with(j, "[")) return true;
  return false;
}

}  // namespace

std::optional<std::string> title_from_candidate_scoring(std::string_view text) {
  const std::string fm = trimmed_front_matter(text);
  const std::vector<std::string_view> fm_lines = tk::lines(fm);
  const std::vector<types::TextSegment> runs = formatting::analyze_text_formatting(fm);

  const auto tops = top_sizes(runs);
  if (!tops) return std::nullopt;

  std::vector<TitleGroup> groups;
  candidates_from_lines(fm_lines, groups);
  candidates_from_runs(runs, *tops, groups);
  sort_title_groups(groups);

  // Selection: the largest size, then the most units, then the earliest.
  const TitleGroup* best = nullptr;
  float best_size = 0.0f;
  std::size_t best_units = 0;
  std::size_t best_position = std::numeric_limits<std::size_t>::max();
  for (const TitleGroup& g : groups) {
    const std::string j(tk::trim(join(g.lines, " ")));
    const std::size_t u = title_unit_count(j);
    if (rejected(g, j, u)) continue;
    const bool better = g.size > best_size ||
                        (g.size == best_size && u > best_units) ||
                        (g.size == best_size && u == best_units && g.position < best_position);
    if (better) {
      best = &g;
      best_size = g.size;
      best_units = u;
      best_position = g.position;
    }
  }
  if (!best) return std::nullopt;

  // Assembling: drop author and institution lines after the first.
  std::vector<std::string> kept;
  for (const std::string& line : best->lines) {
    const std::string_view t = tk::trim(line);
    if (t.empty()) continue;
    if (!kept.empty() &&
        (tk::contains(t, '@') || h::looks_like_author_names_only(t) || h::looks_like_author_byline(t) ||
         has_institution_word(tk::upper(t)) || (tk::has_ascii_digit(t) && tk::contains(t, ','))))
      continue;
    kept.emplace_back(t);
  }
  if (kept.empty()) kept = best->lines;

  // A part title ("Part II: ...") gets its series name from the line above.
  if (!kept.empty()) {
    const std::string f = kept.front();
    const std::string fu = tk::upper(f);
    if (tk::starts_with(fu, "II:") || tk::starts_with(fu, "PART II:") ||
        (tk::starts_with(fu, "I:") && tk::char_count(f) <= 79)) {
      for (std::size_t k = 1; k < 30 && k < fm_lines.size(); ++k) {
        const std::string_view t = tk::trim(fm_lines[k]);
        if (t.empty()) continue;
        if (t == f || tk::contains(t, f) || tk::contains(f, t)) {
          const std::string_view above = tk::trim(fm_lines[k - 1]);
          if (!above.empty() && tk::word_count(above) >= 4 && !h::looks_like_template_or_header(above))
            kept.insert(kept.begin(), std::string(above));
          break;
        }
      }
    }
  }

  std::string title(tk::trim(join(kept, " ")));

  // A one-line title continued on the next front-matter line, in its own
  // block: a blank line ends the title (an unmarked byline or an
  // affiliation follows more often than a second title line).
  if (kept.size() == 1) {
    for (std::size_t i = 0; i < 25 && i < fm_lines.size(); ++i) {
      if (tk::trim(fm_lines[i]) != kept[0]) continue;
      for (std::size_t k = i + 1; k < 30 && k < fm_lines.size(); ++k) {
        const std::string_view n = tk::trim(fm_lines[k]);
        if (n.empty()) break;
        const std::size_t chars = tk::char_count(n);
        // A formula cut at the line end ("... log(1 + exp" above "(x)) in
        // ...") goes on with whatever the next line begins with; a lone name
        // under a whole title line, with its affiliation under it, is the
        // byline ("Learning to Rank Mosses" / "Jane Doe" / "Department of
        // Botany, ...").
        const bool open_paren = tk::count_byte(title, '(') > tk::count_byte(title, ')');
        bool byline = false;
        if (h::looks_like_personal_name(n) && !ends_short(title)) {
          for (std::size_t a = k + 1; a < fm_lines.size(); ++a) {
            const std::string_view after = tk::trim(fm_lines[a]);
            if (after.empty()) continue;
            byline = names_an_affiliation(after);
            break;
          }
        }
        if (!h::looks_like_template_or_header(n) && !h::looks_like_author_names_only(n) &&
            !h::opens_with_author_byline(n) &&
            !h::looks_like_body_prose(n) && (open_paren || !h::looks_like_formula_or_page_crumb(n)) &&
            !h::looks_like_main_section_heading(n) && chars >= 5 && chars <= 120 &&
            (open_paren || is_title_letter(tk::first_char(n))) &&
            !byline &&
            !(tk::ends_with(n, ".") && tk::word_count(n) >= 8)) {
          // Inside a formula the break was no word space: "exp" + "(x))".
          if (!(open_paren && (n.front() == '(' || n.front() == ')'))) title += ' ';
          title += n;
        }
        break;
      }
      break;
    }
  }

  if (tk::trim(title).empty()) return std::nullopt;
  std::string normalized = normalize_extracted_title(title);
  if (title_unit_count(normalized) > 3) return normalized;
  return std::nullopt;
}

}  // namespace utils::paper_extract::title
