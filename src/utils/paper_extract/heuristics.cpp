#include "utils/paper_extract/heuristics.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/regex.h"
#include "utils/paper_extract/hosts.h"
#include "utils/paper_extract/text_kit.h"

namespace utils::paper_extract::heuristics {

using namespace text_kit;
namespace unicode = platform::unicode;

namespace {

constexpr char32_t kSection = 0x00A7;  // §
constexpr char32_t kDagger = 0x2020;   // †
constexpr char32_t kDoubleDagger = 0x2021;  // ‡

bool is_marker(char32_t c) {
  return c == '#' || c == '*' || c == kSection || c == kDagger || c == kDoubleDagger;
}

std::size_t marker_count(std::string_view s) {
  std::size_t n = 0;
  for (CodePoint c : CodePoints(s)) n += is_marker(c.cp);
  return n;
}

template <class Pred>
bool all_chars(std::string_view s, Pred pred) {
  for (CodePoint c : CodePoints(s))
    if (!pred(c.cp)) return false;
  return true;
}

template <class Pred>
bool any_char(std::string_view s, Pred pred) {
  for (CodePoint c : CodePoints(s))
    if (pred(c.cp)) return true;
  return false;
}

// ',' appears within the first `n` characters of `s`.
bool comma_in_first_chars(std::string_view s, std::size_t n) {
  return contains(s.substr(0, prefix_bytes(s, n)), ',');
}

// Keyword positions in an upper form are valid in the text, so "the text after
// the keyword" is a plain cut.
std::string_view after(std::string_view s, std::size_t pos) { return s.substr(std::min(pos, s.size())); }


// Every word of four letters or more begins with a capital: how journal and
// proceedings names are set ("Journal of Applied Thermal Science"), unlike
// sentences.
bool heading_case(std::string_view t) {
  for (std::string_view w : words(t)) {
    std::size_t letters = 0;
    for (CodePoint c : CodePoints(w)) letters += is_letter(c.cp);
    if (letters >= 4 && !is_upper_letter(first_char(trim_chars(w, U"([\"'\u201c\u2018")))) return false;
  }
  return true;
}

bool is_month_word(std::string_view w) {
  const std::string u = upper(trim_chars(w, U".,"));
  return equals_any(u, {"JANUARY", "FEBRUARY", "MARCH", "APRIL", "MAY", "JUNE", "JULY", "AUGUST", "SEPTEMBER",
                        "OCTOBER", "NOVEMBER", "DECEMBER", "JAN", "FEB", "MAR", "APR", "JUN", "JUL", "AUG", "SEP",
                        "SEPT", "OCT", "NOV", "DEC"});
}

// A year of four digits from 1900 to 2099, with a comma or a dot after it.
bool is_year_word(std::string_view w) {
  const std::string_view y = trim_chars(w, U".,;");
  return y.size() == 4 && ascii_digit_count(y) == 4 && (starts_with(y, "19") || starts_with(y, "20"));
}

// A date alone on its line: "February 18, 2021", "18 February 2021", "March 2021".
bool is_date_line(std::string_view t) {
  const auto ws = words(t);
  if (ws.size() < 2 || ws.size() > 4) return false;
  std::size_t months = 0, years = 0;
  for (std::string_view w : ws) {
    if (is_month_word(w)) {
      ++months;
    } else if (is_year_word(w)) {
      ++years;
    } else {
      // A day: one or two digits, an ordinal suffix, a comma.
      std::string_view d = trim_chars(w, U",.");
      const std::string lower_d = lower(d);
      for (std::string_view suffix : {"st", "nd", "rd", "th"})
        if (ends_with(lower_d, suffix)) d.remove_suffix(2);
      if (d.empty() || d.size() > 2 || ascii_digit_count(d) != d.size()) return false;
    }
  }
  return months == 1 && years == 1;
}

// The banners publications print around a paper's title: a class's draft
// stamp ("Draft version March 3, 2022"), the name of a journal or of
// proceedings alone or with its volume and pages ("Journal of Applied
// Thermal Science", "Proceedings of the Workshop on Learning 4:1–12, 2019"),
// dates of publication ("Advance Access Publication Date: 2 May 2021",
// "February 18, 2021") and editorial labels ("Editors: ...").
bool is_publication_banner(std::string_view t, const std::string& u) {
  if (starts_with_any(u, {"DRAFT VERSION ", "PREPRINT TYPESET USING ", "EDITORS:", "EDITOR:", "COMMUNICATED BY ",
                          "HANDLING EDITOR", "ACADEMIC EDITOR", "EDITED BY "}))
    return true;
  const std::size_t w = word_count(t);
  if (starts_with(u, "DRAFT") && w <= 8 && any_char(t, is_digit)) {
    for (std::string_view x : words(t))
      if (is_year_word(x)) return true;
  }
  // Dates of publication, capitalised at the line's start and carrying a
  // number; prose that goes on in lower case ("received 5 doses") stays.
  if (is_upper_letter(first_char(t)) && has_ascii_digit(t) && w <= 20 &&
      starts_with_any(u, {"ADVANCE ACCESS", "PUBLISHED ONLINE", "FIRST PUBLISHED", "AVAILABLE ONLINE",
                          "PUBLICATION DATE", "DATE OF PUBLICATION", "ONLINE PUBLICATION", "PUBLISHED:",
                          "PUBLISHED ", "RECEIVED ", "REVISED ", "ACCEPTED "}))
    return true;
  if (is_date_line(t)) return true;
  // A publication's name, after its logo's letters when it has one ("JSS
  // Journal of Statistical Software"): a paper's title never opens with
  // these words.
  // A meeting's name is set so too, after "The" and its number ("The 38th
  // International Conference on ...", "Workshop on Learning Theory").
  std::string_view name = u;
  const auto ws = words(t);
  std::size_t skip = 0;
  if (ws.size() >= 2 && ws[0].size() <= 6 && all_chars(ws[0], is_upper_letter)) skip = 1;
  if (skip < ws.size() && upper(ws[skip]) == "THE") ++skip;
  if (skip < ws.size()) {
    const std::string ordinal = upper(ws[skip]);
    if (!ordinal.empty() && is_digit(static_cast<unsigned char>(ordinal[0])) &&
        ends_with_any(ordinal, {"ST", "ND", "RD", "TH"}))
      ++skip;
  }
  if (skip > 0 && skip < ws.size()) name = std::string_view(u).substr(static_cast<std::size_t>(ws[skip].data() - t.data()));
  if (w <= 14 && !contains(t, ". ") && (heading_case(t) || has_ascii_digit(t)) &&
      starts_with_any(name, {"JOURNAL OF ", "JOURNAL FOR ", "INTERNATIONAL JOURNAL OF ", "ANNALS OF ",
                             "PROCEEDINGS OF ", "IN PROCEEDINGS OF ", "TRANSACTIONS ON ", "ACM TRANSACTIONS ON ",
                             "BULLETIN OF THE ", "WORKSHOP ON ", "INTERNATIONAL WORKSHOP ON ", "CONFERENCE ON ",
                             "INTERNATIONAL CONFERENCE ON ", "SYMPOSIUM ON ", "INTERNATIONAL SYMPOSIUM ON "}))
    return true;
  return false;
}
}  // namespace

// ============================================================ line classifiers

bool looks_like_template_or_header(std::string_view line) {
  const std::string_view t = trim(line);
  if (t.empty()) return true;
  const std::size_t n = t.size();
  const std::string u = upper(t);

  // 1. Whole lines.
  if (equals_any(t, {"研究论文", "学术论文", "原创研究", "综述论文"})) return true;
  if (equals_any(u, {"A R T I C L E I N F O", "REVIEW", "ARTICLE", "ARTICLES", "RESEARCH ARTICLE",
                     "RESEARCH ARTICLES", "ACCEPTED ARTICLE",
                     // The article-type banners journals print above a title.
                     "ORIGINAL PAPER", "ORIGINAL ARTICLE", "ORIGINAL RESEARCH", "RESEARCH PAPER",
                     "REVIEW ARTICLE", "REVIEW PAPER", "SHORT COMMUNICATION", "BRIEF COMMUNICATION",
                     "FULL PAPER", "FULL LENGTH ARTICLE", "TECHNICAL NOTE", "CASE REPORT", "MINI REVIEW",
                     "A PREPRINT", "PREPRINT", "OPEN ACCESS"}))
    return true;

  // 2. Prefixes, some only for short lines.
  if (starts_with_any(u, {"IEEE TRANSACTIONS ON ", "SEE DISCUSSIONS, STATS, AND AUTHOR PROFILES",
                          "CONTENTS LISTS AVAILABLE AT ", "JOURNAL HOMEPAGE:",
                          "PREPARED FOR SUBMISSION TO ", "TYPESET USING ", "©ESO ",
                          "SCIPOST PHYSICS PROCEEDINGS SUBMISSION", "FERMILAB-PUB-", "RECEIVED:",
                          "ACCEPTED:", "HOW TO CITE:", "CITE THIS:", "CITE THIS ARTICLE AS:",
                          "NATURE PHOTONICS", "NATURE CHEMISTRY", "NATURE NANOTECHNOLOGY",
                          "NATURE |", "NATURE  |", "WE ARE PROVIDING AN UNEDITED VERSION",
                          "IF THIS PAPER IS PUBLISHING UNDER A TRANSPARENT PEER REVIEW",
                          "ACCEPTED ARTICLE ", "■ INTRODUCTION", "■ RESULTS", "■ EXPERIMENTAL",
                          "NEWS AND VIEWS", "CHECK FOR UPDATES"}))
    return true;
  if (n <= 79 && starts_with_any(u, {"HTTP://", "HTTPS://", "ARXIV:"})) return true;
  if (n < 50 && starts_with(u, "ARTICLE IN PRESS")) return true;
  if (n < 120 && starts_with_any(u, {"DOI:", "WRITING IN NATURE "})) return true;
  if (n < 200 && starts_with(u, "TUTORIAL REVIEW ")) return true;
  if (n < 60 && starts_with(u, "ANGEWANDTE CHEMIE")) return true;
  if (is_publication_banner(t, u)) return true;

  // 3. Fragments anywhere.
  if (contains_any(u, {"MANUSCRIPT NO.", "(WILL BE INSERTED BY THE EDITOR)", "THIS JOURNAL IS ©",
                       "REVIEW REPORTS WILL PUBLISH WITH THE FINAL ARTICLE",
                       "GESELLSCHAFT DEUTSCHER CHEMIKER", hosts::JOURNAL_HOST_UPPER,
                       "THIS MANUSCRIPT HAS BEEN ACCEPTED", "NEWS & VIEWS"}))
    return true;
  if (n <= 79 && contains(u, "WWW.")) return true;
  if (n < 120) {
    if (contains(u, hosts::DOI_HOST_UPPER)) return true;
    if (contains(u, std::string("HTTPS://").append(hosts::DOI_HOST_FIRST_LABEL_UPPER))) return true;
  }

  // 4. Company lines.
  if (n < 120 && (contains_any(u, {" INC ", " LTD ", " FIRST SOLAR ", " SOLAR INC"}) ||
                  ends_with_any(u, {" INC", " LTD", " CORP"})))
    return true;

  // 5. Combined rules.
  const std::size_t digits = ascii_digit_count(t);
  const std::size_t commas = count_byte(t, ',');
  if (starts_with(u, "PUBLISHED AS A ") && contains_any(u, {" PAPER ", " ARTICLE "})) return true;
  if (contains(u, "DOI:") && digits >= 8) return true;
  if (contains(u, "ASTRONOMY") && contains(u, "ASTROPHYSICS") && contains(u, "MANUSCRIPT"))
    return true;
  if (starts_with(u, "JOURNAL OF ") && contains(u, "MANUSCRIPT")) return true;
  if (contains(u, "RECEIVED:") && contains(u, "ACCEPTED:")) return true;
  if (starts_with(u, "©") && contains(u, "SOCIETY")) return true;
  if (starts_with(u, "NATURE ") && contains_any(u, {"VOLUME", " VOL ", "|"})) return true;
  if (starts_with(u, "SCIENCE ") && (contains_any(u, {"ARTICLE", "RESEARCH"}) || digits >= 4))
    return true;
  if (contains(u, " ET AL., ") && contains_any(u, {"SCI. ADV.", "SCI ADV", "NAT. COMMUN."}))
    return true;
  if (contains(u, "NATURE COMMUNICATIONS") && contains(u, "ARTICLE IN PRESS")) return true;
  if (contains(u, "NATURE MATERIALS") && contains(u, "DOI:")) return true;
  if (starts_with(u, "COMMUNICATION ") && (contains(u, " ET AL") || commas >= 2)) return true;
  if (starts_with(u, "SEE ") && contains(u, " ET AL")) return true;
  if (contains(u, " ET AL.") &&
      (comma_in_first_chars(t, 25) ||
       contains_any(u, {"NAT COMMUN", "CITE THIS ARTICLE", hosts::DOI_HOST_UPPER})))
    return true;
  if (ends_with(u, " ARCHIVE") && word_count(t) <= 6) return true;

  // 6. Line shapes.
  if (looks_like_numbered_affiliation_line(t)) return true;
  if (n <= 69 && contains(t, '*') && contains(u, " AND ")) return true;
  if (commas >= 4 && n < 220) return true;
  if (n < 100 && contains(u, " & ") &&
      (digits > 0 || (commas >= 1 && word_count(t) <= 12)))
    return true;
  if (n < 50 && commas >= 1 && count_byte(t, '.') >= 2) {
    const std::size_t w = word_count(t);
    if (w >= 2 && w <= 8) return true;
  }
  return false;
}

bool has_author_affiliation_markers(std::string_view line) {
  // Byte search: '#', '*', '§' (C2 A7), '†' (E2 80 A0), '‡' (E2 80 A1). Called
  // for every line of every chunk that gets formatted runs.
  const std::size_t n = line.size();
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char b = static_cast<unsigned char>(line[i]);
    if (b == '#' || b == '*') return true;
    if (b == 0xC2 && i + 1 < n && static_cast<unsigned char>(line[i + 1]) == 0xA7) return true;
    if (b == 0xE2 && i + 2 < n && static_cast<unsigned char>(line[i + 1]) == 0x80) {
      const unsigned char c = static_cast<unsigned char>(line[i + 2]);
      if (c == 0xA0 || c == 0xA1) return true;
    }
  }
  return false;
}

