// The embeddings request: endpoint, proxy headers, answers by status, the
// statistics, decoding, a cut body, and that an abort does not reach it.

#include <future>

#include "llm/openai_compat/llm_embeddings.h"
#include "llm/openai_compat/llm_stream.h"
#include "llm/llm_stats.h"
#include "llm_support.h"
#include "shell/command_table.h"

namespace {

using namespace llm_test;
using namespace std::chrono_literals;
namespace json = platform::json;
namespace emb = llm::openai_compat::llm_embeddings;

shell::Answer call_embeddings(const std::string& args_json) {
  const shell::CommandSpec* cmd = shell::find_command("llm_openai_embeddings");
  EXPECT_NE(cmd, nullptr);
  auto args = json::parse(args_json);
  EXPECT_TRUE(args.ok()) << args_json;
  return shell::execute(*cmd, shell::CallInput{&*args, {}, nullptr});
}

class LlmEmbeddings : public LlmTest {};

TEST_F(LlmEmbeddings, PostsToTheEmbeddingsEndpointAndCountsTheAnswer) {
  const std::string answer = R"({"data":[{"embedding":[0.1,0.2]}],"usage":{"prompt_tokens":4,"total_tokens":4}})";
  LoopbackServer server([&](const RecordedRequest&) { return Reply::json(200, answer); });
  auto a = call_embeddings(R"({"args":{"baseUrl":")" + server.base_url() +
                           R"(/v1//","body":{"model":"e","input":["a"]},"requestId":"r","vorelleFeature":"polishing"}})");
  ASSERT_TRUE(a.ok) << a.body;
  std::string quoted;
  json::write_string(quoted, answer);
  EXPECT_EQ(a.body, quoted);
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/v1/embeddings");
  EXPECT_EQ(seen[0].body, R"({"input":["a"],"model":"e"})");
  EXPECT_EQ(seen[0].header("accept"), "*/*");

  auto stats = llm::stats::load_stats();
  EXPECT_EQ(stats.total_calls, 1u);
  EXPECT_EQ(stats.tokens.prompt, 4u);
  EXPECT_TRUE(stats.by_feature.empty());
  ASSERT_EQ(stats.recent.size(), 1u);
  EXPECT_EQ(stats.recent[0].model, "e");
  EXPECT_EQ(stats.recent[0].feature, std::nullopt);
  // No log lines of its own.
  EXPECT_TRUE(log_lines_with("[llm-http]").empty());
}

TEST_F(LlmEmbeddings, TheProxyGetsLocaleHeadersButNeverAFeature) {
  LoopbackServer server([](const RecordedRequest&) { return Reply::json(200, "{}"); });
  emb::LlmOpenaiEmbeddingsArgs args{server.base_url() + "/api/llm/kimi", json::Value::object(), "de"};
  ASSERT_TRUE(emb::llm_openai_embeddings(args).ok());
  auto seen = server.requests().at(0);
  EXPECT_EQ(seen.target, "/api/llm/kimi/embeddings");
  EXPECT_EQ(seen.header("x-vorelle-locale"), "en");
  EXPECT_EQ(seen.header("x-vorelle-feature"), std::nullopt);
  // Without `model` the call is counted with an empty model.
  EXPECT_EQ(llm::stats::load_stats().recent.at(0).model, "");
}

TEST_F(LlmEmbeddings, UnsuccessfulAnswersFailWithTheirTextAndAreCounted) {
  struct Case {
    Reply reply;
    std::string error;
  } cases[] = {
      {Reply::json(429, R"({"error":{"message":"slow down"}})"), "HTTP 429: slow down"},
      {Reply::json(400, R"({"error":{"message":"monthly quota used up"}})"),
       "VORELLE_QUOTA_EXCEEDED: HTTP 400: monthly quota used up"},
  };
  for (const auto& c : cases) {
    LoopbackServer server([&](const RecordedRequest&) { return c.reply; });
    auto r = emb::llm_openai_embeddings({server.base_url(), json::Value::object(), std::nullopt});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
  auto stats = llm::stats::load_stats();
  EXPECT_EQ(stats.total_calls, 2u);
  EXPECT_EQ(stats.error_calls, 2u);
}

TEST_F(LlmEmbeddings, ACutBodyFailsWithTheLibraryTextAndIsNotCounted) {
  Reply cut = Reply::text(200, "{\"data\"");
  cut.content_length = 100;
  LoopbackServer server([&](const RecordedRequest&) { return cut; });
  auto r = emb::llm_openai_embeddings({server.base_url(), json::Value::object(), std::nullopt});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("error reading the response body from url (" + server.base_url() + "/embeddings): ", 0),
            0u)
      << r.error();
  EXPECT_FALSE(std::filesystem::exists(stats_file()));
}

TEST_F(LlmEmbeddings, AnAbortDoesNotReachIt) {
  auto gate = std::make_shared<Gate>();
  LoopbackServer server([&](const RecordedRequest&) {
    Reply r = Reply::text(200, "{}");
    r.before = {Step::wait(gate)};
    return r;
  });
  auto done = std::async(std::launch::async, [&] {
    return emb::llm_openai_embeddings({server.base_url(), json::Value::object(), std::nullopt});
  });
  ASSERT_TRUE(server.wait_for_requests(1));
  ASSERT_TRUE(llm::openai_compat::llm_stream::llm_openai_chat_stream_abort(std::nullopt).ok());
  gate->open();
  ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
  auto r = done.get();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "{}");
}

TEST_F(LlmEmbeddings, ArgumentsAreDecodedStrictly) {
  struct Case {
    std::string args;
    std::string error;
  } cases[] = {
      {R"({"args":{"baseUrl":"a","baseUrl":"b","body":{}}})",
       "invalid args `args` for command `llm_openai_embeddings`: duplicate field `baseUrl`"},
      {R"({"args":{"baseUrl":"a"}})", "invalid args `args` for command `llm_openai_embeddings`: missing field `body`"},
      {R"({"args":7})",
       "invalid args `args` for command `llm_openai_embeddings`: invalid type: integer `7`, expected struct "
       "LlmOpenaiEmbeddingsArgs"},
  };
  for (const auto& c : cases) {
    auto a = call_embeddings(c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.body, c.error) << c.args;
  }
}

}  // namespace
