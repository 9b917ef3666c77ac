// Figure placements: geometry, the object readers, the page scans, the
// arbitration against embedded rasters, the merging and the whole scan over
// generated pages.

#include "utils/pdf_figure_placements.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pdf_writer.h"
#include "platform/pdf_objects.h"
#include "test_support.h"

namespace {

namespace fp = utils::pdf_figure_placements;
namespace po = platform::pdf_objects;
namespace fs = std::filesystem;
using fp::FigureRecord;
using fp::Matrix;
using fp::PdfRect;
using fp::PdfVectorFigureRect;
using testing_support::write_pdf;

// Some expected fractions are written with four decimals, such as 0.1634 for 100 / 612 = 0.16340;
// that rounding is off by at most 0.00005 and stays within this tolerance.
constexpr double kTol = 1e-4;
// In points, with y growing upward from the bottom edge as in PDF. The normalised regions measure
// y downward from the top edge instead, so expected values have to be flipped.
const PdfRect kLetter{0, 0, 612, 792};

// The pages of `scripts/gen_pdf_fixtures.py placements`.
fs::path placement_fixtures(testing_support::FixtureFailure* failure) {
  // Static, so the tests that need these pages share one state instead of starting from a fresh
  // one at each call.
  static testing_support::GeneratedFixtures state;
  return testing_support::generated_fixture_dir(state, "gen_pdf_fixtures.py", "placements", "reportlab", failure);
}

// A macro and not a function because the folder variable has to be declared in the test itself,
// and ending a test early takes a return from the test's own body.
#define REQUIRE_PLACEMENT_FIXTURES(var)                                       \
  testing_support::FixtureFailure var##_failure;                              \
  fs::path var = placement_fixtures(&var##_failure);                          \
  VORELLE_END_WITHOUT_FIXTURES(var.empty(), var##_failure)

po::Document load(const std::string& bytes) {
  auto doc = po::Document::load_bytes(bytes);
  EXPECT_TRUE(doc.ok()) << doc.error();
  return std::move(doc).value();
}

std::vector<po::Operation> ops(const std::string& content) { return po::parse_content(content); }

// A record without a width or a height still marks its page as holding a raster, but it
// contributes no area.
FigureRecord record(std::uint32_t page, std::optional<std::uint32_t> w, std::optional<std::uint32_t> h) {
  FigureRecord r;
  r.page = page;
  r.width = w;
  r.height = h;
  return r;
}

// x, y, w and h are fractions of the page, with y measured from the top. The page defaults to 1;
// expectations for the bare conversion pass 0, because that function knows no page number.
PdfVectorFigureRect region(double x, double y, double w, double h, std::uint32_t page = 1) {
  return {x, y, w, h, page};
}

void expect_rect(const PdfRect& got, const PdfRect& want, const std::string& what) {
  EXPECT_NEAR(got.x0, want.x0, kTol) << what;
  EXPECT_NEAR(got.y0, want.y0, kTol) << what;
  EXPECT_NEAR(got.x1, want.x1, kTol) << what;
  EXPECT_NEAR(got.y1, want.y1, kTol) << what;
}

void expect_regions(const std::vector<PdfVectorFigureRect>& got, const std::vector<PdfVectorFigureRect>& want,
                    const std::string& what) {
  // The size is asserted before the loop so that no index runs past the shorter list. The ASSERT
  // leaves only this helper; the calling test goes on.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].page, want[i].page) << what << " #" << i;
    EXPECT_NEAR(got[i].x, want[i].x, kTol) << what << " #" << i;
    EXPECT_NEAR(got[i].y, want[i].y, kTol) << what << " #" << i;
    EXPECT_NEAR(got[i].w, want[i].w, kTol) << what << " #" << i;
    EXPECT_NEAR(got[i].h, want[i].h, kTol) << what << " #" << i;
  }
}

// ------------------------------------------------------------ geometry

TEST(FigurePlacementGeometry, ConcatAppliesSelfFirst) {
  const Matrix scale{2, 0, 0, 2, 0, 0}, move{1, 0, 0, 1, 10, 20};
  // Moving first, then scaling, doubles the move too.
  auto [x, y] = move.concat(scale).apply(1, 1);
  // (1 + 10) × 2 = 22 and (1 + 20) × 2 = 42. In the other order below, 1 × 2 + 10 = 12 and 1 × 2 +
  // 20 = 22.
  EXPECT_DOUBLE_EQ(x, 22);
  EXPECT_DOUBLE_EQ(y, 42);
  auto [x2, y2] = scale.concat(move).apply(1, 1);
  EXPECT_DOUBLE_EQ(x2, 12);
  EXPECT_DOUBLE_EQ(y2, 22);
  // Twelve different non-zero entries, so a swapped index or a reversed product changes the
  // result. The first matrix's move passes through the second before that one's own move is added:
  // e = 35 + 54 + 11 = 100.
  const Matrix skew{1, 2, 3, 4, 5, 6};
  const Matrix m = skew.concat(Matrix{7, 8, 9, 10, 11, 12});
  EXPECT_DOUBLE_EQ(m.a, 1 * 7 + 2 * 9);
  EXPECT_DOUBLE_EQ(m.b, 1 * 8 + 2 * 10);
  EXPECT_DOUBLE_EQ(m.c, 3 * 7 + 4 * 9);
  EXPECT_DOUBLE_EQ(m.d, 3 * 8 + 4 * 10);
  EXPECT_DOUBLE_EQ(m.e, 5 * 7 + 6 * 9 + 11);
  EXPECT_DOUBLE_EQ(m.f, 5 * 8 + 6 * 10 + 12);
}

TEST(FigurePlacementGeometry, NormalisesPageRectangles) {
  struct Case {
    const char* what;
    PdfRect r, page;
    std::optional<PdfVectorFigureRect> want;
  };
  // In the first row x = 100 / 612 = 0.1634 and w = 400 / 612 = 0.6536; y counts from the top,
  // (792 − 700) / 792 = 0.1162, and h = 300 / 792 = 0.3788. The second row moves both rectangle
  // and page box by 50, so the box's corner has to be subtracted first. In the third, 200 points
  // hang over the left edge and only 300 of the 500 points of width remain.
  const Case cases[] = {
      {"inside the page", {100, 400, 500, 700}, kLetter, region(0.1634, 0.1162, 0.6536, 0.3788, 0)},
      {"page box off the origin", {150, 450, 550, 750}, {50, 50, 662, 842}, region(0.1634, 0.1162, 0.6536, 0.3788, 0)},
      {"clipped on the left before any test", {-200, 400, 300, 700}, kLetter,
       region(0, 0.1162, 300.0 / 612, 0.3788, 0)},
      {"entirely outside", {700, 100, 900, 500}, kLetter, std::nullopt},
      {"left edge at 99 % of the width", {605.88, 100, 900, 700}, kLetter, std::nullopt},
      {"the whole page (over 88 %)", {0, 0, 612, 792}, kLetter, std::nullopt},
      {"a degenerate page box", {0, 0, 1, 1}, {0, 0, 1, 1}, std::nullopt},
      {"too thin for the shape test", {50, 400, 560, 460}, kLetter, std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = fp::pdf_rect_to_normalized(c.r, c.page);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.what;
    if (got) {
      // The conversion has no page number to give, so it leaves 0 and the caller has to fill in
      // the real one.
      EXPECT_EQ(got->page, 0u) << c.what;
      expect_regions({*got}, {*c.want}, c.what);
    }
  }
}

TEST(FigurePlacementGeometry, FigureShapeTest) {
  struct Case {
    PdfVectorFigureRect r;
    bool pass;
  };
  // The limits are on page fractions, not on points. The first row, 0.8 / 0.25 = 3.2, shows that
  // the ratio limit itself still passes, while 0.9 / 0.2 = 4.5 does not. 0.95 × 0.95 = 0.9025 is
  // over the area limit of 0.88.
  const Case cases[] = {
      {region(0.3, 0.1, 0.25, 0.8), true},    // height over width exactly 3.2
      {region(0.3, 0.05, 0.21, 0.5), false},  // tall, narrow, top band
      {region(0.3, 0.10, 0.21, 0.5), true},   // the same below the band
      {region(0.1, 0.5, 0.3, 0.09), false},   // too low
      {region(0.0, 0.2, 0.9, 0.2), false},    // wider than 3.2 : 1
      {region(0.0, 0.0, 0.95, 0.95), false},  // over 88 % of the page
      {region(0.1, 0.1, 0.19, 0.4), false},   // narrower than 0.2
  };
  for (const Case& c : cases)
    EXPECT_EQ(fp::passes_figure_shape(c.r), c.pass) << c.r.x << " " << c.r.y << " " << c.r.w << " " << c.r.h;
}

// ------------------------------------------------------------ object readers

// One page whose XObject /X is object 5 with the dictionary entries given;
// object 6 is the number 7, object 7 the array [0 0 100 100], object 8 a
// dictionary, object 9 a stream. An object keeps its document alive.
po::Object xobject_with(const std::string& entries) {
  // An entry's place in this list is its object number, counted from 1. Inserting one in the
  // middle would shift the references written in the other entries and in the tests.
  po::Document holder = load(write_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /X 5 0 R >> >> /Contents 4 0 R >>",
      "<< /Length 0 >>\nstream\n\nendstream",
      "<< /Subtype /Form " + entries + " /Length 0 >>\nstream\n\nendstream",
      "7",
      "[0 0 100 100]",
      "<< /A 1 >>",
      "<< /Length 0 >>\nstream\n\nendstream",
  }));
  return holder.pages().at(0).get("Resources").get("XObject").get("X");
}

TEST(FigurePlacementObjects, MatricesAndBoxesFromDictionaries) {
  struct Case {
    const char* entries;
    std::optional<Matrix> matrix;  // nothing: the identity
    std::optional<PdfRect> bbox;
  };
  // A box with its corners reversed comes back sorted, and surplus entries are ignored. References
  // are not followed, neither for the whole array nor for one number in it: object 7 is a
  // perfectly good box, yet /BBox 7 0 R gives nothing. A short array or an entry that is no number
  // spoils the whole array.
  const Case cases[] = {
      {"/Matrix [1 0 0 1 10 20.5] /BBox [100 100 0 -20]", Matrix{1, 0, 0, 1, 10, 20.5}, PdfRect{0, -20, 100, 100}},
      {"/Matrix [1 0 0 1 10] /BBox [0 0 100]", std::nullopt, std::nullopt},
      {"/Matrix 7 0 R /BBox 7 0 R", std::nullopt, std::nullopt},
      {"/Matrix [1 0 0 1 6 0 R 1] /BBox [0 0 6 0 R 1]", std::nullopt, std::nullopt},
      {"/Matrix [2 0 0 2 0 0 99] /BBox [0 0 50 60 70]", Matrix{2, 0, 0, 2, 0, 0}, PdfRect{0, 0, 50, 60}},
      {"/Matrix [(a) 0 0 1 0 0]", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    po::Object x = xobject_with(c.entries);
    // The two readers answer unusable input differently: the matrix falls back to the identity,
    // whereas the box is absent.
    const Matrix want = c.matrix.value_or(Matrix{});
    const Matrix got = fp::matrix_from_dict(x);
    EXPECT_TRUE(got.a == want.a && got.b == want.b && got.c == want.c && got.d == want.d && got.e == want.e &&
                got.f == want.f)
        << c.entries;
    auto box = fp::bbox_from_dict(x);
    ASSERT_EQ(box.has_value(), c.bbox.has_value()) << c.entries;
    if (box) expect_rect(*box, *c.bbox, c.entries);
  }
}

TEST(FigurePlacementObjects, NumbersAndDictionaries) {
  po::Object x = xobject_with("/N 6 0 R /D 8 0 R /S 9 0 R /Direct << /B 2 >> /R 2.5");
  EXPECT_EQ(fp::object_as_f64(x.get("R")), 2.5);
  EXPECT_EQ(fp::object_as_f64(x.get("N")), std::nullopt) << "a number by reference";
  EXPECT_EQ(fp::object_as_f64(x.get("Subtype")), std::nullopt);
  // Seven operands, so that taking the first six (f = 6) can be told from taking the last six (f =
  // 7).
  auto operands = ops("1 2 3 4 5 6 7 cm")[0].operands;
  auto m = fp::matrix_from_operands(operands);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->f, 6) << "the first six operands";
  // With fewer than six operands, or a name among the six, there is no matrix at all; nothing is
  // filled in with defaults.
  EXPECT_FALSE(fp::matrix_from_operands(ops("1 2 3 4 5 cm")[0].operands));
  EXPECT_FALSE(fp::matrix_from_operands(ops("1 2 3 /N 5 6 cm")[0].operands));
  ASSERT_TRUE(fp::resolve_dict(x.get("D")));
  // A dictionary is followed through its reference, unlike the number above.
  EXPECT_EQ(fp::resolve_dict(x.get("D"))->get("A").as_int(), 1);
  EXPECT_TRUE(fp::resolve_dict(x.get("Direct")));
  EXPECT_FALSE(fp::resolve_dict(x.get("S"))) << "a stream is no dictionary";
  EXPECT_FALSE(fp::resolve_dict(x.get("Missing")));
}

// Forms nested `levels` deep, each drawing the next by reference; the last
// level draws an image. The first form is object 3.
po::Document form_chain(int levels) {
  // The page tree is empty because the tests fetch the objects by number. Form i is object 3 + i
  // and draws object 4 + i, so the last form's reference lands on the image, object 3 + levels.
  // With one level, form 3 draws image 4.
  std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"};
  for (int i = 0; i < levels; ++i)
    objs.push_back("<< /Subtype /Form /Resources << /XObject << /N " + std::to_string(4 + i) +
                   " 0 R >> >> /Length 0 >>\nstream\n\nendstream");
  objs.push_back("<< /Subtype /Image /Width 1 /Height 1 /Length 1 >>\nstream\n\x01\nendstream");
  return load(write_pdf(objs));
}

TEST(FigurePlacementObjects, RasterChildrenWithinTwentyFiveLevels) {
  // The image sits at depth `levels` below the form asked about.
  struct Case {
    int levels;
    bool found;
  };
  // With 24 forms the image is the 25th object of the chain, counting the form asked about, and is
  // still found. One more form puts it out of reach, and the answer is then simply no.
  for (const Case& c : {Case{1, true}, Case{24, true}, Case{25, false}}) {
    po::Document doc = form_chain(c.levels);
    EXPECT_EQ(fp::form_has_raster_children(doc.object(3, 0)), c.found) << c.levels;
  }
  po::Document doc = form_chain(1);
  EXPECT_TRUE(fp::form_has_raster_children(doc.object(4, 0))) << "an image itself";
  EXPECT_FALSE(fp::form_has_raster_children(doc.object(1, 0))) << "no stream";
}

TEST(FigurePlacementObjects, RasterSearchOverSharedFormsEnds) {
  // 24 levels of two forms, each drawing both forms of the next level: a
  // walk that re-examined shared forms would visit 2^24 of them.
  std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"};
  const int levels = 24;
  for (int i = 0; i < levels; ++i)
    for (int k = 0; k < 2; ++k) {
      // Level i holds objects 3 + 2i and 4 + 2i. For level 0, objects 3 and 4, next is 5, and both
      // forms draw 5 and 6.
      const int next = 3 + 2 * (i + 1);
      // The last level draws nothing, so no image can end the search early and it has to get
      // through the whole graph, which is just 48 forms.
      std::string xo = i + 1 < levels ? "/A " + std::to_string(next) + " 0 R /B " + std::to_string(next + 1) + " 0 R" : "";
      objs.push_back("<< /Subtype /Form /Resources << /XObject << " + xo + " >> >> /Length 0 >>\nstream\n\nendstream");
    }
  po::Document doc = load(write_pdf(objs));
  EXPECT_FALSE(fp::form_has_raster_children(doc.object(3, 0)));
}

// ------------------------------------------------------------ page tree

TEST(FigurePlacementPageTree, BoxesAndResourcesInherited) {
  REQUIRE_PLACEMENT_FIXTURES(dir);
  auto doc = po::Document::load_file((dir / "inherited_boxes.pdf").string());
  ASSERT_TRUE(doc.ok()) << doc.error();
  auto pages = doc->pages();
  ASSERT_EQ(pages.size(), 2u);
  auto first = fp::page_box(pages[0]);
  ASSERT_TRUE(first);
  // Nearness counts before kind: a node is asked for both of its boxes before its parent is, so a
  // closer MediaBox beats a CropBox further up. Within one node the CropBox comes first.
  expect_rect(*first, {0, 0, 500, 700}, "the parent's MediaBox before the grandparent's CropBox");
  auto second = fp::page_box(pages[1]);
  ASSERT_TRUE(second);
  expect_rect(*second, {0, 0, 612, 792}, "a CropBox by reference passed over");
  auto resources = fp::page_resources(pages[0]);
  ASSERT_TRUE(resources);
  EXPECT_TRUE(fp::xobject_dict(*resources));
}

TEST(FigurePlacementPageTree, BoxesThatAreNotUsable) {
  struct Case {
    const char* page_entries;
    const char* parent_entries;
    std::optional<PdfRect> want;
  };
  // Two kinds of bad box are treated differently. An array that is too short is passed over and
  // the parent is asked, while four entries with one that is no number end the search without a
  // box, although the parent has a good one. Reversed corners are sorted.
  const Case cases[] = {
      {"/MediaBox [0 0 612]", "/MediaBox [0 0 300 400]", PdfRect{0, 0, 300, 400}},
      {"/CropBox [10 10 20]", "/CropBox [612 792 0 0]", PdfRect{0, 0, 612, 792}},
      {"/MediaBox [0 0 (a) 792]", "/MediaBox [0 0 300 400]", std::nullopt},
      {"", "", std::nullopt},
      {"/CropBox [0 0 200 300] /MediaBox [0 0 612 792]", "", PdfRect{0, 0, 200, 300}},
  };
  for (const Case& c : cases) {
    po::Document doc = load(write_pdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        std::string("<< /Type /Pages /Kids [3 0 R] /Count 1 ") + c.parent_entries + " >>",
        std::string("<< /Type /Page /Parent 2 0 R ") + c.page_entries + " >>",
    }));
    auto got = fp::page_box(doc.pages().at(0));
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.page_entries << " | " << c.parent_entries;
    if (got) expect_rect(*got, *c.want, c.page_entries);
  }
}

