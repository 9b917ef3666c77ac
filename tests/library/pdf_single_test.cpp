// The commands on one PDF or one folder that touch no library: parsing a
// PDF into pages and metadata, reading and chunking a folder of PDFs, and
// searching a PDF's text for a term.

#include <gtest/gtest.h>

#include <map>

#include "library/import/import.h"
#include "platform/json.h"
#include "platform/text.h"
#include "test_support.h"
#include "text_pdf.h"

namespace {

namespace fs = std::filesystem;
namespace imp = library::import;
using testing_support::TempDir;
using utils::pdf::TimedPdfWorkError;

// Drives PDF import, folder import and text search, mostly through the `_with` variants, which
// take page-text extraction as a callable, so a test decides what extraction returns. The two
// helpers here build that callable's answer: page texts, or one of the worker's typed errors. The
// cases on generated papers use the public entry points instead, writing a real PDF to a temporary
// folder first. The occurrence search is called directly on strings, and the positions it reports
// are byte offsets in the lower-cased text.
imp::TimedStep<std::vector<std::string>> texts(std::vector<std::string> pages) {
  return utils::pdf::TimedResult<std::vector<std::string>>(std::move(pages));
}

// The typed error travels inside a step that is itself a success. An outer failure, built with
// platform::err, stands for a job that gave no result at all, and the two are worded by different
// rules below.
imp::TimedStep<std::vector<std::string>> failure(TimedPdfWorkError e) {
  return utils::pdf::TimedResult<std::vector<std::string>>(std::move(e));
}

// ------------------------------------------------------------ parse_pdf

TEST(ParsePdf, PagesAreNumberedFromOneAndTheMetadataCountsTheTexts) {
  TempDir dir;
  const fs::path pdf = dir / "paper.pdf";
  // The file has one page; the texts say three: the texts decide.
  testing_support::write_file(pdf, textpdf::pdf({{{"Only page", 10}}}, "Embedded Title"));
  // Three empty strings separate the sources: the count of 3 can come only from this list, and the
  // title only from the file.
  auto r = imp::detail::parse_pdf_with(pdf.string(), [](const std::string&) { return texts({"", "", ""}); });
  ASSERT_TRUE(r.ok()) << r.error();
  // A page without text still carries one empty segment at size 12.0, with name and style null.
  // The fragment starts after page_number so that it can be reused for each page.
  const std::string empty_page =
      R"("text":"","formatted_segments":[{"text":"","font_size":12.0,"font_name":null,"is_bold":null,"is_italic":null}]})";
  // The result serialises as a two-element array, the page list first and the metadata object
  // second, not as an object with named keys.
  EXPECT_EQ(platform::json::to_json(*r), R"([[{"page_number":1,)" + empty_page + R"(,{"page_number":2,)" +
                                             empty_page + R"(,{"page_number":3,)" + empty_page +
                                             R"(],{"title":"Embedded Title","author":null,"total_pages":3}])");
}

TEST(ParsePdf, EveryPageCarriesItsFormattedRuns) {
  TempDir dir;
  const fs::path pdf = dir / "paper.pdf";
  // The texts come from the callable, so these bytes matter only to the metadata read, which finds
  // nothing in them and must not fail the parse.
  testing_support::write_file(pdf, "not a pdf at all");
  auto r = imp::detail::parse_pdf_with(pdf.string(), [](const std::string&) {
    return texts({"Graphene Quantum Dots\n\nWe report bright dots.", "Second page text."});
  });
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->pages.size(), 2u);
  for (const auto& page : r->pages) {
    // Checked with ASSERT because the next line dereferences the optional.
    ASSERT_TRUE(page.formatted_segments.has_value());
    EXPECT_FALSE(page.formatted_segments->empty()) << page.text;
  }
  // An unreadable Info dictionary is no error: absent values.
  EXPECT_EQ(r->metadata.title, std::nullopt);
  EXPECT_EQ(r->metadata.author, std::nullopt);
  EXPECT_EQ(r->metadata.total_pages, 2u);
}

