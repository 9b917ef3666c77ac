/*
 * Runs one PDF job and turns what it gave into a reply: run() switches on the job kind, calls the
 * extraction, rendering or figure code, and encodes the value or passes on the error text. A
 * process-wide flag, off at first, decides whether the OCR engine and the layout detector come
 * from two caches or are made per job. keep_models_between_jobs() sets it; process_deps() and
 * figure_detector() read it on each call, so it has to be set before the jobs that are to share
 * models.
 */
#include "pdf_import/worker/dispatch.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "pdf_import/layout/ink_blob.h"
#include "pdf_import/paths.h"
#include "pdf_import/pipeline.h"
#include "pdf_import/render/pdfium.h"
#include "utils/pdf.h"
#include "utils/pdf_figure_placements.h"
#include "utils/pdf_figures.h"

namespace pdf_import::worker::dispatch {

namespace {

using platform::Result;
using protocol::JobKind;
using protocol::Outcome;
using protocol::Reply;

// A model made once and lent out, made again when its files are found
// elsewhere. A failure is not kept: files may appear later.
template <class Model>
struct Kept {
  // Held while a model is being made, so a second caller waits and gets the same one instead of
  // loading another. It does not cover the use of the model after get() returns.
  std::mutex mutex;
  std::shared_ptr<const Model> model;
  std::optional<std::filesystem::path> made_from;

  template <class Make>
  Result<std::shared_ptr<const Model>> get(const std::optional<std::filesystem::path>& from, Make make) {
    std::lock_guard<std::mutex> lock(mutex);
    // Two empty lookups compare equal, so a model made without a found directory is kept too. A
    // change from one directory to another, or from none to one, makes it again.
    if (!model || made_from != from) {
      // Gives up the old share before loading, so both models need not be in memory at once unless
      // a borrower still holds the old one. If the making fails, the empty pointer makes the next
      // call try again, whatever made_from says.
      model.reset();
      auto made = make();
      if (!made) return made.take_error();
      model = std::shared_ptr<const Model>(std::move(made).value());
      made_from = from;
    }
    return model;
  }
};

std::atomic<bool>& keeping() {
  static std::atomic<bool> on{false};
  return on;
}

Kept<ocr::PortableOcrEngine>& kept_ocr() {
  static auto* k = new Kept<ocr::PortableOcrEngine>();  // lives as long as the process
  return *k;
}

Kept<layout::FigureLayoutDetector>& kept_detector() {
  static auto* k = new Kept<layout::FigureLayoutDetector>();
  return *k;
}

// A lent detector: the kept one behind the interface the extraction owns.
class SharedDetector final : public layout::FigureLayoutDetector {
 public:
  // Holds a share of its own, so the network stays alive for this borrower even when the cache
  // replaces it meanwhile.
  explicit SharedDetector(std::shared_ptr<const layout::FigureLayoutDetector> inner) : inner_(std::move(inner)) {}
  Result<std::vector<layout::FigureBBox>> detect(const render::PageBitmap& page) const override {
    return inner_->detect(page);
  }
  bool is_ml() const override { return inner_->is_ml(); }