// ------------------------------------------------------------ placements

po::Object first_page(const fs::path& file) {
  auto doc = po::Document::load_file(file.string());
  EXPECT_TRUE(doc.ok()) << doc.error();
  return doc->pages().at(0);
}

// An image fills the unit square and a form its BBox. The newest cm is applied to that shape first
// and the older ones after it.
TEST(FigurePlacementScan, PlacementsComposeMatricesOperandFirst) {
  REQUIRE_PLACEMENT_FIXTURES(dir);
  struct Case {
    const char* file;
    PdfRect want;
    bool is_form;
  };
  const Case cases[] = {
      {"image_nested_cm.pdf", {50, 150, 250, 250}, false},
      {"form_matrix.pdf", {20, 40, 220, 240}, true},
  };
  for (const Case& c : cases) {
    po::Object page = first_page(dir / c.file);
    auto content = po::page_content(page);
    ASSERT_TRUE(content.ok()) << content.error();
    auto xobjects = fp::xobject_dict(*fp::page_resources(page));
    ASSERT_TRUE(xobjects);
    auto placements = fp::collect_placements(po::parse_content(content.value()), *xobjects);
    // Asserted before the placement is read, because index 0 of an empty list would be out of
    // bounds.
    ASSERT_EQ(placements.size(), 1u) << c.file;
    EXPECT_EQ(placements[0].is_form, c.is_form) << c.file;
    expect_rect(placements[0].rect, c.want, c.file);
  }
}

