// Text-line OCR: line finding, runs, CTC decoding, the choice between the
// two readings, and whole pages and regions read by generated networks.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pdf_import/ocr.h"
#include "pdf_import/ocr_support.h"

namespace {

namespace fs = std::filesystem;
using pdf_import::layout::FigureBBox;
using pdf_import::ocr::OcrRecognizer;
using pdf_import::ocr::PixelBBox;
using pdf_import::ocr::PortableOcrEngine;
using pdf_import::ocr::RecognizedLine;
using pdf_import::render::PageBitmap;
using platform::image::RgbaImage;
using platform::image::view_of;

// Turns a drawn pattern into the sequence true_runs takes: '#' becomes true and every other
// character false, so "##..#" gives 1, 1, 0, 0, 1.
std::vector<bool> flags(const std::string& pattern) {
  std::vector<bool> out;
  for (char c : pattern) out.push_back(c == '#');
  return out;
}

TEST(TrueRuns, GapsUpToTheLimitAreBridged) {
  using Runs = std::vector<std::pair<std::size_t, std::size_t>>;
  // The wanted runs are half-open [begin, end) index pairs. In "##...#" with a gap of 2, the three
  // blanks at 2 to 4 exceed the limit, so the runs are [0, 2) and [5, 6); with two blanks the
  // first run carries on to index 5.
  struct Case {
    const char* flags;
    std::size_t gap;
    Runs want;
  } cases[] = {
      {"", 2, {}},
      {"....", 2, {}},
      {"##..#", 2, {{0, 5}}},         // two blanks bridged
      {"##...#", 2, {{0, 2}, {5, 6}}},  // three are not
      {"#..", 2, {{0, 1}}},           // a run never ends with blanks
      {".#.#.", 0, {{1, 2}, {3, 4}}},
      {"###", 0, {{0, 3}}},
  };
  for (const Case& c : cases) EXPECT_EQ(pdf_import::ocr::true_runs(flags(c.flags), c.gap), c.want) << c.flags;
}

// Takes the image by value and moves its pixel buffer into the bitmap, so a caller that passes a
// named image keeps its own copy. Width and height can still be read after the move, since only
// the pixel vector gives up its contents.
PageBitmap bitmap_of(RgbaImage img, std::uint32_t page = 1) {
  return PageBitmap{std::move(img.pixels), page, img.width, img.height};
}

const std::uint8_t kBlack[3] = {0, 0, 0};

TEST(ProjectedTextLines, BandsColumnsPaddingAndClipping) {
  using ocr_test::fill;
  using ocr_test::white;
  // Too small in either direction: nothing.
  RgbaImage narrow = white(31, 100);
  // The arguments of fill are x, y, width, height and colour. This paints 20 full rows of ink,
  // more than a band needs, so it is the image's width of 31 that leaves the result empty.
  fill(narrow, 0, 10, 31, 20, kBlack);
  EXPECT_TRUE(pdf_import::ocr::projected_text_lines(view_of(narrow)).empty());

  // A band of 3 rows is ignored; 4 rows make a band (pad 2).
  RgbaImage img = white(200, 100);
  fill(img, 10, 10, 40, 3, kBlack);
  fill(img, 10, 40, 40, 4, kBlack);
  // The padding goes on a half-open ink box: columns 10–49 and rows 40–43 give (10 − 2, 40 − 2) to
  // (50 + 2, 44 + 2).
  EXPECT_EQ(pdf_import::ocr::projected_text_lines(view_of(img)), (std::vector<PixelBBox>{{8, 38, 52, 46}}));

  // Band of 10 rows: columns 20 blank apart stay one box, 21 apart split.
  RgbaImage words = white(300, 100);
  // These three words share one row band, so the column gaps alone decide: columns 30–49 are 20
  // blanks, columns 70–90 are 21.
  fill(words, 10, 20, 20, 10, kBlack);
  fill(words, 50, 20, 20, 10, kBlack);    // 20 blank columns after the first word
  fill(words, 91, 20, 20, 10, kBlack);    // 21 after the second
  // The speck and the next mark are 23 blank columns apart, beyond the gap that joins words.
  // Closer together they would form one run, and the speck's own width would not be tested.
  fill(words, 150, 60, 7, 10, kBlack);    // a speck under 8 columns: no box
  fill(words, 180, 60, 8, 10, kBlack);    // 8 columns: a box
  EXPECT_EQ(pdf_import::ocr::projected_text_lines(view_of(words)),
            (std::vector<PixelBBox>{{8, 18, 72, 32}, {89, 18, 113, 32}, {178, 58, 190, 72}}));

  // A block in the bottom right corner: the box ends at W − 1 and H − 1.
  RgbaImage corner = white(100, 40);
  fill(corner, 80, 30, 20, 10, kBlack);
  // Padding alone would carry the end to (102, 42) in this 100 × 40 image; the clip stops it at
  // (99, 39).
  EXPECT_EQ(pdf_import::ocr::projected_text_lines(view_of(corner)), (std::vector<PixelBBox>{{78, 28, 99, 39}}));

  // Light grey (205) is not ink; 204 is.
  RgbaImage grey = white(100, 60);
  const std::uint8_t light[3] = {205, 205, 205}, dark[3] = {204, 204, 204};
  fill(grey, 10, 10, 30, 10, light);
  EXPECT_TRUE(pdf_import::ocr::projected_text_lines(view_of(grey)).empty());
  // Paints over the same rectangle, so the grey value is the one difference between the two
  // checks.
  fill(grey, 10, 10, 30, 10, dark);
  EXPECT_EQ(pdf_import::ocr::projected_text_lines(view_of(grey)).size(), 1u);
}

TEST(ProjectedTextLines, SortedByTopThenLeft) {
  RgbaImage img = ocr_test::white(400, 120);
  // The right word is drawn first so that drawing order cannot pass for result order. Both upper
  // words have their top at 18 and are ordered by left edge, 8 before 298; the lower word also
  // starts at 8 but comes last.
  ocr_test::fill(img, 300, 20, 40, 10, kBlack);
  ocr_test::fill(img, 10, 20, 40, 10, kBlack);
  ocr_test::fill(img, 10, 80, 40, 10, kBlack);
  auto boxes = pdf_import::ocr::projected_text_lines(view_of(img));
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].x0, 8u);
  EXPECT_EQ(boxes[1].x0, 298u);
  EXPECT_EQ(boxes[2].y0, 78u);
}

