// Hybrid page extraction: the per-page choice, the switches, the layout
// and OCR pass with its warnings and counts (test PDFium library, generated
// networks, detectors made by the test), the layout memo, the title band.

#include "pdf_import/hybrid.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <atomic>
#include <cstdio>
#include <functional>

#include "pdf_import/fake_pdfium_fixture.h"
#include "pdf_import/jobs.h"
#include "pdf_import/layout_support.h"
#include "pdf_import/ocr_support.h"
#include "pdf_import/regions.h"
#include "utils/pdf.h"

namespace {

namespace fs = std::filesystem;
namespace hy = pdf_import::hybrid;
using pdf_import::layout::FigureBBox;
using pdf_import::layout::FigureLayoutDetector;
using pdf_import::render::PageBitmap;
using pdf_import::text::PdfPageTextDetail;
using pdf_import::text::TextSourceType;
using testing_support::ScopedEnv;

// ------------------------------------------------------------ per-page choice

PdfPageTextDetail page_of(const std::string& text, TextSourceType source, float score) {
  // The score is set by hand after the page is built, so a case can pair any text with any score
  // and test one rule at a time.
  PdfPageTextDetail p = pdf_import::text::plain_page_detail(1, text, source);
  p.quality_score = score;
  return p;
}

std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The checks run from coarse to fine: missing or empty pages, CJK text that one side lost, damaged
// characters, the number of visible characters, and last the scores. PDFium is favoured in the
// last step, as it may score up to 0.04 lower and still win.
TEST(PageChoice, CountsThenScores) {
  // Four visible characters in each of 25 groups make 100, so counts read as percentages. PDFium
  // needs 85 of them: 21 groups give 84 and lose despite the better score, and one more letter
  // lets the scores decide.
  const std::string hundred = repeat("abcd ", 25);  // 100 visible characters
  // Against a plain text without ideographs the lead is 6, above the margin of 4, so PDFium wins
  // with 6 visible characters against 100. With 3 ideographs on the other side the lead is 3, and
  // the count of visible characters decides for the plain text.
  const std::string cjk = "\u4e2d\u6587\u5b57\u7b26\u6d4b\u8bd5";  // 6 ideographs
  struct Case {
    const char* name;
    std::optional<PdfPageTextDetail> p, x;
    TextSourceType want;
  } cases[] = {
      {"neither: an empty plain page", std::nullopt, std::nullopt, TextSourceType::PdfExtract},
      {"only PDFium", page_of("a", TextSourceType::Native, 0.1f), std::nullopt, TextSourceType::Native},
      {"both empty: plain", page_of("", TextSourceType::Native, 0), page_of(" ", TextSourceType::PdfExtract, 0),
       TextSourceType::PdfExtract},
      {"plain empty: scores decide", page_of("abc", TextSourceType::Native, 0.2f),
       page_of("", TextSourceType::PdfExtract, 0.0f), TextSourceType::Native},
      {"PDFium empty: plain", page_of("", TextSourceType::Native, 1), page_of("abc", TextSourceType::PdfExtract, 0),
       TextSourceType::PdfExtract},
      {"84 against 100 visible: plain", page_of(repeat("abcd ", 21), TextSourceType::Native, 1.0f),
       page_of(hundred, TextSourceType::PdfExtract, 0.5f), TextSourceType::PdfExtract},
      {"85 against 100 visible: on to the scores", page_of(repeat("abcd ", 21) + "e", TextSourceType::Native, 1.0f),
       page_of(hundred, TextSourceType::PdfExtract, 0.5f), TextSourceType::Native},
      {"PDFium score 0.04 below still wins", page_of(hundred, TextSourceType::Native, 0.5f),
       page_of(hundred, TextSourceType::PdfExtract, 0.54f), TextSourceType::Native},
      {"PDFium score more than 0.04 below loses", page_of(hundred, TextSourceType::Native, 0.5f),
       page_of(hundred, TextSourceType::PdfExtract, 0.55f), TextSourceType::PdfExtract},
      {"private-use characters lose to clean text",
       page_of(repeat("ab\ue000d ", 25), TextSourceType::Native, 1.0f),
       page_of(hundred, TextSourceType::PdfExtract, 0.5f), TextSourceType::PdfExtract},
      {"CJK the plain text lost: PDFium with fewer characters", page_of(cjk, TextSourceType::Native, 0.5f),
       page_of(hundred, TextSourceType::PdfExtract, 0.5f), TextSourceType::Native},
      {"CJK margin max(4, a tenth) not reached", page_of(cjk, TextSourceType::Native, 0.5f),
       page_of(hundred + "\u4e2d\u6587\u5b57", TextSourceType::PdfExtract, 0.5f), TextSourceType::PdfExtract},
  };
  // The source type of the chosen page tells which side won, since each case gives its two pages
  // different sources.
  for (const Case& c : cases) EXPECT_EQ(hy::choose_page(c.p, c.x, 1).source_type, c.want) << c.name;
}

TEST(PageChoice, TextQualityCounts) {
  // The sample mixes two ideographs, one of them outside the basic plane, with control,
  // private-use and replacement characters. U+0085 is counted as suspicious and yet left out of
  // the visible characters, so the two counts are independent.
  auto q = hy::text_quality("a b\t\u4e2d\U00020000\ue000\ufffd\x01\n\u0085\U0010fffd");
  EXPECT_EQ(q.cjk, 2u);
  EXPECT_EQ(q.suspicious, 5u);  // U+E000, U+FFFD, U+0001, U+0085, U+10FFFD
  // The eight are a, b, the two ideographs, U+E000, U+FFFD, U+0001 and U+10FFFD.
  EXPECT_EQ(q.non_whitespace, 8u);  // U+0085 is white space
}

// ------------------------------------------------------------ with the test PDFium library

// Points of a 1000 × 1000 page, y from the top: rendered 2200 wide, 2.2 px a point.
std::string block_line(const std::string& word, double x, double top) {
  // The letter picks the colour through c - 'a', so a word may contain only a to e. The generated
  // networks read these colours back as the same letters.
  static const char* rgb[] = {"FF0000", "00FF00", "0000FF", "FF00FF", "00FFFF"};
  std::string out;
  for (char c : word) {
    char line[128];
    // The description measures y from the bottom of the page, hence 1000 - top: a line at top 100
    // fills y 886 to 900.
    std::snprintf(line, sizeof line, "block %g %g %g %g %s\n", x, 1000 - (top + 14), x + 20, 1000 - top,
                  rgb[c - 'a']);
    out += line;
    // Blocks are 20 points wide and start 32 apart, which leaves a gap of 12 between letters.
    x += 32;
  }
  return out;
}

// Native characters of a text, 6 points wide and 10 high from (x, top).
std::string text_line(const std::string& text, double x, double top) {
  std::string out;
  // Works byte by byte, so the text must be ASCII. The unsigned type keeps the code from turning
  // negative before it is printed as hexadecimal.
  for (unsigned char c : text) {
    char line[128];
    std::snprintf(line, sizeof line, "c %x %g %g %g %g\n", c, x, 1000 - (top + 10), x + 6, 1000 - top);
    out += line;
    // The advance is half a point more than the character width, so neighbours do not touch.
    x += 6.5;
  }
  return out;
}

// Three lines, 14 points apart and 10 high. With top 300 they fill 300 to 338, inside the body
// region used by the layout tests.
std::string body_text(double top) {
  const char* lines[] = {"The generated body text of this page tells about graphene",
                         "quantum dots and their light under ultraviolet excitation.",
                         "Each line is long enough to make a readable block of text."};
  std::string out;
  for (const char* l : lines) {
    out += text_line(l, 50, top);
    top += 14;
  }
  return out;
}

// Answers with regions chosen by page number and counts its calls. The counter is shared with the
// test because the extraction owns the detector, which may be gone when the count is read.
class Detector : public FigureLayoutDetector {
 public:
  Detector(bool ml, std::function<std::vector<FigureBBox>(std::uint32_t)> regions, std::shared_ptr<std::atomic<int>> calls)
      : ml_(ml), regions_(std::move(regions)), calls_(std::move(calls)) {}
  platform::Result<std::vector<FigureBBox>> detect(const PageBitmap& page) const override {
    ++*calls_;
    return regions_(page.page);
  }
  bool is_ml() const override { return ml_; }

