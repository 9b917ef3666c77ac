// PubMed: queries made into E-utilities requests, the efetch XML read into
// articles, the request spacing, and whole searches against a loopback
// server.

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "scholarly/pubmed/ncbi.h"
#include "scholarly/pubmed/articles.h"
#include "scholarly/pubmed/search.h"
#include "platform/json.h"
#include "scholarly_support.h"

namespace {

namespace ps = scholarly::pubmed::search;
namespace articles = scholarly::pubmed::articles;
using scholarly_test::LoopbackEndpoints;
using scholarly_test::ScopedEnv;
using testing_support::LoopbackServer;
using testing_support::RecordedRequest;
using testing_support::Reply;
using testing_support::Step;

TEST(PubMedQueries, PmidsAndSearchTerms) {
  struct Pmid {
    const char* query;
    std::optional<std::string> pmid;
  } pmids[] = {
      {" PMID: 12345678 ", "12345678"}, {"PMID:pmid:1234", "1234"}, {"12345678", "12345678"},
      {"Pmid:123456", std::nullopt},    {"123", std::nullopt},      {"1234567890123", std::nullopt},
      {"pmid:PMID:1234", std::nullopt}, {"12 34", std::nullopt},
  };
  for (const auto& c : pmids) EXPECT_EQ(ps::looks_like_pmid(c.query), c.pmid) << c.query;

  struct Term {
    const char* query;
    const char* term;
  } terms[] = {
      {"PMID: 12345678", "12345678"},
      {"https://doi.org/10.1000/XYZ", "10.1000/XYZ[DOI]"},
      {" doi:10.1000/a\"b ", "10.1000/a\\\"b[DOI]"},
      {"https://dx.doi.org/doi:10.1/x", "10.1/x[DOI]"},
      {"doi: 10.1000", "doi: 10.1000"},
      {"exactly 15 byte", "exactly 15 byte"},
      {"exactly 16 bytes", "\"exactly 16 bytes\"[Title]"},
      {"A \"quoted\" title with a \\", "\"A \\\"quoted\\\" title with a \\\\\"[Title]"},
      {"cancer[MeSH] AND therapy", "cancer[MeSH] AND therapy"},
      {"   ", ""},
  };
  for (const auto& c : terms) EXPECT_EQ(ps::search_term_from_query(c.query), c.term) << c.query;
}

// The spacing on a fake clock: the first request goes at once, later ones
// wait out the rest of the spacing.
TEST(PubMedSpacing, TheFirstRequestNeverWaits) {
  using Clock = ps::RequestSpacing::Clock;
  Clock::time_point now{std::chrono::hours(1)};
  std::vector<std::chrono::milliseconds> slept;
  ps::RequestSpacing spacing([&] { return now; }, [&](Clock::duration d) {
    slept.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d));
    now += d;
  });
  spacing.wait_turn(std::chrono::milliseconds(340));
  EXPECT_TRUE(slept.empty());
  now += std::chrono::milliseconds(100);
  spacing.wait_turn(std::chrono::milliseconds(340));
  now += std::chrono::milliseconds(500);
  spacing.wait_turn(std::chrono::milliseconds(340));
  now += std::chrono::milliseconds(50);
  spacing.wait_turn(std::chrono::milliseconds(110));
  EXPECT_EQ(slept, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(240),
                                                           std::chrono::milliseconds(60)}));
}

// Concurrent callers start one spacing after another, on the real clock.
TEST(PubMedSpacing, ConcurrentCallersStartOneSpacingApart) {
  using Clock = ps::RequestSpacing::Clock;
  ps::RequestSpacing spacing([] { return Clock::now(); },
                             [](Clock::duration d) { std::this_thread::sleep_for(d); });
  std::mutex m;
  std::vector<Clock::time_point> starts;
  auto twice = [&] {
    for (int i = 0; i < 2; ++i) {
      auto t = spacing.wait_turn(std::chrono::milliseconds(340));
      std::lock_guard<std::mutex> lock(m);
      starts.push_back(t);
    }
  };
  std::thread a(twice), b(twice);
  a.join();
  b.join();
  std::sort(starts.begin(), starts.end());
  ASSERT_EQ(starts.size(), 4u);
  for (std::size_t i = 1; i < starts.size(); ++i)
    EXPECT_GE(starts[i] - starts[i - 1], std::chrono::milliseconds(340)) << i;
}

