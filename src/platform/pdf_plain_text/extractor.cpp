// The content-stream interpreter and the page layout of the plain-text
// extractor.

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

#include "platform/pdf_plain_text.h"
#include "platform/pdf_plain_text/fonts.h"
#include "platform/pdf_plain_text/layout.h"
#include "platform/pdf_plain_text/lexer.h"

namespace platform::pdf_plain_text {

using pdf_objects::Object;
using namespace detail;

namespace {

struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  // this × m (apply this first, then m).
  Matrix times(const Matrix& m) const {
    return {a * m.a + b * m.c,       a * m.b + b * m.d,       c * m.a + d * m.c,
            c * m.b + d * m.d,       e * m.a + f * m.c + m.e, e * m.b + f * m.d + m.f};
  }
};

constexpr int kMaxFormDepth = 12;
constexpr std::size_t kMaxGlyphsPerPage = 2'000'000;
// Bounds on one page's work, whatever its content streams say.
constexpr std::size_t kMaxPageText = 8'000'000;              // code points of drawn text (passed by one glyph's at most)
constexpr std::size_t kMaxPageContent = std::size_t{256} << 20;  // content bytes read, forms included (or the budget)
constexpr std::size_t kStreamReadCost = 1024;                // what reading a stream costs at least
constexpr std::size_t kMaxOperands = 64;                     // operands before one operator (real ones take a few)
constexpr std::size_t kMaxArrayItems = std::size_t{1} << 18;
constexpr std::size_t kMaxFontNames = 4096;                  // font names remembered per content stream
// Coordinates and sizes beyond these are no drawn text (and no finite float).
constexpr double kMaxCoordinate = 1e9;
constexpr double kMaxFontSize = 1e6;

// Thrown when a document needs more memory than its budget. Not a
// std::exception, so that the per-page fallback does not take it.
struct OverBudget {};

// The memory a document's extraction holds in what a file can make grow:
// fonts, the content streams of the page being read, the page texts.
class MemoryBudget {
 public:
  explicit MemoryBudget(std::size_t bytes) : limit_(bytes), left_(bytes) {}
  std::size_t limit() const { return limit_; }
  void take(std::size_t n) {
    if (n > left_) throw OverBudget{};
    left_ -= n;
  }
  void give(std::size_t n) { left_ += n; }

 private:
  std::size_t limit_;
  std::size_t left_;
};

struct TextState {
  const Font* font = nullptr;
  double size = 0;
  double char_space = 0;
  double word_space = 0;
  double scale = 1;  // horizontal scaling / 100
  double leading = 0;
  double rise = 0;
};

struct GState {
  Matrix ctm;
  TextState ts;
};

// Fonts are parsed once per document: keyed by their object identity. Each
// font's tables count against the document's memory budget.
class FontCache {
 public:
  explicit FontCache(MemoryBudget& budget) : budget_(budget) {}
  ~FontCache() { budget_.give(held_); }

  // Between pages: when the fonts hold more than half the budget, they are
  // let go (and parsed again where later pages use them), so that only what
  // one page needs must fit.
  void trim() {
    if (held_ <= budget_.limit() / 2) return;
    by_id_.clear();
    direct_.clear();
    budget_.give(held_);
    held_ = 0;
  }

  const Font* get(const Object& dict) {
    auto id = dict.id();
    if (id.first != 0) {
      uint64_t key = (static_cast<uint64_t>(id.first) << 20) ^ static_cast<uint64_t>(id.second);
      auto it = by_id_.find(key);
      if (it != by_id_.end()) return it->second.get();
      auto font = parse(dict);
      const Font* p = font.get();
      by_id_.emplace(key, std::move(font));
      return p;
    }
    direct_.push_back(parse(dict));
    return direct_.back().get();
  }

 private:
  std::unique_ptr<Font> parse(const Object& dict) {
    auto font = std::make_unique<Font>(Font::from_dictionary(dict));
    std::size_t bytes = font->approx_bytes();
    budget_.take(bytes);
    held_ += bytes;
    return font;
  }

  MemoryBudget& budget_;
  std::size_t held_ = 0;
  std::unordered_map<uint64_t, std::unique_ptr<Font>> by_id_;
  std::vector<std::unique_ptr<Font>> direct_;
};

struct Operand {
  Tok tok;
  double number;
  std::string text;  // strings and names
};

// Decoded content held against the memory budget and the page's allowance
// of content bytes; gives its memory back when it goes.
class HeldContent {
 public:
  HeldContent(MemoryBudget& budget, std::size_t& allowance) : budget_(budget), allowance_(allowance) {}
  HeldContent(const HeldContent&) = delete;
  HeldContent& operator=(const HeldContent&) = delete;
  ~HeldContent() { budget_.give(held_); }