 private:
  bool ml_;
  std::function<std::vector<FigureBBox>(std::uint32_t)> regions_;
  std::shared_ptr<std::atomic<int>> calls_;
};

class Hybrid : public fake_pdfium_test::FakePdfium {
 protected:
  // Builds the two factories the extraction calls. Without `regions` the detector factory fails,
  // which stands for a machine with no layout model; the extraction then goes on without semantic
  // blocks.
  hy::HybridDeps deps(const fs::path& models, std::function<std::vector<FigureBBox>(std::uint32_t)> regions = nullptr) {
    hy::HybridDeps d;
    d.make_ocr = [models] { return pdf_import::ocr::PortableOcrEngine::try_new_in(models); };
    // A local copy lets the lambda hold the counter itself and not the fixture's `this`.
    auto calls = detect_calls_;
    d.make_detector = [regions, calls]() -> platform::Result<std::unique_ptr<FigureLayoutDetector>> {
      if (!regions) return platform::err("doclayout model not found");
      // Marked as heuristic, so the layout memo does not keep its results and the counter shows
      // each real detection.
      return std::unique_ptr<FigureLayoutDetector>(new Detector(false, regions, calls));
    };
    return d;
  }

  hy::HybridTextExtraction run(const std::string& path, const hy::HybridDeps& d, bool layout_and_ocr = true) {
    // A failure is recorded with EXPECT, because the fatal ASSERT macros cannot be used in a
    // function that returns a value.
    auto r = hy::extract_hybrid_page_texts_impl(path, layout_and_ocr, d);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? std::move(r).value() : hy::HybridTextExtraction{};
  }