// An efetch answer as NCBI sends it: a DOCTYPE naming its DTD, structured
// abstracts with inline markup, long author lists, MeSH headings.
std::string efetch_fixture() {
  std::string authors;
  authors += "<Author><CollectiveName>The Consortium</CollectiveName></Author>";
  authors += "<Author><ForeName>Nobody</ForeName></Author>";  // no LastName: skipped
  for (int i = 1; i <= 28; ++i)
    authors += "<Author><LastName>Last" + std::to_string(i) + "</LastName><ForeName>Fore" + std::to_string(i) +
               "</ForeName></Author>";
  std::string mesh;
  mesh += "<MeshHeading><DescriptorName MajorTopicYN=\"Y\">Stem Cells</DescriptorName>"
          "<QualifierName MajorTopicYN=\"N\">physiology</QualifierName>"
          "<QualifierName MajorTopicYN=\"Y\">cytology</QualifierName></MeshHeading>";
  mesh += "<MeshHeading><DescriptorName>Mice</DescriptorName></MeshHeading>";
  mesh += "<MeshHeading><DescriptorName>Mice</DescriptorName><QualifierName MajorTopicYN=\"N\">x</QualifierName>"
          "</MeshHeading>";
  mesh += "<MeshHeading><DescriptorName> </DescriptorName></MeshHeading>";
  for (int i = 1; i <= 12; ++i) mesh += "<MeshHeading><DescriptorName>Term" + std::to_string(i) + "</DescriptorName></MeshHeading>";
  return "<?xml version=\"1.0\" ?>\n"
         "<!DOCTYPE PubmedArticleSet PUBLIC \"-//NLM//DTD PubMedArticle, 1st January 2024//EN\" "
         "\"https://dtd.nlm.nih.gov/ncbi/pubmed/out/pubmed_240101.dtd\">\n"
         "<PubmedArticleSet>"
         "<PubmedArticle><MedlineCitation Status=\"MEDLINE\"><PMID Version=\"1\">111</PMID>"
         "<Article><Journal><JournalIssue><Volume>12</Volume><PubDate><MedlineDate>2003 Spring</MedlineDate></PubDate>"
         "</JournalIssue><Title>Journal of Cells</Title><ISOAbbreviation>J Cells</ISOAbbreviation></Journal>"
         "<ArticleTitle>Stem cells &amp; their niche</ArticleTitle>"
         "<Pagination><MedlinePgn>100-9</MedlinePgn></Pagination>"
         "<ELocationID EIdType=\"pii\">S1</ELocationID><ELocationID EIdType=\"doi\"> 10.1/ABC </ELocationID>"
         "<Abstract><AbstractText Label=\"BACKGROUND\" NlmCategory=\"BACKGROUND\">Cells  <i>in vivo</i>\n rest.</AbstractText>"
         "<AbstractText Label=\"UNASSIGNED\">Second   part.</AbstractText>"
         "<AbstractText NlmCategory=\"RESULTS\">Found x<sup>2</sup>.</AbstractText>"
         "<AbstractText Label=\"\">  </AbstractText></Abstract>"
         "<AuthorList>" + authors + "</AuthorList></Article>"
         "<MeshHeadingList>" + mesh + "</MeshHeadingList></MedlineCitation>"
         "<PubmedData><ArticleIdList><ArticleId IdType=\"pubmed\">111</ArticleId><ArticleId IdType=\"pmc\">12345</ArticleId>"
         "</ArticleIdList></PubmedData></PubmedArticle>"
         // No MedlineCitation: read from its own subtree; a Year wins.
         "<PubmedArticle><Article><Journal><ISOAbbreviation>Abbr</ISOAbbreviation><JournalIssue><PubDate><Year>2019</Year>"
         "<MedlineDate>1999</MedlineDate></PubDate></JournalIssue></Journal><ArticleTitle>Second</ArticleTitle></Article>"
         "<PubmedData><ArticleIdList><ArticleId IdType=\"pubmed\">222</ArticleId><ArticleId IdType=\"doi\">10.2/z</ArticleId>"
         "<ArticleId IdType=\"pmc\">pmc777</ArticleId></ArticleIdList></PubmedData></PubmedArticle>"
         // An empty first title drops the record, whatever follows.
         "<PubmedArticle><MedlineCitation><PMID>333</PMID><Article><ArticleTitle> </ArticleTitle>"
         "<ArticleTitle>Later</ArticleTitle></Article></MedlineCitation></PubmedArticle>"
         // The identifiers of cited references are not the article's.
         "<PubmedArticle><MedlineCitation><PMID>444</PMID><Article><ArticleTitle>Cites others</ArticleTitle></Article>"
         "</MedlineCitation><PubmedData><ArticleIdList><ArticleId IdType=\"pubmed\">444</ArticleId></ArticleIdList>"
         "<ReferenceList><Reference><ArticleIdList><ArticleId IdType=\"pmc\">PMC999</ArticleId>"
         "<ArticleId IdType=\"doi\">10.9/other</ArticleId></ArticleIdList></Reference></ReferenceList></PubmedData>"
         "</PubmedArticle>"
         "<PubmedBookArticle><BookDocument><PMID>555</PMID></BookDocument></PubmedBookArticle>"
         "</PubmedArticleSet>";
}

