#pragma once
// Reading one PDF the user picked so the editor can make a writing document
// of it: the page texts without running headers and footers (page 1 also
// without the lines that repeat its suggested title, author and date), the
// structured page records, a suggested title, author line and date line,
// the figures saved as the document's images, and the tables and formulas.
// No library is touched.
//
// Inputs that cannot work are refused with a plain message before any
// parsing; a PDF without readable text is refused rather than filled with
// page screenshots, unless it still yields figures, tables or formulas.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_import/hybrid.h"
#include "pdf_import/jobs.h"
#include "pdf_import/pipeline.h"
#include "pdf_import/text.h"
#include "pdf_import/types.h"
#include "platform/result.h"
#include "app/events.h"
#include "utils/pdf.h"
#include "utils/pdf_figure_placements.h"
#include "utils/pdf_figures.h"

namespace pdf_import::document_import {

using pdf_import::types::PdfFigureExtractionMode;
using pdf_import::types::PdfImportImageRef;

// A table found on a page: written with the keys page, rows, bbox (always).
struct PdfImportTable {
  std::uint32_t page = 0;
  std::vector<std::vector<std::string>> rows;
  pdf_import::text::TextBBox bbox;
};
void write_json(std::string& out, const PdfImportTable& v);

// A formula found on a page: written with the keys page, latex, bbox (always).
struct PdfImportFormula {
  std::uint32_t page = 0;
  std::string latex;
  pdf_import::text::TextBBox bbox;
};
void write_json(std::string& out, const PdfImportFormula& v);

// The answer: every key always written, in this order, camelCase; the three
// suggestions as null when absent.
struct PdfTextImportResult {
  std::vector<std::string> pages;  // stripped and capped page texts
  std::vector<pdf_import::text::PdfPageTextDetail> structured_pages;  // the extraction's records, untouched
  std::vector<std::string> warnings;
  std::uint32_t page_count = 0;  // pages before the text cap
  std::optional<std::string> suggested_title;
  std::optional<std::string> suggested_author;
  std::optional<std::string> suggested_date;
  std::vector<PdfImportImageRef> images;
  std::vector<PdfImportTable> tables;
  std::vector<PdfImportFormula> formulas;
};
void write_json(std::string& out, const PdfTextImportResult& v);

// ------------------------------------------------------------ limits

// 120 × 1024 × 1024: larger files are refused before any parsing.
inline constexpr std::uint64_t kMaxPdfBytes = 125'829'120;
// The joined page texts (pages plus 2 bytes per page boundary) kept for the editor.
inline constexpr std::size_t kTextCapBytes = 2'000'000;
inline constexpr std::chrono::seconds kMinExtractionLimit{120};
inline constexpr std::chrono::seconds kMaxExtractionLimit{600};

// ------------------------------------------------------------ steps

// The checks on the path as given, in order: "Path is empty.", "File not
// found or not a file.", "Please choose a .pdf file.", "Cannot read file
// metadata: {cause}", "This PDF is too large to import (max 120 MB).".
// Answers the path trimmed of Unicode white space.
platform::Result<std::string> validate_pdf_import_path(std::string_view path);

// At least 120 characters that are not Unicode white space.
bool page_text_is_readable(std::string_view text);

// 6 s a page within 120..600 s; 120 s when the page count is unknown.
std::chrono::seconds extraction_time_limit(std::optional<std::uint32_t> page_count);

// The title block of the first page's layout: role "title", 24 to 400 bytes
// and at least 4 words once trimmed, starting in the upper 65 % of the page,
// not ending in ':'. The largest span font size wins, then the longer text,
// then the later block.
std::optional<std::string> structured_document_title(const std::vector<pdf_import::text::PdfPageTextDetail>& pages);

// Keeps the page texts within kTextCapBytes: pages that fit stay whole, the
// first that does not is cut (on a character boundary) to what is left and
// the pages after it go. True when anything was cut or dropped.
bool cap_page_texts(std::vector<std::string>& pages);

// The embedded figures that are full-page scan backgrounds behind editable
// text: portrait page-sized images on a readable page, or of a size repeated
// on most pages of a mostly readable PDF.
std::set<std::string> full_page_background_ids(const std::vector<utils::pdf_figures::FigureRecord>& figures,
                                               const std::vector<std::string>& page_texts);

// The mode the figure pass uses: the argument, else the configured one, else auto.
PdfFigureExtractionMode resolve_figure_extraction_mode(std::optional<PdfFigureExtractionMode> requested);

// What the figure pass adds to the answer.
struct FigurePassOutput {
  std::vector<PdfImportImageRef> images;
  std::vector<PdfImportTable> tables;
  std::vector<PdfImportFormula> formulas;
  std::vector<std::string> warnings;
};

// What the figure pass reaches outside itself; tests put their own in.
struct FigurePassDeps {
  // The embedded figures written into a folder with their manifest (a PDF
  // job); the error is the job's.
  std::function<platform::Result<void>(const std::string& pdf_path, const std::string& folder,
                                       const std::string& document_id)>
      embedded_figures = default_embedded_figures;
  // The vector figure placements of the PDF.
  std::function<platform::Result<std::vector<utils::pdf_figure_placements::PdfVectorFigureRect>>(
      const std::string& pdf_path, const std::vector<utils::pdf_figures::FigureRecord>& figures)>
      vector_rects = default_vector_rects;
  // The render-based import, saving into the document's images.
  std::function<pdf_import::pipeline::RenderFigureImportOutput(
      const std::string& pdf_path, const std::string& document_id, const std::vector<std::string>& page_texts,
      const std::vector<std::uint32_t>& raster_hint_pages, const std::vector<pdf_import::pipeline::VectorSeed>& seeds,
      const pdf_import::pipeline::RenderFigureImportOptions& options, const std::optional<app::AppHandle>& app)>
      render_import = default_render_import;

