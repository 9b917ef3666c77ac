// Feedback submission against a loopback endpoint: the request body, the
// answers the endpoint may give, and the diagnostic lines on standard error.

#include "feedback/feedback.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "command_call.h"
#include "loopback_server.h"
#include "platform/regex.h"
#include "test_support.h"

namespace {

namespace fb = feedback;
using testing_support::LoopbackServer;
using testing_support::Reply;
using testing_support::TempDir;

// Standard error of this process gathered into a file for the scope.
class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int fd = ::open((dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrCapture() {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  std::string text() const { return testing_support::read_file(dir_ / "stderr"); }

 private:
  TempDir dir_;
  int saved_ = -1;
};

fb::SubmitFeedbackInput decode_input(const std::string& json_text) {
  auto v = platform::json::parse(json_text);
  EXPECT_TRUE(v) << json_text;
  auto in = platform::json::decode<fb::SubmitFeedbackInput>(*v);
  EXPECT_TRUE(in) << json_text << ": " << in.error();
  return in ? *in : fb::SubmitFeedbackInput{};
}

fb::SubmitFeedbackInput minimal(const std::string& url) {
  fb::SubmitFeedbackInput in;
  in.url = url;
  in.description = "d";
  return in;
}

TEST(FeedbackInput, Decoding) {
  const struct {
    const char* json;
    const char* error;  // empty: decodes
  } cases[] = {
      {R"({"url":"u","description":"d"})", ""},
      {R"({"url":"u","description":"d","email":null,"logFile":null,"logFiles":null,"unknown":1})", ""},
      {R"(["u","d",null,[],null,null])", ""},
      {R"(["u","d",null,[],null,null,["l"]])", ""},
      {R"(["u","d",null,[],null,null,null,null])", ""},
      {R"(["u","d",null,[],null])", "invalid length 5, expected struct SubmitFeedbackInput with 8 elements"},
      {R"({"description":"d"})", "missing field `url`"},
      {R"({})", "missing field `url`"},
      {R"({"url":"u"})", "missing field `description`"},
      {R"({"url":null,"description":"d"})", "invalid type: null, expected a string"},
      {R"({"url":"u","description":"d","screenshots":null})", "invalid type: null, expected a sequence"},
      {R"({"url":"u","url":"v","description":"d"})", "duplicate field `url`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto v = platform::json::parse(c.json);
    ASSERT_TRUE(v);
    auto in = platform::json::decode<fb::SubmitFeedbackInput>(*v);
    if (*c.error == '\0') {
      EXPECT_TRUE(in) << in.error();
    } else {
      ASSERT_FALSE(in);
      EXPECT_EQ(in.error(), c.error);
    }
  }
  auto seven = decode_input(R"(["u","d","e",["s"],"f","g",["l"]])");
  EXPECT_EQ(seven.log_files, std::vector<std::string>{"l"});
  EXPECT_FALSE(seven.llm_call_infos_json.has_value());
  EXPECT_EQ(seven.screenshots, std::vector<std::string>{"s"});
}

class Feedback : public ::testing::Test {
 protected:
  // Every request is answered by `reply`.
  LoopbackServer server_{[this](const testing_support::RecordedRequest&) { return reply_; }};
  Reply reply_ = Reply::json(201, R"({"id":"fb-1"})");
  std::string endpoint() const { return server_.base_url() + "/api/feedback?x=1"; }
};

TEST_F(Feedback, TheBodyIsNormalisedAndSentAsIs) {
  const std::string input = R"({"url":"  )" + endpoint() + R"(  ","description":"  It crashed \n",
      "email":"  me@example.org ","screenshots":[""," data:image/png;base64,AA== "],"logFile":"  log text \n",
      "llmCallInfoJson":" {\"a\":1,\"a\":2} ","logFiles":[" one ","   ","two"],
      "llmCallInfosJson":["{\"x\":1}\r\n{\"x\":2}\nnot json\n  {\"x\":3}","[1,2]","  ","{\"y\":true}"]})";
  StderrCapture err;
  const std::string answer = testing_support::call_ok("submit_feedback_via_backend", "{\"input\":" + input + "}");
  const std::string stderr_text = err.text();

  ASSERT_EQ(server_.request_count(), 1u);
  const auto req = server_.requests()[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/api/feedback?x=1");
  EXPECT_EQ(req.header("content-type"), "application/json");
  EXPECT_FALSE(req.header("expect").has_value());
  EXPECT_EQ(req.body,
            R"({"description":"It crashed","email":"me@example.org","screenshots":[""," data:image/png;base64,AA== "],)"
            R"("logFile":"  log text \n","llmCallInfo":{"a":2},"logFiles":["one","two"],)"
            R"("llmCallInfos":[{"x":1},{"x":2},{"x":3},[1,2],{"y":true}]})");

  EXPECT_EQ(answer.rfind(R"({"id":"fb-1","created_at":")", 0), 0u) << answer;
  EXPECT_EQ(stderr_text,
            "[feedback] 入参: description_len=14, email=17, log_file=12, log_files=3, llm_call_info_json=15, "
            "llm_call_infos_json=4\n"
            "[feedback] POST " + server_.base_url() + " (description len=10)\n"
            "[feedback] API success\n");
}

TEST_F(Feedback, AbsentAndBlankPartsAreLeftOut) {
  auto in = decode_input(R"({"url":")" + endpoint() + R"(","description":"d","email":"  ","screenshots":[],
      "logFile":" \n","llmCallInfoJson":"not json","logFiles":["  ",""],"llmCallInfosJson":["nope",""]})");
  StderrCapture err;
  ASSERT_TRUE(fb::submit_feedback(in, {}));
  ASSERT_EQ(server_.request_count(), 1u);
  EXPECT_EQ(server_.requests()[0].body, R"({"description":"d"})");
}

TEST_F(Feedback, OnlyTheLatestTwentyCallRecordsGoOut) {
  fb::SubmitFeedbackInput in = minimal(endpoint());
  in.llm_call_infos_json.emplace();
  for (int i = 0; i < 24; ++i) in.llm_call_infos_json->push_back("{\"n\":" + std::to_string(i) + "}");
  in.llm_call_infos_json->push_back("{\"n\":24}\n");
  StderrCapture err;
  ASSERT_TRUE(fb::submit_feedback(in, {}));
  std::string want = R"({"description":"d","llmCallInfos":[)";
  for (int i = 5; i < 25; ++i) want += (i > 5 ? "," : "") + std::string("{\"n\":") + std::to_string(i) + "}";
  EXPECT_EQ(server_.requests()[0].body, want + "]}");
  EXPECT_NE(err.text().find("\n[feedback] llm_call_infos 超过 25 份，已截断为最近 20 份\n"), std::string::npos)
      << err.text();
}

TEST_F(Feedback, BlankUrlOrDescriptionSendsNothing) {
  StderrCapture err;
  fb::SubmitFeedbackInput in;
  in.url = "  ";
  in.description = "";
  auto r = fb::submit_feedback(in, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Feedback API URL is empty");
  in.url = endpoint();
  in.description = " \t";
  r = fb::submit_feedback(in, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Description is required");
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_EQ(err.text(),
            "[feedback] 入参: description_len=0, email=0, log_file=0, log_files=0, llm_call_info_json=0, "
            "llm_call_infos_json=0\n"
            "[feedback] 入参: description_len=2, email=0, log_file=0, log_files=0, llm_call_info_json=0, "
            "llm_call_infos_json=0\n");
}

TEST_F(Feedback, TheLogLineShowsNeitherUserInformationNorQuery) {
  StderrCapture err;
  const std::string url = "http://user:secret@127.0.0.1:" + std::to_string(server_.port()) + "/api/feedback?token=abc";
  ASSERT_TRUE(fb::submit_feedback(minimal(url), {}));
  const std::string text = err.text();
  EXPECT_NE(text.find("[feedback] POST " + server_.base_url() + " (description len=1)\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  EXPECT_EQ(text.find("token"), std::string::npos) << text;
}

TEST_F(Feedback, Answers) {
  const std::string e_acute_300 = [] {
    std::string s;
    for (int i = 0; i < 300; ++i) s += "\xC3\xA9";
    return s;
  }();
  const struct {
    const char* what;
    Reply reply;
    std::string result;  // the answer's JSON, or empty when `error` is expected
    std::string error;   // exact, or a prefix when it ends in "…"
  } cases[] = {
      {"a success with both members", Reply::json(200, R"({"id":"fb-2","createdAt":"2025-01-01T00:00:00Z","x":1})"),
       R"({"id":"fb-2","created_at":"2025-01-01T00:00:00Z"})", ""},
      {"an id that is no text", Reply::json(200, R"({"id":7,"createdAt":"t"})"), R"({"id":"","created_at":"t"})", ""},
      // the report was taken: no id is no failure
      {"a success without an id", Reply::json(200, R"({"createdAt":"t"})"), R"({"id":"","created_at":"t"})", ""},
      {"a success that is not JSON", Reply::text(200, "thanks!"), "", "Invalid JSON response: …"},
      {"an error with its text", Reply::json(500, R"({"error":"quota exceeded"})"), "", "quota exceeded"},
      {"an error member that is no text", Reply::json(500, R"({"error":5})"), "", R"(HTTP 500 {"error":5})"},
      {"a long error body, cut by characters", Reply::text(404, e_acute_300), "",
       "HTTP 404 " + e_acute_300.substr(0, 400)},
      {"a body that is not UTF-8", Reply::text(502, "\xFF\xFE bad"), "", "HTTP 502 \xEF\xBF\xBD\xEF\xBF\xBD bad"},
      {"a redirect is an answer, not followed", Reply::text(302, "moved", {{"Location", "/elsewhere"}}), "",
       "HTTP 302 moved"},
      {"an answer past the limit", Reply::json(200, std::string(fb::kMaxAnswerBytes + 1, ' ') + "{}"), "",
       "Read response: error reading the response body from url (" + server_.base_url() +
           "/api/feedback): the body exceeds the limit of 1048576 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reply_ = c.reply;
    const std::size_t before = server_.request_count();
    StderrCapture err;
    auto r = fb::post_feedback(endpoint(), R"({"description":"d"})");
    EXPECT_EQ(server_.request_count(), before + 1);
    if (!c.result.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(platform::json::to_json(*r), c.result);
    } else if (c.error.ends_with("…")) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().rfind(c.error.substr(0, c.error.size() - 3), 0), 0u) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// Whatever JSON a success carries, the report was taken: the members that
// are missing are filled in, the time with the current one.
TEST_F(Feedback, ASuccessWithoutTimeGetsTheCurrentTime) {
  auto rfc3339 = platform::regex::Regex::compile(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?\+00:00$)");
  ASSERT_TRUE(rfc3339);
  const struct {
    const char* body;
    const char* id;
  } cases[] = {{R"({"id":"fb-1"})", "fb-1"}, {"{}", ""}, {"[]", ""}, {"null", ""}};
  StderrCapture err;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    reply_ = Reply::json(200, c.body);
    auto r = fb::post_feedback(endpoint(), "{}");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->id, c.id);
    EXPECT_TRUE(rfc3339->is_match(r->created_at)) << r->created_at;
  }
}

TEST_F(Feedback, TheErrorAnswerIsLoggedShortened) {
  reply_ = Reply::text(500, std::string(600, 'x'));
  StderrCapture err;
  auto r = fb::post_feedback(endpoint(), "{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "HTTP 500 " + std::string(200, 'x'));
  EXPECT_EQ(err.text(), "[feedback] API error HTTP 500 body: " + std::string(500, 'x') + "\n");
}

TEST_F(Feedback, TransportFailures) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(LoopbackServer::closed_port()) + "/api";
  auto r = fb::post_feedback(closed, "{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Request failed: ", 0), 0u) << r.error();

  // A body cut short of its announced length.
  reply_ = Reply::json(200, R"({"id":)");
  reply_.content_length = 100;
  reply_.steps = {testing_support::Step::close()};
  r = fb::post_feedback(endpoint(), "{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Read response: ", 0), 0u) << r.error();

  // An endpoint that does not answer, with a short limit in place of 60 s.
  reply_ = Reply::silent();
  r = fb::post_feedback(endpoint(), "{}", {std::chrono::milliseconds(300)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Request failed: ", 0), 0u) << r.error();
}

TEST_F(Feedback, OnlyHttpAddressesAreUsed) {
  const struct {
    const char* url;
    const char* error;
  } cases[] = {
      {"file:///etc/passwd", "Request failed: URL scheme is not allowed: file"},
      {"ftp://127.0.0.1/x", "Request failed: URL scheme is not allowed: ftp"},
      {"not a url", "Request failed: invalid URL: relative URL without a base"},
      {"http://exa mple.com/", "Request failed: invalid URL: invalid domain character"},
  };
  StderrCapture err;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = fb::submit_feedback(minimal(c.url), {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(server_.request_count(), 0u);
}

}  // namespace
