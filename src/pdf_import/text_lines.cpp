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

// A letter or digit that is neither white space nor CJK: only between two
// such characters does a gap make a word space.
bool is_word_char(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  return !is_whitespace(c) && !platform::unicode::is_cjk_ideograph(c) && is_alphanumeric(c);
}

void append_char(std::string& out, char32_t c) {
  if (c < 0x80) out.push_back(static_cast<char>(c));
  else platform::text::append_utf8(out, c);
}

// A part of a run, by glyph positions [first, last), and where its
// characters stand in the run's raw text, by bytes [begin, end).
struct Cut {
  std::size_t first, last;
  std::size_t begin = 0, end = 0;
};

// The characters of a run in the given order with the inserted word spaces.
// A word space depends on the two glyphs beside it only, so the raw text of a
// part of the run is the run's raw text from that part's first glyph to its
// last: a line's spans are cut from the line's text. `cuts`, ordered and
// apart, get their byte ranges.
std::string raw_text_of(const PdfGlyph* const* glyphs, std::size_t count, double threshold,
                        std::vector<Cut>* cuts = nullptr) {
  std::string raw;
  raw.reserve(count + count / 4);
  std::size_t cut = 0;
  bool prev_word = false;
  for (std::size_t i = 0; i < count; ++i) {
    const PdfGlyph& g = *glyphs[i];
    const bool word = is_word_char(g.character);
    if (i > 0 && prev_word && word && gap_after(*glyphs[i - 1], g.x) > threshold) raw.push_back(' ');
    if (cuts && cut < cuts->size() && (*cuts)[cut].first == i) (*cuts)[cut].begin = raw.size();
    append_char(raw, g.character);
    if (cuts && cut < cuts->size() && (*cuts)[cut].last == i + 1) (*cuts)[cut++].end = raw.size();
    prev_word = word;
  }
  return raw;
}

// The texts of a span or line: its raw text; its words joined by single
// spaces; the search form.
struct Texts {
  std::string raw, normalized, search;
};

Texts texts_of(std::string raw) {
  Texts t;
  t.normalized = platform::unicode::join_words(raw);
  t.search = normalize_search_text(t.normalized);
  t.raw = std::move(raw);
  return t;
}

// Font names as small numbers, one per glyph: equal names, equal numbers.
// Neighbouring glyphs mostly share a font, so most glyphs cost one compare.
template <class GlyphAt>
std::vector<std::uint32_t> font_numbers(std::size_t count, GlyphAt glyph_at) {
  std::vector<std::uint32_t> numbers(count);
  std::vector<const std::optional<std::string>*> names;
  for (std::size_t i = 0; i < count; ++i) {
    const std::optional<std::string>& n = glyph_at(i).font_name;
    if (i > 0 && *names[numbers[i - 1]] == n) {
      numbers[i] = numbers[i - 1];
      continue;
    }
    std::uint32_t k = 0;
    while (k < names.size() && *names[k] != n) ++k;
    if (k == names.size()) names.push_back(&n);
    numbers[i] = k;
  }
  return numbers;
}

// The glyphs of a line or span: positions into the line's run, with the run's
// font numbers.
struct RunGlyphs {
  const std::vector<const PdfGlyph*>& run;
  const std::vector<std::uint32_t>& font;  // by run position
  const PdfGlyph& at(std::size_t pos) const { return *run[pos]; }
};

// The font of the most frequent name among the glyphs at `positions` (all of
// the run's when null; the later of equal counts wins), taken from the last
// glyph that has it.
std::pair<std::optional<std::string>, std::optional<float>> majority_font_of(const RunGlyphs& glyphs,
                                                                             const std::size_t* positions,
                                                                             std::size_t count) {
  if (count == 0) return {std::nullopt, std::nullopt};
  // A run holds few fonts: each distinct one with its count and last glyph.
  struct Font {
    std::uint32_t number;
    std::size_t count, last;
  };
  std::vector<Font> fonts;
  std::size_t current = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t f = glyphs.font[positions ? positions[i] : i];
    if (fonts.empty() || fonts[current].number != f) {
      current = 0;
      while (current < fonts.size() && fonts[current].number != f) ++current;
      if (current == fonts.size()) fonts.push_back({f, 0, 0});
    }
    ++fonts[current].count;
    fonts[current].last = i;
  }
  const Font* best = &fonts.front();
  for (const Font& f : fonts)
    if (f.count > best->count || (f.count == best->count && f.last > best->last)) best = &f;
  const PdfGlyph& g = glyphs.at(positions ? positions[best->last] : best->last);
  return {g.font_name, g.font_size};
}

