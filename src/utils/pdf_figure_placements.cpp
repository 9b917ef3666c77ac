/*
 * Finds figure regions on PDF pages by reading the drawing operators of the page content. One
 * parse of a page feeds two scans: one records where images and forms are placed, the other boxes
 * drawn paths and looks for a caption beneath them. Forms are tried first, then images, then the
 * captioned drawings, and the first source that yields a region decides the page. Records of
 * extracted raster figures can veto a candidate. Boxes are held in page units with y upwards until
 * they become page fractions with y downwards; the regions are then sorted, merged and tested for
 * shape.
 */
#include "utils/pdf_figure_placements.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/text.h"
#include "utils/pdf.h"
#include "utils/stable_merge.h"

namespace utils::pdf_figure_placements {

namespace po = platform::pdf_objects;

// ------------------------------------------------------------ geometry

Matrix Matrix::concat(const Matrix& o) const {
  // The result applies this matrix first and `o` second, so the order matters. Scaling by 2 and
  // then moving by 10 takes x = 3 to 16; moving first and scaling second takes it to 26.
  return {a * o.a + b * o.c,       a * o.b + b * o.d,       c * o.a + d * o.c,
          c * o.b + d * o.d,       e * o.a + f * o.c + o.e, e * o.b + f * o.d + o.f};
}

std::pair<double, double> Matrix::apply(double x, double y) const { return {a * x + c * y + e, b * x + d * y + f}; }

namespace {

// An inverted rectangle measures 0 rather than a negative size, so two negative sides cannot
// multiply into a plausible area.
double width_of(const PdfRect& r) { return std::max(r.x1 - r.x0, 0.0); }
double height_of(const PdfRect& r) { return std::max(r.y1 - r.y0, 0.0); }

// The arguments are two opposite corners, (a, b) and (c, d), in whichever order the file gives
// them.
PdfRect sorted_rect(double a, double b, double c, double d) {
  return {std::min(a, c), std::min(b, d), std::max(a, c), std::max(b, d)};
}

// The smallest rectangle holding the points added to it.
class Bounds {
 public:
  void add(double x, double y) {
    if (!any_) {
      r_ = {x, y, x, y};
      any_ = true;
      return;
    }
    r_.x0 = std::min(r_.x0, x);
    r_.y0 = std::min(r_.y0, y);
    r_.x1 = std::max(r_.x1, x);
    r_.y1 = std::max(r_.y1, y);
  }
  void add(const std::pair<double, double>& p) { add(p.first, p.second); }
  bool any() const { return any_; }
  const PdfRect& rect() const { return r_; }
  // The old rectangle stays in r_, but the next add overwrites it because any_ is false. Callers
  // therefore test any() before they rely on rect().
  void clear() { any_ = false; }

 private:
  PdfRect r_;
  bool any_ = false;
};

// The rectangle's four corners mapped by `m`, bounded.
PdfRect map_rect(const Matrix& m, double x0, double y0, double x1, double y1) {
  // All four corners are needed because `m` may rotate or skew. Under a turn of 45 degrees the
  // corners (0, 0) and (1, 1) of a unit square land on one vertical line, so those two alone would
  // give a box of no width.
  Bounds b;
  b.add(m.apply(x0, y0));
  b.add(m.apply(x1, y0));
  b.add(m.apply(x0, y1));
  b.add(m.apply(x1, y1));
  return b.rect();
}

// The saved CTMs of "q"/"Q". Runs of saves of one matrix are kept as one
// entry with a count, so a stream of bare "q" costs no memory per save.
class SaveStack {
 public:
  void push(const Matrix& m) {
    // Only the top run is compared, which keeps the order of saves: A, A, B is stored as A twice
    // and B once, and pops as B, A, A.
    if (!runs_.empty() && same(runs_.back().m, m)) {
      ++runs_.back().count;
    } else {
      runs_.push_back({m, 1});
    }
  }
  // The last saved matrix, or nothing when none is saved.
  std::optional<Matrix> pop() {
    if (runs_.empty()) return std::nullopt;
    Matrix m = runs_.back().m;
    // A run is removed with its last save, so a stored run has a count of at least 1 and the
    // decrement cannot wrap below zero.
    if (--runs_.back().count == 0) runs_.pop_back();
    return m;
  }

