// The renderer against the test PDFium library, which serves described pages
// and counts what the renderer asks of it.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "pdf_import/fake_pdfium_fixture.h"
#include "pdf_import/render/pdfium.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "test_support.h"
#include "utils/pdf.h"

namespace {

using fake_pdfium_test::eventually;
using fake_pdfium_test::FakePdfium;

namespace fs = std::filesystem;
using pdf_import::layout::FigureBBox;
using pdf_import::render::pdfium::CharBox;
using pdf_import::render::pdfium::PdfiumPageRenderer;
using testing_support::TempDir;
using testing_support::write_file;
using namespace std::chrono_literals;


// Thirty letters on a line of their own keep the page's score well above the
// threshold under which plain text would replace the glyphs.
std::string filler_line() {
  std::string s;
  for (int i = 0; i < 30; ++i) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%x", 'a' + i % 26);
    s += "c " + std::string(hex) + " " + std::to_string(72 + 7 * i) + " 500 " + std::to_string(78 + 7 * i) + " 510\n";
  }
  return s;
}

void platform_append(std::string& out, char32_t c) { platform::text::append_utf8(out, c); }

std::string chars_of(const std::vector<pdf_import::text::PdfGlyph>& glyphs) {
  std::string out;
  for (const auto& g : glyphs) platform_append(out, g.character);
  return out;
}

TEST_F(FakePdfium, CharacterFilters) {
  const std::string d = "page 612 792\n" + filler_line() +
                        "c 41 72 700 80 712 font=Helvetica size=12\n"  // A
                        "c 2 90 700 95 712 hyphen=1\n"                 // a control PDFium marks as a line-end hyphen
                        "c 7 100 700 105 712\n"                        // control
                        "c 7f 100 700 105 712\n"
                        "c 9f 100 700 105 712\n"
                        "c d800 100 700 105 712\n"                     // a surrogate
                        "c 110000 100 700 105 712\n"                   // beyond Unicode
                        "c 20 110 700 115 712\n"                       // a space
                        "c a0 116 700 120 712\n"                       // no-break space: not a control
                        "c 42 120 700 125 712 angle=1.5707964\n"       // B at 90°
                        "c 43 130 700 135 712 angle=3.1415927\n"       // C at 180°
                        "c 44 140 700 145 712 angle=0.0698132\n"       // D at 4°
                        "c 45 150 700 155 712 angle=0.1047198\n"       // E at 6°
                        "c 46 160 700 165 712 angle=-1\n"              // F: the angle could not be read
                        "c 47 170 700 175 712 nobox\n"                 // G: no box
                        "c 48 188 712 180 700 font=Times size=10 d=2\n"  // H: box given right-to-left, top-down
                        "c 49 190 700 195 712 nomatrix\n"              // I: no matrix
                        "c 4a 200 700 205 712 fonthex=ff00\n";         // J: a name that is not UTF-8
  auto r = renderer();
  ASSERT_TRUE(r);
  const std::string path = doc(d);

  auto pages = r->extract_all_page_text_details(path);
  ASSERT_TRUE(pages.ok()) << pages.error();
  ASSERT_EQ(pages.value().size(), 1u);
  const auto& glyphs = pages.value()[0].glyphs;
  std::string filler;
  for (int i = 0; i < 30; ++i) filler += static_cast<char>('a' + i % 26);
  EXPECT_EQ(chars_of(glyphs), filler + "A- \u00a0CDHIJ");

  auto region = r->collect_chars_in_bbox(path, 1, FigureBBox{std::nullopt, -1, -1, 3, 3});
  ASSERT_TRUE(region.ok()) << region.error();
  std::string region_chars;
  for (const CharBox& c : region.value()) platform_append(region_chars, c.ch);
  EXPECT_EQ(region_chars, filler + "A \u00a0BCDEFHIJ");

  // Geometry, fonts and sizes of the region characters.
  const CharBox* a = nullptr;
  const CharBox* h = nullptr;
  const CharBox* i_box = nullptr;
  const CharBox* j = nullptr;
  for (const CharBox& c : region.value()) {
    if (c.ch == U'A') a = &c;
    if (c.ch == U'H') h = &c;
    if (c.ch == U'I') i_box = &c;
    if (c.ch == U'J') j = &c;
  }
  ASSERT_TRUE(a && h && i_box && j);
  EXPECT_DOUBLE_EQ(a->x0, 72.0 / 612);
  EXPECT_DOUBLE_EQ(a->x1, 80.0 / 612);
  EXPECT_DOUBLE_EQ(a->y0, (792.0 - 712) / 792);
  EXPECT_DOUBLE_EQ(a->y1, (792.0 - 700) / 792);
  EXPECT_DOUBLE_EQ(a->cx, (a->x0 + a->x1) / 2);
  EXPECT_DOUBLE_EQ(a->h, a->y1 - a->y0);
  EXPECT_EQ(a->font_name, "Helvetica");
  EXPECT_EQ(a->font_size, 12.0f);
  EXPECT_EQ(a->char_index, 30u);
  EXPECT_DOUBLE_EQ(h->x0, 180.0 / 612);
  EXPECT_LE(h->y0, h->y1);
  EXPECT_EQ(h->font_size, 20.0f);  // size times the matrix's vertical scale
  EXPECT_EQ(i_box->font_size, 0.0f);
  EXPECT_EQ(j->font_name, "");

  // The same on the page glyphs: sizes above 0 and names only when present.
  for (const auto& g : glyphs) {
    if (g.character == U'H') EXPECT_EQ(g.font_size, 20.0f);
    if (g.character == U'I') EXPECT_EQ(g.font_size, std::nullopt);
    if (g.character == U'J') EXPECT_EQ(g.font_name, std::nullopt);
    if (g.character == U'A') EXPECT_EQ(g.font_name, "Helvetica");
  }
  expect_all_closed();
}

