// The OpenAlex enrichment of paper summaries: the rules that turn a work
// into summary values, the listing of summaries without a citation count,
// and runs against a loopback OpenAlex (queries, acceptance, what is
// written, pauses, failures, and writers that change info.json meanwhile).

#include <gtest/gtest.h>

#include <mutex>

#include "library/info_json.h"
#include "library/lifecycle.h"
#include "library/import/enrichment.h"
#include "library_support.h"
#include "loopback_server.h"
#include "platform/json.h"
#include "scholarly/scholarly_support.h"
#include "utils/paper_extract/metadata.h"

namespace {

namespace fs = std::filesystem;
namespace ij = library::info_json;
namespace en = library::import::enrichment;
using scholarly_test::LoopbackEndpoints;
using scholarly_test::ScopedEnv;
using testing_support::LoopbackServer;
using testing_support::read_file;
using testing_support::RecordedRequest;
using testing_support::Reply;
using testing_support::write_file;

// ------------------------------------------------------------ field rules

TEST(TitleMatch, NormalisationAndConfidence) {
  // Letters and digits are kept and put in lower case, while spaces, hyphens, brackets and full
  // stops are dropped, so two titles that differ only in those compare as equal.
  EXPECT_EQ(en::normalized_title("The Cell-Cycle (2nd ed.)"), "thecellcycle2nded");
  // Lower case may be longer than the original: U+0130 becomes "i" plus a combining dot, and both
  // are kept. Lengths taken from the normalised title therefore need not match the title as typed.
  EXPECT_EQ(en::normalized_title("\u00C9TUDE \u0130stanbul \u4E2D\u6587"), "\u00E9tudei\u0307stanbul\u4E2D\u6587");
  // The score is 0.7 times the shorter normalised length over the longer, plus 0.3 times the
  // common prefix over the shorter length. "deeplearningforcells" has 20 characters and
  // "deeplearningforcellbiology" 26, with 19 in common at the start, hence 20/26 and 19/20. Two
  // titles that normalise to nothing score 0 although they are equal.
  struct Case {
    const char* a;
    const char* b;
    double score;
  } cases[] = {
      {"?!.", "?!.", 0.0},                         // nothing left of either
      {"Deep learning", "", 0.0},
      {"Deep learning", "Deep Learning.", 1.0},  // equal once normalised
      {"Deep learning for cells", "Deep learning for cell biology", 20.0 / 26 * 0.7 + 19.0 / 20 * 0.3},
      {"Xeep learning", "Deep learning", 0.7},     // no common prefix
      {"\u4E2D\u6587\u5B57", "\u4E2D\u6587", 2.0 / 3 * 0.7 + 0.3},  // an ideograph counts as one
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(en::title_match_confidence(c.a, c.b), c.score) << c.a << " / " << c.b;
  // The threshold's neighbours: exactly 0.82 and about 0.819.
  EXPECT_EQ(en::title_match_confidence("Deep learning for cells", "Deep lears of the chests"), 0.82);
  // The first pair is 20 against 20 characters with 8 in common at the start: 0.7 + 8/20 * 0.3 =
  // 0.82. This pair is 20 against 23 with 14 in common: 20/23 * 0.7 + 14/20 * 0.3, about 0.819.
  // Changing either title's length or opening moves it off its side of the threshold.
  EXPECT_LT(en::title_match_confidence("Deep learning for cells", "Deep learning fox, and a wolf"), 0.82);
}

// The family name is the last word together with particles before it, such as "van der" or "St.".
// A comma does not mark an inverted name, so "Curie, Marie" gives the family name "Marie".
TEST(AuthorNames, FamilyAndGivenNames) {
  struct Case {
    const char* display;
    std::optional<std::string> family;
    std::optional<std::string> given;
  } cases[] = {
      {"Marie Curie", "Curie", "Marie"},
      {"Ludwig van der Berg.", "van der Berg", "Ludwig van der"},  // the full stop keeps the ending from matching
      {"Jean-Paul St. Pierre", "St. Pierre", "Jean-Paul"},
      {"Maria de la Cruz", "de la Cruz", "Maria"},
      {"van Gogh", "van Gogh", "van"},
      {"Madonna", "Madonna", std::nullopt},
      {"Curie, Marie", "Marie", "Curie"},
      {"(Anon)", "Anon", std::nullopt},
      {"   ", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // The given name depends on the family name found first: it is what stands before that ending.
    // Where the ending does not match or nothing stands before it, the words before the last one
    // are used, so "van Gogh" yields "van". A single word yields no given name.
    auto family = en::family_name_from_display(c.display);
    EXPECT_EQ(family, c.family) << c.display;
    EXPECT_EQ(en::given_name_from_display(c.display, family), c.given) << c.display;
  }
}

// The checks in here do not stop the test; after a failure an empty work comes back, so the
// caller's own comparisons still run and report.
en::OpenAlexWork work_of(const std::string& json) {
  auto v = platform::json::parse(json);
  EXPECT_TRUE(v.ok()) << json;
  auto w = platform::json::decode<en::OpenAlexWork>(*v);
  EXPECT_TRUE(w.ok()) << json << ": " << (w.ok() ? "" : w.error());
  return w.ok() ? std::move(w).value() : en::OpenAlexWork{};
}

TEST(WorkValues, PagesIdsJournalAndAuthors) {
  // Numbers and strings are both accepted and trimmed. Two different pages are joined by an en
  // dash, equal ones are given once, and when one is blank the other stands alone. Values of
  // another type count as absent and do not fail the decoding.
  struct Pages {
    const char* biblio;
    std::optional<std::string> pages;
  } pages[] = {
      {R"({"first_page":12,"last_page":"19"})", "12\u201319"},
      {R"({"first_page":"e1002","last_page":"e1002"})", "e1002"},
      {R"({"first_page":" 5 "})", "5"},
      {R"({"first_page":"  ","last_page":"9"})", "9"},
      {R"({"first_page":true,"last_page":[1]})", std::nullopt},
  };
  for (const auto& p : pages) {
    EXPECT_EQ(en::biblio_pages(*work_of(std::string(R"({"biblio":)") + p.biblio + "}").biblio), p.pages) << p.biblio;
  }
  EXPECT_EQ(work_of(R"({"biblio":{"volume":7}})").biblio->volume, "7");

  // A PubMed address is cut down to its identifier and a "PMID:" prefix is dropped, while an
  // address on another host merely loses its final slash. Bare digits gain "PMC", an existing
  // prefix keeps its letter case, and an address that ends before the identifier gives nothing.
  struct Ids {
    const char* ids;
    std::optional<std::string> pmid, pmcid;
  } ids[] = {
      {R"({"pmid":"https://pubmed.ncbi.nlm.nih.gov/123/","pmcid":"https://www.ncbi.nlm.nih.gov/pmc/articles/PMC123/"})",
       "123", "PMC123"},
      {R"({"pmid":" PMID:77 ","pmcid":"6677"})", "77", "PMC6677"},
      {R"({"pmid":"https://example.org/123/","pmcid":"pmc6677"})", "https://example.org/123", "pmc6677"},
      {R"({"pmid":"  ","pmcid":"https://www.ncbi.nlm.nih.gov/pmc/articles/"})", std::nullopt, std::nullopt},
  };
  for (const auto& c : ids) {
    auto [pmid, pmcid] = en::openalex_pubmed_ids(work_of(std::string(R"({"ids":)") + c.ids + "}"));
    EXPECT_EQ(pmid, c.pmid) << c.ids;
    EXPECT_EQ(pmcid, c.pmcid) << c.ids;
  }

  // The source's display name wins unless it is blank, then the raw name is tried. Blankness is
  // judged on the trimmed text, but the value is returned untrimmed, as " Nature " shows.
  struct Journal {
    const char* work;
    std::optional<std::string> journal;
  } journals[] = {
      {R"({"primary_location":{"source":{"display_name":" Nature "},"raw_source_name":"Nat."}})", " Nature "},
      {R"({"primary_location":{"source":{"display_name":"   "},"raw_source_name":"J. Cells"}})", "J. Cells"},
      {R"({"primary_location":{"source":null,"raw_source_name":" "}})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& j : journals) EXPECT_EQ(en::openalex_journal_from_work(work_of(j.work)), j.journal) << j.work;

  auto authors = en::openalex_work_authors(work_of(
      R"({"authorships":[{"author":{"display_name":" Marie Curie"}},{"author":{"display_name":"  "}},{"author":null},{}]})"));
  // Four authorships go in and one comes out: a blank name, a null author and an authorship
  // without an author are each skipped without failing the others.
  ASSERT_EQ(authors.size(), 1u);
  EXPECT_EQ(authors[0], (types::CitationAuthor{" Marie Curie", "Curie", "Marie"})) << "the name as received";
}

TEST(WorkValues, AnswersThatCannotBeRead) {
  // One bad field makes the whole answer unreadable: a count given as text, a negative count, a
  // repeated field, a numeric pmid, a list in place of an object. Identifiers are stricter here
  // than the page and volume fields, which accept numbers.
  for (const char* json : {R"({"results":[{"cited_by_count":"12"}]})", R"({"results":[{"cited_by_count":-1}]})",
                           R"({"results":[{"title":"a","title":"b"}]})", R"({"results":[{"ids":{"pmid":7}}]})",
                           R"({"results":[{"primary_location":[]}]})"}) {
    auto v = platform::json::parse(json);
    // The texts are valid JSON, and the repeated field passes the parser too, so the failure on
    // the next line comes from decoding the work.
    ASSERT_TRUE(v.ok());
    EXPECT_FALSE(platform::json::decode<en::OpenAlexWorksResponse>(*v).ok()) << json;
  }
}

// ------------------------------------------------------------ a library with info.json

class SummaryFileTest : public libtest::LibraryTest {
 protected:
  // No library database is made: the listing and the enrichment are exercised here on info.json
  // alone.
  void SetUp() override {
    LibraryTest::SetUp();
    init();
  }
  fs::path info() const { return data() / "libraries" / "papers" / "info.json"; }
  // Parses info.json by itself and does not look into its journal, so a member still waiting there
  // would be missing. A bad file is reported and gives an empty map, which lets the test go on.
  ij::SummaryMap summaries() const {
    auto m = ij::parse_summary_map(read_file(info()));
    EXPECT_TRUE(m.ok()) << (m.ok() ? "" : m.error());
    return m.ok() ? *m : ij::SummaryMap{};
  }
};

using MissingCounts = SummaryFileTest;

// A count is present only as a whole number of zero or more, so 12.0, "12" and -1 leave an entry
// on the list. The title must be text that is not blank. For a repeated key the later value holds:
// twice.pdf ends with a count of 1 and is not listed.
TEST_F(MissingCounts, ListsTitledEntriesWithoutANonNegativeIntegerCount) {
  write_file(info(), R"({
    "zero.pdf": {"title": "Zero", "cited_by_count": 0},
    "seven.pdf": {"title": "Seven", "cited_by_count": 7},
    "null.pdf": {"title": "Null", "cited_by_count": null},
    "neg.pdf": {"title": "Negative", "cited_by_count": -1},
    "frac.pdf": {"title": "Fraction", "cited_by_count": 3.5},
    "whole.pdf": {"title": "Whole", "cited_by_count": 12.0},
    "text.pdf": {"title": "Text", "cited_by_count": "12"},
    "absent.pdf": {"title": "Absent"},
    "B.pdf": {"title": "Upper"},
    "blank.pdf": {"title": "  "},
    "number.pdf": {"title": 5},
    "twice.pdf": {"title": "T"},
    "twice.pdf": {"title": "T", "cited_by_count": 1},
    "odd.pdf": "not a record"
  })");
  auto keys = en::list_info_json_paths_missing_cited_by_count("papers");
  ASSERT_TRUE(keys) << keys.error();
  // The order is by bytes, so the capital "B.pdf" comes before the names in lower case.
  EXPECT_EQ(*keys, (std::vector<std::string>{"B.pdf", "absent.pdf", "frac.pdf", "neg.pdf", "null.pdf", "text.pdf",
                                             "whole.pdf"}));

  write_file(info(), "[1]");
  EXPECT_EQ(en::list_info_json_paths_missing_cited_by_count("papers").error(),
            "Parse info.json: invalid type: a sequence, expected a map");
  fs::remove(info());
  EXPECT_EQ(en::list_info_json_paths_missing_cited_by_count("papers").error(),
            "info.json not found: " + info().string());
  // The name is refused as a name, with its own message, and is not reported as a missing file.
  EXPECT_EQ(en::list_info_json_paths_missing_cited_by_count("../x").error(), "Invalid library name for path: ../x");
}

// ------------------------------------------------------------ runs against a loopback OpenAlex

constexpr const char* kKey = "SECRETKEY";
// Compared as part of the raw request target, so the commas are in percent-encoded form and the
// order of the fields counts.
constexpr const char* kSelect =
    "title%2Cdoi%2Ccited_by_count%2Cpublication_date%2Cpublication_year%2Cprimary_location%2Cauthorships%2C"
    "biblio%2Cids";
const std::string kCells = "Deep learning for cells";

// What happened, in order: each request by its number, and each pause.
class Timeline {
 public:
  // Locked because the server's handler and the pause hook both add events while a run is under
  // way.
  void add(std::string e) {
    std::lock_guard lock(m_);
    events_.push_back(std::move(e));
  }
  // Returns a copy made under the lock, so a comparison in the test does not read a list that is
  // still growing.
  std::vector<std::string> events() const {
    std::lock_guard lock(m_);
    return events_;
  }

 private:
  // Mutable so that the const events() can lock it.
  mutable std::mutex m_;
  std::vector<std::string> events_;
};

// Runs the enrichment against a local server and records what it did. A test writes info.json,
// calls serve() with its replies, then run(), and afterwards compares three views: the requests as
// received, the timeline of requests and pauses, and the tagged log lines. serve() has to come
// before run(), since it is what points the OpenAlex endpoint at the local server.
class OpenAlexRun : public SummaryFileTest {
 protected:
  void SetUp() override {
    SummaryFileTest::SetUp();
    // The hook notes the length of the pause and returns at once, so tests check pauses without
    // waiting for them.
    en::testing::set_openalex_pause([this](std::chrono::milliseconds d) {
      timeline_.add("pause " + std::to_string(d.count()));
    });
  }
  void TearDown() override {
    // The hook holds a pointer to this fixture, so it has to be taken out before the fixture is
    // destroyed.
    en::testing::reset_openalex_pause();
    SummaryFileTest::TearDown();
  }

  // A server whose n-th request (from 1) is answered by `reply(n, request)`.
  void serve(std::function<Reply(std::size_t, const RecordedRequest&)> reply) {
    // The reply function is captured by value because the handler goes on using it after serve()
    // has returned.
    server_ = std::make_unique<LoopbackServer>([this, reply](const RecordedRequest& r) {
      std::size_t n;
      {
        // The lock covers the numbering alone. The reply runs outside it, since some replies do
        // real work, such as changing info.json while the run waits.
        std::lock_guard lock(m_);
        n = ++served_;
      }
      timeline_.add("request " + std::to_string(n));
      return reply(n, r);
    });
    // Made after the server because it needs a running one to point at.
    endpoints_ = std::make_unique<LoopbackEndpoints>(*server_);
  }

  struct Outcome {
    platform::Result<void> result;
    std::vector<std::string> lines;  // the "[OpenAlex]" lines
  };
  // No value means the whole library, while an empty list is a scope that matches nothing; the two
  // give different log lines and must not be swapped.
  Outcome run(const std::optional<std::vector<std::string>>& only_paths = std::nullopt) {
    ::testing::internal::CaptureStderr();
    auto r = en::enrich_info_with_openalex("papers", info(), only_paths);
    std::string err = ::testing::internal::GetCapturedStderr();
    // Other output on stderr is filtered out, so tests may rely on the exact number and position
    // of the lines.
    return Outcome{r, scholarly_test::tagged_lines(err, "[OpenAlex]")};
  }
  // Also answers when no server was started, with an empty list.
  std::vector<RecordedRequest> requests() const { return server_ ? server_->requests() : std::vector<RecordedRequest>{}; }

  Timeline timeline_;
  std::mutex m_;
  // Counts over the whole test and is not reset by run(), so a second run goes on from the last
  // number.
  std::size_t served_ = 0;
  // Declared before the endpoints and after the timeline and mutex. Members are destroyed in
  // reverse order, so the endpoints go before the server they refer to, and the server goes before
  // the state its handler uses.
  std::unique_ptr<LoopbackServer> server_;
  std::unique_ptr<LoopbackEndpoints> endpoints_;
};

TEST_F(OpenAlexRun, ADoiQueryTakesTheWorkWhateverItsTitle) {
  ScopedEnv key("OPENALEX_API_KEY", kKey);
  // The title shares nothing with the stored one and would fail a title match. The work is taken
  // because the query was by DOI, and just the first result is read, so the count of 77 must not
  // turn up anywhere.
  serve([](std::size_t, const RecordedRequest&) {
    return Reply::json(200, R"({"meta":{"count":1},"results":[{"title":"Something else entirely",
      "doi":"https://doi.org/10.1000/XYZ","cited_by_count":0,"publication_date":"2020-05-01","publication_year":2020,
      "primary_location":{"source":{"display_name":"   "},"raw_source_name":"J. Cells"},
      "authorships":[{"author":{"display_name":"Ludwig van der Berg."}},{"author":{"display_name":" "}},
                     {"author":{"display_name":" Marie Curie"}}],
      "biblio":{"volume":7,"first_page":12,"last_page":"19"},
      "ids":{"pmid":"https://pubmed.ncbi.nlm.nih.gov/123/","pmcid":"https://www.ncbi.nlm.nih.gov/pmc/articles/PMC456/"}},
      {"title":"A second work is never looked at","cited_by_count":77}]})");
  });
  // The stored DOI has spaces around it and the resolver prefix twice; the query is sent with
  // 10.1000/xyz, so trimming and removal of the prefix must go on until none is left. The count,
  // volume and percentile are there to show what is replaced and what is kept.
  write_file(info(), R"({"a.pdf": {"title": "Deep learning for cells", "abstract": "Abs",
    "doi": " https://doi.org/https://doi.org/10.1000/xyz ", "cited_by_count": 4, "journal_field_percentile": 0.5,
    "journal_rank_in_library": 2, "volume": "old", "mesh_terms": ["Cells"]}})");

  Outcome o = run();
  ASSERT_TRUE(o.result) << o.result.error();
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_EQ(requests()[0].target,
            std::string("/works?per_page=1&select=") + kSelect + "&api_key=" + kKey + "&filter=doi%3A10.1000%2Fxyz");
  EXPECT_FALSE(requests()[0].header("user-agent")) << "no identification of its own";
  EXPECT_EQ(o.lines, (std::vector<std::string>{
                         "[OpenAlex] Enriching info.json for library \"papers\" (1 title(s), full library)",
                         "[OpenAlex] Querying metadata: Deep learning for cells ...",
                         "[OpenAlex]   matched work with cited_by_count=0 (OpenAlex reports zero citations)",
                         "[OpenAlex]   -> doi=https://doi.org/10.1000/XYZ",
                         "[OpenAlex]   -> cited_by_count=0",
                         "[OpenAlex]   -> publication_date=\"2020-05-01\"",
                         "[OpenAlex]   -> journal=J. Cells",
                         "[OpenAlex] Enriched 1 entries, wrote info.json successfully",
                     }));
  // The pause follows an accepted work even when no further request comes after it.
  EXPECT_EQ(timeline_.events(), (std::vector<std::string>{"request 1", "pause 200"}));
  // What the work supplied replaces the old value: the count goes from 4 to 0 and the volume from
  // "old" to "7". A zero is a real answer and must not be taken for a missing one. The abstract,
  // percentile, rank and mesh terms were not in the answer and stay. A DOI match is recorded with
  // confidence 1.0, and the author with a blank name is left out.
  EXPECT_EQ(read_file(info()),
            "{\n"
            "  \"a.pdf\": {\n"
            "    \"title\": \"Deep learning for cells\",\n"
            "    \"abstract\": \"Abs\",\n"
            "    \"doi\": \"https://doi.org/10.1000/XYZ\",\n"
            "    \"cited_by_count\": 0,\n"
            "    \"publication_date\": \"2020-05-01\",\n"
            "    \"journal\": \"J. Cells\",\n"
            "    \"journal_field_percentile\": 0.5,\n"
            "    \"journal_rank_in_library\": 2,\n"
            "    \"authors\": [\n"
            "      {\n"
            "        \"display_name\": \"Ludwig van der Berg.\",\n"
            "        \"family_name\": \"van der Berg\",\n"
            "        \"given_name\": \"Ludwig van der\"\n"
            "      },\n"
            "      {\n"
            "        \"display_name\": \" Marie Curie\",\n"
            "        \"family_name\": \"Curie\",\n"
            "        \"given_name\": \"Marie\"\n"
            "      }\n"
            "    ],\n"
            "    \"publication_year\": 2020,\n"
            "    \"volume\": \"7\",\n"
            "    \"pages\": \"12\u201319\",\n"
            "    \"metadata_source\": \"doi\",\n"
            "    \"match_confidence\": 1.0,\n"
            "    \"pmid\": \"123\",\n"
            "    \"pmcid\": \"PMC456\",\n"
            "    \"mesh_terms\": [\n"
            "      \"Cells\"\n"
            "    ]\n"
            "  }\n"
            "}");
}

// Only the secure resolver prefix is OpenAlex's form; any other DOI goes out
// as stored, and a DOI that is only the prefix makes a title query.
TEST_F(OpenAlexRun, WhatADoiQueryOrATitleQuerySends) {
  ScopedEnv key("OPENALEX_API_KEY", " k 1 ");  // tested trimmed, sent as set
  // An empty result for each request keeps the test on what is sent; nothing is accepted, so no
  // summary changes.
  serve([](std::size_t, const RecordedRequest&) { return Reply::json(200, R"({"results":[]})"); });
  write_file(info(), R"({
    "a.pdf": {"title": "Deep learning for cells", "doi": "doi:10.1/a"},
    "b.pdf": {"title": "Deep learning for cells", "doi": "http://doi.org/10.1/b"},
    "c.pdf": {"title": "Deep learning for cells", "doi": "https://doi.org/"},
    "d.pdf": {"title": "Cells & \"quotes\" in a title / here"},
    "e.pdf": {"title": "Short"}
  })");
  Outcome o = run();
  ASSERT_TRUE(o.result) << o.result.error();
  // Spaces go out as "+", so the key's outer spaces are visible in the target and prove that it
  // was not trimmed for sending.
  const std::string head = std::string("/works?per_page=1&select=") + kSelect + "&api_key=+k+1+&";
  std::vector<std::string> targets;
  // The requests come in the order of the keys, a.pdf to d.pdf, which is what lets each target be
  // matched with its entry.
  for (const auto& r : requests()) targets.push_back(r.target);
  EXPECT_EQ(targets, (std::vector<std::string>{
                         head + "filter=doi%3Adoi%3A10.1%2Fa",
                         head + "filter=doi%3Ahttp%3A%2F%2Fdoi.org%2F10.1%2Fb",
                         head + "search=%22Deep+learning+for+cells%22",
                         head + "search=%22Cells+%26+%22quotes%22+in+a+title+%2F+here%22",
                     }))
      << "the implausible title is never queried";
  // Four of the five entries are counted: "Short" is dropped before the count is made.
  EXPECT_EQ(o.lines[0], "[OpenAlex] Enriching info.json for library \"papers\" (4 title(s), full library)");
  EXPECT_EQ(o.lines[2], "[OpenAlex]   no work in results for title (empty list) \u2014 title preview: "
                        "\"Deep learning for cells\"")
      << "a DOI query says so too";
}

