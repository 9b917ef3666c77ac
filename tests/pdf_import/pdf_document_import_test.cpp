// Reading a PDF for import as a writing document: the path checks, the
// extraction limit, the structured title, the text cap, the full-page scan
// backgrounds, the figure pass of this build, the main sequence with its
// messages (extraction put in by the tests), and a real generated paper.

#include "pdf_import/document_import.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "settings/config.h"
#include "stories_db/document_assets.h"
#include "platform/json.h"
#include "platform/text.h"
#include "test_support.h"
#include "library/text_pdf.h"
#include "vector_db/vector_db.h"

namespace {

namespace fs = std::filesystem;
namespace di = pdf_import::document_import;
using pdf_import::hybrid::HybridTextExtraction;
using pdf_import::text::PdfPageTextDetail;
using pdf_import::text::PdfTextBlock;
using pdf_import::text::TextBBox;
using pdf_import::types::PdfFigureExtractionMode;
using testing_support::TempDir;
using utils::pdf::TimedPdfWorkError;

void sized_file(const fs::path& p, std::uint64_t size) {
  // truncate works on an existing file, hence the empty write first. It then stretches the file to
  // the wanted size without writing any data, which keeps the two large cases quick.
  testing_support::write_file(p, "");
  ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(size)), 0);
}

// ------------------------------------------------------------ path checks

TEST(DocumentImportPath, ChecksRunInOrderOnTheTrimmedPath) {
  TempDir dir;
  testing_support::write_file(dir / "Paper.PDF", "%PDF");
  testing_support::write_file(dir / "paper.pdfx", "%PDF");
  testing_support::write_file(dir / "paper.pdf2", "%PDF");
  testing_support::write_file(dir / "paper", "%PDF");
  // To std::filesystem a name that consists of ".pdf" alone is a stem without an extension, so it
  // has to be refused below like "paper".
  testing_support::write_file(dir / ".pdf", "%PDF");
  // A folder with the right ending shows that existence and extension are not enough: the path
  // must lead to a file.
  fs::create_directories(dir / "folder.pdf");
  // The limit is inclusive: a file of exactly kMaxPdfBytes is accepted, and one byte more is
  // refused.
  sized_file(dir / "limit.pdf", di::kMaxPdfBytes);
  sized_file(dir / "over.pdf", di::kMaxPdfBytes + 1);
  const std::string d = dir.path().string();
  // Trimming covers Unicode white space, as the row with the ideographic space U+3000 shows. The
  // extension is compared without regard to case, and success returns the trimmed path, which is
  // the one that later steps can open.
  struct Case {
    std::string path;
    std::string outcome;  // the trimmed path, or the message
    bool ok;
  } cases[] = {
      {"", "Path is empty.", false},
      {" \t\u3000\n", "Path is empty.", false},
      {d + "/missing.pdf", "File not found or not a file.", false},
      {d + "/folder.pdf", "File not found or not a file.", false},
      {d + "/paper.pdfx", "Please choose a .pdf file.", false},
      {d + "/paper.pdf2", "Please choose a .pdf file.", false},
      {d + "/paper", "Please choose a .pdf file.", false},
      {d + "/.pdf", "Please choose a .pdf file.", false},
      {d + "/over.pdf", "This PDF is too large to import (max 120 MB).", false},
      {"  " + d + "/Paper.PDF \n", d + "/Paper.PDF", true},
      {d + "/limit.pdf", d + "/limit.pdf", true},
  };
  for (const auto& c : cases) {
    auto r = di::validate_pdf_import_path(c.path);
    ASSERT_EQ(r.ok(), c.ok) << c.path;
    // One expected string serves both outcomes, because the check above has already fixed whether
    // it is the path or the message.
    EXPECT_EQ(r.ok() ? *r : r.error(), c.outcome) << c.path;
  }
}

TEST(DocumentImportSteps, ReadableMeansAHundredAndTwentyVisibleCharacters) {
  const std::string e = "\xc3\xa9";  // é, one character of two bytes
  std::string spaced, accented;
  // Gives 119 visible characters in 357 bytes. The blanks and newlines must not count, so one more
  // "x" tips the result.
  for (int i = 0; i < 119; ++i) spaced += "x \n";
  // Gives 119 characters in 238 bytes. A count of bytes would reach 120 at the 60th character and
  // call this text readable too early.
  for (int i = 0; i < 119; ++i) accented += e;
  EXPECT_FALSE(di::page_text_is_readable(spaced));
  EXPECT_TRUE(di::page_text_is_readable(spaced + "x"));
  EXPECT_FALSE(di::page_text_is_readable(accented));
  EXPECT_TRUE(di::page_text_is_readable(accented + e));
}