TEST(PubMedEfetch, ReadsArticlesFromTheXml) {
  auto r = articles::parse_pubmed_efetch_xml(efetch_fixture());
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 3u);
  const auto& a = (*r)[0];
  std::string authors = "{\"displayName\":\"The Consortium\"}";
  for (int i = 1; i <= 23; ++i)
    authors += ",{\"displayName\":\"Fore" + std::to_string(i) + " Last" + std::to_string(i) + "\",\"familyName\":\"Last" +
               std::to_string(i) + "\",\"givenName\":\"Fore" + std::to_string(i) + "\"}";
  EXPECT_EQ(platform::json::to_json(a),
            "{\"pmid\":\"111\",\"title\":\"Stem cells & their niche\","
            "\"abstract\":\"BACKGROUND: Cells in vivo rest.\\nSecond part.\\nRESULTS: Found x2.\","
            "\"journal\":\"Journal of Cells\",\"publicationYear\":2003,\"authors\":[" + authors + "],"
            "\"doi\":\"10.1/ABC\",\"pmcid\":\"PMC12345\","
            "\"pdfUrl\":\"https://www.ncbi.nlm.nih.gov/pmc/articles/PMC12345/pdf/\","
            "\"meshTerms\":[\"Stem Cells/cytology\",\"Mice\",\"Term1\",\"Term2\",\"Term3\",\"Term4\",\"Term5\",\"Term6\"],"
            "\"volume\":\"12\",\"pages\":\"100-9\"}");
  EXPECT_EQ(a.authors.size(), 24u);
  const auto& b = (*r)[1];
  EXPECT_EQ(platform::json::to_json(b),
            "{\"pmid\":\"222\",\"title\":\"Second\",\"abstract\":null,\"journal\":\"Abbr\",\"publicationYear\":2019,"
            "\"authors\":[],\"doi\":\"10.2/z\",\"pmcid\":\"pmc777\","
            "\"pdfUrl\":\"https://www.ncbi.nlm.nih.gov/pmc/articles/pmc777/pdf/\",\"meshTerms\":[],\"volume\":null,"
            "\"pages\":null}");
  const auto& c = (*r)[2];
  EXPECT_EQ(c.pmid, "444");
  EXPECT_EQ(c.pmcid, std::nullopt);
  EXPECT_EQ(c.doi, std::nullopt);
  EXPECT_EQ(c.pdf_url, std::nullopt);
}

TEST(PubMedEfetch, PublicationYears) {
  struct Case {
    const char* pub_date;
    std::optional<std::int32_t> year;
  } cases[] = {
      {"<MedlineDate>1998 Dec-1999 Jan</MedlineDate>", 1998},
      {"<MedlineDate>Winter 99</MedlineDate>", 99},
      {"<MedlineDate>Spring</MedlineDate>", std::nullopt},
      {"<Year>+2020</Year>", 2020},
      {"<Year>20x0</Year><MedlineDate>2001</MedlineDate>", 2001},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    std::string xml = std::string("<PubmedArticleSet><PubmedArticle><MedlineCitation><PMID>1</PMID><Article><Journal>"
                                  "<JournalIssue><PubDate>") +
                      c.pub_date + "</PubDate></JournalIssue></Journal><ArticleTitle>T</ArticleTitle></Article>"
                                   "</MedlineCitation></PubmedArticle></PubmedArticleSet>";
    auto r = articles::parse_pubmed_efetch_xml(xml);
    ASSERT_TRUE(r.ok() && r->size() == 1) << c.pub_date;
    EXPECT_EQ(r->front().publication_year, c.year) << c.pub_date;
  }
}