  std::shared_ptr<std::atomic<int>> detect_calls_ = std::make_shared<std::atomic<int>>(0);
};

const char* kScanned = "page 1000 1000\n";

// A page with blocks and no characters: the first pass finds no text on it, and OCR must supply
// all three lines.
std::string scanned_page() {
  return kScanned + block_line("abcdeabc", 100, 100) + block_line("bcdeabcd", 100, 120) +
         block_line("cdeabcde", 100, 140);
}

// Regions of a page with a title band over block line 100 and a body region.
std::vector<FigureBBox> title_and_body(std::uint32_t) {
  // The title box spans y 80 to 130 in points and encloses the block line at 100 to 114. The body
  // box spans 280 to 480 and encloses the native text at 300.
  return {{"title", 0.05, 0.08, 0.5, 0.05}, {"plain_text", 0.03, 0.28, 0.94, 0.2}};
}

// Mixes both kinds of content: the title exists just as blocks while the body has real characters,
// so one page needs OCR for one region and not for the other.
std::string titled_page() { return kScanned + block_line("abcdeabcd", 100, 100) + body_text(300); }

TEST_F(Hybrid, ScannedPageIsReadWhole) {
  REQUIRE_OCR_MODELS(latin, "latin");
  const std::string path = doc(scanned_page());
  auto r = run(path, deps(latin));
  ASSERT_EQ(r.pages.size(), 1u);
  EXPECT_EQ(r.pages[0].text, "abcdeabc bcdeabcd cdeabcde");
  EXPECT_EQ(r.pages[0].source_type, TextSourceType::Ocr);
  EXPECT_EQ(r.pages[0].page, 1u);
  // The whole page counts as a single region.
  EXPECT_EQ(r.ocr_regions_checked, 1u);
  EXPECT_EQ(r.ocr_regions_used, 1u);
  EXPECT_TRUE(r.warnings.empty());
  // Without a detector nothing is rendered for layout: one OCR render.
  EXPECT_EQ(stats().renders, 1);
  EXPECT_EQ(stats().last_render_width, 2200);

  // Without the second pass nothing is read.
  auto plain = run(path, deps(latin), false);
  // The page is still listed, with empty text, so page numbers stay in step with the document.
  EXPECT_EQ(plain.pages[0].text, "");
  EXPECT_EQ(plain.ocr_regions_checked, 0u);
}

TEST_F(Hybrid, EmptyTitleRegionIsReadByRegionOcr) {
  REQUIRE_OCR_MODELS(latin, "latin");
  auto r = run(doc(titled_page()), deps(latin, title_and_body));
  ASSERT_EQ(r.pages.size(), 1u);
  const auto& p = r.pages[0];
  ASSERT_GE(p.blocks.size(), 2u);
  EXPECT_EQ(p.blocks[0].role, "title");
  EXPECT_EQ(p.blocks[0].normalized_text, "abcdeabcd");
  EXPECT_EQ(p.blocks[0].source_type, TextSourceType::Ocr);
  EXPECT_EQ(p.blocks[1].role, "plain_text");
  // `rfind` with position 0 tests for a prefix. The recognised title comes first, then a blank
  // line, then the native body text.
  EXPECT_EQ(p.text.rfind("abcdeabcd\n\nThe generated body text", 0), 0u) << p.text;
  // Just the title was checked: the body region already has native text and is not sent to OCR.
  EXPECT_EQ(r.ocr_regions_checked, 1u);
  EXPECT_EQ(r.ocr_regions_used, 1u);
  EXPECT_EQ(r.warnings, std::vector<std::string>{"DocLayout reconstructed semantic text blocks on 1 page(s)."});
  EXPECT_EQ(*detect_calls_, 1);
}

TEST_F(Hybrid, OcrSwitchIsExact) {
  REQUIRE_OCR_MODELS(latin, "latin");
  const std::string path = doc(titled_page());
  {
    // The override lasts to the end of this block, so the loop below starts from the earlier
    // environment.
    ScopedEnv off("VORELLE_PDF_OCR", "off");
    // Even without models: no OCR warning when OCR is switched off.
    auto r = run(path, deps(latin_root / "missing", title_and_body));
    EXPECT_EQ(r.ocr_regions_checked, 0u);
    // With OCR off the title block is kept and marked as having no text; it does not vanish from
    // the page.
    EXPECT_EQ(r.pages[0].blocks[0].quality_issues, std::vector<std::string>{"noText"});
    EXPECT_EQ(r.warnings, std::vector<std::string>{"DocLayout reconstructed semantic text blocks on 1 page(s)."});
  }
  // The value is compared as it stands, with neither case folding nor trimming, so these spellings
  // leave OCR on.
  for (const char* other : {"OFF", "off ", "0"}) {
    ScopedEnv set("VORELLE_PDF_OCR", other);
    EXPECT_EQ(run(path, deps(latin, title_and_body)).ocr_regions_used, 1u) << other;
  }
}

TEST_F(Hybrid, PlainEngineSwitchIsExact) {
  REQUIRE_OCR_MODELS(latin, "latin");
  const std::string path = doc(scanned_page());  // no PDF: the plain extractor fails on it
  // The expected message is taken from the plain extractor itself, so the test does not depend on
  // its wording.
  const std::string plain_error = utils::pdf::extract_text_by_pages(path).error();
  {
    ScopedEnv forced("VORELLE_PDF_TEXT_ENGINE", "pdf-extract");
    auto r = hy::extract_hybrid_page_texts_impl(path, true, deps(latin));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), plain_error);
    // PDFium must not even open the document when the plain engine is forced; the plain error is
    // returned with no fallback.
    EXPECT_EQ(stats().documents_loaded, 0);
  }
  // A trailing space or another case is not the switch. PDFium is then used, and the scanned page
  // is read, which the plain engine could not do.
  for (const char* other : {"pdf-extract ", "PDF-EXTRACT", "pdfium"}) {
    ScopedEnv set("VORELLE_PDF_TEXT_ENGINE", other);
    EXPECT_EQ(run(path, deps(latin)).ocr_regions_used, 1u) << other;
  }
}