bool looks_like_author_names_only(std::string_view line) {
  // U+2217 (asterisk operator) stands in for '*' in some text layers; it
  // separates like a blank.
  const std::string s = platform::text::replace_all(line, "\u2217", " ");
  const std::string_view t = trim(s);
  const std::size_t n = t.size();
  const std::string u = upper(t);

  // Five words "First Last and First Last." with a closing dot.
  if (!t.empty() && t.back() == '.') {
    std::string_view stripped = t;
    while (!stripped.empty() && stripped.back() == '.') stripped.remove_suffix(1);
    const auto w = words(stripped);
    if (w.size() == 5 && platform::text::equals_ignore_ascii_case(w[2], "and")) {
      auto name_like = [](std::string_view word) {
        return is_upper_letter(first_char(word)) &&
               all_chars(word, [](char32_t c) { return is_letter(c) || c == '\'' || c == '-'; });
      };
      if (name_like(w[0]) && name_like(w[1]) && name_like(w[3]) && name_like(w[4])) return true;
    }
  }

  // Chinese names separated by commas: 2 to 10 names of 2 to 4 ideographs.
  const bool has_comma = contains(t, ',') || contains(t, "，");
  if (char_count(t) <= 60 && has_comma) {
    std::vector<std::string> pieces;
    std::string current;
    auto flush = [&] {
      const std::string_view p = trim(current);
      if (!p.empty()) pieces.emplace_back(p);
      current.clear();
    };
    for (CodePoint c : CodePoints(t)) {
      if (c.cp == ',' || c.cp == 0xFF0C) flush();
      else current.append(t.substr(c.offset, c.len));
    }
    flush();
    if (pieces.size() >= 2 && pieces.size() <= 10) {
      const bool all_names = std::all_of(pieces.begin(), pieces.end(), [](const std::string& p) {
        std::size_t count = 0;
        for (CodePoint c : CodePoints(p)) {
          if (is_space(c.cp)) continue;
          if (!unicode::is_cjk_ideograph(c.cp)) return false;
          ++count;
        }
        return count >= 2 && count <= 4;
      });
      if (all_names) return true;
    }
  }

  if (contains(t, '@')) return true;

  if (has_author_affiliation_markers(t) && n < 120 &&
      (has_comma || contains(u, " AND ") || marker_count(t) >= 2))
    return true;

  if (n < 100) {
    if (contains(t, " +,") || ends_with(t, "+")) return true;

    const std::size_t wc = word_count(t);
    if (n <= 89 && ends_with(t, ",") && wc >= 2 && wc <= 12) {
      std::size_t capitalised = 0;
      for (std::string_view w : words(t)) {
        const std::string_view core = trim_chars(w, U"#*,\u2020\u2021");
        if (core.empty() || !is_upper_letter(first_char(core))) continue;
        std::size_t letters = 0;
        for (CodePoint c : CodePoints(core)) letters += is_letter(c.cp);
        if (letters >= 2) ++capitalised;
      }
      if (capitalised >= 2) return true;
    }

    if (n < 80) {
      std::vector<std::string_view> pieces;
      std::size_t start = 0;
      while (start <= t.size()) {
        std::size_t comma = t.find(',', start);
        if (comma == t.npos) comma = t.size();
        const std::string_view p = trim(t.substr(start, comma - start));
        if (!p.empty()) pieces.push_back(p);
        start = comma + 1;
      }
      if (pieces.size() >= 2 && pieces.size() <= 6) {
        const bool all_names = std::all_of(pieces.begin(), pieces.end(), [](std::string_view p) {
          const auto pw = words(p);
          if (pw.empty() || pw.size() > 3) return false;
          for (std::string_view w : pw) {
            const std::string_view core = trim_chars(w, U"#*+\u2020");
            if (core.empty() || core.size() > 18) return false;
            if (!is_upper_letter(first_char(core))) return false;
            if (!all_chars(core, [](char32_t c) {
                  return is_letter(c) || c == '-' || c == '.' || c == '\'';
                }))
              return false;
          }
          return true;
        });
        if (all_names) return true;
      }
    }
  }

  if (n < 80 && count_byte(t, ',') >= 2 && contains(u, " AND ") && word_count(t) >= 3) {
    // White space is not part of any word, so testing every non-space
    // character is testing every character of every word.
    if (all_chars(t, [](char32_t c) {
          return is_space(c) || is_letter(c) || c == ',' || c == '.' || c == '&';
        }))
      return true;
  }
  return false;
}

