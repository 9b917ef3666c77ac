// The plain chat request and its command: what goes out, what comes back,
// the log lines, the statistics, argument decoding and aborts in every phase.

#include <future>

#include "llm/openai_compat/llm_stream.h"
#include "llm/llm_stats.h"
#include "llm_support.h"
#include "shell/command_table.h"

namespace {

using namespace llm_test;
using namespace std::chrono_literals;
namespace json = platform::json;
namespace stream = llm::openai_compat::llm_stream;

shell::Answer call(const std::string& name, const std::string& args_json) {
  const shell::CommandSpec* cmd = shell::find_command(name);
  EXPECT_NE(cmd, nullptr) << name;
  auto args = json::parse(args_json);
  EXPECT_TRUE(args.ok()) << args_json;
  shell::CallInput in{&*args, {}, nullptr};
  return shell::execute(*cmd, in);
}

std::string quoted(const std::string& s) {
  std::string out;
  json::write_string(out, s);
  return out;
}

class LlmChat : public LlmTest {};

TEST_F(LlmChat, SendsTheBodyAndAnswersTheTextAsOneJsonString) {
  const std::string answer = R"({"choices":[{"message":{"content":"hi"}}],"usage":{"prompt_tokens":3,"completion_tokens":2}})";
  LoopbackServer server([&](const RecordedRequest&) {
    return Reply::text(200, answer, {{"Content-Type", "application/json"}, {"Server", "loop"}, {"CF-Ray", "r1"}});
  });
  std::string base = "http://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/v1/";
  auto a = call("llm_openai_chat", R"({"args":{"baseUrl":")" + base +
                                       R"(","body":{"model":"m","messages":[],"temperature":0.5,"b":{"z":1,"a":2}}}})");
  ASSERT_TRUE(a.ok) << a.body;
  EXPECT_EQ(a.body, quoted(answer));

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/v1/chat/completions");
  const std::string sent = R"({"b":{"a":2,"z":1},"messages":[],"model":"m","temperature":0.5})";
  EXPECT_EQ(seen[0].body, sent);
  EXPECT_EQ(seen[0].header("content-type"), "application/json");

  std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/v1/chat/completions";
  EXPECT_EQ(log_lines_with("POST start"),
            std::vector<std::string>{"[llm-http] POST start url=" + url +
                                     " model=m thinking=(none) stream=false pooled=false body_bytes=" +
                                     std::to_string(sent.size()) + " locale=None feature=None"});
  auto headers = log_lines_with("POST headers");
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_EQ(headers[0].rfind("[llm-http] POST headers url=" + url + " model=m status=200 elapsed_ms=", 0), 0u);
  EXPECT_TRUE(headers[0].ends_with(" server=loop cf_ray=r1")) << headers[0];
  auto response = log_lines_with("POST response");
  ASSERT_EQ(response.size(), 1u);
  EXPECT_TRUE(response[0].ends_with(" len=" + std::to_string(answer.size()) + " body=" + answer)) << response[0];
  EXPECT_EQ(app_log().find("secret"), std::string::npos);

  auto stats = llm::stats::load_stats();
  EXPECT_EQ(stats.total_calls, 1u);
  EXPECT_EQ(stats.tokens.total, 5u);
  ASSERT_EQ(stats.recent.size(), 1u);
  EXPECT_EQ(stats.recent[0].model, "m");
  EXPECT_EQ(json::to_compact(*stats.recent[0].meta), R"({"bodyBytes":)" + std::to_string(sent.size()) + "}");
}

TEST_F(LlmChat, AnswersByStatusAndTheBodiesTheCallerOwns) {
  struct Case {
    const char* name;
    std::string body;
    Reply reply;
    std::string sent;
    std::optional<std::string> error;
    const char* log_start;
  } cases[] = {
      {"201 is a success", R"({"model":"m"})", Reply::text(201, "made"), R"({"model":"m"})", std::nullopt,
       "model=m thinking=(none) stream=false"},
      {"404 with a JSON error", R"({"model":"x"})", Reply::json(404, R"({"error":"no such model"})"), R"({"model":"x"})",
       "HTTP 404: no such model", "model=x thinking=(none) stream=false"},
      {"stream true is kept and answered whole", R"({"stream":true,"thinking":{"type":"enabled"}})",
       Reply::text(200, "data: {}\n\ndata: [DONE]\n\n"), R"({"stream":true,"thinking":{"type":"enabled"}})",
       std::nullopt, "model= thinking=enabled stream=true"},
      {"a body that is not an object", R"("hello")", Reply::text(200, "ok"), R"("hello")", std::nullopt,
       "model= thinking=(none) stream=false"},
  };
  std::uint64_t calls = 0;
  for (const auto& c : cases) {
    LoopbackServer server([&](const RecordedRequest&) { return c.reply; });
    auto r = stream::llm_openai_chat_request(server.base_url(), *json::parse(c.body), std::nullopt, std::nullopt,
                                             std::nullopt);
    ++calls;
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
      EXPECT_EQ(*r, c.reply.body) << c.name;
    }
    EXPECT_EQ(server.requests().at(0).body, c.sent) << c.name;
    EXPECT_NE(log_lines_with("POST start").back().find(c.log_start), std::string::npos) << c.name;
    // Every answer whose body was read is counted, whatever its status.
    EXPECT_EQ(llm::stats::load_stats().total_calls, calls) << c.name;
  }
  EXPECT_EQ(llm::stats::load_stats().error_calls, 1u);
}