TEST_F(FakePdfium, CodesOfTexBitmapFontsAreReadInTheirEncoding) {
  // PDFium gives the codes of fonts it has no characters for. Font 1 draws
  // text with T1's fi ligature (code 28) and its ß (code 255); font 2 has no
  // small letters and keeps its degree sign, its control code dropped.
  const std::string d = "page 612 792\n" + filler_line() +
                        "c 1c 100 700 110 712 fontobj=1\n"
                        "c 78 110 700 115 712 fontobj=1\n"
                        "c ff 115 700 120 712 fontobj=1\n"
                        "c 32 140 700 145 712 fontobj=2\n"
                        "c b0 145 700 150 712 fontobj=2\n"
                        "c 1b 150 700 155 712 fontobj=2\n";
  auto r = renderer();
  ASSERT_TRUE(r);
  const std::string path = doc(d);
  auto pages = r->extract_all_page_text_details(path);
  ASSERT_TRUE(pages.ok()) << pages.error();
  std::string filler;
  for (int i = 0; i < 30; ++i) filler += static_cast<char>('a' + i % 26);
  EXPECT_EQ(chars_of(pages.value()[0].glyphs), filler + "fix\u00df2\u00b0");

  // The ligature's box is shared by its letters.
  auto region = r->collect_chars_in_bbox(path, 1, FigureBBox{std::nullopt, -1, -1, 3, 3});
  ASSERT_TRUE(region.ok()) << region.error();
  ASSERT_GE(region.value().size(), 32u);
  const CharBox& f = region.value()[30];
  const CharBox& i = region.value()[31];
  EXPECT_EQ(f.ch, U'f');
  EXPECT_EQ(i.ch, U'i');
  EXPECT_DOUBLE_EQ(f.x0, 100.0 / 612);
  EXPECT_DOUBLE_EQ(i.x0, f.x1);
  EXPECT_DOUBLE_EQ(i.x1, 110.0 / 612);
  EXPECT_EQ(f.char_index, i.char_index);
  expect_all_closed();
}

TEST_F(FakePdfium, AccentsSetApartJoinTheirLetters) {
  // "na¨ıve" as TeX sets it (the accent before a dotless i it lies over), an
  // acute raised over "E" that PDFium puts at the end of the line, and a
  // diaeresis over no letter.
  const std::string d = "page 612 792\n" + filler_line() +
                        "c 6e 100 700 105 710\n"
                        "c 61 105 700 110 710\n"
                        "c a8 110 700 113 710\n"  // over the ı
                        "c 131 110 700 113 710\n"
                        "c 76 113 700 118 710\n"
                        "c 65 118 700 123 710\n"
                        "c 45 130 700 136 710\n"
                        "c 63 136 700 140 710\n"
                        "c 20 140 700 140 710\n"
                        "c a8 150 700 153 710\n"  // over nothing
                        "c b4 131 702 135 712\n";  // raised over the E
  auto r = renderer();
  ASSERT_TRUE(r);
  auto pages = r->extract_all_page_text_details(doc(d));
  ASSERT_TRUE(pages.ok()) << pages.error();
  std::string filler;
  for (int i = 0; i < 30; ++i) filler += static_cast<char>('a' + i % 26);
  EXPECT_EQ(chars_of(pages.value()[0].glyphs), filler + "na\u00efve\u00c9c \u00a8");
  expect_all_closed();
}