// Every outcome but an accepted work goes on to the next request at once;
// what was not accepted leaves its summary as it was, and the file is still
// written.
TEST_F(OpenAlexRun, OnlyAnAcceptedWorkIsFollowedByThePause) {
  ScopedEnv key("OPENALEX_API_KEY", kKey);
  // The requests follow the keys, so the number of the request picks the entry: 1 answers a.pdf
  // and 6 answers f.pdf.
  serve([](std::size_t n, const RecordedRequest&) {
    switch (n) {
      case 1: return Reply::text(500, std::string(300, 'x'));
      case 2: return Reply::json(200, R"({"results":null})");
      case 3: return Reply::json(200, R"({"results":[{"title":"Deep learning for cells","cited_by_count":"12"}]})");
      case 4: return Reply::json(200, R"({"results":[{"title":"Deep learning fox, and a wolf","cited_by_count":1}]})");
      case 5:
        // Scores exactly 0.82 and is accepted, so the threshold itself is good enough. It has
        // authors but no count, which separates being accepted from being counted as enriched.
        return Reply::json(200, R"({"results":[{"title":"Deep lears of the chests",
                                   "authorships":[{"author":{"display_name":"Ann Lee"}}]}]})");
      default: return Reply::reset();
    }
  });
  // Each entry starts with its own count, so a value written to the wrong entry would show in the
  // comparison at the end.
  const std::string original = R"({
    "a.pdf": {"title": "Deep learning for cells", "cited_by_count": 1},
    "b.pdf": {"title": "Deep learning for cells", "cited_by_count": 2},
    "c.pdf": {"title": "Deep learning for cells", "cited_by_count": 3},
    "d.pdf": {"title": "Deep learning for cells", "cited_by_count": 4},
    "e.pdf": {"title": "Deep learning for cells", "cited_by_count": 5},
    "f.pdf": {"title": "Deep learning for cells", "cited_by_count": 6}
  })";
  write_file(info(), original);
  auto before = summaries();

  Outcome o = run();
  ASSERT_TRUE(o.result) << o.result.error();
  // A single pause, after request 5, the one accepted work; the four failures before it are
  // followed by the next request directly.
  EXPECT_EQ(timeline_.events(), (std::vector<std::string>{"request 1", "request 2", "request 3", "request 4",
                                                          "request 5", "pause 200", "request 6"}));
  // One opening line, two for each of the six entries and one closing line make 14. The outcome of
  // request n is therefore at index 2n, which the checks below use.
  ASSERT_EQ(o.lines.size(), 14u);
  // The body had 300 characters; the log carries the first 200.
  EXPECT_EQ(o.lines[2], "[OpenAlex]   HTTP 500 Internal Server Error: " + std::string(200, 'x'));
  EXPECT_EQ(o.lines[4], "[OpenAlex]   no work in results for title (empty list) \u2014 title preview: "
                        "\"Deep learning for cells\"");
  EXPECT_EQ(o.lines[6], "[OpenAlex]   parse JSON failed: invalid type: string \"12\", expected u64");
  EXPECT_EQ(o.lines[8], "[OpenAlex]   rejected low-confidence title match (0.819) for \"Deep learning for cells\"");
  EXPECT_TRUE(o.lines[10].starts_with(
      "[OpenAlex]   matched a work but cited_by_count field absent in OpenAlex JSON ("))
      << o.lines[10];
  EXPECT_TRUE(o.lines[12].starts_with("[OpenAlex]   request failed: ")) << o.lines[12];
  // The key is part of the request address, so this guards the lines about failed requests in
  // particular, where an address could easily slip in.
  for (const auto& l : o.lines) EXPECT_EQ(l.find(kKey), std::string::npos) << l;
  EXPECT_EQ(o.lines.back(), "[OpenAlex] Enriched 0 entries, wrote info.json successfully")
      << "authors alone do not count as enriched";

  auto after = summaries();
  // Starts from the summaries before the run and changes e.pdf alone. Its count stays 5, because a
  // count that is absent from the answer does not erase the stored one.
  auto expected = before;
  ij::DocumentSummary& e = expected.at("e.pdf");
  e.authors = std::vector<types::CitationAuthor>{{"Ann Lee", "Lee", "Ann"}};
  e.metadata_source = "openalex_title";
  e.match_confidence = 0.82;
  EXPECT_EQ(after, expected);
  EXPECT_NE(read_file(info()), original) << "rewritten in the file's own form";
}