 private:
  // The comparison is exact on purpose of restoring: with a tolerance, "Q" could bring back a
  // matrix slightly different from the one saved.
  static bool same(const Matrix& x, const Matrix& y) {
    return x.a == y.a && x.b == y.b && x.c == y.c && x.d == y.d && x.e == y.e && x.f == y.f;
  }
  struct Run {
    Matrix m;
    std::size_t count;
  };
  std::vector<Run> runs_;
};

// The CTM under "q", "Q" and "cm"; answers whether the operation was one of them.
class CtmTracker {
 public:
  // A malformed "cm" or an unmatched "Q" leaves the matrix as it was but still answers true, so
  // callers do not go on to treat it as some other operator.
  bool feed(const Operation& op) {
    if (op.op == "q") {
      saved_.push(ctm_);
    } else if (op.op == "Q") {
      if (auto m = saved_.pop()) ctm_ = *m;
    } else if (op.op == "cm") {
      // The new matrix goes on the left: coordinates written after "cm" pass through it first and
      // then through the matrix that was in force before.
      if (auto m = matrix_from_operands(op.operands)) ctm_ = m->concat(ctm_);
    } else {
      return false;
    }
    return true;
  }
  const Matrix& ctm() const { return ctm_; }

 private:
  Matrix ctm_;
  SaveStack saved_;
};

// A rectangle clipped to the page box, relative to its lower left corner.
struct Clipped {
  double W, H;           // page box width and height
  double lx, ly, hx, hy;
};

// The clip of step one of the normalisation: nothing unless the page box and
// the clipped extents exceed one point each way.
std::optional<Clipped> clip_to_page(const PdfRect& r, const PdfRect& p) {
  // Offsets are taken from the page box's corner, which need not be at 0. On a 600 by 800 page at
  // the origin, a rectangle from (-10, 700) to (300, 900) becomes lx 0, ly 700, hx 300, hy 800.
  // The negated tests also refuse NaN, which a plain "<= 1" would let through.
  const double W = width_of(p), H = height_of(p);
  if (!(W > 1 && H > 1)) return std::nullopt;
  Clipped c{W, H, std::max(r.x0 - p.x0, 0.0), std::max(r.y0 - p.y0, 0.0), std::min(r.x1 - p.x0, W),
            std::min(r.y1 - p.y0, H)};
  if (!(c.hx - c.lx > 1 && c.hy - c.ly > 1)) return std::nullopt;
  return c;
}

// The clipped rectangle as fractions, x and y at most 0.98, w and h clamped
// into what remains of the page.
PdfVectorFigureRect to_fractions(const Clipped& c) {
  // The vertical axis flips here: y is the distance from the page top to the upper edge. On an 800
  // high page a box from 200 to 600 gets y = (800 - 600) / 800 = 0.25 and h = 0.5. Capping x and y
  // at 0.98 leaves room for the minimum side of 0.02. The page number is left for the caller to
  // set.
  const double fw = (c.hx - c.lx) / c.W, fh = (c.hy - c.ly) / c.H;
  PdfVectorFigureRect out;
  out.x = std::min(c.lx / c.W, 0.98);
  out.y = std::min(std::max((c.H - c.hy) / c.H, 0.0), 0.98);
  out.w = std::min(std::max(fw, 0.02), 1.0 - out.x);
  out.h = std::min(std::max(fh, 0.02), 1.0 - out.y);
  return out;
}

}  // namespace

// ------------------------------------------------------------ PDF objects

std::optional<double> object_as_f64(const Object& o) {
  // A reference is refused even when it leads to a number, so matrices and boxes are read from
  // directly written values only.
  if (o.is_reference() || !o.is_number()) return std::nullopt;
  return o.as_number();
}

std::optional<Matrix> matrix_from_operands(const std::vector<Object>& operands) {
  // Operands beyond the sixth are ignored, while one that is not a number refuses the whole
  // matrix; no partly filled matrix is returned.
  if (operands.size() < 6) return std::nullopt;
  double v[6];
  for (std::size_t i = 0; i < 6; ++i) {
    std::optional<double> n = object_as_f64(operands[i]);
    if (!n) return std::nullopt;
    v[i] = *n;
  }
  return Matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
}

namespace {
// The first `n` elements of an array written in place, when it has them.
std::optional<std::vector<Object>> direct_array_head(const Object& array, std::size_t n) {
  if (!array.is_array() || array.is_reference() || array.size() < n) return std::nullopt;
  std::vector<Object> items;
  items.reserve(n);
  for (std::size_t i = 0; i < n; ++i) items.push_back(array.at(i));
  return items;
}
}  // namespace

Matrix matrix_from_dict(const Object& dict) {
  // An absent, short or non-numeric entry falls back to the default Matrix, so a form with a bad
  // matrix is still placed. A bad BBox has no such fallback, and the placement scan skips the
  // form.
  if (auto items = direct_array_head(dict.get("Matrix"), 6))
    if (auto m = matrix_from_operands(*items)) return *m;
  return Matrix{};
}

std::optional<PdfRect> bbox_from_dict(const Object& dict) {
  auto items = direct_array_head(dict.get("BBox"), 4);
  if (!items) return std::nullopt;
  double v[4];
  for (std::size_t i = 0; i < 4; ++i) {
    std::optional<double> n = object_as_f64((*items)[i]);
    if (!n) return std::nullopt;
    v[i] = *n;
  }
  return sorted_rect(v[0], v[1], v[2], v[3]);
}

std::optional<Object> resolve_dict(const Object& o) {
  if (!o.is_dictionary()) return std::nullopt;
  return o;
}

std::optional<Object> xobject_dict(const Object& resources) {
  if (!resources.has_key("XObject")) return std::nullopt;
  return resolve_dict(resources.get("XObject"));
}

std::optional<PdfRect> page_box(const Object& page) {
  std::optional<std::array<double, 4>> b = po::inherited_page_box(page);
  if (!b) return std::nullopt;
  return sorted_rect((*b)[0], (*b)[1], (*b)[2], (*b)[3]);
}

std::optional<Object> page_resources(const Object& page) { return resolve_dict(po::inherited_resources(page)); }

namespace {

// Counted from depth 0, objects at depths 0 to 24 are examined and those at 25 are not.
constexpr int kMaxRasterSearchDepth = 25;

// The depth at which each form was first examined. A form met again at that
// depth or deeper can reach nothing new, so a file whose forms share their
// children level after level is searched in linear time, not exponential.
using Examined = std::map<std::pair<int, int>, int>;

bool reaches_raster(const Object& xobject, int depth, Examined& examined) {
  if (depth >= kMaxRasterSearchDepth || !xobject.is_stream()) return false;
  Object subtype = xobject.get("Subtype");
  if (!subtype.is_name()) return false;
  const std::string kind = subtype.name();
  if (kind == "Image") return true;
  if (kind != "Form") return false;
  const std::pair<int, int> id = xobject.id();
  // An id whose first part is 0 is not recorded, since it could not tell one stream from another;
  // the depth limit still bounds the search there.
  if (id.first != 0) {
    auto [it, fresh] = examined.emplace(id, depth);
    if (!fresh) {
      // A form that contains itself stops here, because its second visit is deeper than its first.
      // A shallower visit is searched again, as more levels remain: a form first met at depth 20
      // had 5 levels to search, while at depth 3 it has 22.
      if (it->second <= depth) return false;
      it->second = depth;
    }
  }
  std::optional<Object> resources = resolve_dict(xobject.get("Resources"));
  if (!resources) return false;
  std::optional<Object> xobjects = xobject_dict(*resources);
  if (!xobjects) return false;
  for (const std::string& key : xobjects->keys()) {
    Object child = xobjects->get(key);
    if (child.is_reference() && reaches_raster(child, depth + 1, examined)) return true;
  }
  return false;
}

}  // namespace

// `depth` is the level the search starts at and counts against the limit: starting at 24, an image
// is still recognised but a form's children are not looked at. The record of examined forms lasts
// for one call.
bool form_has_raster_children(const Object& xobject, int depth) {
  Examined examined;
  return reaches_raster(xobject, depth, examined);
}

std::optional<PdfVectorFigureRect> pdf_rect_to_normalized(const PdfRect& r, const PdfRect& page_box) {
  std::optional<Clipped> c = clip_to_page(r, page_box);
  if (!c) return std::nullopt;
  // The size limits are checked on the true fractions before to_fractions clamps them, so a sliver
  // widened to the minimum side cannot pass on its clamped size. A box from (60, 200) to (360,
  // 600) on a 600 by 800 page has fw = fh = 0.5 and area 0.25, and comes out as x 0.1, y 0.25.
  const double fw = (c->hx - c->lx) / c->W, fh = (c->hy - c->ly) / c->H;
  const double area = fw * fh;
  if (!(area >= 0.045 && area <= 0.88 && std::min(fw, fh) >= 0.1)) return std::nullopt;
  PdfVectorFigureRect out = to_fractions(*c);
  if (!passes_figure_shape(out)) return std::nullopt;
  return out;
}

bool passes_figure_shape(const PdfVectorFigureRect& r) {
  const double area = r.w * r.h;
  const double aspect = r.h / std::max(r.w, 1e-9);
  return std::min(r.w, r.h) >= 0.1 && area >= 0.045 && area <= 0.88 && r.w >= 0.2 && r.h >= 0.16 &&
         aspect >= 0.3125 && aspect <= 3.2 && !(r.h > 0.22 && r.w < 0.22 && r.y < 0.09);
}

// ------------------------------------------------------------ page scans

namespace {

// The placement pass over one page's operations.
class PlacementScan {
 public:
  explicit PlacementScan(const Object& xobjects) : xobjects_(xobjects) {}

