#pragma once
// The text work of the language-model client: endpoint addresses, the error
// text of an unsuccessful answer, log payloads and log field forms, the
// request body's bytes and the decoding of answer bodies.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.h"

namespace llm::openai_compat::llm_parse {

// The chat endpoint: the base URL without trailing '/' plus
// "/chat/completions", except for the hosted proxy's four complete endpoints
// ("/api/llm/kimi", "/api/llm/deepseek", "/api/llm/openai",
// "/api/llm/autocomplete"), which stay as they are.
std::string chat_completions_url(std::string_view base_url);

// The embeddings endpoint: the base URL without trailing '/' plus "/embeddings".
std::string embeddings_url(std::string_view base_url);

// The error text of an answer whose status is not a success: "HTTP ", the
// status, ": " and the service's message (or the first 800 characters of the
// body), the service's code in brackets when it adds something, and
// "VORELLE_QUOTA_EXCEEDED: " in front when a non-429 answer speaks of a quota
// or a rate limit.
std::string http_error_message(std::uint16_t status, std::string_view body);

// The first `max_chars` characters of the text, a truncation marker with the
// total character count when there were more, line feeds and carriage
// returns written as \n and \r: one bounded log line.
std::string clip_payload_for_app_log(std::string_view text, std::size_t max_chars);

// An optional text in a log line: None, or Some("…") with quotes, backslashes
// and control characters escaped.
std::string optional_field(const std::optional<std::string>& value);

// A response header value in a log line: the value when it is made of
// visible ASCII characters and tabs, else "-".
std::string header_field(const std::optional<std::string>& value);

// The bytes sent for a request body: compact JSON with the members of every
// object in byte order of their keys.
std::string request_body_bytes(const platform::json::Value& body);

// What the log lines say about a request body.
struct BodyFacts {
  std::string model;     // `model` when a string, else empty
  std::string thinking;  // `thinking.type` when a string, else "(none)"
  bool stream = false;   // `stream` when a boolean, else false
};
BodyFacts body_facts(const platform::json::Value& body);

// An answer body as text: decoded by the charset that `content_type` names
// (UTF-8 when it names none or an unknown one), malformed sequences replaced
// by U+FFFD.
std::string body_text_lossy(std::string_view bytes, const std::optional<std::string>& content_type);

}  // namespace llm::openai_compat::llm_parse