// Class 0 is the blank and class k stands for dict[k − 1]. The confidence is the mean score of the
// emitted characters, and a collapsed repeat counts with its first score. In the first case the
// best classes are 1, 1, 2 with scores 2, 4, 3, which gives "ab" and (2 + 3) / 2 = 2.5.
TEST(CtcDecode, CollapsesRepeatsSkipsBlanksAndUnknownClasses) {
  const std::vector<std::string> dict = {"a", "b", "c"};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<float> rows;  // 4 classes a row
    std::string text;
    float confidence;
  } cases[] = {
      {"repeats without blank make one", {0, 2, 0, 0, 0, 4, 0, 0, 0, 0, 3, 0}, "ab", 2.5f},
      {"a blank between repeats makes two", {0, 2, 0, 0, 5, 0, 0, 0, 0, 4, 0, 0}, "aa", 3.0f},
      {"equal maxima: the highest class", {0, 1, 1, 1}, "c", 1.0f},
      {"blank only", {9, 0, 0, 0}, "", 0.0f},
      {"a NaN is the largest value", {0, 5, nan, 0}, "b", std::nanf("")},
      {"negative scores as given", {-5, -1, -3, -4}, "a", -1.0f},
  };
  for (const Case& c : cases) {
    // The scores lie row after row in one flat buffer, so the number of steps follows from its
    // size: 12 values at 4 classes are 3 steps.
    auto r = pdf_import::ocr::ctc_greedy_decode(c.rows, c.rows.size() / 4, 4, dict);
    EXPECT_EQ(r.text, c.text) << c.name;
    // NaN is unequal even to itself, so EXPECT_FLOAT_EQ could not match the NaN case; it needs a
    // check of its own.
    if (std::isnan(c.confidence)) EXPECT_TRUE(std::isnan(r.confidence)) << c.name;
    else EXPECT_FLOAT_EQ(r.confidence, c.confidence) << c.name;
  }
  // A class beyond the table emits nothing and does not count.
  const std::vector<float> beyond = {0, 0, 0, 0, 0, 9, 0, 0, 1, 0, 0, 0, 0, 0};
  // Two steps of 7 classes. The best class of the first is 5, which would be dict[4] in a table of
  // three; the second gives class 1, "a". Had the score 9 counted, the confidence would be 5
  // instead of 1.
  auto r = pdf_import::ocr::ctc_greedy_decode(beyond, 2, 7, dict);
  EXPECT_EQ(r.text, "a");
  EXPECT_FLOAT_EQ(r.confidence, 1.0f);
  // No steps gives empty text, and steps without classes give confidence 0. Neither call has a
  // score to read or to average.
  EXPECT_EQ(pdf_import::ocr::ctc_greedy_decode({}, 0, 4, dict).text, "");
  EXPECT_EQ(pdf_import::ocr::ctc_greedy_decode({}, 3, 0, dict).confidence, 0.0f);
}