  void feed(const Operation& op) {
    // The tracker must see the operation first, so that the matrix is up to date when "Do" places
    // something.
    if (ctm_.feed(op) || op.op != "Do" || op.operands.empty() || !op.operands[0].is_name()) return;
    Object x = xobjects_.get(op.operands[0].name());
    if (!x.is_reference() || !x.is_stream()) return;
    Object subtype = x.get("Subtype");
    if (!subtype.is_name()) return;
    const std::string kind = subtype.name();
    if (kind == "Image") {
      // An image fills the unit square and takes its size from the CTM: with 200 0 0 100 50 60 it
      // covers x 50 to 250 and y 60 to 160.
      out_.push_back({map_rect(ctm_.ctm(), 0, 0, 1, 1), false});
    } else if (kind == "Form") {
      std::optional<PdfRect> bbox = bbox_from_dict(x);
      if (!bbox) return;
      // The BBox is in the form's own space, so the form's Matrix applies before the CTM. What the
      // form draws inside is not read here; its box stands for it.
      const Matrix m = matrix_from_dict(x).concat(ctm_.ctm());
      out_.push_back({map_rect(m, bbox->x0, bbox->y0, bbox->x1, bbox->y1), true});
    }
  }
  std::vector<Placement>& placements() { return out_; }

