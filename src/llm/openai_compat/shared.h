#pragma once
// The transport of every language-model call: the two client profiles and
// the rule that picks one, the POST with its one retry, the headers of the
// hosted language-model proxy, the registry of cancel flags by request id,
// the cancellable body reader and the "[llm-http]" log lines.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.h"
#include "platform/result.h"

namespace llm::openai_compat::shared {

using CancelFlagPtr = std::shared_ptr<platform::http::CancelFlag>;

// The error text of an aborted call.
inline constexpr std::string_view kAborted = "LLM_REQUEST_ABORTED";

// The two client profiles and the pause before the retry.
struct TransportSettings {
  // A new client for every call: 600 s in all, 45 s to connect, keep-alive
  // 30 s, HTTP/1.1 only, no connection kept.
  platform::http::ClientOptions per_call;
  // One client shared by the "autocomplete" calls: 20 s in all, 10 s to
  // connect, keep-alive 30 s, HTTP/2 where TLS offers it, 2 idle connections
  // per host kept 90 s.
  platform::http::ClientOptions completion;
  std::chrono::milliseconds retry_pause{900};
  // The most answer bytes each kind of call reads, far beyond any real
  // answer, so that a server that never ends its body cannot exhaust memory:
  // a whole chat answer (the longest completions are a few MiB of JSON), the
  // events of a streamed answer (600 s of a fast model, an event of a few
  // hundred bytes per token, stay under 100 MiB), an embeddings answer (2048
  // inputs of 3072 dimensions written as decimal text stay under 160 MiB).
  std::uint64_t max_chat_answer_bytes = 32ull << 20;
  std::uint64_t max_stream_bytes = 256ull << 20;
  std::uint64_t max_embeddings_answer_bytes = 256ull << 20;
};
TransportSettings default_transport_settings();
// The settings in force: the defaults, unless a test replaced them.
TransportSettings transport_settings();

// A new per-call client, or the HTTP library's text when it cannot be built.
platform::Result<platform::http::Client> http_client();
// The shared completion client, built on first use; a failed build is kept
// and its text answered to every later call.
platform::Result<platform::http::Client> autocomplete_http_client();

struct PickedClient {
  platform::http::Client client;
  bool pooled = false;
};
// The shared completion client when the feature is exactly "autocomplete"
// (no trimming, case counts), else a per-call client.
platform::Result<PickedClient> pick_client(const std::optional<std::string>& feature);

struct PostRequest {
  std::optional<std::string> client_locale;
  std::optional<std::string> feature;
  std::string url;
  std::string base_url;  // decides whether the proxy headers go along
  std::string body;
  platform::http::Client client;
  bool streaming = false;
  std::uint64_t max_answer_bytes = 0;  // one of the limits of the settings
};

// Sends the POST and answers once the status and headers are in (any
// status). A network failure is retried once, after the pause, when its text
// names a transient failure and the request had not left whole, so a request
// the server may already be running is never sent twice. The cancel flag
// ends the exchange in any phase, the pause included, with kAborted.
// Errors: "Network error: " and the cause chain, or kAborted.
platform::Result<platform::http::Exchange> send_vorelle_post(const PostRequest& post, const CancelFlagPtr& cancel);

// The proxy's three locale headers: "en" for the kimi endpoint whatever the
// client sent, else the trimmed client locale when it is not blank.
void append_vorelle_locale_headers(std::vector<platform::http::Header>& headers,
                                   const std::optional<std::string>& client_locale, std::string_view base_url);
// "X-Vorelle-Feature" with the trimmed feature when it is one of the proxy's
// twelve feature names.
void append_vorelle_feature_header(std::vector<platform::http::Header>& headers,
                                   const std::optional<std::string>& feature);

// The failure and its causes joined with " | "; once the eleventh cause is
// in, "...(truncated)" ends the list.
std::string error_chain_text(const platform::http::Failure& failure);
// Whether an error text names a transient network failure.
bool network_send_retryable(std::string_view message);

// The registration of one call in the cancel registry; dropping it removes
// the entry unless a later call registered the same id since.
class RegisteredLlmCancel {
 public:
  RegisteredLlmCancel(std::string id, CancelFlagPtr flag) : id_(std::move(id)), flag_(std::move(flag)) {}
  RegisteredLlmCancel(RegisteredLlmCancel&& o) noexcept : id_(std::move(o.id_)), flag_(std::move(o.flag_)) {}
  RegisteredLlmCancel(const RegisteredLlmCancel&) = delete;
  RegisteredLlmCancel& operator=(const RegisteredLlmCancel&) = delete;
  RegisteredLlmCancel& operator=(RegisteredLlmCancel&&) = delete;
  ~RegisteredLlmCancel();
  const std::string& id() const { return id_; }

 private:
  std::string id_;
  CancelFlagPtr flag_;
};

struct LlmCancel {
  CancelFlagPtr flag;
  RegisteredLlmCancel registration;
};
// Registers a new flag under the request id, or under "internal-" plus the
// nanoseconds since 1970, "-" and the process id when there is none. A later
// registration of the same id takes the entry over.
LlmCancel register_llm_cancel_flag(const std::optional<std::string>& request_id);

// Sets the flag registered under the id, or every registered flag when no id
// is given. An id that is not registered changes nothing.
void abort_llm_calls(const std::optional<std::string>& request_id);

// The whole body as strict UTF-8 text. Errors: kAborted once the flag is
// seen set; "Response read error: " and the cause; "Invalid UTF-8 in
// response: " and where it goes wrong.
platform::Result<std::string> response_body_text_cancellable(platform::http::Exchange& exchange,
                                                             const platform::http::CancelFlag& cancel);

// One "[llm-http]" line: the fixed words, then " name=value" fields in order.
class LogLine {
 public:
  explicit LogLine(std::string_view words);
  LogLine& text(std::string_view name, std::string_view value);
  LogLine& number(std::string_view name, std::int64_t value);
  LogLine& flag(std::string_view name, bool value);
  // Milliseconds since `start`.
  LogLine& since(std::string_view name, std::chrono::steady_clock::time_point start);
  // Through the application log.
  void write() const;

 private:
  std::string line_;
};

std::int64_t ms_since(std::chrono::steady_clock::time_point start);

namespace testing {
// Replaces the settings; the completion client is built again on its next use.
void set_transport_settings(TransportSettings settings);
}  // namespace testing

}  // namespace llm::openai_compat::shared
