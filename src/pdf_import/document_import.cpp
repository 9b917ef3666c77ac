/*
 * Turns a PDF path into page texts, a suggested title, author and date, and saved figures, tables
 * and formulas. The blocking entry validates the path, extracts text, strips headers, caps the
 * length and then runs the figure pass. One vector of page texts, in page order, is edited in
 * place through these steps, so their order matters: the figure pass judges pages by the capped
 * text, and its tables and formulas decide which withheld block texts go back in. Failures in the
 * figure pass become warnings, while failed text extraction ends the import. The last function
 * runs the same work through the runtime's blocking call.
 */
#include "pdf_import/document_import.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>

#include "settings/config.h"
#include "stories_db/document_assets.h"
#include "platform/fs.h"
#include "platform/json.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "pdf_import/first_page_title.h"
#include "utils/paper_extract/header_meta.h"
#include "utils/paper_extract/metadata.h"
#include "utils/paper_extract/title.h"
#include "app/app_log.h"

namespace pdf_import::document_import {

using platform::err;
using platform::Result;
using pdf_import::text::PdfPageTextDetail;
using pdf_import::text::PdfTextBlock;
using utils::pdf_figures::FigureRecord;

namespace pipeline = pdf_import::pipeline;
namespace placements = utils::pdf_figure_placements;

namespace header_meta = utils::paper_extract::header_meta;

namespace {

constexpr std::size_t kReadableChars = 120;
constexpr std::size_t kTitleMinBytes = 24;
constexpr std::size_t kTitleMaxBytes = 400;
constexpr std::size_t kTitleMinWords = 4;
constexpr double kTitleMaxTop = 0.65;
constexpr std::uint32_t kFullPageMinSide = 1000;
constexpr std::uint64_t kFullPageMinArea = 2'000'000;
// Both sides are divided by this, so scans of slightly different size share a group: widths 1654
// and 1700 both give 8. The edges are hard, though: 1599 gives 7 and 1600 gives 8.
constexpr std::uint32_t kSizeBucket = 200;
// What the pass hands the render-based import.
constexpr std::uint64_t kRenderFigureLimit = 80;
constexpr std::uint32_t kRenderPixels = 1600;

void log(std::string_view message) { app::app_log::app_log(message); }

// The key of a float in the IEEE 754 total order: -NaN < -inf < … < -0 <
// +0 < … < +inf < +NaN.
std::int32_t total_order_key(float f) {
  std::int32_t bits;
  // Copying the bytes reads the float's bits without breaking the aliasing rules.
  std::memcpy(&bits, &f, sizeof bits);
  // Bit patterns of negative floats grow with their magnitude, so the lower 31 bits are flipped to
  // reverse that order. -1.0 (0xBF800000) becomes 0xC07FFFFF and -2.0 (0xC0000000) becomes
  // 0xBFFFFFFF, which is the smaller signed integer, as it should be.
  return bits < 0 ? bits ^ 0x7fffffff : bits;
}

// The largest span font size of a block (total order); 0 when no span has one.
float largest_span_size(const PdfTextBlock& block) {
  // Stays empty until a span with a size is met, so a first size of any value is taken. Comparing
  // keys instead of floats gives NaN a fixed place; a plain `>` would be false for it on either
  // side.
  std::optional<float> best;
  for (const auto& line : block.lines)
    for (const auto& span : line.spans)
      if (span.font_size && (!best || total_order_key(*span.font_size) > total_order_key(*best))) best = span.font_size;
  return best.value_or(0.0f);
}

// Decides whether a block may compete for the document title. The length limits count bytes of the
// trimmed text, so accented or non-Latin titles reach them with fewer characters; the word minimum
// is checked separately.
bool is_title_candidate(const PdfTextBlock& block) {
  if (block.role != "title") return false;
  std::string_view t = platform::text::trim(block.normalized_text);
  if (t.size() < kTitleMinBytes || t.size() > kTitleMaxBytes) return false;
  if (platform::unicode::word_count(t) < kTitleMinWords) return false;
  // Written as a negated `<` so that a NaN position is refused too. A block without a box has no
  // known position and is refused as well.
  if (!block.bbox || !(block.bbox->y < kTitleMaxTop)) return false;
  // `back()` needs a non-empty view, which the minimum length above guarantees.
  return t.back() != ':';
}

// The title page 1 sets in its largest display type, as the library import
// reads it; else the layout's title block; else the title rules' reading of
// the text when it can be a paper's title at all.
std::optional<std::string> suggested_title(const std::vector<PdfPageTextDetail>& records, const std::string& first_page) {
  if (!records.empty())
    if (auto title = pdf_import::first_page_title::display_title(records.front())) return title;
  if (auto title = structured_document_title(records)) return title;
  // Only this last reading has to pass the plausibility check; a title from either earlier source
  // is returned as it is.
  if (auto title = utils::paper_extract::title::extract_title(first_page);
      title && utils::paper_extract::metadata::plausible_paper_title(*title))
    return title;
  return std::nullopt;
}

bool table_or_formula(const PdfTextBlock& b) { return b.role == "table" || b.role == "formula"; }

// The page's text from its record: every block the page text holds, and the
// excluded blocks that `keep` takes back, in the record's order.
std::string page_text_keeping(const PdfPageTextDetail& page, bool (*keep)(const PdfTextBlock&)) {
  std::string out;
  for (const PdfTextBlock& b : page.blocks) {
    // Empty blocks are skipped before the separator is added, so they leave no blank gap. `keep`
    // is asked only about excluded blocks; the others are taken regardless.
    if (b.normalized_text.empty() || (pdf_import::text::excluded_from_page_text(b) && !keep(b))) continue;
    if (!out.empty()) out += "\n\n";
    out += b.normalized_text;
  }
  return out;
}

// A table or formula the figure pass returned over at least half the block.
bool carried_by(const PdfTextBlock& block, std::uint32_t page, const FigurePassOutput& figures) {
  // A block without a box, or with an area that is zero, negative or NaN, cannot be matched by
  // position. It counts as not carried, so the caller puts its text back instead of losing it.
  if (!block.bbox || !(block.bbox->width * block.bbox->height > 0)) return false;
  const auto covers = [&](const pdf_import::text::TextBBox& r) {
    // Overlap along one axis, held at 0 because two negative gaps would otherwise multiply into a
    // positive area. A block at x 0.1 with width 0.4 and a table at x 0.25 with width 0.5 overlap
    // by 0.5 - 0.25 = 0.25.
    const double iw = std::max(0.0, std::min(block.bbox->x + block.bbox->width, r.x + r.width) - std::max(block.bbox->x, r.x));
    const double ih =
        std::max(0.0, std::min(block.bbox->y + block.bbox->height, r.y + r.height) - std::max(block.bbox->y, r.y));
    // The share is taken of the block's area alone, so a much larger table can still carry a small
    // block. Regions are tested one at a time: two tables that cover 40% each do not add up to a
    // match.
    return iw * ih >= 0.5 * block.bbox->width * block.bbox->height;
  };
  for (const PdfImportTable& t : figures.tables)
    if (t.page == page && covers(t.bbox)) return true;
  for (const PdfImportFormula& f : figures.formulas)
    if (f.page == page && covers(f.bbox)) return true;
  return false;
}

// Puts `text` into the page text after the last line of the block before it
// (in the record's order) that the page text still holds, else at the end.
void insert_after_preceding_block(std::string& page_text, const std::vector<PdfTextBlock>& blocks, std::size_t index,
                                  const std::string& text) {
  // Walks backwards from the block just before `index`; testing before the decrement lets the
  // unsigned counter stop at 0 without wrapping. At index 0 the loop does not run and the text
  // goes to the end.
  for (std::size_t k = index; k-- > 0;) {
    const PdfTextBlock& b = blocks[k];
    if (b.normalized_text.empty() || pdf_import::text::excluded_from_page_text(b)) continue;
    const std::vector<std::string_view> ls = platform::text::split_lines(b.normalized_text);
    // Only the block's last line is looked up, because header stripping or the length cap may have
    // removed other parts of the block from the page text.
    const std::string_view last = ls.empty() ? std::string_view() : platform::text::trim(ls.back());
    if (last.empty()) continue;
    const std::size_t at = page_text.find(last);
    if (at == std::string::npos) continue;
    // Moves on to the end of the line that holds the match, so the insertion does not split a
    // line. The text goes in before that line's newline, and whatever followed keeps its own
    // break.
    const std::size_t end = page_text.find('\n', at + last.size());
    page_text.insert(end == std::string::npos ? page_text.size() : end, "\n\n" + text);
    return;
  }
  if (!page_text.empty()) page_text += "\n\n";
  page_text += text;
}

// Tells whether an image has the size and proportions of a scanned portrait page. 1654 x 2339
// passes: the short side is over 1000, the area is 3868706, and 1654000 / 2339 gives 707, within
// 520 to 900. The same image on its side gives 1414 and fails. An image with an unknown side fails
// too.
bool full_page_shape(const FigureRecord& f) {
  if (!f.width || !f.height) return false;
  const std::uint32_t w = *f.width, h = *f.height;
  if (std::min(w, h) < kFullPageMinSide) return false;
  // Widened before the multiplication, since two 32-bit sides can overflow a 32-bit product.
  if (static_cast<std::uint64_t>(w) * h < kFullPageMinArea) return false;
  // Width over height in thousandths, which keeps the comparison in integers. The height is not
  // zero here, as the smaller side has already passed its minimum.
  const std::uint64_t scaled =
      std::min<std::uint64_t>(std::uint64_t{1000} * w, std::numeric_limits<std::uint32_t>::max());
  const std::uint64_t ratio = scaled / h;  // portrait page proportions
  return ratio >= 520 && ratio <= 900;
}

std::string encrypted_message() { return "This PDF is encrypted and cannot be imported."; }

}  // namespace

// ------------------------------------------------------------ records

void write_json(std::string& out, const PdfImportTable& v) {
  platform::json::ObjectWriter(out).field("page", v.page).field("rows", v.rows).field("bbox", v.bbox).end();
}

void write_json(std::string& out, const PdfImportFormula& v) {
  platform::json::ObjectWriter(out).field("page", v.page).field("latex", v.latex).field("bbox", v.bbox).end();
}

void write_json(std::string& out, const PdfTextImportResult& v) {
  platform::json::ObjectWriter(out)
      .field("pages", v.pages)
      .field("structuredPages", v.structured_pages)
      .field("warnings", v.warnings)
      .field("pageCount", v.page_count)
      .nullable("suggestedTitle", v.suggested_title)
      .nullable("suggestedAuthor", v.suggested_author)
      .nullable("suggestedDate", v.suggested_date)
      .field("images", v.images)
      .field("tables", v.tables)
      .field("formulas", v.formulas)
      .end();
}

// ------------------------------------------------------------ steps

Result<std::string> validate_pdf_import_path(std::string_view path) {
  // The trimmed copy is what gets checked and returned, so callers must go on with the result
  // rather than with the path they passed in.
  const std::string trimmed(platform::text::trim(path));
  if (trimmed.empty()) return err("Path is empty.");
  if (!platform::fs::is_regular_file_at(trimmed)) return err("File not found or not a file.");
  const std::string ext = std::filesystem::path(trimmed).extension().string();  // with its dot
  // The length test leaves exactly three characters after the dot and also keeps `substr(1)` in
  // range for a missing extension. `Paper.PDF` passes; a file named just `.pdf` has no extension
  // by the filesystem library's rules and is refused.
  if (ext.size() != 4 || !platform::text::equals_ignore_ascii_case(std::string_view(ext).substr(1), "pdf"))
    return err("Please choose a .pdf file.");
  auto meta = platform::fs::metadata(trimmed);
  if (!meta) return err("Cannot read file metadata: " + meta.error());
  // A file of exactly the limit is accepted. The shift by 20 turns bytes into units of 1048576 for
  // the message.
  if (meta->size > kMaxPdfBytes)
    return err("This PDF is too large to import (max " + std::to_string(kMaxPdfBytes >> 20) + " MB).");
  return trimmed;
}

bool page_text_is_readable(std::string_view text) {
  // Counts code points, not bytes, so an accented letter counts once. The loop ends at the 120th
  // visible one, so a long page is not read to its end.
  std::size_t n = 0;
  for (platform::text::CodePoint c : platform::text::CodePoints(text))
    if (!platform::text::is_unicode_whitespace(c.cp) && ++n >= kReadableChars) return true;
  return false;
}

std::chrono::seconds extraction_time_limit(std::optional<std::uint32_t> page_count) {
  // Without a page count there is nothing to scale by, so the shortest limit applies.
  if (!page_count) return kMinExtractionLimit;
  // Six seconds for each page, computed in 64 bits because a large 32-bit count times six would
  // wrap. 50 pages give 300 seconds before the clamp to the two limits.
  const std::chrono::seconds per_pages{std::int64_t{6} * *page_count};
  return std::clamp(per_pages, kMinExtractionLimit, kMaxExtractionLimit);
}

std::optional<std::string> structured_document_title(const std::vector<PdfPageTextDetail>& pages) {
  if (pages.empty()) return std::nullopt;
  const PdfTextBlock* best = nullptr;
  float best_key = 0;
  // Looks at the first page's blocks only. A candidate whose spans have no font size gets key 0,
  // so one with a positive size beats it whatever their lengths.
  for (const PdfTextBlock& block : pages.front().blocks) {
    if (!is_title_candidate(block)) continue;
    const float key = largest_span_size(block);
    // Equal sizes: the longer text, then the later block.
    if (!best || total_order_key(key) > total_order_key(best_key) ||
        (total_order_key(key) == total_order_key(best_key) &&
         block.normalized_text.size() >= best->normalized_text.size())) {
      best = &block;
      best_key = key;
    }
  }
  if (!best) return std::nullopt;
  return std::string(platform::text::trim(best->normalized_text));
}

bool cap_page_texts(std::vector<std::string>& pages) {
  // The total includes 2 bytes for each boundary between pages: three pages of 10 bytes count as
  // 34. Leaving `pages` untouched and returning false means that this total fits.
  std::size_t joined = pages.empty() ? 0 : 2 * (pages.size() - 1);
  for (const std::string& p : pages) joined += p.size();
  if (joined <= kTextCapBytes) return false;
  // Each page boundary costs 2 bytes, taken once: the remaining budget after
  // a whole page already leaves room for the boundary before the next one.
  std::size_t remaining = kTextCapBytes;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    // Fewer than 3 bytes left is treated as no room, so this page and those after it are dropped
    // and the vector gets shorter. Callers must not expect one text per PDF page afterwards.
    if (i > 0 && remaining < 3) {
      pages.resize(i);
      return true;
    }
    // With a cap of 100, pages of 60 and 50 bytes go like this: the first uses 62 with its
    // boundary, 38 remain, and the second is cut to 38, which makes 60 + 2 + 38 = 100.
    if (pages[i].size() > remaining) {
      // Cuts at a character boundary at or below the budget, so no UTF-8 sequence is split and the
      // page may end a few bytes short.
      pages[i].resize(platform::text::floor_char_boundary(pages[i], remaining));
      pages.resize(i + 1);
      return true;
    }
    const std::size_t used = pages[i].size() + 2;
    remaining = remaining > used ? remaining - used : 0;
  }
  return true;
}