 private:
  // This is a reference, not a copy, so the dictionary must outlive the scan.
  const Object& xobjects_;
  CtmTracker ctm_;
  std::vector<Placement> out_;
};

// Whether shown text reads as the caption of a figure, table or scheme. The
// bytes are read as UTF-8, not through the font: most papers' captions are
// plain ASCII, and the scan stays a cheap pass over the content.
bool is_caption(const Operation& op) {
  // The strings of one operation are joined before testing and the spacing numbers of a "TJ" array
  // are skipped, so (Fi) -20 (g. 1) reads as "Fig. 1". Words split over several operations are not
  // joined.
  std::string text;
  auto take = [&](const Object& o) {
    if (o.is_string()) text += platform::text::utf8_lossy(o.string_bytes());
  };
  for (const Object& o : op.operands) {
    if (o.is_array()) {
      for (std::size_t i = 0, n = o.size(); i < n; ++i) take(o.at(i));
    } else {
      take(o);
    }
  }
  const std::string t = platform::text::ascii_lower(platform::text::trim(text));
  if (t.empty()) return false;
  return t.rfind("fig", 0) == 0 || t.find("figure") != std::string::npos || t.rfind("table", 0) == 0 ||
         t.rfind("scheme", 0) == 0;
}

// The caption-anchored drawing scan over one page's operations.
class InlineFigureScan {
 public:
  explicit InlineFigureScan(const PdfRect& page_box)
      : box_(page_box), W_(width_of(page_box)), H_(height_of(page_box)) {}

