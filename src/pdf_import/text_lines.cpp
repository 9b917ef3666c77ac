// Glyphs to words, spans and lines.

#include <algorithm>
#include <cmath>
#include <tuple>

#include "pdf_import/text.h"
#include "pdf_import/text_internal.h"
#include "platform/text.h"
#include "platform/unicode.h"

namespace pdf_import::text {

namespace {

using platform::unicode::is_alphabetic;
using platform::unicode::is_alphanumeric;

using internal::total_less;

bool is_ascii_upper(char32_t c) { return c >= U'A' && c <= U'Z'; }
bool is_ascii_lower(char32_t c) { return c >= U'a' && c <= U'z'; }

bool is_whitespace(char32_t c) { return platform::text::is_unicode_whitespace(c); }

double right_of(const PdfGlyph& g) { return g.x + g.width; }

// The gap between a glyph and the next one's left edge.
double gap_after(const PdfGlyph& prev, double next_x) { return next_x - (prev.x + prev.width); }

// The texts of a span or line: characters in the given order with the
// inserted word spaces; words joined by single spaces; the search form.
struct Texts {
  std::string raw, normalized, search;
};

Texts build_texts(const std::vector<const PdfGlyph*>& glyphs, double threshold) {
  Texts t;
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    const PdfGlyph& g = *glyphs[i];
    if (i > 0 && needs_word_space(*glyphs[i - 1], g.character, g.x, threshold) &&
        (t.raw.empty() || t.raw.back() != ' ')) {
      t.raw.push_back(' ');
    }
    platform::text::append_utf8(t.raw, g.character);
  }
  t.normalized = platform::unicode::join_words(t.raw);
  t.search = normalize_search_text(t.normalized);
  return t;
}

TextBBox glyph_union(const std::vector<const PdfGlyph*>& glyphs) {
  internal::BoxUnion u;
  for (const PdfGlyph* g : glyphs) u.add(g->x, g->y, g->width, g->height);
  return *u.box();
}

// Fills the fields a span or line takes from its glyphs.
void fill_run(TextRunFields& r, Texts t, const std::vector<const PdfGlyph*>& glyphs, TextSourceType source) {
  r.raw_text = std::move(t.raw);
  r.normalized_text = std::move(t.normalized);
  r.search_text = std::move(t.search);
  r.bbox = glyph_union(glyphs);
  std::tie(r.font_name, r.font_size) = majority_font(glyphs);
  r.source_type = source;
}

bool same_font_run(const PdfGlyph& a, const PdfGlyph& b) {
  if (a.font_name != b.font_name) return false;
  if (a.font_size.has_value() != b.font_size.has_value()) return false;
  if (a.font_size && std::fabs(*a.font_size - *b.font_size) > 0.6f) return false;
  return true;
}

}  // namespace

std::optional<double> median_f64(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  // The element a full sort would put in the middle; in the total order
  // that value is unique.
  auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end(), [](double a, double b) { return total_less(a, b); });
  return *middle;
}

bool needs_word_space(const PdfGlyph& prev, char32_t next, double next_x, double threshold) {
  if (is_whitespace(prev.character) || is_whitespace(next)) return false;
  if (platform::unicode::is_cjk_ideograph(prev.character) || platform::unicode::is_cjk_ideograph(next)) return false;
  if (!is_alphanumeric(prev.character) || !is_alphanumeric(next)) return false;
  return gap_after(prev, next_x) > threshold;
}

std::pair<std::optional<std::string>, std::optional<float>> majority_font(const std::vector<const PdfGlyph*>& glyphs) {
  if (glyphs.empty()) return {std::nullopt, std::nullopt};
  // A run holds few fonts: count them in a short list, by index per glyph.
  std::vector<const std::optional<std::string>*> names;
  std::vector<std::size_t> counts;
  std::vector<std::size_t> name_of(glyphs.size());
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    const std::optional<std::string>& n = glyphs[i]->font_name;
    std::size_t k = 0;
    if (i > 0 && *names[name_of[i - 1]] == n) {
      k = name_of[i - 1];
    } else {
      while (k < names.size() && *names[k] != n) ++k;
      if (k == names.size()) names.push_back(&n), counts.push_back(0);
    }
    ++counts[k];
    name_of[i] = k;
  }
  const std::size_t best = *std::max_element(counts.begin(), counts.end());
  for (std::size_t i = glyphs.size(); i-- > 0;)
    if (counts[name_of[i]] == best) return {glyphs[i]->font_name, glyphs[i]->font_size};
  return {std::nullopt, std::nullopt};
}