  // Appends a stream's data; false when it cannot be read or the page's
  // allowance runs out.
  bool append(const Object& stream) {
    if (allowance_ < kStreamReadCost) return false;
    allowance_ -= kStreamReadCost;
    Result<std::string> d = stream.stream_data(allowance_);
    if (!d.ok()) return false;
    allowance_ -= d.value().size();
    budget_.take(d.value().size());
    held_ += d.value().size();
    if (data_.empty())
      data_ = std::move(d.value());
    else
      data_ += d.value();
    return true;
  }
  void push_back(char c) { data_.push_back(c); }
  std::string_view data() const { return data_; }

 private:
  MemoryBudget& budget_;
  std::size_t& allowance_;
  std::size_t held_ = 0;
  std::string data_;
};

class Interpreter {
 public:
  Interpreter(FontCache& fonts, MemoryBudget& budget, std::vector<Char>& out, std::u32string& text_buffer)
      : fonts_(fonts),
        budget_(budget),
        out_(out),
        buf_(text_buffer),
        allowance_(std::min(kMaxPageContent, budget.limit())) {}

  // The content bytes this page may still read, forms included.
  std::size_t& allowance() { return allowance_; }

  void run(std::string_view content, const Object& resources, const Matrix& base, int depth) {
    if (depth > kMaxFormDepth) return;
    Lexer lx(content);
    std::vector<GState> stack;
    GState gs;
    gs.ctm = base;
    Matrix tm, tlm;
    std::unordered_map<std::string, const Font*> font_names;
    std::vector<Operand> ops;
    std::vector<Operand> array;  // elements of the last array operand (TJ)
    int array_depth = 0;
    bool have_array = false;

    auto num = [&](std::size_t i) -> double {
      return i < ops.size() && ops[i].tok == Tok::Number ? ops[i].number : 0.0;
    };

    auto show = [&](std::string_view bytes) {
      const Font* font = gs.ts.font;
      if (!font || out_.size() > kMaxGlyphsPerPage) return;
      const TextState& ts = gs.ts;
      font->decode(bytes, [&](const Font::Glyph& g) {
        Matrix trm = Matrix{ts.size * ts.scale, 0, 0, ts.size, 0, ts.rise}.times(tm).times(gs.ctm);
        double adv = (g.width * ts.size + ts.char_space + (g.word_space ? ts.word_space : 0)) * ts.scale;
        // The character's box spans its glyph only; the spacings are gaps.
        emit(trm, g, g.width, font->size_scale());
        tm = Matrix{1, 0, 0, 1, adv, 0}.times(tm);
      });
    };

    // A file may give any number of operands: an array keeps its first
    // items, the operand list its last ones.
    auto operand = [&](Operand o) {
      if (array_depth > 0) {
        if (array.size() < kMaxArrayItems) array.push_back(std::move(o));
      } else {
        if (ops.size() >= kMaxOperands) ops.erase(ops.begin());
        ops.push_back(std::move(o));
      }
    };

    for (;;) {
      Tok t = lx.next();
      if (t == Tok::End) break;
      switch (t) {
        case Tok::Number:
          operand({t, lx.number, {}});
          continue;
        case Tok::String:
        case Tok::Name:
          operand({t, 0, lx.text});
          continue;
        case Tok::ArrayBegin:
          if (array_depth++ == 0) {
            array.clear();
            have_array = true;
          }
          continue;
        case Tok::ArrayEnd:
          if (array_depth > 0) --array_depth;
          continue;
        case Tok::DictBegin:
          skip_dictionary(lx);
          if (ops.size() >= kMaxOperands) ops.erase(ops.begin());
          ops.push_back({Tok::DictBegin, 0, {}});
          continue;
        case Tok::DictEnd:
          continue;
        case Tok::Keyword:
          break;
        default:
          continue;
      }
      if (array_depth > 0) continue;  // a keyword inside an array: ignore
      std::string_view op = lx.keyword;
      switch (op.size()) {
        case 1:
          switch (op[0]) {
            case 'q':
              if (stack.size() < 256) stack.push_back(gs);
              break;
            case 'Q':
              if (!stack.empty()) {
                gs = stack.back();
                stack.pop_back();
              }
              break;
            case '\'':
              tlm = Matrix{1, 0, 0, 1, 0, -gs.ts.leading}.times(tlm);
              tm = tlm;
              if (!ops.empty() && ops.back().tok == Tok::String) show(ops.back().text);
              break;
            case '"':
              gs.ts.word_space = num(0);
              gs.ts.char_space = num(1);
              tlm = Matrix{1, 0, 0, 1, 0, -gs.ts.leading}.times(tlm);
              tm = tlm;
              if (!ops.empty() && ops.back().tok == Tok::String) show(ops.back().text);
              break;
            default:
              break;
          }
          break;
        case 2:
          if (op == "cm") {
            if (ops.size() >= 6) gs.ctm = Matrix{num(0), num(1), num(2), num(3), num(4), num(5)}.times(gs.ctm);
          } else if (op == "BT") {
            tm = Matrix{};
            tlm = Matrix{};
          } else if (op == "Tf") {
            if (ops.size() >= 2 && ops[0].tok == Tok::Name) {
              gs.ts.font = lookup_font(resources, ops[0].text, font_names);
              gs.ts.size = num(1);
            }
          } else if (op == "Tj") {
            if (!ops.empty() && ops.back().tok == Tok::String) show(ops.back().text);
          } else if (op == "TJ") {
            if (have_array) {
              for (const Operand& e : array) {
                if (e.tok == Tok::String) {
                  show(e.text);
                } else if (e.tok == Tok::Number) {
                  double tx = -e.number / 1000.0 * gs.ts.size * gs.ts.scale;
                  tm = Matrix{1, 0, 0, 1, tx, 0}.times(tm);
                }
              }
            }
          } else if (op == "Td") {
            tlm = Matrix{1, 0, 0, 1, num(0), num(1)}.times(tlm);
            tm = tlm;
          } else if (op == "TD") {
            gs.ts.leading = -num(1);
            tlm = Matrix{1, 0, 0, 1, num(0), num(1)}.times(tlm);
            tm = tlm;
          } else if (op == "Tm") {
            if (ops.size() >= 6) {
              tlm = Matrix{num(0), num(1), num(2), num(3), num(4), num(5)};
              tm = tlm;
            }
          } else if (op == "T*") {
            tlm = Matrix{1, 0, 0, 1, 0, -gs.ts.leading}.times(tlm);
            tm = tlm;
          } else if (op == "Tc") {
            gs.ts.char_space = num(0);
          } else if (op == "Tw") {
            gs.ts.word_space = num(0);
          } else if (op == "Tz") {
            gs.ts.scale = num(0) / 100.0;
          } else if (op == "TL") {
            gs.ts.leading = num(0);
          } else if (op == "Ts") {
            gs.ts.rise = num(0);
          } else if (op == "Do") {
            if (!ops.empty() && ops[0].tok == Tok::Name) draw_xobject(resources, ops[0].text, gs.ctm, depth);
          } else if (op == "BI") {
            skip_inline_image(lx);
          }
          break;
        default:
          break;
      }
      ops.clear();
      have_array = false;
    }
  }

