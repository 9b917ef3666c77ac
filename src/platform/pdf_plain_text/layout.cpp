#include "platform/pdf_plain_text/layout.h"

#include <algorithm>
#include <cmath>

#include "platform/text.h"
#include "platform/unicode.h"

namespace platform::pdf_plain_text::detail {

namespace {

// Gaps, as fractions of the font size.
constexpr double kWordGap = 0.12;      // wider than this between characters: a new word
constexpr double kBackStep = 0.6;      // a step back further than this: a new word
constexpr double kSameBaseline = 0.4;  // baselines closer than this: the same line
constexpr double kColumnGap = 1.2;     // wider than this between words: a new fragment
// Narrower gutters (LaTeX sets two columns 10 points apart) count only
// between wide columns of closer words that the lines around show.
constexpr double kNarrowColumnGap = 0.75;
constexpr double kMinColumnWidth = 8.0;
constexpr double kSpaceToGutter = 0.7;  // a column's spaces stay below this share of its gutter
constexpr double kBlockLeading = 2.0;  // baselines further apart than this: a new block
constexpr std::size_t kMaxOrderedBlocks = 200;
constexpr double kBandLines = 2.6;    // a header or footer band is at most this many font sizes high

bool is_space_char(char32_t c) {
  if (c > 0x20 && c < 0xA0) return false;  // the common case
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0xA0 || c == 0x3000 || (c >= 0x2000 && c <= 0x200B) ||
         c == 0x202F || c == 0x205F || c == 0 || c == '\f';
}

struct Word {
  double xmin, xmax, y;
  float size;
  std::string text;
};

struct Fragment {
  double xmin, xmax, y;
  float size;
  std::string text;
  double widest_space = 0;  // between its words
  double run_xmin = 0;      // where its words since its last space wider than a gutter start
};

struct Block {
  std::vector<Fragment> lines;
  double xmin, xmax, top, bottom;
  bool open = true;
};

bool similar_size(float a, float b) {
  double ratio = a / std::max(b, 0.01f);
  return ratio >= 0.75 && ratio <= 1.34;
}

std::u32string_view text_of(const Char& ch, const std::u32string& buf) {
  return std::u32string_view(buf.data() + ch.text_off, ch.text_len);
}

// ------------------------------------------------------------ text drawn twice

// Text drawn again over itself, for a bold look or a shadow, would be read
// twice: a glyph with the same text as an earlier one whose origin lies
// within a tenth of the font size along the baseline and a fifth across it,
// at (nearly) the same size, is dropped.
//
// Only a glyph that does not carry on from the one before (forward on its
// line, or down to a later line) can start such a repeat, and a repeat goes
// on glyph by glyph after the one it repeated; other glyphs are not looked
// up. Lookups scan the glyphs kept so far, newest first, until they have
// cost a few passes over the page; then a grid of cells as wide as the
// distances allow (one grid per power of two of the font size) takes over.
class RedrawnGlyphs {
 public:
  RedrawnGlyphs(const std::vector<Char>& chars, const std::u32string& buf, const std::vector<uint32_t>& kept)
      : chars_(chars), buf_(buf), kept_(kept), scan_budget_(4 * kept.size() + 64) {}

  // The position in `kept` of an earlier glyph that `ch` repeats, or -1.
  // `after` is the position of the glyph the one before repeated, or -1.
  std::ptrdiff_t find(const Char& ch, std::size_t kept_count, std::ptrdiff_t after) {
    // A repeat goes on: the glyph after the one last repeated comes first.
    if (after >= 0) {
      for (std::size_t p = static_cast<std::size_t>(after) + 1; p < kept_count && p <= static_cast<std::size_t>(after) + 4; ++p) {
        if (blank(chars_[kept_[p]])) continue;
        if (repeats(ch, chars_[kept_[p]])) return static_cast<std::ptrdiff_t>(p);
        break;
      }
    }
    if (!grid_ready_) {
      if (kept_count <= scan_budget_) {
        scan_budget_ -= kept_count;
        for (std::size_t p = kept_count; p-- > 0;)
          if (repeats(ch, chars_[kept_[p]])) return static_cast<std::ptrdiff_t>(p);
        return -1;
      }
      start_grid(kept_count);
    }
    return grid_find(ch);
  }

