/*
 * Turns one PDF page into figures, tables and formulas by rendering it, running layout detection
 * on the bitmap and cutting or reading the regions found. One of three paths then supplies the
 * figures: the boxes of a learned detector, else clusters of the caller's seed boxes, else
 * filtered heuristic boxes. Only the first path reads tables and formulas, and a region whose text
 * fails its check is normally queued as an image crop instead. Each path ends in crop_figures
 * followed by the gate that suits its boxes. Boxes are in fractions of the page, with y growing
 * downwards.
 */
#include "pdf_import/figures.h"

#include <algorithm>

#include "pdf_import/formula_quality.h"
#include "pdf_import/layout/ink_blob.h"
#include "pdf_import/layout/seeds.h"
#include "platform/text.h"

namespace pdf_import::figures {

namespace {

std::string page_note(const char* before, std::uint32_t page, const char* after) {
  return before + std::to_string(page) + after;
}

bool is_any_of(const FigureBBox& b, std::initializer_list<std::string_view> labels) {
  for (std::string_view l : labels)
    if (b.has_label(l)) return true;
  return false;
}

// Leaves out the same large boxes as is_near_full_page, so a box accepted here is not refused for
// its size by ml_crop_passes later. The lower limits drop slivers: 0.08 by 0.10 has area 0.008 and
// fails although both sides are long enough.
bool figure_box_fits(const FigureBBox& b) {
  const double area = b.w * b.h;
  return area >= 0.01 && b.w >= 0.06 && b.h >= 0.05 && b.h <= 0.55 && area <= 0.5 && !(b.w > 0.92 && b.h > 0.48);
}

// The result stays inside the page. With px 0.008, a box at x 0.004 moves to x 0 and still becomes
// 0.016 wider, unless the right page edge stops it.
FigureBBox padded(const FigureBBox& b, double px, double py) {
  FigureBBox p = b;
  p.x = std::max(b.x - px, 0.0);
  p.y = std::max(b.y - py, 0.0);
  p.w = std::min(b.w + 2 * px, 1 - p.x);
  p.h = std::min(b.h + 2 * py, 1 - p.y);
  return p;
}

// The padded formula box kept off the text blocks just above and below it.
FigureBBox clamp_to_neighbour_text(FigureBBox p, const FigureBBox& formula, const std::vector<FigureBBox>& layout) {
  // The box shrinks step by step as neighbours are visited, but never past the formula's own
  // edges, because a block that overlaps the formula vertically matches neither branch below.
  for (const FigureBBox& n : layout) {
    if (!is_any_of(n, {"plain_text", "title", "table_caption", "figure_caption"})) continue;
    if (!(std::min(p.x + p.w, n.x + n.w) - std::max(p.x, n.x) > 0)) continue;
    const double n_bottom = n.y + n.h;
    // Moving the top must keep the bottom in place. For a formula at y 0.400 with height 0.050,
    // padding gives 0.396 to 0.454; a text block ending at 0.398 moves the top there and leaves
    // height 0.056.
    if (n_bottom <= formula.y && n_bottom > p.y) {
      const double bottom = p.y + p.h;
      p.y = n_bottom;
      p.h = bottom - p.y;
    } else if (n.y >= formula.y + formula.h && n.y < p.y + p.h) {
      p.h = n.y - p.y;
    }
  }
  return p;
}

// Every code point outside ASCII counts as two columns, accented Latin letters included, so the
// width is an upper estimate for such text.
std::size_t display_width(std::string_view s) {
  std::size_t w = 0;
  for (platform::text::CodePoint c : platform::text::CodePoints(s)) w += c.cp < 0x80 ? 1 : 2;
  return w;
}

// Keeps the figures that pass `gate`, in order.
template <class Gate>
void keep_passing(const PageBitmap& page, std::vector<ExtractedFigure>&& made, Gate gate,
                  std::vector<ExtractedFigure>& out) {
  for (ExtractedFigure& f : made)
    if (gate(page, f)) out.push_back(std::move(f));
}

}  // namespace

bool grid_is_usable(const std::vector<std::vector<std::string>>& rows) {
  if (rows.size() < 2) return false;
  const std::size_t cols = rows[0].size();
  if (cols < 2 || cols > 8) return false;
  std::vector<std::size_t> widest(cols, 0);
  for (const auto& row : rows) {
    if (row.size() != cols) return false;
    for (std::size_t c = 0; c < cols; ++c) {
      if (platform::text::char_count(row[c]) > 120) return false;
      widest[c] = std::max(widest[c], display_width(row[c]));
    }
  }
  // Four columns of overhead are charged per cell column. Widest cells of 30 and 40 give 70 + 8 =
  // 78 and pass; 20, 25 and 30 give 75 + 12 = 87 and fail.
  std::size_t total = 4 * cols;
  for (std::size_t w : widest) total += w;
  return total <= 80;
}

std::optional<std::string> accepted_formula_latex(const std::string& s) {
  if (formula_quality::validate_formula_latex(s)) return s;
  const std::string_view t = platform::text::trim(s);
  std::string_view candidate = t;
  // A short fragment before the first row break is dropped only when at least 24 characters follow
  // it, so "x" before a long formula goes while a real first row of three or more characters
  // stays.
  if (const std::size_t at = t.find("\\\\"); at != std::string_view::npos) {
    const std::size_t before = platform::text::char_count(platform::text::trim(t.substr(0, at)));
    const std::string_view after = platform::text::trim(t.substr(at + 2));
    if (before >= 1 && before <= 2 && platform::text::char_count(after) >= 24) candidate = after;
  }
  // An unchanged candidate has already failed above. One that differs only by trimmed white space
  // gets a second check.
  if (candidate == s || !formula_quality::validate_formula_latex(candidate)) return std::nullopt;
  return std::string(candidate);
}

platform::Result<LayoutFiguresResult> extract_layout_figures(render::PageRenderer& renderer,
                                                             const layout::FigureLayoutDetector& detector,
                                                             const std::string& pdf_path, std::uint32_t page,
                                                             std::uint32_t max_pixels,
                                                             const std::vector<FigureBBox>& seed_boxes) {
  auto rendered = renderer.render_page(pdf_path, page, max_pixels);
  if (!rendered) return rendered.take_error();
  const PageBitmap& bitmap = rendered.value();
  auto detected = layout::detect_layout_cached(detector, pdf_path, bitmap);
  if (!detected) return detected.take_error();
  const std::vector<FigureBBox>& boxes = detected.value();
  // Clusters are computed on every path: they add to learned boxes, or replace the detector's
  // boxes when it is not a learned one or found nothing.
  const std::vector<FigureBBox> clusters = layout::cluster_seed_boxes(bitmap, seed_boxes);
  LayoutFiguresResult out;

  if (detector.is_ml() && !boxes.empty()) {
    std::vector<FigureBBox> figure_boxes, regions;
    for (const FigureBBox& b : boxes) {
      if (b.has_label("figure")) {
        FigureBBox p = padded(b, 0.008, 0.008);
        if (figure_box_fits(p)) figure_boxes.push_back(std::move(p));
      } else if (b.has_label("formula")) {
        // The padded box is used only for the image crop; the text is read from the detected box,
        // which is also the one stored with the LaTeX.
        FigureBBox p = clamp_to_neighbour_text(padded(b, 0.012, 0.004), b, boxes);
        if (!sub_bitmap(bitmap, p)) {
          out.notes.push_back(page_note("Skipped formula on page ", page, ": crop outside page bounds."));
          continue;
        }
        std::optional<std::string> latex;
        // A failed or empty read is not an error for the page; the formula simply goes on to the
        // image branch.
        if (auto text = renderer.extract_math_latex(pdf_path, page, b); text && !text.value().empty())
          latex = accepted_formula_latex(text.value());
        if (latex) {
          out.formulas.emplace_back(b, std::move(*latex));
        } else if (is_near_full_page(p)) {
          out.notes.push_back(page_note("Skipped a page-sized formula region on page ", page, "."));
        } else {
          // The label travels with the crop, and region_crop_passes uses it to choose between its
          // table rule and its formula rule.
          p.label = "formula";
          regions.push_back(std::move(p));
          out.notes.push_back(page_note("Formula on page ", page,
                                        " preserved as an image: its text layer could not be reconstructed reliably."));
        }
      } else if (b.has_label("table")) {
        auto grid = renderer.extract_text_grid(pdf_path, page, b);
        if (grid && grid_is_usable(grid.value())) {
          out.tables.emplace_back(b, std::move(grid).value());
          continue;
        }
        FigureBBox p = b;
        p.label = "table";
        p.y = std::max(b.y - 0.004, 0.0);
        // The bottom edge lands 0.02 below the detected one whatever happened at the top. A box at
        // y 0.300 with height 0.200 becomes y 0.296 with height 0.224, ending at 0.520.
        p.h = std::min(b.h + (b.y - p.y) + 0.02, 1 - p.y);
        if (b.w >= 0.9 && p.h >= 0.9) {
          out.notes.push_back(page_note("Skipped a full-page table region on page ", page,
                                        "; its bounds are too broad for a reliable crop."));
        } else {
          regions.push_back(std::move(p));
          out.notes.push_back(page_note(
              "Table on page ", page,
              " preserved as an image: the extracted grid is empty, too wide, or contains spanning text."));
        }
      }
    }
    // Accepted clusters join figure_boxes at once, so a later cluster that overlaps an earlier one
    // is dropped too. A detected figure refused by figure_box_fits is not in the list and does not
    // block a cluster.
    for (const FigureBBox& c : clusters) {
      const bool overlaps_kept = std::any_of(figure_boxes.begin(), figure_boxes.end(),
                                             [&](const FigureBBox& f) { return intersection_area(c, f) > 0; });
      const double area = std::max(c.area(), 1e-9);
      // Slight contact with text is tolerated: a cluster of 0.4 by 0.3 has area 0.12 and may share
      // up to 0.0096 with each block.
      const bool over_text = std::any_of(boxes.begin(), boxes.end(), [&](const FigureBBox& n) {
        return is_any_of(n, {"title", "table", "formula", "plain_text", "table_caption", "figure_caption"}) &&
               layout::intersection_area(c, n) > 0.08 * area;
      });
      if (!overlaps_kept && !over_text) figure_boxes.push_back(c);
    }
    if (!figure_boxes.empty()) {
      auto made = crop_figures(bitmap, figure_boxes);
      if (!made) return made.take_error();
      keep_passing(bitmap, std::move(made).value(), ml_crop_passes, out.figures);
    }
    auto made = crop_figures(bitmap, regions);
    if (!made) return made.take_error();
    keep_passing(bitmap, std::move(made).value(), region_crop_passes, out.figures);
  } else if (!clusters.empty()) {
    auto made = crop_figures(bitmap, clusters);
    if (!made) return made.take_error();
    keep_passing(bitmap, std::move(made).value(), ml_crop_passes, out.figures);
  } else {
    std::vector<FigureBBox> candidates = boxes;
    // The ink-blob heuristic runs only when the detector gave no boxes at all; boxes from a
    // detector that is not learned go through the same filter and trimming.
    if (candidates.empty()) candidates = layout::InkBlobLayoutDetector().detect(bitmap).value();
    std::vector<FigureBBox> kept;
    for (const FigureBBox& b : layout::filter_bboxes(candidates)) {
      // Plausibility is judged after trimming, since trimming can change the box's size.
      FigureBBox trimmed = layout::trim_above_dense_band(bitmap, b);
      if (layout::is_plausible_figure_bbox(trimmed)) kept.push_back(std::move(trimmed));
    }
    if (kept.empty()) return out;
    auto made = crop_figures(bitmap, kept);
    if (!made) return made.take_error();
    keep_passing(bitmap, std::move(made).value(), crop_bitmap_passes, out.figures);
  }
  for (ExtractedFigure& f : out.figures) f.page = bitmap.page;
  return out;
}

}  // namespace pdf_import::figures
