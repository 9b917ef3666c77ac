// The call statistics file: golden file and summary after a mixed run,
// token and error details, buckets, the cap on recent calls, call sites,
// strict reading, and an unreadable file kept aside instead of overwritten.

#include "llm/llm_stats.h"

#include <regex>

#include "llm_support.h"
#include "shell/command_table.h"

namespace {

using namespace llm_test;
namespace json = platform::json;
namespace stats = llm::stats;
using Headers = std::vector<platform::http::Header>;

const std::filesystem::path kGolden = std::filesystem::path(VORELLE_SOURCE_DIR) / "tests/llm/golden";

// Time stamps from 2025-03-01T09:30:12Z on, 250 ms apart, one per reading.
class LlmStats : public LlmTest {
 protected:
  void SetUp() override {
    LlmTest::SetUp();
    stats::testing::set_clock([this] {
      auto t = std::chrono::system_clock::from_time_t(1740821412) + std::chrono::milliseconds(250) * readings_;
      ++readings_;
      return t;
    });
  }
  void TearDown() override {
    stats::testing::set_clock(nullptr);
    LlmTest::TearDown();
  }
  std::string file_text() const { return testing_support::read_file(stats_file()); }
  int readings_ = 0;
};

TEST_F(LlmStats, GoldenFileAndSummaryAfterAMixedRun) {
  stats::record_llm_http_call({}, 200, "m1", std::string("polishing"),
                              R"({"usage":{"prompt_tokens":10,"completion_tokens":5}})", 120);
  stats::record_llm_http_call({{"x-vorelle-request-tokens", "+12"}}, 302, "m1", std::string(" autocomplete "),
                              "moved", 0);
  stats::record_llm_http_call({}, 404, "m2", std::string("polishing"), R"({"error":{"message":"no such model"}})",
                              30);
  ASSERT_TRUE(stats::record_llm_call_meta("search/rerank", std::string(R"({"z":1,"a":[{"y":2,"b":3}]})")).ok());
  ASSERT_TRUE(stats::record_llm_call_meta("  search/rerank  ", std::nullopt).ok());
  stats::record_llm_http_call({}, 200, "", std::string("   "), "not json", 0);

  EXPECT_EQ(file_text(), testing_support::read_file(kGolden / "llm_call_stats.json"));
  EXPECT_EQ(stats::get_llm_stats_feedback_text(), testing_support::read_file(kGolden / "llm_stats_summary.txt"));
  // Written whole through a temporary file that does not stay behind.
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "llm_call_stats.tmp"));
}

TEST_F(LlmStats, TheSummaryOfAFreshRecord) {
  std::string json_text = stats::to_file_text(stats::default_stats());
  readings_ = 0;
  EXPECT_EQ(stats::get_llm_stats_feedback_text(),
            std::string(60, '=') + "\nLLM usage summary\n" + std::string(60, '=') +
                "\nSession started: 2025-03-01T09:30:12+00:00\n"
                "Last updated:    2025-03-01T09:30:12+00:00\n"
                "Total HTTP calls: 0 (success 0, error 0)\n"
                "Tokens — prompt: 0, completion: 0, total: 0, vorelle-request header: 0\n"
                "\nBy feature:\n  (none)\n"
                "\nBy call site (logical):\n  (none)\n"
                "\nRecent calls (last 0, compact):\n"
                "\nFull JSON:\n" +
                json_text);
  EXPECT_EQ(json_text,
            "{\n  \"schemaVersion\": 1,\n  \"sessionStartedAt\": \"2025-03-01T09:30:12+00:00\",\n"
            "  \"lastUpdatedAt\": \"2025-03-01T09:30:12+00:00\",\n  \"totalCalls\": 0,\n  \"successCalls\": 0,\n"
            "  \"errorCalls\": 0,\n  \"tokens\": {\n    \"prompt\": 0,\n    \"completion\": 0,\n    \"total\": 0,\n"
            "    \"vorelleRequest\": 0\n  },\n  \"byFeature\": {},\n  \"byCallSite\": {},\n  \"recent\": []\n}");
  // Reading writes nothing.
  EXPECT_FALSE(std::filesystem::exists(stats_file()));
}

