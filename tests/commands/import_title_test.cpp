// Which title sources an import asks, and which title and abstract it keeps.

#include <gtest/gtest.h>

#include "commands/pdf/import.h"

namespace {

namespace imp = commands::pdf::import;
using utils::pdf::TimedPdfWorkError;
using utils::pdf::TimedResult;

const std::string kTitle = "Graphene Quantum Dots for Deep Tissue Bioimaging";
const std::string kAbstractBody =
    "We report graphene quantum dots that emit in the near infrared and remain stable in living tissue for "
    "several days. The dots were prepared by a one step reaction and characterised by spectroscopy, microscopy "
    "and cell viability assays across three independent cell lines.";
// The layout the text parser is expected to take apart: a title line, a line of authors with
// affiliation marks, then the word "Abstract" and the body. Tests compare the abstract with
// kAbstractBody alone, so the label must be stripped.
const std::string kPaper = kTitle + "\n\nJane Doe1, John Smith2, Wei Zhang1*\n\nAbstract " + kAbstractBody;
// Text with neither a plausible title nor an abstract. It makes the chooser go on to its other
// sources.
const std::string kProse =
    "the samples were kept at room temperature and measured twice a day.\n\nwe then compared the results with "
    "the earlier runs of the experiment in detail.";

// Sources that answer fixed values (nothing: the job failed) and count how
// often they were asked.
struct FakeSources {
  // Two layers with different meanings: an empty outer value is a job that failed, while a present
  // outer value holding an empty inner one is a job that ran and found no embedded title.
  std::optional<std::optional<std::string>> embedded;
  std::optional<std::vector<std::string>> plain;
  std::optional<std::string> ocr;
  int embedded_calls = 0, plain_calls = 0, ocr_calls = 0;

  // The lambdas capture this and write the counters through it, so the FakeSources object must
  // outlive the returned sources and stay where it is while they are in use.
  imp::TitleSources sources() {
    imp::TitleSources s;
    s.embedded_title = [this]() -> imp::TimedStep<std::optional<std::string>> {
      ++embedded_calls;
      // The failure sits in the inner TimedResult, while the step itself succeeds. The plain
      // source below fails the outer step instead, so both layers of error get exercised.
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
    // second says whether the plain extraction must be asked, cover whether the cover must be read
    // by OCR.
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
    // Only the three answers are given, so the counters start from zero for each case.
    FakeSources fake{c.embedded, c.plain, c.ocr};
    auto choice = imp::choose_title_and_abstract("/papers/my_paper.pdf", 0, {c.text}, c.text, fake.sources());
    EXPECT_EQ(choice.title, c.title);
    // The embedded title is asked for once in each case, whether the job fails, finds nothing or
    // gives an implausible title.
    EXPECT_EQ(fake.embedded_calls, 1);
    // The flag the chooser reports is checked against the calls the fake counted, so neither a
    // source asked without being reported nor one reported without being asked goes unnoticed.
    EXPECT_EQ(choice.second_extraction, c.second);
    EXPECT_EQ(fake.plain_calls, c.second ? 1 : 0);
    EXPECT_EQ(choice.cover_ocr, c.cover);
    EXPECT_EQ(fake.ocr_calls, c.cover ? 1 : 0);
  }
}

TEST(ImportTitle, TheAbstractComesFromTheTextOrElseFromThePlainFirstPage) {
  // The same paper with "RESEARCH ARTICLE:" placed right after the abstract label. The title stays
  // usable, so only the abstract is in doubt.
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
    // The embedded job succeeds without a title, which makes the chooser ask for the plain page. A
    // failed OCR source does no harm because this test looks at the abstract alone.
    FakeSources fake{std::optional<std::string>{}, c.plain, std::nullopt};
    auto choice = imp::choose_title_and_abstract("/papers/a.pdf", 0, {c.text}, c.text, fake.sources());
    EXPECT_EQ(choice.abstract, c.abstract);
  }
}

// Only the last extension is dropped, so "a.b.pdf" gives "a.b". A name that is nothing but a
// leading dot and letters has no extension for std::filesystem, so ".pdf" is its own stem. The
// index counts from zero and the shown number from one: index 4 gives "Document 5".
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
    // A default FakeSources has three empty answers, so each source fails, and kProse offers no
    // title either. The path and the index are what is left.
    FakeSources fake;
    auto choice = imp::choose_title_and_abstract(c.path, c.index, {kProse}, kProse, fake.sources());
    EXPECT_EQ(choice.title, c.title);
  }
}

}  // namespace