  // Records the glyph just kept at position `p` of `kept`.
  void kept(std::size_t p) {
    if (grid_ready_) grid_insert(p);
  }

  bool blank(const Char& ch) const {
    for (char32_t c : text_of(ch, buf_))
      if (!is_space_char(c)) return false;
    return true;
  }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;

  bool repeats(const Char& ch, const Char& o) const {
    return std::fabs(o.x - ch.x) < 0.1 * ch.size && std::fabs(o.y - ch.y) < 0.2 * ch.size &&
           std::fabs(o.size - ch.size) < 0.1 * ch.size && text_of(o, buf_) == text_of(ch, buf_);
  }

  struct Cell {
    bool ok;
    int exp;
    int64_t x, y;    // the glyph's cell
    int64_t nx, ny;  // the neighbouring cells on the nearer side
  };

  static Cell cell_of(const Char& ch) {
    Cell c{};
    if (!(ch.size > 0) || !std::isfinite(ch.x) || !std::isfinite(ch.y)) return c;
    // With the size below 2^exp, both distances stay under half a cell.
    std::frexp(ch.size, &c.exp);
    double w = 0.4 * std::ldexp(1.0, c.exp);
    double fx = ch.x / w, fy = ch.y / w;
    if (std::fabs(fx) > 1e15 || std::fabs(fy) > 1e15) return c;
    c.ok = true;
    c.x = static_cast<int64_t>(std::floor(fx));
    c.y = static_cast<int64_t>(std::floor(fy));
    c.nx = fx - static_cast<double>(c.x) < 0.5 ? c.x - 1 : c.x + 1;
    c.ny = fy - static_cast<double>(c.y) < 0.5 ? c.y - 1 : c.y + 1;
    return c;
  }

  static uint64_t key(int exp, int64_t x, int64_t y, char32_t c) {
    uint64_t h = static_cast<uint64_t>(x) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<uint64_t>(y) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
    h ^= (static_cast<uint64_t>(c) << 8 | static_cast<uint64_t>(exp & 0xFF)) * 0x165667B19E3779F9ull;
    return h | 1;  // 0 marks an empty slot
  }

  // The slot holding `k`, or the empty slot where it would go. At most one
  // key is stored per kept glyph and the table has twice as many slots.
  std::size_t slot(uint64_t k) const {
    std::size_t mask = keys_.size() - 1;
    std::size_t s = (k >> 17) & mask;
    while (keys_[s] != k && keys_[s] != 0) s = (s + 1) & mask;
    return s;
  }

  void start_grid(std::size_t kept_count) {
    std::size_t cap = 64;
    while (cap < 2 * kept_.size()) cap *= 2;
    keys_.assign(cap, 0);
    heads_.assign(cap, kNone);
    next_.assign(kept_.size(), kNone);
    grid_ready_ = true;
    for (std::size_t p = 0; p < kept_count; ++p) grid_insert(p);
  }

  void grid_insert(std::size_t p) {
    const Char& ch = chars_[kept_[p]];
    if (ch.text_len == 0 || blank(ch)) return;
    Cell c = cell_of(ch);
    if (!c.ok) return;
    uint64_t k = key(c.exp, c.x, c.y, buf_[ch.text_off]);
    std::size_t s = slot(k);
    keys_[s] = k;
    next_[p] = heads_[s];
    heads_[s] = static_cast<uint32_t>(p);
  }

  std::ptrdiff_t grid_find(const Char& ch) const {
    Cell c = cell_of(ch);
    if (!c.ok) return -1;
    for (int64_t x : {c.x, c.nx})
      for (int64_t y : {c.y, c.ny}) {
        std::size_t s = slot(key(c.exp, x, y, buf_[ch.text_off]));
        for (uint32_t p = keys_[s] == 0 ? kNone : heads_[s]; p != kNone; p = next_[p])
          if (repeats(ch, chars_[kept_[p]])) return p;
      }
    return -1;
  }