 private:
  std::shared_ptr<const layout::FigureLayoutDetector> inner_;
};

Reply value(JobKind kind, std::string bytes) {
  Reply r;
  r.outcome = Outcome::Value;
  r.kind = kind;
  r.value = std::move(bytes);
  return r;
}

Reply failed(std::string text) {
  Reply r;
  r.outcome = Outcome::Failed;
  r.text = std::move(text);
  return r;
}

// The reply of a job's result.
template <class T>
Reply reply_of(JobKind kind, const Result<T>& r) {
  if (!r) return failed(r.error());
  return value(kind, protocol::encode_value(r.value()));
}

// The layout detector of a figure page: the kept network when this process
// keeps its models, else one made for the job; the ink-blob heuristic when
// no network loads. A kept detector's choice is reported when a pass opens
// (`announce`), not for every page.
std::unique_ptr<layout::FigureLayoutDetector> figure_detector(bool announce) {
  if (!keeping().load(std::memory_order_acquire)) return layout::build_layout_detector();
  auto detector = kept_detector().get(paths::resolve_doclayout_dir(), layout::try_new_doclayout_detector);
  // The error has to be read here, before the next line moves the result's value out.
  if (announce) layout::report_layout_detector_choice(detector ? std::nullopt : std::optional(detector.error()));
  if (detector) return std::make_unique<SharedDetector>(std::move(detector).value());
  return std::make_unique<layout::InkBlobLayoutDetector>();
}

}  // namespace

// Cut to 15 bytes the names still differ: "pdf-hybrid-text-extract" shows as "pdf-hybrid-text",
// "pdf-figure-extract" as "pdf-figure-extr".
const char* job_thread_name(JobKind kind) {
  switch (kind) {
    case JobKind::LibraryPageTexts:
    case JobKind::PlainPageTexts:
      return "pdf-text-extract";
    case JobKind::DocumentInfo:
      return "pdf-info-title";
    case JobKind::CoverOcrText:
      return "pdf-cover-ocr";
    case JobKind::HybridExtraction:
      return "pdf-hybrid-text-extract";
    case JobKind::PdfiumPageCount:
      return "pdf-page-count";
    case JobKind::RenderPage:
      return "pdf-page-render";
    case JobKind::EmbeddedFigures:
      return "pdf-figure-extract";
    case JobKind::FigureRenderOpen:
    case JobKind::FigurePage:
    case JobKind::VectorPlacements:
      return "pdf-figure-render";
  }
  return "pdf-job";
}

void keep_models_between_jobs() {
  // The release store pairs with the acquire loads of the flag in the functions that choose
  // between kept and new models.
  keeping().store(true, std::memory_order_release);
  render::pdfium::keep_renderer_between_jobs(true);
}

hybrid::HybridDeps process_deps() {
  hybrid::HybridDeps deps;
  if (!keeping().load(std::memory_order_acquire)) return deps;
  deps.make_ocr = []() -> Result<std::unique_ptr<ocr::PortableOcrEngine>> {
    auto dir = paths::resolve_ocr_dir();
    // The same `dir` serves as cache key and as the place to load from, so the two cannot
    // disagree. Capturing it by reference is fine because get() calls the maker before it returns.
    auto engine = kept_ocr().get(dir, [&] { return ocr::PortableOcrEngine::try_new_in(dir); });
    if (!engine) return engine.take_error();
    // The caller wants an engine it owns, so it gets one from share() while the cache keeps its
    // own.
    return engine.value()->share();
  };
  deps.make_detector = []() -> Result<std::unique_ptr<layout::FigureLayoutDetector>> {
    auto detector = kept_detector().get(paths::resolve_doclayout_dir(), layout::try_new_doclayout_detector);
    if (!detector) return detector.take_error();
    return std::unique_ptr<layout::FigureLayoutDetector>(new SharedDetector(std::move(detector).value()));
  };
  return deps;
}

// Only the hybrid extraction and the embedded figures are given the deadline; the other kinds run
// until they finish, so a caller that needs a limit on them must enforce it itself.
Reply run(const protocol::Request& q, std::chrono::steady_clock::time_point deadline) {
  switch (q.kind) {
    case JobKind::LibraryPageTexts:
      return reply_of(q.kind, hybrid::extract_library_pages(q.path));
    case JobKind::HybridExtraction: {
      auto r = hybrid::extract_hybrid_page_texts_impl(q.path, true, process_deps(), deadline);
      // The deadline is told from other errors by its error text alone. This check must come
      // before reply_of, which would answer Failed instead of TimedOut.
      if (!r && r.error() == hybrid::kDeadlinePassed) {
        Reply stopped;
        stopped.outcome = Outcome::TimedOut;
        return stopped;
      }
      return reply_of(q.kind, r);
    }
    case JobKind::PlainPageTexts:
      return reply_of(q.kind, utils::pdf::extract_text_by_pages(q.path));
    case JobKind::DocumentInfo:
      return value(q.kind, protocol::encode_value(utils::pdf::get_pdf_document_info(q.path)));
    case JobKind::CoverOcrText:
      return reply_of(q.kind, hybrid::extract_first_page_ocr_text(q.path, process_deps()));
    case JobKind::PdfiumPageCount: {
      auto renderer = render::pdfium::lease_renderer();
      if (!renderer) return failed(renderer.error());
      return reply_of(q.kind, renderer.value()->page_count(q.path));
    }
    case JobKind::RenderPage: {
      auto renderer = render::pdfium::lease_renderer();
      if (!renderer) return failed(renderer.error());
      return reply_of(q.kind, renderer.value()->render_page(q.path, q.page, q.width_px));
    }
    case JobKind::EmbeddedFigures: {
      auto saved = utils::pdf_figures::extract_pdf_figures_to_dir(q.path, q.output_dir, q.document_id, deadline);
      if (!saved && saved.error() == utils::pdf_figures::kFiguresDeadlinePassed) {
        Reply stopped;
        stopped.outcome = Outcome::TimedOut;
        return stopped;
      }
      if (!saved) return failed(saved.error());
      return value(q.kind, protocol::encode_value(static_cast<std::uint32_t>(saved.value())));
    }
    case JobKind::FigureRenderOpen: {
      auto renderer = render::pdfium::lease_renderer();
      if (!renderer) return failed(renderer.error());
      // Called for its effects: it loads the detector into the cache before the first page and
      // reports the choice once. Without kept models it is skipped, since a detector made here
      // would be thrown away.
      if (keeping().load(std::memory_order_acquire)) figure_detector(true);
      return value(q.kind, protocol::encode_value(layout::cached_visual_pages(q.path, q.page)));
    }
    case JobKind::FigurePage: {
      auto renderer = render::pdfium::lease_renderer();
      if (!renderer) return failed(renderer.error());
      const std::unique_ptr<layout::FigureLayoutDetector> detector = figure_detector(false);
      return reply_of(q.kind, pipeline::extract_page(*renderer.value(), *detector, q.path, q.page, q.width_px,
                                                     q.figure_mode, q.seeds));
    }
    case JobKind::VectorPlacements:
      return reply_of(q.kind, utils::pdf_figure_placements::detect_vector_figure_rects(q.path, q.figure_records));
  }
  // Reached only when the request carries a kind outside the listed enumerators.
  return failed("unknown PDF job");
}

}  // namespace pdf_import::worker::dispatch