// What an import or a second run stores while the requests are out stays:
// the run applies only what it found, to the entries present at its end.
TEST_F(OpenAlexRun, ChangesMadeDuringTheRunAreKept) {
  ScopedEnv key("OPENALEX_API_KEY", kKey);
  serve([](std::size_t n, const RecordedRequest&) {
    // The changes are made while the first reply is held back: the run has already read its
    // entries and has not yet written, which is the moment when a plain write-back would lose
    // them.
    if (n == 1) {
      ij::DocumentSummary fresh;
      fresh.title = "Merged while the run asked OpenAlex";
      EXPECT_TRUE(en::merge_summary_into_info_json("papers", "new.pdf", fresh));
      EXPECT_TRUE(ij::update_summaries("papers", [](ij::SummaryMap& m) {
        m.at("b.pdf").abstract = "changed meanwhile";
        m.erase("c.pdf");
      }));
    }
    // The answer has no title at all, which is enough for these entries because they are looked up
    // by DOI.
    return Reply::json(200, R"({"results":[{"doi":"https://doi.org/10.1/x","cited_by_count":9}]})");
  });
  write_file(info(), R"({
    "a.pdf": {"title": "Deep learning for cells", "doi": "10.1/a"},
    "b.pdf": {"title": "Deep learning for cells", "doi": "10.1/b"},
    "c.pdf": {"title": "Deep learning for cells", "doi": "10.1/c"}
  })");
  Outcome o = run();
  ASSERT_TRUE(o.result) << o.result.error();
  // c.pdf is still asked for although it was removed during the first request: the entries are
  // chosen once, at the start of the run.
  ASSERT_EQ(requests().size(), 3u);
  // Counts what was found, c.pdf included, and not what was stored; the file ends with a.pdf,
  // b.pdf and new.pdf.
  EXPECT_EQ(o.lines.back(), "[OpenAlex] Enriched 3 entries, wrote info.json successfully");

  auto m = summaries();
  ASSERT_EQ(m.size(), 3u) << "the removed entry is not brought back";
  EXPECT_EQ(m.at("a.pdf").cited_by_count, 9u);
  EXPECT_EQ(m.at("b.pdf").cited_by_count, 9u);
  EXPECT_EQ(m.at("b.pdf").abstract, "changed meanwhile");
  EXPECT_EQ(m.at("b.pdf").doi, "https://doi.org/10.1/x");
  EXPECT_EQ(m.at("new.pdf").title, "Merged while the run asked OpenAlex");
  EXPECT_FALSE(m.at("new.pdf").cited_by_count);
}

