// Evidence passages: query terms, chunk scores, the rows of a paper's pages,
// and the whole command on generated PDFs served by a loopback server.

#include <gtest/gtest.h>

#include "scholarly/openalex/evidence.h"
#include "platform/json.h"
#include "scholarly_support.h"
#include "platform/text.h"
#include "test_support.h"
#include "utils/pdf.h"

namespace {

namespace fs = std::filesystem;
namespace ev = scholarly::openalex::evidence;
using scholarly_test::LoopbackEndpoints;
using scholarly_test::ScopedEnv;
using testing_support::LoopbackServer;
using testing_support::RecordedRequest;
using testing_support::Reply;

TEST(Evidence, QueriesInUse) {
  // Blank queries are dropped before the limit of two applies, so the three blanks take no place
  // and the third phrase is the one cut.
  EXPECT_EQ(ev::prepare_queries({"", "  ", "\t", " P phrase ", "Q phrase", "R phrase"}),
            (std::vector<std::string>{"P phrase", "Q phrase"}));
  // The cut counts characters, not bytes: 170 letters and 12 accented ones make 182 characters, of
  // which 180 stay. Those take 190 bytes, as each accented letter is two bytes in UTF-8.
  std::string long_query = std::string(170, 'a') + "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9";
  auto cut = ev::prepare_queries({long_query});
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0], std::string(170, 'a') + "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9");
}

TEST(Evidence, TermsAndScores) {
  // Terms are lowercased, and a hyphen or underscore stays inside a term, so "gene-drive" is a
  // term beside "gene". "AI" is too short to be one.
  auto terms = ev::evidence_query_terms({"Gene editing", "CRISPR gene-drive AI x_y"});
  std::sort(terms.begin(), terms.end());
  EXPECT_EQ(terms, (std::vector<std::string>{"crispr", "editing", "gene", "gene-drive", "x_y"}));
  // Lowercasing reaches beyond ASCII, and three letters are enough for a term.
  EXPECT_EQ(ev::evidence_query_terms({"\u00c9TUDE des c\u00e9llules"}),
            (std::vector<std::string>{"\u00e9tude", "des", "c\u00e9llules"}));
  std::string many;
  // A hundred different words go in and the list stops at 80.
  for (int i = 0; i < 100; ++i) many += "word" + std::to_string(i) + " ";
  EXPECT_EQ(ev::evidence_query_terms({many}).size(), 80u);

  // A query found as a phrase earns 12 and a term found earns 1, both without regard to case. The
  // phrase bonus needs more than four characters.
  struct Case {
    const char* passage;
    std::vector<std::string> queries;
    double score;
  } cases[] = {
      {"We used CRISPR for GENE EDITING in mice.", {"gene editing", "CRISPR"}, 27},  // 12 + 12 + 3 terms
      {"A cell and nothing else.", {"cell"}, 1},                                    // 4 characters: no phrase bonus
      {"The next generation of tools.", {"gen"}, 1},                                // a term inside a word
      {"AI everywhere.", {"AI"}, 0},                                                // two letters are no term
      {"Unrelated text.", {"   "}, 0},
  };
  for (const auto& c : cases) {
    // Phrases and terms both come from the prepared list, so a blank query contributes neither and
    // the passage scores 0.
    auto kept = ev::prepare_queries(c.queries);
    EXPECT_EQ(ev::score_evidence_chunk(c.passage, kept, ev::evidence_query_terms(kept)), c.score) << c.passage;
  }
}

// With a one-digit number and "stem cells" this gives 72 bytes, below the 80 a page needs. That is
// why the tests join two sentences per page.
std::string sentence(const std::string& topic, int n) {
  return "Sentence " + std::to_string(n) + " reports measured results about " + topic + " in a careful study.";
}