TEST_F(FakePdfium, GlyphSizesAreNeverBelowZeroOrUnknown) {
  // K's box has a left edge that is not a number.
  const std::string d = "page 612 792\n" + filler_line() + "c 4b nan 700 90 712\n";
  auto r = renderer();
  ASSERT_TRUE(r);
  auto pages = r->extract_all_page_text_details(doc(d));
  ASSERT_TRUE(pages.ok()) << pages.error();
  const auto& glyphs = pages.value()[0].glyphs;
  ASSERT_EQ(glyphs.back().character, U'K');
  EXPECT_EQ(glyphs.back().width, 0.0);
  EXPECT_DOUBLE_EQ(glyphs.back().height, 12.0 / 792);
}

TEST_F(FakePdfium, PoorGlyphPagesTakeThePlainText) {
  // Ten private-use glyphs score 0: PDFium's whole-page text replaces them
  // when it has more than 7 visible characters.
  std::string poor = "page 612 792\n";
  for (int i = 0; i < 10; ++i) poor += "c e00" + std::to_string(i) + " " + std::to_string(72 + 8 * i) + " 700 78 712\n";
  auto r = renderer();
  ASSERT_TRUE(r);

  auto replaced = r->extract_all_page_text_details(doc(poor + "bounded Readable plain text\n"));
  ASSERT_TRUE(replaced.ok()) << replaced.error();
  const auto& p = replaced.value()[0];
  EXPECT_EQ(p.text, "Readable plain text");
  EXPECT_EQ(p.source_type, pdf_import::text::TextSourceType::Native);
  EXPECT_EQ(p.width, 612.0f);
  EXPECT_EQ(p.height, 792.0f);
  EXPECT_TRUE(p.glyphs.empty());
  FakePdfiumStats s = stats();
  EXPECT_EQ(s.bounded_left, 0.0);
  EXPECT_EQ(s.bounded_top, 792.0);
  EXPECT_EQ(s.bounded_right, 612.0);
  EXPECT_EQ(s.bounded_bottom, 0.0);

  auto kept = r->extract_all_page_text_details(doc(poor + "bounded a b c d e f g\n"));
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept.value()[0].glyphs.size(), 10u);
  EXPECT_LT(kept.value()[0].quality_score, 0.25f);

  // A page that scores well never asks for the whole-page text.
  reset_();
  auto good = r->extract_all_page_text_details(doc("page 612 792\n" + filler_line()));
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(stats().bounded_calls, 0);
}

TEST_F(FakePdfium, PoorPageAmongOthersTakesItsOwnPlainTextAndSize) {
  // Page 2 scores poorly while page 3 is already being read: its plain text
  // and size are its own, and the pages keep their order.
  std::string poor;
  for (int i = 0; i < 10; ++i) poor += "c e00" + std::to_string(i) + " " + std::to_string(72 + 8 * i) + " 700 78 712\n";
  const std::string d = "page 612 792\n" + filler_line() + "bounded first\n" +  //
                        "page 595 842\n" + poor + "bounded Second page plain text\n" +
                        "page 400 600\nc 5a 72 500 78 510\n" + filler_line() + "bounded third\n";
  auto r = renderer();
  ASSERT_TRUE(r);
  auto pages = r->extract_all_page_text_details(doc(d));
  ASSERT_TRUE(pages.ok()) << pages.error();
  ASSERT_EQ(pages.value().size(), 3u);
  const auto& p = pages.value();
  EXPECT_EQ(p[0].page, 1u);
  EXPECT_EQ(p[1].page, 2u);
  EXPECT_EQ(p[2].page, 3u);
  EXPECT_EQ(p[1].text, "Second page plain text");
  EXPECT_EQ(p[1].width, 595.0f);
  EXPECT_EQ(p[1].height, 842.0f);
  EXPECT_EQ(p[2].width, 400.0f);
  EXPECT_EQ(chars_of(p[2].glyphs).substr(0, 2), "Za");
  // Only page 2 is asked for its plain text (its length, then the text).
  FakePdfiumStats s = stats();
  EXPECT_EQ(s.bounded_calls, 2);
  EXPECT_EQ(s.bounded_right, 595.0);
  EXPECT_EQ(s.bounded_top, 842.0);
  expect_all_closed();
}