  const std::vector<Char>& chars_;
  const std::u32string& buf_;
  const std::vector<uint32_t>& kept_;
  std::size_t scan_budget_;
  bool grid_ready_ = false;
  std::vector<uint64_t> keys_;
  std::vector<uint32_t> heads_;  // per slot: the last kept glyph of its cell
  std::vector<uint32_t> next_;   // per kept glyph: the one before it in its cell
};

void drop_redrawn_glyphs(const std::vector<Char>& chars, const std::u32string& buf, std::vector<uint32_t>& idx) {
  RedrawnGlyphs redrawn(chars, buf, idx);
  std::size_t keep = 0;
  const Char* prev = nullptr;
  std::ptrdiff_t repeated = -1;  // where the glyph before was found again
  for (std::size_t k = 0; k < idx.size(); ++k) {
    const Char& ch = chars[idx[k]];
    if (ch.text_len == 0 || redrawn.blank(ch)) {
      idx[keep++] = idx[k];
      continue;
    }
    bool carries_on = false;
    if (prev && repeated < 0) {
      double dx = ch.x - prev->x, dy = ch.y - prev->y, fs = std::max(ch.size, prev->size);
      carries_on = (std::fabs(dy) < 0.5 * fs && dx > 0.1 * fs) || dy < -0.5 * fs;
    }
    prev = &ch;
    repeated = carries_on ? -1 : redrawn.find(ch, keep, repeated);
    if (repeated >= 0) continue;
    idx[keep] = idx[k];
    redrawn.kept(keep++);
  }
  idx.resize(keep);
}

// ------------------------------------------------------------ accents

char32_t accent_mark_of(const Char& ch, const std::u32string& buf) {
  return ch.text_len == 1 ? platform::unicode::combining_mark_of_spacing_accent(buf[ch.text_off]) : 0;
}

// Accents that some producers draw as glyphs of their own, over the letter
// drawn just before or after (TeX's \accent, for one), join that letter:
// an accent whose middle lies over a letter's box on (nearly) its baseline
// is taken off the glyph list and its combining mark is given to the letter.
// Returns the marks per remaining glyph; empty when no accent was joined.
std::vector<std::u32string> join_accents(const std::vector<Char>& chars, const std::u32string& buf,
                                         std::vector<uint32_t>& idx) {
  bool any = false;
  for (uint32_t i : idx) any = any || accent_mark_of(chars[i], buf) != 0;
  if (!any) return {};
  std::vector<std::u32string> by_pos(idx.size());
  std::vector<bool> joined(idx.size(), false);
  auto takes = [&](std::size_t k, const Char& accent, double mid) -> double {
    // The distance of the letter's middle from the accent's, or -1 when it
    // cannot take the accent.
    if (k >= idx.size() || joined[k]) return -1;
    const Char& b = chars[idx[k]];
    if (b.text_len == 0 || accent_mark_of(b, buf) != 0) return -1;
    char32_t last = buf[b.text_off + b.text_len - 1];
    if (!platform::unicode::is_alphabetic(last) || !similar_size(accent.size, b.size)) return -1;
    double x0 = std::min(b.x, b.x + b.w), x1 = std::max(b.x, b.x + b.w), slack = 0.05 * b.size;
    if (mid < x0 - slack || mid > x1 + slack || std::fabs(accent.y - b.y) > 0.5 * b.size) return -1;
    return std::fabs(mid - (x0 + x1) / 2);
  };
  for (std::size_t k = 0; k < idx.size(); ++k) {
    const Char& a = chars[idx[k]];
    char32_t mark = accent_mark_of(a, buf);
    if (mark == 0) continue;
    double mid = a.x + a.w / 2;
    double after = takes(k + 1, a, mid), before = k > 0 ? takes(k - 1, a, mid) : -1;
    if (after < 0 && before < 0) continue;
    std::size_t base = after >= 0 && (before < 0 || after <= before) ? k + 1 : k - 1;
    by_pos[base].push_back(mark);
    joined[k] = true;
  }
  std::size_t keep = 0;
  for (std::size_t k = 0; k < idx.size(); ++k) {
    if (joined[k]) continue;
    idx[keep] = idx[k];
    by_pos[keep] = std::move(by_pos[k]);
    ++keep;
  }
  idx.resize(keep);
  by_pos.resize(keep);
  return by_pos;
}

// A letter and the marks joined to it, composed where Unicode has the
// composed character. A dotless i or j under a mark above is the i or j
// that the accent was set on.
void append_with_marks(std::string& out, std::u32string_view letter, const std::u32string& marks) {
  bool above = marks.find_first_not_of(U"\u0327\u0328") != std::u32string::npos;  // not only cedilla, ogonek
  std::string s;
  for (std::size_t n = 0; n < letter.size(); ++n) {
    char32_t c = letter[n];
    if (is_space_char(c)) continue;
    if (n + 1 == letter.size() && above && (c == 0x131 || c == 0x237)) c = c == 0x131 ? U'i' : U'j';
    platform::text::append_utf8(s, c);
  }
  for (char32_t m : marks) platform::text::append_utf8(s, m);
  out += platform::unicode::nfc(s);
}

// ------------------------------------------------------------ words

std::vector<Word> build_words(const std::vector<Char>& chars, const std::vector<uint32_t>& idx,
                              const std::vector<std::u32string>& marks, const std::u32string& buf) {
  std::vector<Word> words;
  bool in_word = false;
  for (std::size_t k = 0; k < idx.size(); ++k) {
    const Char& ch = chars[idx[k]];
    if (ch.text_len == 0) continue;
    std::u32string_view t = text_of(ch, buf);
    bool all_space = true;
    for (char32_t c : t)
      if (!is_space_char(c)) all_space = false;
    if (all_space) {
      in_word = false;
      continue;
    }
    double cx0 = std::min(ch.x, ch.x + ch.w), cx1 = std::max(ch.x, ch.x + ch.w);
    if (in_word) {
      Word& w = words.back();
      double fs = std::max<double>(w.size, ch.size);
      double gap = cx0 - w.xmax;
      bool same_line = std::fabs(ch.y - w.y) < kSameBaseline * fs;
      if (!same_line || gap > kWordGap * fs || gap < -kBackStep * fs) in_word = false;
    }
    if (!in_word) {
      words.push_back(Word{cx0, cx1, ch.y, ch.size, {}});
      in_word = true;
    }
    Word& w = words.back();
    w.xmin = std::min(w.xmin, cx0);
    w.xmax = std::max(w.xmax, cx1);
    w.size = std::max(w.size, ch.size);
    if (!marks.empty() && !marks[k].empty()) {
      append_with_marks(w.text, t, marks[k]);
      continue;
    }
    for (char32_t c : t) {
      if (is_space_char(c)) continue;
      platform::text::append_utf8(w.text, c);
    }
  }
  return words;
}

// Words of one line: [begin, end) of the words in line order (top to
// bottom, each line left to right).
struct LineSpan {
  std::size_t begin, end;
};

// A wide gap is a column gutter only when a strip of it at least as wide as
// a gutter stays empty on the lines just above and below of the same text:
// a justified line in a narrow column can stretch its spaces past the gutter
// width, but its neighbours' words fill those spaces. Lines of the other
// column may sit between, so every line within a block's leading is asked.
// Neighbours that all lie on one side of the gap belong to a column only
// when this line's text on that side is as wide as a column's (beside a
// lone element: a figure's label, a heading); beside short text they show a
// wide row over a narrower one (authors above one more name, centred).
// A line with no neighbours keeps its wide gaps as gutters. A narrow gap is
// a gutter only after a wide left column whose own spaces are clearly
// narrower, with both columns around it: table cells stand as close.
bool gap_is_gutter(const std::vector<const Word*>& words, const std::vector<LineSpan>& lines, std::size_t line,
                   const Fragment& left, std::size_t right_index, std::vector<std::pair<double, double>>& covered) {
  const Word& right = *words[right_index];
  double g0 = left.xmax, g1 = right.xmin;
  if (!similar_size(left.size, right.size)) return g1 - g0 > kColumnGap * std::max(left.size, right.size);
  float size = std::max(left.size, right.size);
  bool narrow = g1 - g0 <= kColumnGap * size;
  // Columns of text: a wide one on the left, and on the right a word set as
  // close to the next one as words are (table cells stand further apart).
  bool column = left.xmax - left.xmin >= kMinColumnWidth * size && left.widest_space < kSpaceToGutter * (g1 - g0) &&
                (right_index + 1 == lines[line].end ||
                 words[right_index + 1]->xmin - right.xmax < kNarrowColumnGap * size);
  if (narrow && !column) return false;
  double y = words[lines[line].begin]->y;
  double middle = (g0 + g1) / 2;
  bool neighbours = false, text_left = false, text_right = false;
  covered.clear();
  // False once the lines are too far away to be neighbours.
  auto collect = [&](std::size_t k) {
    const LineSpan& n = lines[k];
    const Word& first = *words[n.begin];
    if (std::fabs(first.y - y) > kBlockLeading * std::max(first.size, size)) return false;
    if (!similar_size(first.size, size)) return true;
    const Word& last = *words[n.end - 1];
    neighbours = true;
    text_left = text_left || first.xmax <= middle;
    text_right = text_right || last.xmin >= middle;
    for (std::size_t i = n.begin; i < n.end && words[i]->xmin < g1; ++i)
      if (words[i]->xmax > g0) covered.emplace_back(std::max(words[i]->xmin, g0), std::min(words[i]->xmax, g1));
    return true;
  };
  for (std::size_t k = line; k-- > 0;)
    if (!collect(k)) break;
  for (std::size_t k = line + 1; k < lines.size(); ++k)
    if (!collect(k)) break;
  if (narrow && !(text_left && text_right)) return false;
  if (text_left != text_right) {
    // The side with neighbours must be a column of text on this line too.
    double x1 = right.xmax;
    for (std::size_t i = right_index + 1; i < lines[line].end; ++i) {
      if (words[i]->xmin - words[i - 1]->xmax > kColumnGap * size) break;
      x1 = words[i]->xmax;
    }
    double width = text_left ? left.xmax - left.run_xmin : x1 - right.xmin;
    if (width < kMinColumnWidth * size) return false;
  }
  std::sort(covered.begin(), covered.end());
  double widest = 0, free_from = g0;
  for (const auto& [a, b] : covered) {
    widest = std::max(widest, a - free_from);
    free_from = std::max(free_from, b);
  }
  widest = std::max(widest, g1 - free_from);
  return widest > (column && neighbours ? kNarrowColumnGap : kColumnGap) * size;
}

std::vector<Fragment> build_fragments(const std::vector<Word>& words) {
  std::vector<const Word*> order(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) order[i] = &words[i];
  std::stable_sort(order.begin(), order.end(), [](const Word* a, const Word* b) { return a->y > b->y; });
  std::vector<LineSpan> lines;
  for (std::size_t i = 0; i < order.size();) {
    double y0 = order[i]->y;
    float size0 = order[i]->size;
    std::size_t j = i;
    while (j < order.size() && std::fabs(order[j]->y - y0) < kSameBaseline * std::max(size0, order[j]->size)) ++j;
    std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(i), order.begin() + static_cast<std::ptrdiff_t>(j),
                     [](const Word* a, const Word* b) { return a->xmin < b->xmin; });
    lines.push_back({i, j});
    i = j;
  }
  std::vector<Fragment> frags;
  std::vector<std::pair<double, double>> covered;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    Fragment* cur = nullptr;
    for (std::size_t i = lines[k].begin; i < lines[k].end; ++i) {
      const Word* w = order[i];
      if (cur) {
        float fs = std::max(cur->size, w->size);
        if (w->xmin - cur->xmax > kNarrowColumnGap * fs && gap_is_gutter(order, lines, k, *cur, i, covered))
          cur = nullptr;
      }
      if (!cur) {
        frags.push_back(Fragment{w->xmin, w->xmax, w->y, w->size, w->text, 0, w->xmin});
        cur = &frags.back();
        continue;
      }
      cur->widest_space = std::max(cur->widest_space, w->xmin - cur->xmax);
      if (w->xmin - cur->xmax > kColumnGap * std::max(cur->size, w->size)) cur->run_xmin = w->xmin;
      cur->text.push_back(' ');
      cur->text += w->text;
      cur->xmax = std::max(cur->xmax, w->xmax);
      cur->size = std::max(cur->size, w->size);
    }
  }
  return frags;
}