TEST_F(LlmStats, TokensFromTheBodyAndTheProxyHeader) {
  struct Case {
    const char* name;
    std::string body;
    Headers headers;
    std::uint64_t prompt, completion, call, header;
  } cases[] = {
      {"usage without a total", R"({"usage":{"prompt_tokens":10,"completion_tokens":5}})", {}, 10, 5, 15, 0},
      {"usage total wins", R"({"usage":{"prompt_tokens":1,"completion_tokens":1,"total_tokens":9}})", {}, 1, 1, 9, 0},
      {"usage total 0 takes the header", R"({"usage":{"total_tokens":0}})", {{"x-vorelle-request-tokens", "7"}}, 0, 0,
       7, 7},
      {"not JSON takes the header", "oops", {{"X-Vorelle-Request-Tokens", "+12"}}, 0, 0, 12, 12},
      {"a negative header counts 0", "oops", {{"x-vorelle-request-tokens", "-3"}}, 0, 0, 0, 0},
      {"a header with a blank counts 0", "oops", {{"x-vorelle-request-tokens", "12 "}}, 0, 0, 0, 0},
      {"a header past 64 bits counts 0", "oops", {{"x-vorelle-request-tokens", "18446744073709551616"}}, 0, 0, 0, 0},
      {"the first header counts", "oops", {{"x-vorelle-request-tokens", "4"}, {"x-vorelle-request-tokens", "5"}}, 0, 0,
       4, 4},
      {"usage beats the header", R"({"usage":{"total_tokens":3}})", {{"x-vorelle-request-tokens", "100"}}, 0, 0, 3,
       100},
      {"fractions, exponents, negatives and huge numbers are missing",
       R"({"usage":{"prompt_tokens":10.0,"completion_tokens":-1,"total_tokens":1e2}})", {}, 0, 0, 0, 0},
      {"usage that is not an object", R"({"usage":5})", {}, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(stats_file());
    stats::record_llm_http_call(c.headers, 200, "m", std::nullopt, c.body, 0);
    auto s = stats::load_stats();
    EXPECT_EQ(s.tokens.prompt, c.prompt) << c.name;
    EXPECT_EQ(s.tokens.completion, c.completion) << c.name;
    EXPECT_EQ(s.tokens.total, c.call) << c.name;
    EXPECT_EQ(s.tokens.vorelle_request, c.header) << c.name;
    ASSERT_EQ(s.recent.size(), 1u);
    EXPECT_EQ(s.recent[0].tokens, c.call) << c.name;
  }
}

TEST_F(LlmStats, ErrorDetailsOfTheRecentEntry) {
  std::string long_error;
  for (int i = 0; i < 130; ++i) long_error += "é";
  struct Case {
    int status;
    std::string body;
    std::uint64_t body_bytes;
    std::optional<std::string> meta;
  } cases[] = {
      {400, R"({"error":")" + long_error + "\"}", 0, R"({"error":")" + long_error.substr(0, 240) + "\"}"},
      {500, R"({"error":{"message":"boom","code":"x"}})", 12, R"({"bodyBytes":12,"error":"boom"})"},
      {400, R"({"message":"top level only"})", 0, std::nullopt},
      {400, R"({"error":""})", 0, std::nullopt},
      {200, R"({"error":"ignored below 400"})", 5, R"({"bodyBytes":5})"},
      {302, R"({"error":"ignored below 400"})", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(stats_file());
    stats::record_llm_http_call({}, static_cast<std::uint16_t>(c.status), "m", std::nullopt, c.body, c.body_bytes);
    auto s = stats::load_stats();
    ASSERT_EQ(s.recent.size(), 1u);
    auto meta = s.recent[0].meta ? std::optional<std::string>(json::to_compact(*s.recent[0].meta)) : std::nullopt;
    EXPECT_EQ(meta, c.meta) << c.body.substr(0, 30);
  }
}

