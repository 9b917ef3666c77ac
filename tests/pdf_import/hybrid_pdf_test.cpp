// The hybrid extraction with layout and OCR on PDFs made by reportlab, read
// by the pinned PDFium: generated papers and an image-only page whose lines
// are coloured blocks, read by the generated recognition networks.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "pdf_import/hybrid.h"
#include "pdf_import/ocr_support.h"
#include "pdf_import/paths.h"

namespace {

namespace fs = std::filesystem;
using pdf_import::layout::FigureBBox;
using pdf_import::layout::FigureLayoutDetector;

// One body region on every page, as a layout detector that is no network.
class BodyRegion : public FigureLayoutDetector {
 public:
  // The box leaves a margin of 0.05 on each side and is the same for every page, so the semantic
  // blocks are built from one large text region.
  platform::Result<std::vector<FigureBBox>> detect(const pdf_import::render::PageBitmap&) const override {
    return std::vector<FigureBBox>{{"plain_text", 0.05, 0.05, 0.9, 0.9}};
  }
  // As a heuristic detector its result is not kept in the layout memo, so nothing carries over
  // between the documents.
  bool is_ml() const override { return false; }
};

TEST(HybridOnPdfs, CorpusAndAnImageOnlyPage) {
  REQUIRE_OCR_MODELS(latin, "latin");
  // The override is removed for the length of the test, so that the library is looked up where the
  // setup script places it.
  testing_support::ScopedEnv no_override("PDFIUM_LIB_DIR", nullptr);
  if (!pdf_import::paths::resolve_pdfium_lib()) GTEST_SKIP() << "the PDFium library is missing (scripts/setup places it)";
  testing_support::TempDir tmp;
  const std::string scripts = VORELLE_SCRIPTS_DIR;
  auto corpus = testing_support::run_command("/usr/bin/python3 " + testing_support::sh_quote(scripts + "/gen_pdf_fixtures.py") +
                                             " corpus " + testing_support::sh_quote(tmp.path().string()) + " 10");
  ASSERT_EQ(corpus.status, 0) << corpus.err;
  const fs::path blocks = tmp / "blocks.pdf";
  auto page = testing_support::run_command("/usr/bin/python3 " + testing_support::sh_quote(scripts + "/gen_ocr_pages.py") +
                                           " blocks " + testing_support::sh_quote(blocks.string()));
  ASSERT_EQ(page.status, 0) << page.err;

  // Both factories are replaced, so the test depends on neither an installed layout model nor the
  // OCR models of the machine.
  pdf_import::hybrid::HybridDeps deps;
  // The model directory is captured by value, because the factory is called later, from inside the
  // extraction.
  deps.make_ocr = [latin] { return pdf_import::ocr::PortableOcrEngine::try_new_in(latin); };
  deps.make_detector = []() -> platform::Result<std::unique_ptr<FigureLayoutDetector>> {
    return std::unique_ptr<FigureLayoutDetector>(new BodyRegion());
  };
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(tmp.path()))
    if (e.path().extension() == ".pdf") files.push_back(e.path());
  // Directory order is unspecified; sorting makes the documents run in the same order each time.
  std::sort(files.begin(), files.end());
  // Guards the loop below, which would pass without checking anything if the generators had
  // written no files.
  ASSERT_GE(files.size(), 3u);
  for (const fs::path& f : files) {
    auto r = pdf_import::hybrid::extract_hybrid_page_texts_impl(f.string(), true, deps);
    ASSERT_TRUE(r.ok()) << f << ": " << r.error();
    ASSERT_FALSE(r.value().pages.empty()) << f;
    // Every page must end up with text, whether it came from the text layer or from OCR.
    for (const auto& p : r.value().pages) EXPECT_FALSE(p.text.empty()) << f << " page " << p.page;
    if (f == blocks) {
      ASSERT_EQ(r.value().pages.size(), 2u);
      // The second page has no text layer, so this text can come only from recognition. Its three
      // lines are joined by spaces, and at least one OCR region must have been counted as used.
      EXPECT_EQ(r.value().pages[1].text, "abcdeabc bcdeabcd cdeabcde");
      EXPECT_GE(r.value().ocr_regions_used, 1u);
    }
  }
}

}  // namespace