TEST_F(Hybrid, BothExtractorsFailing) {
  REQUIRE_OCR_MODELS(latin, "latin");
  const std::string path = doc("fail-load\n");
  auto r = hy::extract_hybrid_page_texts_impl(path, false, deps(latin));
  ASSERT_FALSE(r.ok());
  // Both causes are kept, PDFium's first and the plain extractor's second, each with its own
  // prefix.
  EXPECT_EQ(r.error(), "pdfium: pdfium load: " + std::string("file not in PDF format or corrupted") +
                           "; pdf-extract: " + utils::pdf::extract_text_by_pages(path).error());
}

TEST_F(Hybrid, UnavailableOcrIsWarnedOnceWithItsCause) {
  REQUIRE_OCR_MODELS(latin, "latin");
  // Two pages need OCR here, so a warning given per page would show up twice.
  const std::string two_pages = doc(scanned_page() + scanned_page());
  hy::HybridDeps missing = deps(latin);
  // No model directory at all: the factory itself fails, with the hint to run the download script.
  missing.make_ocr = [] { return pdf_import::ocr::PortableOcrEngine::try_new_in(std::nullopt); };
  auto r = run(two_pages, missing);
  EXPECT_EQ(r.warnings, std::vector<std::string>{
                            "OCR fallback unavailable: portable OCR models not found; run scripts/download_ocr_models.sh"});
  // Regions are not counted as checked when no engine could be made.
  EXPECT_EQ(r.ocr_regions_checked, 0u);

  // Any other failure is reported as it is, not as missing models.
  testing_support::TempDir broken;
  for (const char* f : {"ch_PP-OCRv4_rec_infer.onnx", "ppocr_keys_v1.txt", "en_PP-OCRv4_rec_infer.onnx", "en_dict.txt"})
    testing_support::write_file(broken / f, "x\n");
  // The four files exist, so the lookup succeeds and the failure comes later, when the recognition
  // model is loaded. The warning must name that step.
  auto b = run(two_pages, deps(broken.path()));
  ASSERT_EQ(b.warnings.size(), 1u);
  // Compares just the beginning, since the rest of the message comes from the model loader.
  EXPECT_EQ(b.warnings[0].rfind("OCR fallback unavailable: load OCR recognition model: ", 0), 0u) << b.warnings[0];
}