// Fills the fields a span or line takes from its glyphs.
void fill_run(TextRunFields& r, Texts t, const RunGlyphs& glyphs, const std::size_t* positions, std::size_t count,
              TextSourceType source) {
  r.raw_text = std::move(t.raw);
  r.normalized_text = std::move(t.normalized);
  r.search_text = std::move(t.search);
  internal::BoxUnion u;
  for (std::size_t i = 0; i < count; ++i) {
    const PdfGlyph& g = glyphs.at(positions ? positions[i] : i);
    u.add(g.x, g.y, g.width, g.height);
  }
  r.bbox = *u.box();
  std::tie(r.font_name, r.font_size) = majority_font_of(glyphs, positions, count);
  r.source_type = source;
}

std::vector<std::uint32_t> font_numbers_of(const std::vector<const PdfGlyph*>& glyphs) {
  return font_numbers(glyphs.size(), [&](std::size_t i) -> const PdfGlyph& { return *glyphs[i]; });
}

// The run's positions in emission order: by charIndex when any glyph has one
// other than 0 (stably), else as they stand.
std::vector<std::size_t> emission_positions(const std::vector<const PdfGlyph*>& run) {
  std::vector<std::size_t> order(run.size());
  for (std::size_t i = 0; i < run.size(); ++i) order[i] = i;
  auto by_index = [&](std::size_t a, std::size_t b) { return run[a]->char_index < run[b]->char_index; };
  bool indexed = std::any_of(run.begin(), run.end(), [](const PdfGlyph* g) { return g->char_index != 0; });
  // PDFium mostly reports a line's characters from left to right already.
  if (indexed && !std::is_sorted(order.begin(), order.end(), by_index))
    std::stable_sort(order.begin(), order.end(), by_index);
  return order;
}

// A stable sort for input that mostly comes in order (PDFium reports a page's
// characters line by line, and a two-column page column by column): the
// ascending runs of the input are merged, so ordered input costs one pass.
// The result is std::stable_sort's.
template <class It, class Less>
void sort_mostly_ordered(It first, It last, Less less) {
  const std::size_t n = static_cast<std::size_t>(last - first);
  std::vector<std::size_t> starts{0};
  for (std::size_t i = 1; i < n; ++i)
    if (less(first[static_cast<std::ptrdiff_t>(i)], first[static_cast<std::ptrdiff_t>(i - 1)])) starts.push_back(i);
  if (starts.size() == 1) return;
  if (starts.size() > 32) {
    std::stable_sort(first, last, less);
    return;
  }
  starts.push_back(n);
  auto at = [&](std::size_t i) { return first + static_cast<std::ptrdiff_t>(i); };
  while (starts.size() > 2) {
    std::vector<std::size_t> merged{0};
    std::size_t k = 0;
    for (; k + 2 < starts.size(); k += 2) {
      std::inplace_merge(at(starts[k]), at(starts[k + 1]), at(starts[k + 2]), less);
      merged.push_back(starts[k + 2]);
    }
    if (k + 1 < starts.size()) merged.push_back(starts.back());
    starts = std::move(merged);
  }
}

// The element at index count / 2 of keys in the IEEE total order.
int64_t median_key(std::vector<int64_t>& keys) {
  auto middle = keys.begin() + static_cast<std::ptrdiff_t>(keys.size() / 2);
  std::nth_element(keys.begin(), middle, keys.end());
  return *middle;
}

// Whether two neighbours in emission order belong to one span: one font name
// (by number) and sizes that are both absent or within 0.6 of each other.
bool same_font_run(const PdfGlyph& a, std::uint32_t font_a, const PdfGlyph& b, std::uint32_t font_b) {
  if (font_a != font_b) return false;
  if (a.font_size.has_value() != b.font_size.has_value()) return false;
  if (a.font_size && std::fabs(*a.font_size - *b.font_size) > 0.6f) return false;
  return true;
}

}  // namespace