TEST(CharacterTable, LinesWithoutAFinalEntry) {
  using V = std::vector<std::string>;
  // An entry's position decides its class, so the blank line in the middle must stay as an empty
  // entry; dropping it would move "c" to another class. The carriage return goes, and the last
  // newline opens no further entry.
  EXPECT_EQ(pdf_import::ocr::split_dictionary("a\nb\r\n\nc\n"), (V{"a", "b", "", "c"}));
  EXPECT_EQ(pdf_import::ocr::split_dictionary("a\nb"), (V{"a", "b"}));
  EXPECT_EQ(pdf_import::ocr::split_dictionary(""), V{});
}

TEST(ReadingChoice, ChineseOnIdeographOrClearlyHigherConfidence) {
  // The box keeps its default value, because the checks below compare the chosen text and not the
  // place.
  auto line = [](const char* text, float conf) { return RecognizedLine{text, {}, conf}; };
  struct Case {
    const char* name;
    std::optional<RecognizedLine> en, ch;
    std::optional<std::string> want;
  } cases[] = {
      {"neither", std::nullopt, std::nullopt, std::nullopt},
      {"only English", line("cat", 0.2f), std::nullopt, "cat"},
      {"only Chinese", std::nullopt, line("CAT", 0.2f), "CAT"},
      {"equal confidence: English", line("cat", 0.9f), line("CAT", 0.9f), "cat"},
      {"Chinese 0.1 ahead is not enough", line("cat", 0.5f), line("CAT", 0.6f), "cat"},
      {"Chinese more than 0.1 ahead", line("cat", 0.5f), line("CAT", 0.61f), "CAT"},
      {"an ideograph wins at any confidence", line("cat", 0.99f), line("\u732b", 0.01f), "\u732b"},
      {"extension A counts", line("x", 0.9f), line("\u3400", 0.0f), "\u3400"},
      {"kana is no ideograph", line("x", 0.9f), line("\u30ab", 0.0f), "x"},
  };
  for (const Case& c : cases) {
    // Argument order matters: when both readings are present, the first is kept unless the second
    // earns its place, so swapping them would turn the tie and the 0.1 case around.
    auto got = pdf_import::ocr::choose_reading(c.en, c.ch);
    // Once both sides agree on having a value, want can be dereferenced wherever got can.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (got) EXPECT_EQ(got->text, *c.want) << c.name;
  }
}

// ------------------------------------------------------------ with the generated networks

class GeneratedOcr : public ::testing::Test {
 protected:
  // Reports a load error as a non-fatal failure and returns null, because the fatal ASSERT macros
  // cannot be used in a function that returns a value. Callers therefore assert on the pointer
  // before they use it.
  std::unique_ptr<PortableOcrEngine> engine(const fs::path& dir) {
    auto e = PortableOcrEngine::try_new_in(dir);
    EXPECT_TRUE(e.ok()) << e.error();
    return e.ok() ? std::move(e).value() : nullptr;
  }
};

TEST_F(GeneratedOcr, RecognizerReadsALineAndPadsItsTable) {
  // The macro leaves a folder path in the variable named by its first argument; the file names of
  // network and table are appended to it below.
  REQUIRE_OCR_MODELS(latin, "latin");
  REQUIRE_OCR_MODELS(padded, "padded");
  RgbaImage img = ocr_test::white(500, 80);
  ocr_test::draw_word(img, "abcaae", 20, 25);
  auto boxes = pdf_import::ocr::projected_text_lines(view_of(img));
  ASSERT_EQ(boxes.size(), 1u);

  auto en = OcrRecognizer::load(latin / "en_PP-OCRv4_rec_infer.onnx", latin / "en_dict.txt");
  ASSERT_TRUE(en.ok()) << en.error();
  auto r = en.value()->recognize_line(view_of(img), boxes[0]);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().text, "abcaae");
  // The line keeps the box it was asked to read, in coordinates of the whole image, so its text
  // can still be placed.
  EXPECT_EQ(r.value().bbox, boxes[0]);
  EXPECT_GT(r.value().confidence, 0.3f);

  // A table shorter than the network's classes is padded with spaces.
  auto short_table = OcrRecognizer::load(padded / "en_PP-OCRv4_rec_infer.onnx", padded / "en_dict.txt");
  ASSERT_TRUE(short_table.ok()) << short_table.error();
  EXPECT_EQ(short_table.value()->dictionary(), (std::vector<std::string>{"a", "b", "c", "d", " "}));
  // The drawing is the same as above. The class that gave "e" there now falls on the fifth, padded
  // entry, so the last letter comes out as a space, and that space is not trimmed away.
  EXPECT_EQ(short_table.value()->recognize_line(view_of(img), boxes[0]).value().text, "abcaa ");
}

