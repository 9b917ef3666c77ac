/*
 * Rebuilds a table or a formula from the positions and heights of its characters, judging gaps and
 * row distances against the typical character height. For a table, characters become rows, rows
 * are cut into cells, and the cell centres of all rows together give the columns. For a formula, a
 * matrix is refused first, then prose rows are dropped, and the rest is split into lines,
 * segments, fractions and scripts; reconstruct_line and reconstruct_segment call each other for
 * nested fractions. The height measured once per formula is passed down unchanged, so scripts are
 * judged against the whole formula even inside a fraction. The only shared state is constant
 * tables, and the functions sort copies, so the caller's characters keep their order.
 */
#include "pdf_import/render/text_grid.h"

#include <algorithm>
#include <cmath>

#include "platform/regex.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "utils/stable_merge.h"

namespace pdf_import::render {

namespace {

using utils::stable_merge::stable_merge_sort;
using Refs = std::vector<const CharBox*>;

// The element at n / 2 of the values sorted ascending (values that do not
// compare count as equal); 0 for none.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  stable_merge_sort(v, [](double a, double b) { return a < b; });
  // With an even count this is the upper middle: 1, 2, 3, 4 gives 3.
  return v[v.size() / 2];
}

// The median of the positive heights; 0.012 when none is positive.
double typical_height(const std::vector<CharBox>& chars) {
  std::vector<double> hs;
  for (const CharBox& c : chars)
    if (c.h > 0) hs.push_back(c.h);
  // The fallback keeps the tolerances derived from this height above zero when no box has one.
  return hs.empty() ? 0.012 : median(std::move(hs));
}

// Ascending centre means top to bottom; with the stable sort, equal centres keep their earlier
// order.
bool by_cy(const CharBox& a, const CharBox& b) { return a.cy < b.cy; }
bool by_x0(const CharBox& a, const CharBox& b) { return a.x0 < b.x0; }

// ------------------------------------------------------------ table grid

struct RawCell {
  std::string text;
  // The middle between the first character's left edge and the last one's right edge; columns are
  // found from it.
  double x = 0;
};

// Walks the row from left to right and sorts each gap into one of three ranges: above cell_gap a
// new cell starts, above space_gap a blank is added, otherwise the characters touch. With a
// typical height of 0.02 the caller passes 0.009 and 0.032, so a gap of 0.01 is a word space and
// one of 0.04 a cell border.
std::vector<RawCell> cells_of_row(std::vector<CharBox> row, double space_gap, double cell_gap) {
  stable_merge_sort(row, by_x0);
  std::vector<RawCell> cells;
  std::string text;
  double start = 0, end = 0;
  // Reads start and end as they stand, so it must run before start moves to the next cell. A cell
  // of nothing but white space is dropped.
  auto close = [&] {
    std::string_view t = platform::text::trim(text);
    if (!t.empty()) cells.push_back(RawCell{std::string(t), (start + end) / 2});
  };
  for (std::size_t i = 0; i < row.size(); ++i) {
    const CharBox& c = row[i];
    if (i == 0) {
      start = c.x0;
    } else {
      const double gap = c.x0 - end;
      if (gap > cell_gap) {
        close();
        text.clear();
        start = c.x0;
      } else if (gap > space_gap) {
        text += ' ';
      }
    }
    platform::text::append_utf8(text, c.ch);
    end = c.x1;
  }
  // No wide gap follows the last cell, so it is closed here.
  if (!row.empty()) close();
  return cells;
}

// ------------------------------------------------------------ formulas

// Rows of the whole formula: sorted by centre (ties by left edge), joined
// to the last row by its median centre.
std::vector<std::vector<CharBox>> cluster_math_rows(const std::vector<CharBox>& chars) {
  // Heights of 0.02 give 0.015; tiny ones of 0.004 would give 0.003 and are lifted to 0.006.
  const double tol = std::max(0.75 * typical_height(chars), 0.006);
  std::vector<CharBox> sorted = chars;
  stable_merge_sort(sorted, [](const CharBox& a, const CharBox& b) {
    if (a.cy < b.cy) return true;
    if (b.cy < a.cy) return false;
    return a.x0 < b.x0;
  });
  std::vector<std::vector<CharBox>> rows;
  for (CharBox& c : sorted) {
    if (!rows.empty()) {
      // The median is taken afresh for each character, so the row's centre follows the members it
      // has gained so far.
      std::vector<double> cys;
      for (const CharBox& r : rows.back()) cys.push_back(r.cy);
      if (std::fabs(c.cy - median(std::move(cys))) <= tol) {
        rows.back().push_back(std::move(c));
        continue;
      }
    }
    rows.push_back({std::move(c)});
  }
  // Grouping leaves each row in order of centre, but split_horizontal_clusters measures gaps
  // between neighbours and needs them left to right.
  for (auto& r : rows) stable_merge_sort(r, by_x0);
  return rows;
}

// Expects a row sorted by left edge. The first character opens the first cell, so back() is valid
// and no cell is empty.
std::vector<std::vector<CharBox>> split_horizontal_clusters(const std::vector<CharBox>& row) {
  const double gap = std::max(1.4 * typical_height(row), 0.012);
  std::vector<std::vector<CharBox>> cells;
  for (std::size_t i = 0; i < row.size(); ++i) {
    // A character joins only when its gap is known to be small enough.
    if (i == 0 || !(row[i].x0 - row[i - 1].x1 <= gap)) cells.emplace_back();
    cells.back().push_back(row[i]);
  }
  return cells;
}

// The median size lets a single long entry pass: cells of 1, 2 and 9 characters have median 2 and
// count as a matrix row, while 2, 7 and 8 have median 7 and do not.
bool is_matrix_row(const std::vector<CharBox>& row) {
  if (row.empty()) return false;
  const auto cells = split_horizontal_clusters(row);
  if (cells.size() < 3 || cells.size() > 8) return false;
  std::vector<double> counts;
  for (const auto& c : cells) counts.push_back(static_cast<double>(c.size()));
  return median(std::move(counts)) <= 6;
}

// One listed sign anywhere, even a hyphen, keeps the row as mathematics. Otherwise more than 13
// ASCII letters make it prose: "where the mass is" has 14 and is dropped by reconstruct_math.
bool is_prose_row(const std::vector<CharBox>& row) {
  static const std::u32string kMath = U"()+-/=\u0394\u03a9\u03b1\u03b2\u03b3\u2211\u221d\u222b\u210f";
  std::size_t letters = 0;
  for (const CharBox& c : row) {
    if (kMath.find(c.ch) != std::u32string::npos) return false;
    letters += platform::unicode::is_ascii_alpha(c.ch);
  }
  return letters > 13;
}

// The vertical position of a band, used both to grow rows and to place the dividing line of a
// fraction.
double band_center_cy(const std::vector<CharBox>& chars) {
  std::vector<double> cys;
  for (const CharBox& c : chars) cys.push_back(c.cy);
  return median(std::move(cys));
}

// Declared early because reconstruct_segment calls it for the two parts of a fraction, while it
// calls reconstruct_segment itself.
std::string reconstruct_line(const std::vector<CharBox>& chars, double mh);

// Trimming removes the blank that map_math_symbol leaves after a command, so no blank stands
// before the closing brace.
std::string render_script_group(Refs group) {
  stable_merge_sort(group, [](const CharBox* a, const CharBox* b) { return a->x0 < b->x0; });
  std::string s;
  for (const CharBox* c : group) s += map_math_symbol(c->ch);
  return std::string(platform::text::trim(s));
}

// Writes one segment along a baseline and turns small characters off that baseline into
// superscripts and subscripts. With mh 0.02 and a baseline at 0.5, the band runs from 0.4964 to
// 0.5036 and small means a height below 0.016, so a character of height 0.012 centred at 0.49 is
// raised.
std::string reconstruct_inline(const std::vector<CharBox>& seg, double mh) {
  std::vector<double> big_cys, all_cys;
  for (const CharBox& c : seg) {
    all_cys.push_back(c.cy);
    if (c.h >= 0.8 * mh) big_cys.push_back(c.cy);
  }
  // Only characters of nearly full height set the baseline, so many scripts cannot pull it up or
  // down; if there are none, all characters do.
  const double baseline = median(big_cys.empty() ? all_cys : big_cys);
  const double lo = baseline - 0.18 * mh, hi = baseline + 0.18 * mh;
  auto small = [&](const CharBox& c) { return c.h > 0 && c.h < 0.8 * mh; };
  auto raised = [&](const CharBox& c) { return small(c) && c.cy < lo; };
  auto lowered = [&](const CharBox& c) { return small(c) && c.cy > hi; };

  Refs refs;
  for (const CharBox& c : seg) refs.push_back(&c);
  stable_merge_sort(refs, [](const CharBox* a, const CharBox* b) { return a->x0 < b->x0; });

  std::string out;
  double prev_right = 0;
  bool written = false;
  std::size_t i = 0;
  while (i < refs.size()) {
    const CharBox& c = *refs[i];
    // Scripts with no base before them, at the start of the segment or too far from the last base.
    // Neighbours on the same side share one group, and the group holds at least the current
    // character, so the loop advances and back() is valid.
    if (raised(c) || lowered(c)) {
      const bool up = raised(c);
      Refs group;
      while (i < refs.size() && (up ? raised(*refs[i]) : lowered(*refs[i]))) group.push_back(refs[i++]);
      prev_right = group.back()->x1;
      out += up ? "^{" : "_{";
      out += render_script_group(std::move(group));
      out += '}';
      written = true;
      continue;
    }
    if (written && c.x0 - prev_right > 1.2 * mh) out += ' ';
    out += map_math_symbol(c.ch);
    prev_right = c.x1;
    ++i;
    // Scripts of the base just written are collected on both sides at once, so an index and an
    // exponent stacked over each other may alternate in left edge and still give one group each.
    Refs sup, sub;
    while (i < refs.size()) {
      const CharBox& s = *refs[i];
      const bool off_band = s.cy < lo || s.cy > hi;
      // The negated comparison also ends the scripts when the distance is not a number.
      if (!small(s) || !off_band || !(s.x0 - prev_right <= 2.5 * mh)) break;
      (s.cy < lo ? sup : sub).push_back(&s);
      // The maximum keeps a narrow script under a wide one from moving the right edge back.
      prev_right = std::max(prev_right, s.x1);
      ++i;
    }
    // The superscript is written first, whichever of the two starts further left.
    if (!sup.empty()) out += "^{" + render_script_group(std::move(sup)) + "}";
    if (!sub.empty()) out += "_{" + render_script_group(std::move(sub)) + "}";
    written = true;
  }
  return out;
}

// Decides whether a segment is a fraction: its nearly full-height characters must form exactly two
// bands that overlap enough in width. Small characters are left out of the test, since scripts
// would add bands of their own. A character taller than 1.6 mh rules a fraction out, and the
// segment is then written inline.
std::string reconstruct_segment(const std::vector<CharBox>& seg, double mh) {
  std::vector<CharBox> big;
  bool tall = false;
  for (const CharBox& c : seg) {
    if (c.h >= 0.8 * mh) big.push_back(c);
    if (c.h > 1.6 * mh) tall = true;
  }
  const auto lines = cluster_by_cy(big, 0.7 * mh);
  if (lines.size() == 2 && !lines[0].empty() && !lines[1].empty() && !tall) {
    auto extent = [](const std::vector<CharBox>& l) {
      double L = l[0].x0, R = l[0].x1;
      for (const CharBox& c : l) L = std::min(L, c.x0), R = std::max(R, c.x1);
      return std::pair<double, double>(L, R);
    };
    const auto [l1, r1] = extent(lines[0]);
    const auto [l2, r2] = extent(lines[1]);
    // Bands from 0.10 to 0.20 and from 0.12 to 0.30 share 0.08; the narrower is 0.10 wide, so the
    // ratio is 0.8 and they count as stacked.
    const double overlap = std::max(0.0, std::min(r1, r2) - std::max(l1, l2));
    // The floor avoids a division by zero when a band has no width.
    const double narrower = std::max(std::min(r1 - l1, r2 - l2), 0.000001);
    if (overlap / narrower >= 0.4) {
      // Bands centred at 0.40 and 0.44 are divided at 0.42. All characters of the segment, scripts
      // included, go to one side or the other.
      const double split = (band_center_cy(lines[0]) + band_center_cy(lines[1])) * 0.5;
      std::vector<CharBox> num, den;
      for (const CharBox& c : seg) (c.cy < split ? num : den).push_back(c);
      // Both parts strictly smaller than the segment, so the nesting ends
      // (centres that do not compare would otherwise all fall on one side).
      if (!num.empty() && !den.empty()) {
        return "\\frac{" + std::string(platform::text::trim(reconstruct_line(num, mh))) + "}{" +
               std::string(platform::text::trim(reconstruct_line(den, mh))) + "}";
      }
    }
  }
  return reconstruct_inline(seg, mh);
}

// Cuts a line into segments at gaps wider than 1.6 mh and joins their texts with single blanks.
std::string reconstruct_line(const std::vector<CharBox>& chars, double mh) {
  if (chars.empty()) return {};
  std::vector<CharBox> sorted = chars;
  stable_merge_sort(sorted, by_x0);
  std::vector<std::vector<CharBox>> segments;
  // The furthest right edge so far, not the last one: numerator and denominator mix when sorted by
  // left edge, and a short character below a long one must not open a false gap.
  double right = 0;
  for (CharBox& c : sorted) {
    if (segments.empty() || c.x0 - right > 1.6 * mh) {
      segments.emplace_back();
      right = c.x1;
    } else {
      right = std::max(right, c.x1);
    }
    segments.back().push_back(std::move(c));
  }
  std::string out;
  bool first = true;
  for (const auto& seg : segments) {
    std::string s = reconstruct_segment(seg, mh);
    // A blank segment is skipped before the separator is written, so it leaves no double blank.
    if (platform::text::trim(s).empty()) continue;
    if (!first) out += ' ';
    first = false;
    out += s;
  }
  return out;
}

}  // namespace