  void feed(const Operation& op) {
    if (ctm_.feed(op)) return;
    const std::string& o = op.op;
    if (o == "BT") {
      in_text_ = true;
      tm_ = Matrix{};
    } else if (o == "ET") {
      in_text_ = false;
    } else if (o == "Tm") {
      if (auto m = matrix_from_operands(op.operands)) tm_ = *m;
    } else if (o == "Td" || o == "TD") {
      if (op.operands.size() < 2) return;
      auto tx = object_as_f64(op.operands[0]), ty = object_as_f64(op.operands[1]);
      // The move is relative to the current text position and is scaled by tm_, hence its place on
      // the left. The advance of shown glyphs is not added to tm_.
      if (tx && ty) tm_ = Matrix{1, 0, 0, 1, *tx, *ty}.concat(tm_);
    } else if (o == "Tj" || o == "TJ" || o == "'" || o == "\"") {
      if (is_caption(op)) {
        const Matrix& m = ctm_.ctm();
        // This is the y half of mapping the text origin through the CTM: with a scale of 0.5, an
        // offset f of 10 and a text height of 200 it gives 110. A later caption overwrites an
        // earlier one, so finish() works from the last on the page.
        caption_y_ = in_text_ ? m.b * tm_.e + m.d * tm_.f + m.f : m.f;
        caption_ = true;
      }
    } else if (o == "m") {
      if (op.operands.size() < 2) return;
      auto x = object_as_f64(op.operands[0]), y = object_as_f64(op.operands[1]);
      if (x && y) points_.add(ctm_.ctm().apply(*x, *y));
    } else if (o == "l" || o == "c" || o == "v" || o == "y") {
      // Keeping the last two numbers gives the end point for lines and curves alike: 1 2 3 4 5 6
      // yields (5, 6). Control points are left out, so the box may be tighter than the curve. With
      // fewer than two numbers before_last stays empty and nothing is added.
      std::optional<double> last, before_last;
      for (const Object& v : op.operands) {
        if (auto n = object_as_f64(v)) {
          before_last = last;
          last = n;
        }
      }
      if (before_last) points_.add(ctm_.ctm().apply(*before_last, *last));
    } else if (o == "re") {
      if (op.operands.size() < 4) return;
      double v[4];
      // All four numbers are read before a point is added, so a malformed rectangle leaves the
      // path untouched. Negative widths and heights need no care, because Bounds orders the
      // corners itself.
      for (std::size_t i = 0; i < 4; ++i) {
        auto n = object_as_f64(op.operands[i]);
        if (!n) return;
        v[i] = *n;
      }
      const Matrix& m = ctm_.ctm();
      points_.add(m.apply(v[0], v[1]));
      points_.add(m.apply(v[0] + v[2], v[1]));
      points_.add(m.apply(v[0], v[1] + v[3]));
      points_.add(m.apply(v[0] + v[2], v[1] + v[3]));
    } else if (o.size() == 1 && std::string_view("BFSbfns").find(o[0]) != std::string_view::npos) {
      // The operator counts even when end_path drops the box, so paints_ measures how much the
      // page draws, not how many shapes were kept.
      end_path();
      ++paints_;
    }
  }

  std::optional<PdfRect> finish() {
    // Takes in a path that was still open when the content ended. finish() therefore alters the
    // scan and belongs after the last feed.
    end_path();
    if (!caption_ || paints_ < 8) return std::nullopt;
    // Page coordinates grow upwards, so only shapes above the caption can join. With a height of
    // 800 and a caption at 200, a shape's lower edge must reach 216.
    const double lower = caption_y_ + 0.02 * H_;
    Bounds joined;
    for (const PdfRect& s : shapes_) {
      if (!(s.y0 >= lower)) continue;
      joined.add(s.x0, s.y0);
      joined.add(s.x1, s.y1);
    }
    if (!joined.any()) return std::nullopt;
    const PdfRect& u = joined.rect();
    const double share = width_of(u) * height_of(u) / (W_ * H_);
    // The negated range also refuses the infinity or NaN that a page box without area produces.
    if (!(share >= 0.045 && share <= 0.88)) return std::nullopt;
    return u;
  }

 private:
  // Closes the path under construction into a shape box. Boxes that the
  // acceptance refuses whatever the caption (too close to the page top, too
  // narrow, too small) are not kept: a page may paint millions of paths.
  void end_path() {
    if (!points_.any()) return;
    const PdfRect s = points_.rect();
    // The path is cleared before the size tests, so a refused box cannot leak its points into the
    // next one.
    points_.clear();
    // The limits scale with page height, even the one for width. On a page from 0 to 800 the top
    // edge may reach 800 - 44 + 16 = 772, the width must be at least 28 and the area at least
    // 76.8. A level hairline has no area and is dropped.
    const double upper = box_.y1 - 0.055 * H_;
    const double w = width_of(s), h = height_of(s);
    if (s.y1 <= upper + 0.02 * H_ && w >= 0.035 * H_ && w * h >= 0.00012 * H_ * H_) shapes_.push_back(s);
  }