TEST(DocumentImportSteps, ExtractionLimitGrowsSixSecondsAPage) {
  struct Case {
    std::optional<std::uint32_t> pages;
    long seconds;
  } cases[] = {{std::nullopt, 120}, {0, 120}, {20, 120}, {21, 126}, {99, 594}, {100, 600}, {4'000'000'000u, 600}};
  // The limit is six seconds a page between a floor of 120 and a ceiling of 600: 21 pages give
  // 126, while 20 pages or an unknown number give the floor. 4,000,000,000 × 6 does not fit into
  // 32 bits, and the answer must still be the ceiling and not a small wrapped number.
  for (const auto& c : cases) EXPECT_EQ(di::extraction_time_limit(c.pages).count(), c.seconds);
}

// ------------------------------------------------------------ structured title

PdfTextBlock block(std::optional<std::string> role, std::string text, std::optional<double> y,
                   std::vector<std::optional<float>> sizes = {18.0f}) {
  // Builds a block with one line whose spans carry the given font sizes. Without y the block has
  // no box, and an empty size makes a span of unknown size; the title search has to cope with
  // both.
  PdfTextBlock b;
  b.role = std::move(role);
  b.normalized_text = std::move(text);
  if (y) b.bbox = TextBBox{0.1, *y, 0.8, 0.05};
  pdf_import::text::PdfTextLine line;
  for (auto s : sizes) {
    pdf_import::text::PdfTextSpan span;
    span.font_size = s;
    line.spans.push_back(span);
  }
  b.lines.push_back(line);
  return b;
}

std::vector<PdfPageTextDetail> page_of(std::vector<PdfTextBlock> blocks) {
  // Puts the blocks on a single page numbered 1. The result is a list because the title search
  // takes the pages of a whole document.
  PdfPageTextDetail page;
  page.page = 1;
  page.blocks = std::move(blocks);
  return {page};
}

TEST(DocumentImportSteps, StructuredTitleBounds) {
  // This title lies exactly on the lower length bound, so a row that changes one thing about it is
  // refused for that reason alone. The version ending in a colon has the same 24 bytes.
  const std::string t24 = "Deep Nets For Tiny Cats!";  // 24 bytes, 4 words
  // Together the rows fix the bounds: role "title", 24 to 400 bytes after trimming, at least four
  // words, a top edge above 0.65 and no colon at the end. "A b c " with 394 letters is 400 bytes
  // in four words and is taken; "Four words " with 389 is as long but has three words.
  struct Case {
    PdfTextBlock b;
    bool taken;
  } cases[] = {
      {block("title", t24, 0.64), true},
      {block("title", "  " + t24 + " \n", 0.1), true},  // measured trimmed
      {block("title", t24, 0.65), false},
      {block("title", "Deep Nets For Tiny Cats:", 0.1), false},
      {block("title", "Extraordinarily Long Titles", 0.1), false},  // 3 words
      {block("title", "Deep Nets For Tiny Cat!", 0.1), false},      // 23 bytes
      {block("title", "Four words " + std::string(389, 'x'), 0.1), false},  // 400 bytes, but 3 words
      {block("title", "A b c " + std::string(394, 'x'), 0.1), true},        // 400 bytes
      {block("title", "A b c " + std::string(395, 'x'), 0.1), false},       // 401 bytes
      {block("text", t24, 0.1), false},
      {block(std::nullopt, t24, 0.1), false},
      {block("title", t24, std::nullopt), false},
      {block("title", t24, std::nan("")), false},
  };
  for (const auto& c : cases) {
    // A top edge of NaN is treated like a missing box: it cannot be shown to lie above the bound,
    // so the block is no title.
    auto title = di::structured_document_title(page_of({c.b}));
    EXPECT_EQ(title.has_value(), c.taken) << c.b.normalized_text << " y " << (c.b.bbox ? c.b.bbox->y : -1);
    // The title comes back without its outer white space, the same form in which its length was
    // measured.
    if (title) EXPECT_EQ(*title, std::string(platform::text::trim(c.b.normalized_text)));
  }
  // A document without pages gives no title; there is no first page to look into.
  EXPECT_EQ(di::structured_document_title({}), std::nullopt);
}

TEST(DocumentImportSteps, StructuredTitleWinner) {
  // NaN compares false with everything, so a plain comparison would let the order of the blocks
  // decide. A total order gives NaN a fixed place and the choice one answer.
  const float nan = std::nanf("");
  // The rules apply in turn: largest span size, then longer text, then later position. In the
  // first row the second block's sizes 12, 20 and unknown give 20, which beats 14 although its
  // text is shorter, 25 bytes against 34.
  struct Case {
    const char* what;
    std::vector<PdfTextBlock> blocks;
    std::string expected;
  } cases[] = {
      {"largest span size",
       {block("title", "A Smaller Block Of Title Text Here", 0.1, {14.0f}),
        block("title", "The Larger Block Of Title", 0.3, {12.0f, 20.0f, std::nullopt})},
       "The Larger Block Of Title"},
      {"equal size: longer text",
       {block("title", "A Longer Title Block With More Words", 0.1, {16.0f}),
        block("title", "A Shorter Title Block Text", 0.3, {16.0f})},
       "A Longer Title Block With More Words"},
      {"full tie: the later block",
       {block("title", "First Title Of Same Length", 0.1, {16.0f}),
        block("title", "Other Title Of Same Length", 0.3, {16.0f})},
       "Other Title Of Same Length"},
      {"no sizes count as 0",
       {block("title", "A Block Without Any Font Sizes", 0.1, {std::nullopt}),
        block("title", "A Block With One Small Size", 0.3, {1.0f})},
       "A Block With One Small Size"},
      {"the total order puts NaN above every size",
       {block("title", "A Block With A Huge Font Size", 0.1, {90.0f}),
        block("title", "A Block With No Number As Size", 0.3, {nan})},
       "A Block With No Number As Size"},
  };
  for (const auto& c : cases) EXPECT_EQ(di::structured_document_title(page_of(c.blocks)), c.expected) << c.what;

  // Only the first page's blocks count.
  auto pages = page_of({block("text", "Body text", 0.5)});
  // page_of numbers this page 1 as well, so it is the place in the list and not the page number
  // that rules the title out.
  pages.push_back(page_of({block("title", "A Title Found On Page Two", 0.1)}).front());
  EXPECT_EQ(di::structured_document_title(pages), std::nullopt);
}

// ------------------------------------------------------------ text cap

TEST(DocumentImportSteps, TheCapKeepsPagesAndBoundariesWithinTwoMillionBytes) {
  const std::string e = "\xc3\xa9";
  // Two bytes between neighbouring pages count toward the cap: 1,999,000 + 2 + 998 = 2,000,000, so
  // a second page of 1,000 bytes is cut to 998. In the third row that cut would fall inside the
  // two-byte é that follows 997 letters, so it moves back to 997.
  struct Case {
    const char* what;
    std::vector<std::string> pages;
    bool cut;
    std::vector<std::size_t> sizes;
  } cases[] = {
      {"exactly at the cap", {std::string(1'999'000, 'a'), std::string(998, 'b')}, false, {1'999'000, 998}},
      {"page 2 cut to the budget", {std::string(1'999'000, 'a'), std::string(1'000, 'b')}, true, {1'999'000, 998}},
      {"the cut moves back to a character boundary",
       {std::string(1'999'000, 'a'), std::string(997, 'b') + e + "bb"}, true, {1'999'000, 997}},
      {"pages after the cut page go",
       {std::string(1'999'000, 'a'), std::string(1'000, 'b'), "c", "d"}, true, {1'999'000, 998}},
      {"fewer than 3 bytes left: the rest goes",
       {std::string(1'999'997, 'a'), std::string(10, 'b')}, true, {1'999'997}},
      {"page 1 alone over the cap", {std::string(2'000'005, 'a'), "b"}, true, {2'000'000}},
      {"small pages", {"a", "", "b"}, false, {1, 0, 1}},
  };
  for (auto& c : cases) {
    // The cap shortens the list in place; the copy leaves the original texts for the comparison at
    // the end.
    std::vector<std::string> pages = c.pages;
    // The return value says whether anything was cut. A first page of 1,999,997 bytes leaves a
    // single byte after the separator, and the second page is then dropped whole. An empty page
    // among small ones stays, so later pages keep their position.
    EXPECT_EQ(di::cap_page_texts(pages), c.cut) << c.what;
    std::vector<std::size_t> sizes;
    for (const auto& p : pages) sizes.push_back(p.size());
    EXPECT_EQ(sizes, c.sizes) << c.what;
    // Sizes alone would not show that the right bytes were kept, so each remaining text is
    // compared with the start of its original.
    for (std::size_t i = 0; i < pages.size(); ++i)
      EXPECT_EQ(pages[i], c.pages[i].substr(0, pages[i].size())) << c.what;  // prefixes only
  }
}

// ------------------------------------------------------------ full-page backgrounds

TEST(DocumentImportSteps, FullPageScanBackgrounds) {
  // The two lengths lie on either side of the 120 visible characters that make a page readable.
  const std::string readable(200, 'w'), sparse(50, 'w');
  // A figure record by the members the rule reads.
  struct F {
    std::string id;
    std::uint32_t page;
    std::optional<std::uint32_t> width, height;
  };
  // A scan has to be upright and large, like 1240 × 1754. In the third row 1754 × 1240 lies on its
  // side, 900 × 1300 is too small, 1400 × 1400 is square, and a figure without a width cannot be
  // judged; all four are kept although the text is readable.
  struct Case {
    const char* what;
    std::vector<F> figures;
    std::vector<std::string> pages;
    std::set<std::string> expected;
  } cases[] = {
      {"a page-sized figure behind readable text", {{"p1-0", 1, 1240, 1754}}, {readable}, {"p1-0"}},
      {"the same figure on a sparse page is kept", {{"p1-0", 1, 1240, 1754}}, {sparse}, {}},
      {"landscape, small, square or unsized figures are kept",
       {{"a", 1, 1754, 1240}, {"b", 1, 900, 1300}, {"c", 1, 1400, 1400}, {"d", 1, std::nullopt, 1754}},
       {readable}, {}},
      {"a figure past the last page text has no text", {{"p3-0", 3, 1240, 1754}}, {readable}, {}},
      {"page 0 reads the first text", {{"p0-0", 0, 1240, 1754}}, {readable}, {"p0-0"}},
      {"one scan size on 3 of 5 pages of a mostly readable PDF",
       {{"p1-0", 1, 1240, 1754}, {"p4-1", 4, 1300, 1790}, {"p5-2", 5, 1240, 1754}},
       {readable, readable, readable, sparse, sparse}, {"p1-0", "p4-1", "p5-2"}},
      {"on 2 pages only the readable page's figure goes",
       {{"p1-0", 1, 1240, 1754}, {"p5-2", 5, 1240, 1754}, {"p2-1", 2, 400, 300}},
       {readable, readable, readable, sparse, sparse}, {"p1-0"}},
      {"a mostly unreadable PDF keeps its scans",
       {{"p3-0", 3, 1240, 1754}, {"p4-1", 4, 1240, 1754}, {"p5-2", 5, 1240, 1754}},
       {readable, readable, sparse, sparse, sparse}, {}},
  };
  // The wider rule needs one scan size on three pages and mostly readable text. In the 3 of 5 row,
  // 1300 × 1790 passes as the size of 1240 × 1754, and the figures on the sparse pages 4 and 5 go
  // too. With two such pages, or with 2 of 5 texts readable, it does not apply.
  for (const auto& c : cases) {
    std::vector<utils::pdf_figures::FigureRecord> records;
    for (const F& f : c.figures) records.push_back({f.id, f.page, f.id + ".png", f.width, f.height});
    EXPECT_EQ(di::full_page_background_ids(records, c.pages), c.expected) << c.what;
  }
}

// ------------------------------------------------------------ records

TEST(DocumentImportRecords, ResultJson) {
  // Missing values take two forms in this JSON: the suggested title and date are written as null,
  // while an image's kind and bbox are left out. A reader of the result has to accept both.
  di::PdfTextImportResult r;
  r.pages = {"Page one"};
  r.warnings = {"w"};
  r.page_count = 1;
  r.suggested_author = "A. Author";
  r.images.push_back({std::nullopt, 2, "assets/pdf_import_p2-0.png", std::nullopt});
  // Halves, quarters and eighths are exact in binary, so the expected digits do not depend on
  // rounding. Whole numbers keep their ".0".
  r.images.push_back({"table", 3, "assets/t.png", TextBBox{0.5, 0.25, 0.125, 1.0}});
  r.tables.push_back({3, {{"a", "b"}, {"1", "2"}}, TextBBox{0, 0, 1, 1}});
  r.formulas.push_back({4, "x^2", TextBBox{0.5, 0.5, 0.25, 0.25}});
  EXPECT_EQ(platform::json::to_json(r),
            R"({"pages":["Page one"],"structuredPages":[],"warnings":["w"],"pageCount":1,"suggestedTitle":null,)"
            R"("suggestedAuthor":"A. Author","suggestedDate":null,)"
            R"("images":[{"page":2,"relativePath":"assets/pdf_import_p2-0.png"},)"
            R"({"kind":"table","page":3,"relativePath":"assets/t.png","bbox":{"x":0.5,"y":0.25,"width":0.125,"height":1.0}}],)"
            R"("tables":[{"page":3,"rows":[["a","b"],["1","2"]],"bbox":{"x":0.0,"y":0.0,"width":1.0,"height":1.0}}],)"
            R"("formulas":[{"page":4,"latex":"x^2","bbox":{"x":0.5,"y":0.5,"width":0.25,"height":0.25}}]})");
}

// ------------------------------------------------------------ the main sequence

// Page records holding exactly these texts (the import reads their text
// and their blocks only).
HybridTextExtraction extraction_of(const std::vector<std::string>& texts) {
  // The pages are numbered from 1 in the order of the texts. An empty list gives an extraction
  // that succeeded without any page, which one test below needs.
  HybridTextExtraction e;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    PdfPageTextDetail page;
    page.page = static_cast<std::uint32_t>(i + 1);
    page.text = texts[i];
    e.pages.push_back(std::move(page));
  }
  return e;
}

// A file that passes the path checks, and deps that never touch it.
struct Fixture {
  // Members are initialised in the order of their declaration: path is built from dir, so dir has
  // to stand first.
  TempDir dir;
  std::string path = (dir / "paper.pdf").string();
  // Stays empty until extract has run and then holds the limit it was given, so a test can see
  // both that the call came and what it was allowed.
  std::optional<std::chrono::nanoseconds> seen_limit;
  di::DocumentImportDeps deps;

  explicit Fixture(utils::pdf::TimedResult<HybridTextExtraction> extraction) {
    testing_support::write_file(path, "%PDF-1.4");
    // A failing count leaves the number of pages unknown, so the time limit is the 120 seconds of
    // that case unless a test puts in a count of its own.
    deps.pdfium_page_count = [](const std::string&) -> platform::Result<std::uint32_t> {
      return platform::err("pdfium missing");
    };
    deps.page_count = [](const std::string&) -> platform::Result<std::uint32_t> { return 1u; };
    deps.looks_encrypted = [](const std::string&) { return false; };
    // The callback holds a pointer to this object to store the limit, so a Fixture must stay where
    // it was built; a copy's callback would still write into the first one. The extraction is held
    // by value, which lets run be called more than once.
    deps.extract = [this, extraction](const std::string&, std::chrono::nanoseconds limit) {
      seen_limit = limit;
      return extraction;
    };
    // The figure pass finds nothing here; the figure tests put figures in.
    deps.figures.embedded_figures = [](const std::string&, const std::string&,
                                       const std::string&) -> platform::Result<void> {
      return platform::err("no figures in this test");
    };
    // This step succeeds with an empty list while the one above fails. The import has to get
    // through both kinds of finding nothing.
    deps.figures.vector_rects = [](const std::string&, const std::vector<utils::pdf_figures::FigureRecord>&) {
      return platform::Result<std::vector<utils::pdf_figure_placements::PdfVectorFigureRect>>(
          std::vector<utils::pdf_figure_placements::PdfVectorFigureRect>{});
    };
    // Takes whatever arguments the render step is called with and uses none of them, so it need
    // not repeat the long parameter list.
    deps.figures.render_import = [](auto&&...) { return pdf_import::pipeline::RenderFigureImportOutput{}; };
  }
  platform::Result<di::PdfTextImportResult> run(std::optional<std::string> document_id = std::nullopt) {
    // The path goes in with blanks around it, so each run also depends on the trimmed path being
    // used from the check onwards.
    return di::read_pdf_text_for_document_import_blocking({}, "  " + path + " ", document_id, std::nullopt, deps);
  }
};

std::string body_text(int seed, int lines) {
  std::string out;
  // Every line ends with a newline, the last one too. Page texts come back without that last
  // newline, so a comparison with the input has to add it.
  for (auto& l : textpdf::body(seed, lines)) out += l.text + "\n";
  return out;
}

TEST(DocumentImport, TheLimitFollowsPdfiumsPageCount) {
  struct Case {
    std::optional<std::uint32_t> pages;
    std::chrono::seconds limit;
  } cases[] = {{std::nullopt, std::chrono::seconds(120)}, {21, std::chrono::seconds(126)},
               {100, std::chrono::seconds(600)}};
  for (const auto& c : cases) {
    // This result is replaced below by an extraction that reports the limit it received.
    Fixture f(TimedPdfWorkError::timed_out(1));
    f.deps.pdfium_page_count = [&](const std::string&) -> platform::Result<std::uint32_t> {
      // Without a count the replaced function fails as PDFium would, which is a different input
      // from a count of 0.
      if (c.pages) return *c.pages;
      return platform::err("pdfium missing");
    };
    f.deps.extract = [&](const std::string&, std::chrono::nanoseconds limit) -> utils::pdf::TimedResult<HybridTextExtraction> {
      f.seen_limit = limit;
      // Puts the received limit into the error. For 21 pages the 126 seconds must then show up
      // both in seen_limit and in the user's message; a limit that was worked out but not handed
      // on would fail here.
      return TimedPdfWorkError::timed_out(utils::pdf::timeout_seconds(limit));
    };
    auto r = f.run();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(f.seen_limit, std::chrono::nanoseconds(c.limit));
    EXPECT_EQ(r.error(),
              "No readable editable text could be extracted from this PDF; import stopped instead of inserting "
              "full-page screenshots: extract timeout (" +
                  std::to_string(c.limit.count()) + "s)");
  }
}

TEST(DocumentImport, AFailedExtractionOfAnEncryptedFileSaysSo) {
  // The extraction fails in the same way in both runs, and just the answer about encryption
  // changes. A file that looks encrypted gets a message of its own; otherwise the extraction's
  // reasons are appended to the general one.
  Fixture f(TimedPdfWorkError::failed("pdfium: bad; pdf-extract: worse"));
  f.deps.looks_encrypted = [](const std::string&) { return true; };
  auto r = f.run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "This PDF is encrypted and cannot be imported.");
  f.deps.looks_encrypted = [](const std::string&) { return false; };
  r = f.run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "No readable editable text could be extracted from this PDF; import stopped instead of inserting "
            "full-page screenshots: pdfium: bad; pdf-extract: worse");
}

TEST(DocumentImport, AWorkerThatOutlivesItsLimitIsReportedAsATimeout) {
  Fixture f(TimedPdfWorkError::timed_out(1));
  // Shared, because the worker may still be waiting on it after the import has returned. The
  // callbacks hold a reference each, so the signal lives as long as something can wait for it.
  auto release = std::make_shared<platform::runtime::OneShot<bool>>();
  f.deps.extract = [release](const std::string&, std::chrono::nanoseconds) {
    // The limit is 20 milliseconds and the message below says 1s: a part of a second is rounded
    // up, so the user does not read a timeout of 0s.
    return utils::pdf::run_pdf_work_with_timeout("pdf-hybrid-text-extract", std::chrono::milliseconds(20),
                                                 [release]() -> platform::Result<HybridTextExtraction> {
                                                   release->wait();
                                                   return HybridTextExtraction{};
                                                 });
  };
  auto r = f.run();
  // Sent before the assertions, because a fatal one leaves the function at once and the worker
  // would then wait for ever.
  release->send(true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "No readable editable text could be extracted from this PDF; import stopped instead of inserting "
            "full-page screenshots: extract timeout (1s)");
}

TEST(DocumentImport, RunningHeadersLeaveThePagesButNotTheStructuredPages) {
  const std::string head = "Journal of Example Studies 12 (2024)";
  // The same line opens all three pages, which marks it as a running header. Page 1 also carries
  // the title, the affiliation, the dates and the abstract, from which the suggestions are drawn.
  std::vector<std::string> texts = {
      head + "\n\nGraphene Quantum Dots for Deep Tissue Bioimaging\n\n"
             "Department of Chemistry, University of Example, Example City\n\n"
             "Received 3 March 2020; accepted 5 May 2020\n\n"
             "Abstract\n" +
          body_text(1, 8),
      head + "\n" + body_text(2, 10), head + "\n" + body_text(3, 10)};
  HybridTextExtraction e = extraction_of(texts);
  // These counts become the first warning, ahead of those the extraction brought along, as the
  // list below shows.
  e.ocr_regions_checked = 3;
  e.ocr_regions_used = 1;
  e.warnings = {"OCR page 2 failed: x"};
  Fixture f(e);
  auto r = f.run();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->page_count, 3u);
  ASSERT_EQ(r->pages.size(), 3u);
  // Pages 2 and 3 lose the running header; page 1 keeps every line.
  for (std::size_t i = 1; i < r->pages.size(); ++i) EXPECT_EQ(r->pages[i].find(head), std::string::npos) << r->pages[i];
  ASSERT_EQ(r->structured_pages.size(), 3u);
  // The structured pages keep the extracted text, so the header still stands at their very start.
  for (const auto& p : r->structured_pages) EXPECT_EQ(p.text.rfind(head, 0), 0u);
  EXPECT_EQ(r->suggested_title, "Graphene Quantum Dots for Deep Tissue Bioimaging");
  EXPECT_EQ(r->suggested_date, "Received 3 March 2020; accepted 5 May 2020");
  // An affiliation is no author line.
  EXPECT_EQ(r->suggested_author, std::nullopt);
  // No author was found, so there was no byline to take out, and page 1 must come back complete.
  // The newline makes up for the one missing at the end of a page text.
  EXPECT_EQ(r->pages[0] + "\n", texts[0]) << r->pages[0];  // rebuilt from its lines
  EXPECT_EQ(r->warnings, (std::vector<std::string>{
                             "Checked 3 low-quality region(s) with on-device OCR; used OCR text for 1 region(s).",
                             "OCR page 2 failed: x"}));
  // The run had no document id, so there was no figure pass to fill these lists.
  EXPECT_TRUE(r->images.empty() && r->tables.empty() && r->formulas.empty());
}

TEST(DocumentImport, AStructuredTitleReplacesTheSuggestedOne) {
  HybridTextExtraction e = extraction_of({"Some Other Heading Line\n" + body_text(4, 12)});
  // The block is added to the record alone and the page text does not contain this title, so the
  // suggestion can come from nowhere but the block. It meets the bounds for a structured title, at
  // y 0.1 with five words.
  e.pages[0].blocks.insert(e.pages[0].blocks.begin(), block("title", "Layout Found This Paper Title", 0.1));
  Fixture f(e);
  auto r = f.run();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->suggested_title, "Layout Found This Paper Title");
}

TEST(DocumentImport, PagesWithoutTextAreRefusedWithTheRightMessage) {
  struct Case {
    const char* what;
    std::vector<std::string> texts;
    bool encrypted;
    // With no pages extracted, the two counts decide between the messages. The first is believed
    // when it works, even when it says 0; PDFium's is used when the first fails; when both fail,
    // the first one's error is quoted. An encrypted file gets its own message before the counts
    // matter.
    platform::Result<std::uint32_t> count;
    platform::Result<std::uint32_t> pdfium;
    std::string message;
  } cases[] = {
      {"whitespace, encrypted", {" \n", "\t"}, true, 2u, 2u, "This PDF is encrypted and cannot be imported."},
      {"whitespace", {" \n", "\t"}, false, 2u, 2u, "No readable text or images were found in this PDF."},
      {"no pages, encrypted", {}, true, 2u, 2u, "This PDF is encrypted and cannot be imported."},
      {"no pages, counted", {}, false, 3u, platform::err("x"), "No readable text or images were found in this PDF."},
      {"no pages, count 0, PDFium 0", {}, false, 0u, 0u, "This PDF has no pages to import."},
      {"no pages, count 0, PDFium fails", {}, false, 0u, platform::err("x"), "This PDF has no pages to import."},
      {"no pages, count fails, PDFium counts", {}, false, platform::err("Failed to load PDF: bad xref"), 2u,
       "No readable text or images were found in this PDF."},
      {"no pages, count fails, PDFium 0", {}, false, platform::err("Failed to load PDF: bad xref"), 0u,
       "This PDF has no pages to import."},
      {"no pages, both fail", {}, false, platform::err("Failed to load PDF: bad xref"), platform::err("pdfium load: x"),
       "This PDF looks incomplete or damaged and cannot be opened (Failed to load PDF: bad xref)."},
  };
  for (const auto& c : cases) {
    Fixture f(extraction_of(c.texts));
    f.deps.looks_encrypted = [&](const std::string&) { return c.encrypted; };
    f.deps.page_count = [&](const std::string&) { return c.count; };
    f.deps.pdfium_page_count = [&](const std::string&) { return c.pdfium; };
    // An id is given, so the figure pass is not ruled out from the start; a document without
    // readable text is refused here all the same.
    auto r = f.run("doc-1");
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), c.message) << c.what;
  }
}

struct DataDir {
  // Declared before dir, which is built from it. The folder is temporary, so this object has to
  // outlive the code that writes into it.
  TempDir tmp;
  fs::path dir = tmp / "Vorelle";
  // Sets the data folder for the whole process. It has to happen before the code under test saves
  // an asset, a setting or a log line.
  DataDir() { app::set_app_data_dir(dir); }
  // Reads the file afresh on each call, so lines written since the last call are included.
  std::string log() const { return testing_support::read_file(dir / "logs" / "app.log"); }
};

// The figure pass with its neighbours put in: embedded figures written as
// the extraction job writes them, vector placements and the render import
// as given.
struct FigurePass {
  // Sets the data folder when the object is built, so each FigurePass starts with an empty asset
  // store and a log of its own.
  DataDir data;
  TempDir pdf_dir;
  std::string pdf = (pdf_dir / "paper.pdf").string();
  std::vector<utils::pdf_figures::FigureRecord> manifest;  // written with a file of bytes each
  // A set message makes the matching step fail with it; unset, the step succeeds with manifest or
  // rects.
  std::optional<std::string> embedded_error, vector_error;
  std::vector<utils::pdf_figure_placements::PdfVectorFigureRect> rects;
  pdf_import::pipeline::RenderFigureImportOutput rendered;
  // The pass makes these folders itself and does not return them. They are noted here so that a
  // test can check that they are gone afterwards.
  std::vector<std::filesystem::path> scratch_folders;
  struct RenderCall {
    std::vector<std::string> texts;
    std::vector<std::uint32_t> raster_pages;
    std::vector<pdf_import::pipeline::VectorSeed> seeds;
    pdf_import::pipeline::RenderFigureImportOptions options;
  };
  std::vector<RenderCall> render_calls;

  // The callbacks read this object's members when they are called, so a test may fill manifest,
  // rects and rendered at any time before the pass. The object has to stay in place while they are
  // in use.
  di::FigurePassDeps deps() {
    di::FigurePassDeps d;
    // Follows the job's way of answering: the images and manifest.json are left in the given
    // folder, and the return value says no more than success or failure. The folder is noted
    // before the error return, so its removal can be checked after a failure too.
    d.embedded_figures = [this](const std::string& path, const std::string& folder,
                                const std::string& id) -> platform::Result<void> {
      EXPECT_EQ(path, pdf);
      scratch_folders.emplace_back(folder);
      if (embedded_error) return platform::err(*embedded_error);
      for (const auto& f : manifest) testing_support::write_file(fs::path(folder) / f.file, "png of " + f.id);
      testing_support::write_file(fs::path(folder) / "manifest.json",
                                  utils::pdf_figures::manifest_json({1, id, manifest}));
      return {};
    };
    d.vector_rects = [this](const std::string&, const std::vector<utils::pdf_figures::FigureRecord>& figures)
        -> platform::Result<std::vector<utils::pdf_figure_placements::PdfVectorFigureRect>> {
      // The scan is given the whole manifest, including figures later dropped as page backgrounds.
      // After a failed extraction it still runs, with an empty list.
      EXPECT_EQ(figures.size(), embedded_error ? 0u : manifest.size());
      if (vector_error) return platform::err(*vector_error);
      return rects;
    };
    d.render_import = [this](const std::string&, const std::string& id, const std::vector<std::string>& texts,
                             const std::vector<std::uint32_t>& raster, const std::vector<pdf_import::pipeline::VectorSeed>& seeds,
                             const pdf_import::pipeline::RenderFigureImportOptions& options,
                             const std::optional<app::AppHandle>&) {
      // The arguments are references that may end with the call, so they are copied for the checks
      // that come after the pass.
      render_calls.push_back({texts, raster, seeds, options});
      // The crops are saved as the real import saves them.
      for (const auto& ref : rendered.images)
        EXPECT_TRUE(stories_db::document_assets::save_document_asset_bytes(id, ref.relative_path.substr(7), "crop").ok());
      return rendered;
    };
    return d;
  }
  di::FigurePassOutput run(std::vector<std::string> texts, std::optional<PdfFigureExtractionMode> mode = std::nullopt) {
    // Calls the figure pass without the text import around it. The texts are still needed, because
    // they decide which large figures are mere page backgrounds.
    return di::import_pdf_images_to_document_assets({}, pdf, "d1", texts, mode, deps());
  }
  fs::path asset(const std::string& name) const { return data.dir / "assets" / "images" / "d1" / name; }
};

pdf_import::types::PdfImportImageRef image(std::optional<std::string> kind, std::uint32_t page, std::string path) {
  // The box is the same for each image. The rules tested here go by page and kind, so its values
  // show up in the JSON and nowhere else.
  return {std::move(kind), page, std::move(path), TextBBox{0.1, 0.2, 0.3, 0.4}};
}

TEST(DocumentImportFigures, EmbeddedFiguresRenderedCropsAndWhatReplacesWhat) {
  FigurePass f;
  const std::string readable(200, 'w');
  // Page 2's scan background is skipped; page 3's figure gives way to a crop
  // of page 3, page 1's only to a table crop, which replaces nothing.
  f.manifest = {{"p1-0", 1, "p1-0.png", 300, 200},
                {"p2-1", 2, "p2-1.png", 1240, 1754},
                {"p3-2", 3, "p3-2.png", 400, 300}};
  // The last number is the page. Page 4 has no embedded figure, so its rectangle shows that a seed
  // does not depend on one.
  f.rects = {{0.1, 0.2, 0.5, 0.3, 3}, {0.2, 0.5, 0.4, 0.2, 4}};
  f.rendered.images = {image("table", 1, "assets/pdf_render_p1_1.png"), image(std::nullopt, 3, "assets/pdf_render_p3_1.png")};
  f.rendered.tables.emplace_back();
  f.rendered.tables[0].page = 1;
  f.rendered.tables[0].bbox = {std::string("table"), 0.1, 0.2, 0.3, 0.4};
  f.rendered.tables[0].rows = {{"a", "b"}, {"c", "d"}};
  f.rendered.formulas.emplace_back();
  f.rendered.formulas[0].page = 4;
  f.rendered.formulas[0].bbox = {std::string("formula"), 0.5, 0.6, 0.2, 0.1};
  f.rendered.formulas[0].latex = "x^2";
  f.rendered.warnings = {"Figure import using pdfium render pipeline (/x/libpdfium.so)"};
  f.rendered.vector_seed_pages = {3};
  auto out = f.run({readable, readable, readable, readable}, PdfFigureExtractionMode::RenderLayoutFigures);

  ASSERT_EQ(f.render_calls.size(), 1u);
  const auto& call = f.render_calls[0];
  // Page 2 is missing because its one figure was sorted out as a background beforehand. Page 3 is
  // still listed: its embedded figure is given up after a crop of that page has come back, not
  // before.
  EXPECT_EQ(call.raster_pages, (std::vector<std::uint32_t>{1, 3}));
  ASSERT_EQ(call.seeds.size(), 2u);
  // Seeds keep the order of the rectangles, so the second is the one on page 4. Each pairs a page
  // with a box labelled "figure", the form in which a layout model's finding would arrive.
  EXPECT_EQ(call.seeds[1].first, 4u);
  EXPECT_EQ(call.seeds[1].second.label, "figure");
  EXPECT_EQ(call.seeds[1].second.y, 0.5);
  // run hands over a mode and no limits, so these two numbers are set by the pass itself.
  EXPECT_EQ(call.options.max_figures, 80u);
  EXPECT_EQ(call.options.max_pixels, 1600u);
  EXPECT_EQ(call.options.mode, PdfFigureExtractionMode::RenderLayoutFigures);

  // Embedded figures come before rendered ones. The manifest has no position for a figure, so the
  // embedded image has no bbox, while the crops keep theirs.
  EXPECT_EQ(platform::json::to_json(out.images), R"([{"page":1,"relativePath":"assets/pdf_import_p1-0.png"},)"
                  R"({"kind":"table","page":1,"relativePath":"assets/pdf_render_p1_1.png","bbox":{"x":0.1,"y":0.2,"width":0.3,"height":0.4}},)"
                  R"({"page":3,"relativePath":"assets/pdf_render_p3_1.png","bbox":{"x":0.1,"y":0.2,"width":0.3,"height":0.4}}])");
  EXPECT_TRUE(fs::exists(f.asset("pdf_import_p1-0.png")));
  EXPECT_FALSE(fs::exists(f.asset("pdf_import_p2-1.png")));  // a background is never saved
  EXPECT_FALSE(fs::exists(f.asset("pdf_import_p3-2.png")));  // replaced by the crop: removed again
  EXPECT_TRUE(fs::exists(f.asset("pdf_render_p3_1.png")));
  // The bytes arrive unchanged; the file gets the prefix pdf_import_ in front of its name in the
  // manifest.
  EXPECT_EQ(testing_support::read_file(f.asset("pdf_import_p1-0.png")), "png of p1-0");

  ASSERT_EQ(out.tables.size(), 1u);
  // The label of the found box does not reach the result: a table's bbox carries its four numbers
  // and nothing else.
  EXPECT_EQ(platform::json::to_json(out.tables), R"([{"page":1,"rows":[["a","b"],["c","d"]],"bbox":{"x":0.1,"y":0.2,"width":0.3,"height":0.4}}])");
  ASSERT_EQ(out.formulas.size(), 1u);
  EXPECT_EQ(out.formulas[0].latex, "x^2");
  EXPECT_EQ(out.formulas[0].page, 4u);
  // The messages follow the order of the steps. In the summary, embedded=1 counts p1-0 alone,
  // since p2-1 was skipped and p3-2 replaced, and pdfium_render=2 counts the table crop along with
  // the figure crop.
  EXPECT_EQ(out.warnings, (std::vector<std::string>{
                              "Skipped 1 embedded full-page scan background(s); editable text and local figure/table "
                              "crops were kept.",
                              "Figure import using pdfium render pipeline (/x/libpdfium.so)",
                              "Vector placement scan: 2 seed(s), 1 page(s) superseded vs embedded rasters.",
                              "Figure import summary: embedded=1, pdfium_render=2, vector_seed_pages=1.",
                          }));
  const std::string log = f.data.log();
  // The search text begins after the log's own line prefix and ends with the newline, so nothing
  // may follow the page list.
  EXPECT_NE(log.find("] [pdf_document_import] vector placements: 2 rect(s) on pages {3, 4}\n"), std::string::npos)
      << log;
  // The log also keeps the three manifest entries the pass started from, a number that the
  // warnings leave out.
  EXPECT_NE(log.find("] [pdf_document_import] figure pass done manifest_entries=3 saved_raster=1 render=2 "
                     "vector_seeds=2\n"),
            std::string::npos);
  ASSERT_EQ(f.scratch_folders.size(), 1u);
  EXPECT_FALSE(fs::exists(f.scratch_folders[0]));  // the temporary folder goes with the pass
}

TEST(DocumentImportFigures, FailuresDegradeToWarnings) {
  struct Case {
    const char* what;
    std::optional<std::string> embedded_error, vector_error;
    bool write_no_manifest;
    std::vector<std::string> first_warnings;
  } cases[] = {
      {"embedded extraction fails", "Failed to load PDF: bad xref", std::nullopt, false,
       {"Embedded figure extraction skipped: Failed to load PDF: bad xref"}},
      {"vector scan fails", std::nullopt, "Failed to load PDF: truncated", false,
       {"Vector figure placement scan skipped: Failed to load PDF: truncated"}},
  };
  for (const auto& c : cases) {
    FigurePass f;
    f.manifest = {{"p1-0", 1, "p1-0.png", 300, 200}};
    f.embedded_error = c.embedded_error;
    f.vector_error = c.vector_error;
    // A failed step costs its own figures and not the import: the pass returns normally, with a
    // warning in place of what is missing.
    auto out = f.run({"text"});
    ASSERT_GE(out.warnings.size(), c.first_warnings.size()) << c.what;
    // Just the first warnings are compared here; the summary always ends the list and is checked
    // on its own below.
    EXPECT_EQ(std::vector<std::string>(out.warnings.begin(), out.warnings.begin() + c.first_warnings.size()),
              c.first_warnings)
        << c.what;
    // A failed vector scan leaves the embedded figure in place, so embedded stays 1; a failed
    // extraction brings it to 0.
    EXPECT_EQ(out.warnings.back(), c.embedded_error ? "Figure import summary: embedded=0, pdfium_render=0, vector_seed_pages=0."
                                                    : "Figure import summary: embedded=1, pdfium_render=0, vector_seed_pages=0.")
        << c.what;
    ASSERT_EQ(f.scratch_folders.size(), 1u);
    // The temporary folder has to go on the failing paths as well, or each damaged PDF would leave
    // one behind.
    EXPECT_FALSE(fs::exists(f.scratch_folders[0])) << c.what;
  }
  // The job ran but left no manifest.
  FigurePass f;
  // Takes the usual callbacks and swaps one of them. The manifest member stays empty, so the count
  // check in the vector step still holds for the zero figures it is given.
  di::FigurePassDeps deps = f.deps();
  deps.embedded_figures = [&](const std::string&, const std::string& folder, const std::string&) -> platform::Result<void> {
    f.scratch_folders.emplace_back(folder);
    // Success without a file is a different case from an error: the pass notices it when it looks
    // for the manifest and has to turn it into a warning.
    return {};
  };
  auto out = di::import_pdf_images_to_document_assets({}, f.pdf, "d1", {"text"}, std::nullopt, deps);
  ASSERT_FALSE(out.warnings.empty());
  // The check stops at the fixed start; what follows the colon is not laid down here.
  EXPECT_EQ(out.warnings[0].rfind("Figure manifest missing: ", 0), 0u) << out.warnings[0];
  EXPECT_FALSE(fs::exists(f.scratch_folders.at(0)));
}

TEST(DocumentImportFigures, NoDocumentIdNoFigures) {
  // Both cases write to the same log. That works because their lines differ, so the second search
  // cannot be met by the first case's line.
  DataDir data;
  const std::vector<std::string> texts = {"Title Of A Test Paper\n" + body_text(5, 12)};
  struct Case {
    std::optional<std::string> id;
    std::string log_line;
  } cases[] = {{std::nullopt, "[pdf_document_import] skipping figures: document_id not provided"},
               {"", "[pdf_document_import] skipping figures: empty document_id"}};
  for (const auto& c : cases) {
    Fixture f(extraction_of(texts));
    f.deps.figures.embedded_figures = [](const std::string&, const std::string&, const std::string&) -> platform::Result<void> {
      // Returning success alone would hide an unwanted call; the explicit failure makes the test
      // notice it.
      ADD_FAILURE() << "no figure work without a document id";
      return {};
    };
    auto r = f.run(c.id);
    ASSERT_TRUE(r.ok()) << r.error();
    // Leaving the figures out is the normal course without an id, so the user gets no warning and
    // the reason goes to the log.
    EXPECT_TRUE(r->warnings.empty());
    EXPECT_TRUE(r->images.empty() && r->tables.empty() && r->formulas.empty());
    EXPECT_NE(data.log().find(c.log_line), std::string::npos) << c.log_line;
  }
}

// Page 1 loses its byline and nothing else: prose that reads like names to
// a loose rule (" and " with commas or full stops), a bullet list and the
// abstract stay in the page text.
TEST(DocumentImport, Page1LosesItsBylineAndNothingElse) {
  const std::vector<std::string> lines = {
      "Regression Models for Count Data in R",
      "Achim Zeileis",
      "Universität Innsbruck",
      "Abstract",
      "The classical Poisson, geometric and negative binomial models are reviewed, and extended.",
      "We fit them. Then we test them and report the p-values.",
      "• zero-inflated models, and hurdle models, and",
      "1. Introduction",
      "Count data are common in economics, and in the social sciences."};
  std::string page;
  for (const std::string& l : lines) page += l + "\n";
  Fixture f(extraction_of({page + body_text(6, 8)}));
  auto r = f.run();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->suggested_title, "Regression Models for Count Data in R");
  EXPECT_EQ(r->suggested_author, "Achim Zeileis");
  // One comparison covers both directions: the byline must be gone, and each of the other lines
  // must still be found.
  for (const std::string& l : lines)
    EXPECT_EQ(r->pages[0].find(l) != std::string::npos, l != "Achim Zeileis") << l;
}