bool x_overlap(const Block& a, const Block& b) {
  double eps = 0.5;
  return a.xmin < b.xmax - eps && b.xmin < a.xmax - eps;
}

std::vector<Block> build_blocks(const std::vector<Fragment>& frags) {
  // Fragments come top to bottom; a block whose last line lies too far above
  // the current fragment can take no more lines and leaves the active list.
  std::vector<Block> blocks;
  std::vector<std::size_t> active;
  for (const Fragment& f : frags) {
    std::size_t best = blocks.size();
    double best_dy = 0;
    std::size_t keep = 0;
    for (std::size_t k = 0; k < active.size(); ++k) {
      Block& b = blocks[active[k]];
      const Fragment& l = b.lines.back();
      double fs = std::max(l.size, f.size);
      double dy = l.y - f.y;
      if (dy > kBlockLeading * std::max(l.size, 1.0f) * 2) continue;  // closed for good
      active[keep++] = active[k];
      if (dy <= 0.05 * fs || dy > kBlockLeading * fs) continue;
      if (!(f.xmin < l.xmax && f.xmax > l.xmin)) continue;
      if (!similar_size(f.size, l.size)) continue;
      if (best == blocks.size() || dy < best_dy) {
        best = active[k];
        best_dy = dy;
      }
    }
    active.resize(keep);
    if (best != blocks.size()) {
      Block& b = blocks[best];
      b.lines.push_back(f);
      b.xmin = std::min(b.xmin, f.xmin);
      b.xmax = std::max(b.xmax, f.xmax);
      b.bottom = f.y - 0.25 * f.size;
    } else {
      Block b;
      b.lines.push_back(f);
      b.xmin = f.xmin;
      b.xmax = f.xmax;
      b.top = f.y + 0.8 * f.size;
      b.bottom = f.y - 0.25 * f.size;
      blocks.push_back(std::move(b));
      active.push_back(blocks.size() - 1);
    }
  }
  return blocks;
}

