// An import enriches each stored paper's summary from OpenAlex before the
// next PDF, and ranks the library's journals once at its end.

#include <mutex>

#include "library/import/enrichment.h"
#include "import_support.h"
#include "scholarly/scholarly_support.h"

namespace {

using namespace importtest;
namespace en = library::import::enrichment;
namespace ij = library::info_json;
using scholarly_test::LoopbackEndpoints;
using scholarly_test::ScopedEnv;
using testing_support::LoopbackServer;
using testing_support::RecordedRequest;
using testing_support::Reply;

// Runs whole imports of one or two PDFs with the paper lookup and the chat service both pointed at
// one loopback server, then checks what was asked, in what order, and what reached the stored
// summaries. The server hands each request to the fixture's answer(), which notes it in a shared
// list along with the summaries on disk at that moment; seen() returns that list once the import
// is over. The environment has to be set before the import starts, since it decides whether the
// services are asked and where they are found.
const std::string kDots = "Graphene Quantum Dots for Deep Tissue Bioimaging";
const std::string kFolding = "Protein Folding Pathways Observed by Single Molecule Force Spectroscopy";

class ImportEnrichment : public ImportTest {
 protected:
  void SetUp() override {
    ImportTest::SetUp();
    // The pause is replaced through a free function, not a member, so it outlives this fixture
    // until TearDown resets it.
    en::testing::set_openalex_pause([](std::chrono::milliseconds) {});
  }
  void TearDown() override {
    en::testing::reset_openalex_pause();
    ImportTest::TearDown();
  }
  // What the services saw, in order: "works a [ keys ]" and "chat".
  std::vector<std::string> seen() const {
    std::lock_guard lock(m_);
    return seen_;
  }
  // Tells the two services apart by the request target alone: whatever is not a chat completion
  // counts as a paper lookup.
  Reply answer(const RecordedRequest& r) {
    std::lock_guard lock(m_);
    if (r.target.starts_with("/v1/chat/completions")) {
      seen_.push_back("chat");
      // The ranking is JSON inside a JSON string, hence the double escaping. Cell is listed first
      // but ranked 2, so the ranks checked below must be matched by journal name, not by position.
      return Reply::json(200, R"({"choices":[{"message":{"content":"{\"journals\":[)"
                              R"({\"name\":\"Cell\",\"field_percentile\":0.8,\"library_rank\":2},)"
                              R"({\"name\":\"Nature\",\"field_percentile\":0.9,\"library_rank\":1}]}"}}]})");
    }
    // One word without spaces is enough to tell the titles apart, and it reads the same however
    // the query encodes spaces.
    const bool dots = r.target.find("Graphene") != std::string::npos;
    // Which summaries info.json holds when the paper is asked about.
    auto m = ij::parse_summary_map(importtest::summaries_text(library_dir()));
    std::string keys;
    // Each key brings its own leading space: two papers give "[ a.pdf b.pdf ]", and a map that
    // does not parse gives "[ ]".
    if (m)
      for (const auto& [key, s] : *m) keys += " " + key;
    seen_.push_back(std::string("works ") + (dots ? "a" : "b") + " [" + keys + " ]");
    // The reply repeats the full title, which is what the match confidence of 1.0 expected below
    // rests on.
    return Reply::json(200, R"({"results":[{"title":")" + (dots ? kDots : kFolding) + R"(","cited_by_count":)" +
                                (dots ? "5" : "0") + R"(,"primary_location":{"source":{"display_name":")" +
                                (dots ? "Nature" : "Cell") + R"("}}}]})");
  }

  // Mutable so that the const seen() can lock it too.
  mutable std::mutex m_;
  std::vector<std::string> seen_;
};

TEST_F(ImportEnrichment, EachPaperIsEnrichedAndTheJournalsRankedOnce) {
  LoopbackServer server([this](const RecordedRequest& r) { return answer(r); });
  LoopbackEndpoints endpoints(server);
  ScopedEnv key("OPENALEX_API_KEY", "k");
  // With "/v1" in the base, the chat request arrives as /v1/chat/completions, the prefix answer()
  // looks for.
  ScopedEnv chat("KIMI_BASE_URL", server.base_url() + "/v1");
  ScopedEnv vite("VITE_KIMI_BASE_URL", std::nullopt);
  ScopedEnv skip("SKIP_JOURNAL_RANKING_LLM", std::nullopt);
  const fs::path a = write_paper("a.pdf", kDots, 1);
  const fs::path b = write_paper("b.pdf", kFolding, 2);

  ::testing::internal::CaptureStderr();
  auto r = imp::import_pdf_file_list_complete(request({a.string(), b.string()}), deps());
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error();
  // Each paper is asked about once its summary is stored and before the next
  // PDF is; the ranking comes once, at the end.
  EXPECT_EQ(seen(), (std::vector<std::string>{"works a [ a.pdf ]", "works b [ a.pdf b.pdf ]", "chat"}));
  // "1 title(s)" although two PDFs are imported: each lookup covers just the paper that was stored
  // last.
  EXPECT_NE(err.find("[OpenAlex] Enriching info.json for library \"papers\" (1 title(s), per-PDF scope)"),
            std::string::npos)
      << err;

  auto m = ij::parse_summary_map(importtest::summaries_text(library_dir()));
  ASSERT_TRUE(m) << m.error();
  const ij::DocumentSummary& dots = m->at("a.pdf");
  EXPECT_EQ(dots.title, kDots);
  EXPECT_EQ(dots.cited_by_count, 5u);
  EXPECT_EQ(dots.metadata_source, "openalex_title");
  EXPECT_EQ(dots.match_confidence, 1.0);
  EXPECT_EQ(dots.journal_rank_in_library, 1u);
  EXPECT_EQ(m->at("b.pdf").cited_by_count, 0u);
  // b.pdf was given the journal Cell, so it takes Cell's rank 2 and percentile 0.8 from the chat
  // reply.
  EXPECT_EQ(m->at("b.pdf").journal_rank_in_library, 2u);
  EXPECT_EQ(m->at("b.pdf").journal_field_percentile, 0.8);
}

// Without a key the enrichment only says so; summaries without journals
// need no ranking, so the import asks nothing of anyone.
TEST_F(ImportEnrichment, WithoutAKeyOrJournalsNothingIsAsked) {
  // The server runs although no request is expected: a stray one would land here and be counted.
  LoopbackServer server([this](const RecordedRequest& r) { return answer(r); });
  LoopbackEndpoints endpoints(server);
  ScopedEnv key("OPENALEX_API_KEY", std::nullopt);
  ScopedEnv chat("KIMI_BASE_URL", server.base_url() + "/v1");
  // Cleared so that the ranking is skipped for want of journals, not because of this switch.
  ScopedEnv skip("SKIP_JOURNAL_RANKING_LLM", std::nullopt);
  const fs::path a = write_paper("a.pdf", kDots, 1);

  ::testing::internal::CaptureStderr();
  auto r = imp::import_pdf_file_list_complete(request({a.string()}), deps());
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_NE(err.find("[OpenAlex] OPENALEX_API_KEY not set, skipping doi/cited_by_count enrichment for library "
                     "\"papers\"."),
            std::string::npos);
  EXPECT_NE(err.find("[JournalRanking] No journal fields in info.json, skipping library \"papers\""),
            std::string::npos);
}

}  // namespace
