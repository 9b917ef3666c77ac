// The renderer on the pinned PDFium library and PDFs made by reportlab.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "pdf_fixtures.h"
#include "pdf_writer.h"
#include "pdf_import/paths.h"
#include "pdf_import/render/pdfium.h"
#include "utils/pdf.h"

namespace {

namespace fs = std::filesystem;
using pdf_import::layout::FigureBBox;
using pdf_import::render::pdfium::PdfiumPageRenderer;
using pdf_import::text::PdfPageTextDetail;
using testing_support::TempDir;

// Gives each test its own renderer on the library that the lookup finds with PDFIUM_LIB_DIR unset,
// and puts the variable back afterwards. A skip or a failed assertion in SetUp keeps the test body
// from running, so the tests use renderer_ without a null check.
class RealPdfium : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string before the unset below, because the pointer from getenv may not outlive
    // a change to the environment.
    if (const char* v = std::getenv("PDFIUM_LIB_DIR")) saved_ = v;
    ::unsetenv("PDFIUM_LIB_DIR");
    // TearDown still runs after a skip: renderer_ is then null, which reset() accepts, and the
    // saved variable is restored.
    if (!pdf_import::paths::resolve_pdfium_lib()) GTEST_SKIP() << "the PDFium library is missing (scripts/setup places it)";
    auto r = PdfiumPageRenderer::try_new();
    ASSERT_TRUE(r.ok()) << r.error();
    renderer_ = std::move(r).value();
  }
  void TearDown() override {
    // Gives PDFium up before the next test asks for a renderer; a second one would wait for as
    // long as this one lives.
    renderer_.reset();
    if (saved_) ::setenv("PDFIUM_LIB_DIR", saved_->c_str(), 1);
  }

  std::unique_ptr<PdfiumPageRenderer> renderer_;
  // Empty when the variable was not set, in which case TearDown leaves it unset. A variable set to
  // an empty text is kept and restored as such.
  std::optional<std::string> saved_;
};

// Splits on runs of whitespace, so line and paragraph breaks make no difference to a comparison.
// Punctuation stays on its word: "dog." and "dog" differ.
std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> w;
  std::istringstream in(text);
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

// 2 × (words common in order) / (words of both).
double word_agreement(const std::string& a, const std::string& b) {
  auto x = words_of(a), y = words_of(b);
  // Two empty texts would divide 0 by 0 below. If just one is empty, no word matches and the
  // result is 0.
  if (x.empty() && y.empty()) return 1.0;
  // Two rows of the longest-common-subsequence table are enough, as a row depends on the one
  // before it. Column 0 is never written and stays 0. For "a b c" and "a c" the last cell is 2,
  // giving 2 × 2 / 5 = 0.8.
  std::vector<std::size_t> prev(y.size() + 1, 0), cur(y.size() + 1, 0);
  for (std::size_t i = 1; i <= x.size(); ++i) {
    for (std::size_t j = 1; j <= y.size(); ++j)
      cur[j] = x[i - 1] == y[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], cur[j - 1]);
    // The finished row becomes prev, which is why the result is read from prev and not from cur
    // after the loop.
    std::swap(prev, cur);
  }
  return 2.0 * static_cast<double>(prev[y.size()]) / static_cast<double>(x.size() + y.size());
}

TEST_F(RealPdfium, PageRecordsOfStandardFonts) {
  REQUIRE_PDF_FIXTURES(dir);
  const std::string path = (dir / "standard_fonts.pdf").string();
  EXPECT_EQ(renderer_->page_count(path).value(), 2u);
  auto pages = renderer_->extract_all_page_text_details(path);
  ASSERT_TRUE(pages.ok()) << pages.error();
  ASSERT_EQ(pages.value().size(), 2u);
  const PdfPageTextDetail& p = pages.value()[0];
  EXPECT_EQ(p.page, 1u);
  EXPECT_EQ(p.width, 612.0f);
  EXPECT_EQ(p.height, 792.0f);
  EXPECT_EQ(p.text,
            "Standard Fonts Page\n\nThe quick brown fox jumps over the lazy dog.\n\n"
            "Courier text: x = 42; caf\u00e9 na\u00efve\n\nSecond line in Helvetica with \u201cquotes\u201d and \u2014 dash");
  ASSERT_FALSE(p.blocks.empty());
  const auto& title = p.blocks[0].lines[0];
  EXPECT_EQ(title.font_name, "Helvetica-Bold");
  ASSERT_TRUE(title.font_size);
  EXPECT_NEAR(*title.font_size, 16.0f, 0.01f);
  ASSERT_TRUE(title.bbox);
  // Boxes are in fractions of the page: a left margin of 72 points on a 612-point page is about
  // 0.118.
  EXPECT_NEAR(title.bbox->x, 72.0 / 612, 0.01);
  EXPECT_FALSE(p.glyphs.empty());
  EXPECT_EQ(pages.value()[1].text, "Page two text");
}

