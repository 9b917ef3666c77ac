#pragma once
// Sending a feedback report to the hosted feedback endpoint: the report is
// checked and normalised into one JSON body, posted once, and the endpoint's
// identifier and creation time come back. Nothing is stored or retried.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace feedback {

struct SubmitFeedbackInput {
  static constexpr std::string_view kRecordName = "SubmitFeedbackInput";
  std::string url;
  std::string description;
  std::optional<std::string> email;
  std::vector<std::string> screenshots;  // absent: empty; null refused
  std::optional<std::string> log_file;
  std::optional<std::string> llm_call_info_json;
  std::optional<std::vector<std::string>> log_files;
  std::optional<std::vector<std::string>> llm_call_infos_json;
};
// An object with camelCase keys, or an array of six to eight values in
// field order (the last two may be left off).
platform::Result<SubmitFeedbackInput> decode_json(const platform::json::Value& v, SubmitFeedbackInput*);

struct SubmitFeedbackResult {
  std::string id;
  std::string created_at;
};
void write_json(std::string& out, const SubmitFeedbackResult& v);

// At most this many call records go out with a report: the latest ones.
inline constexpr std::size_t kMaxCallRecords = 20;

struct PreparedRequest {
  std::string url;   // trimmed
  std::string body;  // compact JSON, keys in fixed order, absent ones left out
};

// Checks and normalises the report. Prints the "[feedback]" lines on
// standard error (sizes and the endpoint's scheme and host only). Errors:
// "Feedback API URL is empty", "Description is required".
platform::Result<PreparedRequest> prepare_request(const SubmitFeedbackInput& input);

// The most answer bytes read: the endpoint answers a small JSON object, and
// even an error page of a proxy in between stays far below this.
inline constexpr std::uint64_t kMaxAnswerBytes = 1ull << 20;

struct ExchangeOptions {
  std::chrono::milliseconds total_limit{60000};  // the whole POST, answer included
};

// Posts the body to the endpoint (http and https only; a redirect is an
// answer, never followed, so the report is not re-sent elsewhere) and reads
// the answer. A success answers the endpoint's `id` and `createdAt` when they
// are texts (an empty id, the current time otherwise). Errors: "HTTP client:
// …", "Request failed: …", "Read response: …" (also for an answer past
// kMaxAnswerBytes), "Invalid JSON response: …", the endpoint's `error` text,
// or "HTTP {status} {first 200 characters}".
platform::Result<SubmitFeedbackResult> post_feedback(const std::string& url, const std::string& body,
                                                     const ExchangeOptions& options = {});

// The command: the body is built here, the exchange runs on the blocking pool.
platform::Result<SubmitFeedbackResult> submit_feedback(SubmitFeedbackInput input, const ExchangeOptions& options);
platform::Result<SubmitFeedbackResult> submit_feedback_via_backend(SubmitFeedbackInput input);

}  // namespace feedback
