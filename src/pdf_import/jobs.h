#pragma once
// The timed PDF jobs the rest of the program asks for: page texts, the
// hybrid extraction with layout and OCR, the document information, the
// cover OCR, page counts and page renders. Each runs in a PDF worker
// process (worker/pool.h) within its caller's time limit, counted from when
// a worker takes it; a job that passes its limit has its worker killed and
// answers TimedOut with the limit in whole seconds ("extract timeout
// (120s)"), a worker that ends under a job answers Panicked with "PDF worker
// ended: {signal}".
//
// start_* submits a job and answers at once, so a caller can start several
// and wait for them later, in any order; a job may carry a cancellation
// check (an import's cancel flag). The *_with_timeout functions start one
// and wait for it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf_import/figures.h"
#include "pdf_import/hybrid.h"
#include "pdf_import/types.h"
#include "pdf_import/render/page_renderer.h"
#include "pdf_import/worker/pool.h"
#include "platform/result.h"
#include "utils/pdf.h"

namespace pdf_import::jobs {

using utils::pdf::TimedPdfWorkError;
using utils::pdf::TimedResult;
using CancelCheck = worker::pool::CancelCheck;

namespace detail {
// The error of an outcome that is not a value: Failed, Panicked and
// SpawnFailed with their texts, TimedOut with its seconds, and a cancelled
// job as Failed with kCancelled.
std::optional<TimedPdfWorkError> error_of(const worker::pool::Outcome& outcome);
}  // namespace detail

// The error text of a job whose caller cancelled it.
inline constexpr const char* kCancelled = "PDF job cancelled";

// A submitted job and how its value is read.
template <class T>
class Pending {
 public:
  using Decode = platform::Result<T> (*)(std::string_view);
  Pending(worker::pool::Handle handle, Decode decode) : handle_(std::move(handle)), decode_(decode) {}

  // Waits until the job has ended.
  TimedResult<T> wait() const {
    worker::pool::Outcome outcome = handle_.wait();
    if (auto e = detail::error_of(outcome)) return *e;
    platform::Result<T> v = decode_(outcome.value);
    if (!v) return TimedPdfWorkError::panicked("PDF worker sent a malformed reply: " + v.error());
    return std::move(v).value();
  }
  // Drops the job if it still waits for a worker, else ends its worker.
  void cancel() const { handle_.cancel(); }

 private:
  worker::pool::Handle handle_;
  Decode decode_;
};

// The library page texts (hybrid first pass, no OCR), with the plain
// extractor's own pages (worker thread name "pdf-text-extract").
Pending<hybrid::LibraryPageTexts> start_library_page_texts(const std::string& path, std::chrono::nanoseconds limit,
                                                           CancelCheck cancelled = {});
// The hybrid extraction with layout and OCR ("pdf-hybrid-text-extract").
Pending<hybrid::HybridTextExtraction> start_hybrid_page_texts(const std::string& path,
                                                              std::chrono::nanoseconds limit,
                                                              CancelCheck cancelled = {});
// The plain extractor's page texts ("pdf-text-extract").
Pending<std::vector<std::string>> start_plain_page_texts(const std::string& path, std::chrono::nanoseconds limit,
                                                         CancelCheck cancelled = {});
// The Info dictionary and the page count of the plain path ("pdf-info-title").
Pending<utils::pdf::PdfDocumentInfo> start_document_info(const std::string& path, std::chrono::nanoseconds limit,
                                                         CancelCheck cancelled = {});
// The OCR text of page 1's title band ("pdf-cover-ocr").
Pending<std::string> start_cover_ocr_text(const std::string& path, std::chrono::nanoseconds limit,
                                          CancelCheck cancelled = {});
// PDFium's page count ("pdf-page-count").
Pending<std::uint32_t> start_pdfium_page_count(const std::string& path, std::chrono::nanoseconds limit,
                                               CancelCheck cancelled = {});
// Page `page` (from 1) rendered `width_px` wide ("pdf-page-render").
Pending<render::PageBitmap> start_render_page(const std::string& path, std::uint32_t page, std::uint32_t width_px,
                                              std::chrono::nanoseconds limit, CancelCheck cancelled = {});

// The PDF's embedded figures saved into `output_dir` with their manifest;
// answers how many ("pdf-figure-extract").
Pending<std::uint32_t> start_embedded_figures(const std::string& path, const std::string& output_dir,
                                              const std::string& document_id, std::chrono::nanoseconds limit,
                                              CancelCheck cancelled = {});

// Binds PDFium in a worker for a figure pass and answers the pages from 1 to
// `page_count` whose layout that worker already holds with a figure, table
// or formula region ("pdf-figure-render"). Fails with PDFium's bind error.
Pending<std::vector<std::uint32_t>> start_figure_render_open(const std::string& path, std::uint32_t page_count,
                                                             std::chrono::nanoseconds limit,
                                                             CancelCheck cancelled = {});
// The figures, tables and formulas of one page in the mode's strategy
// (pipeline::extract_page) ("pdf-figure-render").
Pending<figures::LayoutFiguresResult> start_figure_page(const std::string& path, std::uint32_t page,
                                                        std::uint32_t width_px, types::PdfFigureExtractionMode mode,
                                                        const std::vector<layout::FigureBBox>& seeds,
                                                        std::chrono::nanoseconds limit, CancelCheck cancelled = {});

// The vector figure regions of the PDF weighed against its embedded figures
// (utils/pdf_figure_placements.h) ("pdf-figure-render").
Pending<std::vector<utils::pdf_figure_placements::PdfVectorFigureRect>> start_vector_placements(
    const std::string& path, const std::vector<utils::pdf_figures::FigureRecord>& figures,
    std::chrono::nanoseconds limit, CancelCheck cancelled = {});

// ------------------------------------------------------------ waiting at once

TimedResult<std::vector<std::string>> extract_library_page_texts_with_timeout(const std::string& path,
                                                                              std::chrono::nanoseconds limit);
TimedResult<hybrid::HybridTextExtraction> extract_hybrid_page_texts_with_timeout(const std::string& path,
                                                                                 std::chrono::nanoseconds limit);
TimedResult<std::vector<std::string>> extract_text_by_pages_with_timeout(const std::string& path,
                                                                         std::chrono::nanoseconds limit);
// Only the title; a file that cannot be loaded has none (not an error).
TimedResult<std::optional<std::string>> get_pdf_embedded_title_with_timeout(const std::string& path,
                                                                            std::chrono::nanoseconds limit);
TimedResult<utils::pdf::PdfDocumentInfo> read_pdf_document_info_with_timeout(const std::string& path,
                                                                             std::chrono::nanoseconds limit);
TimedResult<std::string> extract_first_page_ocr_text_with_timeout(const std::string& path,
                                                                  std::chrono::nanoseconds limit);
TimedResult<std::uint32_t> pdfium_page_count_with_timeout(const std::string& path, std::chrono::nanoseconds limit);

}  // namespace pdf_import::jobs