TEST_F(Hybrid, FirstPageTitleBand) {
  REQUIRE_OCR_MODELS(latin, "latin");
  // The second line is at y 500 to 514 of 1000, well below the band that ends at 0.368, and an
  // empty second page shows that the first page alone is read.
  const std::string path = doc(kScanned + block_line("abcde", 100, 100) + block_line("eeee", 100, 500) + "page 1000 1000\n");
  auto r = hy::extract_first_page_ocr_text(path, deps(latin));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), "abcde");  // the line at y 0.5 lies below the band
  // The title band is rendered at 3000 pixels, wider than the 2200 of the normal OCR pass.
  EXPECT_EQ(stats().last_render_width, 3000);

  auto blank = hy::extract_first_page_ocr_text(doc("page 1000 1000\n"), deps(latin));
  // An empty band is reported as an error and not as an empty title, so a caller can tell that
  // nothing was read.
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error(), "OCR region produced no text");
}

TEST_F(Hybrid, FirstPageTitleBandKeepsOnlyWholeLines) {
  REQUIRE_OCR_MODELS(latin, "latin");
  // The band, widened, runs from 0.032 to 0.368 of the page height: the lines
  // at 25 and 360 (14 high) lie across its edges and are read only in part.
  const std::string path = doc(kScanned + block_line("cccc", 100, 25) + block_line("abcde", 100, 100) +
                               block_line("bbbb", 100, 360) + "page 1000 1000\n");
  // The line at 25 reaches to 39 and crosses the upper edge at 32; the line at 360 reaches to 374
  // and crosses the lower edge at 368. Half-read lines would put wrong letters into the title, so
  // both are dropped.
  auto r = hy::extract_first_page_ocr_text(path, deps(latin));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), "abcde");

  auto only_cut = hy::extract_first_page_ocr_text(doc(kScanned + block_line("bbbb", 100, 360) + "page 1000 1000\n"),
                                                 deps(latin));
  // When the one line in reach is cut, the result is the same error as for a blank page.
  ASSERT_FALSE(only_cut.ok());
  EXPECT_EQ(only_cut.error(), "OCR region produced no text");
}

TEST_F(Hybrid, TimedWrapperAndLibraryTexts) {
  // Needs no OCR models, because the page has native text and nothing has to be recognised.
  const std::string path = doc("page 1000 1000\n" + body_text(300));
  auto texts = pdf_import::jobs::extract_library_page_texts_with_timeout(path, std::chrono::seconds(60));
  ASSERT_TRUE(texts.ok()) << texts.error().to_import_reason();
  ASSERT_EQ(texts.value().size(), 1u);
  EXPECT_EQ(texts.value()[0].rfind("The generated body text", 0), 0u);
  auto full = pdf_import::jobs::extract_hybrid_page_texts_with_timeout(path, std::chrono::seconds(60));
  ASSERT_TRUE(full.ok()) << full.error().to_import_reason();
  // The library texts and the full extraction must agree on a page with native text.
  EXPECT_EQ(full.value().pages.at(0).text, texts.value()[0]);
}

