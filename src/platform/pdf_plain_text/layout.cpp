#include "platform/pdf_plain_text/layout.h"

#include <algorithm>
#include <cmath>

#include "platform/unicode.h"

namespace platform::pdf_plain_text::detail {

namespace {

// Gaps, as fractions of the font size.
constexpr double kWordGap = 0.12;      // wider than this between characters: a new word
constexpr double kBackStep = 0.6;      // a step back further than this: a new word
constexpr double kSameBaseline = 0.4;  // baselines closer than this: the same line
constexpr double kColumnGap = 1.2;     // wider than this between words: a new fragment
constexpr double kBlockLeading = 2.0;  // baselines further apart than this: a new block
constexpr std::size_t kMaxOrderedBlocks = 200;
constexpr double kBandLines = 2.6;    // a header or footer band is at most this many font sizes high

bool is_space_char(char32_t c) {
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
};

struct Block {
  std::vector<Fragment> lines;
  double xmin, xmax, top, bottom;
  bool open = true;
};

std::vector<Word> build_words(const std::vector<Char>& chars, const std::vector<uint32_t>& idx,
                              const std::u32string& buf) {
  std::vector<Word> words;
  bool in_word = false;
  const Char* last = nullptr;
  for (uint32_t i : idx) {
    const Char& ch = chars[i];
    if (ch.text_len == 0) continue;
    std::u32string_view t(buf.data() + ch.text_off, ch.text_len);
    bool all_space = true;
    for (char32_t c : t)
      if (!is_space_char(c)) all_space = false;
    if (all_space) {
      in_word = false;
      last = &ch;
      continue;
    }
    double cx0 = std::min(ch.x, ch.x + ch.w), cx1 = std::max(ch.x, ch.x + ch.w);
    if (last && in_word && ch.text_len == last->text_len &&
        std::u32string_view(buf.data() + last->text_off, last->text_len) == t &&
        std::fabs(ch.x - last->x) < 0.05 * ch.size && std::fabs(ch.y - last->y) < 0.05 * ch.size) {
      continue;  // the same glyph drawn twice (fake bold)
    }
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
    for (char32_t c : t) {
      if (is_space_char(c)) continue;
      platform::unicode::append_utf8(w.text, c);
    }
    last = &ch;
  }
  return words;
}

// Words of one line: [begin, end) of the words sorted top to bottom, each
// line then left to right.
struct LineSpan {
  std::size_t begin, end;
};

bool similar_size(float a, float b) {
  double ratio = a / std::max(b, 0.01f);
  return ratio >= 0.75 && ratio <= 1.34;
}

// A wide gap is a column gutter only when a strip of it at least as wide as
// a gutter stays empty on the lines just above and below of the same text:
// a justified line in a narrow column can stretch its spaces past the gutter
// width, but its neighbours' words fill those spaces. Lines of the other
// column may sit between, so every line within a block's leading is asked.
bool gap_is_gutter(const std::vector<Word>& words, const std::vector<LineSpan>& lines, std::size_t line,
                   const Fragment& left, const Word& right, std::vector<std::pair<double, double>>& covered) {
  if (!similar_size(left.size, right.size)) return true;
  float size = std::max(left.size, right.size);
  double g0 = left.xmax, g1 = right.xmin;
  double y = words[lines[line].begin].y;
  covered.clear();
  // False once the lines are too far away to be neighbours.
  auto collect = [&](std::size_t k) {
    const LineSpan& n = lines[k];
    const Word& first = words[n.begin];
    if (std::fabs(first.y - y) > kBlockLeading * std::max(first.size, size)) return false;
    if (!similar_size(first.size, size)) return true;
    for (std::size_t i = n.begin; i < n.end && words[i].xmin < g1; ++i)
      if (words[i].xmax > g0) covered.emplace_back(std::max(words[i].xmin, g0), std::min(words[i].xmax, g1));
    return true;
  };
  for (std::size_t k = line; k-- > 0;)
    if (!collect(k)) break;
  for (std::size_t k = line + 1; k < lines.size(); ++k)
    if (!collect(k)) break;
  std::sort(covered.begin(), covered.end());
  double widest = 0, free_from = g0;
  for (const auto& [a, b] : covered) {
    widest = std::max(widest, a - free_from);
    free_from = std::max(free_from, b);
  }
  widest = std::max(widest, g1 - free_from);
  return widest > kColumnGap * size;
}

std::vector<Fragment> build_fragments(std::vector<Word>& words) {
  std::stable_sort(words.begin(), words.end(), [](const Word& a, const Word& b) { return a.y > b.y; });
  std::vector<LineSpan> lines;
  for (std::size_t i = 0; i < words.size();) {
    double y0 = words[i].y;
    float size0 = words[i].size;
    std::size_t j = i;
    while (j < words.size() && std::fabs(words[j].y - y0) < kSameBaseline * std::max(size0, words[j].size)) ++j;
    std::stable_sort(words.begin() + static_cast<std::ptrdiff_t>(i), words.begin() + static_cast<std::ptrdiff_t>(j),
                     [](const Word& a, const Word& b) { return a.xmin < b.xmin; });
    lines.push_back({i, j});
    i = j;
  }
  std::vector<Fragment> frags;
  std::vector<std::pair<double, double>> covered;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    Fragment* cur = nullptr;
    for (std::size_t i = lines[k].begin; i < lines[k].end; ++i) {
      const Word* w = &words[i];
      if (cur) {
        float fs = std::max(cur->size, w->size);
        if (w->xmin - cur->xmax > kColumnGap * fs && gap_is_gutter(words, lines, k, *cur, *w, covered))
          cur = nullptr;
      }
      if (!cur) {
        frags.push_back(Fragment{w->xmin, w->xmax, w->y, w->size, w->text});
        cur = &frags.back();
        continue;
      }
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
    std::vector<Word> words = build_words(chars, idx, text);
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
