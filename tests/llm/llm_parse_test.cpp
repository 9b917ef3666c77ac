// Endpoint addresses, error texts of unsuccessful answers, log payloads and
// fields, request body bytes and answer text decoding.

#include "llm/openai_compat/llm_parse.h"

#include <gtest/gtest.h>

#include "platform/json.h"

namespace {

namespace p = llm::openai_compat::llm_parse;

TEST(LlmParse, ChatEndpointAddresses) {
  struct Case {
    const char* base;
    const char* url;
  } cases[] = {
      {"https://api.example.com/v1/", "https://api.example.com/v1/chat/completions"},
      {"https://api.example.com/v1", "https://api.example.com/v1/chat/completions"},
      {"https://h/x//", "https://h/x/chat/completions"},
      {"https://proxy.example/api/llm/kimi/", "https://proxy.example/api/llm/kimi"},
      {"https://proxy.example/api/llm/deepseek", "https://proxy.example/api/llm/deepseek"},
      {"https://proxy.example/api/llm/openai//", "https://proxy.example/api/llm/openai"},
      {"https://proxy.example/api/llm/autocomplete", "https://proxy.example/api/llm/autocomplete"},
      {"https://proxy.example/api/llm/other", "https://proxy.example/api/llm/other/chat/completions"},
  };
  for (const auto& c : cases) EXPECT_EQ(p::chat_completions_url(c.base), c.url) << c.base;
  EXPECT_EQ(p::embeddings_url("https://h/v1//"), "https://h/v1/embeddings");
  EXPECT_EQ(p::embeddings_url("https://proxy.example/api/llm/kimi"), "https://proxy.example/api/llm/kimi/embeddings");
}

TEST(LlmParse, ErrorTextOfAnUnsuccessfulAnswer) {
  std::string thousand(1000, 'x');
  std::string wide;
  for (int i = 0; i < 900; ++i) wide += "é";
  std::string wide_800;
  for (int i = 0; i < 800; ++i) wide_800 += "é";
  struct Case {
    int status;
    std::string body;
    std::string text;
  } cases[] = {
      {404, R"({"error":"no such model"})", "HTTP 404: no such model"},
      {400, R"({"error":{"message":"bad","code":"x1"}})", "HTTP 400: bad [x1]"},
      {400, R"({"error":{"message":"bad x1","code":"x1"}})", "HTTP 400: bad x1"},
      {400, R"({"code":7,"message":"m"})", "HTTP 400: m"},
      {400, R"({"code":"c9","error":{"message":"m","code":"inner"}})", "HTTP 400: m [c9]"},
      {500, R"({"detail":"x"})", R"(HTTP 500: {"detail":"x"})"},
      {500, R"(["message"])", R"(HTTP 500: ["message"])"},
      {429, "rate limit reached", "HTTP 429: rate limit reached"},
      {403, "rate limit reached", "VORELLE_QUOTA_EXCEEDED: HTTP 403: rate limit reached"},
      {429, R"({"error":{"message":"slow down"}})", "HTTP 429: slow down"},
      {400, R"({"error":{"message":"Quota exhausted"}})", "VORELLE_QUOTA_EXCEEDED: HTTP 400: Quota exhausted"},
      {402, R"({"error":"VORELLE_QUOTA_EXCEEDED"})", "VORELLE_QUOTA_EXCEEDED: HTTP 402: VORELLE_QUOTA_EXCEEDED"},
      {403, "今日次数已用完", "VORELLE_QUOTA_EXCEEDED: HTTP 403: 今日次数已用完"},
      {403, "请求超出限制", "VORELLE_QUOTA_EXCEEDED: HTTP 403: 请求超出限制"},
      {502, thousand, "HTTP 502: " + thousand.substr(0, 800)},
      {401, wide, "HTTP 401: " + wide_800},
      {500, "", "HTTP 500: "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(p::http_error_message(static_cast<std::uint16_t>(c.status), c.body), c.text) << c.body.substr(0, 40);
}

TEST(LlmParse, LogPayloadsAreOneBoundedLine) {
  EXPECT_EQ(p::clip_payload_for_app_log("a\nb", 65536), "a\\nb");
  EXPECT_EQ(p::clip_payload_for_app_log("a\r\nb", 65536), "a\\r\\nb");
  EXPECT_EQ(p::clip_payload_for_app_log("éé€", 2), "éé … [truncated total_chars=3]");
  std::string long_text(70000, 'z');
  EXPECT_EQ(p::clip_payload_for_app_log(long_text, 65536),
            std::string(65536, 'z') + " … [truncated total_chars=70000]");
  EXPECT_EQ(p::clip_payload_for_app_log(std::string(65536, 'z'), 65536), std::string(65536, 'z'));
}

TEST(LlmParse, LogFieldForms) {
  EXPECT_EQ(p::optional_field(std::nullopt), "None");
  EXPECT_EQ(p::optional_field("fr"), "Some(\"fr\")");
  EXPECT_EQ(p::optional_field("a\"b\\c\n"), "Some(\"a\\\"b\\\\c\\n\")");
  EXPECT_EQ(p::header_field(std::nullopt), "-");
  EXPECT_EQ(p::header_field("cloudflare"), "cloudflare");
  EXPECT_EQ(p::header_field("a\tb"), "a\tb");
  EXPECT_EQ(p::header_field("caf\xC3\xA9"), "-");
  EXPECT_EQ(p::header_field("a\x01"), "-");
}

TEST(LlmParse, RequestBodiesGoOutCompactWithKeysInByteOrder) {
  auto body = platform::json::parse(
      R"({"model":"m","messages":[{"role":"user","content":"hé"}],"Temperature":0.7,"a":{"z":1,"b":[{"y":1,"x":2}]},"n":1e3})");
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(p::request_body_bytes(*body),
            R"({"Temperature":0.7,"a":{"b":[{"x":2,"y":1}],"z":1},"messages":[{"content":"hé","role":"user"}],"model":"m","n":1000.0})");
  EXPECT_EQ(p::request_body_bytes(platform::json::Value("hello")), "\"hello\"");
}

TEST(LlmParse, WhatTheLogSaysAboutABody) {
  struct Case {
    const char* body;
    const char* model;
    const char* thinking;
    bool stream;
  } cases[] = {
      {R"({"model":"m","thinking":{"type":"enabled"},"stream":true})", "m", "enabled", true},
      {R"({"messages":[]})", "", "(none)", false},
      {R"({"model":5,"thinking":"on","stream":"yes"})", "", "(none)", false},
      {R"("just text")", "", "(none)", false},
  };
  for (const auto& c : cases) {
    auto facts = p::body_facts(*platform::json::parse(c.body));
    EXPECT_EQ(facts.model, c.model) << c.body;
    EXPECT_EQ(facts.thinking, c.thinking) << c.body;
    EXPECT_EQ(facts.stream, c.stream) << c.body;
  }
}

TEST(LlmParse, AnswerBodiesAreDecodedByTheirCharset) {
  EXPECT_EQ(p::body_text_lossy("caf\xE9", std::string("text/plain; charset=ISO-8859-1")), "café");
  EXPECT_EQ(p::body_text_lossy("caf\xE9", std::string("text/plain; charset=\"windows-1252\"; x=y")), "café");
  EXPECT_EQ(p::body_text_lossy("caf\xE9", std::nullopt), "caf\xEF\xBF\xBD");
  EXPECT_EQ(p::body_text_lossy("caf\xE9", std::string("text/plain; charset=no-such-set")), "caf\xEF\xBF\xBD");
  EXPECT_EQ(p::body_text_lossy("café", std::string("application/json; charset=utf-8")), "café");
}

}  // namespace