// ------------------------------------------------------------ public

std::vector<std::vector<CharBox>> cluster_by_cy(const std::vector<CharBox>& chars, double tolerance) {
  std::vector<CharBox> sorted = chars;
  stable_merge_sort(sorted, by_cy);
  std::vector<std::vector<CharBox>> rows;
  for (CharBox& c : sorted) {
    // With a tolerance of 0.01, centres 0.100, 0.108 and 0.112 form one row with median 0.108; a
    // next one at 0.119 is 0.011 away and opens a new row.
    if (!rows.empty() && std::fabs(c.cy - band_center_cy(rows.back())) <= tolerance) {
      rows.back().push_back(std::move(c));
    } else {
      rows.push_back({std::move(c)});
    }
  }
  for (auto& r : rows) stable_merge_sort(r, by_x0);
  return rows;
}

std::vector<std::vector<std::string>> text_grid_from_chars(const std::vector<CharBox>& chars) {
  if (chars.size() < 4) return {};
  // All thresholds below scale with this height, each with a floor for very small type.
  const double u = typical_height(chars);
  const double row_tol = std::max(0.7 * u, 0.006), space_gap = std::max(0.45 * u, 0.004);
  const double cell_gap = std::max(1.6 * u, 0.02), column_tol = std::max(3 * u, 0.045);

  std::vector<CharBox> sorted = chars;
  stable_merge_sort(sorted, by_cy);
  std::vector<std::vector<CharBox>> rows;
  double mean = 0;
  for (CharBox& c : sorted) {
    if (!rows.empty() && std::fabs(c.cy - mean) <= row_tol) {
      const double n = static_cast<double>(rows.back().size());
      // Running mean of the row's centres: three characters at mean 0.50 and a new one at 0.52
      // give 0.505.
      mean = (mean * n + c.cy) / (n + 1);
      rows.back().push_back(std::move(c));
    } else {
      mean = c.cy;
      rows.push_back({std::move(c)});
    }
  }

  std::vector<std::vector<RawCell>> cell_rows;
  for (auto& r : rows) {
    auto cells = cells_of_row(std::move(r), space_gap, cell_gap);
    if (!cells.empty()) cell_rows.push_back(std::move(cells));
  }

  std::vector<double> xs;
  for (const auto& r : cell_rows)
    for (const RawCell& c : r) xs.push_back(c.x);
  // Centres of all rows are pooled and sorted, so columns come out left to right and a cell
  // missing in one row does not hide its column.
  stable_merge_sort(xs, [](double a, double b) { return a < b; });
  std::vector<double> columns;
  for (double x : xs) {
    if (!columns.empty() && std::fabs(x - columns.back()) <= column_tol) {
      // The column moves halfway to each new centre, so later ones weigh more. With a tolerance of
      // 0.06, centres 0.20, 0.24 and 0.26 give 0.22 and then 0.24.
      columns.back() = (x + columns.back()) / 2;
    } else {
      columns.push_back(x);
    }
  }
  if (columns.size() < 2) return {};

  std::vector<std::vector<std::string>> grid;
  for (const auto& r : cell_rows) {
    // One text per column, left empty where the row has no cell, so all rows of the grid have
    // equal length.
    std::vector<std::string> texts(columns.size());
    for (const RawCell& c : r) {
      std::size_t best = 0;
      // The strict comparison gives a tie to the column further left.
      for (std::size_t k = 1; k < columns.size(); ++k)
        if (std::fabs(c.x - columns[k]) < std::fabs(c.x - columns[best])) best = k;
      std::string& t = texts[best];
      // Two cells of a row nearest to the same column are joined with a blank instead of one
      // replacing the other.
      if (!t.empty()) t += ' ';
      t += c.text;
    }
    if (std::any_of(texts.begin(), texts.end(), [](const std::string& t) { return !t.empty(); }))
      grid.push_back(std::move(texts));
  }
  if (grid.size() < 2) return {};
  return grid;
}

