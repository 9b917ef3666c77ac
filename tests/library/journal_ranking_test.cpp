// The journal ranking of paper summaries: the journal list and keys, the
// ranking maps of the model's answer and of the demo library's file, the
// prompt and request bodies, the settings, and runs against a loopback chat
// service (what is sent and written, failures, the demo file, writers that
// change info.json meanwhile).

#include <gtest/gtest.h>

#include "library/info_json.h"
#include "library/lifecycle.h"
#include "llm/openai_compat/llm_parse.h"
#include "llm/llm_stats.h"
#include "library/import/enrichment.h"
#include "library_support.h"
#include "loopback_server.h"
#include "platform/json.h"
#include "scholarly/scholarly_support.h"

namespace {

namespace fs = std::filesystem;
namespace ij = library::info_json;
namespace en = library::import::enrichment;
using en::JournalRanking;
using en::JournalRankingMap;
using scholarly_test::ScopedEnv;
using testing_support::LoopbackServer;
using testing_support::read_file;
using testing_support::RecordedRequest;
using testing_support::Reply;
using testing_support::write_file;

ij::SummaryMap with_journals(const std::vector<std::optional<std::string>>& journals) {
  ij::SummaryMap m;
  for (std::size_t i = 0; i < journals.size(); ++i) {
    ij::DocumentSummary s;
    s.title = "Paper " + std::to_string(i);
    s.journal = journals[i];
    m["p" + std::to_string(i) + ".pdf"] = s;
  }
  return m;
}

en::JournalRankingLlmResponse rows(std::vector<en::JournalRankingLlmRow> r) { return {std::move(r)}; }

// ------------------------------------------------------------ journals and maps

TEST(JournalList, TrimmedDistinctByteOrderedAndCaseKeptApart) {
  auto m = with_journals({"Nature", "nature ", " Cell", "Cell", "   ", std::nullopt, "\u00C9cole"});
  EXPECT_EQ(en::journal_list(m), (std::vector<std::string>{"Cell", "Nature", "nature", "\u00C9cole"}));
  EXPECT_EQ(en::journal_key("  \u00C9COLE  Nature "), "\u00E9cole  nature");
  EXPECT_EQ(en::journal_key("\u039F\u0394\u039F\u03A3"), "\u03BF\u03B4\u03BF\u03C2");
}

TEST(RankingMaps, TheModelsRowsClampedWithUnplaceableRowsSkipped) {
  auto map = en::journal_ranking_map_from_rows(rows({
      {"Nature", 0.9, 1},
      {"Cell", 1.7, 2},
      {" nature ", -0.2, 3},  // the later row of one key wins
      {"Ghost", 0.5, 0},      // rank 0 cannot be placed
      {"  ", 0.5, 4},         // no name
      {"Lancet", -3, 5},
  }));
  EXPECT_EQ(map, (JournalRankingMap{{"cell", {1.0, 2}}, {"lancet", {0.0, 5}}, {"nature", {0.0, 3}}}));
}

TEST(RankingMaps, TheDemoFileIsRenumberedAndMustCoverEveryJournal) {
  const std::vector<std::string> journals = {"Cell", "Nature", "Science"};
  struct Case {
    const char* what;
    std::vector<en::JournalRankingLlmRow> rows;
    std::vector<std::string> journals;
    std::optional<JournalRankingMap> map;
  } cases[] = {
      {"ranks 3, 7, 9", {{"Science", 0.3, 9}, {"nature", 0.9, 3}, {"CELL", 0.7, 7}, {"Other", 0.1, 1}}, journals,
       JournalRankingMap{{"nature", {0.9, 1}}, {"cell", {0.7, 2}}, {"science", {0.3, 3}}}},
      {"a tie broken by key", {{"Science", 0.3, 3}, {"Nature", 0.9, 3}, {"Cell", 0.7, 7}}, journals,
       JournalRankingMap{{"nature", {0.9, 1}}, {"science", {0.3, 2}}, {"cell", {0.7, 3}}}},
      {"one journal lacking", {{"Science", 0.3, 1}, {"Nature", 0.9, 2}}, journals, std::nullopt},
      {"a rank-0 row does not cover", {{"Science", 0.3, 1}, {"Nature", 0.9, 2}, {"Cell", 0.7, 0}}, journals,
       std::nullopt},
      {"names differing in case share a place", {{"nature", 1.5, 4}, {"Cell", 0.7, 2}}, {"Cell", "Nature", "nature"},
       JournalRankingMap{{"cell", {0.7, 1}}, {"nature", {1.0, 2}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(en::journal_ranking_map_for_list(rows(c.rows), c.journals), c.map) << c.what;
}

TEST(RankingMaps, ApplyingSetsBothMembersWhereTheKeyMatches) {
  auto m = with_journals({"Nature", "nature ", "Cell", std::nullopt});
  m["p2.pdf"].journal_field_percentile = 0.1;
  m["p2.pdf"].journal_rank_in_library = 9;
  EXPECT_EQ(en::apply_journal_ranking_map(m, {{"nature", {0.8, 1}}}), 2u);
  EXPECT_EQ(m["p0.pdf"].journal_rank_in_library, 1u);
  EXPECT_EQ(m["p1.pdf"].journal_field_percentile, 0.8);
  EXPECT_EQ(m["p2.pdf"].journal_rank_in_library, 9u) << "an unrated journal keeps what it had";
  EXPECT_FALSE(m["p3.pdf"].journal_rank_in_library);
  EXPECT_EQ(en::apply_journal_ranking_map(m, {}), 0u);
}

// ------------------------------------------------------------ the answer

TEST(ModelAnswer, MessageContentAndTheJsonObjectInIt) {
  struct Content {
    const char* body;
    std::optional<std::string> content;
    const char* error;
  } contents[] = {
      {R"({"choices":[{"message":{"content":"hi"}},{"message":{"content":"no"}}]})", "hi", ""},
      {R"({"choices":[{"message":{"content":""}}]})", "", ""},
      {R"({"choices":[{"message":{"content":null}}]})", std::nullopt,
       "Missing choices[0].message.content in LLM response"},
      {R"({"choices":[]})", std::nullopt, "Missing choices[0].message.content in LLM response"},
      {R"([1])", std::nullopt, "Missing choices[0].message.content in LLM response"},
      {"not json", std::nullopt, "Parse LLM response JSON: "},
  };
  for (const auto& c : contents) {
    auto r = en::extract_openai_chat_message_content(c.body);
    if (c.content) {
      ASSERT_TRUE(r) << c.body;
      EXPECT_EQ(*r, *c.content);
    } else {
      ASSERT_FALSE(r) << c.body;
      EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    }
  }
  struct Slice {
    const char* text;
    std::optional<std::string_view> slice;
  } slices[] = {
      {"Here you go:\n```json\n{\"journals\":[{\"a\":{}}]}\n```\nBye}", "{\"journals\":[{\"a\":{}}]}\n```\nBye}"},
      {"```json\n{\"journals\":[]}\n```", "{\"journals\":[]}"},
      {"no braces", std::nullopt},
      {"} before {", std::nullopt},
      {"{ never closed", std::nullopt},
  };
  for (const auto& s : slices) EXPECT_EQ(en::extract_json_object_slice(s.text), s.slice) << s.text;
}

// ------------------------------------------------------------ settings and the request

TEST(RankingSettings, BaseUrlAndModel) {
  struct Case {
    std::optional<std::string> vite_kimi, kimi, vite_base, base;
    std::string url;
  } cases[] = {
      {" http://a/v1 ", "http://b/v1", "http://c", "http://d", "http://a/v1"},
      {"  ", " http://b/v1 ", "http://c", "http://d", "http://b/v1"},
      {std::nullopt, std::nullopt, "http://c//", "http://d", "http://c/kimi"},
      {std::nullopt, std::nullopt, "///", "http://d/", "http://d/kimi"},
      {std::nullopt, std::nullopt, " http://c ", std::nullopt, " http://c /kimi"},  // only slashes come off
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "https://api.vorelle.app/api/llm/kimi"},
  };
  for (const auto& c : cases) {
    ScopedEnv a("VITE_KIMI_BASE_URL", c.vite_kimi), b("KIMI_BASE_URL", c.kimi), v("VITE_VORELLE_LLM_BASE", c.vite_base),
        d("VORELLE_LLM_BASE", c.base);
    EXPECT_EQ(en::resolve_kimi_base_url_for_side_effects(), c.url);
  }
  {
    ScopedEnv m("JOURNAL_RANKING_MODEL", " Kimi-K2.5 ");
    EXPECT_EQ(en::journal_ranking_chat_model(), "Kimi-K2.5");
  }
  ScopedEnv m("JOURNAL_RANKING_MODEL", "  ");
  EXPECT_EQ(en::journal_ranking_chat_model(), "moonshot-v1-8k-vision-preview");
}

const std::string kPromptHead =
    "You are a scholarly publishing assistant. The user has a personal PDF library. Below is a JSON array of distinct "
    "academic journal or venue names (strings) appearing in their library metadata.\n"
    "\n"
    "For EACH name, estimate:\n"
    "1) field_percentile: a number in [0.0, 1.0] meaning how strong this venue is **within its typical research "
    "field** (1.0 = top-tier / most selective in that field, 0.0 = weakest). This is a rough consensus estimate, not "
    "exact metrics.\n";

std::string expected_prompt(int n, const std::string& list) {
  const std::string count = std::to_string(n);
  return kPromptHead + "2) library_rank: an integer from 1 to " + count +
         " where **1 = highest prestige among ONLY the names in this list** (relative ranking for this user's set).\n"
         "\n"
         "Rules:\n"
         "- Echo each \"name\" exactly as given in the input array (same spelling and casing).\n"
         "- Every input name must appear exactly once in the output.\n"
         "- library_rank must be a permutation of 1..=" +
         count +
         " (no ties).\n"
         "\n"
         "Return STRICT JSON only, no markdown:\n"
         "{\"journals\":[{\"name\":\"...\",\"field_percentile\":0.0,\"library_rank\":1}]}\n"
         "\n"
         "Input journal names (JSON array):\n" +
         list;
}

// The bytes on the wire: compact, the members of every object sorted.
std::string wire_body(const std::string& model, const std::string& prompt, bool k2) {
  std::string p;
  platform::json::write_string(p, prompt);
  const std::string messages = R"("messages":[{"content":)" + p + R"(,"role":"user"}],)";
  const std::string m = R"("model":")" + model + R"(",)";
  if (k2) {
    return R"({"frequency_penalty":0.0,"max_completion_tokens":4000,)" + messages + m +
           R"("n":1,"presence_penalty":0.0,"response_format":{"type":"json_object"},"temperature":0.6,)"
           R"("thinking":{"type":"disabled"},"top_p":0.95})";
  }
  return R"({"max_tokens":4000,)" + messages + m + R"("response_format":{"type":"json_object"},"temperature":0.2})";
}

TEST(RankingRequest, PromptAndTheTwoBodies) {
  const std::string prompt = en::journal_ranking_prompt({"Cell", "Nature \"X\""});
  EXPECT_EQ(prompt, expected_prompt(2, R"(["Cell","Nature \"X\""])"));
  namespace parse = llm::openai_compat::llm_parse;
  struct Case {
    const char* model;
    bool k2;
  } cases[] = {{" Kimi-K2.5 ", true}, {"kimi-k2.6", true}, {"kimi-k2", false}, {"moonshot-v1-8k-vision-preview", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(parse::request_body_bytes(en::journal_ranking_request_body(c.model, "P")), wire_body(c.model, "P", c.k2))
        << c.model;
  }
}

// ------------------------------------------------------------ runs against a loopback chat service

std::string chat_answer(const std::string& content) {
  platform::json::Value message = platform::json::Value::object();
  message.set("role", "assistant");
  message.set("content", content);
  platform::json::Value choice = platform::json::Value::object();
  choice.set("message", std::move(message));
  platform::json::Value choices = platform::json::Value::array();
  choices.push(std::move(choice));
  platform::json::Value body = platform::json::Value::object();
  body.set("choices", std::move(choices));
  return platform::json::to_compact(body);
}

class RankingRun : public libtest::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    init();
  }
  void TearDown() override {
    en::testing::reset_demo_library_check();
    LibraryTest::TearDown();
  }
  fs::path info(const std::string& library = "papers") const {
    return data() / "libraries" / library / "info.json";
  }
  ij::SummaryMap summaries(const std::string& library = "papers") const {
    auto m = ij::parse_summary_map(read_file(info(library)));
    EXPECT_TRUE(m.ok()) << (m.ok() ? "" : m.error());
    return m.ok() ? *m : ij::SummaryMap{};
  }
  void serve(std::function<Reply(const RecordedRequest&)> reply) {
    url_.reset();  // the old setting goes back before the new one is made
    server_ = std::make_unique<LoopbackServer>(std::move(reply));
    url_ = std::make_unique<ScopedEnv>("KIMI_BASE_URL", server_->base_url() + "/v1");
  }
  struct Outcome {
    platform::Result<void> result;
    std::vector<std::string> lines;  // the "[JournalRanking]" lines
  };
  Outcome run(const std::string& library = "papers", bool after_import = false) {
    ::testing::internal::CaptureStderr();
    auto r = en::enrich_info_journal_rankings_llm(library, info(library), after_import);
    std::string err = ::testing::internal::GetCapturedStderr();
    return Outcome{r, scholarly_test::tagged_lines(err, "[JournalRanking]")};
  }
  std::size_t request_count() const { return server_ ? server_->request_count() : 0; }

  ScopedEnv model_{"JOURNAL_RANKING_MODEL", std::nullopt};
  ScopedEnv skip_{"SKIP_JOURNAL_RANKING_LLM", std::nullopt};
  ScopedEnv vite_{"VITE_KIMI_BASE_URL", std::nullopt};
  // Until a test serves, nothing answers (and nothing leaves this machine).
  ScopedEnv nowhere_{"KIMI_BASE_URL", "http://127.0.0.1:9/v1"};
  std::unique_ptr<LoopbackServer> server_;
  std::unique_ptr<ScopedEnv> url_;
};

TEST_F(RankingRun, OneRequestRatesEveryJournalAndBothMembersAreWritten) {
  const std::string content =
      "Sure! Here is the ranking:\n```json\n{\"journals\":[{\"name\":\"Nature\",\"field_percentile\":0.95,"
      "\"library_rank\":1},{\"name\":\"Cell\",\"field_percentile\":1.7,\"library_rank\":2},{\"name\":\"nature\","
      "\"field_percentile\":0.6,\"library_rank\":3},{\"name\":\"Ghost\",\"field_percentile\":0.5,\"library_rank\":0}]}"
      "\n```";
  serve([&](const RecordedRequest&) { return Reply::json(200, chat_answer(content)); });
  write_file(info(), R"({
    "a.pdf": {"title": "A", "journal": "Nature"},
    "b.pdf": {"title": "B", "journal": "nature ", "cited_by_count": 4, "mesh_terms": ["M"]},
    "c.pdf": {"title": "C", "journal": "Cell"},
    "d.pdf": {"title": "D", "journal": "Unrated", "journal_field_percentile": 0.2, "journal_rank_in_library": 8},
    "e.pdf": {"title": "E"}
  })");
  auto before = summaries();

  Outcome o = run();
  ASSERT_TRUE(o.result) << o.result.error();
  ASSERT_EQ(server_->request_count(), 1u);
  const RecordedRequest req = server_->requests()[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/v1/chat/completions");
  EXPECT_EQ(req.body, wire_body("moonshot-v1-8k-vision-preview",
                                expected_prompt(4, R"(["Cell","Nature","Unrated","nature"])"), false));
  EXPECT_EQ(o.lines, (std::vector<std::string>{
                         "[JournalRanking] LLM ranking for library \"papers\" (4 distinct journals)",
                         "[JournalRanking] Wrote journal_field_percentile / journal_rank_in_library for 3 entries (2 "
                         "journal keys matched)",
                     }));

  auto expected = before;
  auto rank = [&](const char* key, double p, std::uint32_t r) {
    expected[key].journal_field_percentile = p;
    expected[key].journal_rank_in_library = r;
  };
  rank("a.pdf", 0.6, 3);  // Nature and nature share the last row of their key
  rank("b.pdf", 0.6, 3);
  rank("c.pdf", 1.0, 2);
  EXPECT_EQ(summaries(), expected);
  EXPECT_EQ(llm::stats::load_stats().total_calls, 1u);
}

TEST_F(RankingRun, TheK2BodyGoesOutForAK2Model) {
  ScopedEnv model("JOURNAL_RANKING_MODEL", " Kimi-K2.5 ");
  serve([](const RecordedRequest&) { return Reply::json(200, chat_answer(R"({"journals":[]})")); });
  write_file(info(), R"({"a.pdf": {"title": "A", "journal": "Cell"}})");
  Outcome o = run();
  ASSERT_TRUE(o.result) << o.result.error();
  EXPECT_EQ(server_->requests()[0].body, wire_body("Kimi-K2.5", expected_prompt(1, R"(["Cell"])"), true));
  EXPECT_EQ(o.lines.back(),
            "[JournalRanking] Wrote journal_field_percentile / journal_rank_in_library for 0 entries (0 journal keys "
            "matched)");
}

// A run that stops on a failure says so and leaves info.json as it was.
TEST_F(RankingRun, FailuresEndTheRunWithoutWriting) {
  struct Case {
    const char* what;
    Reply reply;
    std::string error;
  } cases[] = {
      {"a service error", Reply::json(500, R"({"error":{"message":"boom"}})"), "LLM request failed: HTTP 500: boom"},
      {"an answer that is not JSON", Reply::text(200, "nope"), "Parse LLM response JSON: "},
      {"no message content", Reply::json(200, R"({"choices":[]})"), "Missing choices[0].message.content in LLM response"},
      {"no JSON object", Reply::json(200, chat_answer("I cannot rank " + std::string(500, 'x'))),
       "No JSON object in model content: I cannot rank " + std::string(386, 'x')},
      {"a row without library_rank",
       Reply::json(200, chat_answer(R"(x {"journals":[{"name":"Cell","field_percentile":0.5}]} y)")),
       "Parse model JSON failed: missing field `library_rank` at line 1 column 51 \u2014 snippet: "
       R"({"journals":[{"name":"Cell","field_percentile":0.5}]})"},
      {"a fractional rank",
       Reply::json(200, chat_answer(R"({"journals":[{"name":"Cell","field_percentile":0.5,"library_rank":2.0}]})")),
       "Parse model JSON failed: invalid type: floating point `2.0`, expected u32"},
  };
  const std::string original = R"({"a.pdf": {"title": "A", "journal": "Cell"}})";
  write_file(info(), original);
  for (auto& c : cases) {
    Reply reply = c.reply;
    serve([reply](const RecordedRequest&) { return reply; });
    Outcome o = run();
    ASSERT_FALSE(o.result) << c.what;
    EXPECT_TRUE(o.result.error().starts_with(c.error)) << c.what << ": " << o.result.error();
    EXPECT_EQ(o.lines.back(), "[JournalRanking] " + o.result.error()) << c.what;
    EXPECT_EQ(read_file(info()), original) << c.what;
  }
}

TEST_F(RankingRun, SkipsAskNothing) {
  serve([](const RecordedRequest&) { return Reply::json(200, chat_answer(R"({"journals":[]})")); });
  struct Case {
    std::optional<std::string> skip;
    bool skipped;
  } cases[] = {{"TRUE", true}, {"1", true}, {"tRuE", true}, {"true ", false}, {"yes", false}, {"0", false}};
  fs::remove(info());  // a run that is not skipped fails on the missing file
  for (const auto& c : cases) {
    ScopedEnv skip("SKIP_JOURNAL_RANKING_LLM", c.skip);
    Outcome o = run();
    EXPECT_EQ(o.result.ok(), c.skipped) << *c.skip;
    if (c.skipped) {
      EXPECT_EQ(o.lines, std::vector<std::string>{
                             "[JournalRanking] SKIP_JOURNAL_RANKING_LLM set, skipping for library \"papers\""});
    } else {
      EXPECT_TRUE(o.result.error().starts_with("Failed to read info.json: ")) << o.result.error();
    }
  }
  const std::string no_journals = R"({"a.pdf": {"title": "A", "journal": "  "}, "b.pdf": {"title": "B"}})";
  write_file(info(), no_journals);
  Outcome o = run();
  ASSERT_TRUE(o.result) << o.result.error();
  EXPECT_EQ(o.lines, std::vector<std::string>{
                         "[JournalRanking] No journal fields in info.json, skipping library \"papers\""});
  EXPECT_EQ(read_file(info()), no_journals);
  EXPECT_EQ(request_count(), 0u);
}

// A damaged file that names no journal: asked for, the run reports it; after
// an import, whose caller ignores the answer, it is passed over unread.
TEST_F(RankingRun, ADamagedFileIsReportedUnlessTheImportAsks) {
  write_file(info(), R"({"a.pdf": {"title": "A")");
  Outcome asked = run();
  ASSERT_FALSE(asked.result);
  EXPECT_TRUE(asked.result.error().starts_with("Failed to parse info.json: ")) << asked.result.error();
  Outcome after_import = run("papers", true);
  EXPECT_TRUE(after_import.result);
  EXPECT_EQ(after_import.lines, std::vector<std::string>{
                                    "[JournalRanking] No journal fields in info.json, skipping library \"papers\""});
  EXPECT_EQ(request_count(), 0u);
}

// What an import stores while the model thinks stays; a summary that came
// in meanwhile with a rated journal gets the journal's values too.
TEST_F(RankingRun, ChangesMadeDuringTheRequestAreKept) {
  serve([](const RecordedRequest&) {
    ij::DocumentSummary fresh;
    fresh.title = "Merged meanwhile";
    fresh.journal = "CELL";
    EXPECT_TRUE(en::merge_summary_into_info_json("papers", "new.pdf", fresh));
    EXPECT_TRUE(ij::update_summaries("papers", [](ij::SummaryMap& m) {
      m.at("a.pdf").cited_by_count = 12;
      m.erase("b.pdf");
    }));
    return Reply::json(200, chat_answer(R"({"journals":[{"name":"Cell","field_percentile":0.7,"library_rank":1},
                                                        {"name":"Nature","field_percentile":0.9,"library_rank":2}]})"));
  });
  write_file(info(), R"({"a.pdf": {"title": "A", "journal": "Cell"}, "b.pdf": {"title": "B", "journal": "Nature"}})");
  Outcome o = run();
  ASSERT_TRUE(o.result) << o.result.error();
  auto m = summaries();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m.at("a.pdf").cited_by_count, 12u);
  EXPECT_EQ(m.at("a.pdf").journal_rank_in_library, 1u);
  EXPECT_EQ(m.at("new.pdf").journal_rank_in_library, 1u);
  EXPECT_EQ(m.at("new.pdf").journal_field_percentile, 0.7);
}

// ------------------------------------------------------------ the demo library's ranking file

class DemoRanking : public RankingRun {
 protected:
  const std::string lib = "template-chemistry";
  fs::path ranking_file() const { return data() / "libraries" / lib / "journal_rankings.json"; }
  void confirm_demo(bool confirmed) {
    en::testing::set_demo_library_check(
        [confirmed](const fs::path&, const std::string& name) { return confirmed && name == "template-chemistry"; });
  }
};

TEST_F(DemoRanking, OnlyTheConfirmedDemoLibraryHasAFile) {
  EXPECT_FALSE(en::bundled_demo_journal_ranking_cache_path(lib)) << "the first-run content confirms none yet";
  confirm_demo(true);
  EXPECT_EQ(en::bundled_demo_journal_ranking_cache_path(lib), ranking_file());
  EXPECT_FALSE(en::bundled_demo_journal_ranking_cache_path("papers"));
  confirm_demo(false);
  EXPECT_FALSE(en::bundled_demo_journal_ranking_cache_path(lib));
}

TEST_F(DemoRanking, AFileCoveringEveryJournalIsUsedInsteadOfTheModel) {
  confirm_demo(true);
  serve([](const RecordedRequest&) { return Reply::json(500, "{}"); });
  write_file(ranking_file(), R"({"journals": [{"name": "Science", "field_percentile": 0.3, "library_rank": 9},
    {"name": "Nature", "field_percentile": 0.9, "library_rank": 3}, {"name": "Cell", "field_percentile": 1.2,
    "library_rank": 7}]})");
  write_file(info(lib), R"({"a.pdf": {"title": "A", "journal": "Cell"}, "b.pdf": {"title": "B", "journal": "Nature"},
    "c.pdf": {"title": "C", "journal": "science"}})");
  Outcome o = run(lib);
  ASSERT_TRUE(o.result) << o.result.error();
  EXPECT_EQ(request_count(), 0u);
  EXPECT_EQ(o.lines, (std::vector<std::string>{"[JournalRanking] Applied cached rankings for library "
                                               "\"template-chemistry\" to 3 entries; skipped LLM"}));
  auto m = summaries(lib);
  EXPECT_EQ(m.at("b.pdf").journal_rank_in_library, 1u);
  EXPECT_EQ(m.at("a.pdf").journal_rank_in_library, 2u);
  EXPECT_EQ(m.at("a.pdf").journal_field_percentile, 1.0);
  EXPECT_EQ(m.at("c.pdf").journal_rank_in_library, 3u);
}