  static platform::Result<void> default_embedded_figures(const std::string& pdf_path, const std::string& folder,
                                                         const std::string& document_id);
  static platform::Result<std::vector<utils::pdf_figure_placements::PdfVectorFigureRect>> default_vector_rects(
      const std::string& pdf_path, const std::vector<utils::pdf_figures::FigureRecord>& figures);
  static pdf_import::pipeline::RenderFigureImportOutput default_render_import(
      const std::string& pdf_path, const std::string& document_id, const std::vector<std::string>& page_texts,
      const std::vector<std::uint32_t>& raster_hint_pages, const std::vector<pdf_import::pipeline::VectorSeed>& seeds,
      const pdf_import::pipeline::RenderFigureImportOptions& options, const std::optional<app::AppHandle>& app);
};

// The embedded figures' PDF job and the vector placement scan's get this long.
inline constexpr std::chrono::seconds kEmbeddedFiguresLimit{60};
inline constexpr std::chrono::seconds kVectorPlacementsLimit{60};

// The figures of the PDF saved as the document's images, with the tables and
// formulas of its pages; nothing without a (non-empty) document id. Every
// failure degrades to fewer figures and a warning; the pass never fails.
// Embedded figures on a page that a rendered figure crop covers are dropped,
// and so are the images this call saved for them.
FigurePassOutput import_pdf_images_to_document_assets(const app::AppHandle& app, const std::string& pdf_path,
                                                      const std::optional<std::string>& document_id,
                                                      const std::vector<std::string>& page_texts,
                                                      std::optional<PdfFigureExtractionMode> mode,
                                                      const FigurePassDeps& deps = {});

// ------------------------------------------------------------ the import

// PDFium's page count is a PDF job of its own, with this limit.
inline constexpr std::chrono::seconds kPageCountLimit{120};

// What the import reaches outside itself; tests put their own in.
struct DocumentImportDeps {
  // PDFium's page count (a PDF job; its failure is the job's reason).
  std::function<platform::Result<std::uint32_t>(const std::string&)> pdfium_page_count = default_pdfium_page_count;
  std::function<utils::pdf::TimedResult<pdf_import::hybrid::HybridTextExtraction>(const std::string&,
                                                                                   std::chrono::nanoseconds)>
      extract = pdf_import::jobs::extract_hybrid_page_texts_with_timeout;
  std::function<platform::Result<std::uint32_t>(const std::string&)> page_count = utils::pdf::get_pdf_page_count;
  std::function<bool(const std::string&)> looks_encrypted = utils::pdf::pdf_file_looks_encrypted;
  FigurePassDeps figures;

  static platform::Result<std::uint32_t> default_pdfium_page_count(const std::string& path);
};

// The whole import on the calling thread, under its own time limits.
platform::Result<PdfTextImportResult> read_pdf_text_for_document_import_blocking(
    const app::AppHandle& app, const std::string& path, const std::optional<std::string>& document_id,
    std::optional<PdfFigureExtractionMode> mode, const DocumentImportDeps& deps = {});

// Command `read_pdf_text_for_document_import`: the import as one job of the
// blocking pool. "PDF import task failed to run: {cause}" when the job
// cannot be joined.
platform::Result<PdfTextImportResult> read_pdf_text_for_document_import(
    app::AppHandle app, std::string path, std::optional<std::string> document_id,
    std::optional<PdfFigureExtractionMode> figure_extraction_mode);

}  // namespace pdf_import::document_import