TEST(ParsePdf, ExtractionFailuresBecomeTheImportReason) {
  // The wording depends on the kind of error. A timeout and a failed spawn get their own phrase,
  // while failed, panicked and a lost job pass their message on unchanged. All five share the same
  // prefix.
  struct Case {
    imp::TimedStep<std::vector<std::string>> step;
    std::string expected;
  } cases[] = {
      {failure(TimedPdfWorkError::timed_out(120)), "Failed to extract text from PDF: extract timeout (120s)"},
      {failure(TimedPdfWorkError::failed("pdfium: x; pdf-extract: y")),
       "Failed to extract text from PDF: pdfium: x; pdf-extract: y"},
      {failure(TimedPdfWorkError::panicked("bad page")), "Failed to extract text from PDF: bad page"},
      {failure(TimedPdfWorkError::spawn_failed("no threads")),
       "Failed to extract text from PDF: extract spawn failed: no threads"},
      {platform::err("blocking job lost"), "Failed to extract text from PDF: blocking job lost"},
  };
  for (auto& c : cases) {
    // The path does not exist, yet the expected text speaks only of extraction, so a missing file
    // must not replace the extraction's own reason.
    auto r = imp::detail::parse_pdf_with("/nowhere.pdf", [&](const std::string&) { return c.step; });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.expected);
  }
}

TEST(ParsePdf, AWorkerThatOutlivesItsLimitIsATimeout) {
  // The real worker machinery with a short limit; the job waits for a
  // release that comes only after the answer.
  auto release = std::make_shared<platform::runtime::OneShot<bool>>();
  auto r = imp::detail::parse_pdf_with("/nowhere.pdf", [&](const std::string&) -> imp::TimedStep<std::vector<std::string>> {
    // The call comes back after about 20 ms with a timeout, although the job is still blocked in
    // wait().
    return utils::pdf::run_pdf_work_with_timeout("pdf-text-extract", std::chrono::milliseconds(20),
                                                 [release]() -> platform::Result<std::vector<std::string>> {
                                                   // The lambda holds its own shared_ptr, so the
                                                   // OneShot stays alive for a worker that is still
                                                   // running when the test body ends.
                                                   release->wait();
                                                   return std::vector<std::string>{"late"};
                                                 });
  });
  // Sent only after the answer is in, so the job cannot finish early. It also comes before the
  // assertions, because a failing ASSERT returns at once and would leave the worker waiting.
  release->send(true);
  ASSERT_FALSE(r.ok());
  // A limit of 20 ms is reported as 1s, so a limit below one second does not read as 0s.
  EXPECT_EQ(r.error(), "Failed to extract text from PDF: extract timeout (1s)");
}

TEST(ParsePdf, ReadsAGeneratedPaper) {
  TempDir dir;
  const fs::path pdf = dir / "paper.pdf";
  testing_support::write_file(pdf, textpdf::paper("Graphene Quantum Dots for Deep Tissue Bioimaging", 3, 2));
  auto r = imp::parse_pdf(pdf.string());
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->pages.size(), 3u);
  // Page numbers start at 1 while the vector starts at 0, hence i + 1.
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(r->pages[i].page_number, i + 1);
  EXPECT_NE(r->pages[0].text.find("Graphene Quantum Dots"), std::string::npos);
  EXPECT_EQ(r->metadata.total_pages, 3u);
  EXPECT_EQ(r->metadata.title, std::nullopt);  // no Info dictionary
}

// ------------------------------------------------------------ import_pdf_directory

// Page texts by file name; a name not listed times out.
imp::PageTextReader reader(std::map<std::string, std::vector<std::string>> by_name) {
  // The map is captured by value, so the returned reader owns its texts after this function's
  // parameter is gone.
  return [by_name](const std::string& path) -> imp::TimedStep<std::vector<std::string>> {
    // The lookup uses the file name alone: "sub/c.pdf" is found as "c.pdf". Files of the same name
    // in different folders would therefore get the same texts.
    auto it = by_name.find(fs::path(path).filename().string());
    if (it == by_name.end()) return failure(TimedPdfWorkError::timed_out(120));
    return texts(it->second);
  };
}