TEST(PubMedEfetch, UnreadableAnswers) {
  auto not_xml = articles::parse_pubmed_efetch_xml("{\"error\":\"busy\"}");
  ASSERT_FALSE(not_xml.ok());
  EXPECT_EQ(not_xml.error().rfind("PubMed XML parse: ", 0), 0u) << not_xml.error();
  auto bomb = articles::parse_pubmed_efetch_xml(
      "<!DOCTYPE PubmedArticleSet [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><PubmedArticleSet><PubmedArticle><MedlineCitation>"
      "<PMID>1</PMID><Article><ArticleTitle>&c;</ArticleTitle></Article></MedlineCitation></PubmedArticle>"
      "</PubmedArticleSet>");
  ASSERT_FALSE(bomb.ok());
  EXPECT_EQ(bomb.error(), "PubMed XML parse: entity declarations are not allowed");
  auto none = articles::parse_pubmed_efetch_xml("<PubmedArticleSet/>");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

// Whole searches against a loopback E-utilities.
class PubMedTest : public ::testing::Test {
 protected:
  PubMedTest()
      : server_([this](const RecordedRequest& r) {
          std::lock_guard<std::mutex> lock(m_);
          if (r.target.rfind("/entrez/eutils/esearch.fcgi", 0) == 0) return esearch_;
          if (r.target.rfind("/entrez/eutils/efetch.fcgi", 0) == 0) return efetch_;
          return Reply::text(404, "");
        }),
        endpoints_(server_) {}
  void answers(Reply esearch, Reply efetch) {
    std::lock_guard<std::mutex> lock(m_);
    esearch_ = std::move(esearch);
    efetch_ = std::move(efetch);
  }
  std::string search(const std::string& q, std::optional<std::uint32_t> retmax, bool lookup = false) {
    ::testing::internal::CaptureStderr();
    auto r = lookup ? ps::lookup_pubmed_metadata(q, retmax) : ps::search_pubmed_articles(q, retmax);
    last_stderr_ = ::testing::internal::GetCapturedStderr();
    if (!r.ok()) return "error: " + r.error();
    std::string titles;
    for (const auto& a : *r) titles += (titles.empty() ? "" : "|") + a.title;
    return titles;
  }

 private:
  // Before the server: members go in reverse order, and the server's
  // connection threads read the replies until the server is gone.
  std::mutex m_;
  Reply esearch_ = Reply::json(200, R"({"esearchresult":{"count":"2","idlist":["111","222"]}})");
  Reply efetch_ = Reply::text(200, efetch_fixture());

 protected:
  LoopbackServer server_;
  LoopbackEndpoints endpoints_;
  ScopedEnv no_key_{"NCBI_API_KEY", std::nullopt};
  ScopedEnv no_email_{"NCBI_EMAIL", std::nullopt};
  std::string last_stderr_;
};

TEST_F(PubMedTest, ASearchAsksEsearchThenEfetch) {
  EXPECT_EQ(search("  stem cell niche signalling ", std::nullopt), "Stem cells & their niche|Second|Cites others");
  auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target,
            "/entrez/eutils/esearch.fcgi?tool=vorelle&email=support%40vorelle.app&db=pubmed"
            "&term=%22stem+cell+niche+signalling%22%5BTitle%5D&retmode=json&retmax=8&sort=relevance");
  EXPECT_EQ(seen[1].target,
            "/entrez/eutils/efetch.fcgi?tool=vorelle&email=support%40vorelle.app&db=pubmed&id=111%2C222"
            "&retmode=xml&rettype=abstract");
  EXPECT_EQ(seen[0].header("user-agent"), "Vorelle/0.1 (https://vorelle.app; support@vorelle.app)");
  EXPECT_EQ(last_stderr_,
            "[PubMed] esearch term=\"\\\"stem cell niche signalling\\\"[Title]\" retmax=8\n"
            "[PubMed] efetch ids=111,222\n"
            "[PubMed] results=3 first_title=Some(\"Stem cells & their niche\")\n");
}