TEST_F(DemoRanking, AFileLackingAJournalMakesTheRunAskAndIsReplaced) {
  const std::string answer = R"({"journals":[{"name":"Cell","field_percentile":0.7,"library_rank":2},
                                             {"name":"Nature","field_percentile":1,"library_rank":1}],"note":"x"})";
  serve([&](const RecordedRequest&) { return Reply::json(200, chat_answer(answer)); });
  const std::string stale = R"({"journals": [{"name": "Nature", "field_percentile": 0.9, "library_rank": 1}]})";
  write_file(ranking_file(), stale);
  write_file(info(lib), R"({"a.pdf": {"title": "A", "journal": "Cell"}, "b.pdf": {"title": "B", "journal": "Nature"}})");

  // Not confirmed as the demo library: the file is neither read nor replaced.
  ASSERT_TRUE(run(lib).result);
  EXPECT_EQ(read_file(ranking_file()), stale);

  confirm_demo(true);
  Outcome o = run(lib);
  ASSERT_TRUE(o.result) << o.result.error();
  EXPECT_EQ(request_count(), 2u);
  EXPECT_EQ(read_file(ranking_file()),
            "{\n"
            "  \"journals\": [\n"
            "    {\n"
            "      \"name\": \"Cell\",\n"
            "      \"field_percentile\": 0.7,\n"
            "      \"library_rank\": 2\n"
            "    },\n"
            "    {\n"
            "      \"name\": \"Nature\",\n"
            "      \"field_percentile\": 1.0,\n"
            "      \"library_rank\": 1\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(summaries(lib).at("a.pdf").journal_rank_in_library, 2u);

  // The stored answer now covers the library: the next run asks nothing.
  Outcome again = run(lib);
  ASSERT_TRUE(again.result);
  EXPECT_EQ(request_count(), 2u);
  EXPECT_EQ(again.lines.back(), "[JournalRanking] Applied cached rankings for library \"template-chemistry\" to 2 "
                                "entries; skipped LLM");
}

// ------------------------------------------------------------ the command

TEST_F(RankingRun, TheCommandAnswersHowTheRunEnded) {
  namespace lifecycle = library::lifecycle;
  serve([](const RecordedRequest&) { return Reply::json(500, R"({"error":"down"})"); });
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(lifecycle::manual_journal_rank_library_cmd("papers").error(), "info.json not found: " + info().string());
  write_file(info(), R"({"a.pdf": {"title": "A"}})");
  EXPECT_EQ(*lifecycle::manual_journal_rank_library_cmd("papers"), "Journal ranking LLM finished for \"papers\"");
  write_file(info(), R"({"a.pdf": {"title": "A", "journal": "Cell"}})");
  auto failed = lifecycle::manual_journal_rank_library_cmd("papers");
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(failed.error(), "LLM request failed: HTTP 500: down");
  EXPECT_EQ(request_count(), 1u);
}

}  // namespace