// The XObjects of one page: /Im an image, /Direct an image dictionary
// written in place, /NoType a stream without a Subtype, /Fm a form without a BBox.
po::Object scan_xobjects() {
  po::Document doc = load(write_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im 4 0 R "
      "/Direct << /Subtype /Image >> /NoType 5 0 R /Fm 6 0 R >> >> >>",
      "<< /Subtype /Image /Width 1 /Height 1 /Length 1 >>\nstream\n\x01\nendstream",
      "<< /Width 1 /Height 1 /Length 1 >>\nstream\n\x01\nendstream",
      "<< /Subtype /Form /Length 0 >>\nstream\n\nendstream",
  }));
  auto xobjects = fp::xobject_dict(*fp::page_resources(doc.pages().at(0)));
  EXPECT_TRUE(xobjects);
  // If the dictionary was not found, an empty object is returned, so the caller fails on its
  // counts instead of dereferencing nothing.
  return xobjects.value_or(po::Object());
}

TEST(FigurePlacementScan, DoNeedsAReferencedStreamWithASubtype) {
  const po::Object xobjects = scan_xobjects();
  // The first six Do operators place nothing: /Direct is no referenced stream, /NoType has no
  // Subtype, /Fm has no BBox, /Missing is not in the dictionary, (Im) is a string and not a name,
  // and the last has no operand. The cm then maps the unit square to 5..15. One q is followed by
  // three Q; the two in excess must not disturb the identity.
  auto placements = fp::collect_placements(
      ops("/Direct Do /NoType Do /Fm Do /Missing Do (Im) Do Do q 10 0 0 10 5 5 cm /Im Do Q Q Q /Im Do"), xobjects);
  ASSERT_EQ(placements.size(), 2u);
  expect_rect(placements[0].rect, {5, 5, 15, 15}, "under the cm");
  expect_rect(placements[1].rect, {0, 0, 1, 1}, "after Q, extra Q ignored");
}