// Every twelfth word closes a sentence and a line, which gives the text both kinds of break.
// words(12, "w") is eleven times "w " followed by "w.\n".
std::string words(int n, const std::string& word) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i % 12 == 11 ? word + ".\n" : word + " ");
  return out;
}

TEST(ImportPdfDirectory, DocumentsInPathOrderWithChunksNumberedThroughTheDocument) {
  TempDir dir;
  // The files are created out of order, and notes.txt must not turn up in the result.
  for (const char* name : {"b.pdf", "a.pdf", "sub/c.pdf", "a.b.pdf", "notes.txt"}) testing_support::write_file(dir / name, "%PDF-1.4");
  const std::string page1 = words(450, "alpha");  // several chunks
  const std::string page2 = words(250, "beta");
  // Full paths decide the order: "a.b.pdf" comes before "a.pdf" because 'b' sorts before 'p' after
  // the first dot, and "sub/c.pdf" comes last. Ids are numbered in that order.
  auto r = imp::detail::import_pdf_directory_with(
      dir.path().string(), "doc",
      reader({{"a.pdf", {page1, page2}}, {"a.b.pdf", {"short"}}, {"b.pdf", {}}, {"c.pdf", {"", "x"}}}));
  ASSERT_TRUE(r.ok()) << r.error();
  const std::string d = dir.path().string();
  // A title is the file name without its last extension only, so "a.b.pdf" gives "a.b". The page
  // total is the number of texts, which is 0 for b.pdf, and that is not an error.
  struct Expect {
    std::string id, title, path;
    std::uint32_t pages;
  } expected[] = {{"doc-0", "a.b", d + "/a.b.pdf", 1},
                  {"doc-1", "a", d + "/a.pdf", 2},
                  {"doc-2", "b", d + "/b.pdf", 0},
                  {"doc-3", "c", d + "/sub/c.pdf", 2}};
  ASSERT_EQ(r->size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ((*r)[i].document_id, expected[i].id);
    EXPECT_EQ((*r)[i].title, expected[i].title);
    EXPECT_EQ((*r)[i].file_path, expected[i].path);
    EXPECT_EQ((*r)[i].total_pages, expected[i].pages);
  }
  EXPECT_EQ((*r)[2].chunks_json, "[]");

  // doc-1: chunk indexes run on from page 1 into page 2; positions count
  // page 1's bytes, no separator.
  auto chunks = platform::json::parse((*r)[1].chunks_json);
  ASSERT_TRUE(chunks.ok());
  const auto& list = chunks->as_array();
  ASSERT_GE(list.size(), 3u);
  // The list's size serves as "not found yet", since no index can reach it.
  std::size_t first_of_page2 = list.size();
  for (std::size_t k = 0; k < list.size(); ++k) {
    const auto& c = list[k];
    const auto page = static_cast<std::uint64_t>(c.find("page_number")->as_double());
    EXPECT_EQ(static_cast<std::size_t>(c.find("chunk_index")->as_double()), k);
    // The last part of an id is the index within the document, not within the page, so it equals k
    // even after the page changes.
    EXPECT_EQ(c.find("id")->as_string(), "chunk-doc-1-" + std::to_string(page) + "-" + std::to_string(k));
    if (page == 2 && first_of_page2 == list.size()) first_of_page2 = k;
  }
  // More than one chunk must come from page 1. Otherwise an index that restarts on each page would
  // be hard to tell from one that runs on.
  ASSERT_GT(first_of_page2, 1u);
  ASSERT_LT(first_of_page2, list.size());
  // page1 has 450 words of 6 bytes each, plus one extra byte for each of its 37 sentence ends,
  // 2737 in all. No chunk of page 2 may start before that offset.
  EXPECT_GE(list[first_of_page2].find("start_index")->as_double(), static_cast<double>(page1.size()));
  // page2 adds 250 × 5 + 20 = 1270 bytes, so no end may pass 4007. A separator counted between the
  // pages could push the last end beyond it.
  EXPECT_LE(list.back().find("end_index")->as_double(), static_cast<double>(page1.size() + page2.size()));

  // The whole answer's record form: abstract null, the other optional keys left out.
  std::string json;
  types::write_json(json, (*r)[0]);
  // The comparison stops before the chunks, whose content is checked above through the parsed
  // list.
  EXPECT_EQ(json.substr(0, json.find(",\"chunks\":")),
            R"({"document_id":"doc-0","title":"a.b","file_path":)" + platform::json::to_json(d + "/a.b.pdf") +
                R"(,"total_pages":1)");
  // 17 is the length of the expected tail, closing brace included. Matching the very end shows
  // that no further key follows abstract.
  EXPECT_EQ(json.substr(json.size() - 17), R"(,"abstract":null})");
}