std::vector<const PdfGlyph*> emit_order(const std::vector<const PdfGlyph*>& run) {
  std::vector<const PdfGlyph*> order = run;
  bool indexed = std::any_of(run.begin(), run.end(), [](const PdfGlyph* g) { return g->char_index != 0; });
  if (indexed) {
    std::stable_sort(order.begin(), order.end(),
                     [](const PdfGlyph* a, const PdfGlyph* b) { return a->char_index < b->char_index; });
  }
  return order;
}

std::optional<PdfTextSpan> span_from_glyphs(const std::vector<const PdfGlyph*>& glyphs, TextSourceType source,
                                            double word_gap) {
  if (glyphs.empty()) return std::nullopt;
  Texts t = build_texts(glyphs, word_gap);
  if (t.normalized.empty()) return std::nullopt;
  PdfTextSpan span;
  fill_run(span, std::move(t), glyphs, source);
  return span;
}

std::optional<PdfTextLine> line_from_glyph_run(const std::vector<const PdfGlyph*>& run, double min_word_gap) {
  if (run.empty()) return std::nullopt;
  const TextSourceType source = run.front()->source_type;
  std::vector<const PdfGlyph*> order = emit_order(run);

  // A drop cap (a large initial at the run's left edge) is read first.
  std::vector<double> heights;
  heights.reserve(run.size());
  for (const PdfGlyph* g : run) heights.push_back(g->height);
  const double h = *median_f64(heights);
  for (std::size_t i = 0; i < order.size(); ++i) {
    const PdfGlyph* g = order[i];
    if (!is_ascii_upper(g->character) || !(g->height > 1.7 * h)) continue;
    bool leftmost = std::none_of(run.begin(), run.end(), [&](const PdfGlyph* o) { return g->x > o->x; });
    if (!leftmost) continue;
    order.erase(order.begin() + static_cast<std::ptrdiff_t>(i));
    order.insert(order.begin(), g);
    break;
  }

  // Word gaps scale with the gaps between letters of this run.
  std::vector<double> gaps;
  for (std::size_t i = 0; i + 1 < run.size(); ++i) {
    if (is_alphabetic(run[i]->character) && is_alphabetic(run[i + 1]->character))
      gaps.push_back(internal::max_of(gap_after(*run[i], run[i + 1]->x), 0.0));
  }
  const double threshold = internal::max_of(min_word_gap, 2.5 * median_f64(gaps).value_or(0.0));

  Texts t = build_texts(order, threshold);
  if (t.normalized.empty()) return std::nullopt;
  PdfTextLine line;
  fill_run(line, std::move(t), run, source);

  std::vector<const PdfGlyph*> group;
  auto flush = [&] {
    if (group.empty()) return;
    if (auto span = span_from_glyphs(group, source, threshold)) line.spans.push_back(std::move(*span));
    group.clear();
  };
  for (const PdfGlyph* g : order) {
    if (!group.empty() && !same_font_run(*group.back(), *g)) flush();
    group.push_back(g);
  }
  flush();
  return line;
}