std::set<std::string> full_page_background_ids(const std::vector<FigureRecord>& figures,
                                               const std::vector<std::string>& page_texts) {
  auto readable_page = [&](std::uint32_t page) {
    // Page numbers start at 1 and indexes at 0; a page number of 0 is read as the first page. A
    // page beyond the texts, such as one dropped by the cap, counts as not readable.
    const std::size_t i = page > 0 ? page - 1 : 0;
    return i < page_texts.size() && page_text_is_readable(page_texts[i]);
  };
  std::set<std::string> out;
  // First rule: a page-sized image on a page with readable text is taken as that page's scan,
  // because the text already carries the content.
  for (const FigureRecord& f : figures)
    if (full_page_shape(f) && readable_page(f.page)) out.insert(f.id);

  const std::size_t n = page_texts.size();
  std::size_t readable = 0;
  for (const std::string& t : page_texts) readable += page_text_is_readable(t);
  // The second rule needs at least three pages, three figures and readable text on 60% of the
  // pages. With 5 pages, 3 readable ones are enough, as 30 is not below 30; 2 are not.
  if (n < 3 || figures.size() < 3 || readable * 10 < n * 6) return out;

  // The same scan size on most pages: a scanned document's page images.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<const FigureRecord*>> groups;
  for (const FigureRecord& f : figures)
    if (full_page_shape(f)) groups[{*f.width / kSizeBucket, *f.height / kSizeBucket}].push_back(&f);
  // 60% of the pages rounded up, but at least 3: 7 pages give (42 + 9) / 10 = 5, and 3 pages give
  // 2, raised to 3.
  const std::size_t needed = std::max<std::size_t>(3, (6 * n + 9) / 10);
  for (const auto& [size, members] : groups) {
    // Counts distinct pages, so several images of one size on the same page do not make a group
    // look like a full scan.
    std::set<std::uint32_t> pages;
    for (const FigureRecord* f : members) pages.insert(f->page);
    if (pages.size() < needed) continue;
    // Takes the whole group, including its images on pages without readable text, which the first
    // rule leaves alone.
    for (const FigureRecord* f : members) out.insert(f->id);
  }
  return out;
}