TEST(ImportPdfDirectory, AStemThatIsNotUtf8IsCalledByItsPosition) {
  TempDir dir;
  testing_support::write_file(dir / "a.pdf", "%PDF");
  testing_support::write_file(dir / "b.pdf", "%PDF");
  // The byte 0xff never occurs in valid UTF-8, so this stem cannot be used as a title. The name
  // still sorts after a.pdf and b.pdf.
  testing_support::write_file(dir / "c\xff.pdf", "%PDF");
  auto r = imp::detail::import_pdf_directory_with(
      dir.path().string(), "x", [](const std::string&) { return texts({"text"}); });
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 3u);
  // The replacement title counts from 1 and the id from 0, so the file at index 2 is "Document 3"
  // but "x-2".
  EXPECT_EQ((*r)[2].title, "Document 3");
  EXPECT_EQ((*r)[2].document_id, "x-2");
}

TEST(ImportPdfDirectory, OneUnreadablePdfFailsTheWholeCall) {
  TempDir dir;
  for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) testing_support::write_file(dir / name, "%PDF");
  // b.pdf is left out of the map on purpose, so the reader answers with a timeout for it. The
  // texts read for the other files are not returned as a partial result.
  auto r = imp::detail::import_pdf_directory_with(dir.path().string(), "doc",
                                                  reader({{"a.pdf", {"one"}}, {"c.pdf", {"three"}}}));
  ASSERT_FALSE(r.ok());
  // With many files in play the message names the path that failed, which the single-file command
  // leaves out.
  EXPECT_EQ(r.error(), "Failed to extract text from PDF " + (dir / "b.pdf").string() + ": extract timeout (120s)");
}

TEST(ImportPdfDirectory, OnlyADirectoryIsListed) {
  TempDir dir;
  testing_support::write_file(dir / "file.pdf", "%PDF");
  // An existing file and a missing path give the same error.
  for (const fs::path& p : {dir / "file.pdf", dir / "missing"}) {
    auto r = imp::import_pdf_directory(p.string(), "doc");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Path is not a directory");
  }
  TempDir empty;
  // A folder without PDFs is a success with an empty list, unlike a path that is no folder.
  testing_support::write_file(empty / "notes.txt", "x");
  auto r = imp::import_pdf_directory(empty.path().string(), "doc");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->empty());
}

TEST(ImportPdfDirectory, ReadsGeneratedPapers) {
  TempDir dir;
  testing_support::write_file(dir / "b.pdf", textpdf::paper("Protein Folding Pathways Observed by Force Spectroscopy", 2, 1));
  // Written second but listed first, because the path decides and not the time of creation.
  testing_support::write_file(dir / "a.pdf", textpdf::paper("Graphene Quantum Dots for Deep Tissue Bioimaging", 1, 0));
  auto r = imp::import_pdf_directory(dir.path().string(), "doc");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].document_id, "doc-0");
  // The title comes from the file name even though the page text holds a proper heading.
  EXPECT_EQ((*r)[0].title, "a");
  EXPECT_EQ((*r)[0].total_pages, 1u);
  EXPECT_EQ((*r)[1].total_pages, 2u);
  EXPECT_NE((*r)[0].chunks_json.find("Graphene Quantum Dots"), std::string::npos);
}

// ------------------------------------------------------------ debug_search_pdf_text