std::vector<PdfTextLine> lines_from_glyphs(const std::vector<PdfGlyph>& glyphs) {
  std::vector<PdfTextLine> lines;
  if (glyphs.empty()) return lines;

  std::vector<double> positive_heights;
  for (const PdfGlyph& g : glyphs)
    if (g.height > 0) positive_heights.push_back(g.height);
  const double m = median_f64(positive_heights).value_or(0.012);
  const double line_tolerance = internal::max_of(0.65 * m, 0.004);
  const double run_break_gap = internal::max_of(3.4 * m, 0.045);
  const double min_word_gap = internal::max_of(0.35 * m, 0.002);

  // A drop cap counts with the page's usual height, so that its centre falls
  // into the first line of its paragraph. The small lower-case letters it may
  // stand beside are looked up by x, once a page has a tall capital at all.
  auto tall_capital = [&](const PdfGlyph& g) { return is_ascii_upper(g.character) && g.height > 1.7 * m; };
  std::vector<const PdfGlyph*> small_lower;
  if (std::any_of(glyphs.begin(), glyphs.end(), tall_capital)) {
    for (const PdfGlyph& g : glyphs)
      if (is_ascii_lower(g.character) && g.height < 1.4 * m) small_lower.push_back(&g);
    std::sort(small_lower.begin(), small_lower.end(),
              [](const PdfGlyph* a, const PdfGlyph* b) { return total_less(a->x, b->x); });
  }
  auto is_drop_cap = [&](const PdfGlyph& cap) {
    if (!tall_capital(cap)) return false;
    const double right = right_of(cap);
    auto it = std::lower_bound(small_lower.begin(), small_lower.end(), right - 0.002,
                               [](const PdfGlyph* g, double x) { return total_less(g->x, x); });
    for (; it != small_lower.end() && (*it)->x < right + 0.025; ++it)
      if (std::fabs((*it)->y - cap.y) < 0.6 * m) return true;
    return false;
  };

  // Sort keys in the total order, computed once.
  struct Item {
    const PdfGlyph* g;
    double centre;
    int64_t centre_key, x_key;
  };
  std::vector<Item> items;
  items.reserve(glyphs.size());
  for (const PdfGlyph& g : glyphs) {
    const double centre = g.y + (is_drop_cap(g) ? m : g.height) / 2;
    items.push_back({&g, centre, internal::total_order_key(centre), internal::total_order_key(g.x)});
  }
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    return a.centre_key != b.centre_key ? a.centre_key < b.centre_key : a.x_key < b.x_key;
  });

  // Rows: a glyph joins while its centre stays near the row's mean centre.
  std::vector<std::vector<Item>> item_rows;
  double mean = 0;
  for (const Item& it : items) {
    if (!item_rows.empty() && std::fabs(it.centre - mean) <= line_tolerance) {
      const double n = static_cast<double>(item_rows.back().size());
      mean = (mean * n + it.centre) / (n + 1);
      item_rows.back().push_back(it);
    } else {
      item_rows.push_back({it});
      mean = it.centre;
    }
  }
  std::vector<std::vector<const PdfGlyph*>> rows;
  rows.reserve(item_rows.size());
  for (auto& row : item_rows) {
    std::stable_sort(row.begin(), row.end(), [](const Item& a, const Item& b) { return a.x_key < b.x_key; });
    std::vector<const PdfGlyph*>& out = rows.emplace_back();
    out.reserve(row.size());
    for (const Item& it : row) out.push_back(it.g);
  }

  // Two columns: rows that cross a gutter agree on where the right column starts.
  std::vector<std::optional<std::size_t>> gutters(rows.size());
  std::vector<double> gutter_x;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    gutters[r] = center_gutter_index(rows[r], m);
    if (gutters[r]) gutter_x.push_back(rows[r][*gutters[r]]->x);
  }
  bool two_column = false;
  double g = 0;
  if (gutter_x.size() >= 4) {
    g = *median_f64(gutter_x);
    std::size_t near = std::count_if(gutter_x.begin(), gutter_x.end(), [&](double x) { return std::fabs(x - g) <= 0.008; });
    two_column = near > 3;
  }

  auto split_point = [&](std::size_t r) -> std::optional<std::size_t> {
    if (!two_column) return std::nullopt;
    if (gutters[r]) return gutters[r];
    const auto& row = rows[r];
    if (row.size() < 12 || !(row.front()->x < 0.35)) return std::nullopt;
    std::vector<std::size_t> ink(row.size() + 1, 0);  // non-white glyphs before index i
    for (std::size_t i = 0; i < row.size(); ++i) ink[i + 1] = ink[i] + (is_whitespace(row[i]->character) ? 0 : 1);
    const double min_gap = internal::max_of(0.4 * m, 0.005);
    // The gap after glyph k starts where the glyphs so far end: a glyph
    // with no width (PDFium's space) at the x of a wider one before it
    // leaves no gap inside that one. After a right edge that is not a
    // number the gap is unknown.
    double right_k = 0;
    for (std::size_t k = 0; k + 1 < row.size(); ++k) {
      const double right = right_of(*row[k]);
      if (k == 0 || !(right <= right_k)) right_k = right;
      const double next_x = row[k + 1]->x;
      if (ink[k + 1] >= 8 && ink[row.size()] - ink[k + 1] >= 3 && 0.3 <= right_k && right_k < g &&
          std::fabs(next_x - g) <= 0.008 && next_x - right_k >= min_gap)
        return k + 1;
    }
    return std::nullopt;
  };

  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto& row = rows[r];
    const std::optional<std::size_t> split = split_point(r);
    std::vector<const PdfGlyph*> run;
    auto close_run = [&] {
      if (auto line = line_from_glyph_run(run, min_word_gap)) lines.push_back(std::move(*line));
      run.clear();
    };
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (!run.empty() && (gap_after(*run.back(), row[i]->x) > run_break_gap || (split && i == *split))) close_run();
      run.push_back(row[i]);
    }
    close_run();
  }
  return lines;
}

PdfTextLine ensure_line_spans(PdfTextLine line) {
  if (!line.spans.empty() || line.raw_text.empty()) return line;
  PdfTextSpan span;
  static_cast<TextRunFields&>(span) = line;
  line.spans.push_back(std::move(span));
  return line;
}

}  // namespace pdf_import::text