TEST_F(FakePdfium, LineEndHyphenIsAskedOnlyOnTheFullPagePath) {
  const std::string path = doc("page 612 792\n" + filler_line() + "c ad 300 700 305 712 hyphen=1\n");
  auto r = renderer();
  ASSERT_TRUE(r);
  auto pages = r->extract_all_page_text_details(path);
  ASSERT_TRUE(pages.ok());
  EXPECT_EQ(pages.value()[0].glyphs.back().character, U'-');
  EXPECT_GT(stats().is_hyphen_calls, 0);
  EXPECT_GT(stats().angle_calls, 0);

  reset_();
  auto region = r->collect_chars_in_bbox(path, 1, FigureBBox{std::nullopt, 0, 0, 1, 1});
  ASSERT_TRUE(region.ok());
  EXPECT_EQ(region.value().back().ch, U'\u00ad');  // what PDFium reports
  EXPECT_EQ(stats().is_hyphen_calls, 0);
  EXPECT_EQ(stats().angle_calls, 0);
}

TEST_F(FakePdfium, RenderSizes) {
  struct Case {
    const char* page;
    uint32_t asked;
    uint32_t width, height;
  };
  const Case cases[] = {
      {"page 612 792", 1400, 1400, 1812},
      {"page 612 792", 100, 400, 518},
      {"page 612 792", 400, 400, 518},
      {"page 792 612", 1400, 1400, 1082},
  };
  auto r = renderer();
  ASSERT_TRUE(r);
  for (const Case& c : cases) {
    auto bm = r->render_page(doc(std::string(c.page) + "\n"), 1, c.asked);
    ASSERT_TRUE(bm.ok()) << bm.error();
    EXPECT_EQ(bm.value().width, c.width) << c.page << " at " << c.asked;
    EXPECT_EQ(bm.value().height, c.height) << c.page << " at " << c.asked;
    EXPECT_EQ(bm.value().page, 1u);
    EXPECT_EQ(bm.value().rgba.size(), std::size_t{c.width} * c.height * 4);
  }
  expect_all_closed();
}

TEST_F(FakePdfium, RenderPixels) {
  auto r = renderer();
  ASSERT_TRUE(r);
  // One character box in the middle of a letter page.
  auto bm = r->render_page(doc("page 612 792\nc 41 306 396 316 406\n"), 1, 1400);
  ASSERT_TRUE(bm.ok()) << bm.error();
  const auto& px = bm.value().rgba;
  auto at = [&](uint32_t x, uint32_t y) {
    const std::size_t i = (std::size_t{y} * bm.value().width + x) * 4;
    return std::vector<int>{px[i], px[i + 1], px[i + 2], px[i + 3]};
  };
  EXPECT_EQ(at(10, 10), (std::vector<int>{255, 255, 255, 255}));      // white under the page
  EXPECT_EQ(at(1399, 1811), (std::vector<int>{255, 255, 255, 255}));
  EXPECT_EQ(at(710, 895), (std::vector<int>{255, 0, 0, 255}));        // red, in RGBA order
  // Rows were copied by the bitmap's stride: none of its padding came along.
  EXPECT_EQ(std::count(px.begin(), px.end(), 0xAB), 0);
  FakePdfiumStats s = stats();
  EXPECT_EQ(s.fill_before_render, 1);
  EXPECT_EQ(s.fill_color, 0xFFFFFFFFul);
  EXPECT_EQ(s.render_flags, 0x01 | 0x10);
  EXPECT_EQ(s.ffl_draws, 0);
  EXPECT_EQ(s.form_inits, 0);
}

TEST_F(FakePdfium, RenderDrawsFormFields) {
  auto r = renderer();
  ASSERT_TRUE(r);
  auto bm = r->render_page(doc("form\npage 612 792\n"), 1, 500);
  ASSERT_TRUE(bm.ok()) << bm.error();
  FakePdfiumStats s = stats();
  EXPECT_EQ(s.form_inits, 1);
  EXPECT_EQ(s.ffl_draws, 1);
  EXPECT_EQ(s.ffl_flags, 0x01 | 0x10);
  EXPECT_EQ(s.form_page_loads, 1);
  expect_all_closed();
}

