#pragma once
// Chat completions against an OpenAI-compatible service: the whole answer
// (`llm_openai_chat_request`, command llm_openai_chat), the event stream
// forwarded to the call's channel (llm_openai_chat_stream), and the abort of
// calls in flight (llm_openai_chat_stream_abort).

#include <optional>
#include <string>
#include <string_view>

#include "platform/json.h"
#include "platform/result.h"
#include "app/events.h"

namespace llm::openai_compat::llm_stream {

// The argument of llm_openai_chat. `vorelle_feature` is also read from the
// key "vorelle_feature"; giving both keys is a duplicate.
struct LlmOpenaiChatArgs {
  static constexpr std::string_view kRecordName = "LlmOpenaiChatArgs";
  std::string base_url;
  platform::json::Value body;
  std::optional<std::string> request_id;
  std::optional<std::string> client_locale;
  std::optional<std::string> vorelle_feature;
};
platform::Result<LlmOpenaiChatArgs> decode_json(const platform::json::Value& v, LlmOpenaiChatArgs*);

// The start of a reasoning piece on the channel; a content piece has none.
inline constexpr std::string_view kReasoningMarker = "\x1EVORELLE_REASONING\x1E";

// One chat completion: the answer's body text when its status is 2xx.
// Errors: "Network error: …", "LLM_REQUEST_ABORTED" (aborted in any phase,
// never retried or counted), "Response read error: …", "Invalid UTF-8 in
// response: …", or the error text of the status.
platform::Result<std::string> llm_openai_chat_request(const std::string& base_url, const platform::json::Value& body,
                                                      const std::optional<std::string>& request_id,
                                                      const std::optional<std::string>& client_locale,
                                                      const std::optional<std::string>& feature);

// Command llm_openai_chat: the answer's body text as one JSON string.
platform::Result<std::string> llm_openai_chat(LlmOpenaiChatArgs args);

// Command llm_openai_chat_stream: sends the body with `stream` true and
// forwards every reasoning and content piece of the event stream to
// `on_chunk`. Null at the stream's end, at "[DONE]" and when aborted.
platform::Result<void> llm_openai_chat_stream(std::string base_url, platform::json::Value body,
                                              app::Channel on_chunk, std::optional<std::string> request_id,
                                              std::optional<std::string> client_locale,
                                              std::optional<std::string> vorelle_feature);

// Command llm_openai_chat_stream_abort: stops the call of that request id, or
// every chat call when no id is given.
platform::Result<void> llm_openai_chat_stream_abort(std::optional<std::string> request_id);

// Cuts event-stream bytes into lines at line feeds. Bytes wait until their
// line is complete, so a character split between pieces is decoded whole;
// each line is decoded (malformed bytes as U+FFFD) and trimmed.
class EventStreamLines {
 public:
  // Appends a piece and hands each completed line to `on_line` until it
  // answers false; answers false when it was stopped.
  template <class F>
  bool feed(std::string_view piece, F&& on_line) {
    pending_.append(piece);
    std::size_t start = 0;
    bool go_on = true;
    for (std::size_t lf; go_on && (lf = pending_.find('\n', start)) != std::string::npos; start = lf + 1)
      go_on = on_line(decode_line(std::string_view(pending_).substr(start, lf - start)));
    pending_.erase(0, start);
    return go_on;
  }

 private:
  static std::string decode_line(std::string_view bytes);
  std::string pending_;
};

}  // namespace llm::openai_compat::llm_stream