// The request wins over the configured mode, and the configured mode over Auto. A configuration
// that cannot be loaded is treated like one without a mode.
PdfFigureExtractionMode resolve_figure_extraction_mode(std::optional<PdfFigureExtractionMode> requested) {
  if (requested) return *requested;
  if (auto config = settings::load_app_config_merged(); config && config->pdf_figure_extraction_mode)
    return *config->pdf_figure_extraction_mode;
  return PdfFigureExtractionMode::Auto;
}

Result<void> FigurePassDeps::default_embedded_figures(const std::string& pdf_path, const std::string& folder,
                                                     const std::string& document_id) {
  // Blocks until the job ends. The job's value is not passed on: the figure pass reads the files
  // and the manifest from `folder` instead.
  auto saved = pdf_import::jobs::start_embedded_figures(pdf_path, folder, document_id, kEmbeddedFiguresLimit).wait();
  if (!saved.ok()) return err(saved.error().to_import_reason());
  return {};
}

Result<std::vector<placements::PdfVectorFigureRect>> FigurePassDeps::default_vector_rects(
    const std::string& pdf_path, const std::vector<FigureRecord>& figures) {
  auto found = pdf_import::jobs::start_vector_placements(pdf_path, figures, kVectorPlacementsLimit).wait();
  if (!found.ok()) return err(found.error().to_import_reason());
  return std::move(found).value();
}