// A file that another writer left unreadable meanwhile is not replaced, and
// the run says it could not write.
TEST_F(OpenAlexRun, AFileUnreadableAtTheEndIsLeftAsItIs) {
  ScopedEnv key("OPENALEX_API_KEY", kKey);
  serve([this](std::size_t, const RecordedRequest&) {
    // Breaks the file after the run has read it, so the failure comes from reading it again before
    // the final write.
    write_file(info(), "{broken");
    return Reply::json(200, R"({"results":[{"cited_by_count":9}]})");
  });
  write_file(info(), R"({"a.pdf": {"title": "Deep learning for cells", "doi": "10.1/a"}})");
  Outcome o = run();
  ASSERT_FALSE(o.result);
  EXPECT_TRUE(o.result.error().starts_with("Failed to parse info.json: ")) << o.result.error();
  // The caller's error and the log line carry the same text, so the failure can be seen in either
  // place.
  EXPECT_EQ(o.lines.back(), "[OpenAlex] " + o.result.error());
  EXPECT_EQ(read_file(info()), "{broken");
  // Differs from adding a summary through the journal, which moves an unreadable file aside and
  // starts a new one; here the file is neither moved nor replaced.
  EXPECT_FALSE(fs::exists(info().string() + ".unreadable"));
}

TEST_F(OpenAlexRun, WithoutAKeyOrAReadableFileNothingIsAskedOrWritten) {
  serve([](std::size_t, const RecordedRequest&) { return Reply::json(200, R"({"results":[]})"); });
  const std::string original = R"({"a.pdf": {"title": "Deep learning for cells"}})";
  write_file(info(), original);
  const std::string missing_key =
      "OPENALEX_API_KEY not set, skipping doi/cited_by_count enrichment for library \"papers\". Set "
      "OPENALEX_API_KEY in .env (project root) or your environment and re-import to enrich info.json.";
  // No value, blanks and an empty string are treated alike, each as a key that is not set.
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>(" \t "),
                                           std::optional<std::string>("")}) {
    ScopedEnv key("OPENALEX_API_KEY", value);
    Outcome o = run();
    ASSERT_FALSE(o.result);
    EXPECT_EQ(o.result.error(), missing_key);
    EXPECT_EQ(o.lines, std::vector<std::string>{"[OpenAlex] " + missing_key});
  }

  ScopedEnv key("OPENALEX_API_KEY", kKey);
  // A count of 12.0 makes the run refuse the whole file, although the listing of missing counts
  // reads the same value as merely lacking a count. Column 69 is the last character of the number,
  // so changing this text changes the expected message.
  const std::string broken = R"({"a.pdf": {"title": "Deep learning for cells", "cited_by_count": 12.0}})";
  write_file(info(), broken);
  Outcome bad = run();
  ASSERT_FALSE(bad.result);
  EXPECT_EQ(bad.result.error(),
            "Failed to parse info.json: invalid type: floating point `12.0`, expected u64 at line 1 column 69");
  EXPECT_EQ(read_file(info()), broken);

  fs::remove(info());
  Outcome gone = run();
  ASSERT_FALSE(gone.result);
  EXPECT_TRUE(gone.result.error().starts_with("Failed to read info.json: ")) << gone.result.error();
  EXPECT_FALSE(fs::exists(info()));
  // Covers the whole test: neither the missing key nor the broken or absent file led to a request.
  EXPECT_EQ(requests().size(), 0u);
}

