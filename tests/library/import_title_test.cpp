// Which title sources an import asks, and which title and abstract it keeps.

#include <gtest/gtest.h>

#include <filesystem>

#include "library/import/import.h"
#include "pdf_fixtures.h"
#include "pdf_import/first_page_title.h"
#include "pdf_import/paths.h"
#include "platform/fs.h"
#include "platform/json.h"

namespace {

namespace imp = library::import;
using utils::pdf::TimedPdfWorkError;
using utils::pdf::TimedResult;

const std::string kTitle = "Graphene Quantum Dots for Deep Tissue Bioimaging";
const std::string kAbstractBody =
    "We report graphene quantum dots that emit in the near infrared and remain stable in living tissue for "
    "several days. The dots were prepared by a one step reaction and characterised by spectroscopy, microscopy "
    "and cell viability assays across three independent cell lines.";
const std::string kPaper = kTitle + "\n\nJane Doe1, John Smith2, Wei Zhang1*\n\nAbstract " + kAbstractBody;
const std::string kProse =
    "the samples were kept at room temperature and measured twice a day.\n\nwe then compared the results with "
    "the earlier runs of the experiment in detail.";

// Sources that answer fixed values (nothing: the job failed) and count how
// often they were asked.
struct FakeSources {
  std::optional<std::optional<std::string>> embedded;
  std::optional<std::vector<std::string>> plain;
  std::optional<std::string> ocr;
  // Page 1's display title, read with the page texts.
  std::optional<std::string> page_title = std::nullopt;
  int embedded_calls = 0, plain_calls = 0, ocr_calls = 0;

  imp::TitleSources sources() {
    imp::TitleSources s;
    s.page_title = page_title;
    s.embedded_title = [this]() -> imp::TimedStep<std::optional<std::string>> {
      ++embedded_calls;
      if (!embedded) return TimedResult<std::optional<std::string>>(TimedPdfWorkError::timed_out(10));
      return TimedResult<std::optional<std::string>>(*embedded);
    };
    s.plain_page_texts = [this]() -> imp::TimedStep<std::vector<std::string>> {
      ++plain_calls;
      if (!plain) return platform::err("join failed");
      return TimedResult<std::vector<std::string>>(*plain);
    };
    s.cover_ocr = [this]() -> imp::TimedStep<std::string> {
      ++ocr_calls;
      if (!ocr) return TimedResult<std::string>(TimedPdfWorkError::failed("no OCR models"));
      return TimedResult<std::string>(*ocr);
    };
    return s;
  }
};

TEST(ImportTitle, SourcesAreAskedOnlyWhileTheTitleIsOpen) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::optional<std::string>> embedded;
    std::optional<std::vector<std::string>> plain;
    std::optional<std::string> ocr;
    bool second, cover;
    std::string title;
  } cases[] = {
      // Without an embedded title the plain extraction is always asked.
      {"no embedded title", kPaper, std::optional<std::string>{}, std::vector<std::string>{kPaper}, std::nullopt, true,
       false, kTitle},
      {"embedded job failed", kPaper, std::nullopt, std::nullopt, std::nullopt, true, false, kTitle},
      // An implausible embedded title does not hold up a plausible text title and abstract.
      {"implausible embedded title", kPaper, std::optional<std::string>("untitled"), std::nullopt, std::nullopt, false,
       false, kTitle},
      {"confirmed embedded title", kPaper, std::optional<std::string>(kTitle), std::nullopt, std::nullopt, false, false,
       kTitle},
      // Nothing plausible in the text or the first plain page: the cover is read.
      {"cover OCR", kProse, std::optional<std::string>{}, std::vector<std::string>{kProse},
       std::string("Deep Learning Methods for Protein Structure Prediction"), true, true,
       "Deep Learning Methods for Protein Structure Prediction"},
      {"nothing anywhere", kProse, std::optional<std::string>{}, std::nullopt, std::nullopt, true, true, "my_paper"},
      // The plain first page can supply the title the main text lacks.
      {"second extraction title", kProse, std::optional<std::string>{}, std::vector<std::string>{kPaper}, std::nullopt,
       true, false, kTitle},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSources fake{c.embedded, c.plain, c.ocr};
    auto choice = imp::choose_title_and_abstract("/papers/my_paper.pdf", 0, {c.text}, c.text, fake.sources());
    EXPECT_EQ(choice.title, c.title);
    EXPECT_EQ(fake.embedded_calls, 1);
    EXPECT_EQ(choice.second_extraction, c.second);
    EXPECT_EQ(fake.plain_calls, c.second ? 1 : 0);
    EXPECT_EQ(choice.cover_ocr, c.cover);
    EXPECT_EQ(fake.ocr_calls, c.cover ? 1 : 0);
  }
}