TEST(FigurePlacementScan, SavedStatesRestoreInOrder) {
  // One save of the identity, two of one scale: each Q gives back its own.
  auto placements = fp::collect_placements(
      ops("q 2 0 0 2 0 0 cm q q 3 0 0 3 0 0 cm /Im Do Q /Im Do Q /Im Do Q /Im Do"), scan_xobjects());
  ASSERT_EQ(placements.size(), 4u);
  expect_rect(placements[0].rect, {0, 0, 6, 6}, "both scales");
  expect_rect(placements[1].rect, {0, 0, 2, 2}, "first Q");
  expect_rect(placements[2].rect, {0, 0, 2, 2}, "second Q");
  expect_rect(placements[3].rect, {0, 0, 1, 1}, "third Q");
}

// ------------------------------------------------------------ caption scan

// A drawing 560 points wide from `y0` to 760 (about 5 % of the page) and
// eight painting operators, after `caption`.
std::string drawing_from(double y0, const std::string& caption) {
  // The top edge stays at 760, below the header band that begins at 764.28, so y0 alone decides
  // the outcome. S and seven n make up the eight painting operators the scan asks for.
  return caption + "\n26 " + std::to_string(y0) + " 560 " + std::to_string(760 - y0) + " re S n n n n n n n";
}

