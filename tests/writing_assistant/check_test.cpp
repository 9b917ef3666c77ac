// The paragraph check: sentences, lines, limits, progress events and the
// commands' JSON.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_call.h"
#include "gec_support.h"
#include "platform/json.h"
#include "shell/host.h"
#include "writing_assistant/infer.h"
#include "writing_assistant/writing_assistant.h"

namespace {

namespace wa = writing_assistant;
using testing_support::ScopedEnv;

TEST(SentenceSplit, TerminatorsClosersAndCjk) {
  struct Case {
    std::string line;
    std::vector<std::string> sentences;
  } cases[] = {
      {"Dr. Smith arrived.", {"Dr. ", "Smith arrived."}},
      {"Version 3.14 is out.", {"Version 3.14 is out."}},
      {"\u4eca\u5929\u3002\u660e\u5929\u3002", {"\u4eca\u5929\u3002", "\u660e\u5929\u3002"}},
      {"He said \"go.\" Then left.", {"He said \"go.\" ", "Then left."}},
      {"  Wait... what?! Yes", {"  Wait... ", "what?! ", "Yes"}},
      {"(See above.) Next; then", {"(See above.) ", "Next; ", "then"}},
      {"Ends here.   ", {"Ends here.   "}},
      {"No terminator at all", {"No terminator at all"}},
      {"a.b. c", {"a.b. ", "c"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (std::string_view s : wa::split_sentences(c.line)) got.emplace_back(s);
    EXPECT_EQ(got, c.sentences) << c.line;
  }
}

// Runs one check with a progress target that keeps every payload.
struct CheckRun {
  platform::Result<wa::GecCheckResponse> result = platform::err("not run");
  std::vector<std::string> events;
  std::string json;
};

CheckRun check(const std::string& text, std::optional<std::vector<std::uint64_t>> lines = std::nullopt,
          const char* request_id = "r1") {
  CheckRun run;
  std::optional<wa::ProgressTarget> progress;
  if (request_id) progress = wa::ProgressTarget{[&run](const std::string& p) { run.events.push_back(p); }, request_id};
  std::uint32_t seq = 0;
  const std::uint64_t ticket = wa::infer::check_ticket().fetch_add(1) + 1;
  run.result = wa::check_paragraph_sync({text, "x", std::move(lines)}, progress, seq, ticket);
  if (run.result) run.json = platform::json::to_json(*run.result);
  return run;
}

std::string goes_span(std::size_t start) {
  return "{\"start\":" + std::to_string(start) + ",\"end\":" + std::to_string(start + 2) +
         ",\"severity\":\"error\",\"message\":\"Spelling\",\"ruleId\":\"gec.t5\",\"replacement\":\"goes\"}";
}

std::string response(const std::vector<std::size_t>& starts) {
  std::string spans;
  for (std::size_t s : starts) spans += (spans.empty() ? "" : ",") + goes_span(s);
  return "{\"spans\":[" + spans + "],\"debug\":{\"shortCircuit\":null,\"spanCount\":" + std::to_string(starts.size()) +
         "}}";
}

TEST(ParagraphCheck, LineSelectionsAndEvents) {
  REQUIRE_GEC_MODEL(dir, "model");
  ScopedEnv env("GEC_MODEL_DIR", dir.c_str());
  const std::string text = "He go home.\nHe go home.\nHe go home.";  // lines start at 0, 12 and 24
  struct Case {
    std::optional<std::vector<std::uint64_t>> lines;
    std::vector<std::size_t> spans;
    std::size_t events;
  } cases[] = {
      {std::nullopt, {3, 15, 27}, 3},
      {std::vector<std::uint64_t>{}, {3, 15, 27}, 3},
      {std::vector<std::uint64_t>{5}, {3, 15, 27}, 3},  // only unknown indices: every line
      {std::vector<std::uint64_t>{0, 2}, {3, 27}, 0},    // two lines: no events
      {std::vector<std::uint64_t>{1}, {15}, 1},          // offsets count the skipped line
  };
  for (const auto& c : cases) {
    CheckRun run = check(text, c.lines);
    ASSERT_TRUE(run.result.ok()) << run.result.error();
    EXPECT_EQ(run.json, response(c.spans));
    EXPECT_EQ(run.events.size(), c.events);
  }
  // Each event carries every span so far, counted from 1.
  CheckRun all = check(text);
  ASSERT_EQ(all.events.size(), 3u);
  EXPECT_EQ(all.events[0], "{\"requestId\":\"r1\",\"progressSeq\":1,\"spans\":[" + goes_span(3) + "]}");
  EXPECT_EQ(all.events[2], "{\"requestId\":\"r1\",\"progressSeq\":3,\"spans\":[" + goes_span(3) + "," + goes_span(15) +
                               "," + goes_span(27) + "]}");
  // Without a target the result is the same and nothing is sent.
  CheckRun quiet = check(text, std::nullopt, nullptr);
  EXPECT_EQ(quiet.json, all.json);
}

// Each event repeats every span so far: over a long paragraph the events
// stop at the budget (a few times the paragraph's size), numbered without a
// gap, each a true prefix of the answer, which carries every span.
TEST(ParagraphCheck, ProgressEventsStayWithinTheirBudget) {
  REQUIRE_GEC_MODEL(dir, "model");
  ScopedEnv env("GEC_MODEL_DIR", dir.c_str());
  std::string text;
  for (int i = 0; i < 1500; ++i) text += "He go home. ";
  CheckRun run = check(text);
  ASSERT_TRUE(run.result.ok()) << run.result.error();
  ASSERT_EQ(run.result->spans.size(), 1500u);
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < run.events.size(); ++i) {
    bytes += run.events[i].size();
    const std::string head = "{\"requestId\":\"r1\",\"progressSeq\":" + std::to_string(i + 1) + ",\"spans\":[";
    ASSERT_EQ(run.events[i].substr(0, head.size()), head) << i;
    // The spans so far are the answer's first ones.
    const std::string spans = run.events[i].substr(head.size(), run.events[i].size() - head.size() - 2);
    EXPECT_EQ(run.json.substr(10, spans.size()), spans) << i;
  }
  EXPECT_LE(bytes, wa::progress_event_budget(text.size()));
  EXPECT_LE(bytes, 8 * text.size());
  // The budget cut the events short: without it they would carry the
  // square of the spans.
  EXPECT_GT(run.events.size(), 10u);
  EXPECT_LT(run.events.size(), 1500u);
}

TEST(ParagraphCheck, LinesCarriageReturnsAndAnswersWithoutSpans) {
  REQUIRE_GEC_MODEL(dir, "model");
  ScopedEnv env("GEC_MODEL_DIR", dir.c_str());
  // A carriage return stays in its line; an empty line is skipped; a
  // sentence the network rewrites wholly is answered but gives no span.
  CheckRun run = check("He go home.\r\n\nThe sky is blue today. He go home.\n");
  ASSERT_TRUE(run.result.ok()) << run.result.error();
  EXPECT_EQ(run.json, response({3, 40}));
  EXPECT_EQ(run.events.size(), 3u);

  // A sentence longer than the network takes is skipped; the check goes on.
  std::string long_sentence;
  for (int i = 0; i < 512; ++i) long_sentence += "go ";
  CheckRun skipped = check(long_sentence + "\nHe go home.");
  ASSERT_TRUE(skipped.result.ok()) << skipped.result.error();
  EXPECT_EQ(skipped.json, response({long_sentence.size() + 1 + 3}));
  ASSERT_EQ(skipped.events.size(), 1u);
  EXPECT_NE(skipped.events[0].find("\"progressSeq\":1,"), std::string::npos);
}

TEST(ParagraphCheck, ShortCircuitsAndNoModel) {
  testing_support::TempDir empty;
  ScopedEnv env("GEC_MODEL_DIR", empty.path().c_str());
  struct Case {
    std::string text;
    const char* why;
  } cases[] = {
      {"", "empty_text"},
      {" \n\t\u3000", "empty_text"},
      {std::string(500001, 'a'), "text_too_long"},
      {"a" + [] {
         std::string s;
         for (int i = 0; i < 250000; ++i) s += "\U0001F600";  // two units each
         return s;
       }(),
       "text_too_long"},
  };
  for (const auto& c : cases) {
    CheckRun run = check(c.text);
    ASSERT_TRUE(run.result.ok()) << run.result.error();
    EXPECT_EQ(run.json, std::string("{\"spans\":[],\"debug\":{\"shortCircuit\":\"") + c.why + "\",\"spanCount\":0}}");
    EXPECT_TRUE(run.events.empty());
  }
  // Exactly 500,000 units is examined; without a model nothing is answered.
  for (const std::string& text : {std::string(500000, 'a'), [] {
         std::string s;
         for (int i = 0; i < 250000; ++i) s += "\U0001F600";
         return s;
       }()}) {
    CheckRun run = check(text);
    ASSERT_TRUE(run.result.ok()) << run.result.error();
    EXPECT_EQ(run.json, "{\"spans\":[],\"debug\":{\"shortCircuit\":null,\"spanCount\":0}}");
    EXPECT_TRUE(run.events.empty());
  }
}

TEST(ParagraphCheck, StaleTicketFailsTheCheck) {
  std::uint32_t seq = 0;
  const std::uint64_t old_ticket = wa::infer::check_ticket().fetch_add(1) + 1;
  ASSERT_TRUE(wa::cancel_gec_check().ok());
  auto r = wa::check_paragraph_sync({"He go home.", "x", std::nullopt}, std::nullopt, seq, old_ticket);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "GEC check cancelled");
}

TEST(GecCommands, ThroughTheCommandTable) {
  REQUIRE_GEC_MODEL(dir, "model");
  ScopedEnv env("GEC_MODEL_DIR", dir.c_str());
  EXPECT_EQ(testing_support::call_ok("gec_check_paragraph", R"({"text":"He go home.","mode":"x","requestId":"  "})"),
            response({3}));
  EXPECT_EQ(testing_support::call_ok("gec_check_paragraph", R"({"text":"  ","mode":"x"})"),
            R"({"spans":[],"debug":{"shortCircuit":"empty_text","spanCount":0}})");
  EXPECT_EQ(testing_support::call_ok("cancel_gec_check"), "null");
  EXPECT_EQ(testing_support::call_fails("gec_check_paragraph", R"({"text":"a"})"),
            "invalid args `mode` for command `gec_check_paragraph`: command gec_check_paragraph missing required key mode");
}

// Records the events a command sends.
class EventHost : public shell::Host {
 public:
  void emit(std::string_view event, const std::string& payload) override {
    events.push_back(std::string(event) + " " + payload);
  }
  std::optional<std::filesystem::path> app_data_dir() const override { return std::nullopt; }
  std::optional<std::filesystem::path> resource_dir() const override { return std::nullopt; }
  std::vector<std::string> events;
};

TEST(GecCommands, EventsCarryTheTrimmedRequestIdAndNeedOne) {
  REQUIRE_GEC_MODEL(dir, "model");
  ScopedEnv env("GEC_MODEL_DIR", dir.c_str());
  EventHost host;
  auto sent = wa::gec_check_paragraph(app::AppHandle(&host), "He go home.", "x", " r7\t", std::nullopt);
  ASSERT_TRUE(sent.ok()) << sent.error();
  EXPECT_EQ(host.events, std::vector<std::string>{"gec-check-progress {\"requestId\":\"r7\",\"progressSeq\":1,"
                                                  "\"spans\":[" + goes_span(3) + "]}"});
  host.events.clear();
  for (std::optional<std::string> id : {std::optional<std::string>(" \t"), std::optional<std::string>()}) {
    auto quiet = wa::gec_check_paragraph(app::AppHandle(&host), "He go home.", "x", id, std::nullopt);
    ASSERT_TRUE(quiet.ok()) << quiet.error();
    EXPECT_EQ(platform::json::to_json(*quiet), response({3}));
  }
  EXPECT_TRUE(host.events.empty());
}

}  // namespace
