#pragma once
// Where a PDF places its figures, read from the page content: the Form and
// image XObjects each page draws, and drawings that stand above a figure
// caption. Regions come back as fractions of the page box, to be rendered
// and cropped by the render-based import; this file also weighs them against
// the embedded rasters already taken from the same pages.
//
// Everything here is a pure function of a loaded document or of values: it
// writes nothing, logs nothing and keeps no state. Malformed input yields no
// region (or the identity matrix), never an error, except a document that
// cannot be loaded at all.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/pdf_objects.h"
#include "platform/result.h"
#include "utils/pdf_figures.h"

namespace utils::pdf_figure_placements {

using platform::Result;
using Object = platform::pdf_objects::Object;
using Document = platform::pdf_objects::Document;
using Operation = platform::pdf_objects::Operation;
using FigureRecord = utils::pdf_figures::FigureRecord;

// ------------------------------------------------------------ geometry

// The PDF transformation matrix [a b 0; c d 0; e f 1]: (x, y) maps to
// (a·x + c·y + e, b·x + d·y + f).
struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

  // Applies self first, then `other` (the row-vector product self × other):
  // a "cm" operand M makes the CTM M.concat(CTM), and so does a form's Matrix.
  Matrix concat(const Matrix& other) const;
  std::pair<double, double> apply(double x, double y) const;
};

// A rectangle in page space (points, y upwards), x0 ≤ x1 and y0 ≤ y1 when
// built by the functions here.
struct PdfRect {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// A region as fractions of the page box: x from the left, y of the top edge
// from the top, w and h; `page` is 1-based, 0 until the scan sets it.
struct PdfVectorFigureRect {
  double x = 0, y = 0, w = 0, h = 0;
  std::uint32_t page = 0;
};

// ------------------------------------------------------------ PDF objects

// An integer or a real; nothing for any other kind, a number stored by
// reference included.
std::optional<double> object_as_f64(const Object& o);
// The first six operands as a, b, c, d, e, f; nothing when there are fewer
// than six or one of them is no number.
std::optional<Matrix> matrix_from_operands(const std::vector<Object>& operands);
// The dictionary's (or stream dictionary's) "Matrix" when written in place
// with six numbers first; the identity otherwise.
Matrix matrix_from_dict(const Object& dict);
// The "BBox" written in place with four numbers first, sorted; nothing
// otherwise (a box by reference is not followed).
std::optional<PdfRect> bbox_from_dict(const Object& dict);
// The object when it is (or refers to) a dictionary; nothing for a stream or
// any other kind.
std::optional<Object> resolve_dict(const Object& o);
// resolve_dict of the resources' "XObject" entry.
std::optional<Object> xobject_dict(const Object& resources);

// The page box: CropBox before MediaBox on each object, the nearest object
// up the "Parent" chain that has one (at most 64 objects), sorted.
std::optional<PdfRect> page_box(const Object& page);
// resolve_dict of the nearest "Resources" entry up the "Parent" chain.
std::optional<Object> page_resources(const Object& page);

// Whether the XObject is an image, or a form whose XObject resources reach
// one through references within 25 levels (depth 0 being the object asked
// about). The placement scan does not let the answer decide anything.
bool form_has_raster_children(const Object& xobject, int depth = 0);

// A page-space rectangle as page fractions: clipped to the page box, kept
// when more than 1 point each way, covering 4.5 % to 88 % of the page with
// each side at least a tenth of it; x and y at most 0.98, w and h clamped
// into the page; then the figure shape test. Page 0.
std::optional<PdfVectorFigureRect> pdf_rect_to_normalized(const PdfRect& r, const PdfRect& page_box);

// The figure shape test: not too small, thin or large, no narrow column
// in the page's top band.
bool passes_figure_shape(const PdfVectorFigureRect& r);

// ------------------------------------------------------------ page scans

// Where one "Do" of the page's own content paints: an image's unit square
// or a form's BBox, mapped to page space.
struct Placement {
  PdfRect rect;
  bool is_form = false;
};

// The placements of the page's own "Do" operators, in content order, under
// the CTM that "q", "Q" and "cm" build; `xobjects` is the page's XObject
// dictionary. Form content is not entered.
std::vector<Placement> collect_placements(const std::vector<Operation>& ops, const Object& xobjects);

// The union, in page space, of the drawings above the page's last figure,
// table or scheme caption, when the page paints at least 8 times and the
// union covers 4.5 % to 88 % of the page; nothing otherwise.
std::optional<PdfRect> collect_inline_figure_on_page(const std::vector<Operation>& ops, const PdfRect& page_box);

// ------------------------------------------------------------ vector versus raster

// Page number to the largest width × height among its figure records with
// both sizes (pages without one have no entry).
using RasterAreaMap = std::map<std::uint32_t, std::uint64_t>;
// The pages of all figure records, whatever their size.
using RasterPageSet = std::set<std::uint32_t>;

RasterAreaMap raster_area_by_page_from_manifest(const std::vector<FigureRecord>& records);
RasterPageSet raster_pages_from_manifest(const std::vector<FigureRecord>& records);

// Whether the region is to be rendered and cropped rather than left to the
// page's embedded rasters. Form regions are asked with `fallback` true,
// image placements with false.
bool vector_preferred_over_raster(std::uint32_t page, const PdfVectorFigureRect& candidate, const PdfRect& page_box,
                                  const RasterPageSet& raster_pages, const RasterAreaMap& raster_areas,
                                  const std::vector<FigureRecord>& records, bool fallback);

// The pages that carry a region and a figure record of any size.
std::set<std::uint32_t> pages_superseded_by_vector(const std::vector<PdfVectorFigureRect>& regions,
                                                   const std::vector<FigureRecord>& records);

// A region handed to the render-based import as a seed: its page and a box
// in page fractions labelled "figure". The fields are those of
// `pdf_import::layout::FigureBBox`, which this layer cannot name.
struct FigureSeedBox {
  std::uint32_t page = 0;
  std::optional<std::string> label;
  double x = 0, y = 0, w = 0, h = 0;
};

// One seed per region, in order, its box copied unchanged.
std::vector<FigureSeedBox> vector_rects_as_figure_bboxes(const std::vector<PdfVectorFigureRect>& regions);

// ------------------------------------------------------------ the scan

// The figure regions of every page, ordered by page and then from the top.
// Per page the first source that yields anything counts: Form placements,
// image placements, then the drawing above a caption. The only error is
// the loader's ("Failed to load PDF: …").
Result<std::vector<PdfVectorFigureRect>> detect_vector_figure_rects(const std::string& pdf_path,
                                                                    const std::vector<FigureRecord>& records);
// The same over a loaded document.
std::vector<PdfVectorFigureRect> detect_vector_figure_rects(const Document& doc,
                                                            const std::vector<FigureRecord>& records);

// Over regions sorted by page and top: a region that overlaps the last kept
// one of its page with an intersection over union above 0.72 joins it.
std::vector<PdfVectorFigureRect> merge_overlapping(const std::vector<PdfVectorFigureRect>& regions);

// Per page, regions less than 0.045 of the page apart both ways join, pass
// after pass until none does; pages in ascending order.
std::vector<PdfVectorFigureRect> merge_nearby(const std::vector<PdfVectorFigureRect>& regions);

}  // namespace utils::pdf_figure_placements