std::vector<std::size_t> breuel_order(const std::vector<Block>& all, const std::vector<std::size_t>& ids) {
  std::vector<Block> blocks;
  blocks.reserve(ids.size());
  for (std::size_t id : ids) blocks.push_back(all[id]);
  std::size_t n = blocks.size();
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  auto before_key = [&](std::size_t a, std::size_t b) {
    const Block& A = blocks[a];
    const Block& B = blocks[b];
    double tol = 0.5 * std::max(A.lines.front().size, B.lines.front().size);
    if (std::fabs(A.top - B.top) > tol) return A.top > B.top;
    return A.xmin < B.xmin;
  };
  auto to_ids = [&](const std::vector<std::size_t>& local) {
    std::vector<std::size_t> out;
    for (std::size_t i : local) out.push_back(ids[i]);
    return out;
  };
  if (n <= 1) return to_ids(order);
  if (n > kMaxOrderedBlocks) {
    std::stable_sort(order.begin(), order.end(), before_key);
    return to_ids(order);
  }
  std::vector<std::vector<std::size_t>> succ(n);
  std::vector<int> indeg(n, 0);
  auto center = [&](const Block& b) { return (b.top + b.bottom) / 2; };
  for (std::size_t a = 0; a < n; ++a) {
    for (std::size_t b = 0; b < n; ++b) {
      if (a == b) continue;
      const Block& A = blocks[a];
      const Block& B = blocks[b];
      bool edge = false;
      if (x_overlap(A, B)) {
        edge = center(A) > center(B);
      } else if (A.xmax <= B.xmin + 0.5) {
        edge = true;
        double hi = std::max(A.top, B.top), lo = std::min(A.bottom, B.bottom);
        for (std::size_t c = 0; c < n && edge; ++c) {
          if (c == a || c == b) continue;
          const Block& C = blocks[c];
          double cc = center(C);
          if (cc < hi && cc > lo && x_overlap(C, A) && x_overlap(C, B)) edge = false;
        }
      }
      if (edge) {
        succ[a].push_back(b);
        ++indeg[b];
      }
    }
  }
  std::vector<bool> done(n, false);
  std::vector<std::size_t> out;
  out.reserve(n);
  while (out.size() < n) {
    std::size_t pick = n;
    for (std::size_t i = 0; i < n; ++i) {
      if (done[i] || indeg[i] > 0) continue;
      if (pick == n || before_key(i, pick)) pick = i;
    }
    if (pick == n) {  // a cycle: take the best remaining block
      for (std::size_t i = 0; i < n; ++i) {
        if (done[i]) continue;
        if (pick == n || before_key(i, pick)) pick = i;
      }
    }
    done[pick] = true;
    out.push_back(pick);
    for (std::size_t s : succ[pick]) --indeg[s];
  }
  return to_ids(out);
}