TEST_F(FakePdfium, RenderRefusals) {
  struct Case {
    std::string description;
    uint32_t page, width;
    std::string error;
  };
  const std::vector<Case> cases = {
      // 3 × 14400 pt at 400 px would be 400 × 1920000 pixels, about 3 GB.
      {"page 3 14400\n", 1, 400, "pdfium render page 1: bitmap too large"},
      {"page 0 792\n", 1, 1400, "pdfium render page 1: bitmap too large"},
      {"page 612 0\n", 1, 1400, "pdfium render page 1: the page has no height"},
      {"page 612 792\n", 0, 1400, "page_num is 1-based"},
      {"page 612 792\n", 2, 1400, "pdfium page 2: no such page (page count 1)"},
      {"page 612 792 fail-page\n", 1, 1400, "pdfium page 1: page not found or content error"},
      {"fail-load\npage 612 792\n", 1, 1400, "pdfium load: file not in PDF format or corrupted"},
  };
  auto r = renderer();
  ASSERT_TRUE(r);
  for (const Case& c : cases) {
    auto bm = r->render_page(doc(c.description), c.page, c.width);
    ASSERT_FALSE(bm.ok()) << c.description;
    EXPECT_EQ(bm.error(), c.error);
  }
  // Just over 256 MiB: 8192 × 8193 pixels.
  EXPECT_EQ(r->render_page(doc("page 1000 1000.1\n"), 1, 8192).error(), "pdfium render page 1: bitmap too large");
  EXPECT_EQ(stats().bitmaps_created, 0);
  expect_all_closed();
}

TEST_F(FakePdfium, ReadErrors) {
  auto r = renderer();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->extract_all_page_text_details((tmp_ / "missing.pdf").string()).error(),
            "pdfium load: No such file or directory (os error 2)");
  EXPECT_EQ(r->page_count(doc("fail-load\n")).error(), "pdfium load: file not in PDF format or corrupted");
  EXPECT_EQ(r->extract_all_page_text_details(doc("page 612 792\npage 612 792 fail-page\n")).error(),
            "pdfium page 2: page not found or content error");
  EXPECT_EQ(r->extract_all_page_text_details(doc("page 612 792 fail-text\n")).error(),
            "pdfium text 1: the text page could not be loaded");
  EXPECT_EQ(r->collect_chars_in_bbox(doc("page 612 792 fail-text\n"), 1, FigureBBox{}).error(),
            "pdfium page text 1: the text page could not be loaded");
  EXPECT_EQ(r->collect_chars_in_bbox(doc("page 612 792\n"), 0, FigureBBox{}).error(), "page_num is 1-based");
  EXPECT_EQ(r->collect_chars_in_bbox(doc("page 612 792\n"), 9, FigureBBox{}).error(),
            "pdfium page 9: no such page (page count 1)");

  EXPECT_EQ(r->page_count(doc("page 1 1\npage 1 1\npage 1 1\n")).value(), 3u);
  auto none = r->extract_all_page_text_details(doc("# no pages\n"));
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.value().empty());
  expect_all_closed();
}

TEST_F(FakePdfium, RegionCharactersOfOnePageAreReadOnce) {
  std::string d;
  for (int p = 1; p <= 4; ++p) d += "page 612 792\nc " + std::to_string(40 + p) + " 300 390 312 402\n";
  const std::string path = doc(d);
  const FigureBBox middle{std::string("table"), 0.45, 0.45, 0.1, 0.1};
  auto r = renderer();
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->collect_chars_in_bbox(path, 3, middle).ok());
  auto again = r->collect_chars_in_bbox(path, 3, middle);
  ASSERT_TRUE(again.ok());
  ASSERT_EQ(again.value().size(), 1u);
  EXPECT_EQ(again.value()[0].ch, U'C');
  EXPECT_EQ(stats().documents_loaded, 1);
  ASSERT_TRUE(r->collect_chars_in_bbox(path, 4, middle).ok());
  ASSERT_TRUE(r->collect_chars_in_bbox(path, 3, middle).ok());
  EXPECT_EQ(stats().documents_loaded, 3);

  // The same file named by another path text is read again.
  const std::string other = (fs::path(path).parent_path() / "." / fs::path(path).filename()).string();
  ASSERT_TRUE(r->collect_chars_in_bbox(other, 3, middle).ok());
  EXPECT_EQ(stats().documents_loaded, 4);
  expect_all_closed();
}