TEST_F(Hybrid, LayoutAndOcrPassStopsAtItsDeadline) {
  const std::string path = doc(scanned_page() + scanned_page());
  // A moment one second in the past makes the deadline expired from the start, so the test does
  // not depend on timing.
  const auto passed = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  auto late = hy::extract_hybrid_page_texts_impl(path, true, deps(fs::path("missing")), passed);
  ASSERT_FALSE(late.ok());
  // Callers compare with this constant, so the message must be exactly the constant, with no
  // prefix or page number.
  EXPECT_EQ(late.error(), hy::kDeadlinePassed);
  // The deadline is checked before the first render, so no page is drawn once the time is up.
  EXPECT_EQ(stats().renders, 0);
  // The first pass alone has no deadline to keep.
  auto first = hy::extract_hybrid_page_texts_impl(path, false, deps(fs::path("missing")), passed);
  // The same expired deadline is ignored when the layout and OCR pass is switched off, and both
  // pages come back from the first pass.
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first.value().pages.size(), 2u);
}

TEST_F(Hybrid, WorkersReadScannedPagesWithTheProgramsModels) {
  REQUIRE_OCR_MODELS(latin, "latin");
  // The workers find the models where this program points its lookup.
  ScopedEnv models("VORELLE_OCR_MODEL_DIR", latin.c_str());
  const std::string path = doc(scanned_page());
  // The result from this process serves as the reference: the timed wrapper must give the same
  // text under either worker setting.
  const hy::HybridTextExtraction here = run(path, deps(latin));
  for (const char* workers : {"1", "0"}) {
    ScopedEnv set("VORELLE_PDF_WORKERS", workers);
    // The second round checks that a request still works after an earlier one with the same
    // setting has finished.
    for (int twice = 0; twice < 2; ++twice) {
      auto r = pdf_import::jobs::extract_hybrid_page_texts_with_timeout(path, std::chrono::seconds(60));
      ASSERT_TRUE(r.ok()) << r.error().to_import_reason();
      ASSERT_EQ(r.value().pages.size(), 1u);
      EXPECT_EQ(r.value().pages[0].text, "abcdeabc bcdeabcd cdeabcde") << workers;
      EXPECT_EQ(r.value().pages[0].text, here.pages[0].text);
      EXPECT_EQ(r.value().ocr_regions_used, 1u);
    }
  }
  // The title band goes through the timed wrapper as well, here with the last worker setting
  // already undone.
  auto cover = pdf_import::jobs::extract_first_page_ocr_text_with_timeout(doc(kScanned + block_line("abcde", 100, 100)),
                                                                         std::chrono::seconds(60));
  ASSERT_TRUE(cover.ok()) << cover.error().to_import_reason();
  EXPECT_EQ(cover.value(), "abcde");
}

// ------------------------------------------------------------ the layout memo

class LayoutMemo : public ::testing::Test {
 protected:
  // The memo is shared by the whole test process, and the size checks below count its entries, so
  // each test must start from an empty one.
  void SetUp() override { pdf_import::layout::testing::clear_layout_cache(); }
  void TearDown() override { pdf_import::layout::testing::clear_layout_cache(); }
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  testing_support::TempDir tmp;
};

// A bitmap without pixels is enough, as these detectors look at the page number alone.
PageBitmap page_no(std::uint32_t n) { return PageBitmap{{}, n, 0, 0}; }