// A running header or footer: the blocks above (below) the first horizontal
// gap that crosses the whole page, when they make a thin band of a line or two.
// They are read first (last), left to right, apart from the columns.
std::vector<std::size_t> reading_order(const std::vector<Block>& blocks) {
  std::size_t n = blocks.size();
  std::vector<std::size_t> by_top(n);
  for (std::size_t i = 0; i < n; ++i) by_top[i] = i;
  std::stable_sort(by_top.begin(), by_top.end(), [&](std::size_t a, std::size_t b) { return blocks[a].top > blocks[b].top; });
  std::vector<bool> header(n, false), footer(n, false);
  auto thin = [&](double top, double bottom, float size) { return top - bottom <= kBandLines * size; };
  if (n >= 2) {
    double band_bottom = blocks[by_top[0]].bottom, band_top = blocks[by_top[0]].top;
    float size = blocks[by_top[0]].lines.front().size;
    std::size_t k = 1;
    while (k < n && blocks[by_top[k]].top >= band_bottom) {
      band_bottom = std::min(band_bottom, blocks[by_top[k]].bottom);
      size = std::max(size, blocks[by_top[k]].lines.front().size);
      ++k;
    }
    if (k < n && thin(band_top, band_bottom, size))
      for (std::size_t i = 0; i < k; ++i) header[by_top[i]] = true;
    std::vector<std::size_t> by_bottom = by_top;
    std::stable_sort(by_bottom.begin(), by_bottom.end(),
                     [&](std::size_t a, std::size_t b) { return blocks[a].bottom < blocks[b].bottom; });
    double ftop = blocks[by_bottom[0]].top, fbottom = blocks[by_bottom[0]].bottom;
    float fsize = blocks[by_bottom[0]].lines.front().size;
    std::size_t f = 1;
    while (f < n && blocks[by_bottom[f]].bottom <= ftop) {
      ftop = std::max(ftop, blocks[by_bottom[f]].top);
      fsize = std::max(fsize, blocks[by_bottom[f]].lines.front().size);
      ++f;
    }
    if (f < n && thin(ftop, fbottom, fsize))
      for (std::size_t i = 0; i < f; ++i)
        if (!header[by_bottom[i]]) footer[by_bottom[i]] = true;
  }
  auto left_to_right = [&](std::vector<std::size_t> ids) {
    std::stable_sort(ids.begin(), ids.end(), [&](std::size_t a, std::size_t b) { return blocks[a].xmin < blocks[b].xmin; });
    return ids;
  };
  std::vector<std::size_t> head, body, foot;
  for (std::size_t i = 0; i < n; ++i) (header[i] ? head : footer[i] ? foot : body).push_back(i);
  std::vector<std::size_t> out = left_to_right(head);
  for (std::size_t i : breuel_order(blocks, body)) out.push_back(i);
  for (std::size_t i : left_to_right(foot)) out.push_back(i);
  return out;
}

}  // namespace

std::string layout_page(const std::vector<Char>& chars, const std::u32string& text) {
  std::string out;
  for (uint8_t rot = 0; rot < 4; ++rot) {
    std::vector<uint32_t> idx;
    for (uint32_t i = 0; i < chars.size(); ++i)
      if (chars[i].rot == rot) idx.push_back(i);
    if (idx.empty()) continue;
    drop_redrawn_glyphs(chars, text, idx);
    std::vector<std::u32string> marks = join_accents(chars, text, idx);
    std::vector<Word> words = build_words(chars, idx, marks, text);
    if (words.empty()) continue;
    std::vector<Fragment> frags = build_fragments(words);
    std::vector<Block> blocks = build_blocks(frags);
    for (std::size_t b : reading_order(blocks)) {
      if (!out.empty()) out += "\n\n";
      bool first = true;
      for (const Fragment& f : blocks[b].lines) {
        if (!first) out.push_back('\n');
        out += f.text;
        first = false;
      }
    }
  }
  return out;
}

}  // namespace platform::pdf_plain_text::detail
