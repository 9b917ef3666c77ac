/*
 * Checks that PDF text extraction gives one string per page, with lines parted by a newline and
 * blocks by an empty line, and that the object reader gets at dictionaries, arrays and streams.
 * Some tests read fixture files through pages_of; others build a one-page PDF in memory from a
 * content stream and a font dictionary, so positions and codes can be set exactly. The tables hold
 * the input, the expected text and a phrase printed when a row fails. In the built PDFs the
 * content stream is object 4, the font object 5 and extra objects start at 6, and hand-written
 * references such as "6 0 R" depend on that numbering.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include "pdf_fixtures.h"
#include "pdf_writer.h"
#include "platform/pdf_objects.h"
#include "platform/pdf_plain_text.h"
#include "platform/pdf_plain_text/fonts.h"

namespace {

using testing_support::read_file;
namespace ppt = platform::pdf_plain_text;
namespace po = platform::pdf_objects;

// A failed extraction is recorded as a non-fatal failure and gives an empty vector. Callers
// therefore assert the page count before they index, or compare the whole vector.
std::vector<std::string> pages_of(const std::filesystem::path& p) {
  auto r = ppt::extract_pages(read_file(p));
  // The error text is asked for only when there is one, because the streamed expression must not
  // call error() on a successful result.
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? r.value() : std::vector<std::string>{};
}

TEST(PdfPlainText, StandardFonts) {
  REQUIRE_PDF_FIXTURES(dir);
  auto pages = pages_of(dir / "standard_fonts.pdf");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0],
            "Standard Fonts Page\n\nThe quick brown fox jumps over the lazy dog.\nCourier text: x = 42; caf\u00e9 "
            "na\u00efve\nSecond line in Helvetica with \u201cquotes\u201d and \u2014 dash");
  EXPECT_EQ(pages[1], "Page two text");
}

TEST(PdfPlainText, TrueTypeFontWithToUnicode) {
  REQUIRE_PDF_FIXTURES(dir);
  // This fixture depends on a font that may not be installed where the fixtures are made, so its
  // absence skips the test instead of failing it.
  if (!std::filesystem::exists(dir / "truetype.pdf")) GTEST_SKIP() << "DejaVuSans.ttf is missing";
  auto pages = pages_of(dir / "truetype.pdf");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0],
            "TrueType \u00fcber na\u00efve \u03b1\u03b2\u03b3 \u2264 \u2248 text\nSecond line of embedded font");
}

TEST(PdfPlainText, Type0CidFontWithToUnicodeRangesAndWidths) {
  REQUIRE_PDF_FIXTURES(dir);
  auto pages = pages_of(dir / "type0_cid.pdf");
  ASSERT_EQ(pages.size(), 1u);
  // bfrange with a base string (A..F), a bfrange array (a CJK character and a
  // two-character ligature), bfchar for the space and another CJK character.
  EXPECT_EQ(pages[0], "ABC DE\n\u4e2d\u6587fl");
}

TEST(PdfPlainText, DifferencesEncodingAndGlyphNames) {
  REQUIRE_PDF_FIXTURES(dir);
  auto pages = pages_of(dir / "differences.pdf");
  ASSERT_EQ(pages.size(), 1u);
  // The ligature stays the single character U+FB01 here, since the glyph is named as a ligature;
  // it is not split into f and i.
  EXPECT_EQ(pages[0], "Hello !\n\ufb01nal caf\u00e9");
}

TEST(PdfPlainText, TwoColumnsReadOneAfterTheOther) {
  REQUIRE_PDF_FIXTURES(dir);
  auto pages = pages_of(dir / "two_columns.pdf");
  ASSERT_EQ(pages.size(), 1u);
  std::string expected = "A Title Across Both Columns\n\n";
  for (int i = 0; i < 20; ++i) expected += "left" + std::to_string(i) + " alpha beta gamma" + (i < 19 ? "\n" : "");
  expected += "\n\n";
  for (int i = 0; i < 20; ++i) expected += "right" + std::to_string(i) + " delta epsilon zeta" + (i < 19 ? "\n" : "");
  EXPECT_EQ(pages[0], expected);
}

TEST(PdfPlainText, RotatedTextIsReadAlongItsBaseline) {
  REQUIRE_PDF_FIXTURES(dir);
  auto pages = pages_of(dir / "rotated.pdf");
  ASSERT_EQ(pages.size(), 1u);
  // The rotated words form a block of their own, so an empty line parts them from the heading.
  EXPECT_EQ(pages[0], "Upright heading\n\nRotated sideways words");
}

TEST(PdfPlainText, FormXObjectsAndKerning) {
  REQUIRE_PDF_FIXTURES(dir);
  auto pages = pages_of(dir / "forms_kerning.pdf");
  ASSERT_EQ(pages.size(), 1u);
  // A small positive adjustment stays inside the word; a wide negative one
  // makes a word break.
  EXPECT_EQ(pages[0], "Kerned words\n\nInside the form");
}

TEST(PdfPlainText, NumberedGlyphNamesSeparateAccentsAndRedrawnText) {
  REQUIRE_PDF_FIXTURES(dir);
  struct Row {
    const char* file;
    const char* text;
    const char* shows;
  } rows[] = {
      {"type3_numbered.pdf",
       "Bitmap Fonts Made By TeX Name Each Glyph\nafter its decimal code, as in a97 for the letter a.\n\n"
       "Pack my box with five dozen liquor jugs,\nnamed by two hexadecimal digits after a letter.\n\n"
       "The five boxing wizards jump quickly;\nvexing quiz, then waltz back home.",
       "Type 3 glyphs named by number: decimal after a (two-digit codes too), hexadecimal after G, decimal after c"},
      {"accents.pdf",
       "The Universit\u00e4t Z\u00fcrich and the \u00c9cole normale\n"
       "studied na\u00efve models of the \u00c5ngstr\u00f6m unit\n"
       "in Fran\u00e7ais with Se\u00f1or Garc\u00eda, Cr\u00e8me br\u00fbl\u00e9e,\n"
       "K\u00f6ln, Dvo\u0159\u00e1k, s\u00fbr, \u00eele and \u00d6l.\n"
       "The sign \u00a8 alone stays.",
       "accents set before their letter, raised over capitals, a cedilla after its letter and marks over a "
       "dotless i are composed; an accent over no letter stays"},
      {"fake_bold.pdf",
       "Fake Bold Heading Drawn Twice\n\nEach line here is drawn twice, offset up and right,\n"
       "so it is, if it was, bold.\nEach glyph of this line is doubled in place.\n"
       "Committee will see all... illicit mill",
       "text drawn twice is read once; doubled letters and dots stay"},
  };
  // A wrong page count ends the test at that row, because pages[0] could not be read; a wrong text
  // is only noted and the next file is still tried.
  for (const Row& r : rows) {
    auto pages = pages_of(dir / r.file);
    ASSERT_EQ(pages.size(), 1u) << r.shows;
    EXPECT_EQ(pages[0], r.text) << r.shows;
  }
}

TEST(PdfPlainText, DamagedCrossReferenceAndEncryptedFiles) {
  REQUIRE_PDF_FIXTURES(dir);
  // Comparing whole vectors checks the page count and the text together, and the empty vector of a
  // failed extraction simply compares unequal.
  EXPECT_EQ(pages_of(dir / "damaged_xref.pdf"), std::vector<std::string>{"Damaged table still readable"});
  EXPECT_EQ(pages_of(dir / "encrypted.pdf"), std::vector<std::string>{"Secret readable text"});
}

TEST(PdfPlainText, NotAPdf) {
  auto r = ppt::extract_pages(std::string("hello"));
  EXPECT_FALSE(r.ok());
}

using testing_support::one_page_pdf;

// Each row is a content stream run with Helvetica as /F1. Sizes and offsets are chosen close to
// the extractor's limits, so a change to a threshold for words, blocks or redrawn text is likely
// to show up here.
TEST(PdfPlainText, TextOperatorsTable) {
  const std::string helv = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  struct Row {
    const char* content;
    const char* text;
    const char* shows;
  };
  // TJ numbers are thousandths of the font size and are subtracted from the position: at size 12,
  // -500 opens a gap of 6 points, a word break, and -2000 one of 24 points, a block break. The 3
  // points of Tc are a quarter of an em and already part two letters. In the scaled row, size 6 at
  // (36, 350) under a doubling matrix lands as size 12 at (72, 700).
  const Row rows[] = {
      {"BT /F1 12 Tf 72 700 Td (one) Tj T* (lost) Tj ET", "one lost", "T* without leading returns to the line start: a new word"},
      {"BT /F1 12 Tf 14 TL 72 700 Td (one) Tj T* (two) Tj ET", "one\ntwo", "T* moves down by the leading"},
      {"BT /F1 12 Tf 72 700 Td 0 -14 TD (a) Tj T* (b) Tj ET", "a\nb", "TD sets the leading"},
      {"BT /F1 12 Tf 14 TL 72 700 Td (x) Tj (y) ' ET", "x\ny", "' moves to the next line"},
      {"BT /F1 12 Tf 14 TL 72 700 Td (x) Tj 5 1 (y) \" ET", "x\ny", "\" sets spacing and moves on"},
      {"BT /F1 12 Tf 72 700 Td [(a) -500 (b)] TJ ET", "a b", "a gap of half an em makes a word break"},
      {"BT /F1 12 Tf 72 700 Td [(a) -2000 (b)] TJ ET", "a\n\nb", "a gap of two ems parts blocks, as a gutter does"},
      {"BT /F1 12 Tf 72 700 Td 3 Tc (ab) Tj ET", "a b", "character spacing wide enough breaks words"},
      {"BT /F1 12 Tf 1 0 0 1 100 700 Tm (right) Tj 1 0 0 1 72 700 Tm (left) Tj ET", "left right",
       "words are ordered by position on a line"},
      {"q 2 0 0 2 0 0 cm BT /F1 6 Tf 36 350 Td (scaled) Tj ET Q", "scaled", "the CTM scales the text"},
      {"BT /F1 12 Tf 72 700 Td (a\\(b\\)\\101\\\nc) Tj ET", "a(b)Ac", "string escapes and line continuation"},
      {"BT /F1 12 Tf 72 700 Td <48 69> Tj ET", "Hi", "hex strings with spaces"},
      {"BI /W 2 /H 1 /BPC 8 /CS /G ID \x01\x02 EI BT /F1 12 Tf 72 700 Td (after) Tj ET", "after",
       "inline images are skipped"},
      {"BT /F1 12 Tf 72 700 Td (x) Tj ET BT /F2 12 Tf (none) Tj ET", "x", "an unknown font draws nothing"},
      {"BT /F1 10 Tf 72 700 Td (ab) Tj ET BT /F1 10 Tf 72.9 701.9 Td (ab) Tj ET", "ab",
       "text drawn again within a tenth of the size along and a fifth across is read once"},
      {"BT /F1 10 Tf 72 700 Td (ab) Tj ET BT /F1 10 Tf 73.1 700 Td (ab) Tj ET", "ab ab",
       "text drawn again further along is kept"},
      {"BT /F1 10 Tf 72 700 Td (ab) Tj ET BT /F1 10 Tf 72 702.1 Td (ab) Tj ET", "ab ab",
       "text drawn again further across is kept"},
      {"BT /F1 10 Tf 72 700 Td (a\\310b) Tj ET", "a\u00a8b", "an accent set between letters, over neither, stays"},
  };
  // The redrawn rows stand on both sides of the limits. At size 10 a tenth is 1 point and a fifth
  // is 2 points: a shift of 0.9 along and 1.9 across is the same text again, while 1.1 along or
  // 2.1 across is kept as a second word. In the accent row, octal 310 is the dieresis of the
  // standard encoding.
  for (const Row& r : rows) {
    auto pages = ppt::extract_pages(one_page_pdf(r.content, helv));
    ASSERT_TRUE(pages.ok()) << r.shows;
    // Checked before the index below, which would otherwise read past the end of an empty result.
    ASSERT_EQ(pages.value().size(), 1u);
    EXPECT_EQ(pages.value()[0], r.text) << r.shows;
  }
}

TEST(PdfPlainText, SymbolFontBuiltInEncoding) {
  // The font dictionary names no encoding, so the letters a, b and g have to be read through
  // Symbol's own table, which gives alpha, beta and gamma.
  auto pages = ppt::extract_pages(one_page_pdf("BT /F1 12 Tf 72 700 Td (abg) Tj ET",
                                               "<< /Type /Font /Subtype /Type1 /BaseFont /Symbol >>"));
  ASSERT_TRUE(pages.ok());
  EXPECT_EQ(pages.value()[0], "\u03b1\u03b2\u03b3");
}

// Shows where each code gets its character. A is 65 and takes alpha from the font program, B is 66
// and takes gamma from Differences although the program says beta, and the colon is 58 and becomes
// a period.
TEST(PdfPlainText, EmbeddedType1BuiltInEncoding) {
  // The program's clear-text part names its codes; code 58 draws a period
  // here, and a Differences entry still wins over the built-in encoding.
  std::string program =
      "%!PS-AdobeFont-1.0: CMMI9\n/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\n"
      "dup 58 /period put\ndup 65 /alpha put\ndup 66 /beta put\nreadonly def\ncurrentfile eexec\n";
  // Length and Length1 both cover the whole program, since nothing follows the clear-text part;
  // Length2 and Length3 are zero to match. The sizes are computed, so the program text can be
  // edited without touching them.
  std::string file = "<< /Length " + std::to_string(program.size()) + " /Length1 " + std::to_string(program.size()) +
                     " /Length2 0 /Length3 0 >>\nstream\n" + program + "\nendstream";
  std::string font =
      "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+CMMI9 /FontDescriptor 7 0 R "
      "/Encoding << /Differences [66 /gamma] >> >>";
  std::string descriptor = "<< /Type /FontDescriptor /FontName /ABCDEF+CMMI9 /Flags 4 /FontFile 6 0 R >>";
  // The order of the extra objects matters: the font file becomes object 6 and the descriptor
  // object 7, as the references in the two dictionaries expect. Swapping them would point FontFile
  // at the descriptor.
  auto pages = ppt::extract_pages(one_page_pdf("BT /F1 12 Tf 72 700 Td (AB:) Tj ET", font, {file, descriptor}));
  ASSERT_TRUE(pages.ok());
  EXPECT_EQ(pages.value()[0], "\u03b1\u03b3.");
}

TEST(PdfPlainText, TexBitmapFontsAreReadInTheirTexEncoding) {
  struct Row {
    // Some words are written as two adjacent literals, such as "di\x1B" "erent". A hexadecimal
    // escape takes in every hexadecimal digit after it, so without the split the e would become
    // part of the escape.
    std::vector<std::string> words;
    const char* text;
    const char* shows;
  } rows[] = {
      {{"di\x1B" "erent", "\x1Cnal", "e\x1E" "cient", "Wei\xFF", "Petrovi\xA2", "\x10quoted\x11", "na\xEFve"},
       "different final efficient Wei\u00df Petrovi\u0107 \u201cquoted\u201d na\u00efve",
       "T1 (EC fonts): ligatures and quotes below 32, Central European letters from 128"},
      {{"signi\x0C" "cant", "e\x0B" "ect", "\x5Cquoted\x22"}, "significant effect \u201cquoted\u201d",
       "OT1: the ligatures at 11 to 15 and no code from 128"},
      {{"25\xB0" "C"}, "25\u00b0C", "a symbol font (no small letters) keeps the Latin-1 reading: a degree sign"},
  };
  // The same byte can mean different things, so the codes a font uses decide how it is read. Code
  // 28 is the fi ligature in the T1 row and code 12 in the OT1 row, while 0xB0 stays a degree sign
  // in a font without small letters.
  for (const Row& r : rows) {
    std::string codes;
    // This call also fills codes, which the font builder below takes, so it has to come first.
    std::string content = testing_support::half_em_words(r.words, &codes);
    auto pages = ppt::extract_pages(testing_support::type3_numbered_font_pdf(content, codes));
    ASSERT_TRUE(pages.ok()) << r.shows;
    EXPECT_EQ(pages.value()[0], r.text) << r.shows;
  }
}

TEST(PdfPlainText, Type3GlyphsSizedByTheirAdvancesNotTheFontSize) {
  // Glyphs 7 points high either way: an em of one text unit at size 10, or
  // of a tenth of one at size 100. Lines 12 points apart and words 3 points
  // apart stay apart.
  for (const auto& [scale, size] : {std::pair{"0.01", "10"}, std::pair{"0.001", "100"}}) {
    const std::string tf = std::string("BT /F1 ") + size + " Tf ";
    // Td counts from the start of the line, not from the end of the last text. The second word
    // starts at 72 + 13 = 85, which is 3 points after the first one ends at 82.
    const std::string content = tf + "72 700 Td <6162> Tj 13 0 Td <6364> Tj ET " + tf + "72 688 Td <6566> Tj ET";
    auto pages = ppt::extract_pages(testing_support::type3_numbered_font_pdf(content, "abcdef", "a", scale));
    ASSERT_TRUE(pages.ok()) << scale;
    EXPECT_EQ(pages.value()[0], "ab cd\nef") << "FontMatrix " << scale;
  }
}

TEST(PdfPlainText, RunningHeaderAndFooterAreReadApartFromTheColumns) {
  // The page number stands at the far right, above the right column, 60 points over the first
  // line. Were it taken as part of that column, it would be read after the left one instead of
  // first.
  std::string content = "BT /F1 10 Tf 500 760 Td (33) Tj ET\n";
  for (int i = 0; i < 5; ++i) {
    // The two columns are drawn line by line in turn, so the order of drawing cannot give the
    // expected result; the columns must be found from the positions. The lines run from 700 down
    // to 700 - 48 = 652.
    content += "BT /F1 10 Tf 72 " + std::to_string(700 - 12 * i) + " Td (left" + std::to_string(i) + ") Tj ET\n";
    content += "BT /F1 10 Tf 320 " + std::to_string(700 - 12 * i) + " Td (right" + std::to_string(i) + ") Tj ET\n";
  }
  // The footer starts between the left edges of the two columns, far below both, and is to be read
  // last as a block of its own.
  content += "BT /F1 10 Tf 300 40 Td (footer) Tj ET";
  auto pages = ppt::extract_pages(one_page_pdf(content, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
  ASSERT_TRUE(pages.ok());
  EXPECT_EQ(pages.value()[0],
            "33\n\nleft0\nleft1\nleft2\nleft3\nleft4\n\nright0\nright1\nright2\nright3\nright4\n\nfooter");
}

// Draws `words` of Helvetica 10 at the given x positions on one baseline.
std::string words_at(double y, const std::vector<std::pair<double, std::string>>& words) {
  std::string out;
  // Each word gets its own text object and an absolute matrix, so its place does not depend on the
  // width of the word before. The words go into the PDF string as they are, so they must not hold
  // backslashes or unbalanced parentheses.
  for (const auto& [x, w] : words)
    out += "BT /F1 10 Tf 1 0 0 1 " + std::to_string(x) + " " + std::to_string(y) + " Tm (" + w + ") Tj ET\n";
  return out;
}

// The width of a gap alone does not settle whether it is a gutter. The same 15 points between
// "one" and "two" are word space in the justified block and a block break when the line stands
// alone, so the lines around have to be weighed as well.
TEST(PdfPlainText, WhichWideGapsAreGutters) {
  const std::string helv = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  // Spaces of 1.5 em (Helvetica: "one" 16.68, "two" 15.56, "three" 22.78
  // wide at 10 points) between full lines of the same column.
  std::string justified = words_at(700, {{72, "alpha beta gamma delta epsilon zeta eta"}}) +
                          words_at(688, {{72, "one"}, {103.68, "two"}, {134.24, "three"}, {172.02, "four"}}) +
                          words_at(676, {{72, "alpha beta gamma delta epsilon zeta eta"}});
  // Two columns with a gutter of 30 points; the left column's middle line is
  // short, so its gap to the right column is mostly left-column space.
  std::string columns = words_at(700, {{72, "left column first line"}, {250, "right column one"}}) +
                        words_at(688, {{72, "end."}, {250, "right column two"}}) +
                        words_at(676, {{72, "left column third line"}, {250, "right column three"}});
  // LaTeX's two columns stand 10 points (here one em) apart; the left line
  // is 141.74 points wide.
  const std::string wide = "alpha beta gamma delta epsilon";
  // The left lines end at 72 + 141.74 = 213.74, and 10 points more give 223.74 for the right
  // column. A change to the wording of the left line needs a new x here.
  std::string narrow_gutter = words_at(700, {{72, wide}, {223.74, "right column one"}}) +
                              words_at(688, {{72, wide}, {223.74, "right column two"}}) +
                              words_at(676, {{72, wide}, {223.74, "right column three"}});
  // A row of authors with one more name centred below the middle one.
  std::string authors = words_at(700, {{100, "Ann Lee"}, {250, "Bob Roe"}, {400, "Cy Poe"}}) +
                        words_at(688, {{251, "Dee Fox"}});
  // Table rows: a wide first cell one em before the numbers, which stand
  // further apart than words.
  std::string table = words_at(700, {{72, "multigrid preconditioning"}, {190.37, "23.24"}, {226.39, "22.01"}}) +
                      words_at(688, {{72, "finite element methods"}, {193.15, "6.49"}, {226.39, "29.13"}});
  // In the first table row the first cell ends at 180.37, one em before 190.37, and 23.24 is 25.02
  // points wide, which leaves 11 points before 226.39. That is as wide as the narrow gutter above,
  // yet the cells must stay on one line.
  struct Row {
    std::string content, text;
    const char* shows;
  } rows[] = {
      {justified,
       "alpha beta gamma delta epsilon zeta eta\none two three four\nalpha beta gamma delta epsilon zeta eta",
       "the stretched line stays one line of its block"},
      {words_at(688, {{72, "one"}, {103.68, "two"}}), "one\n\ntwo", "a wide gap with no lines around parts the words"},
      {columns, "left column first line\nend.\nleft column third line\n\nright column one\nright column two\nright column three",
       "a gutter stays a gutter beside a short line"},
      {narrow_gutter,
       wide + "\n" + wide + "\n" + wide + "\n\nright column one\nright column two\nright column three",
       "a gutter of one em between columns of closer words"},
      {authors, "Ann Lee Bob Roe Cy Poe\nDee Fox", "a row over a narrower line is no set of columns"},
      {table, "multigrid preconditioning 23.24 22.01\nfinite element methods 6.49 29.13",
       "table rows stay rows although their first cell is wide"},
  };
  for (const Row& r : rows) {
    auto pages = ppt::extract_pages(one_page_pdf(r.content, helv));
    ASSERT_TRUE(pages.ok()) << r.shows;
    EXPECT_EQ(pages.value()[0], r.text) << r.shows;
  }
}

// The 640 words are far more than the other tests draw. The second pass is shifted by 0.3 points
// both ways, well inside the limits for size 10 of 1 point along and 2 points across, so it must
// vanish completely.
TEST(PdfPlainText, APageDrawnTwiceWordByWordOutOfOrderIsReadOnce) {
  // Each line's words are drawn right to left, so every word starts away
  // from where the last one ended, and the whole page is drawn again
  // 0.3 points up and right: enough lookups to outgrow plain scans.
  std::string content, expected;
  for (int pass = 0; pass < 2; ++pass) {
    for (int line = 0; line < 40; ++line) {
      std::vector<std::pair<double, std::string>> words;
      // Counting down draws column 7 first. The columns are 28 points apart, and a name like r39c7
      // is about 25 points wide, which leaves roughly 3 points as the word space.
      for (int col = 7; col >= 0; --col)
        words.push_back({72 + 28 * col + 0.3 * pass, "r" + std::to_string(line) + "c" + std::to_string(col)});
      content += words_at(740 - 12 * line + 0.3 * pass, words);
    }
  }
  // The expected text is built left to right and top to bottom: a space between words, a newline
  // between lines and nothing after the last word.
  for (int line = 0; line < 40; ++line)
    for (int col = 0; col < 8; ++col)
      expected += "r" + std::to_string(line) + "c" + std::to_string(col) + (col < 7 ? " " : line < 39 ? "\n" : "");
  auto pages = ppt::extract_pages(one_page_pdf(content, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
  ASSERT_TRUE(pages.ok());
  EXPECT_EQ(pages.value()[0], expected);
}

TEST(PdfPlainText, AFormThatDrawsItselfIsDrawnOnce) {
  // The form ends by drawing /X1, and its own resources map that name to object 6, the form
  // itself. A reader that followed the name without noting which forms are open would never come
  // back.
  std::string form_content = "BT /F1 10 Tf 0 0 Td (looped) Tj ET /X1 Do";
  std::string form = "<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /Font << /F1 5 0 R >> "
                     "/XObject << /X1 6 0 R >> >> /Length " + std::to_string(form_content.size()) +
                     " >>\nstream\n" + form_content + "\nendstream";
  // The page reaches the same object through its own resources and moves it to (72, 700); the form
  // draws at its origin.
  auto pages = ppt::extract_pages(one_page_pdf("q 1 0 0 1 72 700 cm /X1 Do Q",
                                               "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", {form},
                                               "/XObject << /X1 6 0 R >>"));
  ASSERT_TRUE(pages.ok());
  EXPECT_EQ(pages.value()[0], "looped");
}

TEST(PdfPlainText, NumberedGlyphNamesTable) {
  // A Type 3 font with the given Differences; every glyph 500 units wide.
  auto type3 = [](const std::string& encoding) {
    // One width for each code from 0 to 255, to agree with FirstChar and LastChar. A width of 500
    // under the matrix of 0.001 makes every glyph 5 points wide at size 10, so the glyphs of a row
    // touch and stay one word.
    std::string widths;
    for (int i = 0; i < 256; ++i) widths += " 500";
    return "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
           "/CharProcs << >> /Encoding << " + encoding + " >> /FirstChar 0 /LastChar 255 /Widths [" + widths + "] >>";
  };
  struct Row {
    std::string font;
    const char* shown;
    const char* text;
    const char* shows;
  };
  // The number in a name is tried against the code it stands for. G41 at code 65 fits as
  // hexadecimal, since 0x41 is 65, and a65 at code 65 fits as decimal. At code 1 neither fits: the
  // letter in g4A forces hexadecimal, 74 or J, while c66 is read as decimal, B.
  const Row rows[] = {
      {type3("/Differences [65 /G41 /G42 /G43]"), "<414243>", "ABC", "hexadecimal where that gives back the codes"},
      {type3("/Differences [65 /a65 /a66 97 /a97]"), "<414261>", "ABa", "decimal where that gives back the codes"},
      {type3("/Differences [1 /g4A /g4B]"), "<0102>", "JK", "names away from their codes: a hexadecimal letter decides"},
      {type3("/Differences [1 /c66 /c67]"), "<0102>", "BC", "names away from their codes: decimal otherwise"},
      {type3("/Differences [1 /cid65 /glyph66 /index67]"), "<010203>", "ABC", "word prefixes"},
      {type3("/BaseEncoding /WinAnsiEncoding /Differences [1 /a147]"), "<01>", "\u201c",
       "the code takes its character from the encoding the font names"},
      {type3("/Differences [1 /a7 /a150 /g300 /x]"), "<01020304>", "x",
       "control codes and numbers past a byte give nothing; standard names stay"},
      {"<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats /Encoding << /Differences [1 /a97] >> >>", "<01>", "",
       "dingbat names are not codes"},
  };
  // The codes are passed as hexadecimal strings because several are control bytes. The dingbat row
  // expects an empty string, so a page without readable text must still have its entry in the
  // result.
  for (const Row& r : rows) {
    auto pages = ppt::extract_pages(one_page_pdf(std::string("BT /F1 10 Tf 72 700 Td ") + r.shown + " Tj ET", r.font));
    ASSERT_TRUE(pages.ok()) << r.shows;
    EXPECT_EQ(pages.value()[0], r.text) << r.shows;
  }
}

TEST(GlyphNames, Table) {
  using platform::pdf_plain_text::detail::unicode_for_glyph_name;
  // The result is a string of 32-bit characters because one name can stand for several, and an
  // empty string means that the name gives nothing.
  EXPECT_EQ(unicode_for_glyph_name("A"), U"A");
  EXPECT_EQ(unicode_for_glyph_name("eacute"), U"\u00e9");
  EXPECT_EQ(unicode_for_glyph_name("fi"), U"\ufb01");
  EXPECT_EQ(unicode_for_glyph_name("uni00E9"), U"\u00e9");
  // Four digits make one character after "uni", so eight digits give two: 0041 is A and 0042 is B.
  EXPECT_EQ(unicode_for_glyph_name("uni00410042"), U"AB");
  EXPECT_EQ(unicode_for_glyph_name("u1F600"), U"\U0001F600");
  EXPECT_EQ(unicode_for_glyph_name("f_f_i"), U"ffi");
  // The part after the period marks a variant of the glyph and is dropped before the lookup.
  EXPECT_EQ(unicode_for_glyph_name("a.sc"), U"a");
  // A bare number gives nothing at this level. Reading it as a code needs the rest of the font's
  // names, which the numbered-name tests above go through.
  EXPECT_EQ(unicode_for_glyph_name("g123"), U"");
  // D800 is half of a surrogate pair and no character by itself, so it is refused although the
  // form of the name is right.
  EXPECT_EQ(unicode_for_glyph_name("uniD800"), U"");
}

TEST(PdfObjects, DictionariesArraysAndFilteredStreams) {
  std::string raw = "hello stream data";
  // compressBound gives the largest size the output can need. compress then replaces n with the
  // size really written, and the string is cut to it below; otherwise the stream would carry
  // trailing zero bytes.
  uLongf n = compressBound(raw.size());
  std::string z(n, '\0');
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(raw.data()), raw.size()),
            Z_OK);
  z.resize(n);
  std::string pdf = one_page_pdf("BT ET", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Extra [1 2.5 (s) /N] >>");
  // Swap the content stream for a compressed one.
  std::string stream_obj = "<< /Length " + std::to_string(z.size()) + " /Filter /FlateDecode >>\nstream\n" + z + "\nendstream";
  // The 8 is the length of "4 0 obj\n", so a stands on the first byte of the object's body and b
  // on the newline before its endobj. Everything between them is replaced.
  std::size_t a = pdf.find("4 0 obj\n") + 8;
  std::size_t b = pdf.find("\nendobj", a);
  pdf = pdf.substr(0, a) + stream_obj + pdf.substr(b);  // offsets now wrong: the reader repairs them
  auto doc = po::Document::load_bytes(pdf);
  ASSERT_TRUE(doc.ok()) << doc.error();
  auto pages = doc.value().pages();
  ASSERT_EQ(pages.size(), 1u);
  po::Object contents = pages[0].get("Contents");
  ASSERT_TRUE(contents.is_stream());
  auto data = contents.stream_data();
  ASSERT_TRUE(data.ok());
  // The data comes back decompressed, so the Flate filter was applied and the stream was found
  // although the table no longer fits the file.
  EXPECT_EQ(data.value(), raw);
  po::Object font = pages[0].get("Resources").get("Font").get("F1");
  EXPECT_EQ(font.get("BaseFont").name(), "Helvetica");
  po::Object extra = font.get("Extra");
  ASSERT_EQ(extra.size(), 4u);
  EXPECT_EQ(extra.at(0).as_int(), 1);
  EXPECT_DOUBLE_EQ(extra.at(1).as_number(), 2.5);
  EXPECT_EQ(extra.at(2).string_bytes(), "s");
  EXPECT_EQ(extra.at(3).name(), "N");
  // Lookups that find nothing give a null object instead of failing: a missing key here, and index
  // 9 of an array of four below. This is what lets calls to get be chained without a check at each
  // step.
  EXPECT_TRUE(font.get("Missing").is_null());
  EXPECT_EQ(extra.at(9).kind(), po::Kind::Null);
  // Asking an object that is no stream for stream data is an error in the result, not an empty
  // string.
  EXPECT_FALSE(po::Object().stream_data().ok());
  EXPECT_FALSE(po::Document::load_bytes("not a pdf").ok());
}

}  // namespace