TEST_F(LlmStats, StatusesAndFeatureBuckets) {
  stats::record_llm_http_call({}, 302, "m", std::string("f"), "", 0);
  stats::record_llm_http_call({}, 404, "m", std::string("f"), "", 0);
  stats::record_llm_http_call({}, 204, "m", std::string("  autocomplete "), "", 0);
  stats::record_llm_http_call({}, 200, "m", std::string("  "), "", 0);
  stats::record_llm_http_call({}, 200, "m", std::nullopt, "", 0);
  auto s = stats::load_stats();
  EXPECT_EQ(s.total_calls, 5u);
  EXPECT_EQ(s.success_calls, 3u);
  EXPECT_EQ(s.error_calls, 2u);
  ASSERT_EQ(s.by_feature.size(), 2u);
  EXPECT_EQ(s.by_feature["f"].calls, 2u);
  EXPECT_EQ(s.by_feature["f"].errors, 1u);  // the 404, not the 302
  EXPECT_EQ(s.by_feature["autocomplete"].calls, 1u);
  EXPECT_EQ(s.recent[2].feature, "  autocomplete ");
  EXPECT_EQ(s.recent[3].feature, "  ");
  EXPECT_EQ(s.recent[4].feature, std::nullopt);
  EXPECT_EQ(file_text().find("\"feature\": null"), std::string::npos);
}

TEST_F(LlmStats, OnlyTheNewestFiftyCallsStay) {
  for (int i = 1; i <= 51; ++i) stats::record_llm_http_call({}, 200, "m" + std::to_string(i), std::nullopt, "", 0);
  auto s = stats::load_stats();
  ASSERT_EQ(s.recent.size(), 50u);
  EXPECT_EQ(s.recent.front().model, "m2");
  EXPECT_EQ(s.recent.back().model, "m51");
  EXPECT_EQ(s.total_calls, 51u);
}

TEST_F(LlmStats, CallSitesAttachToTheNewestCallWithoutOne) {
  stats::record_llm_http_call({}, 200, "a", std::nullopt, R"({"usage":{"total_tokens":4}})", 0);
  stats::record_llm_http_call({}, 200, "b", std::nullopt, R"({"usage":{"total_tokens":6}})", 9);
  ASSERT_TRUE(stats::record_llm_call_meta("one", std::nullopt).ok());
  ASSERT_TRUE(stats::record_llm_call_meta("two", std::string("[1,{\"b\":2,\"a\":1}]")).ok());
  // Every call has a site now: the newest is overwritten and counted again.
  ASSERT_TRUE(stats::record_llm_call_meta("three", std::string("\"s\"")).ok());
  ASSERT_TRUE(stats::record_llm_call_meta("four", std::string("not json")).ok());
  auto s = stats::load_stats();
  EXPECT_EQ(s.recent[0].call_site, "two");
  EXPECT_EQ(json::to_compact(*s.recent[0].meta), R"([1,{"a":1,"b":2}])");
  EXPECT_EQ(s.recent[1].call_site, "four");
  EXPECT_EQ(json::to_compact(*s.recent[1].meta), R"("s")");
  EXPECT_EQ(s.by_call_site["one"].tokens, 6u);
  EXPECT_EQ(s.by_call_site["two"].tokens, 4u);
  EXPECT_EQ(s.by_call_site["three"].tokens, 6u);
  EXPECT_EQ(s.by_call_site["four"].calls, 1u);
  EXPECT_EQ(s.by_call_site["four"].errors, 0u);
  // Attaching leaves the call counts and the update time alone.
  EXPECT_EQ(s.total_calls, 2u);
}

TEST_F(LlmStats, ACallSiteWithNothingRecordedMakesItsOwnEntry) {
  auto blank = stats::record_llm_call_meta("  \t", std::nullopt);
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error(), "call_site must not be empty");
  EXPECT_FALSE(std::filesystem::exists(stats_file()));

  ASSERT_TRUE(stats::record_llm_call_meta("site", std::nullopt).ok());
  auto s = stats::load_stats();
  ASSERT_EQ(s.recent.size(), 1u);
  EXPECT_EQ(s.recent[0].model, "");
  EXPECT_EQ(s.recent[0].status, 0);
  EXPECT_EQ(s.recent[0].tokens, 0u);
  EXPECT_EQ(s.by_call_site["site"].calls, 1u);
  EXPECT_EQ(s.total_calls, 0u);

  // Through the command table.
  const shell::CommandSpec* cmd = shell::find_command("record_llm_call_meta");
  ASSERT_NE(cmd, nullptr);
  auto args = *json::parse(R"({"callSite":"x","metaJson":null})");
  auto a = shell::execute(*cmd, shell::CallInput{&args, {}, nullptr});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.body, "null");
}

