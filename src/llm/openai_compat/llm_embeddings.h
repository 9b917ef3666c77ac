#pragma once
// Embeddings requests against an OpenAI-compatible service. The front end
// builds the body and reads the vectors; a call has no request id, cannot be
// aborted and always uses its own client.

#include <optional>
#include <string>
#include <string_view>

#include "platform/json.h"
#include "platform/result.h"

namespace llm::openai_compat::llm_embeddings {

struct LlmOpenaiEmbeddingsArgs {
  static constexpr std::string_view kRecordName = "LlmOpenaiEmbeddingsArgs";
  std::string base_url;
  platform::json::Value body;
  std::optional<std::string> client_locale;
};
platform::Result<LlmOpenaiEmbeddingsArgs> decode_json(const platform::json::Value& v, LlmOpenaiEmbeddingsArgs*);

// Command llm_openai_embeddings: the answer's body text (as one JSON string)
// when its status is 2xx. Every answer whose body was read is counted.
platform::Result<std::string> llm_openai_embeddings(LlmOpenaiEmbeddingsArgs args);

}  // namespace llm::openai_compat::llm_embeddings