TEST_F(FakePdfium, RegionSelectionAndCacheFailures) {
  // The character's centre: x 0.5, y 0.5.
  const std::string path = doc("page 100 100\nc 58 49 49 51 51\npage 100 100 fail-text\npage 0 100\n");
  auto r = renderer();
  ASSERT_TRUE(r);
  auto count = [&](double x, double y, double w, double h) {
    auto c = r->collect_chars_in_bbox(path, 1, FigureBBox{std::nullopt, x, y, w, h});
    EXPECT_TRUE(c.ok());
    return c.ok() ? c.value().size() : 99;
  };
  EXPECT_EQ(count(0.505, 0.4, 0.2, 0.2), 1u);  // grown by 0.01 on the left
  EXPECT_EQ(count(0.3, 0.3, 0.195, 0.3), 1u);  // and on the right
  EXPECT_EQ(count(0.515, 0.4, 0.2, 0.2), 0u);
  EXPECT_EQ(count(0.4, 0.515, 0.2, 0.2), 0u);
  EXPECT_EQ(count(0.4, 0.3, 0.2, 0.185), 0u);
  EXPECT_EQ(stats().documents_loaded, 1);

  // A failure keeps the old entry.
  EXPECT_FALSE(r->collect_chars_in_bbox(path, 2, FigureBBox{}).ok());
  EXPECT_EQ(stats().documents_loaded, 2);
  EXPECT_EQ(count(0.4, 0.4, 0.2, 0.2), 1u);
  EXPECT_EQ(stats().documents_loaded, 2);

  // A page without width gives no characters, and that is cached too.
  auto empty = r->collect_chars_in_bbox(path, 3, FigureBBox{std::nullopt, 0, 0, 1, 1});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value().empty());
  ASSERT_TRUE(r->collect_chars_in_bbox(path, 3, FigureBBox{std::nullopt, 0, 0, 1, 1}).ok());
  EXPECT_EQ(stats().documents_loaded, 3);
  EXPECT_EQ(stats().text_pages_loaded, 1);
}

TEST_F(FakePdfium, EachRendererInitialisesAndShutsDownOnce) {
  for (int i = 0; i < 3; ++i) {
    auto r = renderer();
    ASSERT_TRUE(r);
    EXPECT_EQ(stats().init_calls, i + 1);
    EXPECT_EQ(stats().destroy_calls, i);
  }
  EXPECT_EQ(stats().destroy_calls, 3);
}

TEST_F(FakePdfium, LibraryThatCannotBeBound) {
  TempDir dir;
  write_file(dir / "libpdfium.so", "not a library");
  ::setenv("PDFIUM_LIB_DIR", dir.path().c_str(), 1);
  auto r = PdfiumPageRenderer::try_new();
  ASSERT_FALSE(r.ok());
  const std::string prefix = "bind pdfium " + (dir.path() / "libpdfium.so").string() + ": ";
  EXPECT_EQ(r.error().rfind(prefix, 0), 0u) << r.error();
  EXPECT_GT(r.error().size(), prefix.size());
  EXPECT_EQ(stats().init_calls, 0);
}

// ------------------------------------------------------------ a kept renderer

TEST_F(FakePdfium, AKeptRendererServesJobAfterJobUntilTheLibraryMoves) {
  using pdf_import::render::pdfium::keep_renderer_between_jobs;
  using pdf_import::render::pdfium::lease_renderer;
  keep_renderer_between_jobs(true);
  struct Off {
    ~Off() { keep_renderer_between_jobs(false); }
  } off;
  const std::string path = doc("page 100 100\nc 41 10 10 20 20\n");
  for (int job = 0; job < 3; ++job) {
    auto lease = lease_renderer();
    ASSERT_TRUE(lease.ok()) << lease.error();
    // Each job reads the file afresh: nothing of a page is kept between jobs.
    auto chars = lease.value()->collect_chars_in_bbox(path, 1, FigureBBox{std::nullopt, 0, 0, 1, 1});
    ASSERT_TRUE(chars.ok()) << chars.error();
    EXPECT_EQ(chars.value().size(), 1u);
  }
  EXPECT_EQ(stats().init_calls, 1);
  EXPECT_EQ(stats().destroy_calls, 0);
  EXPECT_EQ(stats().documents_loaded, 3);

  // The lookup now finds another copy of the library: the kept one goes.
  TempDir moved;
  fs::copy_file(fs::path(VORELLE_FAKE_PDFIUM_DIR) / "libpdfium.so", moved / "libpdfium.so");
  ::setenv("PDFIUM_LIB_DIR", moved.path().c_str(), 1);
  {
    auto lease = lease_renderer();
    ASSERT_TRUE(lease.ok()) << lease.error();
    EXPECT_EQ(lease.value()->library_path(), (moved / "libpdfium.so").string());
  }
  EXPECT_EQ(stats().destroy_calls, 1);
}

