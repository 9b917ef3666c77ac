#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

#include "library/import/import.h"
#include "pdf_fixtures.h"
#include "pdf_writer.h"
#include "pdf_import/text.h"

namespace {

using namespace std::chrono_literals;
using pdf_import::text::PdfGlyph;
using testing_support::run_command;
using testing_support::sh_quote;
using testing_support::TempDir;

TEST(NormalizeSearchText, Table) {
  using pdf_import::text::normalize_search_text;
  EXPECT_EQ(normalize_search_text("H\u2082O \u2013 \u039410\u00b3  \u00dcberblick"), "h2o - \u03b4103 \u00fcberblick");
  EXPECT_EQ(normalize_search_text("  A\tB  "), "a b");
  EXPECT_EQ(normalize_search_text("x\u2212y"), "x\u2212y");   // minus sign only lower-cased
  EXPECT_EQ(normalize_search_text("\u2015"), "\u2015");
  EXPECT_EQ(normalize_search_text("\u03a3\u039f\u03a3"), "\u03c3\u03bf\u03c3");  // capital sigma always σ
  EXPECT_EQ(normalize_search_text("\u0130"), "i\u0307");                          // one character, two
  EXPECT_EQ(normalize_search_text("x\u2070\u00b9\u00b2\u00b3\u2074\u2079\u207a\u207b\u2080\u2089\u208a\u208b\u2011"),
            "x012349+-09+--");
  EXPECT_EQ(normalize_search_text(""), "");
  EXPECT_EQ(normalize_search_text(" \u00a0\u3000 "), "");
}

std::vector<PdfGlyph> gutter_row(int right_count, double first_x) {
  std::vector<PdfGlyph> g;
  for (int i = 0; i < 15; ++i) {
    PdfGlyph p;
    p.character = U'a';
    p.x = (i == 0 ? first_x : 0.10 + 0.025 * i);
    p.width = 0.02;
    p.height = 0.012;
    g.push_back(p);
  }
  for (int i = 0; i < right_count; ++i) {
    PdfGlyph p;
    p.character = U'b';
    p.x = 0.53 + 0.025 * i;
    p.width = 0.02;
    g.push_back(p);
  }
  // Pad with blanks on the far right so that the row stays 30 glyphs long.
  for (int i = right_count; i < 15; ++i) {
    PdfGlyph p;
    p.character = U' ';
    p.x = 0.53 + 0.025 * i;
    p.width = 0.02;
    g.push_back(p);
  }
  return g;
}

TEST(CenterGutterIndex, Examples) {
  auto run = [](const std::vector<PdfGlyph>& g) {
    std::vector<const PdfGlyph*> row;
    for (const PdfGlyph& p : g) row.push_back(&p);
    return pdf_import::text::center_gutter_index(row, 0.012);
  };
  EXPECT_EQ(run(gutter_row(15, 0.10)), 15u);
  EXPECT_EQ(run(gutter_row(7, 0.10)), std::nullopt);   // only 7 non-blank glyphs right of the gap
  EXPECT_EQ(run(gutter_row(15, 0.36)), std::nullopt);  // the row starts too far right
  auto short_row = gutter_row(15, 0.10);
  short_row.resize(19);
  EXPECT_EQ(run(short_row), std::nullopt);  // fewer than 20 glyphs
  // A row of 30 glyphs 0.005 apart has no gutter, also when one glyph in the
  // middle has a width that is not a number (its gap is unknown, not wide).
  std::vector<PdfGlyph> solid = gutter_row(15, 0.10);
  for (std::size_t i = 0; i < solid.size(); ++i) {
    solid[i].character = U'a';
    solid[i].x = 0.10 + 0.025 * static_cast<double>(i);
  }
  EXPECT_EQ(run(solid), std::nullopt);
  solid[16].width = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(run(solid), std::nullopt);
}

TEST(ReadPdfCitationMetadata, TitleAuthorSubjectAndPages) {
  REQUIRE_PDF_FIXTURES(dir);
  auto m = library::import::read_pdf_citation_metadata((dir / "standard_fonts.pdf").string());
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m.value().title, "Graphene quantum dots for imaging");
  EXPECT_EQ(m.value().author, "Jane Doe");
  EXPECT_EQ(m.value().subject, "Materials");
  EXPECT_EQ(m.value().total_pages, 2u);
}