// With a page-layout model, text in a table or formula region leaves the
// page text only when the figure pass returns a table or formula over it;
// text in figure and margin regions never leaves it.
TEST(DocumentImport, LayoutRegionTextStaysUnlessATableOrFormulaCarriesIt) {
  // Marks a block as kept out of the page text by the layout step. Its role stays the detected
  // kind of region, which is what the import needs to treat tables and formulas apart from figures
  // and margins.
  auto excluded = [](const char* role, std::string text, double y) {
    PdfTextBlock b = block(role, std::move(text), y);
    b.quality_issues.emplace_back(pdf_import::text::kLayoutExcluded);
    return b;
  };
  const std::string body = body_text(7, 8);
  // The page text starts with the body alone. The other strings exist only in the blocks set
  // below, so finding one in the result means that the import put it back.
  HybridTextExtraction e = extraction_of({body});
  e.pages[0].blocks = {block("plain_text", body, 0.1), excluded("table", "Cell A 1.0 Cell B 2.0", 0.3),
                       excluded("formula", "E = m c2", 0.45), excluded("figure", "Axis label 0 10 20", 0.6),
                       excluded("abandon", "Preprint of the example society", 0.95)};
  struct Case {
    const char* what;
    std::optional<std::string> document_id;
    bool table_returned;
  } cases[] = {{"no figure pass", std::nullopt, false}, {"the pass returns the table", "doc-1", true}};
  // The document id decides whether the figure pass runs at all; without it the render callback
  // below has no part in the result.
  for (const Case& c : cases) {
    DataDir data;
    Fixture f(e);
    f.deps.figures.render_import = [&](auto&&...) {
      pdf_import::pipeline::RenderFigureImportOutput out;
      // The returned table spans y 0.29 to 0.37 and so covers the table block at 0.30 to 0.35. No
      // formula is returned in either case, so the formula's text has to stay in both.
      if (c.table_returned)
        out.tables.push_back({1, pdf_import::layout::FigureBBox{"table", 0.1, 0.29, 0.8, 0.08}, {{"Cell A", "1.0"}}});
      return out;
    };
    auto r = f.run(c.document_id);
    ASSERT_TRUE(r.ok()) << r.error();
    const std::string& p = r->pages[0];
    // The table's text is either in the page or carried by the returned table, so it is neither
    // lost nor given twice.
    EXPECT_EQ(p.find("Cell A 1.0") != std::string::npos, !c.table_returned) << c.what;
    EXPECT_EQ(r->tables.size(), c.table_returned ? 1u : 0u) << c.what;
    for (const char* kept : {"E = m c2", "Axis label 0 10 20", "Preprint of the example society"})
      EXPECT_NE(p.find(kept), std::string::npos) << c.what << ": " << kept;
    // In the record's order: the restored text after the body, before the
    // figure's labels.
    EXPECT_LT(p.find(body.substr(0, 40)), p.find("E = m c2")) << c.what;
    // Restored text goes back in the order of the blocks and is not simply added at the end.
    EXPECT_LT(p.find("E = m c2"), p.find("Axis label 0 10 20")) << c.what;
  }
}

