/*
 * Rebuilds a page's blocks by assigning each piece of its text to at most one detected region.
 * Control enters at reconstruct_with_doclayout, which works glyph by glyph when the page has
 * glyphs and line by line otherwise. Both routes collect one bucket per region plus leftovers,
 * turn buckets into blocks in region order, append the grouped leftovers and hand the list to
 * text::finalize_page_from_blocks. The role and quality issues set on the blocks here are what the
 * two OCR tests at the end read. Coordinates are compared directly between text and regions, so
 * both must use the same page fractions.
 */
#include "pdf_import/regions.h"

#include <algorithm>

#include "platform/text.h"
#include "platform/unicode.h"
#include "utils/stable_merge.h"

namespace pdf_import::regions {

namespace {

using text::PdfGlyph;
using text::TextBBox;

// False for a region without a label, which therefore is neither dropped nor tried as "abandon"
// and becomes an ordinary block when it holds text.
bool has_label(const FigureBBox& r, std::string_view label) { return r.label && *r.label == label; }

// "abandon" is left out on purpose of these labels: the callers test it separately, because such a
// region first gets a chance of recovery.
bool is_dropped(const FigureBBox& r) {
  return has_label(r, "table") || has_label(r, "figure") || has_label(r, "formula");
}

// area(A ∩ R) / area(A); the caller makes sure area(A) > 0.
double overlap_ratio(double ax, double ay, double aw, double ah, const FigureBBox& r) {
  // Each extent is clamped at 0 before the product. Without that, a box lying apart from the
  // region both sideways and vertically would have two negative extents, whose product looks like
  // a real overlap.
  const double iw = std::max(0.0, std::min(ax + aw, r.x + r.w) - std::max(ax, r.x));
  const double ih = std::max(0.0, std::min(ay + ah, r.y + r.h) - std::max(ay, r.y));
  return iw * ih / (aw * ah);
}

// Only these three issues count; others, such as the layout-excluded and recovered marks added in
// this namespace, do not call for OCR.
bool has_ocr_issue(const PdfTextBlock& b) {
  for (const std::string& i : b.quality_issues)
    if (i == "lowReadableCharacterRatio" || i == "garbledUnicode" || i == "noText") return true;
  return false;
}

bool blank(std::string_view s) { return platform::text::trim(s).empty(); }

TextBBox box_of(const FigureBBox& r) { return TextBBox{r.x, r.y, r.w, r.h}; }

// The region a glyph belongs to: the smallest region whose box widened by
// 0.006 holds its centre (the earlier of equal areas), else the region its
// box overlaps most, by at least 0.45 (the later of equal ratios).
std::optional<std::size_t> region_of_glyph(const PdfGlyph& g, const std::vector<FigureBBox>& regions) {
  const double cx = g.x + 0.5 * g.width, cy = g.y + 0.5 * g.height;
  std::optional<std::size_t> best;
  double best_area = 0;
  for (std::size_t i = 0; i < regions.size(); ++i) {
    const FigureBBox& r = regions[i];
    const double left = r.x - 0.006, top = r.y - 0.006;
    // The left edge has already moved out by 0.006, so adding 0.012 to the width moves the right
    // edge out by 0.006 as well: x 0.1 and w 0.2 accept centres from 0.094 to 0.306.
    const double right = left + r.w + 0.012, bottom = top + r.h + 0.012;
    if (!(left <= cx && cx <= right && top <= cy && cy <= bottom)) continue;
    const double area = r.w * r.h;
    if (!best || area < best_area) best = i, best_area = area;
  }
  if (best) return best;
  // Keeps the division in overlap_ratio away from a zero area. A glyph without area can still be
  // placed by its centre above; failing that, it is a leftover.
  if (!(g.width * g.height > 0)) return std::nullopt;
  double best_ratio = 0;
  for (std::size_t i = 0; i < regions.size(); ++i) {
    const double ratio = overlap_ratio(g.x, g.y, g.width, g.height, regions[i]);
    if (ratio >= 0.45 && (!best || ratio >= best_ratio)) best = i, best_ratio = ratio;
  }
  return best;
}

// The region a line belongs to: the largest overlap ratio of its box, at
// least 0.55 (the later of equal ratios).
std::optional<std::size_t> region_of_line(const PdfTextLine& l, const std::vector<FigureBBox>& regions) {
  // A line without a box, or with an empty one, cannot be placed and goes to the caller's
  // leftovers, so its text is kept.
  if (!l.bbox || !(l.bbox->width * l.bbox->height > 0)) return std::nullopt;
  std::optional<std::size_t> best;
  double best_ratio = 0;
  for (std::size_t i = 0; i < regions.size(); ++i) {
    const double ratio = overlap_ratio(l.bbox->x, l.bbox->y, l.bbox->width, l.bbox->height, regions[i]);
    if (ratio >= 0.55 && (!best || ratio >= best_ratio)) best = i, best_ratio = ratio;
  }
  return best;
}

// A region that came without a label is treated as labelled "unknown", and
// its text block carries that role.
PdfTextBlock region_block(const FigureBBox& r, std::vector<PdfTextLine> lines, TextSourceType source) {
  PdfTextBlock b = text::block_from_lines(std::move(lines), source);
  b.role = r.label.value_or("unknown");
  // The block takes the region's full box rather than the extent of its lines, so its overlap
  // ratio with that region is 1 when add_missing_text_regions looks for cover.
  b.bbox = box_of(r);
  return b;
}

// The lines of a table, figure, formula or unrecovered "abandon" region: a
// block of the record whose text the page's texts leave out.
PdfTextBlock excluded_block(const FigureBBox& r, std::vector<PdfTextLine> lines, TextSourceType source) {
  PdfTextBlock b = region_block(r, std::move(lines), source);
  b.quality_issues.emplace_back(text::kLayoutExcluded);
  return b;
}

bool any_line(const PdfPageTextDetail& page, bool (*pred)(const PdfTextLine&)) {
  for (const PdfTextBlock& b : page.blocks)
    for (const PdfTextLine& l : b.lines)
      if (pred(l)) return true;
  return false;
}

// The glyph route. Lines are formed separately inside each region, so glyphs of neighbouring
// columns in different regions never join into one line.
void reconstruct_from_page_glyphs(PdfPageTextDetail& page, const std::vector<FigureBBox>& regions) {
  std::vector<std::vector<PdfGlyph>> per_region(regions.size());
  std::vector<PdfGlyph> leftovers;
  for (const PdfGlyph& g : page.glyphs) {
    if (auto r = region_of_glyph(g, regions)) per_region[*r].push_back(g);
    else leftovers.push_back(g);
  }
  std::vector<PdfTextBlock> blocks;
  for (std::size_t i = 0; i < regions.size(); ++i) {
    const FigureBBox& r = regions[i];
    std::vector<PdfTextLine> lines;
    if (!per_region[i].empty()) lines = text::lines_from_glyphs(per_region[i]);
    if (is_dropped(r)) {
      if (!lines.empty()) blocks.push_back(excluded_block(r, std::move(lines), page.source_type));
      continue;
    }
    if (has_label(r, "abandon")) {
      // The lines are passed as a copy, so they are still complete for the excluded block when
      // recovery declines.
      if (auto b = recover_misclassified_abandon_region(r, lines, page.source_type))
        blocks.push_back(std::move(*b));
      else if (!lines.empty())
        blocks.push_back(excluded_block(r, std::move(lines), page.source_type));
      continue;
    }
    if (!lines.empty()) {
      blocks.push_back(region_block(r, std::move(lines), page.source_type));
    } else if (is_text_layout_role(r.label)) {
      // Only text roles get a placeholder; an empty region with another label, or with none,
      // leaves no block.
      blocks.push_back(empty_region_block(r, page.source_type));
    }
  }
  if (!leftovers.empty())
    for (PdfTextBlock& b : text::reconstruct_from_glyphs(leftovers, page.source_type)) blocks.push_back(std::move(b));
  text::finalize_page_from_blocks(page, std::move(blocks));
}

// Placeholders for the text regions that no block with their role covers.
void add_missing_text_regions(PdfPageTextDetail& page, const std::vector<FigureBBox>& regions) {
  std::vector<PdfTextBlock> placeholders;
  for (const FigureBBox& r : regions) {
    if (!is_text_layout_role(r.label)) continue;
    bool covered = false;
    for (const PdfTextBlock& b : page.blocks) {
      if (b.role != r.label || !b.bbox || !(b.bbox->width * b.bbox->height > 0)) continue;
      // The ratio is the share of the block's area inside the region, not the reverse: a small
      // block lying wholly in a large region gives 1 and covers it.
      if (overlap_ratio(b.bbox->x, b.bbox->y, b.bbox->width, b.bbox->height, r) >= 0.55) covered = true;
    }
    if (!covered) placeholders.push_back(empty_region_block(r, page.source_type));
  }
  if (placeholders.empty()) return;
  std::vector<PdfTextBlock> blocks = page.blocks;
  for (PdfTextBlock& b : placeholders) blocks.push_back(std::move(b));
  text::finalize_page_from_blocks(page, std::move(blocks));
}

}  // namespace

void reconstruct_with_doclayout(PdfPageTextDetail& page, const std::vector<FigureBBox>& regions) {
  if (regions.empty()) return;
  const bool all_abandon = regions.size() >= 2 && std::all_of(regions.begin(), regions.end(), [](const FigureBBox& r) {
                             return has_label(r, "abandon");
                           });
  std::optional<PdfPageTextDetail> before;
  // The snapshot must be taken before the rebuild overwrites the page. It is limited to the one
  // case where restore_clean_text_discarded_as_abandon can use it, which spares other pages the
  // copy.
  if (all_abandon) before = page;

  if (!page.glyphs.empty()) {
    reconstruct_from_page_glyphs(page, regions);
  } else {
    // Both facts are read before the line route replaces the blocks they describe.
    const bool has_text = any_line(page, [](const PdfTextLine& l) { return !blank(l.normalized_text); });
    const bool has_boxes = any_line(page, [](const PdfTextLine& l) { return l.bbox.has_value(); });
    apply_doclayout_regions(page, regions);
    // When there is text but no line has a box, no line can be matched to a region, and
    // placeholders would request OCR for text the page already has. A page without blocks is
    // returned unchanged by the call above, so its placeholders come from here.
    if (!has_text || has_boxes) add_missing_text_regions(page, regions);
  }
  if (before) restore_clean_text_discarded_as_abandon(page, *before, regions);
}

void apply_doclayout_regions(PdfPageTextDetail& page, const std::vector<FigureBBox>& regions) {
  if (regions.empty() || page.blocks.empty()) return;
  std::vector<PdfTextLine> lines;
  for (const PdfTextBlock& b : page.blocks)
    for (const PdfTextLine& l : b.lines) lines.push_back(l);
  // Same reasoning as in reconstruct_with_doclayout: an empty region means missing text only if
  // the page is blank or its lines can be located. It is worked out before the loop below moves
  // the lines away.
  const bool placeholders =
      blank(page.normalized_text) ||
      std::any_of(lines.begin(), lines.end(), [](const PdfTextLine& l) { return l.bbox.has_value(); });

  std::vector<std::vector<PdfTextLine>> per_region(regions.size());
  std::vector<PdfTextLine> leftovers;
  for (PdfTextLine& l : lines) {
    if (auto r = region_of_line(l, regions)) per_region[*r].push_back(std::move(l));
    else leftovers.push_back(std::move(l));
  }
  std::vector<PdfTextBlock> blocks;
  for (std::size_t i = 0; i < regions.size(); ++i) {
    const FigureBBox& r = regions[i];
    if (is_dropped(r)) {
      if (!per_region[i].empty()) {
        utils::stable_merge::stable_merge_sort(per_region[i], text::top_then_left);
        blocks.push_back(excluded_block(r, std::move(per_region[i]), page.source_type));
      }
      continue;
    }
    if (has_label(r, "abandon")) {
      // Lines arrive in the order of the old blocks, several of which may feed one region, so they
      // are sorted by position. This sort serves the excluded block; recovery sorts its own copy.
      utils::stable_merge::stable_merge_sort(per_region[i], text::top_then_left);
      if (auto b = recover_misclassified_abandon_region(r, per_region[i], page.source_type))
        blocks.push_back(std::move(*b));
      else if (!per_region[i].empty())
        blocks.push_back(excluded_block(r, std::move(per_region[i]), page.source_type));
      continue;
    }
    if (!per_region[i].empty()) {
      utils::stable_merge::stable_merge_sort(per_region[i], text::top_then_left);
      blocks.push_back(region_block(r, std::move(per_region[i]), page.source_type));
    } else if (placeholders && is_text_layout_role(r.label)) {
      blocks.push_back(empty_region_block(r, page.source_type));
    }
  }
  if (!leftovers.empty()) {
    // Lines outside the regions are put in layout order first, since grouping then works on that
    // sequence.
    text::order_lines_by_layout(leftovers);
    for (PdfTextBlock& b : text::group_lines_into_blocks(std::move(leftovers), page.source_type))
      blocks.push_back(std::move(b));
  }
  text::finalize_page_from_blocks(page, std::move(blocks));
}

std::optional<PdfTextBlock> recover_misclassified_abandon_region(const FigureBBox& region,
                                                                 std::vector<PdfTextLine> lines,
                                                                 TextSourceType source) {
  const FigureBBox& r = region;
  // Keeps headers, footers and narrow margin notes out. A region with x 0.1, y 0.2, w 0.8, h 0.5
  // ends at 0.9 and 0.7 and passes; one starting at y 0.05 fails.
  const bool in_body = r.x >= 0.08 && r.x + r.w <= 0.96 && r.y >= 0.1 && r.w >= 0.28 && r.y + r.h <= 0.84;
  if (!has_label(r, "abandon") || !in_body || lines.size() < 3) return std::nullopt;
  utils::stable_merge::stable_merge_sort(lines, text::top_then_left);
  PdfTextBlock block = text::block_from_lines(std::move(lines), source);
  std::size_t n = 0, alnum = 0;
  for (platform::text::CodePoint c : platform::text::CodePoints(block.normalized_text)) {
    if (platform::text::is_unicode_whitespace(c.cp)) continue;
    ++n;
    alnum += platform::unicode::is_alphanumeric(c.cp);
  }
  // Counts are code points without white space, and the 62 percent share is tested in integers:
  // 150 characters need 93 alphanumeric ones, as 93 * 100 equals 150 * 62.
  if (n < 100 || alnum * 100 < n * 62) return std::nullopt;
  // Replacing the "abandon" role also makes the block eligible for region_needs_ocr, which turns
  // that role away.
  block.role = "plain_text";
  block.bbox = box_of(r);
  block.quality_issues.emplace_back("recoveredFromAbandon");
  return block;
}

void restore_clean_text_discarded_as_abandon(PdfPageTextDetail& page, const PdfPageTextDetail& before,
                                             const std::vector<FigureBBox>& regions) {
  // The page passed in is the rebuilt one; any text left in it means the rebuild is kept.
  if (regions.size() < 2 || !blank(page.text)) return;
  for (const FigureBBox& r : regions)
    if (!has_label(r, "abandon")) return;
  // Looser than the recovery test: one region that starts in the body and is wide enough will do,
  // wherever its bottom or sides lie.
  const bool body_region = std::any_of(regions.begin(), regions.end(), [](const FigureBBox& r) {
    return r.y >= 0.1 && r.y < 0.7 && r.w >= 0.28;
  });
  if (!body_region) return;
  // Written as a negated comparison so that a NaN score also refuses the restore.
  if (!(before.quality_score >= 0.75f) || text::non_whitespace_count(before.text) < 80) return;
  std::size_t real_words = 0;
  for (std::string_view w : platform::unicode::split_whitespace(before.text)) {
    std::size_t letters = 0;
    for (platform::text::CodePoint c : platform::text::CodePoints(w))
      letters += platform::unicode::is_ascii_alpha(c.cp) || platform::unicode::is_alphabetic(c.cp);
    // A word counts from three letters on, so numbers, symbols and words like "of" add nothing; at
    // least eight such words are needed.
    real_words += letters > 2;
  }
  // The whole page goes back, so the blocks built from the regions are discarded with it.
  if (real_words > 7) page = before;
}

// The "noText" issue makes region_needs_ocr choose this block, and the score of 0 lets a reading
// of eight or more characters replace it once its score exceeds 0.02.
PdfTextBlock empty_region_block(const FigureBBox& region, TextSourceType source) {
  PdfTextBlock b;
  b.bbox = box_of(region);
  b.role = region.label;
  b.quality_score = 0;
  b.quality_issues = {"noText"};
  b.source_type = source;
  return b;
}

bool is_text_layout_role(const std::optional<std::string>& label) {
  if (!label) return false;
  static const char* kRoles[] = {"title", "plain_text", "table_caption", "figure_caption", "table_footnote",
                                 "formula_caption"};
  for (const char* r : kRoles)
    if (*label == r) return true;
  return false;
}

bool region_needs_ocr(const PdfTextBlock& block) {
  // Tested before the quality issues, so a table, figure, formula or unrecovered "abandon" block
  // is not sent to region OCR even when its text is garbled.
  if (block.role && (*block.role == "table" || *block.role == "figure" || *block.role == "abandon" ||
                     *block.role == "formula"))
    return false;
  if (has_ocr_issue(block)) return true;
  return block.role && *block.role == "plain_text" && block.quality_score < 0.62f;
}

// Character counts exclude white space. A reading needs at least eight characters and must beat
// the current score by a margin, so a near tie keeps the existing text.
bool ocr_should_replace_block(const PdfTextBlock& current, const PdfTextBlock& ocr) {
  const std::size_t o = text::non_whitespace_count(current.normalized_text);
  const std::size_t n = text::non_whitespace_count(ocr.normalized_text);
  if (n <= 7) return false;
  // A damaged block yields to a smaller gain, but the reading must not lose more than about half
  // the text: with 41 characters now, 20 are enough.
  if (has_ocr_issue(current)) return ocr.quality_score > current.quality_score + 0.02f && n >= o / 2;
  const bool weak = !(current.quality_score >= 0.62f);  // a NaN score counts as weak
  // Without such an issue, only a weak or very short block can be replaced. One with score 0.55
  // and 40 characters yields to 20 characters at 0.60, but one at 0.62 with 16 or more characters
  // stays whatever the reading scores.
  if (n >= 16 && (weak || o < 16)) return ocr.quality_score > current.quality_score + 0.04f;
  return false;
}

}  // namespace pdf_import::regions