// The longest run of ASCII digits in `s`.
std::size_t longest_digit_run(std::string_view s) {
  std::size_t best = 0, run = 0;
  for (char c : s) {
    run = is_digit(static_cast<unsigned char>(c)) ? run + 1 : 0;
    best = std::max(best, run);
  }
  return best;
}

bool looks_like_affiliation_line(std::string_view line) {
  const std::string_view t = trim(line);
  const std::size_t n = t.size();
  if (n == 0 || n > 200) return false;
  const std::string u = upper(t);
  const std::size_t commas = count_byte(t, ',');

  if (contains_any(u, {"UNIVERSITY", "INSTITUTE"}) && (contains(u, "LABORATORY") || commas >= 2))
    return true;
  if (u == "CHINESE ACADEMY OF SCIENCES") return true;
  if (n >= 11 && starts_with(u, "CENTER FOR ") && contains(u, "INSTITUTE OF ")) return true;
  if (n < 120 && contains(u, "NATIONAL INSTITUTE FOR")) return true;
  if (n < 80 && contains(u, "ACADEMY OF SCIENCES") && !contains(t, ':')) return true;
  if (n < 120 && contains(u, "INSTITUTE OF") && (ends_with(t, ".") || contains(u, "UNIVERSITY")))
    return true;

  // A unit and its university, or a university and its postal code, set as a
  // heading-case line ("Computer Science Division University of California
  // Berkeley, CA 94720"). Prose that mentions university departments has
  // lower-case words and stays prose.
  if ((contains(u, "UNIVERSIT") || contains(u, "INSTITUT")) &&
      (contains_any(u, {"DEPARTMENT", "DIVISION", "SCHOOL OF", "FACULTY OF", "COLLEGE OF"}) ||
       longest_digit_run(t) >= 4)) {
    bool heading_case = true;
    for (std::string_view w : words(t))
      heading_case = heading_case && (char_count(w) < 4 || !is_lower_letter(first_char(w)));
    if (heading_case) return true;
  }

  // A country as the last comma-separated part: "..., Oxford, UK."
  if (ends_with(t, ".")) {
    const std::size_t comma = t.rfind(',');
    const std::string_view c = trim(comma == t.npos ? t : t.substr(comma + 1));
    if (c.size() >= 3 && c.size() <= 30 && word_count(c) <= 3 &&
        all_chars(c, [](char32_t ch) { return is_letter(ch) || ch == ' ' || ch == '.'; })) {
      const std::string lc = lower(c);
      if (equals_any(lc, {"uk.", "usa.", "japan.", "china.", "korea.", "india.", "france.",
                          "canada.", "taiwan.", "germany.", "australia.", "singapore."}))
        return true;
      if (lc.size() >= 10 && ends_with(lc, " republic.")) return true;
    }
  }
  return false;
}