TEST_F(GeneratedOcr, LoadAndOutputErrors) {
  REQUIRE_OCR_MODELS(flat, "flat");
  testing_support::TempDir tmp;
  // The same network loads further down with its own table, so this failure is due to the table
  // alone.
  auto no_table = OcrRecognizer::load(flat / "en_PP-OCRv4_rec_infer.onnx", tmp / "missing.txt");
  ASSERT_FALSE(no_table.ok());
  EXPECT_EQ(no_table.error(), "read OCR character dictionary: No such file or directory (os error 2)");

  // Table entries become page text: a table that is not UTF-8 is refused.
  testing_support::write_file(tmp / "latin1.txt", "a\nb\n\xe9\n");
  auto not_utf8 = OcrRecognizer::load(flat / "en_PP-OCRv4_rec_infer.onnx", tmp / "latin1.txt");
  ASSERT_FALSE(not_utf8.ok());
  EXPECT_EQ(not_utf8.error(), "read OCR character dictionary: stream did not contain valid UTF-8");

  testing_support::write_file(tmp / "broken.onnx", "not a network");
  // Here the table is the good half of the pair. The check covers the start of the message and
  // leaves the loader's own reason open.
  auto broken = OcrRecognizer::load(tmp / "broken.onnx", flat / "en_dict.txt");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().rfind("load OCR recognition model: ", 0), 0u) << broken.error();

  // A network whose output has two dimensions.
  auto two_dims = OcrRecognizer::load(flat / "en_PP-OCRv4_rec_infer.onnx", flat / "en_dict.txt");
  // Loading succeeds with this network: the output's shape is looked at when a line is read, and
  // the message then lists the dimensions that came back.
  ASSERT_TRUE(two_dims.ok()) << two_dims.error();
  RgbaImage img = ocr_test::white(200, 60);
  ocr_test::draw_word(img, "ab", 10, 15);
  auto r = two_dims.value()->recognize_line(view_of(img), PixelBBox{0, 0, 200, 60});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "unexpected OCR output shape: [20, 6]");
}

TEST_F(GeneratedOcr, BestLineFollowsTheChoiceRules) {
  REQUIRE_OCR_MODELS(latin, "latin");
  REQUIRE_OCR_MODELS(confident, "confident");
  REQUIRE_OCR_MODELS(cjk, "cjk");
  RgbaImage img = ocr_test::white(400, 80);
  ocr_test::draw_word(img, "abc", 20, 25);
  // One drawing and one box serve all cases, so the model folder alone changes the outcome. If no
  // line were found, at(0) would throw instead of reading past the end.
  const PixelBBox box = pdf_import::ocr::projected_text_lines(view_of(img)).at(0);
  // The wanted text shows which reading was chosen. The third contains U+4E2D, an ideograph, which
  // decides the choice whatever the confidences are.
  struct Case {
    const fs::path& dir;
    const char* want;
  } cases[] = {{latin, "abc"}, {confident, "ABC"}, {cjk, "AB\u4e2d"}};
  for (const Case& c : cases) {
    auto e = engine(c.dir);
    ASSERT_TRUE(e);
    auto line = e->recognize_best_line(view_of(img), box);
    ASSERT_TRUE(line) << c.dir;
    EXPECT_EQ(line->text, c.want) << c.dir;
  }
}