TEST_F(LayoutMemo, LearnedResultsAreKeptPerFileAndPage) {
  const std::string path = (tmp / "a.pdf").string();
  testing_support::write_file(path, "x");
  // The box depends on the page number: page 2 gives x = 0.1 × 2 = 0.2, which shows that the
  // remembered result belongs to the right page.
  Detector ml(true, [](std::uint32_t p) { return std::vector<FigureBBox>{{"figure", 0.1 * p, 0, 0.1, 0.1}}; }, calls);
  auto first = pdf_import::layout::detect_layout_cached(ml, path, page_no(2));
  auto second = pdf_import::layout::detect_layout_cached(ml, path, page_no(2));
  EXPECT_EQ(*calls, 1);
  ASSERT_TRUE(second.ok());
  EXPECT_DOUBLE_EQ(second.value().at(0).x, 0.2);

  // A new modification time makes a new key.
  struct utimbuf times{1000, 1000};
  // The content and length stay the same, so the modification time alone must lead to a new
  // detection.
  ASSERT_EQ(::utime(path.c_str(), &times), 0);
  (void)pdf_import::layout::detect_layout_cached(ml, path, page_no(2));
  EXPECT_EQ(*calls, 2);

  // A heuristic detector runs every time and is never kept.
  pdf_import::layout::testing::clear_layout_cache();
  Detector blob(false, [](std::uint32_t) { return std::vector<FigureBBox>{}; }, calls);
  (void)pdf_import::layout::detect_layout_cached(blob, path, page_no(1));
  (void)pdf_import::layout::detect_layout_cached(blob, path, page_no(1));
  // Two learned detections before, plus two runs of the heuristic detector, make four.
  EXPECT_EQ(*calls, 4);
  EXPECT_EQ(pdf_import::layout::testing::layout_cache_size(), 0u);
}

TEST_F(LayoutMemo, FullMemoIsEmptiedAndErrorsAreNotKept) {
  Detector ml(true, [](std::uint32_t) { return std::vector<FigureBBox>{}; }, calls);
  const std::string missing = (tmp / "gone.pdf").string();  // no metadata: length and time 0
  // The key joins path, length, modification time and page with zero bytes. The explicit length 6
  // is needed because a C string would end at the first zero, and the literal is split so that
  // "\0" followed by "0" is not read as one octal escape.
  EXPECT_EQ(pdf_import::layout::cache_key(missing, 3), missing + std::string("\0" "0\0" "0\0" "3", 6));
  // 512 different pages fill the memo exactly to its limit, still without losing an entry.
  for (std::uint32_t p = 1; p <= 512; ++p) (void)pdf_import::layout::detect_layout_cached(ml, missing, page_no(p));
  EXPECT_EQ(pdf_import::layout::testing::layout_cache_size(), 512u);
  (void)pdf_import::layout::detect_layout_cached(ml, missing, page_no(513));
  // The next new page finds the memo full, so all 512 entries are dropped and the new one alone
  // remains. No single oldest entry is pushed out.
  EXPECT_EQ(pdf_import::layout::testing::layout_cache_size(), 1u);

  // Reports itself as learned, so its result would be eligible for the memo; the error is the one
  // reason it is not kept.
  class Failing : public FigureLayoutDetector {
   public:
    platform::Result<std::vector<FigureBBox>> detect(const PageBitmap&) const override {
      return platform::err("network failed");
    }
    bool is_ml() const override { return true; }
  } failing;
  // Page 900 was not used before, so the answer cannot come from the memo and the detector really
  // runs.
  auto r = pdf_import::layout::detect_layout_cached(failing, missing, page_no(900));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "network failed");
  EXPECT_EQ(pdf_import::layout::testing::layout_cache_size(), 1u);
}

// The real network detector on a generated model, counted.
class CountedDetector : public FigureLayoutDetector {
 public:
  // Takes ownership of the real detector and adds a count to each call. `is_ml` is passed through
  // from the inner one, because the memo keeps results of learned detectors only.
  CountedDetector(std::unique_ptr<FigureLayoutDetector> inner, std::shared_ptr<std::atomic<int>> calls)
      : inner_(std::move(inner)), calls_(std::move(calls)) {}
  platform::Result<std::vector<FigureBBox>> detect(const PageBitmap& page) const override {
    ++*calls_;
    return inner_->detect(page);
  }
  bool is_ml() const override { return inner_->is_ml(); }

 private:
  std::unique_ptr<FigureLayoutDetector> inner_;
  std::shared_ptr<std::atomic<int>> calls_;
};