std::optional<double> median_f64(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  std::vector<int64_t> keys;
  keys.reserve(values.size());
  for (double v : values) keys.push_back(internal::total_order_key(v));
  return internal::from_total_order_key(median_key(keys));
}

bool needs_word_space(const PdfGlyph& prev, char32_t next, double next_x, double threshold) {
  return is_word_char(prev.character) && is_word_char(next) && gap_after(prev, next_x) > threshold;
}

std::pair<std::optional<std::string>, std::optional<float>> majority_font(const std::vector<const PdfGlyph*>& glyphs) {
  const std::vector<std::uint32_t> fonts = font_numbers_of(glyphs);
  return majority_font_of(RunGlyphs{glyphs, fonts}, nullptr, glyphs.size());
}

std::vector<const PdfGlyph*> emit_order(const std::vector<const PdfGlyph*>& run) {
  std::vector<const PdfGlyph*> order;
  order.reserve(run.size());
  for (std::size_t pos : emission_positions(run)) order.push_back(run[pos]);
  return order;
}

std::optional<PdfTextSpan> span_from_glyphs(const std::vector<const PdfGlyph*>& glyphs, TextSourceType source,
                                            double word_gap) {
  if (glyphs.empty()) return std::nullopt;
  Texts t = texts_of(raw_text_of(glyphs.data(), glyphs.size(), word_gap));
  if (t.normalized.empty()) return std::nullopt;
  const std::vector<std::uint32_t> fonts = font_numbers_of(glyphs);
  PdfTextSpan span;
  fill_run(span, std::move(t), RunGlyphs{glyphs, fonts}, nullptr, glyphs.size(), source);
  return span;
}

namespace {

// One line from a left-to-right run whose font names are numbered.
std::optional<PdfTextLine> line_of_run(const std::vector<const PdfGlyph*>& run, const std::vector<std::uint32_t>& fonts,
                                       double min_word_gap) {
  if (run.empty()) return std::nullopt;
  const TextSourceType source = run.front()->source_type;
  std::vector<std::size_t> order = emission_positions(run);

  // A drop cap (a large initial at the run's left edge) is read first.
  std::vector<int64_t> keys;
  keys.reserve(run.size());
  for (const PdfGlyph* g : run) keys.push_back(internal::total_order_key(g->height));
  const double h = internal::from_total_order_key(median_key(keys));
  for (std::size_t i = 0; i < order.size(); ++i) {
    const PdfGlyph* g = run[order[i]];
    if (!is_ascii_upper(g->character) || !(g->height > 1.7 * h)) continue;
    bool leftmost = std::none_of(run.begin(), run.end(), [&](const PdfGlyph* o) { return g->x > o->x; });
    if (!leftmost) continue;
    const std::size_t pos = order[i];
    order.erase(order.begin() + static_cast<std::ptrdiff_t>(i));
    order.insert(order.begin(), pos);
    break;
  }

  // Word gaps scale with the gaps between letters of this run.
  keys.clear();
  for (std::size_t i = 0; i + 1 < run.size(); ++i) {
    if (is_alphabetic(run[i]->character) && is_alphabetic(run[i + 1]->character))
      keys.push_back(internal::total_order_key(internal::max_of(gap_after(*run[i], run[i + 1]->x), 0.0)));
  }
  const double gap_median = keys.empty() ? 0.0 : internal::from_total_order_key(median_key(keys));
  const double threshold = internal::max_of(min_word_gap, 2.5 * gap_median);

  // Spans: runs of one font in emission order, their texts cut from the line's.
  std::vector<Cut> spans;
  for (std::size_t first = 0; first < order.size();) {
    std::size_t last = first + 1;
    while (last < order.size() &&
           same_font_run(*run[order[last - 1]], fonts[order[last - 1]], *run[order[last]], fonts[order[last]]))
      ++last;
    spans.push_back({first, last});
    first = last;
  }
  std::vector<const PdfGlyph*> emitted;
  emitted.reserve(order.size());
  for (std::size_t pos : order) emitted.push_back(run[pos]);
  std::string raw = raw_text_of(emitted.data(), emitted.size(), threshold, &spans);
  Texts t = texts_of(raw);
  if (t.normalized.empty()) return std::nullopt;
  const RunGlyphs glyphs{run, fonts};
  PdfTextLine line;
  line.spans.reserve(spans.size());
  for (const Cut& c : spans) {
    // A line of one font is its own span.
    Texts st = spans.size() == 1 ? t : texts_of(raw.substr(c.begin, c.end - c.begin));
    if (st.normalized.empty()) continue;
    fill_run(line.spans.emplace_back(), std::move(st), glyphs, order.data() + c.first, c.last - c.first, source);
  }
  fill_run(line, std::move(t), glyphs, nullptr, run.size(), source);
  return line;
}

}  // namespace