TEST_F(OpenAlexRun, AScopeWithNothingToEnrichLeavesTheFileAlone) {
  ScopedEnv key("OPENALEX_API_KEY", kKey);
  serve([](std::size_t, const RecordedRequest&) { return Reply::json(200, R"({"results":[]})"); });
  const std::string original = R"({"a.pdf": {"title": "Deep learning for cells"}, "b.pdf": {"title": "Short"}})";
  write_file(info(), original);
  // An empty scope has its own message. The other three leave nothing for different reasons: a
  // path that is not in the file, a title that is not plausible, and a path that differs in letter
  // case, since keys are compared exactly.
  struct Case {
    std::vector<std::string> scope;
    const char* line;
  } cases[] = {
      {{}, "[OpenAlex] only_paths filter empty, skipping"},
      {{"missing.pdf"}, "[OpenAlex] No entries with title to enrich (after path filter)"},
      {{"b.pdf"}, "[OpenAlex] No entries with title to enrich (after path filter)"},
      {{"A.pdf"}, "[OpenAlex] No entries with title to enrich (after path filter)"},
  };
  for (const auto& c : cases) {
    Outcome o = run(c.scope);
    ASSERT_TRUE(o.result) << o.result.error();
    EXPECT_EQ(o.lines, std::vector<std::string>{c.line});
  }
  write_file(info(), R"({"b.pdf": {"title": "Short"}})");
  Outcome o = run();
  // Without a scope the message lacks the words about the path filter.
  EXPECT_EQ(o.lines, std::vector<std::string>{"[OpenAlex] No entries with title to enrich"});
  EXPECT_EQ(read_file(info()), R"({"b.pdf": {"title": "Short"}})");
  EXPECT_EQ(requests().size(), 0u);

  write_file(info(), original);
  // The same file with a scope that does match: one title is counted and one request is sent, so
  // the silence above was due to the scopes.
  Outcome one = run(std::vector<std::string>{"a.pdf"});
  EXPECT_EQ(one.lines[0], "[OpenAlex] Enriching info.json for library \"papers\" (1 title(s), per-PDF scope)");
  EXPECT_EQ(requests().size(), 1u);
}