TEST(Evidence, RowsOfAPaper) {
  const std::vector<std::string> queries = ev::prepare_queries({"stem cells", "niche"});
  const auto terms = ev::evidence_query_terms(queries);
  // Page 2 names both queries but is skipped for its length, and page 4 is long enough but scores
  // nothing, so rows come from pages 1 and 3.
  std::vector<std::string> pages = {
      sentence("stem cells", 1) + " " + sentence("the niche", 2),  // both queries
      "stem cells niche: too short.",                              // under 80 bytes
      sentence("stem cells", 3) + " " + sentence("other matters", 4),
      sentence("nothing relevant", 5) + " " + sentence("weather", 6),
  };
  auto rows = ev::evidence_rows_from_pages(pages, "w1", queries, terms);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].page_number, 1u);
  EXPECT_EQ(rows[0].score, 12 + 12 + 3);
  EXPECT_EQ(rows[1].page_number, 3u) << "a skipped page still counts";
  // Page 3 holds one phrase and its two terms: 12 + 2 = 14, written as a floating-point number.
  // The page fits in one chunk, so there are no neighbours and both contexts are null.
  EXPECT_EQ(platform::json::to_json(rows[1]),
            "{\"pageNumber\":3,\"snippet\":\"" + sentence("stem cells", 3) + " " + sentence("other matters", 4) +
                "\",\"contextBefore\":null,\"contextAfter\":null,\"score\":14.0}");

  // Equal scores keep reading order; only the best four stay.
  std::vector<std::string> six;
  // Index 4 is page 5 and names both queries, scoring 27; the other five pages score 14. The best
  // four are therefore page 5 and then 1, 2 and 3, while 4 and 6 fall off.
  for (int i = 0; i < 6; ++i) six.push_back(sentence(i == 4 ? "stem cells and the niche" : "stem cells", i) +
                                            " " + sentence("padding words", i));
  auto best = ev::evidence_rows_from_pages(six, "w2", queries, terms);
  ASSERT_EQ(best.size(), 4u);
  std::vector<std::uint32_t> order;
  for (const auto& r : best) order.push_back(r.page_number);
  EXPECT_EQ(order, (std::vector<std::uint32_t>{5, 1, 2, 3}));
}