bool is_matrix_formula_chars(const std::vector<CharBox>& chars) {
  // Below 12 characters the test is not made: a matrix of two rows with three single digits each
  // goes on as a formula.
  if (chars.size() < 12) return false;
  const auto rows = cluster_math_rows(chars);
  if (rows.size() < 2) return false;
  std::size_t matrix_rows = 0;
  for (const auto& r : rows) matrix_rows += is_matrix_row(r);
  return matrix_rows >= 2;
}

std::string reconstruct_math(const std::vector<CharBox>& chars) {
  if (chars.empty()) return {};
  std::vector<CharBox> kept;
  for (auto& row : cluster_math_rows(chars)) {
    if (is_prose_row(row)) continue;
    for (CharBox& c : row) kept.push_back(std::move(c));
  }
  if (kept.empty()) return {};
  // Measured after the prose rows are gone, so their type size does not shift the formula's
  // thresholds.
  const double mh = typical_height(kept);
  // This tolerance is wider than the 0.7 mh used in reconstruct_segment, so a fraction stays in
  // one line here and is split there. With mh 0.02, parts centred 0.02 apart are within 0.026 but
  // beyond 0.014.
  const auto lines = cluster_by_cy(kept, 1.3 * mh);
  if (lines.size() <= 1) return reconstruct_line(kept, mh);
  std::string out;
  bool first = true;
  for (const auto& line : lines) {
    std::string s = reconstruct_line(line, mh);
    if (platform::text::trim(s).empty()) continue;
    // Separate lines are joined by the LaTeX row break, two backslashes.
    if (!first) out += " \\\\ ";
    first = false;
    out += s;
  }
  return out;
}