TEST_F(Hybrid, FoundLayoutModelGivesRegionsOnePassPerPage) {
  REQUIRE_LAYOUT_MODELS(models);
  // Entries are removed first, so that the count of passes below starts from an empty memo.
  pdf_import::layout::testing::clear_layout_cache();
  ScopedEnv dir("DOCLAYOUT_MODEL_DIR", (models / "rows").c_str());
  // With OCR off, the title region causes neither recognition nor a warning about missing OCR
  // models, and the layout warning stands alone.
  ScopedEnv no_ocr("VORELLE_PDF_OCR", "off");
  hy::HybridDeps d;
  // First the default factory is tried, which must find the model through the environment
  // variable; then it is replaced by one that counts.
  auto by_default = d.make_detector();
  ASSERT_TRUE(by_default.ok()) << by_default.error();
  EXPECT_TRUE(by_default.value()->is_ml());
  auto calls = detect_calls_;
  d.make_detector = [calls]() -> platform::Result<std::unique_ptr<FigureLayoutDetector>> {
    auto real = pdf_import::layout::try_new_doclayout_detector();
    // The loading error is handed on as it is, so a missing model shows up with its real cause.
    if (!real) return real.take_error();
    return std::unique_ptr<FigureLayoutDetector>(new CountedDetector(std::move(real).value(), calls));
  };
  const std::string path = doc(titled_page());
  for (int twice = 0; twice < 2; ++twice) {
    auto r = run(path, d);
    EXPECT_EQ(r.warnings, std::vector<std::string>{"DocLayout reconstructed semantic text blocks on 1 page(s)."});
  }
  EXPECT_EQ(*calls, 1);  // the second extraction reads the memo
  // Reads the memo left by the extraction: page 1 is listed as having visual regions.
  EXPECT_EQ(pdf_import::layout::cached_visual_pages(path, 1), std::vector<std::uint32_t>{1});
  // The entry is removed again, as the memo outlives this test.
  pdf_import::layout::testing::clear_layout_cache();
}

}  // namespace

namespace {

// A real PDF of five pages for the plain extractor whose trailing bytes
// describe three pages for the test PDFium library.
TEST_F(Hybrid, PageListsOfDifferentLengths) {
  // One file must serve two readers: the plain extractor reads the real PDF, and the test PDFium
  // library reads the page description appended to it.
  const std::string path = (tmp_ / "five.pdf").string();
  auto gen = testing_support::run_command(
      "/usr/bin/python3 -c " +
      testing_support::sh_quote("import sys\nfrom reportlab.pdfgen import canvas\n"
                                "c = canvas.Canvas(sys.argv[1], pageCompression=0)\n"
                                "for i in range(5):\n"
                                "    c.setFont('Helvetica', 12)\n"
                                "    c.drawString(72, 700, 'Plain page %d tells about graphene quantum dots.' % (i + 1))\n"
                                "    c.showPage()\n"
                                "c.save()\n") +
      " " + testing_support::sh_quote(path));
  VORELLE_END_WITHOUT_FIXTURES(gen.status != 0,
                               testing_support::python_generator_failure(gen, "the five-page PDF", "reportlab"));
  // The leading line break separates the description from the last bytes of the PDF, so that its
  // first "page" starts a line of its own.
  std::string description = "\n";
  for (int i = 0; i < 3; ++i) description += "page 1000 1000\n" + body_text(300);
  std::string bytes = testing_support::read_file(path) + description;
  testing_support::write_file(path, bytes);

  auto r = hy::extract_hybrid_page_texts_impl(path, false);
  ASSERT_TRUE(r.ok()) << r.error();
  // The longer list sets the number of pages; the two pages PDFium does not know must not be lost.
  ASSERT_EQ(r.value().pages.size(), 5u);
  EXPECT_EQ(r.value().pages[0].source_type, TextSourceType::Native);  // more text on PDFium's side
  // Indexes 3 and 4 are pages 4 and 5, beyond PDFium's three. They come from the plain extractor
  // and keep their own page numbers, which shows that the lists are matched by page.
  for (std::size_t i : {3u, 4u}) {
    EXPECT_EQ(r.value().pages[i].source_type, TextSourceType::PdfExtract);
    EXPECT_EQ(r.value().pages[i].page, i + 1);
    EXPECT_EQ(r.value().pages[i].text, "Plain page " + std::to_string(i + 1) + " tells about graphene quantum dots.");
  }
}

}  // namespace