TEST(FigurePlacementCaptions, CaptionHeightDecidesWhatLiesAbove) {
  // lower = caption y + 0.02 × 792 = caption y + 15.84
  struct Case {
    const char* what;
    std::string caption;
    double caption_y;
  };
  // Tm puts the text at 700 and the halving matrix brings it to 350; the two Td moves add up, 300
  // + 400 = 700. In the fifth row the move made between q and Q stays in force, 700 − 350 = 350,
  // since the text matrix is not part of the saved state.
  const Case cases[] = {
      {"Td under the identity", "BT 72 700 Td (Figure 1) Tj ET", 700},
      {"Tm under a halving CTM", "q 0.5 0 0 0.5 0 0 cm BT 1 0 0 1 72 700 Tm (Figure 1) Tj ET Q", 350},
      {"Td moves relative to the text matrix", "BT 72 300 Td 0 400 Td (Figure 1) Tj ET", 700},
      {"BT starts from the identity", "BT 0 300 Td ET BT 72 350 Td (Figure 1) Tj ET", 350},
      {"Q does not restore the text matrix", "BT 72 700 Td q 0 -350 Td Q (Figure 1) Tj ET", 350},
      {"outside a text object: the CTM's f", "q 1 0 0 1 0 350 cm (Figure 1) Tj Q", 350},
      {"the last caption counts", "BT 72 700 Td (Figure 1) Tj ET BT 72 350 Td (Table 2) Tj ET", 350},
  };
  for (const Case& c : cases) {
    // For a caption at 350 this is 365.84. A drawing that starts half a point higher is accepted
    // and one half a point lower is not, so the pair pins down the caption height the scan has
    // read.
    const double lower = c.caption_y + 0.02 * 792;
    EXPECT_TRUE(fp::collect_inline_figure_on_page(ops(drawing_from(lower + 0.5, c.caption)), kLetter)) << c.what;
    EXPECT_FALSE(fp::collect_inline_figure_on_page(ops(drawing_from(lower - 0.5, c.caption)), kLetter)) << c.what;
  }
}

TEST(FigurePlacementCaptions, WhatReadsAsACaption) {
  struct Case {
    const char* show;
    bool caption;
  };
  // The word has to start at the beginning of a word but may run on: Tables counts, Configuration
  // does not, although it contains fig. Strings of a TJ array are joined before the test, as (Ta)
  // (ble) shows. The hex string has a zero byte before each letter and does not read as Fig.
  const Case cases[] = {
      {"(Fig. 4) Tj", true},          {"(  see figure 4) Tj", true}, {"(Tables) Tj", true},
      {"(Schematic) Tj", false},      {"(FIGURE) Tj", true},         {"(Scheme 1) Tj", true},
      {"[(Fig) -250 (ure 2)] TJ", true}, {"(Fig 3) '", true},         {"1 2 (Fig 3) \"", true},
      {"(   ) Tj", false},            {"(A figure) Tj", true},       {"(Configuration) Tj", false},
      {"<004600690067> Tj", false},   {"(F\\351g) Tj", false},       {"[(Ta) (ble)] TJ", true},
  };
  for (const Case& c : cases) {
    // The drawing starts at 400, well above 300 + 15.84, and is the same in each case, so the
    // shown text alone decides.
    const std::string content = "BT 72 300 Td " + std::string(c.show) + " ET\n26 400 560 300 re S n n n n n n n";
    EXPECT_EQ(fp::collect_inline_figure_on_page(ops(content), kLetter).has_value(), c.caption) << c.show;
  }
}

TEST(FigurePlacementCaptions, PathsAndPaintCount) {
  const std::string caption = "BT 72 300 Td (Figure 1) Tj ET\n";
  // Eight paints: the chart's box wins; seven: nothing.
  auto eight = fp::collect_inline_figure_on_page(ops(caption + "100 400 m 500 700 l S n n n n n n n"), kLetter);
  ASSERT_TRUE(eight);
  expect_rect(*eight, {100, 400, 500, 700}, "line");
  EXPECT_FALSE(fp::collect_inline_figure_on_page(ops(caption + "100 400 m 500 700 l S n n n n n n"), kLetter));
  // Curve control points are not part of the box; an open path still counts.
  auto curve = fp::collect_inline_figure_on_page(
      ops(caption + "n n n n n n n n 100 400 m 0 0 612 792 500 700 c"), kLetter);
  ASSERT_TRUE(curve);
  expect_rect(*curve, {100, 400, 500, 700}, "open curve");
  // A rectangle mapped by the CTM.
  auto moved = fp::collect_inline_figure_on_page(
      ops(caption + "q 2 0 0 2 0 0 cm 50 200 200 150 re f Q n n n n n n n"), kLetter);
  ASSERT_TRUE(moved);
  expect_rect(*moved, {100, 400, 500, 700}, "re under cm");
  // Even-odd fills, clips and closing paint nothing.
  EXPECT_FALSE(fp::collect_inline_figure_on_page(
      ops(caption + "100 400 500 300 re f* W h B* b* n n n n n n"), kLetter));
}