pipeline::RenderFigureImportOutput FigurePassDeps::default_render_import(
    const std::string& pdf_path, const std::string& document_id, const std::vector<std::string>& page_texts,
    const std::vector<std::uint32_t>& raster_hint_pages, const std::vector<pipeline::VectorSeed>& seeds,
    const pipeline::RenderFigureImportOptions& options, const std::optional<app::AppHandle>& app) {
  pipeline::RenderFigureImportDeps deps;
  // Rendered crops are stored through the same function as embedded figures, so both kinds end up
  // among the document's assets.
  deps.save_asset = stories_db::document_assets::save_document_asset_bytes;
  return pipeline::run_render_figure_import(pdf_path, document_id, page_texts, raster_hint_pages, seeds, options, app,
                                            deps);
}

// Collects what it can and has no error return: a failing step adds a warning and later steps work
// with what is there. Only a missing or empty id or a failed temporary folder ends it early.
// Embedded figures are saved before the render step, whose crops then decide which of them stay.
FigurePassOutput import_pdf_images_to_document_assets(const app::AppHandle& app, const std::string& pdf_path,
                                                      const std::optional<std::string>& document_id,
                                                      const std::vector<std::string>& page_texts,
                                                      std::optional<PdfFigureExtractionMode> mode,
                                                      const FigurePassDeps& deps) {
  FigurePassOutput out;
  if (!document_id) {
    log("[pdf_document_import] skipping figures: document_id not provided");
    return out;
  }
  if (document_id->empty()) {
    log("[pdf_document_import] skipping figures: empty document_id");
    return out;
  }
  const std::string& id = *document_id;
  log("[pdf_document_import] figure pass start pdf=" + pdf_path + " document_id=" + id);
  // Removed with everything in it when the pass ends, however it ends.
  auto scratch = platform::fs::TempDirectory::create("vorelle-pdf-figures-");
  if (!scratch) {
    out.warnings.push_back("Figure import skipped (temp dir): " + scratch.error());
    log("[pdf_document_import] tempdir failed: " + scratch.error());
    return out;
  }
  // The extracted files live only as long as `scratch`, so their bytes must be copied into the
  // assets before this function returns.
  const std::filesystem::path& folder = scratch->path();

  // Starts as an empty manifest, so when extraction or loading fails the vector scan and the
  // render step still run, with no embedded figures.
  utils::pdf_figures::Manifest manifest;
  manifest.document_id = id;
  if (auto extracted = deps.embedded_figures(pdf_path, folder.string(), id); !extracted) {
    out.warnings.push_back("Embedded figure extraction skipped: " + extracted.error());
    log("[pdf_document_import] extract_pdf_figures_to_dir error: " + extracted.error());
  } else if (auto loaded = utils::pdf_figures::load_manifest(folder / utils::pdf_figures::kManifestName); !loaded) {
    out.warnings.push_back("Figure manifest missing: " + loaded.error());
    log("[pdf_document_import] manifest load failed: " + loaded.error());
  } else {
    manifest = std::move(loaded).value();
  }
  const std::vector<FigureRecord>& figures = manifest.figures;

  const PdfFigureExtractionMode resolved = resolve_figure_extraction_mode(mode);
  const std::set<std::string> backgrounds = full_page_background_ids(figures, page_texts);
  if (!backgrounds.empty()) {
    out.warnings.push_back("Skipped " + std::to_string(backgrounds.size()) +
                           " embedded full-page scan background(s); editable text and local figure/table crops "
                           "were kept.");
  }

  std::vector<placements::PdfVectorFigureRect> rects;
  if (auto found = deps.vector_rects(pdf_path, figures); !found) {
    out.warnings.push_back("Vector figure placement scan skipped: " + found.error());
  } else {
    rects = std::move(found).value();
  }
  if (!rects.empty()) {
    std::set<std::uint32_t> rect_pages;
    // The set drops repeated pages and lists them in ascending order in the log line.
    for (const auto& r : rects) rect_pages.insert(r.page);
    std::string listed;
    for (std::uint32_t p : rect_pages) listed += (listed.empty() ? "" : ", ") + std::to_string(p);
    log("[pdf_document_import] vector placements: " + std::to_string(rects.size()) + " rect(s) on pages {" + listed +
        "}");
  }
  std::vector<pipeline::VectorSeed> seeds;
  for (const placements::FigureSeedBox& b : placements::vector_rects_as_figure_bboxes(rects))
    seeds.emplace_back(b.page, pdf_import::layout::FigureBBox{b.label, b.x, b.y, b.w, b.h});
  // Used only for the count in a warning below; the embedded figures to drop are chosen later,
  // from the pages that really got a crop.
  const std::size_t superseded_pages = placements::pages_superseded_by_vector(rects, figures).size();

  std::vector<PdfImportImageRef> embedded;
  for (const FigureRecord& f : figures) {
    // Backgrounds are skipped before the save, so they leave no asset behind and do not become
    // raster hints.
    if (backgrounds.count(f.id)) continue;
    auto bytes = platform::fs::read_regular_file(folder / f.file, platform::fs::kNoSizeLimit);
    if (!bytes) continue;  // a figure that cannot be read back is left out without a word
    // Separators become underscores, so a file in a subfolder gets a flat asset name: `img/p1.png`
    // is saved as `pdf_import_img_p1.png`.
    std::string name = "pdf_import_" + f.file;
    std::replace(name.begin(), name.end(), '/', '_');
    std::replace(name.begin(), name.end(), '\\', '_');
    auto saved = stories_db::document_assets::save_document_asset_bytes(id, name, bytes.value());
    if (!saved) {
      out.warnings.push_back("Could not save one figure to assets: " + saved.error());
      log("[pdf_document_import] save_document_asset_bytes failed: " + saved.error());
      continue;
    }
    PdfImportImageRef ref;
    ref.page = f.page;
    ref.relative_path = std::move(saved).value();
    embedded.push_back(std::move(ref));
  }

  std::vector<std::uint32_t> raster_pages;
  // Taken from the saved images, so a page whose figure could not be read or stored gives no hint.
  // A page with several figures appears several times.
  for (const PdfImportImageRef& ref : embedded) raster_pages.push_back(ref.page);
  pipeline::RenderFigureImportOptions options;
  options.max_figures = kRenderFigureLimit;
  options.max_pixels = kRenderPixels;
  options.mode = resolved;
  pipeline::RenderFigureImportOutput rendered =
      deps.render_import(pdf_path, id, page_texts, raster_pages, seeds, options, app);
  for (std::string& w : rendered.warnings) out.warnings.push_back(std::move(w));
  for (auto& t : rendered.tables)
    out.tables.push_back(PdfImportTable{t.page, std::move(t.rows), {t.bbox.x, t.bbox.y, t.bbox.w, t.bbox.h}});
  for (auto& f : rendered.formulas)
    out.formulas.push_back(PdfImportFormula{f.page, std::move(f.latex), {f.bbox.x, f.bbox.y, f.bbox.w, f.bbox.h}});

  std::set<std::uint32_t> cropped_pages;  // pages with a rendered figure crop
  // Images that carry a kind do not count here: a page where only those were rendered keeps its
  // embedded figures.
  for (const PdfImportImageRef& ref : rendered.images)
    if (!ref.kind) cropped_pages.insert(ref.page);
  out.warnings.push_back("Vector placement scan: " + std::to_string(seeds.size()) + " seed(s), " +
                         std::to_string(superseded_pages) + " page(s) superseded vs embedded rasters.");

  // A crop of the page replaces its embedded figures; the images saved for
  // them above would otherwise stay in the document with nothing naming them.
  std::size_t embedded_kept = 0;
  for (PdfImportImageRef& ref : embedded) {
    if (cropped_pages.count(ref.page)) {
      // A failed deletion is only logged, and the reference is dropped either way, so the result
      // does not name the replaced image.
      if (auto removed = stories_db::document_assets::delete_document_asset(id, ref.relative_path); !removed)
        log("[pdf_document_import] could not remove replaced figure " + ref.relative_path + ": " + removed.error());
      continue;
    }
    out.images.push_back(std::move(ref));
    ++embedded_kept;
  }
  const std::size_t rendered_count = rendered.images.size();
  // Rendered images follow the embedded ones that were kept, so the list is not sorted by page.
  for (PdfImportImageRef& ref : rendered.images) out.images.push_back(std::move(ref));

  out.warnings.push_back("Figure import summary: embedded=" + std::to_string(embedded_kept) +
                         ", pdfium_render=" + std::to_string(rendered_count) +
                         ", vector_seed_pages=" + std::to_string(rendered.vector_seed_pages.size()) + ".");
  log("[pdf_document_import] figure pass done manifest_entries=" + std::to_string(figures.size()) +
      " saved_raster=" + std::to_string(embedded_kept) + " render=" + std::to_string(rendered_count) +
      " vector_seeds=" + std::to_string(seeds.size()));
  return out;
}

