// The two enrichment commands through the real executable, with a
// temporary configuration home: a missing OpenAlex key, nothing to enrich,
// and a journal ranking against a loopback chat service.

#include <gtest/gtest.h>

#include <filesystem>

#include "library/info_json.h"
#include "loopback_server.h"
#include "platform/json.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace ij = library::info_json;
using testing_support::LoopbackServer;
using testing_support::read_file;
using testing_support::RecordedRequest;
using testing_support::Reply;
using testing_support::run_command;
using testing_support::sh_quote;
using testing_support::TempDir;
using testing_support::write_file;

// GoogleTest builds a new fixture for each test, so the home folder starts empty and the guard's
// request count starts at zero.
class EnrichmentInvoke : public ::testing::Test {
 protected:
  // Any request that would leave this machine goes to `guard_` instead (the
  // client honours the proxy variables), so a test sees it.
  testing_support::RunResult invoke(const std::string& env, const std::string& name, const std::string& args) {
    const std::string proxy = guard_.base_url();
    // The time limit only turns a hang into a failure; no test waits for it.
    return run_command("timeout 300 env -u VITE_KIMI_BASE_URL -u JOURNAL_RANKING_MODEL -u SKIP_JOURNAL_RANKING_LLM "
                       "XDG_CONFIG_HOME=" + sh_quote(home_.path().string()) + " https_proxy=" + proxy +
                       " HTTPS_PROXY=" + proxy + " http_proxy=" + proxy + " no_proxy=127.0.0.1 " + env + " " +
                       VORELLE_TEST_BIN + " invoke " + name + " " + sh_quote(args));
  }
  // The path is fixed to the library "papers", so a test that writes this file must send that
  // libraryName.
  fs::path info() const { return home_.path() / "Vorelle" / "libraries" / "papers" / "info.json"; }

  TempDir home_;
  LoopbackServer guard_{[](const RecordedRequest&) { return Reply::text(502, "no outside network in tests"); }};
};

TEST_F(EnrichmentInvoke, AMissingKeyFailsAndLeavesTheFile) {
  // The text is kept for a byte comparison at the end, so even a rewrite with the same content but
  // other spacing would fail the test.
  const std::string original = R"({"a.pdf": {"title": "Deep learning for cells", "abstract": null}})";
  write_file(info(), original);
  // The variable is set but empty, which the command treats the same as a missing key.
  auto r = invoke("OPENALEX_API_KEY=", "manual_enrich_library_openalex", R"({"libraryName":"papers","allEntries":true})");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out,
            "\"OPENALEX_API_KEY not set, skipping doi/cited_by_count enrichment for library \\\"papers\\\". Set "
            "OPENALEX_API_KEY in .env (project root) or your environment and re-import to enrich info.json.\"\n");
  EXPECT_EQ(read_file(info()), original);
  EXPECT_EQ(guard_.request_count(), 0u);
}

TEST_F(EnrichmentInvoke, EveryTitledEntryCountedLeavesNothingToDo) {
  // A count of 0 is still a count, so a.pdf is done. The title of b.pdf is blank, so it is not a
  // titled entry and its missing count does not matter.
  write_file(info(), R"({"a.pdf": {"title": "Deep learning for cells", "cited_by_count": 0},
                         "b.pdf": {"title": "  "}})");
  auto r = invoke("OPENALEX_API_KEY=k", "manual_enrich_library_openalex", R"({"libraryName":"papers"})");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\"Nothing to do: every titled entry already has cited_by_count.\"\n");
  EXPECT_EQ(guard_.request_count(), 0u);
}