std::string map_math_symbol(char32_t ch) {
  // Indexed by distance from U+03B1, so the null entries must stay to keep later names in place:
  // U+03C0 is entry 15, "pi". A null entry falls through to the table below and then to plain
  // UTF-8.
  static const char* const kGreekLower[] = {
      "alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota", "kappa", "lambda", "mu",
      "nu", "xi", nullptr /* omicron */, "pi", "rho", nullptr /* final sigma */, "sigma", "tau", "upsilon", "phi",
      "chi", "psi", "omega"};
  struct Entry {
    char32_t ch;
    const char* latex;
  };
  // The first four have a meaning of their own in LaTeX and are escaped. Several code points may
  // share one command, and dashes and the minus sign all become a plain hyphen.
  static const Entry kSymbols[] = {
      {U'#', "\\#"}, {U'$', "\\$"}, {U'%', "\\%"}, {U'&', "\\&"}, {0x00B0, "^{\\circ}"}, {0x00B1, "\\pm"},
      {0x00B5, "\\mu"}, {0x00B7, "\\cdot"}, {0x00D7, "\\times"}, {0x0393, "\\Gamma"}, {0x0394, "\\Delta"},
      {0x0398, "\\Theta"}, {0x039B, "\\Lambda"}, {0x039E, "\\Xi"}, {0x03A0, "\\Pi"}, {0x03A3, "\\Sigma"},
      {0x03A6, "\\Phi"}, {0x03A8, "\\Psi"}, {0x03A9, "\\Omega"}, {0x03D5, "\\phi"}, {0x03F5, "\\epsilon"},
      {0x2013, "-"}, {0x2014, "-"}, {0x2192, "\\to"}, {0x2194, "\\leftrightarrow"}, {0x21D2, "\\Rightarrow"},
      {0x2202, "\\partial"}, {0x2207, "\\nabla"}, {0x2208, "\\in"}, {0x2209, "\\notin"}, {0x220F, "\\prod"},
      {0x2211, "\\sum"}, {0x2212, "-"}, {0x2213, "\\mp"}, {0x2219, "\\cdot"}, {0x221A, "\\sqrt"},
      {0x221D, "\\propto"}, {0x221E, "\\infty"}, {0x2225, "\\parallel"}, {0x2229, "\\cap"}, {0x222A, "\\cup"},
      {0x222B, "\\int"}, {0x2243, "\\simeq"}, {0x2245, "\\simeq"}, {0x2248, "\\approx"}, {0x2260, "\\neq"},
      {0x2261, "\\equiv"}, {0x2264, "\\leq"}, {0x2265, "\\geq"}, {0x2282, "\\subset"}, {0x22A5, "\\perp"},
      {0x27E8, "\\langle"}, {0x27E9, "\\rangle"}, {0x2A7D, "\\leq"}, {0x2A7E, "\\geq"}, {0x3008, "\\langle"},
      {0x3009, "\\rangle"},
  };
  if (ch >= 0x03B1 && ch <= 0x03C9) {
    // The trailing blank ends the command name; without it a following letter would be read as
    // part of it.
    if (const char* name = kGreekLower[ch - 0x03B1]) return std::string("\\") + name + " ";
  }
  for (const Entry& e : kSymbols)
    if (e.ch == ch) return std::string(e.latex) + " ";
  return platform::text::to_utf8(ch);
}