TEST(DocumentImport, LongTextIsCappedAndSaysSo) {
  // Two pages of at least 1,200,000 bytes exceed the cap of 2,000,000 together but not singly, so
  // the first fits and the second is cut. The current size serves as the seed, which changes from
  // round to round.
  std::string big;
  while (big.size() < 1'200'000) big += body_text(static_cast<int>(big.size()), 40);
  Fixture f(extraction_of({big, big}));
  auto r = f.run();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->page_count, 2u);
  ASSERT_EQ(r->pages.size(), 2u);
  // Page 1, the two-byte separator and the rest of page 2 fill the cap to the byte. A character of
  // several bytes at the cut would leave the sum a little short.
  EXPECT_EQ(r->pages[0].size() + 2 + r->pages[1].size(), di::kTextCapBytes);
  EXPECT_EQ(r->structured_pages[1].text.size(), big.size());  // the records stay whole
  EXPECT_EQ(r->warnings.back(),
            "Text was truncated to about 2000000 characters so the editor stays responsive; page boundaries may "
            "be merged.");
}

TEST(DocumentImport, FigureModeComesFromTheArgumentThenTheSettings) {
  DataDir data;
  EXPECT_EQ(di::resolve_figure_extraction_mode(PdfFigureExtractionMode::RenderFullPage),
            PdfFigureExtractionMode::RenderFullPage);
  // A fresh data folder holds no saved settings, so this is the built-in default. Without the
  // DataDir above, the answer would depend on whatever an earlier test had saved.
  EXPECT_EQ(di::resolve_figure_extraction_mode(std::nullopt), PdfFigureExtractionMode::Auto);
  settings::AppConfig config;
  config.pdf_figure_extraction_mode = PdfFigureExtractionMode::RenderLayoutFigures;
  // Saving must succeed before the next check, or the default would come back and the failure
  // would seem to lie in the lookup.
  ASSERT_TRUE(settings::set_app_config(config).ok());
  EXPECT_EQ(di::resolve_figure_extraction_mode(std::nullopt), PdfFigureExtractionMode::RenderLayoutFigures);
  // An explicit Auto is a choice and not a missing value, so it wins over the saved
  // RenderLayoutFigures.
  EXPECT_EQ(di::resolve_figure_extraction_mode(PdfFigureExtractionMode::Auto), PdfFigureExtractionMode::Auto);
}

}  // namespace
