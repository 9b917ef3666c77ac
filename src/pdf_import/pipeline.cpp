/*
 * Runs the figure import of one PDF: it opens a page source, merges all page hints, lets the
 * prefilter choose candidates, then takes them one by one, sending an event, fetching the page's
 * finds and saving its figures. Opening comes first because it also yields pages already known to
 * hold visuals, which join the hints. Problems are added to the warnings and cost at most the page
 * or figure concerned, except a failed open, which ends the pass. The default source sends each
 * page to a worker job and waits for it; extract_page and extract_full_page do the work of one
 * page with a given renderer.
 */
#include "pdf_import/pipeline.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "pdf_import/figures_crop.h"
#include "pdf_import/jobs.h"
#include "pdf_import/paths.h"
#include "pdf_import/prefilter.h"
#include "platform/json.h"

namespace pdf_import::pipeline {

using platform::err;
using platform::Result;

namespace {

// Each PDF job of the pass (binding PDFium, one page) gets this long once a
// worker takes it; the pass as a whole has no limit.
constexpr std::chrono::seconds kFigureJobLimit{120};

// The key of a double in the IEEE 754 total order (-NaN < -inf < … < -0 <
// +0 < … < +inf < +NaN), so that any box values sort the same way every time.
std::int64_t total_order_key(double d) {
  std::int64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  // Negative doubles grow in magnitude as their bits grow, so the bits below the sign are flipped
  // to reverse them. Example: -0.0 becomes -1, just below the 0 of +0.0.
  return bits < 0 ? bits ^ 0x7fffffffffffffff : bits;
}

// Reading order on a page: top edge, then left edge; a figure without a box
// (a whole page) counts as top 0 and left 0.
bool reads_before(const ExtractedFigure& a, const ExtractedFigure& b) {
  const double ay = a.bbox ? a.bbox->y : 0.0, by = b.bbox ? b.bbox->y : 0.0;
  const std::int64_t ky = total_order_key(ay), kby = total_order_key(by);
  if (ky != kby) return ky < kby;
  const double ax = a.bbox ? a.bbox->x : 0.0, bx = b.bbox ? b.bbox->x : 0.0;
  return total_order_key(ax) < total_order_key(bx);
}

// The pages in the PDF workers: every page a job of its own, so that the
// events of the pass go out as pages start.
class WorkerPageSource final : public FigurePageSource {
 public:
  Result<figures::LayoutFiguresResult> page(const std::string& pdf_path, std::uint32_t page, std::uint32_t max_pixels,
                                            PdfFigureExtractionMode mode,
                                            const std::vector<FigureBBox>& seeds) override {
    // Waits for the job, so with this source the pages run one after another and the time limit
    // applies to each page separately.
    auto done = jobs::start_figure_page(pdf_path, page, max_pixels, mode, seeds, kFigureJobLimit).wait();
    if (!done.ok()) return err(done.error().to_import_reason());
    return std::move(done).value();
  }
};

}  // namespace

Result<std::vector<ExtractedFigure>> extract_full_page(render::PageRenderer& renderer, const std::string& pdf_path,
                                                       std::uint32_t page, std::uint32_t max_pixels) {
  auto bitmap = renderer.render_page(pdf_path, page, max_pixels);
  if (!bitmap) return bitmap.take_error();
  auto figure = figures::full_page_figure(bitmap.value());
  if (!figure) return figure.take_error();
  // Numbered with the page the renderer says it drew; the bitmap's pixels
  // go with it here. The whole page has no box.
  std::vector<ExtractedFigure> out(1);
  out[0].page = bitmap->page;
  out[0].png = std::move(figure.value().png);
  return out;
}

Result<figures::LayoutFiguresResult> extract_page(render::PageRenderer& renderer,
                                                  const layout::FigureLayoutDetector& detector,
                                                  const std::string& pdf_path, std::uint32_t page,
                                                  std::uint32_t max_pixels, PdfFigureExtractionMode mode,
                                                  const std::vector<FigureBBox>& seeds) {
  // Every mode other than RenderFullPage, Auto included, takes the layout path. The detector and
  // the seeds play no part in a full-page render.
  if (mode != PdfFigureExtractionMode::RenderFullPage)
    return figures::extract_layout_figures(renderer, detector, pdf_path, page, max_pixels, seeds);
  auto whole = extract_full_page(renderer, pdf_path, page, max_pixels);
  if (!whole) return whole.take_error();
  figures::LayoutFiguresResult out;
  out.figures = std::move(whole).value();
  return out;
}

Result<OpenedSource> RenderFigureImportDeps::open_in_workers(const std::string& pdf_path, std::uint32_t page_count) {
  // Binding PDFium in a job of its own shows a failure once, before any page is tried, rather than
  // as one warning per page.
  auto opened = jobs::start_figure_render_open(pdf_path, page_count, kFigureJobLimit).wait();
  if (!opened.ok()) return err(opened.error().to_import_reason());
  OpenedSource out;
  // The source holds no state: path, page and seeds travel with each page call.
  out.source = std::make_unique<WorkerPageSource>();
  out.cached_visual_pages = std::move(opened).value();
  return out;
}

std::optional<std::string> RenderFigureImportDeps::default_pdfium_library() {
  auto lib = paths::resolve_pdfium_lib();
  if (!lib) return std::nullopt;
  return lib->string();
}

RenderFigureImportOutput run_render_figure_import(const std::string& pdf_path, const std::string& document_id,
                                                  const std::vector<std::string>& page_texts,
                                                  const std::vector<std::uint32_t>& raster_hint_pages,
                                                  const std::vector<VectorSeed>& vector_seeds,
                                                  const RenderFigureImportOptions& options,
                                                  const std::optional<app::AppHandle>& app,
                                                  const RenderFigureImportDeps& deps) {
  RenderFigureImportOutput out;
  // The page count is taken from the texts, so page_texts must have one entry per page, empty ones
  // included.
  const auto page_count = static_cast<std::uint32_t>(page_texts.size());
  auto opened = deps.open(pdf_path, page_count);
  if (!opened) {
    out.warnings.push_back("Figure render skipped (pdfium bind failed): " + opened.error() +
                           ". Re-run ./scripts/download_pdfium.sh (needs chromium/7543+).");
    return out;
  }
  // The source is owned by `opened`, which must stay alive until the last page is done.
  FigurePageSource& source = *opened->source;
  if (auto lib = deps.pdfium_library()) out.warnings.push_back("Figure import using pdfium render pipeline (" + *lib + ")");

  // An ordered map groups the seeds by page while keeping their given order within a page.
  std::map<std::uint32_t, std::vector<FigureBBox>> seeds_by_page;
  for (const auto& [page, box] : vector_seeds) seeds_by_page[page].push_back(box);

  std::vector<std::uint32_t> hints = raster_hint_pages;
  hints.insert(hints.end(), opened->cached_visual_pages.begin(), opened->cached_visual_pages.end());
  for (const auto& entry : seeds_by_page) hints.push_back(entry.first);
  // Sorting must come before unique, which removes equal neighbours only. Example: raster hints 5
  // and 2, cached pages 2 and 7 and a seed on 5 become 2, 5, 7.
  std::sort(hints.begin(), hints.end());
  hints.erase(std::unique(hints.begin(), hints.end()), hints.end());

  const std::vector<std::uint32_t> candidates = prefilter::figure_candidate_pages(page_texts, hints);
  if (candidates.empty()) {
    out.warnings.push_back(
        "No figure candidate pages found (no caption text, embedded raster, or vector placement hints).");
    return out;
  }
  if (!vector_seeds.empty()) {
    out.warnings.push_back("Using " + std::to_string(vector_seeds.size()) + " vector Form placement seed(s) across " +
                           std::to_string(seeds_by_page.size()) + " page(s).");
  }
  // Called after the candidates are known, so a PDF without any never pays for making the
  // detector.
  source.prepare();

  // Gives pages without seeds an empty list to refer to, so the reference below needs no copy.
  static const std::vector<FigureBBox> kNoSeeds;
  std::uint32_t started = 0;
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    const std::uint32_t p = candidates[c];
    // Tested before the event, so an omitted page is not announced. The limit counts saved images,
    // not tables or formulas; with a limit of 0 the loop stops before the first page.
    if (out.images.size() >= options.max_figures) {
      out.warnings.push_back("Figure limit (" + std::to_string(options.max_figures) +
                             ") reached; remaining candidate pages were omitted.");
      break;
    }
    // Counts pages begun, including those that then fail, so the first event says 1 before any
    // rendering is done.
    ++started;
    if (app) {
      std::string payload;
      types::write_json(payload,
                        types::render_progress_event(started, static_cast<std::uint32_t>(candidates.size()), p));
      app->emit("pdf-import-progress", payload);
    }
    const auto seeds_here = seeds_by_page.find(p);
    const std::vector<FigureBBox>& seeds = seeds_here == seeds_by_page.end() ? kNoSeeds : seeds_here->second;

    auto found = source.page(pdf_path, p, options.max_pixels, options.mode, seeds);
    if (!found) {
      out.warnings.push_back("Page " + std::to_string(p) + " figure render failed: " + found.error());
      continue;
    }
    figures::LayoutFiguresResult& page = found.value();
    // Tables and formulas are taken over before any figure is saved, so a failed save or a reached
    // limit does not lose them. The page number is added here because the page's result pairs each
    // with a box alone.
    for (auto& [box, rows] : page.tables) out.tables.push_back(ExtractedTable{p, std::move(box), std::move(rows)});
    for (auto& [box, latex] : page.formulas)
      out.formulas.push_back(ExtractedFormula{p, std::move(box), std::move(latex)});
    for (std::string& note : page.notes) out.warnings.push_back(std::move(note));

    // Must precede the numbering below, since the position in reading order goes into the file
    // name. Being stable, it leaves figures with equal corners in the order they were found.
    std::stable_sort(page.figures.begin(), page.figures.end(), reads_before);
    std::size_t saved_here = 0;
    std::uint32_t k = 0;
    for (ExtractedFigure& figure : page.figures) {
      // Example: when the second of three figures on page 4 cannot be saved, the files are
      // pdf_render_p4_1.png and pdf_render_p4_3.png.
      ++k;  // advances for every figure, saved or not
      if (out.images.size() >= options.max_figures) break;
      const std::string name = "pdf_render_p" + std::to_string(p) + "_" + std::to_string(k) + ".png";
      auto saved = deps.save_asset(document_id, name, figure.png);
      if (!saved) {
        out.warnings.push_back("Could not save rendered figure: " + saved.error());
        continue;
      }
      // Overwrites whatever page the source recorded, so the reference agrees with the file name
      // and the candidate.
      figure.page = p;
      out.images.push_back(types::image_ref_of(figure, std::move(saved).value()));
      ++saved_here;
    }
    // Any image saved from the page counts, whether or not it came from a seed.
    if (seeds_here != seeds_by_page.end() && !seeds.empty() && saved_here > 0) out.vector_seed_pages.push_back(p);
  }

  if (!out.images.empty()) {
    const char* via = options.mode == PdfFigureExtractionMode::RenderFullPage ? "full-page render" : "layout render";
    out.warnings.push_back("Imported " + std::to_string(out.images.size()) + " figure(s) via " + via + " (pdfium).");
  } else {
    out.warnings.push_back("pdfium rendered " + std::to_string(candidates.size()) +
                           " candidate page(s) but saved no figures.");
  }
  // Reported apart from the images, so a pass that saved no figure still tells of its tables and
  // formulas.
  if (!out.tables.empty())
    out.warnings.push_back("Extracted " + std::to_string(out.tables.size()) + " table(s) from the text layer.");
  if (!out.formulas.empty())
    out.warnings.push_back("Extracted " + std::to_string(out.formulas.size()) +
                           " editable formula(s) as best-effort LaTeX.");
  return out;
}

}  // namespace pdf_import::pipeline