TEST_F(LlmStats, WithoutADataDirectoryNothingIsStored) {
  vector_db::testing::reset_registry();
  stats::record_llm_http_call({}, 200, "m", std::nullopt, "", 0);
  auto r = stats::record_llm_call_meta("site", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "App data directory not set");
  EXPECT_FALSE(std::filesystem::exists(stats_file()));
}

TEST_F(LlmStats, AnUnreadableFileIsKeptAsideNotOverwritten) {
  // A record without tokens.vorelleRequest cannot be read as a whole.
  std::string old = R"({"schemaVersion":1,"sessionStartedAt":"x","lastUpdatedAt":"x","totalCalls":7,"successCalls":7,
"errorCalls":0,"tokens":{"prompt":0,"completion":0,"total":0},"byFeature":{},"byCallSite":{},"recent":[]})";
  testing_support::write_file(stats_file(), old);
  EXPECT_NE(stats::get_llm_stats_feedback_text().find("Total HTTP calls: 0 (success 0, error 0)"), std::string::npos);
  EXPECT_EQ(file_text(), old);

  stats::record_llm_http_call({}, 200, "m", std::nullopt, "", 0);
  EXPECT_EQ(stats::load_stats().total_calls, 1u);
  std::vector<std::filesystem::path> aside;
  for (const auto& e : std::filesystem::directory_iterator(tmp_.path()))
    if (e.path().filename().string().rfind("llm_call_stats.json.unreadable-", 0) == 0) aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(std::regex_match(aside[0].filename().string(), std::regex(R"(llm_call_stats\.json\.unreadable-\d{13})")));
  EXPECT_EQ(testing_support::read_file(aside[0]), old);
  auto logged = log_lines_with("[llm-stats]");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "[llm-stats] llm_call_stats.json cannot be read (missing field `vorelleRequest`); kept as " +
                           aside[0].filename().string() + ", starting a new record");
}

TEST(LlmStatsFile, ReadingIsStrict) {
  const std::string recent = R"({"ts":"t","model":"m","status":200,"tokens":1})";
  auto record = [&](const std::string& tokens, const std::string& recent_list, const std::string& tail = "") {
    return R"({"schemaVersion":1,"sessionStartedAt":"a","lastUpdatedAt":"b","totalCalls":1,"successCalls":1,)"
           R"("errorCalls":0,"tokens":)" + tokens + R"(,"byFeature":{"f":{"calls":1,"errors":0,"tokens":1}},)"
           R"("byCallSite":{},"recent":)" + recent_list + "}" + tail;
  };
  const std::string tokens = R"({"prompt":0,"completion":0,"total":1,"vorelleRequest":0})";
  struct Case {
    const char* name;
    std::string text;
    bool readable;
  } cases[] = {
      {"a whole record", record(tokens, "[" + recent + "]"), true},
      {"unknown members and null optionals",
       record(tokens, R"([{"ts":"t","callSite":null,"feature":null,"meta":null,"model":"m","status":1,"tokens":1,"x":2}])",
              " \n"),
       true},
      {"a member twice", record(R"({"prompt":0,"prompt":1,"completion":0,"total":1,"vorelleRequest":0})", "[]"), false},
      {"a missing member", record(R"({"prompt":0,"completion":0,"total":1})", "[]"), false},
      {"a negative count", record(R"({"prompt":-1,"completion":0,"total":1,"vorelleRequest":0})", "[]"), false},
      {"a fractional count", record(R"({"prompt":1.5,"completion":0,"total":1,"vorelleRequest":0})", "[]"), false},
      {"a status past 16 bits", record(tokens, R"([{"ts":"t","model":"m","status":70000,"tokens":1}])"), false},
      {"a recent entry without model", record(tokens, R"([{"ts":"t","status":1,"tokens":1}])"), false},
      {"text after the object", record(tokens, "[]", "x"), false},
      {"bytes that are not UTF-8", record(tokens, "[]", " \xFF"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(stats::parse_stats(c.text).ok(), c.readable) << c.name;
}

}  // namespace