TEST(DebugSearchPdfText, EveryOccurrenceInTheDocumentsOwnCase) {
  // Each line-break character becomes one space, so "\r\n" leaves two. Positions are bytes from
  // the start: in the third case the matches lie at 0, at 8 + 2 = 10 and at 10 + 8 + 5 = 23.
  struct Case {
    std::string text, term;
    std::vector<std::string> expected;
  } cases[] = {
      {"Line one\nGraphene\r\nend", "GRAPHENE", {"Position 9: ...Line one Graphene  end..."}},
      // Overlapping matches, each reported.
      {"aaa", "aa", {"Position 0: ...aaa...", "Position 1: ...aaa..."}},
      {"GRAPHENE, graphene and GraPhene", "graphene",
       {"Position 0: ...GRAPHENE, graphene and GraPhene...", "Position 10: ...GRAPHENE, graphene and GraPhene...",
        "Position 23: ...GRAPHENE, graphene and GraPhene..."}},
      {"nothing here", "graphene", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(imp::search_text_occurrences(c.text, c.term), c.expected) << c.text;
}

TEST(DebugSearchPdfText, TheWindowReachesAHundredBytesEachSideOnWholeCharacters) {
  // Both sides are longer than the window, so the result must be cut at exactly 100 bytes before
  // and after the term.
  const std::string before(150, 'b'), after(150, 'a');
  auto lines = imp::search_text_occurrences(before + "Term" + after, "term");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Position 150: ..." + std::string(100, 'b') + "Term" + std::string(100, 'a') + "...");

  // Edges inside a two-byte character widen to take it whole.
  const std::string e = "\xc3\xa9";  // é
  // The match starts at byte 101, so the window would begin at byte 1, the second half of é. It
  // moves back to 0.
  lines = imp::search_text_occurrences(e + std::string(99, 'a') + "x" + std::string(150, 'a'), "x");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Position 101: ..." + e + std::string(99, 'a') + "x" + std::string(100, 'a') + "...");
  // The match ends at byte 1, so the window would end at 101, between the two bytes of é at 100
  // and 101. It moves on to 102 and leaves "tail" out.
  lines = imp::search_text_occurrences("x" + std::string(99, 'a') + e + "tail", "x");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Position 0: ...x" + std::string(99, 'a') + e + "...");
}

TEST(DebugSearchPdfText, LowerCasingThatGrowsTheTextStaysInsideIt) {
  // "İ" (2 bytes) lower-cases to 3 bytes, so positions run past the text.
  std::string text;
  // The text has 200 × 2 + 3 = 403 bytes, but its lower-cased form has 603, with the match at 600.
  // The window would start at 500, already past the real end.
  for (int i = 0; i < 200; ++i) text += "\xc4\xb0";
  text += "end";
  // The window lies past the end of the text: it is empty, not out of bounds.
  EXPECT_EQ(imp::search_text_occurrences(text, "END"), std::vector<std::string>{"Position 600: ......"});
  // A window that starts inside the text ends at its end.
  auto lines = imp::search_text_occurrences(std::string(40, 'a') + "\xc4\xb0" + "end", "END");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Position 43: ..." + std::string(40, 'a') + "\xc4\xb0" + "end...");
}

TEST(DebugSearchPdfText, FindsTheTermInAGeneratedPaper) {
  TempDir dir;
  const fs::path pdf = dir / "paper.pdf";
  testing_support::write_file(pdf, textpdf::paper("Graphene Quantum Dots for Deep Tissue Bioimaging", 1, 1));
  auto r = imp::debug_search_pdf_text(pdf.string(), "GRAPHENE");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 1u);
  // rfind with start 0 tests for a prefix without scanning the rest of the line.
  EXPECT_EQ((*r)[0].rfind("Position 0: ...Graphene Quantum Dots", 0), 0u) << (*r)[0];

  // An empty term is refused instead of matching at every position.
  auto empty = imp::debug_search_pdf_text(pdf.string(), "");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "Search term is empty");

  testing_support::write_file(dir / "broken.pdf", "not a pdf");
  auto broken = imp::debug_search_pdf_text((dir / "broken.pdf").string(), "x");
  ASSERT_FALSE(broken.ok());
  // Only the prefix is compared, since the rest is whatever the extraction reports for these
  // bytes.
  EXPECT_EQ(broken.error().rfind("Failed to extract text from PDF: ", 0), 0u) << broken.error();
}

}  // namespace