TEST(FigurePlacementCaptions, HeaderBandNarrowAndTinyShapesLeftOut) {
  const std::string caption = "BT 72 300 Td (Figure 1) Tj ET\n";
  // upper + 0.02·H = 792 − 0.035·792 = 764.28
  auto got = fp::collect_inline_figure_on_page(ops(caption +
                                                   "100 400 400 300 re S\n"  // the chart
                                                   "72 765 468 1 re f\n"      // header rule
                                                   "30 320 20 400 re f\n"     // narrower than 0.035·H
                                                   "550 320 30 2 re f\n"      // under 0.00012·H²
                                                   "n n n n"),
                                               kLetter);
  ASSERT_TRUE(got);
  expect_rect(*got, {100, 400, 500, 700}, "chart alone");
  // A union over 88 % of the page is refused.
  EXPECT_FALSE(fp::collect_inline_figure_on_page(
      ops("BT 72 0 Td (Figure 1) Tj ET 0 16 612 748 re S n n n n n n n"), kLetter));
}

// ------------------------------------------------------------ vector versus raster

TEST(FigurePlacementRasters, AreasAndPages) {
  // Page 1 keeps the larger area, 300 × 400 = 120,000, and not the sum of 130,000. 70,000 × 70,000
  // = 4.9 billion does not fit in 32 bits, so the product has to be formed in 64. Records with a
  // missing or zero side give no area, yet their pages are listed.
  const std::vector<FigureRecord> records = {record(1, 300, 400), record(1, 100, 100), record(2, std::nullopt, 50),
                                             record(3, 0, 500), record(4, 70000, 70000)};
  const fp::RasterAreaMap areas = fp::raster_area_by_page_from_manifest(records);
  EXPECT_EQ(areas, (fp::RasterAreaMap{{1, 120000}, {4, 4900000000ull}}));
  EXPECT_EQ(fp::raster_pages_from_manifest(records), (fp::RasterPageSet{1, 2, 3, 4}));
}

TEST(FigurePlacementRasters, VectorPreferredOverRaster) {
  // Page area 612 × 792 = 484,704 square points.
  struct Case {
    const char* what;
    std::vector<FigureRecord> records;
    double share;  // w × h of the candidate (w = h)
    bool fallback, want;
  };
  const std::vector<FigureRecord> small = {record(1, 300, 400)};
  // 264,000 is 2.2 times the 300 × 400 raster. A share of 0.6 is 290,822 square points and wins
  // without help; 0.25 depends on the fallback; 0.06 is refused even with it. In the row with 421
  // × 421 the area would do, 411,998 against 2.2 × 177,241 = 389,930, so the shorter side is what
  // refuses it.
  const Case cases[] = {
      {"no records", {}, 0.06, false, true},
      {"records on another page", {record(2, 300, 400)}, 0.06, false, true},
      {"a record without sizes", {record(1, std::nullopt, std::nullopt)}, 0.06, false, true},
      {"121,176 below 264,000: the fallback", small, 0.25, true, true},
      {"121,176 below 264,000: no fallback", small, 0.25, false, false},
      {"a tenth of the page or less", small, 0.06, true, false},
      {"large against a small raster", small, 0.6, false, true},
      {"shorter side 421", {record(1, 421, 2000)}, 0.85, false, false},
      // The shorter sides are 10 and 421: the larger one, above 420, rules step 4 out.
      {"min side the larger of two records", {record(1, 1000, 10), record(1, 421, 421)}, 0.85, false, false},
      {"min side 350 of 100 and 350", {record(1, 100, 300), record(1, 350, 350)}, 0.6, false, true},
  };
  for (const Case& c : cases) {
    // The square root makes w × h equal to the share. Even for 0.85 the side is 0.922, so the
    // region starting at 0.05 stays inside the page.
    const double side = std::sqrt(c.share);
    const PdfVectorFigureRect r = region(0.05, 0.05, side, side);
    // The page set and the area map are both derived from the same records that are passed along,
    // so the three arguments agree with each other.
    EXPECT_EQ(fp::vector_preferred_over_raster(1, r, kLetter, fp::raster_pages_from_manifest(c.records),
                                               fp::raster_area_by_page_from_manifest(c.records), c.records,
                                               c.fallback),
              c.want)
        << c.what;
  }
}

TEST(FigurePlacementRasters, SupersededPagesAndSeeds) {
  const std::vector<PdfVectorFigureRect> regions = {region(0.1, 0.1, 0.5, 0.4, 1), region(0.1, 0.6, 0.5, 0.3, 1),
                                                    region(0.2, 0.2, 0.4, 0.4, 3)};
  // A page needs both a region and a record: page 2 has only a record and page 3 only regions. A
  // record without sizes is enough.
  EXPECT_EQ(fp::pages_superseded_by_vector(regions, {record(1, std::nullopt, std::nullopt), record(2, 10, 10)}),
            (std::set<std::uint32_t>{1}));
  EXPECT_TRUE(fp::pages_superseded_by_vector(regions, {}).empty());
  auto seeds = fp::vector_rects_as_figure_bboxes(regions);
  ASSERT_EQ(seeds.size(), 3u);
  // Compared exactly and without the tolerance, because the coordinates are handed on unchanged
  // and in the same order.
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    EXPECT_EQ(seeds[i].page, regions[i].page);
    EXPECT_EQ(seeds[i].label, "figure");
    EXPECT_EQ(seeds[i].x, regions[i].x);
    EXPECT_EQ(seeds[i].y, regions[i].y);
    EXPECT_EQ(seeds[i].w, regions[i].w);
    EXPECT_EQ(seeds[i].h, regions[i].h);
  }
  EXPECT_TRUE(fp::vector_rects_as_figure_bboxes({}).empty());
}