// ------------------------------------------------------------ the PDFium lock

TEST_F(FakePdfium, SecondRendererWaitsForTheFirst) {
  std::future<platform::Result<std::unique_ptr<PdfiumPageRenderer>>> second;
  auto first = renderer();  // dropped before `second` is waited for, however the test ends
  ASSERT_TRUE(first);
  second = std::async(std::launch::async, [] { return PdfiumPageRenderer::try_new(); });
  ASSERT_TRUE(eventually([] { return pdf_import::render::pdfium_lock::testing::waiting_requests() == 1; }));
  EXPECT_EQ(second.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(stats().init_calls, 1);
  first.reset();  // gives PDFium up
  auto r = second.get();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(stats().init_calls, 2);
  EXPECT_EQ(stats().destroy_calls, 1);
}

}  // namespace

namespace {

// A character of a 1000 × 1000 point page from its edges and centre in page fractions.
std::string frac_char(char32_t c, double x0, double x1, double cy, double h) {
  char line[160];
  std::snprintf(line, sizeof line, "c %x %g %g %g %g\n", static_cast<unsigned>(c), x0 * 1000, (1 - (cy + h / 2)) * 1000,
                x1 * 1000, (1 - (cy - h / 2)) * 1000);
  return line;
}

std::string frac_word(const std::string& w, double x, double cy) {
  std::string out;
  for (char c : w) {
    out += frac_char(static_cast<unsigned char>(c), x, x + 0.006, cy, 0.01);
    x += 0.007;
  }
  return out;
}

TEST_F(FakePdfium, TableAndFormulaRegionsReadOnePageOnce) {
  const std::string d = "page 1000 1000\n" + frac_word("Mass", 0.1, 0.2) + frac_word("12", 0.3, 0.2) +
                        frac_word("Speed", 0.1, 0.23) + frac_word("7", 0.303, 0.23) +
                        frac_char('x', 0.495, 0.505, 0.600, 0.012) + frac_char('2', 0.506, 0.512, 0.594, 0.008) +
                        "page 1000 1000\n";
  const std::string path = doc(d);
  auto r = renderer();
  ASSERT_TRUE(r);
  pdf_import::render::PageRenderer& as_trait = *r;
  auto grid = as_trait.extract_text_grid(path, 1, FigureBBox{"table", 0.05, 0.15, 0.5, 0.12});
  ASSERT_TRUE(grid.ok()) << grid.error();
  EXPECT_EQ(grid.value(), (std::vector<std::vector<std::string>>{{"Mass", "12"}, {"Speed", "7"}}));
  auto latex = as_trait.extract_math_latex(path, 1, FigureBBox{"formula", 0.45, 0.57, 0.1, 0.05});
  ASSERT_TRUE(latex.ok()) << latex.error();
  EXPECT_EQ(latex.value(), "x^{2}");
  EXPECT_EQ(stats().documents_loaded, 1);  // the second region reuses the page's characters

  auto empty = as_trait.extract_math_latex(path, 2, FigureBBox{"formula", 0, 0, 1, 1});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value(), "");
  auto zero = as_trait.extract_text_grid(path, 0, FigureBBox{"table", 0, 0, 1, 1});
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error(), "page_num is 1-based");
  auto beyond = as_trait.extract_math_latex(path, 9, FigureBBox{"formula", 0, 0, 1, 1});
  ASSERT_FALSE(beyond.ok());
  EXPECT_EQ(beyond.error().rfind("pdfium page 9: ", 0), 0u);
  r.reset();
  expect_all_closed();
}

}  // namespace