std::optional<PdfTextLine> line_from_glyph_run(const std::vector<const PdfGlyph*>& run, double min_word_gap) {
  return line_of_run(run, font_numbers_of(run), min_word_gap);
}

std::vector<PdfTextLine> lines_from_glyphs(const std::vector<PdfGlyph>& glyphs) {
  std::vector<PdfTextLine> lines;
  if (glyphs.empty()) return lines;

  std::vector<int64_t> heights;
  heights.reserve(glyphs.size());
  for (const PdfGlyph& g : glyphs)
    if (g.height > 0) heights.push_back(internal::total_order_key(g.height));
  const double m = heights.empty() ? 0.012 : internal::from_total_order_key(median_key(heights));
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
  sort_mostly_ordered(items.begin(), items.end(), [](const Item& a, const Item& b) {
    return a.centre_key != b.centre_key ? a.centre_key < b.centre_key : a.x_key < b.x_key;
  });

  // Rows: a glyph joins while its centre stays near the row's mean centre;
  // then each row from left to right.
  std::vector<std::vector<const PdfGlyph*>> rows;
  for (std::size_t first = 0; first < items.size();) {
    double mean = items[first].centre;
    std::size_t last = first + 1;
    for (; last < items.size() && std::fabs(items[last].centre - mean) <= line_tolerance; ++last) {
      const double n = static_cast<double>(last - first);
      mean = (mean * n + items[last].centre) / (n + 1);
    }
    sort_mostly_ordered(items.begin() + static_cast<std::ptrdiff_t>(first),
                        items.begin() + static_cast<std::ptrdiff_t>(last),
                        [](const Item& a, const Item& b) { return a.x_key < b.x_key; });
    std::vector<const PdfGlyph*>& row = rows.emplace_back();
    row.reserve(last - first);
    for (std::size_t i = first; i < last; ++i) row.push_back(items[i].g);
    first = last;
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
  // Where the left column's lines end: the median right edge of the left
  // parts of the rows cut at the gutter.
  std::optional<double> left_column_end;
  if (two_column) {
    std::vector<double> ends;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      if (!gutters[r]) continue;
      double end = right_of(*rows[r][0]);
      for (std::size_t i = 1; i < *gutters[r]; ++i) end = internal::max_of(end, right_of(*rows[r][i]));
      ends.push_back(end);
    }
    left_column_end = median_f64(ends);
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
      // A word space of a full-width line (a title, an abstract) that
      // happens to fall at the gutter is no gutter: the words before it
      // reach past the end of the left column's lines.
      const bool inside_left_column = !left_column_end || right_k <= *left_column_end + 0.004;
      if (ink[k + 1] >= 8 && ink[row.size()] - ink[k + 1] >= 3 && 0.3 <= right_k && right_k < g &&
          std::fabs(next_x - g) <= 0.008 && next_x - right_k >= min_gap && inside_left_column)
        return k + 1;
    }
    return std::nullopt;
  };

  // Font names are numbered once for the page.
  const std::vector<std::uint32_t> page_fonts =
      font_numbers(glyphs.size(), [&](std::size_t i) -> const PdfGlyph& { return glyphs[i]; });
  std::vector<const PdfGlyph*> run;
  std::vector<std::uint32_t> run_fonts;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto& row = rows[r];
    const std::optional<std::size_t> split = split_point(r);
    auto close_run = [&] {
      run_fonts.clear();
      for (const PdfGlyph* g : run) run_fonts.push_back(page_fonts[static_cast<std::size_t>(g - glyphs.data())]);
      if (auto line = line_of_run(run, run_fonts, min_word_gap)) lines.push_back(std::move(*line));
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