TEST(ImportTitle, TheAbstractComesFromTheTextOrElseFromThePlainFirstPage) {
  const std::string banner =
      kTitle + "\n\nJane Doe1, John Smith2, Wei Zhang1*\n\nAbstract RESEARCH ARTICLE: " + kAbstractBody;
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::vector<std::string>> plain;
    std::optional<std::string> abstract;
  } cases[] = {
      {"from the text", kPaper, std::nullopt, kAbstractBody},
      // A banner in the first 500 characters disqualifies the text's abstract.
      {"banner, plain page has one", banner, std::vector<std::string>{kPaper}, kAbstractBody},
      {"banner, nothing else", banner, std::nullopt, std::nullopt},
      {"none at all", kProse, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSources fake{std::optional<std::string>{}, c.plain, std::nullopt};
    auto choice = imp::choose_title_and_abstract("/papers/a.pdf", 0, {c.text}, c.text, fake.sources());
    EXPECT_EQ(choice.abstract, c.abstract);
  }
}

TEST(ImportTitle, TheLastResortIsTheFileStemOrTheDocumentsPosition) {
  struct Case {
    std::string path;
    std::size_t index;
    std::string title;
  } cases[] = {
      {"/papers/a.b.pdf", 0, "a.b"},
      {"/papers/.pdf", 2, ".pdf"},
      {"/papers/\xff\xfe.pdf", 4, "Document 5"},  // a stem that is not UTF-8
  };
  for (const auto& c : cases) {
    FakeSources fake;
    auto choice = imp::choose_title_and_abstract(c.path, c.index, {kProse}, kProse, fake.sources());
    EXPECT_EQ(choice.title, c.title);
  }
}