std::string clean_up_math_latex(std::string_view input) {
  std::string text(platform::text::trim(input));
  if (!text.empty() && text.back() == ')') {
    const std::size_t open = text.rfind('(');
    // Requires at least one character between the parentheses, so "()" stays. In "E = mc (12)" the
    // opening one is at 7 of 11 characters, the inner text is 2 long and all digits, and "E = mc"
    // remains.
    if (open != std::string::npos && open + 1 < text.size() - 1) {
      const std::string_view inner(text.data() + open + 1, text.size() - 2 - open);
      if (std::all_of(inner.begin(), inner.end(), [](char c) { return c >= '0' && c <= '9'; }))
        text = std::string(platform::text::trim_end(std::string_view(text).substr(0, open)));
    }
  }
  struct Rule {
    const char* pattern;
    const char* replacement;
  };
  // Replacements refer to captured groups by number. A captured part ends at the first closing
  // brace, so the last rule leaves fractions with braces inside their parts as they are.
  static const Rule kRules[] = {
      {R"((?i)\bdN_\{([^}]+)\}\s*dt\b)", R"(\frac{dN_{${1}}}{dt})"},
      {R"((?i)\bdN_\{([^}]+)\}\s*/\s*dt\b)", R"(\frac{dN_{${1}}}{dt})"},
      {R"(\(\s*\\frac\{([^}]+)\}\{([^}]+)\}\s*\))", R"(\left(\frac{${1}}{${2}}\right))"},
  };
  // Compiled once, on the first call. The order matches kRules, because the loop below pairs
  // pattern and replacement by index; a pattern that does not compile has no value to take here.
  static const std::vector<platform::regex::Regex> kCompiled = [] {
    std::vector<platform::regex::Regex> out;
    for (const Rule& r : kRules) out.push_back(platform::regex::Regex::compile(r.pattern).value());
    return out;
  }();
  // Each rule works on the result of the one before it.
  for (std::size_t i = 0; i < kCompiled.size(); ++i) text = kCompiled[i].replace_all(text, kRules[i].replacement);
  return text;
}

platform::Result<std::string> math_latex_from_chars(const std::vector<CharBox>& chars) {
  // Tested before rebuilding, because reconstruct_line would reduce the gaps between matrix
  // columns to single blanks.
  if (is_matrix_formula_chars(chars)) return platform::err("formula region looks like a 2D matrix");
  return clean_up_math_latex(reconstruct_math(chars));
}

}  // namespace pdf_import::render
