/*
 * Turns rough seed boxes into figure boxes for one page. `cluster_seed_boxes` refines the seeds
 * against the page's ink, drops those that end up too small and hands the rest to
 * `cluster_nearby_boxes`, which works on boxes alone and repeats `merge_pass` until a pass joins
 * nothing or one box is left. Boxes are in page fractions throughout.
 */
#include "pdf_import/layout/seeds.h"

#include <algorithm>

#include "pdf_import/layout/ink_blob.h"

namespace pdf_import::layout {

namespace {

constexpr double kMinSide = 0.08;
constexpr double kMergeIou = 0.15;
constexpr double kMergeGap = 0.04;

double gap(double a0, double a_len, double b0, double b_len) {
  if (a0 + a_len < b0) return b0 - (a0 + a_len);
  if (b0 + b_len < a0) return a0 - (b0 + b_len);
  return 0;
}

// A gap of 0 means overlapping or touching, and both axes must be close: boxes 0.03 apart sideways
// on the same rows join, but not when they are also 0.05 apart vertically.
bool joins(const FigureBBox& c, const FigureBBox& b) {
  const double inter = intersection_area(c, b);
  const double uni = c.area() + b.area() - inter;
  if (uni > 0 && inter / uni > kMergeIou) return true;
  return gap(c.x, c.w, b.x, b.w) <= kMergeGap && gap(c.y, c.h, b.y, b.h) <= kMergeGap;
}

FigureBBox union_box(const FigureBBox& c, const FigureBBox& b) {
  FigureBBox u;
  u.label = "figure";
  u.x = std::min(c.x, b.x);
  u.y = std::min(c.y, b.y);
  u.w = std::min(std::max(c.x + c.w, b.x + b.w) - u.x, 1 - u.x);
  u.h = std::min(std::max(c.y + c.h, b.y + b.h) - u.y, 1 - u.y);
  return u;
}

// One merge pass; `merged` tells whether any box was absorbed.
std::vector<FigureBBox> merge_pass(const std::vector<FigureBBox>& boxes, bool& merged) {
  std::vector<FigureBBox> clusters;
  merged = false;
  for (const FigureBBox& b : boxes) {
    // A box goes to the first cluster it joins, even if it would join several. The union may then
    // reach another cluster, which a further pass picks up; every absorbed box shortens the list,
    // so the passes end.
    auto c = std::find_if(clusters.begin(), clusters.end(), [&](const FigureBBox& k) { return joins(k, b); });
    if (c == clusters.end()) {
      clusters.push_back(b);
    } else {
      *c = union_box(*c, b);
      merged = true;
    }
  }
  return clusters;
}

}  // namespace

std::vector<FigureBBox> cluster_nearby_boxes(std::vector<FigureBBox> boxes) {
  if (boxes.size() < 2) return boxes;
  std::stable_sort(boxes.begin(), boxes.end(),
                   [](const FigureBBox& a, const FigureBBox& b) { return a.y < b.y || (a.y == b.y && a.x < b.x); });
  bool merged = false;
  std::vector<FigureBBox> clusters = merge_pass(boxes, merged);
  while (merged && clusters.size() >= 2) clusters = merge_pass(clusters, merged);

  std::vector<bool> kept(clusters.size(), true);
  for (std::size_t j = 0; j < clusters.size(); ++j) {
    if (!kept[j]) continue;
    const double aj = clusters[j].area();
    for (std::size_t k = 0; k < clusters.size(); ++k) {
      if (k == j || !kept[k]) continue;
      const double ak = clusters[k].area();
      if (aj > 0 && ak > 0 && aj < 0.92 * ak &&
          intersection_area(clusters[j], clusters[k]) / std::max(aj, 1e-9) >= 0.72) {
        kept[j] = false;
        break;
      }
    }
  }
  std::vector<FigureBBox> out;
  for (std::size_t j = 0; j < clusters.size(); ++j)
    if (kept[j]) out.push_back(std::move(clusters[j]));
  return out;
}

std::vector<FigureBBox> cluster_seed_boxes(const render::PageBitmap& page, const std::vector<FigureBBox>& seeds) {
  std::vector<FigureBBox> refined;
  for (const FigureBBox& s : seeds) {
    // Trimming comes first, as tightening would otherwise count the dark band's ink and keep the
    // box stretched over it.
    auto tight = tighten_bbox_to_ink(page, trim_above_dense_band(page, s));
    if (tight && tight->w >= kMinSide && tight->h >= kMinSide) refined.push_back(std::move(*tight));
  }
  return cluster_nearby_boxes(std::move(refined));
}

}  // namespace pdf_import::layout