// ------------------------------------------------------------ merging

TEST(FigurePlacementMerging, OverlapAboveSevenTenthsJoins) {
  struct Case {
    const char* what;
    std::vector<PdfVectorFigureRect> in, want;
  };
  // Each pair of equal width overlaps by the ratio of its heights, 0.4 / 0.5 = 0.8 or 0.3 / 0.5 =
  // 0.6. In the fourth row the first and third overlap by 0.9, yet stay apart because the second
  // was kept in between. So the order of the input matters. In the last row the union would reach
  // 0.04 + 0.98 = 1.02 and is cut to 1.
  const Case cases[] = {
      {"IoU 0.8", {region(0.1, 0.1, 0.5, 0.5), region(0.1, 0.1, 0.5, 0.4)}, {region(0.1, 0.1, 0.5, 0.5)}},
      {"IoU 0.6", {region(0.1, 0.1, 0.5, 0.5), region(0.1, 0.1, 0.5, 0.3)},
       {region(0.1, 0.1, 0.5, 0.5), region(0.1, 0.1, 0.5, 0.3)}},
      {"other page", {region(0.1, 0.1, 0.5, 0.5, 1), region(0.1, 0.1, 0.5, 0.5, 2)},
       {region(0.1, 0.1, 0.5, 0.5, 1), region(0.1, 0.1, 0.5, 0.5, 2)}},
      {"only with the last kept",
       {region(0.1, 0.1, 0.5, 0.5), region(0.1, 0.7, 0.2, 0.2), region(0.1, 0.1, 0.5, 0.45)},
       {region(0.1, 0.1, 0.5, 0.5), region(0.1, 0.7, 0.2, 0.2), region(0.1, 0.1, 0.5, 0.45)}},
      {"capped at 1.0", {region(0.0, 0.0, 0.98, 0.98), region(0.04, 0.04, 0.98, 0.98)}, {region(0, 0, 1.0, 1.0)}},
  };
  for (const Case& c : cases) expect_regions(fp::merge_overlapping(c.in), c.want, c.what);
}

TEST(FigurePlacementMerging, NearbyRegionsJoinPassAfterPass) {
  struct Case {
    const char* what;
    std::vector<PdfVectorFigureRect> in, want;
  };
  // In the first row the gap is 0.43 − 0.4 = 0.03 and the union runs from 0.1 to 0.73. A gap of
  // 0.05 is no longer closed. In the row with a later pass, 0.3 and 0.6 are too far apart, but the
  // third region joins the first, the result reaches 0.58, and only then is the one at 0.6 near
  // enough.
  const Case cases[] = {
      {"3 % apart side by side", {region(0.1, 0.2, 0.3, 0.3), region(0.43, 0.25, 0.3, 0.3)},
       {region(0.1, 0.2, 0.63, 0.35)}},
      {"three in a row, 4 % apart", {region(0.05, 0.2, 0.2, 0.2), region(0.29, 0.2, 0.2, 0.2), region(0.53, 0.2, 0.2, 0.2)},
       {region(0.05, 0.2, 0.68, 0.2)}},
      {"5 % apart vertically", {region(0.1, 0.1, 0.5, 0.3), region(0.1, 0.45, 0.5, 0.3)},
       {region(0.1, 0.1, 0.5, 0.3), region(0.1, 0.45, 0.5, 0.3)}},
      {"a later pass joins what the grown region reaches",
       {region(0.1, 0.1, 0.2, 0.2), region(0.6, 0.1, 0.2, 0.2), region(0.32, 0.1, 0.26, 0.2)},
       {region(0.1, 0.1, 0.7, 0.2)}},
      {"pages apart", {region(0.1, 0.1, 0.3, 0.3, 1), region(0.1, 0.1, 0.3, 0.3, 2)},
       {region(0.1, 0.1, 0.3, 0.3, 1), region(0.1, 0.1, 0.3, 0.3, 2)}},
  };
  for (const Case& c : cases) expect_regions(fp::merge_nearby(c.in), c.want, c.what);
}

// ------------------------------------------------------------ the whole scan

