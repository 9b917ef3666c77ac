#pragma once
// Rebuilding a page's text from the regions of the page-layout detector:
// text inside a text region becomes one block whose role is the region's
// label; text inside tables, figures and formulas leaves the page text; text
// inside "abandon" regions leaves it too unless it reads like body text the
// detector misjudged; text outside every region is grouped as usual. Text
// that leaves the page text stays in the record as a block of its region,
// marked text::kLayoutExcluded. Text
// regions that received no text become empty "noText" placeholders for the
// OCR pass to fill. Also the block-level tests that decide which blocks get
// an OCR attempt and whether an OCR reading replaces a block.

#include <optional>
#include <string>
#include <vector>

#include "pdf_import/layout/bbox.h"
#include "pdf_import/text.h"

namespace pdf_import::regions {

using layout::FigureBBox;
using text::PdfPageTextDetail;
using text::PdfTextBlock;
using text::PdfTextLine;
using text::TextSourceType;

// Rebuilds the page from the regions: pages with glyphs by glyph, pages
// without (plain-extractor and OCR pages) by line. No regions: unchanged.
void reconstruct_with_doclayout(PdfPageTextDetail& page, const std::vector<FigureBBox>& regions);

// The line route of the rebuild, for pages whose text has no glyphs.
void apply_doclayout_regions(PdfPageTextDetail& page, const std::vector<FigureBBox>& regions);

// A "plain_text" block made from an "abandon" region's lines when the region
// lies in the body of the page and its text is long and mostly alphanumeric.
std::optional<PdfTextBlock> recover_misclassified_abandon_region(const FigureBBox& region,
                                                                 std::vector<PdfTextLine> lines,
                                                                 TextSourceType source);

// Puts the page before the rebuild back when only "abandon" regions were
// found, the rebuild lost all text, and the old text was clean body text.
void restore_clean_text_discarded_as_abandon(PdfPageTextDetail& page, const PdfPageTextDetail& before,
                                             const std::vector<FigureBBox>& regions);

// An empty block for a text region without text: the region's box and
// label, score 0, the issue "noText".
PdfTextBlock empty_region_block(const FigureBBox& region, TextSourceType source);

// "title", "plain_text", "table_caption", "figure_caption", "table_footnote", "formula_caption".
bool is_text_layout_role(const std::optional<std::string>& label);

// Whether region OCR should try the block.
bool region_needs_ocr(const PdfTextBlock& block);

// Whether an OCR reading of a block replaces it.
bool ocr_should_replace_block(const PdfTextBlock& current, const PdfTextBlock& ocr);

}  // namespace pdf_import::regions