  PdfRect box_;
  double W_, H_;
  CtmTracker ctm_;
  bool in_text_ = false;
  Matrix tm_;
  Bounds points_;
  std::vector<PdfRect> shapes_;
  std::size_t paints_ = 0;
  bool caption_ = false;
  double caption_y_ = 0;
};

}  // namespace

std::vector<Placement> collect_placements(const std::vector<Operation>& ops, const Object& xobjects) {
  PlacementScan scan(xobjects);
  for (const Operation& op : ops) scan.feed(op);
  return std::move(scan.placements());
}

std::optional<PdfRect> collect_inline_figure_on_page(const std::vector<Operation>& ops, const PdfRect& page_box) {
  InlineFigureScan scan(page_box);
  for (const Operation& op : ops) scan.feed(op);
  return scan.finish();
}

// ------------------------------------------------------------ vector versus raster

RasterAreaMap raster_area_by_page_from_manifest(const std::vector<FigureRecord>& records) {
  RasterAreaMap areas;
  for (const FigureRecord& r : records) {
    // Records without a usable size add no entry, though raster_pages_from_manifest still lists
    // their page. vector_preferred_over_raster depends on that difference.
    if (!r.width || !r.height) continue;
    // Both factors are widened before multiplying: 70000 by 70000 is 4,900,000,000, which does not
    // fit in 32 bits.
    const std::uint64_t area = std::uint64_t{*r.width} * std::uint64_t{*r.height};
    if (area == 0) continue;
    std::uint64_t& entry = areas[r.page];
    entry = std::max(entry, area);
  }
  return areas;
}

RasterPageSet raster_pages_from_manifest(const std::vector<FigureRecord>& records) {
  RasterPageSet pages;
  for (const FigureRecord& r : records) pages.insert(r.page);
  return pages;
}

bool vector_preferred_over_raster(std::uint32_t page, const PdfVectorFigureRect& candidate, const PdfRect& page_box,
                                  const RasterPageSet& raster_pages, const RasterAreaMap& raster_areas,
                                  const std::vector<FigureRecord>& records, bool fallback) {
  // A page with no records, or with none of known size, has nothing to compare against, so the
  // vector region wins outright.
  if (raster_pages.count(page) == 0) return true;
  auto it = raster_areas.find(page);
  const std::uint64_t area = it == raster_areas.end() ? 0 : it->second;
  if (area == 0) return true;
  std::optional<std::uint32_t> min_side;
  for (const FigureRecord& r : records) {
    if (r.page != page || !r.width || !r.height) continue;
    const std::uint32_t side = std::min(*r.width, *r.height);
    // Despite its name, min_side ends as the largest of the records' shorter sides, so one big
    // image on the page is enough to rule out the low-resolution case below.
    if (!min_side || side > *min_side) min_side = side;
  }
  const double share = candidate.w * candidate.h;
  // Sets the candidate's area in page units against the largest raster's pixels. On a 600 by 800
  // page with a 300 by 200 raster the bar is 2.2 * 60000 = 132000: a share of 0.3 gives 144000 and
  // wins, while 0.25 gives 120000 and goes on to the fallback.
  if (min_side && *min_side >= 1 && *min_side <= 420 &&
      share * width_of(page_box) * height_of(page_box) > 2.2 * static_cast<double>(area))
    return true;
  // Beside a measured raster, a candidate of a tenth of the page or less is refused whatever the
  // fallback says.
  return share > 0.1 ? fallback : false;
}

std::set<std::uint32_t> pages_superseded_by_vector(const std::vector<PdfVectorFigureRect>& regions,
                                                   const std::vector<FigureRecord>& records) {
  const RasterPageSet with_records = raster_pages_from_manifest(records);
  std::set<std::uint32_t> out;
  for (const PdfVectorFigureRect& r : regions)
    if (with_records.count(r.page) > 0) out.insert(r.page);
  return out;
}

std::vector<FigureSeedBox> vector_rects_as_figure_bboxes(const std::vector<PdfVectorFigureRect>& regions) {
  std::vector<FigureSeedBox> out;
  out.reserve(regions.size());
  for (const PdfVectorFigureRect& r : regions) out.push_back({r.page, std::string("figure"), r.x, r.y, r.w, r.h});
  return out;
}

// ------------------------------------------------------------ merging

namespace {

// `into` grown to hold `r` too, its sides capped at the page's full width
// and height; its page stays.
void merge_into(PdfVectorFigureRect& into, const PdfVectorFigureRect& r) {
  // The far edges must be taken before x and y move, since they are computed from the old corner.
  // Spans 0.1 to 0.4 and 0.3 to 0.7 merge into x 0.1, w 0.6.
  const double right = std::max(into.x + into.w, r.x + r.w);
  const double bottom = std::max(into.y + into.h, r.y + r.h);
  into.x = std::min(into.x, r.x);
  into.y = std::min(into.y, r.y);
  into.w = std::min(right - into.x, 1.0);
  into.h = std::min(bottom - into.y, 1.0);
}

std::optional<double> intersection_over_union(const PdfVectorFigureRect& a, const PdfVectorFigureRect& b) {
  // Boxes that merely touch count as not overlapping. Two 0.4 by 0.4 boxes shifted sideways by
  // 0.04 share 0.144 of a union of 0.176, about 0.82, which is above the 0.72 that
  // merge_overlapping asks for.
  const double ix = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
  const double iy = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
  if (!(ix > 0 && iy > 0)) return std::nullopt;
  const double uni = a.w * a.h + b.w * b.h - ix * iy;
  if (!(uni > 0)) return std::nullopt;
  return ix * iy / uni;
}

// The distance between two spans along one axis; 0 when they overlap.
double gap(double a, double a_len, double b, double b_len) {
  if (b + b_len < a) return a - (b + b_len);
  if (a + a_len < b) return b - (a + a_len);
  return 0;
}

// One merge pass over one page's regions; answers whether anything merged.
bool merge_pass(std::vector<PdfVectorFigureRect>& regions) {
  std::vector<PdfVectorFigureRect> out;
  bool merged = false;
  for (const PdfVectorFigureRect& r : regions) {
    auto near = std::find_if(out.begin(), out.end(), [&](const PdfVectorFigureRect& o) {
      // Both gaps must be small, so regions level with each other but far apart stay separate. A
      // span ending at 0.30 and one starting at 0.34 are 0.04 apart and count as near.
      return gap(o.x, o.w, r.x, r.w) <= 0.045 && gap(o.y, o.h, r.y, r.h) <= 0.045;
    });
    if (near == out.end()) {
      out.push_back(r);
    } else {
      // The kept region grows at once, so later regions are measured against the enlarged box. It
      // may now lie near a region kept earlier, which only another pass can notice.
      merge_into(*near, r);
      merged = true;
    }
  }
  regions = std::move(out);
  return merged;
}

// Compares by page, then by the given fractions in order; values that do not
// compare (NaN) count as equal.
template <class... Keys>
bool before_by(const PdfVectorFigureRect& a, const PdfVectorFigureRect& b, Keys... keys) {
  if (a.page != b.page) return a.page < b.page;
  for (double PdfVectorFigureRect::*k : {keys...}) {
    if (a.*k < b.*k) return true;
    if (b.*k < a.*k) return false;
  }
  return false;
}

}  // namespace

std::vector<PdfVectorFigureRect> merge_overlapping(const std::vector<PdfVectorFigureRect>& regions) {
  std::vector<PdfVectorFigureRect> out;
  for (const PdfVectorFigureRect& r : regions) {
    // Only the last kept region is compared, so the input must already be sorted by page and
    // position; overlaps that are not adjacent in that order are left to merge_nearby.
    if (!out.empty() && out.back().page == r.page) {
      std::optional<double> iou = intersection_over_union(out.back(), r);
      if (iou && *iou > 0.72) {
        merge_into(out.back(), r);
        continue;
      }
    }
    out.push_back(r);
  }
  return out;
}

std::vector<PdfVectorFigureRect> merge_nearby(const std::vector<PdfVectorFigureRect>& regions) {
  std::map<std::uint32_t, std::vector<PdfVectorFigureRect>> by_page;
  for (const PdfVectorFigureRect& r : regions) by_page[r.page].push_back(r);
  std::vector<PdfVectorFigureRect> out;
  for (auto& [page, list] : by_page) {
    if (list.size() > 1)
      while (merge_pass(list)) {
      }
    out.insert(out.end(), list.begin(), list.end());
  }
  // The map yields pages in ascending order, but merging can leave a page's own regions out of
  // order, hence the second sort in detect_vector_figure_rects.
  return out;
}

// ------------------------------------------------------------ the scan

namespace {

// The regions one page contributes before merging.
std::vector<PdfVectorFigureRect> page_regions(const Object& page, std::uint32_t page_no, const RasterPageSet& raster_pages,
                                              const RasterAreaMap& raster_areas,
                                              const std::vector<FigureRecord>& records) {
  // A page without a box or with unreadable content contributes no regions and does not fail the
  // document.
  std::vector<PdfVectorFigureRect> out;
  std::optional<PdfRect> box = page_box(page);
  if (!box) return out;
  const double W = width_of(*box), H = height_of(*box);

  // One reading of the content serves the placement pass and the caption scan.
  Result<std::string> content = po::page_content(page);
  if (!content.ok()) return out;
  std::optional<Object> resources = page_resources(page);
  std::optional<Object> xobjects = resources ? xobject_dict(*resources) : std::nullopt;
  std::optional<PlacementScan> placements;
  // The scan keeps a reference into `xobjects`, which is declared before it and so is destroyed
  // after it.
  if (xobjects) placements.emplace(*xobjects);
  InlineFigureScan drawings(*box);
  po::parse_content(content.value(), [&](const Operation& op) {
    // The two scans track the CTM separately, so neither depends on the other having seen the
    // operation.
    if (placements) placements->feed(op);
    drawings.feed(op);
  });
  // The swap gives the buffer back at once, where clear() could keep its capacity. The scans hold
  // only boxes and numbers of their own by now.
  std::string().swap(content.value());  // the content is no longer needed

  auto preferred = [&](const PdfVectorFigureRect& r, bool fallback) {
    return vector_preferred_over_raster(page_no, r, *box, raster_pages, raster_areas, records, fallback);
  };

  if (placements) {
    // Form regions are judged on their unclipped size, with no shape test:
    // a form often draws a figure with its caption or a panel of a larger one.
    if (std::min(W, H) > 1) {
      for (const Placement& p : placements->placements()) {
        if (!p.is_form) continue;
        const double fw = width_of(p.rect) / W, fh = height_of(p.rect) / H;
        // These limits are looser than those for images: a form of 0.3 by 0.12 passes here, to be
        // joined with neighbours later. As the size is unclipped, a form of 1.2 by 1.0 pages is
        // refused even though its visible part would fit.
        if (!(fw >= 0.04 && fh >= 0.02 && fw * fh >= 0.012 && fw * fh <= 0.88 && std::min(fw, fh) >= 0.06)) continue;
        std::optional<Clipped> c = clip_to_page(p.rect, *box);
        if (!c) continue;
        PdfVectorFigureRect r = to_fractions(*c);
        r.page = page_no;
        // With a fallback of true, a form larger than a tenth of the page wins over a measured
        // raster; images pass false below and need the low-resolution case to win.
        if (preferred(r, true)) out.push_back(r);
      }
      if (!out.empty()) return out;
    }
    for (const Placement& p : placements->placements()) {
      if (p.is_form) continue;
      std::optional<PdfVectorFigureRect> r = pdf_rect_to_normalized(p.rect, *box);
      if (!r) continue;
      r->page = page_no;
      if (preferred(*r, false)) out.push_back(*r);
    }
    if (!out.empty()) return out;
  }

  std::optional<PdfRect> drawn = drawings.finish();
  if (!drawn) return out;
  std::optional<PdfVectorFigureRect> r = pdf_rect_to_normalized(*drawn, *box);
  // Drawings skip the preference test: one raster of known size on the page is enough to rule them
  // out.
  if (!r || raster_areas.count(page_no) > 0) return out;
  r->page = page_no;
  out.push_back(*r);
  return out;
}

}  // namespace

std::vector<PdfVectorFigureRect> detect_vector_figure_rects(const Document& doc,
                                                            const std::vector<FigureRecord>& records) {
  const RasterAreaMap raster_areas = raster_area_by_page_from_manifest(records);
  const RasterPageSet raster_pages = raster_pages_from_manifest(records);
  std::vector<PdfVectorFigureRect> regions;
  const std::vector<Object> pages = doc.pages();
  for (std::size_t i = 0; i < pages.size(); ++i) {
    std::vector<PdfVectorFigureRect> found =
        page_regions(pages[i], static_cast<std::uint32_t>(i + 1), raster_pages, raster_areas, records);
    regions.insert(regions.end(), found.begin(), found.end());
  }
  using R = PdfVectorFigureRect;
  // Brings likely duplicates next to each other, as merge_overlapping looks only at neighbours.
  utils::stable_merge::stable_merge_sort(regions, [](const R& a, const R& b) { return before_by(a, b, &R::y, &R::x); });
  regions = merge_nearby(merge_overlapping(regions));
  // The shape test waits until after merging so that small form panels can first join. Two panels
  // 0.3 wide and 0.12 high with a gap of 0.02 merge to 0.3 by 0.26 and pass, while either alone
  // falls short of the height of 0.16.
  std::erase_if(regions, [](const R& r) { return !passes_figure_shape(r); });
  utils::stable_merge::stable_merge_sort(regions, [](const R& a, const R& b) { return before_by(a, b, &R::y); });
  return regions;
}

Result<std::vector<PdfVectorFigureRect>> detect_vector_figure_rects(const std::string& pdf_path,
                                                                    const std::vector<FigureRecord>& records) {
  Result<Document> doc = utils::pdf::load_pdf_document(pdf_path);
  // A document that cannot be loaded is the only error reported; finding no figures is a
  // successful empty list.
  if (!doc.ok()) return doc.take_error();
  return detect_vector_figure_rects(doc.value(), records);
}

}  // namespace utils::pdf_figure_placements