 private:
  static void skip_dictionary(Lexer& lx) {
    int depth = 1;
    while (depth > 0) {
      Tok t = lx.next();
      if (t == Tok::End) return;
      if (t == Tok::DictBegin) ++depth;
      if (t == Tok::DictEnd) --depth;
    }
  }

  const Font* lookup_font(const Object& resources, const std::string& name,
                          std::unordered_map<std::string, const Font*>& cache) {
    auto it = cache.find(name);
    if (it != cache.end()) return it->second;
    Object dict = resources.get("Font").get(name);
    const Font* f = dict.is_dictionary() ? fonts_.get(dict) : nullptr;
    if (cache.size() < kMaxFontNames) cache.emplace(name, f);
    return f;
  }

  void draw_xobject(const Object& resources, const std::string& name, const Matrix& ctm, int depth) {
    Object xo = resources.get("XObject").get(name);
    if (!xo.is_stream() || xo.get("Subtype").name() != "Form") return;
    auto id = xo.id();
    if (id.first != 0 && active_forms_.count(id)) return;  // a form that draws itself
    HeldContent data(budget_, allowance_);
    if (!data.append(xo)) return;
    Matrix m;
    Object mo = xo.get("Matrix");
    if (mo.size() == 6)
      m = Matrix{mo.at(0).as_number(), mo.at(1).as_number(), mo.at(2).as_number(),
                 mo.at(3).as_number(), mo.at(4).as_number(), mo.at(5).as_number()};
    Object own = xo.get("Resources");
    if (id.first != 0) active_forms_.insert(id);
    run(data.data(), own.is_dictionary() ? own : resources, m.times(ctm), depth + 1);
    if (id.first != 0) active_forms_.erase(id);
  }

