#include "utils/paper_extract/page_title.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "platform/unicode.h"
#include "utils/paper_extract/heuristics.h"
#include "utils/paper_extract/text_kit.h"
#include "utils/paper_extract/title.h"

namespace utils::paper_extract::page_title {

namespace h = utils::paper_extract::heuristics;
namespace tk = utils::paper_extract::text_kit;

namespace {

// Display text is at least this much larger than the body text.
constexpr double kDisplayRatio = 1.15;
// A title of two words stands in the top fifth of the page.
constexpr double kShortTitleTop = 0.2;

// A line as the title hunt sees it: the text of its runs at its own size.
struct Piece {
  std::string text;
  double size = 0;
  double x = 0, top = 0, bottom = 0;
  double middle() const { return (top + bottom) / 2; }
};

bool has_alnum(std::string_view s) {
  for (tk::CodePoint c : tk::CodePoints(s))
    if (tk::is_alnum(c.cp)) return true;
  return false;
}

// Letters set in the mathematical alphabets ("𝑎" of an italic symbol) as
// the letters they are.
std::string plain_letters(std::string_view s) {
  for (tk::CodePoint c : tk::CodePoints(s))
    if (c.cp >= 0x1D400 && c.cp <= 0x1D7FF) return platform::unicode::nfkc(s);
  return std::string(s);
}

// The line's size is that of its largest run with a letter or digit; runs
// well below it (superscript marks and numbers) are left out of its text.
std::optional<Piece> piece_of(const PageLine& line) {
  // A line of punctuation alone (the dash between a name and its title)
  // has the size of its own runs.
  bool any_alnum = false;
  for (const PageSpan& s : line.spans) any_alnum = any_alnum || has_alnum(s.text);
  double size = 0;
  for (const PageSpan& s : line.spans)
    if ((has_alnum(s.text) || !any_alnum) && std::isfinite(s.font_size))
      size = std::max(size, static_cast<double>(s.font_size));
  if (!(size > 0)) return std::nullopt;
  // A smaller run inside a word stays (the raised "A" of "LaTeX").
  auto inside_word = [&](std::size_t i) {
    if (i == 0 || i + 1 >= line.spans.size()) return false;
    const std::string& before = line.spans[i - 1].text;
    const std::string& after = line.spans[i + 1].text;
    const std::string& self = line.spans[i].text;
    return !before.empty() && !after.empty() && !self.empty() && tk::is_letter(tk::last_char(before)) &&
           tk::is_letter(tk::first_char(after)) && tk::is_letter(tk::first_char(self)) &&
           tk::is_letter(tk::last_char(self));
  };
  Piece p;
  for (std::size_t i = 0; i < line.spans.size(); ++i) {
    if (line.spans[i].font_size >= 0.8 * size || inside_word(i)) {
      p.text += plain_letters(line.spans[i].text);
      continue;
    }
    // A mark or an index left out keeps the word space it carried, so the
    // words around it stay apart ("a" "b" " title" gives "a title").
    const std::string& dropped = line.spans[i].text;
    if (!dropped.empty() && tk::is_space(tk::last_char(dropped)) && !p.text.empty() &&
        !tk::is_space(tk::last_char(p.text)))
      p.text += ' ';
  }
  if (tk::trim(p.text).empty()) return std::nullopt;
  p.size = size;
  p.x = line.x;
  p.top = line.y;
  p.bottom = line.y + line.height;
  return p;
}

// The size that most characters of the page are set in.
double body_size(const std::vector<Piece>& pieces) {
  std::map<long, std::size_t> chars;  // half points
  for (const Piece& p : pieces) chars[std::lround(p.size * 2)] += tk::char_count(p.text);
  long best = 0;
  std::size_t most = 0;
  for (const auto& [half_points, n] : chars) {
    if (n > most) {
      most = n;
      best = half_points;
    }
  }
  return static_cast<double>(best) / 2;
}

bool same_size(double a, double b) { return std::fabs(a - b) <= std::max(0.25, 0.02 * std::max(a, b)); }

// The text of rows of pieces read top to bottom, each row left to right; a
// word broken at a line-end hyphen is joined with its hyphen kept.
std::string text_of(std::vector<const Piece*> pieces) {
  std::stable_sort(pieces.begin(), pieces.end(), [](const Piece* a, const Piece* b) { return a->top < b->top; });
  std::vector<std::vector<const Piece*>> rows;
  for (const Piece* p : pieces) {
    if (!rows.empty() && std::fabs(rows.back().front()->middle() - p->middle()) <= 0.5 * p->size)
      rows.back().push_back(p);
    else
      rows.push_back({p});
  }
  std::string out;
  for (auto& row : rows) {
    std::stable_sort(row.begin(), row.end(), [](const Piece* a, const Piece* b) { return a->x < b->x; });
    for (const Piece* p : row) {
      const std::string words = tk::joined_words(p->text);
      const bool hyphen_break = out.size() >= 2 && out.back() == '-' && tk::is_letter(tk::last_char(out.substr(0, out.size() - 1))) &&
                                tk::is_lower_letter(tk::first_char(words));
      if (!out.empty() && !hyphen_break) out.push_back(' ');
      out += words;
    }
  }
  return out;
}

// A section's heading led by its number: "1 Requirements and Conflicts",
// "2.3 Results".
bool numbered_heading(std::string_view t) {
  std::size_t k = 0;
  while (k < t.size() && ((t[k] >= '0' && t[k] <= '9') || (k > 0 && t[k] == '.'))) ++k;
  return k > 0 && k < t.size() && t[k] == ' ' && tk::word_count(t) <= 8;
}

// What a title must not look like; the checks a title of the page text
// passes as well.
// What the page's display text must not be to be its title. A heading that
// opens with "Introduction" is a title in the page's largest type
// ("Introduction to the ... Class"), a section's heading below it.
bool vetoed(std::string_view t, bool largest) {
  if (!tk::is_alnum(tk::first_char(t)) || tk::contains(t, '@') || numbered_heading(t)) return true;
  // A banner's fields stand between bars ("IJDC | General Article"); the
  // keywords and abstract have labels of their own.
  if (tk::contains(t, '|') || tk::starts_with_any(tk::upper(t), {"KEY WORDS", "KEYWORDS", "ABSTRACT"})) return true;
  return h::looks_like_template_or_header(t) || h::looks_like_affiliation_line(t) || h::looks_like_unmarked_names(t) ||
         h::looks_like_numbered_affiliation_line(t) || h::looks_like_author_names_only(t) ||
         h::looks_like_author_byline(t) || h::looks_like_main_section_heading(t) ||
         (!largest && h::looks_like_short_section_heading(t)) || h::looks_like_formula_or_page_crumb(t) ||
         h::looks_like_body_prose(t);
}

// A title of two words ("zoo Design", "Rcpp Attributes"): the page's largest
// type, near its top, and nothing else that can be a title, in mixed case (a
// logo's or banner's capitals are none).
bool can_be_short_title(std::string_view t) {
  const std::size_t chars = tk::char_count(t);
  if (chars < 8 || chars > 60 || tk::word_count(t) != 2 || vetoed(t, true)) return false;
  bool lower = false;
  for (tk::CodePoint c : tk::CodePoints(t)) lower = lower || tk::is_lower_letter(c.cp);
  return lower;
}

bool can_be_title(std::string_view t, bool largest) {
  const std::size_t chars = tk::char_count(t);
  // Names joined by "and" at display size are a byline set large.
  return chars >= 12 && chars <= 240 && title::title_unit_count(t) >= 3 && !vetoed(t, largest);
}

}  // namespace

std::optional<std::string> title_from_page_lines(const std::vector<PageLine>& lines, double page_height) {
  if (!(page_height > 0)) return std::nullopt;
  std::vector<Piece> pieces;
  for (const PageLine& l : lines)
    if (auto p = piece_of(l)) pieces.push_back(std::move(*p));
  if (pieces.empty()) return std::nullopt;
  const double body = body_size(pieces);

  // Display pieces of the top half, by size.
  std::vector<const Piece*> display;
  for (const Piece& p : pieces)
    if (p.top < page_height / 2 && p.size >= kDisplayRatio * body) display.push_back(&p);
  std::stable_sort(display.begin(), display.end(), [](const Piece* a, const Piece* b) { return a->size > b->size; });

  // A name too short to be a title set above the rest of it in a smaller
  // size ("plainpkg" over "— a Minimal Method ..."): it leads the block
  // right under it.
  struct Lead {
    std::string text;
    double bottom = 0, size = 0;
  };
  std::optional<Lead> lead;

  std::optional<std::string> short_title;  // at the largest size, when nothing longer can be the title
  for (std::size_t first = 0; first < display.size();) {
    const bool largest = first == 0;
    const double size = display[first]->size;
    std::size_t last = first;
    while (last < display.size() && same_size(display[last]->size, size)) ++last;
    std::vector<const Piece*> level(display.begin() + static_cast<std::ptrdiff_t>(first),
                                    display.begin() + static_cast<std::ptrdiff_t>(last));
    first = last;
    std::stable_sort(level.begin(), level.end(), [](const Piece* a, const Piece* b) { return a->top < b->top; });

    // Blocks: lines of this size no further apart than a title's leading.
    for (std::size_t b = 0; b < level.size();) {
      std::size_t e = b + 1;
      while (e < level.size() && level[e]->top - level[e - 1]->top <= 2.0 * size) ++e;
      std::vector<const Piece*> block(level.begin() + static_cast<std::ptrdiff_t>(b),
                                      level.begin() + static_cast<std::ptrdiff_t>(e));
      b = e;
      std::string text = text_of(block);
      const std::string_view end = tk::trim(text);
      if (tk::ends_with_any(end, {":", "\u2013", "\u2014", "-"})) {
        // The subtitle: the nearest row under the block, smaller but still
        // display text.
        double bottom = 0;
        for (const Piece* p : block) bottom = std::max(bottom, p->bottom);
        const Piece* next = nullptr;
        for (const Piece& p : pieces) {
          if (p.top >= bottom - 0.2 * size && p.top <= bottom + 2.0 * size && p.size < size &&
              p.size >= kDisplayRatio * body && (!next || p.top < next->top))
            next = &p;
        }
        if (next) {
          std::vector<const Piece*> row;
          for (const Piece& p : pieces)
            if (same_size(p.size, next->size) && std::fabs(p.middle() - next->middle()) <= 0.5 * p.size) row.push_back(&p);
          const std::string subtitle = text_of(row);
          if (!h::looks_like_author_byline(subtitle) && !h::looks_like_unmarked_names(subtitle) &&
              !h::looks_like_personal_name(subtitle) && !h::looks_like_affiliation_line(subtitle) &&
              !h::looks_like_template_or_header(subtitle))
            text += " " + subtitle;
        }
        // Without its subtitle the title loses the mark that announced it.
        std::string_view kept = tk::trim(text);
        while (tk::ends_with_any(kept, {":", "\u2013", "\u2014", "-"}))
          kept = tk::trim(kept.substr(0, tk::floor_char_boundary(kept, kept.size() - 1)));
        if (kept.size() < tk::trim(text).size()) text = std::string(kept);
      }
      const double top = block.front()->top;
      double bottom = 0;
      for (const Piece* p : block) bottom = std::max(bottom, p->bottom);
      // A byline under a short title is no rest of it.
      const std::string plain = tk::joined_words(text);
      const bool names = h::looks_like_personal_name(plain) || h::looks_like_unmarked_names(plain) ||
                         h::looks_like_author_byline(plain);
      if (lead && !names && top >= lead->bottom - 0.2 * lead->size && top <= lead->bottom + 1.5 * lead->size) {
        std::string led = title::normalize_extracted_title(lead->text + " " + text);
        if (can_be_title(led, largest)) return led;
      }
      std::string normalized = title::normalize_extracted_title(text);
      if (can_be_title(normalized, largest)) return normalized;
      if (!short_title && largest && top < kShortTitleTop * page_height && can_be_short_title(normalized))
        short_title = normalized;
      // A logo's capitals ("JSC") lead nothing.
      bool lower = false;
      for (tk::CodePoint c : tk::CodePoints(normalized)) lower = lower || tk::is_lower_letter(c.cp);
      if (!lead && lower && tk::word_count(normalized) <= 2 && !h::looks_like_template_or_header(normalized))
        lead = Lead{normalized, bottom, size};
    }
  }
  return short_title;
}

}  // namespace utils::paper_extract::page_title
