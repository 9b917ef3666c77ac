#pragma once
// Page texts of a PDF from the better of two extractors, page by page:
// PDFium's characters laid out into lines ("native") and the plain-text
// extractor ("pdfExtract") run at the same time. For a PDF imported as a
// writing document a second pass follows: each page is rendered, the
// layout detector's regions rebuild its text, and poor pages or regions are
// read again by OCR and replaced when the OCR text is better.
//
// Entry points for the import:
//   extract_library_pages_with_timeout        page texts of a library paper and
//                                             page 1's display title
//                                             (worker "pdf-text-extract")
//   extract_hybrid_page_texts_with_timeout    page records with layout and
//                                             OCR (worker "pdf-hybrid-text-extract")
//   extract_first_page_ocr_text               the title band of page 1 by OCR;
//                                             run it on a worker named "pdf-cover-ocr"
//
// Switches, read on every call, exact and case-sensitive:
//   VORELLE_PDF_TEXT_ENGINE=pdf-extract   only the plain extractor
//   VORELLE_PDF_OCR=off                   no OCR (layout rebuilding still runs)

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_import/layout/detector.h"
#include "pdf_import/ocr.h"
#include "pdf_import/text.h"
#include "platform/result.h"
#include "utils/pdf.h"

namespace pdf_import::hybrid {

struct HybridTextExtraction {
  std::vector<text::PdfPageTextDetail> pages;  // one per page, numbered from 1
  std::vector<std::string> warnings;           // for the user, in the order they arose
  std::uint64_t ocr_regions_checked = 0;       // OCR attempts (regions and whole pages)
  std::uint64_t ocr_regions_used = 0;          // regions and pages replaced by OCR text
};

// Character counts of a text: not white space; CJK ideographs (extension B
// included); suspicious (private use, U+FFFD, controls other than tab, LF
// and CR, U+007F–U+009F). A character may count in several.
struct TextQuality {
  std::size_t non_whitespace = 0;
  std::size_t cjk = 0;
  std::size_t suspicious = 0;
};
TextQuality text_quality(std::string_view text);

// The page kept when PDFium gave `pdfium` and the plain extractor `plain`
// for the same page number (either may be missing).
text::PdfPageTextDetail choose_page(std::optional<text::PdfPageTextDetail> pdfium,
                                    std::optional<text::PdfPageTextDetail> plain, std::uint32_t page_number);

// What the layout and OCR pass builds; tests put their own in.
struct HybridDeps {
  std::function<platform::Result<std::unique_ptr<layout::FigureLayoutDetector>>()> make_detector =
      layout::try_new_doclayout_detector;
  std::function<platform::Result<std::unique_ptr<ocr::PortableOcrEngine>>()> make_ocr = [] {
    return ocr::PortableOcrEngine::try_new();
  };
};

// Fails only when both extractors fail ("pdfium: {}; pdf-extract: {}"), or
// with the plain extractor's error when it is forced.
platform::Result<HybridTextExtraction> extract_hybrid_page_texts_impl(const std::string& path,
                                                                      bool with_layout_and_ocr,
                                                                      const HybridDeps& deps = {});

// The page texts of the hybrid extraction without layout and OCR, with the
// title page 1 sets in its largest display type beside them: the import
// reads it from the same PDFium records, which cost nothing more here.
struct LibraryPageTexts {
  std::vector<std::string> pages;
  std::optional<std::string> first_page_title;
};
platform::Result<LibraryPageTexts> extract_library_pages(const std::string& path);

// The page texts of extract_library_pages.
platform::Result<std::vector<std::string>> extract_library_page_texts(const std::string& path);

// The OCR text of page 1's title band (x 0.05, y 0.04, 0.9 × 0.32 of the
// page, rendered 3000 pixels wide). Ignores VORELLE_PDF_OCR.
platform::Result<std::string> extract_first_page_ocr_text(const std::string& path);
platform::Result<std::string> extract_first_page_ocr_text(const std::string& path, const HybridDeps& deps);

utils::pdf::TimedResult<std::vector<std::string>> extract_library_page_texts_with_timeout(
    const std::string& path, std::chrono::nanoseconds limit);
utils::pdf::TimedResult<LibraryPageTexts> extract_library_pages_with_timeout(const std::string& path,
                                                                            std::chrono::nanoseconds limit);
utils::pdf::TimedResult<HybridTextExtraction> extract_hybrid_page_texts_with_timeout(const std::string& path,
                                                                                    std::chrono::nanoseconds limit);

}  // namespace pdf_import::hybrid