TEST_F(RealPdfium, AccentsSetApartJoinTheirLetters) {
  REQUIRE_PDF_FIXTURES(dir);
  auto pages = renderer_->extract_all_page_text_details((dir / "accents.pdf").string());
  ASSERT_TRUE(pages.ok()) << pages.error();
  EXPECT_EQ(pages.value()[0].text,
            "The Universit\u00e4t Z\u00fcrich and the \u00c9cole normale studied na\u00efve models of the "
            "\u00c5ngstr\u00f6m unit in Fran\u00e7ais with Se\u00f1or Garc\u00eda, Cr\u00e8me br\u00fbl\u00e9e, "
            "K\u00f6ln, Dvo\u0159\u00e1k, s\u00fbr, \u00eele and \u00d6l. The sign \u00a8 alone stays.");
}

TEST_F(RealPdfium, TexBitmapFontsAreReadInTheirTexEncoding) {
  // Bitmap fonts as pdfTeX embeds them: PDFium gives their codes, which are
  // read in the TeX encoding each font's codes point to.
  TempDir dir;
  // The words hold raw font codes. Their literals are split after a hex escape because the escape
  // would otherwise swallow following letters that are hex digits, such as the c of "cient".
  struct Row {
    std::vector<std::string> words;
    const char* text;
  } rows[] = {
      {{"e\x1E" "cient", "di\x1B" "erent", "Wei\xFF"}, "efficient different Wei\u00df"},  // T1
      {{"signi\x0C" "cant"}, "significant"},                                             // OT1
      {{"25\xB0" "C"}, "25\u00b0C"},  // no small letters: the codes read as Latin-1
  };
  for (const Row& r : rows) {
    std::string codes;
    // Fills codes as well as returning the content, so it has to run before the PDF is put
    // together from both.
    const std::string content = testing_support::half_em_words(r.words, &codes);
    const fs::path path = dir.path() / "tex.pdf";
    testing_support::write_file(path, testing_support::type3_numbered_font_pdf(content, codes));
    auto pages = renderer_->extract_all_page_text_details(path.string());
    ASSERT_TRUE(pages.ok()) << pages.error();
    EXPECT_EQ(pages.value()[0].text, r.text);
  }
}

TEST_F(RealPdfium, TwoColumnsReadLeftFirst) {
  REQUIRE_PDF_FIXTURES(dir);
  auto pages = renderer_->extract_all_page_text_details((dir / "two_columns.pdf").string());
  ASSERT_TRUE(pages.ok()) << pages.error();
  const std::string& t = pages.value()[0].text;
  EXPECT_EQ(t.rfind("A Title Across Both Columns", 0), 0u);
  // Compares a late left line with the first right one: reading straight across the rows would
  // meet right0 long before left19.
  EXPECT_LT(t.find("left19 alpha beta gamma"), t.find("right0 delta epsilon zeta"));
}

TEST_F(RealPdfium, RotatedText) {
  REQUIRE_PDF_FIXTURES(dir);
  const std::string path = (dir / "rotated.pdf").string();
  auto pages = renderer_->extract_all_page_text_details(path);
  ASSERT_TRUE(pages.ok()) << pages.error();
  EXPECT_EQ(pages.value()[0].text, "Upright heading");
  // The region characters keep the sideways words.
  auto chars = renderer_->collect_chars_in_bbox(path, 1, FigureBBox{std::nullopt, 0, 0, 1, 1});
  ASSERT_TRUE(chars.ok()) << chars.error();
  std::string all;
  // Characters beyond ASCII become '?', which keeps the narrowing to char harmless for the search
  // below.
  for (const auto& c : chars.value()) all += static_cast<char>(c.ch < 128 ? c.ch : '?');
  EXPECT_NE(all.find("Rotated"), std::string::npos) << all;

  // A page of sideways text only: its glyph record is empty, PDFium's whole
  // text of the page takes its place.
  auto only = renderer_->extract_all_page_text_details((dir / "rotated_only.pdf").string());
  ASSERT_TRUE(only.ok()) << only.error();
  EXPECT_EQ(only.value()[0].text, "Rotated sideways words only");
  EXPECT_EQ(only.value()[0].width, 612.0f);
}

