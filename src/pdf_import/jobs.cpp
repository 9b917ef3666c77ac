/*
 * Hands PDF work to the worker pool and turns what comes back into typed results. Each start
 * function fills in a job, submits it and returns a Pending that holds the pool's handle together
 * with the decoder for that kind of job. The functions ending in _with_timeout start such a job
 * and wait for it in the same call, and two of them then cut the result down to one field.
 * detail::error_of translates the pool's outcomes into the error type callers see. No state is
 * kept here between calls.
 */
#include "pdf_import/jobs.h"

#include "pdf_import/worker/protocol.h"

namespace pdf_import::jobs {

namespace protocol = worker::protocol;
using protocol::JobKind;
using worker::pool::Outcome;

namespace {

// Sets the fields shared by the jobs here. Kinds that use no page or width leave both at 0, and
// jobs with further fields set them on the returned value before submitting.
worker::pool::Job job_of(JobKind kind, const std::string& path, std::chrono::nanoseconds limit, CancelCheck cancelled,
                         std::uint32_t page = 0, std::uint32_t width_px = 0) {
  worker::pool::Job job;
  job.kind = kind;
  job.path = path;
  job.page = page;
  job.width_px = width_px;
  job.limit = limit;
  job.cancelled = std::move(cancelled);
  return job;
}

// The short way for jobs that need nothing beyond the common fields. The page comes before the
// width, and as both have the same type, swapping them would still compile.
worker::pool::Handle submit(JobKind kind, const std::string& path, std::chrono::nanoseconds limit,
                            CancelCheck cancelled, std::uint32_t page = 0, std::uint32_t width_px = 0) {
  return worker::pool::submit(job_of(kind, path, limit, std::move(cancelled), page, width_px));
}

// The value of a finished job changed by `f`, or its error.
template <class T, class F>
auto map_value(TimedResult<T> r, F f) -> TimedResult<decltype(f(std::move(r).value()))> {
  // An error passes through unchanged and f is not called, so f may rely on having a value.
  if (!r.ok()) return r.error();
  return f(std::move(r).value());
}

}  // namespace

// An empty result means that the job produced a value, which the caller can go on to decode. Any
// other outcome gives an error, and a time-out carries its seconds rather than a text.
std::optional<TimedPdfWorkError> detail::error_of(const Outcome& o) {
  switch (o.kind) {
    case Outcome::Kind::Value:
      return std::nullopt;
    case Outcome::Kind::Failed:
      return TimedPdfWorkError::failed(o.text);
    case Outcome::Kind::Panicked:
      return TimedPdfWorkError::panicked(o.text);
    case Outcome::Kind::TimedOut:
      return TimedPdfWorkError::timed_out(o.seconds);
    case Outcome::Kind::SpawnFailed:
      return TimedPdfWorkError::spawn_failed(o.text);
    case Outcome::Kind::Cancelled:
      // Cancellation leaves the switch and is reported as an ordinary failure with the fixed text
      // kCancelled, so callers tell it from other failures by that text.
      break;
  }
  return TimedPdfWorkError::failed(kCancelled);
}

// The job kind and the decoder belong together: the decoder must read exactly what the worker
// writes for this kind. Whoever changes one must change the other, here and in the start functions
// below.
Pending<hybrid::LibraryPageTexts> start_library_page_texts(const std::string& path, std::chrono::nanoseconds limit,
                                                           CancelCheck cancelled) {
  return {submit(JobKind::LibraryPageTexts, path, limit, std::move(cancelled)), protocol::decode_library_page_texts};
}

// The limit covers the whole extraction as one job, not each page.
Pending<hybrid::HybridTextExtraction> start_hybrid_page_texts(const std::string& path,
                                                              std::chrono::nanoseconds limit, CancelCheck cancelled) {
  return {submit(JobKind::HybridExtraction, path, limit, std::move(cancelled)), protocol::decode_hybrid_extraction};
}

// Uses the plain extractor's own job kind, so its result is a bare list of page texts without a
// title.
Pending<std::vector<std::string>> start_plain_page_texts(const std::string& path, std::chrono::nanoseconds limit,
                                                         CancelCheck cancelled) {
  return {submit(JobKind::PlainPageTexts, path, limit, std::move(cancelled)), protocol::decode_page_texts};
}

Pending<utils::pdf::PdfDocumentInfo> start_document_info(const std::string& path, std::chrono::nanoseconds limit,
                                                         CancelCheck cancelled) {
  return {submit(JobKind::DocumentInfo, path, limit, std::move(cancelled)), protocol::decode_document_info};
}

// The result is a single string, so the general text decoder is enough.
Pending<std::string> start_cover_ocr_text(const std::string& path, std::chrono::nanoseconds limit,
                                          CancelCheck cancelled) {
  return {submit(JobKind::CoverOcrText, path, limit, std::move(cancelled)), protocol::decode_text};
}

// Shares decode_count with the embedded figures job, as both answer with one number.
Pending<std::uint32_t> start_pdfium_page_count(const std::string& path, std::chrono::nanoseconds limit,
                                               CancelCheck cancelled) {
  return {submit(JobKind::PdfiumPageCount, path, limit, std::move(cancelled)), protocol::decode_count};
}

// Both page and width_px travel in the job, so one job renders one page at one width.
Pending<render::PageBitmap> start_render_page(const std::string& path, std::uint32_t page, std::uint32_t width_px,
                                              std::chrono::nanoseconds limit, CancelCheck cancelled) {
  return {submit(JobKind::RenderPage, path, limit, std::move(cancelled), page, width_px), protocol::decode_bitmap};
}

Pending<std::uint32_t> start_embedded_figures(const std::string& path, const std::string& output_dir,
                                              const std::string& document_id, std::chrono::nanoseconds limit,
                                              CancelCheck cancelled) {
  // Built by hand rather than through submit, because the output directory and document id must be
  // in the job before the pool receives it.
  worker::pool::Job job = job_of(JobKind::EmbeddedFigures, path, limit, std::move(cancelled));
  job.output_dir = output_dir;
  job.document_id = document_id;
  return {worker::pool::submit(std::move(job)), protocol::decode_count};
}

Pending<std::vector<std::uint32_t>> start_figure_render_open(const std::string& path, std::uint32_t page_count,
                                                             std::chrono::nanoseconds limit, CancelCheck cancelled) {
  // The page count travels in the job's page field, and the width stays 0. The worker's side must
  // read that field as a count for this kind, not as a page number.
  return {submit(JobKind::FigureRenderOpen, path, limit, std::move(cancelled), page_count),
          protocol::decode_page_numbers};
}

Pending<figures::LayoutFiguresResult> start_figure_page(const std::string& path, std::uint32_t page,
                                                        std::uint32_t width_px, types::PdfFigureExtractionMode mode,
                                                        const std::vector<layout::FigureBBox>& seeds,
                                                        std::chrono::nanoseconds limit, CancelCheck cancelled) {
  // One job handles one page. The mode and seeds are added before submission, since the job is
  // moved into the pool and cannot be changed here afterwards.
  worker::pool::Job job = job_of(JobKind::FigurePage, path, limit, std::move(cancelled), page, width_px);
  job.figure_mode = mode;
  job.seeds = seeds;
  return {worker::pool::submit(std::move(job)), protocol::decode_page_figures};
}

Pending<std::vector<utils::pdf_figure_placements::PdfVectorFigureRect>> start_vector_placements(
    const std::string& path, const std::vector<utils::pdf_figures::FigureRecord>& figures,
    std::chrono::nanoseconds limit, CancelCheck cancelled) {
  // The figure records go along in the job; page and width stay 0 because the request is not tied
  // to one page.
  worker::pool::Job job = job_of(JobKind::VectorPlacements, path, limit, std::move(cancelled));
  job.figure_records = figures;
  return {worker::pool::submit(std::move(job)), protocol::decode_vector_rects};
}

TimedResult<std::vector<std::string>> extract_library_page_texts_with_timeout(const std::string& path,
                                                                              std::chrono::nanoseconds limit) {
  // Runs the same job as start_library_page_texts and keeps only the pages; the display title
  // found along the way is dropped. No cancel check is passed, so the limit is what bounds the
  // wait.
  return map_value(start_library_page_texts(path, limit).wait(),
                   [](hybrid::LibraryPageTexts v) { return std::move(v.pages); });
}

TimedResult<hybrid::HybridTextExtraction> extract_hybrid_page_texts_with_timeout(const std::string& path,
                                                                                 std::chrono::nanoseconds limit) {
  return start_hybrid_page_texts(path, limit).wait();
}

TimedResult<std::vector<std::string>> extract_text_by_pages_with_timeout(const std::string& path,
                                                                         std::chrono::nanoseconds limit) {
  return start_plain_page_texts(path, limit).wait();
}

TimedResult<std::optional<std::string>> get_pdf_embedded_title_with_timeout(const std::string& path,
                                                                            std::chrono::nanoseconds limit) {
  // There is no separate job for the title: the full document information is read and all but the
  // title is discarded. A caller that needs other fields too should make one call for the whole
  // record instead. A document without a title gives a successful result holding an empty
  // optional, not an error.
  return map_value(start_document_info(path, limit).wait(),
                   [](utils::pdf::PdfDocumentInfo v) { return std::move(v.info.title); });
}

TimedResult<utils::pdf::PdfDocumentInfo> read_pdf_document_info_with_timeout(const std::string& path,
                                                                             std::chrono::nanoseconds limit) {
  return start_document_info(path, limit).wait();
}

TimedResult<std::string> extract_first_page_ocr_text_with_timeout(const std::string& path,
                                                                  std::chrono::nanoseconds limit) {
  // The limit applies to the whole job, so rendering page 1 and reading it share the same time.
  return start_cover_ocr_text(path, limit).wait();
}

TimedResult<std::uint32_t> pdfium_page_count_with_timeout(const std::string& path, std::chrono::nanoseconds limit) {
  return start_pdfium_page_count(path, limit).wait();
}

}  // namespace pdf_import::jobs
