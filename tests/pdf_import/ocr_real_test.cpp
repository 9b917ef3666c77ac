// The real recognition networks (scripts/download_ocr_models.sh) on pages
// rendered by the real PDFium: one line, and a generated paper page scanned
// to an image-only PDF.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <sstream>

#include "pdf_import/hybrid.h"
#include "pdf_import/ocr.h"
#include "pdf_import/paths.h"
#include "pdf_import/render/pdfium.h"
#include "platform/onnx.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using pdf_import::ocr::PortableOcrEngine;
using pdf_import::render::pdfium::PdfiumPageRenderer;
using testing_support::TempDir;

class RealOcr : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto rt = platform::onnx::ensure_runtime(); !rt) GTEST_SKIP() << rt.error();
    dir_ = pdf_import::paths::resolve_ocr_dir();
    if (!dir_) GTEST_SKIP() << "the recognition networks are missing (scripts/download_ocr_models.sh places them)";
    if (!pdf_import::paths::resolve_pdfium_lib()) GTEST_SKIP() << "the PDFium library is missing";
  }

  // Runs scripts/gen_ocr_pages.py with the arguments.
  void pages(const std::string& args) {
    auto r = testing_support::run_command("/usr/bin/python3 " + testing_support::sh_quote(std::string(VORELLE_SCRIPTS_DIR) +
                                                                                     "/gen_ocr_pages.py") +
                                          " " + args);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  std::optional<fs::path> dir_;
  TempDir tmp_;
};

// Lower-cased words without the punctuation around them.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) {
    std::string t;
    for (char c : w) t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    while (!t.empty() && std::ispunct(static_cast<unsigned char>(t.back()))) t.pop_back();
    while (!t.empty() && std::ispunct(static_cast<unsigned char>(t.front()))) t.erase(t.begin());
    if (!t.empty()) out.push_back(t);
  }
  return out;
}

// Word F1 of `got` against `want`, words matched as multisets.
double word_f1(const std::string& got, const std::string& want) {
  std::map<std::string, int> bag;
  for (const auto& w : words(want)) ++bag[w];
  const auto g = words(got);
  std::size_t hit = 0, total_want = words(want).size();
  for (const auto& w : g)
    if (bag[w]-- > 0) ++hit;
  if (g.empty() || total_want == 0) return 0;
  const double p = static_cast<double>(hit) / g.size(), r = static_cast<double>(hit) / total_want;
  return p + r == 0 ? 0 : 2 * p * r / (p + r);
}

TEST_F(RealOcr, ReadsALine) {
  const std::string line = "Graphene quantum dots emit bright blue light";
  const std::string pdf = (tmp_ / "line.pdf").string();
  pages("line " + testing_support::sh_quote(pdf) + " " + testing_support::sh_quote(line));
  auto engine = PortableOcrEngine::try_new_in(dir_);
  ASSERT_TRUE(engine.ok()) << engine.error();
  pdf_import::render::PageBitmap bitmap;
  {
    auto r = PdfiumPageRenderer::try_new();
    ASSERT_TRUE(r.ok()) << r.error();
    auto b = r.value()->render_page(pdf, 1, 2200);
    ASSERT_TRUE(b.ok()) << b.error();
    bitmap = std::move(b).value();
  }
  auto page = engine.value()->recognize_page(bitmap);
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_EQ(page.value().text, line);
}

// Without layout regions a page is read whole, line bands across the full
// width: a one-column page. (On two columns whose baselines do not line up
// the bands of both columns merge; region OCR per column needs the learned
// layout detector.)
TEST_F(RealOcr, ScannedPaperPage) {
  // The corpus generator's first paper is a one-column paper of 4 pages.
  auto gen = testing_support::run_command("/usr/bin/python3 " +
                                          testing_support::sh_quote(std::string(VORELLE_SCRIPTS_DIR) + "/gen_pdf_fixtures.py") +
                                          " corpus " + testing_support::sh_quote(tmp_.path().string()) + " 4");
  ASSERT_EQ(gen.status, 0) << gen.err;
  const std::string paper = (tmp_ / "paper_001.pdf").string();
  const std::string scanned = (tmp_ / "scanned.pdf").string();
  pages("scan " + testing_support::sh_quote(paper) + " " + testing_support::sh_quote(scanned) + " 200 1 1");

  auto reference = pdf_import::hybrid::extract_library_page_texts(paper);
  ASSERT_TRUE(reference.ok()) << reference.error();
  const auto start = std::chrono::steady_clock::now();
  auto ocr = pdf_import::hybrid::extract_hybrid_page_texts_impl(scanned, true);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(ocr.ok()) << ocr.error();
  ASSERT_EQ(ocr.value().pages.size(), 1u);
  EXPECT_EQ(ocr.value().ocr_regions_used, 1u);
  const double f1 = word_f1(ocr.value().pages[0].text, reference.value()[0]);
  RecordProperty("word_f1", std::to_string(f1));
  RecordProperty("seconds_per_page", std::to_string(seconds));
  std::printf("scanned paper page: word F1 %.3f, %.1f s per page\n", f1, seconds);
  EXPECT_GE(f1, 0.9);
}

}  // namespace