bool looks_like_numbered_affiliation_line(std::string_view line) {
  const std::string_view t = trim(line);
  const std::size_t n = t.size();
  if (n < 12 || n > 400) return false;
  if (!is_digit(static_cast<unsigned char>(t[0]))) return false;
  // The first character is an ASCII digit, so the second starts at byte 1.
  std::size_t len;
  if (!is_letter(decode_at(t, 1, &len))) return false;
  const std::string u = upper(t);
  return contains_any(u, {"UNIVERSITY", "INSTITUTE", "LABORATOR", "DEPARTMENT", "COLLEGE", "SCHOOL",
                          "FACULTY", "CENTER", "CENTRE", "ACADEMY OF SCIENCES", "USA.", "CHINA.",
                          "KOREA.", "BERKELEY", "E-MAIL", "CONTRIBUTED EQUALLY"});
}

bool looks_like_author_line_with_superscripts(std::string_view line) {
  const std::string_view t = trim(line);
  const std::size_t n = t.size();
  if (n < 20 || n > 200) return false;
  const auto w = words(t);
  if (w.size() < 4) return false;
  std::size_t marked = 0, bare_numbers = 0;
  for (std::string_view word : w) {
    const std::string_view core = trim_chars(word, U"*,.\u2020\u2021");
    if (core.empty()) continue;
    if (is_digit(static_cast<unsigned char>(core.front())) ||
        is_digit(static_cast<unsigned char>(core.back())))
      ++marked;
    if (core.size() <= 2 && ascii_digit_count(core) == core.size()) ++bare_numbers;
  }
  return marked >= 2 || (w.size() <= 8 && n < 90 && bare_numbers >= 1);
}

namespace {

// A word that opens an institution's name ("Université de Nantes",
// "University of Leeds", "Institute for ...").
bool opens_institution(std::string_view word) {
  const std::string u = upper(word);
  return starts_with_any(u, {"UNIVERSIT", "INSTITUT", "LABORAT", "COLLEGE", "ECOLE", "\u00c9COLE", "\u00e9COLE",
                             "SCHOOL", "DEPARTMENT", "D\u00e9PARTEMENT", "FACULTY", "HOSPITAL", "CENTER", "CENTRE",
                             "ACADEMY"});
}

// Names set on one line with their institutions, as author rows read across
// ("Ann Bee Université de Nantes Carl Dee Université de Lille"): names, then
// an institution's name. An English institution word goes on with "of" or
// its like ("University of Leeds"), so "Open Access University Presses"
// stays a title.
bool institution_at(const std::vector<std::string_view>& ws, std::size_t k) {
  if (!opens_institution(ws[k])) return false;
  const bool english = equals_any(upper(ws[k]), {"UNIVERSITY", "INSTITUTE", "LABORATORY", "COLLEGE", "SCHOOL",
                                                 "DEPARTMENT", "FACULTY", "HOSPITAL", "CENTER", "CENTRE", "ACADEMY"});
  return !english || (k + 1 < ws.size() && equals_any(lower(ws[k + 1]), {"of", "for", "at", "de", "di", "du"}));
}

bool names_then_institution(std::string_view t) {
  const auto ws = words(t);
  for (std::size_t k = 2; k < ws.size() && k <= 13; ++k) {
    if (!opens_institution(ws[k])) continue;
    if (!institution_at(ws, k)) return false;
    const std::string_view names(ws[0].data(), static_cast<std::size_t>(ws[k - 1].data() + ws[k - 1].size() - ws[0].data()));
    return looks_like_personal_name(names) || looks_like_unmarked_names(names) ||
           looks_like_names_side_by_side(names);
  }
  return false;
}

}  // namespace