// ------------------------------------------------------------ the command

TEST_F(OpenAlexRun, TheCommandEnrichesWhatLacksACountOrEverything) {
  namespace lifecycle = library::lifecycle;
  ScopedEnv key("OPENALEX_API_KEY", kKey);
  serve([](std::size_t, const RecordedRequest&) {
    return Reply::json(200, R"({"results":[{"title":"Deep learning for cells","cited_by_count":3}]})");
  });
  write_file(info(), R"({"a.pdf": {"title": "Deep learning for cells", "cited_by_count": 1},
                         "b.pdf": {"title": "Deep learning for cells"}})");
  ::testing::internal::CaptureStderr();
  // Leaving the flag out means the same as false: just b.pdf, the entry without a count, is asked
  // for.
  auto missing = lifecycle::manual_enrich_library_openalex("papers", std::nullopt);
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(*missing, "OpenAlex enrichment finished for \"papers\"");
  ASSERT_EQ(requests().size(), 1u);
  // The first call gave b.pdf its count, so nothing is left and no request is sent.
  auto nothing = lifecycle::manual_enrich_library_openalex("papers", false);
  EXPECT_EQ(*nothing, "Nothing to do: every titled entry already has cited_by_count.");
  EXPECT_EQ(requests().size(), 1u);
  auto all = lifecycle::manual_enrich_library_openalex("papers", true);
  EXPECT_EQ(*all, "OpenAlex enrichment finished for \"papers\"");
  // One request from the first call plus two now, as true takes both entries, and a.pdf goes from
  // 1 to 3.
  EXPECT_EQ(requests().size(), 3u);
  EXPECT_EQ(summaries().at("a.pdf").cited_by_count, 3u);

  const fs::path other = data() / "libraries" / "my \"papers\"" / "info.json";
  auto not_found = lifecycle::manual_enrich_library_openalex("my \"papers\"", true);
  EXPECT_EQ(not_found.error(), "info.json not found: " + other.string());
  // The title is not plausible, so no request is made, and the command still reports that it
  // finished.
  write_file(other, R"({"a.pdf": {"title": "Short"}})");
  auto quoted = lifecycle::manual_enrich_library_openalex("my \"papers\"", true);
  ::testing::internal::GetCapturedStderr();
  // The library name is quoted with its own quotation marks escaped, in contrast to the path in
  // the error above, which is printed as it is.
  EXPECT_EQ(*quoted, "OpenAlex enrichment finished for \"my \\\"papers\\\"\"");
}

TEST(PlausibleTitles, TheTestTitlesAreEnrichedAndShortIsNot) {
  // The runs above rely on these verdicts.
  EXPECT_TRUE(utils::paper_extract::metadata::plausible_paper_title("Deep learning for cells"));
  // The run that checks the encoding of a title query needs this one to pass, with its ampersand,
  // quotation marks and slash.
  EXPECT_TRUE(utils::paper_extract::metadata::plausible_paper_title("Cells & \"quotes\" in a title / here"));
  // The scope tests use this title as the entry that is never asked for; if it became plausible,
  // they would send requests.
  EXPECT_FALSE(utils::paper_extract::metadata::plausible_paper_title("Short"));
}

}  // namespace