TEST_F(GeneratedOcr, PageLinesBecomeAnOcrPage) {
  REQUIRE_OCR_MODELS(latin, "latin");
  auto e = engine(latin);
  ASSERT_TRUE(e);
  RgbaImage img = ocr_test::white(600, 400);
  // The two words lie 160 rows apart and become two blocks, which the page text joins with a blank
  // line.
  ocr_test::draw_word(img, "abc", 40, 40);
  ocr_test::draw_word(img, "de", 40, 200);
  auto page = e->recognize_page(bitmap_of(img, 7));
  ASSERT_TRUE(page.ok()) << page.error();
  // The number comes from the bitmap and is not counted by the engine, so a page read on its own
  // keeps its place in the document.
  EXPECT_EQ(page.value().page, 7u);
  EXPECT_EQ(page.value().text, "abc\n\nde");
  EXPECT_EQ(page.value().source_type, pdf_import::text::TextSourceType::Ocr);
  EXPECT_EQ(page.value().width, 600.0f);
  ASSERT_EQ(page.value().blocks.size(), 2u);
  const auto& line = page.value().blocks[0].lines.at(0);
  ASSERT_TRUE(line.bbox);
  // Block line box (34, 34)–(214, 76) in a 600 × 400 page.
  EXPECT_DOUBLE_EQ(line.bbox->x, 34.0 / 600);
  EXPECT_DOUBLE_EQ(line.bbox->y, 34.0 / 400);
  EXPECT_DOUBLE_EQ(line.bbox->width, 180.0 / 600);
  EXPECT_DOUBLE_EQ(line.bbox->height, 42.0 / 400);
  EXPECT_EQ(line.source_type, pdf_import::text::TextSourceType::Ocr);

  // An empty bitmap is a page without lines; a short one is refused.
  auto empty = e->recognize_page(PageBitmap{{}, 2, 0, 0});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value().blocks.empty());
  // A 100 × 100 RGBA bitmap needs 40,000 bytes and this one has 100. The size must be checked
  // before the pixels are read, or the reading would run past the buffer.
  auto short_bitmap = e->recognize_page(PageBitmap{std::vector<std::uint8_t>(100), 1, 100, 100});
  ASSERT_FALSE(short_bitmap.ok());
  EXPECT_EQ(short_bitmap.error(), "OCR page bitmap has invalid dimensions");
}

TEST_F(GeneratedOcr, RegionLinesAreMappedToThePage) {
  REQUIRE_OCR_MODELS(latin, "latin");
  auto e = engine(latin);
  ASSERT_TRUE(e);
  RgbaImage img = ocr_test::white(1000, 800);
  ocr_test::draw_word(img, "abc", 300, 400);
  ocr_test::draw_word(img, "ddd", 300, 700);  // outside the region
  const PageBitmap page = bitmap_of(img);
  // In pixels this region spans x 250–550 and y 360–440, so the word drawn at (300, 400) starts
  // inside it.
  auto block = e->recognize_region(page, FigureBBox{"plain_text", 0.25, 0.45, 0.3, 0.1});
  ASSERT_TRUE(block.ok()) << block.error();
  EXPECT_EQ(block.value().normalized_text, "abc");
  EXPECT_EQ(block.value().source_type, pdf_import::text::TextSourceType::Ocr);
  ASSERT_TRUE(block.value().bbox);
  EXPECT_DOUBLE_EQ(block.value().bbox->x, 0.25);  // the region, not the widened crop
  EXPECT_DOUBLE_EQ(block.value().bbox->height, 0.1);
  // The crop starts at (242, 353); the line box in it is (52, 41)–(232, 83).
  const auto& b = *block.value().lines.at(0).bbox;
  // The crop's offset is added to the line's: 242 + 52 = 294 and 353 + 41 = 394. The sums are
  // divided by the page's size, not the crop's; width and height need no offset.
  EXPECT_DOUBLE_EQ(b.x, 294.0 / 1000);
  EXPECT_DOUBLE_EQ(b.y, 394.0 / 800);
  EXPECT_DOUBLE_EQ(b.width, 180.0 / 1000);
  EXPECT_DOUBLE_EQ(b.height, 42.0 / 800);

  // This region covers the blank top left 200 × 160 pixels. A region without text is an error,
  // whereas the empty bitmap in the page test gives a valid page without blocks.
  auto blank = e->recognize_region(page, FigureBBox{std::nullopt, 0.0, 0.0, 0.2, 0.2});
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error(), "OCR region produced no text");

  RgbaImage small = ocr_test::white(200, 200);
  // A width of 0.001 is a fifth of a pixel on this 200-pixel page. The crop is blank as well, yet
  // the size message comes, so the size is checked before the text.
  auto tiny = e->recognize_region(bitmap_of(small), FigureBBox{std::nullopt, 0.5, 0.5, 0.001, 0.5});
  ASSERT_FALSE(tiny.ok());
  EXPECT_EQ(tiny.error(), "OCR region crop is too small");
}

TEST(PortableOcr, MissingModelFolder) {
  // No folder given stands for a search that found none; the message tells the user which script
  // fetches the models.
  auto e = PortableOcrEngine::try_new_in(std::nullopt);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error(), "portable OCR models not found; run scripts/download_ocr_models.sh");
}

}  // namespace