std::optional<std::string> title_before_byline(std::string_view line) {
  const auto ws = words(trim(line));
  // Where the institution's name begins.
  std::size_t k = 0;
  for (std::size_t i = 3; i < ws.size() && k == 0; ++i)
    if (institution_at(ws, i)) k = i;
  if (k == 0) return std::nullopt;
  auto span = [&](std::size_t from, std::size_t to) {
    return std::string_view(ws[from].data(), static_cast<std::size_t>(ws[to - 1].data() + ws[to - 1].size() - ws[from].data()));
  };
  // The shortest run of names before it that leaves a whole title in front.
  for (std::size_t j = k - 2; j >= 1 && j + 12 >= k; --j) {
    const std::string_view names = span(j, k);
    if (!looks_like_personal_name(names) && !looks_like_unmarked_names(names)) continue;
    const std::string_view title = span(0, j);
    if (word_count(title) >= 3 && is_upper_letter(first_char(title)) && !looks_like_truncated_title(title) &&
        !ends_with(title, ",") && !looks_like_body_prose(title))
      return std::string(title);
  }
  return std::nullopt;
}

bool looks_like_author_byline(std::string_view line) {
  const std::string_view t = trim(line);
  if (t.empty() || t.size() > 300) return false;
  if (names_then_institution(t)) return true;
  // Affiliation and correspondence marks; U+2217 stands in for '*' in some
  // text layers. Middle dots and bullets separate names as commas do
  // ("A. Bello1 · W. Chen2").
  auto is_mark = [](char32_t c) {
    return (c >= '0' && c <= '9') || c == '*' || c == 0x2217 || c == 0x2020 || c == 0x2021 ||
           c == 0x00A7 || c == 0x00B6 || c == '#' || c == ',' || c == 0x00B7 || c == 0x2022;
  };
  std::size_t names = 0, marked = 0, in_name = 0, people = 0;
  bool comma = false, wide_gap = false, name_sized = true, digit_mark = false;
  auto end_name = [&] {
    if (in_name == 0) return;
    ++people;
    name_sized = name_sized && in_name >= 2 && in_name <= 3;
    in_name = 0;
  };
  const char* prev_end = nullptr;
  for (std::string_view w : words(t)) {
    // Names set side by side are separated by a wide gap.
    if (prev_end && w.data() - prev_end >= 3) {
      wide_gap = true;
      end_name();
    }
    prev_end = w.data() + w.size();
    if (w == "and" || w == "AND" || w == "&") {
      end_name();
      continue;
    }
    // The name part: letters, hyphens, apostrophes and the dots of initials.
    std::size_t end = 0;
    for (CodePoint c : CodePoints(w)) {
      if (!(is_letter(c.cp) || c.cp == '-' || c.cp == '\'' || c.cp == 0x2019 || c.cp == '.')) break;
      end = c.offset + c.len;
    }
    const std::string_view name = w.substr(0, end), marks = w.substr(end);
    if (!all_chars(marks, is_mark)) return false;
    if (!name.empty()) {
      if (!is_upper_letter(first_char(name))) return false;
      // Names are set in mixed case here; an all-capitals line is more often
      // a title ("COVID19 IN EUROPE"). Initials ("J.", "JP.") pass.
      const bool initial = name.back() == '.' && char_count(name) <= 3;
      if (!initial && !any_char(name, is_lower_letter)) return false;
      ++names;
      ++in_name;
    }
    const std::string_view mark = trim_chars(marks, U",\u00b7\u2022");
    if (!mark.empty()) {
      marked += !name.empty();
      digit_mark = digit_mark || any_char(mark, is_digit);
    }
    // A mark closes its name, as a separator does.
    if (!marks.empty()) end_name();
    if (contains(marks, ',') || contains(marks, "\u00b7") || contains(marks, "\u2022")) comma = true;
  }
  end_name();
  if (names < 2 || !name_sized) return false;
  // Names carrying marks; a single name with a symbol alone reads as well as
  // a short title with its footnote ("Quantum Chromodynamics*").
  if (marked >= 1) return digit_mark || people >= 2;
  // Without marks only a list of whole names: three or more with commas
  // ("Rahul Mehta, Sofia Petrova and Daniel Kim"), or names set apart by wide
  // gaps. Two names joined by "and" read as well as a title's second line.
  return (people >= 3 && comma) || (people >= 2 && wide_gap);
}

namespace {

// "van", "de", "der": the small words inside names.
bool name_particle(std::string_view w) {
  return equals_any(lower(w), {"de", "van", "von", "der", "den", "du", "da", "di", "del", "della", "dos", "das", "la",
                               "le", "bin", "al", "ter"});
}

// The words of a line of names: capitalised name words, initials and the
// particles of names, grouped into people by "and", "&" and commas. Nothing
// when a word is anything else.
std::optional<std::vector<std::size_t>> people_of(std::string_view t) {
  std::vector<std::size_t> people;
  std::size_t current = 0;
  auto close = [&] {
    if (current) people.push_back(current);
    current = 0;
  };
  for (std::string_view w : words(t)) {
    if (w == "and" || w == "&") {
      // After a comma ("A, B, and C") the last person is already closed.
      if (current == 0 && people.empty()) return std::nullopt;
      close();
      continue;
    }
    const bool comma = w.back() == ',';
    const std::string_view core = comma ? w.substr(0, w.size() - 1) : w;
    if (core.empty()) return std::nullopt;
    const std::string lc = lower(core);
    // Capitalised small words belong to titles ("Dots And Their Uses").
    if (equals_any(lc, {"and", "of", "the", "for", "in", "on", "with", "to", "from", "by", "at", "a", "an", "or",
                        "their", "its", "is", "are", "via", "using"}))
      return std::nullopt;
    const bool particle = name_particle(core);
    const bool initial = core.back() == '.' && char_count(core) <= 4 && is_upper_letter(first_char(core));
    const bool name = is_upper_letter(first_char(core)) && char_count(core) <= 16 &&
                      any_char(core, is_lower_letter) &&
                      all_chars(core, [](char32_t c) { return is_letter(c) || c == '-' || c == '\'' || c == 0x2019; });
    if (!particle && !initial && !name) return std::nullopt;
    ++current;
    if (comma) close();
  }
  close();
  return people;
}

}  // namespace

bool looks_like_unmarked_names(std::string_view line) {
  const std::string_view t = trim(line);
  if (t.empty() || t.size() > 200) return false;
  const auto people = people_of(t);
  return people && people->size() >= 2 &&
         std::all_of(people->begin(), people->end(), [](std::size_t n) { return n >= 2 && n <= 4; });
}