// A page, and a passage, of 80 bytes after trimming is long enough; one
// byte less is not, however much white space surrounds it.
TEST(Evidence, EightyBytesAreEnough) {
  const std::vector<std::string> queries = ev::prepare_queries({"stem cells"});
  const auto terms = ev::evidence_query_terms(queries);
  // The fixed start is 11 bytes, so 80 means 69 fillers. `bytes` must be at least 11, or the
  // unsigned subtraction wraps round.
  auto text_of = [](std::size_t bytes) { return "stem cells " + std::string(bytes - 11, 'q'); };
  const struct {
    std::string page;
    std::size_t rows;
  } cases[] = {
      {text_of(80), 1},
      {"  \n" + text_of(80) + " \n", 1},
      {text_of(79), 0},
      {"  \n" + text_of(79) + "   \n ", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    auto rows = ev::evidence_rows_from_pages({c.page}, "w", queries, terms);
    ASSERT_EQ(rows.size(), c.rows);
    // The padded page must give the same snippet as the bare one, which shows that the white space
    // is trimmed from the text and not just left out of the count.
    if (c.rows) EXPECT_EQ(rows[0].snippet, text_of(80));
  }
}

// A long page is cut into overlapping chunks; each row carries the end of
// the chunk before it and the start of the one after it, control characters
// of the snippet turned into spaces.
TEST(Evidence, ContextsComeFromTheNeighbouringChunks) {
  std::string page;
  // The page comes to 2,833 bytes with the one matching sentence about 1,410 bytes in, so text
  // lies on both sides of it. Every fifth sentence ends in a line break, to give the snippet check
  // something to find.
  for (int i = 0; i < 40; ++i) page += sentence(i == 20 ? "stem cells" : "weather", i) + (i % 5 == 4 ? "\n" : " ");
  auto rows = ev::evidence_rows_from_pages({page}, "w", ev::prepare_queries({"stem cells"}),
                                           ev::evidence_query_terms({"stem cells"}));
  ASSERT_FALSE(rows.empty());
  for (const auto& r : rows) {
    EXPECT_EQ(r.snippet.find('\n'), std::string::npos);
    ASSERT_TRUE(r.context_before || r.context_after);
    // The limit of 280 is in characters, so accented text could take more bytes.
    if (r.context_before) EXPECT_LE(platform::text::char_count(*r.context_before), 280u);
    if (r.context_after) EXPECT_LE(platform::text::char_count(*r.context_after), 280u);
  }
  ASSERT_TRUE(rows[0].context_before);
  // The context must occur in the page exactly as written, so it is a plain cut of the source
  // text.
  EXPECT_TRUE(page.find(*rows[0].context_before) != std::string::npos);
}

// The whole command: three items at most, each failure in its own result,
// the temporary folder gone afterwards.
TEST(Evidence, TheCommandDownloadsExtractsAndCleansUp) {
  const std::string paper = scholarly_test::text_pdf({
      {"Stem cells live in a niche that keeps them quiet.", "The niche sends signals that decide when stem",
       "cells divide and when they rest for long periods."},
      {"Short page."},
      {"Weather reports say nothing about the subject", "of this paper, so this page earns no score at all",
       "whatever the reader may hope for here."},
  });
  {
    // Extraction is tried on its own first, so a fault in the generated PDF or in the extractor
    // shows here and not as a puzzling result of the command.
    auto probe = utils::pdf::extract_normalized_pages(paper);
    ASSERT_TRUE(probe.ok()) << probe.error();
    ASSERT_EQ(probe->size(), 3u);
  }
  // `/broken.pdf` answers 200 with a body that downloads but can't be extracted, which separates
  // an extraction failure from a download failure. Other paths get 404.
  LoopbackServer server([&](const RecordedRequest& r) {
    if (r.target == "/paper.pdf") return Reply::text(200, paper, {{"Content-Type", "application/pdf"}});
    if (r.target == "/broken.pdf") return Reply::text(200, scholarly_test::pdf_body(400));
    return Reply::text(404, "");
  });
  LoopbackEndpoints endpoints(server);
  testing_support::TempDir tmp;
  // Points temporary files at a folder of this test's own, so the emptiness check at the end sees
  // just what the command left behind.
  ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  const std::string base = server.base_url();
  // W1 lists its address twice, differing in case and padding. W2 has nothing but blank addresses,
  // W3 fails at extraction, and W4 is one item past the limit of three.
  std::vector<ev::EvidencePdfExtractItem> items = {
      {"W1", "Paper", "10.1/x", " " + base + "/paper.pdf ", {base + "/PAPER.pdf"}},
      {"W2", "Blank", std::nullopt, " ", {"", "  "}},
      {"W3", "Broken", std::nullopt, base + "/broken.pdf", {}},
      {"W4", "Never", std::nullopt, base + "/never.pdf", {}},
  };
  ::testing::internal::CaptureStderr();
  auto r = ev::extract_open_access_evidence_rows(items, {"stem cells", " niche ", "ignored third"});
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 3u);
  const auto& first = (*r)[0];
  EXPECT_EQ(first.error, std::nullopt);
  // Page 2 is too short and page 3 matches no query, so page 1 gives the single row.
  ASSERT_EQ(first.rows.size(), 1u);
  EXPECT_EQ(first.rows[0].page_number, 1u);
  EXPECT_EQ(first.rows[0].snippet.rfind("Stem cells live in a niche", 0), 0u) << first.rows[0].snippet;
  EXPECT_EQ(first.rows[0].score, 12 + 12 + 3);
  std::string json = platform::json::to_json(*r);
  // The address is trimmed for the download, but the result repeats it as given, spaces included.
  EXPECT_EQ(json.rfind("[{\"id\":\"W1\",\"title\":\"Paper\",\"doi\":\"10.1/x\",\"pdfUrl\":\" " + base +
                           "/paper.pdf \",\"rows\":[{\"pageNumber\":1,",
                       0),
            0u)
      << json;
  // Blank addresses are dropped before counting, hence "All 0". With no attempt made there is no
  // real last error, and the general text stands in for it.
  EXPECT_EQ(platform::json::to_json((*r)[1]),
            "{\"id\":\"W2\",\"title\":\"Blank\",\"doi\":null,\"pdfUrl\":\" \",\"rows\":[],"
            "\"error\":\"All 0 OA URLs failed; last error: Download failed\"}");
  EXPECT_EQ((*r)[2].error.value_or("").rfind("Extract PDF text: ", 0), 0u) << (*r)[2].error.value_or("");
  for (const auto& req : server.requests()) EXPECT_NE(req.target, "/never.pdf");
  // One request for the paper and one for the broken file. W2 has nothing to fetch and W4 is never
  // reached.
  EXPECT_EQ(server.request_count(), 2u) << "case-equal addresses are tried once";
  EXPECT_TRUE(fs::is_empty(tmp.path())) << "the temporary folder is removed";

  // No usable query: every paper that downloads ends without passages.
  ::testing::internal::CaptureStderr();
  auto none = ev::extract_open_access_evidence_rows({items[0]}, {" ", ""});
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->at(0).error, "No query-relevant full-text passage was extracted");
  EXPECT_TRUE(none->at(0).rows.empty());
  // No items is a success with an empty list, not an error.
  EXPECT_TRUE(ev::extract_open_access_evidence_rows({}, {"x"})->empty());
}

}  // namespace