// ------------------------------------------------------------ the import

Result<std::uint32_t> DocumentImportDeps::default_pdfium_page_count(const std::string& path) {
  auto counted = pdf_import::jobs::pdfium_page_count_with_timeout(path, kPageCountLimit);
  if (!counted.ok()) return err(counted.error().to_import_reason());
  return counted.value();
}

// Returns an error when the id or path is refused, when extraction fails, when no page can be
// counted, or when neither text nor images, tables or formulas come out. It waits for its jobs, so
// call it where blocking is allowed.
Result<PdfTextImportResult> read_pdf_text_for_document_import_blocking(const app::AppHandle& app,
                                                                     const std::string& path,
                                                                     const std::optional<std::string>& document_id,
                                                                     std::optional<PdfFigureExtractionMode> mode,
                                                                     const DocumentImportDeps& deps) {
  // The id names the folder the figures go to; an empty one means no
  // figures, as without an id.
  if (document_id && !document_id->empty()) VORELLE_TRY(stories_db::document_assets::validate_document_id(*document_id));
  auto checked = validate_pdf_import_path(path);
  if (!checked) return checked.take_error();
  const std::string& pdf = *checked;
  // Only chooses the message when extraction fails or finds nothing.
  const bool encrypted = deps.looks_encrypted(pdf);

  PdfTextImportResult out;
  std::optional<std::uint32_t> known_pages;
  // A failed count is not an error at this point: the number only scales the time limit, and
  // without it the shortest one applies.
  if (auto n = deps.pdfium_page_count(pdf)) known_pages = *n;
  auto extracted = deps.extract(pdf, extraction_time_limit(known_pages));
  if (!extracted.ok()) {
    if (encrypted) return err(encrypted_message());
    return err(
        "No readable editable text could be extracted from this PDF; import stopped instead of inserting full-page "
        "screenshots: " +
        extracted.error().to_import_reason());
  }
  pdf_import::hybrid::HybridTextExtraction extraction = std::move(extracted).value();
  if (extraction.ocr_regions_checked != 0) {
    out.warnings.push_back("Checked " + std::to_string(extraction.ocr_regions_checked) +
                           " low-quality region(s) with on-device OCR; used OCR text for " +
                           std::to_string(extraction.ocr_regions_used) + " region(s).");
  }
  for (std::string& w : extraction.warnings) out.warnings.push_back(std::move(w));

  // Text the page-layout detector placed in a figure or a margin stays in
  // the page's text; a table's or formula's waits for the figure pass below.
  std::vector<std::string> pages;
  pages.reserve(extraction.pages.size());
  for (const PdfPageTextDetail& page : extraction.pages) {
    // A page is rebuilt from its blocks only when it has excluded text to take back; otherwise the
    // extractor's own page text is used unchanged.
    const bool restores = std::any_of(page.blocks.begin(), page.blocks.end(), [](const PdfTextBlock& b) {
      return pdf_import::text::excluded_from_page_text(b) && !table_or_formula(b);
    });
    pages.push_back(restores ? page_text_keeping(page, [](const PdfTextBlock& b) { return !table_or_formula(b); })
                             : page.text);
  }

  bool readable_text = false;
  if (!pages.empty()) {
    // Page 1 keeps its lines: what the document opens with is the user's,
    // and the lines that repeat its header are weighed below, one by one.
    std::string first_page = pages.front();
    header_meta::strip_running_headers_and_footers_across_pages(pages);
    pages.front() = std::move(first_page);
    // Counted after the strip, so header lines removed from later pages do not pass for content.
    // With no visible text an encrypted PDF ends here, while any other goes on, since the figure
    // pass may still find something.
    std::size_t visible = 0;
    for (const std::string& p : pages) visible += pdf_import::text::non_whitespace_count(p);
    if (visible == 0 && encrypted) return err(encrypted_message());
    readable_text = visible != 0;
    out.page_count = static_cast<std::uint32_t>(pages.size());
  } else {
    if (encrypted) return err(encrypted_message());
    // No page records: count the pages to know how many empty ones to give.
    std::uint32_t count = 0;
    // The second counter is asked only when the first fails or reports 0. The file is called
    // damaged only if both fail; a first answer of 0 with no positive second one is reported as
    // having no pages.
    auto counted = deps.page_count(pdf);
    if (counted && *counted > 0) {
      count = *counted;
    } else {
      auto by_pdfium = deps.pdfium_page_count(pdf);
      if (!counted && !by_pdfium)
        return err("This PDF looks incomplete or damaged and cannot be opened (" + counted.error() + ").");
      if (!by_pdfium || *by_pdfium == 0) return err("This PDF has no pages to import.");
      count = *by_pdfium;
    }
    // Keeps one entry for each page. Empty texts are not readable, so neither background rule will
    // discard this PDF's images.
    pages.assign(count, std::string());
    out.page_count = count;
  }

  if (!readable_text) {
    out.warnings.push_back("No readable editable text was found in this PDF.");
  } else {
    header_meta::PdfSuggestedHeader header =
        header_meta::extract_pdf_suggested_metadata(pages.front(), suggested_title(extraction.pages, pages.front()));
    // Must run before the fields are moved out below, because it compares the page's lines with
    // the header.
    pages.front() = header_meta::strip_matching_header_lines(pages.front(), header);
    out.suggested_title = std::move(header.title);
    out.suggested_author = std::move(header.author);
    out.suggested_date = std::move(header.date);
  }

  // The page count was stored before this and still gives the full number even if the cap shortens
  // `pages`.
  const bool capped = cap_page_texts(pages);
  if (capped) {
    out.warnings.push_back("Text was truncated to about " + std::to_string(kTextCapBytes) +
                           " characters so the editor stays responsive; page boundaries may be merged.");
  }

  FigurePassOutput figures = import_pdf_images_to_document_assets(app, pdf, document_id, pages, mode, deps.figures);
  // A table's or formula's text that the pass returned no table or formula
  // for goes back into its page where it stood.
  bool restored = false;
  // Both bounds matter: the cap may have dropped pages from the end, whose withheld text is then
  // not put back, and a PDF without page records has empty texts but nothing to restore.
  for (std::size_t i = 0; i < pages.size() && i < extraction.pages.size(); ++i) {
    const PdfPageTextDetail& record = extraction.pages[i];
    for (std::size_t k = 0; k < record.blocks.size(); ++k) {
      const PdfTextBlock& b = record.blocks[k];
      // Puts back only withheld table or formula text that no returned region carries. For a block
      // with area 0.10, an overlap of 0.06 keeps the text out of the page, and one of 0.04 brings
      // it back.
      if (!pdf_import::text::excluded_from_page_text(b) || !table_or_formula(b) || b.normalized_text.empty() ||
          carried_by(b, record.page, figures))
        continue;
      insert_after_preceding_block(pages[i], record.blocks, k, b.normalized_text);
      restored = true;
    }
  }
  // Restored text can push the total over the cap again. The cap call stands before `!capped` so
  // that the cut happens in any case; the flag only prevents the same warning from appearing
  // twice.
  if (restored && cap_page_texts(pages) && !capped) {
    out.warnings.push_back("Text was truncated to about " + std::to_string(kTextCapBytes) +
                           " characters so the editor stays responsive; page boundaries may be merged.");
  }
  for (std::string& w : figures.warnings) out.warnings.push_back(std::move(w));
  out.images = std::move(figures.images);
  out.tables = std::move(figures.tables);
  out.formulas = std::move(figures.formulas);
  if (!out.images.empty()) {
    out.warnings.push_back("Imported " + std::to_string(out.images.size()) + " figure(s) from the PDF.");
  } else if (!readable_text && out.tables.empty() && out.formulas.empty()) {
    return err("No readable text or images were found in this PDF.");
  }

  out.pages = std::move(pages);
  // Moved last because the restore loop reads these records. They are not capped, so they still
  // cover pages that were cut from `pages`.
  out.structured_pages = std::move(extraction.pages);
  return out;
}

Result<PdfTextImportResult> read_pdf_text_for_document_import(app::AppHandle app, std::string path,
                                                              std::optional<std::string> document_id,
                                                              std::optional<PdfFigureExtractionMode> figure_extraction_mode) {
  // The task owns its path, id and app handle by moving them in, so it does not depend on this
  // function's parameters.
  auto joined = platform::runtime::run_blocking(
      [app = std::move(app), path = std::move(path), id = std::move(document_id), mode = figure_extraction_mode] {
        return read_pdf_text_for_document_import_blocking(app, path, id, mode);
      });
  // Two failures are kept apart: this one means the task itself did not run to its end, while an
  // import error travels inside the joined value and is returned unchanged.
  if (!joined) return err("PDF import task failed to run: " + joined.error());
  return std::move(joined).value();
}

}  // namespace pdf_import::document_import