bool looks_like_names_side_by_side(std::string_view line) {
  const std::string_view t = trim(line);
  if (t.empty() || t.size() > 200) return false;
  const auto people = people_of(t);
  if (!people || people->size() != 1 || people->front() < 4 || people->front() > 12 || people->front() % 2 != 0)
    return false;
  // Two words a name: a name's particles ("van der") would break the pairs.
  for (std::string_view w : words(t))
    if (name_particle(w)) return false;
  return true;
}

bool looks_like_personal_name(std::string_view line) {
  const std::string_view t = trim(line);
  if (t.empty() || t.size() > 60 || contains(t, ',')) return false;
  const auto people = people_of(t);
  if (!people || people->size() != 1) return false;
  std::size_t particles = 0;
  for (std::string_view w : words(t)) particles += name_particle(w);
  const std::size_t names = people->front() - particles;
  return names >= 2 && names <= 3;
}

bool opens_with_author_byline(std::string_view line) {
  const std::string_view t = trim(line);
  std::size_t end = t.size();
  for (std::string_view w : words(t)) {
    std::size_t k = 0;
    while (k < w.size() && is_digit(static_cast<unsigned char>(w[k]))) ++k;
    if (k > 0 && k < w.size() && is_letter(first_char(w.substr(k)))) {
      end = static_cast<std::size_t>(w.data() - t.data());
      break;
    }
  }
  return looks_like_author_byline(t.substr(0, end));
}

bool looks_like_main_section_heading(std::string_view line) {
  const std::string_view t = trim(line);
  if (t.empty() || t.size() > 64) return false;
  const std::string u = upper(t);
  std::size_t i = 0;
  while (i < u.size() && (is_digit(static_cast<unsigned char>(u[i])) || u[i] == ' ' ||
                          u[i] == ')' || u[i] == '-' || u[i] == '.' || u[i] == ':'))
    ++i;
  const std::string_view rest = std::string_view(u).substr(i);
  return equals_any(rest, {"INTRODUCTION", "RESULTS", "METHODS", "DISCUSSION", "CONCLUSION",
                           "CONCLUSIONS", "REFERENCES", "ACKNOWLEDGMENTS", "ACKNOWLEDGEMENTS",
                           "EXPERIMENTAL", "EXPERIMENTAL SECTION", "RESULTS AND DISCUSSION",
                           "引言", "绪论", "结果", "讨论", "结论", "方法", "致谢", "研究背景",
                           "研究方法", "参考文献", "结果与讨论"});
}

bool looks_like_short_section_heading(std::string_view line) {
  const std::string_view t = trim(line);
  if (t.size() < 12 || t.size() > 90) return false;
  const std::string u = upper(t);
  return starts_with_any(u, {"EVIDENCE OF ", "ENHANCING ", "BASED ON ", "RESULTS ", "DISCUSSION ",
                             "CONCLUSION ", "INTRODUCTION "}) &&
         word_count(t) <= 8;
}

bool looks_like_publisher_disclaimer(std::string_view line) {
  const std::string u = upper(line);
  return contains_any(u, {"WE ARE PROVIDING AN UNEDITED", "TRANSPARENT PEER REVIEW",
                          "CREATIVE COMMONS ATTRIBUTION", "ALL LEGAL DISCLAIMERS APPLY",
                          "BEFORE FINAL PUBLICATION"});
}

bool looks_like_formula_or_page_crumb(std::string_view line) {
  const std::string_view t = trim(line);
  if (t.empty()) return true;
  std::size_t ascii_letters = 0;
  for (char b : t) ascii_letters += ((b | 0x20) >= 'a' && (b | 0x20) <= 'z');
  if (ascii_letters > 6 || word_count(t) > 8 || char_count(t) >= 48) return false;
  if (has_ascii_digit(t)) return true;
  if (contains(t, "×") || contains(t, '+') || contains(t, '=')) return true;
  if (any_char(t, [](char32_t c) { return c >= 0x1D400 && c <= 0x1D7FF; })) return true;
  if (contains(t, '(') && contains(t, ')') && ascii_letters <= 3) return true;
  return false;
}

// ============================================================ prose classifiers

bool looks_like_reference_prefixed_body(std::string_view text) {
  const std::string_view t = trim(text);
  if (t.size() < 8) return false;
  std::size_t digits = 0;
  while (digits < t.size() && is_digit(static_cast<unsigned char>(t[digits]))) ++digits;
  if (digits == 0 || digits == t.size()) return false;
  // '-' or the lead byte 0xE2 shared by U+2000-U+2FFF (en and em dashes).
  const unsigned char next = static_cast<unsigned char>(t[digits]);
  if (next != '-' && next != 0xE2) return false;
  const std::string u = upper(t);
  return contains_any(u, {" GENERALLY,", " CURRENTLY,", " HOWEVER,", " THEREFORE,", " THUS,"});
}

bool looks_like_body_prose(std::string_view text) {
  const std::string_view t = trim(text);
  if (t.size() > 220) return true;
  if (t.size() < 20) return false;
  const std::string u = upper(joined_words(t));

  // a, b: Chinese prose.
  std::size_t ideographs = 0;
  for (CodePoint c : CodePoints(t)) ideographs += unicode::is_cjk_ideograph(c.cp);
  if (ideographs >= 10 &&
      (contains(t, "。") || contains(t, ". ") ||
       starts_with_any(t, {"本文", "本研究", "随着", "然而", "目前"}) || contains(t, "被作为")))
    return true;
  if (starts_with(t, "实验结果")) return true;

  // c: "(3) It should be noted ...".
  if (t.size() >= 2 && t[0] == '(' && is_digit(static_cast<unsigned char>(t[1])) &&
      contains(u, " SHOULD BE NOTED"))
    return true;

  // d: openers of body paragraphs; some as a drop capital leaves them.
  static const std::string kDoiOpener =
      std::string("ARTICLE HTTPS://").append(hosts::DOI_HOST_FIRST_THREE_UPPER);
  if (starts_with_any(u, {"FOR ACHIRAL", "IN A NAIVE", "GENERALLY,", "FOR EXAMPLE,",
                          "THE COMBINATION OF EFFICIENT", "THESE CHIRAL", "QUANTUM FLUIDS",
                          "M N 2+-DOPED", "CHIRALITY, A FUNDAMENTAL",
                          "HIGH-MOBILITY CHARGE TRANSPORT", "TOPOLOGICAL INSULATORS HAVE",
                          "OPOLOGICAL INSULATORS HAVE", "HOTON UPCONVERSION", "THE SPECTACULAR",
                          "THE PRECISE MEASUREMENT", "OPTICAL ACTIVITY IS", "TRANSFER OF BOTH",
                          "BOSE–EINSTEIN CONDENSATION", "BOSE-EINSTEIN CONDENSATION",
                          "C HIRAL MOLECULES", "HERE,", "HEREIN", "HERE WE", "FIRST,",
                          "RECENTLY,", "HOWEVER,", "IN THIS ", "THIS PAPER", "THIS WORK",
                          "WE REPORT", "WE PRESENT", "WE DEMONSTRATE", "EXPERIMENTAL RESULTS",
                          "MATERIALS WITH ", "THE DEVELOPMENT OF ", "THE DESIGN OF ",
                          "THE PERTURBATION INDUCED", kDoiOpener}))
    return true;

  // e: citation numbers and a dash before the prose.
  if (looks_like_reference_prefixed_body(text)) return true;

  // f: two sentence ends in a longer text.
  if (t.size() >= 101 && count_of(t, ". ") + count_of(t, ".\n") >= 2) return true;

  // g: verbs and phrases of reporting prose in a longer text.
  if (word_count(t) > 15) {
    const std::string padded = " " + u + " ";
    if (contains_any(padded, {" HAVE ", " HAS ", " WERE ", " WAS ", " ATTRACTED ", " WE REPORT",
                              " IN THIS WORK", " IN THIS PAPER", " DUE TO THEIR "}))
      return true;
  }
  return false;
}

