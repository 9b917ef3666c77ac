#pragma once
// The render-based figure import of a PDF read as a writing document: the
// candidate pages (pdf_import/prefilter.h) are rendered, their figures,
// tables and formulas found (the layout strategy, pdf_import/figures.h, or
// the whole page as one image), every crop saved as an image of the document,
// and one "pdf-import-progress" event sent per page started. The pass never
// fails: each problem becomes a warning line.
//
// Rendering and detection are PDF work and run in the PDF workers, one job
// per page (jobs.h); this side, in the program, picks the pages, saves the
// images and sends the events, so that events leave as pages start.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/events.h"
#include "pdf_import/figures.h"
#include "pdf_import/layout/bbox.h"
#include "pdf_import/render/page_renderer.h"
#include "pdf_import/types.h"
#include "platform/result.h"

namespace pdf_import::pipeline {

using layout::FigureBBox;
using types::ExtractedFigure;
using types::ExtractedFormula;
using types::ExtractedTable;
using types::PdfFigureExtractionMode;
using types::PdfImportImageRef;

struct RenderFigureImportOptions {
  std::uint64_t max_figures = 80;  // saved images of all kinds together
  std::uint32_t max_pixels = 1600;  // the pixel bound of each page render
  PdfFigureExtractionMode mode = PdfFigureExtractionMode::Auto;
};

struct RenderFigureImportOutput {
  std::vector<PdfImportImageRef> images;  // in the order saved
  std::vector<ExtractedTable> tables;
  std::vector<ExtractedFormula> formulas;
  std::vector<std::string> warnings;
  // Candidate pages with at least one vector seed on which an image was saved, ascending.
  std::vector<std::uint32_t> vector_seed_pages;
};

// A vector figure placement handed in as a seed: its page and its box.
using VectorSeed = std::pair<std::uint32_t, FigureBBox>;

// The whole page as one figure without a box, numbered with the rendered
// page. Errors are the render's and the PNG encoding's, unchanged.
platform::Result<std::vector<ExtractedFigure>> extract_full_page(render::PageRenderer& renderer,
                                                                 const std::string& pdf_path, std::uint32_t page,
                                                                 std::uint32_t max_pixels);

// What one candidate page gives: the strategy of the mode over the page.
// "renderFullPage" gives one figure and nothing else.
platform::Result<figures::LayoutFiguresResult> extract_page(render::PageRenderer& renderer,
                                                            const layout::FigureLayoutDetector& detector,
                                                            const std::string& pdf_path, std::uint32_t page,
                                                            std::uint32_t max_pixels, PdfFigureExtractionMode mode,
                                                            const std::vector<FigureBBox>& seeds);

// The renderer and detector of one pass, wherever they live.
class FigurePageSource {
 public:
  virtual ~FigurePageSource() = default;
  // Called once, before the first page: the layout detector is made here.
  virtual void prepare() {}
  virtual platform::Result<figures::LayoutFiguresResult> page(const std::string& pdf_path, std::uint32_t page,
                                                              std::uint32_t max_pixels, PdfFigureExtractionMode mode,
                                                              const std::vector<FigureBBox>& seeds) = 0;
};

// A bound page source with the pages whose layout is already known to hold
// a figure, table or formula.
struct OpenedSource {
  std::unique_ptr<FigurePageSource> source;
  std::vector<std::uint32_t> cached_visual_pages;
};

// What the pass reaches outside itself; tests put their own in.
struct RenderFigureImportDeps {
  // Binds PDFium for the pass (its error is PDFium's bind error) and reads
  // the layout memo for the PDF's first `page_count` pages. By default a PDF
  // job; its pages are then PDF jobs too.
  std::function<platform::Result<OpenedSource>(const std::string& pdf_path, std::uint32_t page_count)> open =
      open_in_workers;
  // The PDFium library's path, for the report line.
  std::function<std::optional<std::string>()> pdfium_library = default_pdfium_library;
  // Stores an image of the document; answers its relative path ("assets/…").
  std::function<platform::Result<std::string>(std::string_view document_id, std::string_view file_name,
                                              std::string_view bytes)>
      save_asset;

  static platform::Result<OpenedSource> open_in_workers(const std::string& pdf_path, std::uint32_t page_count);
  static std::optional<std::string> default_pdfium_library();
};

// The pass over one PDF. `raster_hint_pages` are pages that already have
// embedded figures; `vector_seeds` are vector figure placements (labelled
// "figure"). Without `app` no event is sent.
RenderFigureImportOutput run_render_figure_import(const std::string& pdf_path, const std::string& document_id,
                                                  const std::vector<std::string>& page_texts,
                                                  const std::vector<std::uint32_t>& raster_hint_pages,
                                                  const std::vector<VectorSeed>& vector_seeds,
                                                  const RenderFigureImportOptions& options,
                                                  const std::optional<app::AppHandle>& app,
                                                  const RenderFigureImportDeps& deps);

}  // namespace pdf_import::pipeline