TEST(ImportTitle, PageOnesOwnTitleStandsOverTheTextRules) {
  using O = std::optional<std::string>;
  // The text rules take a byline for the title here.
  const std::string byline_first = "Ann Bee and Carl Dee\n\nFebruary 18, 2021\n\nAbstract " + kAbstractBody;
  const std::string with_banner =
      "Journal of Thermal Science Letters and Reviews\n\n" + kTitle + "\n\nAbstract " + kAbstractBody;
  const std::string dashed = "kern \u2013 Kernel Methods in C for Panel Data";
  struct Case {
    const char* name;
    std::string text;
    O page_title;
    std::optional<O> embedded;
    std::optional<std::vector<std::string>> plain;
    std::string title;
    bool second;
  } cases[] = {
      {"the page's title over the text's", byline_first, O(kTitle), O(), std::nullopt, kTitle, false},
      {"the same words: the text's title stays", kPaper,
       O("Graphene quantum dots for deep-tissue bioimaging"), O(), std::nullopt, kTitle, false},
      {"a page title that cannot be a title is passed over", kPaper, O("JSC"), O(), std::nullopt, kTitle, true},
      {"the job found no display title", kPaper, O(), O(), std::nullopt, kTitle, true},
      // An embedded title the page sets smaller than its title (a journal's
      // name here) no longer wins by being found in the text.
      {"an embedded title the page sets smaller", with_banner, O(kTitle),
       O("Journal of Thermal Science Letters and Reviews"), std::nullopt, kTitle, false},
      {"the same words with the page's punctuation", "JSC\n\n" + dashed + "\n\nAbstract " + kAbstractBody,
       O(dashed), O("kern - Kernel Methods in C for Panel Data"), std::nullopt, dashed, false},
      {"an embedded title that holds the page's with its subtitle",
       kTitle + ": A Clinical Study\n\nAbstract " + kAbstractBody, O(kTitle), O(kTitle + ": A Clinical Study"),
       std::nullopt, kTitle + ": A Clinical Study", false},
      {"a two-word title the page sets largest over the file's name", "Rcpp Attributes\n\nJ.J. Allaire\n",
       O("Rcpp Attributes"), O(), std::nullopt, "Rcpp Attributes", true},
      {"the page's case over the document information's", kPaper, O("Fitting Linear Mixed-Effects Models Using lme4"),
       O("Fitting Linear Mixed-Effects Models using lme4"), std::nullopt,
       "Fitting Linear Mixed-Effects Models Using lme4", false},
      // No longer reading of the page's title from the plain extraction.
      {"the plain page's fuller reading is not taken", byline_first, O(kTitle), O(),
       std::vector<std::string>{kTitle + " Jane Doe\n\nAbstract " + kAbstractBody}, kTitle, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSources fake{c.embedded, c.plain, std::nullopt, c.page_title};
    auto choice = imp::choose_title_and_abstract("/papers/p.pdf", 0, {c.text}, c.text, fake.sources());
    EXPECT_EQ(choice.title, c.title);
    EXPECT_EQ(choice.second_extraction, c.second);
    EXPECT_FALSE(choice.cover_ocr);
    EXPECT_EQ(fake.ocr_calls, 0);
  }
}

TEST(ImportTitle, AShortAbstractIsKeptOnlyUnderItsOwnLabel) {
  const std::string sentence =
      "Street trees in one city intercepted between twelve and thirty percent of the rain that fell on them over "
      "two years.";
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> abstract;
  } cases[] = {
      {"under its label", kTitle + "\n\nJane Doe\n\nAbstract\n\n" + sentence + "\n\n1. Introduction\n",
       sentence},
      {"as the first paragraph", kTitle + "\n\nJane Doe\n\n" + sentence + "\n\n1. Introduction\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSources fake{std::optional<std::string>{}, std::nullopt, std::nullopt};
    auto choice = imp::choose_title_and_abstract("/papers/a.pdf", 0, {c.text}, c.text, fake.sources());
    EXPECT_EQ(choice.abstract, c.abstract);
  }
}

// The first pages of scripts/gen_pdf_fixtures.py first_pages, each set as a
// journal, a preprint class or a manual sets it, through the import's own
// choice: the library page texts, page 1's font sizes, the document
// information and the plain second extraction (no cover OCR here).
TEST(ImportTitle, GeneratedFirstPagesGetTheirTitlesAndAbstracts) {
  if (!pdf_import::paths::resolve_pdfium_lib()) GTEST_SKIP() << "the PDFium library is missing (scripts/setup places it)";
  static testing_support::GeneratedFixtures state;
  testing_support::FixtureFailure failure;
  const std::filesystem::path dir =
      testing_support::generated_fixture_dir(state, "gen_pdf_fixtures.py", "first_pages", "reportlab", &failure);
  VORELLE_END_WITHOUT_FIXTURES(dir.empty(), failure);

  // The layouts and the class of fault each shows.
  const char* layouts[] = {
      "software_authors_row",       // authors side by side; a lower-case title with an en dash
      "authors_single_spaced",      // names a word space apart
      "authors_with_affiliations",  // names run on into their universities
      "authors_and_date",           // two names joined by "and", then the date
      "draft_banner",               // a draft banner above a title in capitals
      "proceedings_header",         // a proceedings header line and an editors line
      "journal_name_banner",        // a journal's name alone on its line
      "advance_access",             // citation, DOI and access-date lines
      "two_line_title",             // a title over two lines
      "math_title",                 // a formula in the title
      "leading_article",            // a title led by an article across two columns
      "byline_appended",            // a name close under a short title
      "footnote_marks",             // marks that read as question marks
      "manual_page",                // a manual: section heading and table under the title
      "one_sentence_abstract",      // one sentence under "Abstract"
      "boxed_abstract",             // the abstract without its word, boxed
      "abstract_runs_on",           // an undotted numbered heading, a licence notice
      "abstract_many_commas",       // a sentence listing things with many commas
      "abstract_received_words",    // "received" and "accepted" as ordinary words
      "template_instructions",      // a template's instructions beside the abstract
      "abstract_stray_ends",        // the page number under the abstract, minus signs
  };
  for (const char* name : layouts) {
    SCOPED_TRACE(name);
    const std::string pdf = (dir / (std::string(name) + ".pdf")).string();
    auto truth_text = platform::fs::read_text_file((dir / (std::string(name) + ".json")).string(), 1 << 20);
    ASSERT_TRUE(truth_text.ok());
    auto truth = platform::json::parse(truth_text.value());
    ASSERT_TRUE(truth.ok());
    const platform::json::Value* abstract = truth.value().find("abstract");
    const std::optional<std::string> want_abstract =
        abstract && abstract->is_string() ? std::optional<std::string>(abstract->as_string()) : std::nullopt;

    auto read = imp::timed_library_pages(pdf, imp::kPageTextLimit);
    ASSERT_TRUE(read.ok() && read->ok());
    const imp::LibraryPages& pages = read->value();
    std::string full;
    for (std::size_t i = 0; i < pages.pages.size(); ++i) full += (i ? "\n\n" : "") + pages.pages[i];
    imp::TitleSources sources;
    sources.page_title = pages.first_page_title;
    sources.embedded_title = [&] { return imp::timed_embedded_title(pdf); };
    sources.plain_page_texts = [&] { return imp::timed_plain_page_texts(pdf); };
    sources.cover_ocr = [] { return imp::TimedStep<std::string>(platform::err("no cover OCR here")); };
    auto choice = imp::choose_title_and_abstract(pdf, 0, pages.pages, full, sources);
    EXPECT_EQ(choice.title, truth.value().find("title")->as_string());
    EXPECT_EQ(choice.abstract, want_abstract);
  }
}

TEST(ImportTitle, PageOnesRecordKeepsTheWordSpacesBetweenFontRuns) {
  namespace text = pdf_import::text;
  auto span = [](std::string t, float size) {
    text::PdfTextSpan s;
    s.raw_text = std::move(t);
    s.font_size = size;
    return s;
  };
  auto line = [](std::string raw, std::vector<text::PdfTextSpan> spans, double y, float size) {
    text::PdfTextLine l;
    l.raw_text = std::move(raw);
    l.spans = std::move(spans);
    l.font_size = size;
    l.bbox = text::TextBBox{0.1, y, 0.8, 0.02};
    return l;
  };
  text::PdfPageTextDetail page;
  page.width = 612;
  page.height = 792;
  text::PdfTextBlock block;
  // The word spaces of the line belong to no run: "The" + "spgrid" + "Toolbox ...".
  block.lines.push_back(line("The spgrid Toolbox for Sparse Grids",
                             {span("The", 21), span("spgrid", 21), span("Toolbox for Sparse Grids", 21)}, 0.1, 21));
  for (int i = 0; i < 20; ++i)
    block.lines.push_back(line("Body text of the page in its usual size.", {span("Body text of the page in its usual size.", 10)},
                               0.5 + 0.02 * i, 10));
  page.blocks.push_back(block);

  const auto lines = pdf_import::first_page_title::page_lines(page);
  ASSERT_EQ(lines.size(), 21u);
  ASSERT_EQ(lines[0].spans.size(), 3u);
  EXPECT_EQ(lines[0].spans[0].text + lines[0].spans[1].text + lines[0].spans[2].text,
            "The spgrid Toolbox for Sparse Grids");
  EXPECT_DOUBLE_EQ(lines[0].y, 0.1 * 792);
  EXPECT_EQ(pdf_import::first_page_title::display_title(page), "The spgrid Toolbox for Sparse Grids");
}

}  // namespace
