#pragma once
// PDFium's page renderer: the program's only door to PDFium. It loads the
// library at run time (found by pdf_import::paths) and offers page counts,
// one page text record per page built from PDFium's positioned characters,
// the characters inside a region of a page, and page bitmaps.
//
// Creating a renderer takes the process-wide PDFium lock and initialises the
// library; dropping it shuts the library down, unloads it and gives the lock
// up. So PDFium work runs one renderer at a time across the process: take
// one per job (lease_renderer), give it back at the end of the job, and
// never take a second one on a thread that holds one (it would wait for
// itself). A PDF worker process keeps its renderer between jobs instead of
// loading and initialising PDFium for each. Every operation opens the
// document afresh and closes it before it returns.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pdf_import/layout/bbox.h"
#include "pdf_import/render/char_box.h"
#include "pdf_import/render/page_renderer.h"
#include "pdf_import/render/pdfium_lock.h"
#include "pdf_import/text.h"
#include "platform/result.h"

namespace platform::pdfium {
class Library;
struct RectF;
}

namespace pdf_import::render::pdfium {

// Sets the edges, centre and height of `b` from PDFium's box of a character
// (PDF units, corners in any order) on a page of that size.
void place_char_box(CharBox& b, const platform::pdfium::RectF& r, double page_w, double page_h);
// The page-record glyph of a character of the full-page path.
text::PdfGlyph glyph_of(CharBox&& c);

// Bitmaps above this many bytes are refused before any allocation.
inline constexpr double kMaxBitmapBytes = 256.0 * 1024 * 1024;

class PdfiumPageRenderer final : public PageRenderer {
 public:
  // Finds and binds the library, waits for the PDFium lock and initialises
  // PDFium. Errors: "{status}; run scripts/download_pdfium.sh before build",
  // "bind pdfium {path}: {cause}".
  static platform::Result<std::unique_ptr<PdfiumPageRenderer>> try_new();
  ~PdfiumPageRenderer() override;
  PdfiumPageRenderer(const PdfiumPageRenderer&) = delete;
  PdfiumPageRenderer& operator=(const PdfiumPageRenderer&) = delete;

  platform::Result<std::uint32_t> page_count(const std::string& pdf_path);

  // One record per page in page order, built from the page's horizontal
  // characters; a page that scores below 0.25 and whose plain text has more
  // than 7 visible characters gets that text's record instead. One page that
  // cannot be read fails the whole call.
  platform::Result<std::vector<text::PdfPageTextDetail>> extract_all_page_text_details(const std::string& pdf_path);

  // The characters whose centres lie in `region` grown by 0.01 on each side
  // (rotated ones included). The characters of the page read last are kept,
  // so several regions of one page read it once.
  platform::Result<std::vector<CharBox>> collect_chars_in_bbox(const std::string& pdf_path, std::uint32_t page_num,
                                                               const layout::FigureBBox& region);

  // At least 400 pixels wide, the height in proportion; white under the page;
  // annotations and form fields drawn. Bitmaps over 256 MiB are refused.
  platform::Result<PageBitmap> render_page(const std::string& pdf_path, std::uint32_t page_num,
                                           std::uint32_t width_px) override;

  // Tables and formulas from the region's characters (render/text_grid.h);
  // errors are collect_chars_in_bbox's, and for formulas "formula region
  // looks like a 2D matrix".
  platform::Result<std::vector<std::vector<std::string>>> extract_text_grid(const std::string& pdf_path,
                                                                           std::uint32_t page_num,
                                                                           const layout::FigureBBox& region) override;
  platform::Result<std::string> extract_math_latex(const std::string& pdf_path, std::uint32_t page_num,
                                                   const layout::FigureBBox& region) override;

  // The library file this renderer was made from.
  const std::string& library_path() const;
  // Forgets the characters kept from the page read last, so that a file
  // changed on disk is read again.
  void clear_char_cache();

 private:
  struct CharCache {
    std::string path;
    std::uint32_t page_num = 0;
    std::vector<CharBox> chars;
  };

  PdfiumPageRenderer(std::unique_ptr<platform::pdfium::Library> lib, pdfium_lock::PdfiumLock lock);

  std::unique_ptr<platform::pdfium::Library> pdfium_;
  pdfium_lock::PdfiumLock lock_;
  std::mutex char_cache_mutex_;
  std::optional<CharCache> char_cache_;
};

// A renderer for one job: made for the job (and dropped with the lease), or
// the renderer the process keeps, lent for the job. Use it on one thread.
class RendererLease {
 public:
  RendererLease(RendererLease&&) noexcept;
  RendererLease& operator=(RendererLease&&) noexcept;
  ~RendererLease();
  PdfiumPageRenderer* operator->() const { return renderer_; }
  PdfiumPageRenderer& operator*() const { return *renderer_; }

 private:
  friend platform::Result<RendererLease> lease_renderer();
  RendererLease() = default;
  std::unique_ptr<PdfiumPageRenderer> owned_;
  std::unique_lock<std::mutex> kept_;  // held while the kept renderer is lent
  PdfiumPageRenderer* renderer_ = nullptr;
};

// A renderer for a job. Errors are try_new's. In a process that keeps its
// renderer, the kept one (its character cache emptied), made on first use
// and made again when the PDFium lookup finds another library file.
platform::Result<RendererLease> lease_renderer();

// Whether this process keeps one renderer between jobs from now on; for
// processes that run one job at a time (the PDF workers). Turning it off
// drops the kept renderer.
void keep_renderer_between_jobs(bool keep);

}  // namespace pdf_import::render::pdfium