  void emit(const Matrix& trm, const Font::Glyph& g, double advance_units, double size_scale) {
    // Baseline direction and font size in device space.
    double dx = trm.a, dy = trm.b;
    // Upright text needs no hypot (hypot(x, 0) is |x|): most glyphs take the quick way.
    double len = dy == 0 ? std::fabs(dx) : std::hypot(dx, dy);
    double height = trm.c == 0 ? std::fabs(trm.d) : std::hypot(trm.c, trm.d);
    if (len <= 0 || height <= 0 || buf_.size() > kMaxPageText) return;
    int rot;
    if (std::fabs(dx) >= std::fabs(dy))
      rot = dx > 0 ? 0 : 2;
    else
      rot = dy > 0 ? 1 : 3;
    Char ch;
    // Rotate into the frame where the text runs left to right, y up.
    auto frame = [rot](double x, double y, double& fx, double& fy) {
      switch (rot) {
        case 0: fx = x; fy = y; break;
        case 1: fx = y; fy = -x; break;
        case 2: fx = -x; fy = -y; break;
        default: fx = -y; fy = x; break;
      }
    };
    frame(trm.e, trm.f, ch.x, ch.y);
    double ex, ey;
    frame(trm.e + trm.a * advance_units, trm.f + trm.b * advance_units, ex, ey);
    ch.w = ex - ch.x;
    ch.size = static_cast<float>(std::min(height * size_scale, kMaxFontSize));  // larger ones are dropped as misplaced
    ch.rot = static_cast<uint8_t>(rot);
    ch.text_off = static_cast<uint32_t>(buf_.size());
    ch.text_len = static_cast<uint32_t>(g.text.size());
    buf_.append(g.text);
    out_.push_back(ch);
  }

  FontCache& fonts_;
  MemoryBudget& budget_;
  std::vector<Char>& out_;
  std::u32string& buf_;
  std::set<std::pair<int, int>> active_forms_;
  std::size_t allowance_;
};

// Drops the characters that a matrix from the file with huge or infinite
// numbers placed nowhere, or at NaN, which would break the orderings of the
// layout.
void drop_misplaced(std::vector<Char>& chars) {
  std::erase_if(chars, [](const Char& c) {
    bool placed = (std::fabs(c.x) < kMaxCoordinate) & (std::fabs(c.y) < kMaxCoordinate) &
                  (std::fabs(c.w) < kMaxCoordinate) & (c.size < kMaxFontSize);
    return !placed;
  });
}

Object inherited(const Object& page, const char* key) {
  Object node = page;
  for (int i = 0; i < 64 && node.is_dictionary(); ++i) {
    Object v = node.get(key);
    if (!v.is_null()) return v;
    node = node.get("Parent");
  }
  return Object();
}

void read_page_content(const Object& page, HeldContent& out) {
  Object contents = page.get("Contents");
  if (contents.is_stream()) {
    out.append(contents);
  } else if (contents.is_array()) {
    std::size_t n = contents.size();
    for (std::size_t i = 0; i < n; ++i) {
      Object s = contents.at(i);
      if (s.is_stream() && out.append(s)) out.push_back('\n');
    }
  }
}

}  // namespace

Result<std::vector<std::string>> extract_pages(const pdf_objects::Document& doc, std::size_t memory_budget) {
  std::vector<std::string> texts;
  MemoryBudget budget(memory_budget);
  try {
    FontCache fonts(budget);
    std::vector<Char> chars;
    std::u32string buffer;
    for (const Object& page : doc.pages()) {
      chars.clear();
      buffer.clear();
      fonts.trim();
      try {
        Interpreter interp(fonts, budget, chars, buffer);
        HeldContent content(budget, interp.allowance());
        read_page_content(page, content);
        Object resources = inherited(page, "Resources");
        interp.run(content.data(), resources, Matrix{}, 0);
        drop_misplaced(chars);
        texts.push_back(layout_page(chars, buffer));
      } catch (const std::exception&) {
        drop_misplaced(chars);
        texts.push_back(layout_page(chars, buffer));
      }
      // A few bytes of content can draw megabytes of text, and pages share content.
      budget.take(texts.back().size());
    }
  } catch (const OverBudget&) {
    return platform::err("text extraction needs more than " + std::to_string(memory_budget >> 20) +
                         " MiB of memory");
  }
  return texts;
}

Result<std::vector<std::string>> extract_pages(std::string bytes, std::size_t memory_budget) {
  Result<pdf_objects::Document> doc = pdf_objects::Document::load_bytes(std::move(bytes));
  if (!doc.ok()) return doc.take_error();
  return extract_pages(doc.value(), memory_budget);
}

}  // namespace platform::pdf_plain_text