TEST(ReadPdfCitationMetadata, UnreadableFileIsNotAnError) {
  TempDir tmp;
  auto m = library::import::read_pdf_citation_metadata((tmp / "missing.pdf").string());
  ASSERT_TRUE(m.ok());
  EXPECT_FALSE(m.value().title || m.value().author || m.value().subject);
  EXPECT_EQ(m.value().total_pages, 0u);
}

TEST(ReadPdfCitationMetadata, TimeoutAndTaskFailureTexts) {
  using library::import::detail::metadata_of;
  using utils::pdf::TimedPdfWorkError;
  struct Case {
    TimedPdfWorkError job;
    const char* answer;
  };
  const Case cases[] = {
      {TimedPdfWorkError::timed_out(3), "PDF Info metadata read timed out after 3s"},
      {TimedPdfWorkError::panicked("PDF worker ended: SIGSEGV"),
       "PDF Info metadata task failed: PDF worker ended: SIGSEGV"},
      {TimedPdfWorkError::spawn_failed("Resource temporarily unavailable (os error 11)"),
       "PDF Info metadata task failed: extract spawn failed: Resource temporarily unavailable (os error 11)"},
  };
  for (const Case& c : cases) {
    auto m = metadata_of(c.job);
    ASSERT_FALSE(m.ok()) << c.answer;
    EXPECT_EQ(m.error(), c.answer);
  }
}

TEST(ReadPdfCitationMetadata, ThroughTheCommandLine) {
  REQUIRE_PDF_FIXTURES(dir);
  TempDir home;
  std::string args = "{\"filePath\":\"" + (dir / "standard_fonts.pdf").string() + "\"}";
  auto r = run_command("env XDG_CONFIG_HOME=" + sh_quote(home.path().string()) + " " + VORELLE_TEST_BIN +
                       " invoke read_pdf_citation_metadata " + sh_quote(args));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"title\":\"Graphene quantum dots for imaging\",\"author\":\"Jane Doe\",\"subject\":\"Materials\","
            "\"total_pages\":2}\n");
  std::string missing = "{\"filePath\":\"" + (home / "none.pdf").string() + "\"}";
  auto m = run_command("env XDG_CONFIG_HOME=" + sh_quote(home.path().string()) + " " + VORELLE_TEST_BIN +
                       " invoke read_pdf_citation_metadata " + sh_quote(missing));
  EXPECT_EQ(m.status, 0);
  EXPECT_EQ(m.out, "{\"title\":null,\"author\":null,\"total_pages\":0}\n");
}

// A page tree deep enough to overflow a recursive walk once ended the
// serving process; now its metadata is empty and the next request is answered.
TEST(ReadPdfCitationMetadata, ADeepPageTreeLeavesTheServerRunning) {
  REQUIRE_PDF_FIXTURES(dir);
  TempDir home;
  testing_support::write_file(home / "deep.pdf", testing_support::chained_page_tree_pdf(24000));
  testing_support::write_file(
      home / "in.txt",
      "{\"id\":1,\"cmd\":\"read_pdf_citation_metadata\",\"args\":{\"filePath\":\"" + (home / "deep.pdf").string() +
          "\"}}\n{\"id\":2,\"cmd\":\"read_pdf_citation_metadata\",\"args\":{\"filePath\":\"" +
          (dir / "standard_fonts.pdf").string() + "\"}}\n");
  auto r = run_command("env XDG_CONFIG_HOME=" + sh_quote(home.path().string()) + " " + VORELLE_TEST_BIN +
                       " serve --stdio < " + sh_quote((home / "in.txt").string()));
  EXPECT_EQ(r.status, 0) << r.err;
  // Asynchronous answers may come in either order. The deep file is read
  // within its time limit in a normal build; an instrumented build (the
  // sanitizers) may pass the limit, and a timeout is as good an answer here:
  // what counts is that the server lives on to answer the next request.
  EXPECT_TRUE(r.out.find("{\"id\":1,\"ok\":{\"title\":null,\"author\":null,\"total_pages\":0}}\n") !=
                  std::string::npos ||
              r.out.find("{\"id\":1,\"error\":\"PDF Info metadata read timed out after 3s\"}\n") != std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("{\"id\":2,\"ok\":{\"title\":\"Graphene quantum dots for imaging\",\"author\":\"Jane Doe\","
                       "\"subject\":\"Materials\",\"total_pages\":2}}\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