bool looks_like_sentence_fragment(std::string_view text) {
  if (looks_like_body_prose(text)) return true;
  const std::string_view t = trim(text);
  if (t.size() < 15 || t.size() > 200) return false;
  const std::string u = upper(t);
  const bool digit_first = is_digit(static_cast<unsigned char>(t[0]));
  if (digit_first &&
      (contains(u, " AS THE ") || (contains(u, " AS ") && contains(u, " OPTIMAL "))))
    return true;
  if (digit_first && contains(t.substr(0, prefix_bytes(t, 4)), '+') && contains(u, " AS "))
    return true;
  if (t.size() < 80 && ends_with_any(u, {" BASED ON", " ON NS"})) return true;
  return false;
}

bool looks_like_parenthetical_fragment(std::string_view text) {
  const std::string_view t = trim(text);
  if (t.size() < 8 || t.size() > 80 || t.back() != ')') return false;
  if (t.front() == '(') return true;
  const std::size_t wc = word_count(t);
  if (contains(t, ',') && wc <= 8) {
    const std::string_view p = trim(t.substr(0, t.find(',')));
    if (p.size() <= 12 && all_chars(p, [](char32_t c) { return is_alnum(c) || c == '_'; }))
      return true;
  }
  if (is_lower_letter(first_char(t)) && wc < 9) return true;
  return false;
}

bool looks_like_truncated_title(std::string_view text) {
  const std::string u = upper(trim(text));
  return ends_with_any(u, {" AND", " OR", " OF", " IN", " TO", " FOR", " THE"});
}

// ============================================================ title-line repairs

std::optional<std::string> merge_split_title_lines(std::span<const std::string_view> lines) {
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const std::string_view a = trim(lines[i]);
    if (a.size() != 1 || a[0] < 'A' || a[0] > 'Z') continue;
    for (std::size_t j = i + 1; j <= i + 3 && j < lines.size(); ++j) {
      const std::string_view b = trim(lines[j]);
      if (b.empty()) continue;
      // The first non-empty line decides for this capital.
      if (is_lower_letter(first_char(b)) && word_count(b) >= 4 &&
          !looks_like_template_or_header(b) && !looks_like_numbered_affiliation_line(b)) {
        const std::string m = std::string(a).append(b);
        if (word_count(m) >= 4 && !looks_like_body_prose(m) && !looks_like_template_or_header(m))
          return joined_words(m);
      }
      break;
    }
  }
  return std::nullopt;
}

std::optional<std::string> merge_stacked_heading_lines(std::span<const std::string_view> lines) {
  if (lines.size() < 2) return std::nullopt;
  for (std::size_t i = 0; i + 1 < lines.size() && i < 40; ++i) {
    const std::string_view a = trim(lines[i]);
    const std::string_view b = trim(lines[i + 1]);
    if (a.empty() || b.empty()) continue;
    if (a.size() > 40 || word_count(a) > 4 || looks_like_template_or_header(a)) continue;
    if (any_char(a, [](char32_t c) { return is_letter(c) && !is_upper_letter(c); })) continue;
    if (word_count(b) < 2 || b.size() < 10 || !is_upper_letter(first_char(b))) continue;
    if (looks_like_template_or_header(b) || looks_like_author_names_only(b)) continue;
    std::string m = std::string(a).append(" ").append(b);
    if (word_count(m) >= 4 && !looks_like_body_prose(m)) return m;
  }
  return std::nullopt;
}

std::string repair_pdfium_hyphenation(std::string_view text) {
  if (text.find('\x02') == text.npos) return std::string(text);
  // U+0002 is the single byte 0x02, which never occurs inside a multi-byte
  // character, so the text is copied byte for byte around it.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\x02') {
      out.push_back(text[i]);
      continue;
    }
    if (out.empty() || i + 1 >= text.size()) continue;
    std::size_t len;
    const char32_t next = decode_at(text, i + 1, &len);
    if (is_upper_letter(next) && is_letter(last_char(out))) out.push_back('-');
  }
  return out;
}

std::optional<std::string> parse_labeled_title_line(std::string_view line) {
  const std::string_view t = trim(line);
  if (!starts_with_any(t, {"Title:", "TITLE:", "title:"})) return std::nullopt;
  const std::string_view r = trim(t.substr(6));
  if (r.size() >= 8 && word_count(r) >= 3) return std::string(r);
  return std::nullopt;
}

std::optional<std::string> parse_article_doi_title_line(std::string_view line) {
  const std::string_view t = trim(line);
  const std::string u = upper(t);
  if (!((t.size() >= 12 && starts_with(u, "ARTICLE HTTP")) || contains(u, hosts::DOI_HOST_UPPER)))
    return std::nullopt;
  const std::string needle = std::string(hosts::DOI_HOST).append("/");
  const std::size_t at = lower(t).find(needle);
  if (at == std::string::npos) return std::nullopt;
  // Pass over the DOI itself: digits, dots, slashes and other punctuation up
  // to the first letter.
  std::size_t start = std::string::npos;
  const std::string_view tail = t.substr(at + needle.size());
  for (CodePoint c : CodePoints(tail)) {
    if (is_letter(c.cp)) {
      start = c.offset;
      break;
    }
  }
  if (start == std::string::npos) return std::nullopt;
  const std::string_view r = trim(tail.substr(start));
  if (r.size() >= 20 && word_count(r) >= 4) return joined_words(r);
  return std::nullopt;
}