TEST_F(RealPdfium, Render) {
  REQUIRE_PDF_FIXTURES(dir);
  auto bm = renderer_->render_page((dir / "standard_fonts.pdf").string(), 1, 1400);
  ASSERT_TRUE(bm.ok()) << bm.error();
  EXPECT_EQ(bm.value().width, 1400u);
  // 1400 × 792 / 612 is 1811.8, rounded to 1812.
  EXPECT_EQ(bm.value().height, 1812u);
  const auto& px = bm.value().rgba;
  ASSERT_EQ(px.size(), 1400u * 1812u * 4u);
  std::size_t dark = 0, opaque = 0;
  for (std::size_t i = 0; i < px.size(); i += 4) {
    if (px[i] < 128 && px[i + 1] < 128 && px[i + 2] < 128) ++dark;
    if (px[i + 3] == 255) ++opaque;
  }
  // Every pixel must be opaque, the background included.
  EXPECT_EQ(opaque, px.size() / 4);
  EXPECT_GT(dark, 1000u);                   // the text
  EXPECT_EQ(px[0], 255);                    // white margins
  // The document has two pages. Only the start of the message is compared.
  EXPECT_EQ(renderer_->render_page((dir / "standard_fonts.pdf").string(), 3, 1400).error().rfind("pdfium page 3: ", 0), 0u);
}

TEST_F(RealPdfium, DocumentsThatCannotBeRead) {
  REQUIRE_PDF_FIXTURES(dir);
  EXPECT_EQ(renderer_->page_count((dir / "locked.pdf").string()).error(),
            "pdfium load: password required or incorrect password");
  TempDir tmp;
  testing_support::write_file(tmp / "junk.pdf", "this is no PDF at all");
  EXPECT_EQ(renderer_->extract_all_page_text_details((tmp / "junk.pdf").string()).error(),
            "pdfium load: file not in PDF format or corrupted");
}

TEST_F(RealPdfium, CorpusAgreesWithThePlainExtractor) {
  TempDir corpus;
  auto made = testing_support::run_command(std::string(testing_support::kPython) + " " +
                                           testing_support::sh_quote(std::string(VORELLE_SCRIPTS_DIR) + "/gen_pdf_fixtures.py") +
                                           " corpus " + testing_support::sh_quote(corpus.path().string()) + " 16");
  VORELLE_END_WITHOUT_FIXTURES(made.status != 0,
                               testing_support::python_generator_failure(made, "the corpus generator", "reportlab"));

  // Odd papers have one column, even ones two.
  std::size_t single_pages = 0, double_pages = 0;
  // Papers are numbered from 1 without gaps; the first missing number ends the loop.
  for (int index = 1; fs::exists(corpus / ("paper_00" + std::to_string(index) + ".pdf")); ++index) {
    const std::string path = (corpus / ("paper_00" + std::to_string(index) + ".pdf")).string();
    auto pdfium = renderer_->extract_all_page_text_details(path);
    auto plain = utils::pdf::extract_text_by_pages(path);
    ASSERT_TRUE(pdfium.ok()) << pdfium.error();
    ASSERT_TRUE(plain.ok()) << plain.error();
    // Equal page counts let one index serve both results below.
    ASSERT_EQ(pdfium.value().size(), plain.value().size());
    for (std::size_t p = 0; p < plain.value().size(); ++p) {
      const PdfPageTextDetail& page = pdfium.value()[p];
      if (index % 2 == 1) {
        ++single_pages;
        // With 100 words on each side, at least 95 must match in order: 2 × 95 / 200 = 0.95.
        EXPECT_GE(word_agreement(page.text, plain.value()[p]), 0.95) << path << " page " << p + 1;
        continue;
      }
      ++double_pages;
      // Reading order: once a block of the right column comes, no left one follows.
      bool right_seen = false;
      for (const auto& b : page.blocks) {
        ASSERT_TRUE(b.bbox);
        // A block belongs to the column its centre lies in: x 0.52 with width 0.4 has its centre
        // at 0.72, on the right.
        const bool right = b.bbox->x + b.bbox->width / 2 >= 0.5;
        EXPECT_FALSE(right_seen && !right) << path << " page " << p + 1 << ": " << b.normalized_text.substr(0, 60);
        right_seen = right_seen || right;
      }
      EXPECT_GE(word_agreement(page.text, plain.value()[p]), 0.95) << path << " page " << p + 1;
    }
  }
  // Without these minimums, a corpus with no papers would pass, since the loop would check
  // nothing.
  EXPECT_GE(single_pages, 4u);
  EXPECT_GE(double_pages, 4u);
}

}  // namespace
