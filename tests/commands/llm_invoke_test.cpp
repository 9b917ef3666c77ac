// The language-model commands through the real executable, each run with its
// own XDG_CONFIG_HOME, against the loopback server.

#include <gtest/gtest.h>

#include "loopback_server.h"
#include "platform/json.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::LoopbackServer;
using testing_support::RecordedRequest;
using testing_support::Reply;
using testing_support::Step;

struct Home {
  testing_support::TempDir tmp;
  fs::path data() const { return tmp / "Vorelle"; }
  testing_support::RunResult invoke(const std::string& name, const std::string& args) const {
    return testing_support::run_command("env XDG_CONFIG_HOME=" + testing_support::sh_quote(tmp.path().string()) + " " +
                                        VORELLE_TEST_BIN + " invoke " + name + " " + testing_support::sh_quote(args));
  }
};

TEST(LlmInvoke, ChatPrintsTheBodyAsAJsonStringAndCountsTheCall) {
  const std::string answer = R"({"choices":[{"message":{"content":"hi"}}]})";
  LoopbackServer server([&](const RecordedRequest&) { return Reply::json(200, answer); });
  Home h;
  auto r = h.invoke("llm_openai_chat", R"({"args":{"baseUrl":")" + server.base_url() +
                                           R"(/v1/","body":{"model":"m","messages":[]}}})");
  EXPECT_EQ(r.status, 0) << r.err;
  std::string quoted;
  platform::json::write_string(quoted, answer);
  EXPECT_EQ(r.out, quoted + "\n");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/v1/chat/completions");
  std::string log = testing_support::read_file(h.data() / "logs/app.log");
  EXPECT_NE(log.find("] [llm-http] POST start url=" + server.base_url() +
                     "/v1/chat/completions model=m thinking=(none) stream=false pooled=false body_bytes=27 "
                     "locale=None feature=None\n"),
            std::string::npos)
      << log;
  auto stats = platform::json::parse(testing_support::read_file(h.data() / "llm_call_stats.json"));
  ASSERT_TRUE(stats.ok());
  EXPECT_EQ(stats->find("totalCalls")->as_uint(), 1u);
}

TEST(LlmInvoke, StreamPrintsNullAndSendsPiecesAsChannelLines) {
  LoopbackServer server([](const RecordedRequest&) {
    return Reply::event_stream({Step::write("data: {\"choices\":[{\"delta\":{\"content\":\"Hel\"}}]}\n\n"),
                                Step::write("data: {\"choices\":[{\"delta\":{\"content\":\"lo\"}}]}\n\ndata: [DONE]\n\n")});
  });
  Home h;
  auto r = h.invoke("llm_openai_chat_stream",
                    R"({"baseUrl":")" + server.base_url() + R"(/v1","body":{"model":"m"},"onChunk":0})");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "null\n");
  auto first = r.err.find("{\"id\":0,\"channel\":\"onChunk\",\"message\":\"Hel\"}\n");
  auto second = r.err.find("{\"id\":0,\"channel\":\"onChunk\",\"message\":\"lo\"}\n");
  ASSERT_NE(first, std::string::npos) << r.err;
  ASSERT_NE(second, std::string::npos) << r.err;
  EXPECT_LT(first, second);
}

TEST(LlmInvoke, AClosedPortIsTriedTwiceThenFails) {
  Home h;
  std::string base = "http://127.0.0.1:" + std::to_string(LoopbackServer::closed_port()) + "/v1/";
  auto r = h.invoke("llm_openai_chat", R"({"args":{"baseUrl":")" + base + R"(","body":{"model":"m"}}})");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind("\"Network error: error sending request for url (", 0), 0u) << r.out;
  std::string log = testing_support::read_file(h.data() / "logs/app.log");
  std::size_t retries = 0;
  for (std::size_t at = 0; (at = log.find("[llm-http] send_attempt_1 POST failed (will retry once): Network error: ", at)) !=
                           std::string::npos;
       ++at)
    ++retries;
  EXPECT_EQ(retries, 1u) << log;
  EXPECT_FALSE(fs::exists(h.data() / "llm_call_stats.json"));
}

}  // namespace