std::optional<std::string> parse_nature_communications_article_line(std::string_view line) {
  const std::string_view t = trim(line);
  const std::string u = upper(t);
  if (!((t.size() >= 12 && starts_with(u, "ARTICLE HTTP")) ||
        contains(u, std::string(hosts::DOI_HOST_UPPER).append("/"))))
    return std::nullopt;
  for (std::string_view marker :
       {" OBSERVATION OF ", " DEMONSTRATION OF ", " REALIZATION OF ", " STUDY OF "}) {
    const std::size_t at = u.find(marker);
    if (at == std::string::npos) continue;
    const std::string_view r = trim(t.substr(at + 1));
    if (word_count(r) >= 4) return joined_words(r);
  }
  const std::size_t slash = t.rfind('/');
  if (slash == t.npos) return std::nullopt;
  std::string_view r = trim(t.substr(slash + 1));
  while (!r.empty() && (r.front() == '-' || r.front() == '.' ||
                        is_digit(static_cast<unsigned char>(r.front()))))
    r.remove_prefix(1);
  r = trim(r);
  if (word_count(r) >= 4) return joined_words(r);
  return std::nullopt;
}

std::optional<std::string> strip_leading_section_banner(std::string_view line) {
  const auto w = words(trim(line));
  if (w.size() < 2) return std::nullopt;
  auto non_upper_letter = [](char32_t c) { return is_letter(c) && !is_upper_letter(c); };
  if (w[0].size() < 4 || w[0].size() > 12 || any_char(w[0], non_upper_letter)) return std::nullopt;
  if (!any_char(w[1], non_upper_letter)) return std::nullopt;
  std::string r;
  for (std::size_t k = 1; k < w.size(); ++k) {
    if (k > 1) r.push_back(' ');
    r.append(w[k]);
  }
  if (r.size() >= 15 && any_char(r, is_lower_letter) && w.size() - 1 >= 3) return r;
  return std::nullopt;
}

// ============================================================ glued front matter

std::string clip_abstract_tail(std::string_view text) {
  const std::string u = upper(text);
  std::size_t cut = text.size();
  for (std::string_view label : {" KEYWORDS:", " KEYWORD:", " 1. INTRODUCTION", " 1 INTRODUCTION"})
    cut = std::min(cut, u.find(label) == std::string::npos ? text.size() : u.find(label));
  return std::string(trim(text.substr(0, cut)));
}

std::optional<std::string> abstract_after_author_block(std::string_view text) {
  const std::string u = upper(text);
  for (std::string_view label : {std::string_view("ABSTRACT:"), std::string_view("ABSTRACT：")}) {
    const std::size_t at = u.find(label);
    if (at == std::string::npos) continue;
    std::string c = clip_abstract_tail(after(text, at + label.size()));
    if (word_count(c) >= 12) return c;
  }

  const std::size_t star = text.rfind('*');
  if (star == text.npos) return std::nullopt;
  const std::string_view tail = trim(text.substr(star + 1));
  const std::string ut = upper(tail);
  std::string_view body = tail;
  if (const std::size_t at = ut.find("ABSTRACT:"); at != std::string::npos) {
    body = trim(after(tail, at + 9));
  } else if (contains(ut, "CITE THIS:")) {
    const std::size_t si = ut.find("SUPPORTING INFORMATION");
    body = si == std::string::npos ? std::string_view() : trim(after(tail, si + 22));
  }
  std::string c = clip_abstract_tail(body);
  const std::size_t wc = word_count(c);
  if (wc >= 20 && (wc >= 30 || looks_like_body_prose(c))) return c;
  return std::nullopt;
}

std::optional<GluedFrontMatter> split_glued_front_matter(std::string_view text) {
  const std::string_view t = trim(text);
  if (char_count(t) < 160) return std::nullopt;

  // Word boundaries are Unicode ones: "Jones²" ends a name, "Rene" + a
  // combining accent does not.
  // Two comma-separated names: "Anna-Lena B. Smith1,2, John Doe3".
  static const auto kAuthorPair = platform::regex::Regex::compile(
      R"(\b[A-Z][a-z]{1,20}(?:-[A-Z][a-z]{1,20})?(?:\s+[A-Z]\.)?\s+[A-Z][a-z]{1,20}(?:\s*\d+(?:,\d+)*)?,\s+[A-Z][a-z]{1,20}(?:-[A-Z][a-z]{1,20})?(?:\s+[A-Z]\.)?\s+[A-Z][a-z]{1,20}(?:\s*\d+(?:,\d+)*)?\b)");
  // Two names each followed by an affiliation digit: "Anna Smith1 John Doe2".
  static const auto kNumberedAuthors = platform::regex::Regex::compile(
      R"(\b[A-Z][a-z]{1,20}\s+[A-Z][a-z]{1,20}\d\s+[A-Z][a-z]{1,20}\s+[A-Z][a-z]{1,20}\d\b)");

  if (!kAuthorPair.ok() || !kNumberedAuthors.ok()) return std::nullopt;

  std::optional<std::size_t> cut;
  if (auto m = kAuthorPair->find(t)) {
    const std::string mu = upper(t.substr(m->start, m->end - m->start));
    if (!contains_any(mu, {" UNIVERSITY", " DEPARTMENT", " COLLEGE", " INSTITUTE", " LABORATORY"}))
      cut = m->start;
  }
  if (!cut) {
    auto m = kNumberedAuthors->find(t);
    if (!m) return std::nullopt;
    cut = m->start;
  }
  if (*cut < 20) return std::nullopt;

  const std::string_view h = trim(t.substr(0, *cut));
  const std::size_t hw = word_count(h);
  if (hw < 4 || hw > 40 || !is_upper_letter(first_char(h))) return std::nullopt;
  if (looks_like_template_or_header(h) || looks_like_body_prose(h)) return std::nullopt;

  return GluedFrontMatter{joined_words(h), abstract_after_author_block(trim(t.substr(*cut)))};
}

}  // namespace utils::paper_extract::heuristics