TEST_F(PubMedTest, PmidQueriesCountsAndParameters) {
  EXPECT_EQ(search("PMID: 12345678", std::nullopt), "Stem cells & their niche|Second|Cites others");
  ASSERT_EQ(server_.request_count(), 1u) << "a PMID skips the search";
  EXPECT_NE(server_.requests()[0].target.find("&id=12345678&"), std::string::npos);

  struct Count {
    std::optional<std::uint32_t> retmax;
    bool lookup;
    const char* sent;
  } counts[] = {{0, false, "retmax=1"}, {100, false, "retmax=25"}, {100, true, "retmax=10"}, {std::nullopt, true, "retmax=5"}};
  for (const auto& c : counts) {
    search("a title long enough", c.retmax, c.lookup);
    auto seen = server_.requests();
    EXPECT_NE(seen[seen.size() - 2].target.find(std::string("&") + c.sent + "&"), std::string::npos) << c.sent;
  }

  ScopedEnv key("NCBI_API_KEY", " k-9 ");
  ScopedEnv email("NCBI_EMAIL", " me@example.org ");
  search("12345678", std::nullopt);
  EXPECT_EQ(server_.requests().back().target.rfind(
                "/entrez/eutils/efetch.fcgi?tool=vorelle&email=me%40example.org&api_key=k-9&db=pubmed&id=12345678&", 0),
            0u)
      << server_.requests().back().target;
  EXPECT_EQ(last_stderr_.find("k-9"), std::string::npos);
  {
    ScopedEnv blank("NCBI_API_KEY", "  ");
    EXPECT_EQ(scholarly::pubmed::ncbi_api_key(), std::nullopt);
  }
}

// Either service's answer is read up to the limit and no further, also
// when the server would never end it.
TEST_F(PubMedTest, AnswersPastTheLimitFail) {
  auto e = scholarly::settings::endpoints();
  e.max_answer_bytes = 100;
  scholarly::settings::testing::set_endpoints(e);
  const Reply endless = Reply::chunked(200, {Step::write(std::string(100, ' ')), Step::write(" "), Step::hold()});
  const std::string past = "): the body exceeds the limit of 100 bytes";
  answers(endless, endless);
  EXPECT_EQ(search("some longer title text", std::nullopt),
            "error: PubMed esearch read: error reading the response body from url (" + server_.base_url() +
                "/entrez/eutils/esearch.fcgi" + past);
  const std::string ids = R"({"esearchresult":{"idlist":["1"]}})";
  answers(Reply::json(200, ids + std::string(100 - ids.size(), ' ')), endless);
  EXPECT_EQ(search("some longer title text", std::nullopt),
            "error: PubMed efetch read: error reading the response body from url (" + server_.base_url() +
                "/entrez/eutils/efetch.fcgi" + past);
}

TEST_F(PubMedTest, EmptyResultsAndFailures) {
  const std::size_t before = server_.request_count();
  EXPECT_EQ(search(" \t ", 3), "");
  EXPECT_EQ(server_.request_count(), before) << "a blank query asks nothing";

  struct Case {
    Reply esearch;
    std::string want;
    std::size_t requests;
  } cases[] = {
      {Reply::json(200, "{\"header\":{}}"), "", 1},
      {Reply::json(200, "{\"esearchresult\":null}"), "", 1},
      {Reply::json(200, "{\"esearchresult\":{\"idlist\":[]}}"), "", 1},
      {Reply::text(429, std::string(300, 'r')), "error: PubMed esearch HTTP 429: " + std::string(240, 'r'), 1},
      {Reply::json(200, "{\"esearchresult\":{\"idlist\":[1]}}"), "error: PubMed esearch parse: ", 1},
      {Reply::json(200, "<html>"), "error: PubMed esearch parse: ", 1},
  };
  for (auto& c : cases) {
    answers(c.esearch, Reply::text(200, efetch_fixture()));
    const std::size_t start = server_.request_count();
    std::string got = search("some longer title text", std::nullopt);
    if (c.want.ends_with(": "))
      EXPECT_EQ(got.rfind(c.want, 0), 0u) << got;
    else
      EXPECT_EQ(got, c.want);
    EXPECT_EQ(server_.request_count() - start, c.requests) << got;
  }
  answers(Reply::json(200, R"({"esearchresult":{"idlist":["1"]}})"), Reply::text(502, "bad gateway"));
  EXPECT_EQ(search("some longer title text", std::nullopt), "error: PubMed efetch HTTP 502: bad gateway");
  answers(Reply::json(200, R"({"esearchresult":{"idlist":["1"]}})"), Reply::text(200, "<unclosed>"));
  EXPECT_EQ(search("some longer title text", std::nullopt).rfind("error: PubMed XML parse: ", 0), 0u);
}

}  // namespace