TEST_F(LlmChat, ArgumentsAreDecodedBeforeAnythingRuns) {
  struct Case {
    std::string args;
    std::string error;
  } cases[] = {
      {R"({"args":{"baseUrl":"u","body":{},"vorelleFeature":"a","vorelle_feature":"b"}})",
       "invalid args `args` for command `llm_openai_chat`: duplicate field `vorelleFeature`"},
      {R"({"args":{"body":{}}})", "invalid args `args` for command `llm_openai_chat`: missing field `baseUrl`"},
      {R"({"args":{"baseUrl":"u"}})", "invalid args `args` for command `llm_openai_chat`: missing field `body`"},
      {R"({"args":"x"})",
       "invalid args `args` for command `llm_openai_chat`: invalid type: string \"x\", expected struct "
       "LlmOpenaiChatArgs"},
      {R"({})", "invalid args `args` for command `llm_openai_chat`: command llm_openai_chat missing required key args"},
  };
  for (const auto& c : cases) {
    auto a = call("llm_openai_chat", c.args);
    EXPECT_FALSE(a.ok) << c.args;
    EXPECT_EQ(a.body, c.error) << c.args;
  }
  EXPECT_TRUE(log_lines_with("[llm-http]").empty());

  auto alias = json::decode<stream::LlmOpenaiChatArgs>(
      *json::parse(R"({"baseUrl":"u","body":null,"vorelle_feature":"polishing","requestId":null,"x":1})"));
  ASSERT_TRUE(alias.ok()) << alias.error();
  EXPECT_EQ(alias->vorelle_feature, "polishing");
  EXPECT_EQ(alias->request_id, std::nullopt);
  EXPECT_TRUE(alias->body.is_null());
  auto array = json::decode<stream::LlmOpenaiChatArgs>(*json::parse(R"(["u",{"a":1},"id","fr",null])"));
  ASSERT_TRUE(array.ok()) << array.error();
  EXPECT_EQ(array->request_id, "id");
  EXPECT_EQ(array->client_locale, "fr");
}

TEST_F(LlmChat, AnAbortEndsTheCallInEveryPhaseWithoutRetryOrStatistics) {
  enum class Phase { Sending, Waiting, Reading };
  struct Case {
    Phase phase;
    std::optional<std::string> abort_id;
    const char* failed_line;
  } cases[] = {
      {Phase::Sending, "call-1", "POST send_failed"},
      {Phase::Waiting, "call-1", "POST send_failed"},
      {Phase::Reading, "call-1", "POST body_read_failed"},
      {Phase::Reading, std::nullopt, "POST body_read_failed"},
  };
  std::size_t reading_calls = 0;
  for (const auto& c : cases) {
    auto gate = std::make_shared<Gate>();
    std::unique_ptr<LoopbackServer> server;
    std::string payload = "{}";
    if (c.phase == Phase::Sending) {
      server = std::make_unique<LoopbackServer>([](const RecordedRequest&) { return Reply::text(200, ""); },
                                                LoopbackServer::Options{false, 4096});
      payload = R"({"text":")" + std::string(16 << 20, 'x') + "\"}";
    } else if (c.phase == Phase::Waiting) {
      server = std::make_unique<LoopbackServer>([](const RecordedRequest&) { return Reply::silent(); });
    } else {
      server = std::make_unique<LoopbackServer>([&](const RecordedRequest&) {
        return Reply::chunked(200, {Step::write("{\"part"), Step::wait(gate), Step::write("\":1}")});
      });
    }
    auto body = *json::parse(payload);
    auto done = std::async(std::launch::async, [&] {
      return stream::llm_openai_chat_request(server->base_url(), body, std::string("call-1"), std::nullopt,
                                             std::nullopt);
    });
    if (c.phase == Phase::Sending) ASSERT_TRUE(server->wait_for_connections(1));
    if (c.phase == Phase::Waiting) ASSERT_TRUE(server->wait_for_requests(1));
    if (c.phase == Phase::Reading) ASSERT_TRUE(wait_for_log("POST headers", ++reading_calls));
    ASSERT_TRUE(stream::llm_openai_chat_stream_abort(c.abort_id).ok());
    ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
    auto r = done.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "LLM_REQUEST_ABORTED");
    gate->open();
    EXPECT_EQ(server->connection_count(), 1u);
    auto failed = log_lines_with(c.failed_line);
    ASSERT_FALSE(failed.empty());
    EXPECT_TRUE(failed.back().ends_with(" err=LLM_REQUEST_ABORTED")) << failed.back();
  }
  EXPECT_FALSE(std::filesystem::exists(stats_file()));
  EXPECT_TRUE(log_lines_with("send_attempt_").empty());
}

TEST_F(LlmChat, AClosedPortIsRetriedOnceThenFailsAsANetworkError) {
  std::string base = "http://127.0.0.1:" + std::to_string(LoopbackServer::closed_port()) + "/v1/";
  auto r = stream::llm_openai_chat_request(base, *json::parse(R"({"model":"m"})"), std::nullopt, std::nullopt,
                                           std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Network error: ", 0), 0u);
  EXPECT_EQ(log_lines_with("send_attempt_1 POST failed (will retry once): ").size(), 1u);
  auto failed = log_lines_with("POST send_failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_TRUE(failed[0].ends_with(" err=" + r.error()));
  EXPECT_FALSE(std::filesystem::exists(stats_file()));
}

}  // namespace