TEST(FigurePlacementDetect, GeneratedPages) {
  REQUIRE_PLACEMENT_FIXTURES(dir);
  // The chart covers 100 to 500 by 420 to 700 in points, so its top is 792 − 700 = 92 from the
  // upper edge and its height is 280.
  const PdfVectorFigureRect chart = region(100.0 / 612, 92.0 / 792, 400.0 / 612, 280.0 / 792);
  const PdfVectorFigureRect image = region(150.0 / 612, 492.0 / 792, 300.0 / 612, 240.0 / 792);
  // Takes the region by value, so the shared chart keeps its page 1 while the copies get theirs.
  auto on_page = [](PdfVectorFigureRect r, std::uint32_t page) {
    r.page = page;
    return r;
  };
  struct Case {
    const char* file;
    std::vector<FigureRecord> records;
    std::vector<PdfVectorFigureRect> want;
  };
  // An image's region gives way to a record with sizes on its own page, large or small, but not to
  // one without sizes or on another page. The form of form_matrix.pdf covers 200 × 200 points, 8.3
  // % of the page, and loses against the 300 × 400 record; the one of form_and_image.pdf covers
  // 300 × 300, 18.6 %, and is kept.
  const std::vector<Case> cases = {
      {"image_placed.pdf", {}, {region(0.1634, 0.2424, 0.6536, 0.3788)}},
      {"image_placed.pdf", {record(1, 2000, 1500)}, {}},
      {"image_placed.pdf", {record(2, 2000, 1500)}, {region(0.1634, 0.2424, 0.6536, 0.3788)}},
      {"image_with_caption.pdf", {}, {image}},
      {"image_with_caption.pdf", {record(1, std::nullopt, std::nullopt)}, {image}},
      {"image_with_caption.pdf", {record(1, 2000, 1500)}, {}},
      {"image_with_caption.pdf", {record(1, 300, 400)}, {}},
      {"form_matrix.pdf", {}, {region(20.0 / 612, 552.0 / 792, 200.0 / 612, 200.0 / 792)}},
      // A form over a tenth of the page wins against a small raster; one below does not.
      {"form_matrix.pdf", {record(1, 300, 400)}, {}},
      {"form_and_image.pdf", {}, {region(50.0 / 612, 42.0 / 792, 300.0 / 612, 300.0 / 792)}},
      {"form_and_image.pdf", {record(1, 300, 400)}, {region(50.0 / 612, 42.0 / 792, 300.0 / 612, 300.0 / 792)}},
      {"form_rule_and_logo.pdf", {}, {}},
      {"inherited_boxes.pdf",
       {},
       {region(0.2, 200.0 / 700, 0.6, 300.0 / 700, 1), region(100.0 / 612, 292.0 / 792, 300.0 / 612, 300.0 / 792, 2)}},
      {"caption_chart.pdf", {}, {chart}},
      {"caption_shows.pdf", {}, {on_page(chart, 1), on_page(chart, 2), on_page(chart, 3)}},
      {"paint_count.pdf", {}, {region(110.0 / 612, 62.0 / 792, 380.0 / 612, 300.0 / 792, 2)}},
      {"two_captions.pdf", {}, {chart}},
  };
  for (const Case& c : cases) {
    auto got = fp::detect_vector_figure_rects((dir / c.file).string(), c.records);
    ASSERT_TRUE(got.ok()) << c.file << ": " << got.error();
    // The number of records is part of the message because the same file appears in several rows.
    expect_regions(got.value(), c.want, c.file + std::string(" with ") + std::to_string(c.records.size()) + " record(s)");
  }
}

TEST(FigurePlacementDetect, MergedAndOrderedAcrossPages) {
  // Page 1: two forms side by side 3 % apart, and one low on the page;
  // page 2: two forms whose union covers more than 88 % of the page.
  auto form = [](const std::string& bbox) {
    return "<< /Subtype /Form /BBox [" + bbox + "] /Length 0 >>\nstream\n\nendstream";
  };
  auto page = [](int content) {
    return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /A 7 0 R /B 8 0 R "
           "/C 9 0 R /D 10 0 R /E 11 0 R >> >> /Contents " +
           std::to_string(content) + " 0 R >>";
  };
  auto content = [](const std::string& data) { return testing_support::pdf_stream(data); };
  // Pages are objects 3 and 4, their contents 5 and 6 and the forms A to E 7 to 11; the references
  // above rely on this order.
  po::Document doc = load(write_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
      page(5),
      page(6),
      content("q 1 0 0 1 61.2 79.2 cm /C Do Q q 1 0 0 1 61.2 475.2 cm /A Do Q q 1 0 0 1 263.16 475.2 cm /B Do Q"),
      content("q 1 0 0 1 0 0 cm /D Do Q q 1 0 0 1 306 0 cm /E Do Q"),
      form("0 0 183.6 237.6"),  // 30 % × 30 %
      form("0 0 183.6 237.6"),
      form("0 0 244.8 198"),    // 40 % × 25 %
      form("0 0 300 784"),      // 49 % × 99 %
      form("0 0 306 784"),
  }));
  // A starts at 61.2 / 612 = 0.1 and ends at 0.4, B starts at 263.16 / 612 = 0.43, so they join to
  // a width of 0.63. C is drawn first but lies lowest and comes out last. On page 2 each form is
  // about half the page wide and acceptable alone, but the joined region covers 99 %, so the size
  // limit has to be applied again after merging.
  auto got = fp::detect_vector_figure_rects(doc, {});
  expect_regions(got,
                 {region(0.1, 0.1, 0.63, 0.3), region(0.1, 0.65, 0.4, 0.25)},
                 "top to bottom on page 1; nothing on page 2");
}

TEST(FigurePlacementDetect, LoadFailuresAndEmptyDocuments) {
  testing_support::TempDir tmp;
  const fs::path junk = tmp.path() / "junk.pdf";
  testing_support::write_file(junk, "not a pdf at all");
  auto bad = fp::detect_vector_figure_rects(junk.string(), {});
  ASSERT_FALSE(bad.ok());
  // Only the prefix is fixed; the rest of the message is the parser's own.
  EXPECT_EQ(bad.error().rfind("Failed to load PDF: ", 0), 0u) << bad.error();
  const fs::path empty = tmp.path() / "empty.pdf";
  testing_support::write_file(empty, write_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"}));
  auto none = fp::detect_vector_figure_rects(empty.string(), {});
  // A document without pages is no error, just a scan that finds nothing.
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_TRUE(none->empty());
}

}  // namespace