TEST_F(EnrichmentInvoke, TheRankingGoesToTheChatServiceNamedByTheEnvironment) {
  // The model's reply is JSON inside a JSON string, hence the escaped quotes. It lists Nature
  // before Cell, the reverse of the order in the request.
  LoopbackServer chat([](const RecordedRequest&) {
    return Reply::json(200, R"({"choices":[{"message":{"role":"assistant","content":"{\"journals\":[)"
                            R"({\"name\":\"Nature\",\"field_percentile\":0.9,\"library_rank\":1},)"
                            R"({\"name\":\"Cell\",\"field_percentile\":0.8,\"library_rank\":2}]}"}}]})");
  });
  // Three entries but two journals: c.pdf has none, so it adds nothing to the request and must
  // come out without a rank.
  write_file(info(), R"({"a.pdf": {"title": "A", "journal": "Nature"}, "b.pdf": {"title": "B", "journal": "Cell"},
                         "c.pdf": {"title": "C"}})");
  // The base URL already ends in /v1, and the client appends /chat/completions to it.
  auto r = invoke("KIMI_BASE_URL=" + chat.base_url() + "/v1", "manual_journal_rank_library_cmd",
                  R"({"libraryName":"papers"})");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\"Journal ranking LLM finished for \\\"papers\\\"\"\n");
  EXPECT_NE(r.err.find("[JournalRanking] LLM ranking for library \"papers\" (2 distinct journals)\n"),
            std::string::npos)
      << r.err;

  // This must stop the test on failure, because the next line takes the first recorded request.
  ASSERT_EQ(chat.request_count(), 1u);
  const RecordedRequest req = chat.requests()[0];
  EXPECT_EQ(req.target, "/v1/chat/completions");
  // The whole body is compared, so a change of wording, model or limits in the prompt has to be
  // made here too. The names are sent sorted, Cell first although the file has Nature first, and
  // the journal count 2 is filled into both rank rules.
  EXPECT_EQ(req.body,
            R"({"max_tokens":4000,"messages":[{"content":"You are a scholarly publishing assistant. The user has a )"
            R"(personal PDF library. Below is a JSON array of distinct academic journal or venue names (strings) )"
            R"(appearing in their library metadata.\n\nFor EACH name, estimate:\n1) field_percentile: a number in )"
            R"([0.0, 1.0] meaning how strong this venue is **within its typical research field** (1.0 = top-tier / )"
            R"(most selective in that field, 0.0 = weakest). This is a rough consensus estimate, not exact )"
            R"(metrics.\n2) library_rank: an integer from 1 to 2 where **1 = highest prestige among ONLY the names in )"
            R"(this list** (relative ranking for this user's set).\n\nRules:\n- Echo each \"name\" exactly as given )"
            R"(in the input array (same spelling and casing).\n- Every input name must appear exactly once in the )"
            R"(output.\n- library_rank must be a permutation of 1..=2 (no ties).\n\nReturn STRICT JSON only, no )"
            R"(markdown:\n{\"journals\":[{\"name\":\"...\",\"field_percentile\":0.0,\"library_rank\":1}]}\n\nInput )"
            R"(journal names (JSON array):\n[\"Cell\",\"Nature\"]","role":"user"}],)"
            R"("model":"moonshot-v1-8k-vision-preview","response_format":{"type":"json_object"},"temperature":0.2})");

  auto m = ij::parse_summary_map(read_file(info()));
  ASSERT_TRUE(m) << m.error();
  // Ranks are matched by journal name and not by position: Nature came second in the request and
  // first in the reply, and a.pdf still gets its rank 1 and 0.9.
  EXPECT_EQ(m->at("a.pdf").journal_rank_in_library, 1u);
  EXPECT_EQ(m->at("a.pdf").journal_field_percentile, 0.9);
  EXPECT_EQ(m->at("b.pdf").journal_rank_in_library, 2u);
  EXPECT_EQ(m->at("b.pdf").journal_field_percentile, 0.8);
  EXPECT_FALSE(m->at("c.pdf").journal_rank_in_library);

  // The one chat call is also recorded in the statistics file of this home, which started without
  // one.
  auto stats = platform::json::parse(read_file(home_.path() / "Vorelle" / "llm_call_stats.json"));
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_EQ(stats->find("totalCalls")->as_uint(), 1u);
  EXPECT_EQ(guard_.request_count(), 0u);
}

TEST_F(EnrichmentInvoke, ALibraryWithoutSummariesIsRefused) {
  // No info.json was written in this test, so the command fails on the missing file and names its
  // full path.
  auto r = invoke("", "manual_journal_rank_library_cmd", R"({"libraryName":"papers"})");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\"info.json not found: " + info().string() + "\"\n");
}

}  // namespace
