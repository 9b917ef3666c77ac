/*
 * Sends chat completion requests and gives back either the whole answer body or the pieces of an
 * event stream as they come in. Both paths register a cancel flag, work out the address, bytes and
 * client, post through the shared transport and turn a status outside 2xx into an error text. The
 * streaming path then cuts the received bytes into lines, parses the data lines as JSON events and
 * sends their reasoning and content text to the channel. An abort reaches a running call through
 * its flag: the whole-answer call ends with an error, the stream with plain success.
 */
#include "llm/openai_compat/llm_stream.h"

#include "llm/openai_compat/llm_parse.h"
#include "llm/openai_compat/shared.h"
#include "llm/llm_stats.h"
#include "platform/text.h"
#include "platform/unicode.h"

namespace llm::openai_compat::llm_stream {

namespace json = platform::json;
namespace http = platform::http;
using platform::err;
using platform::Result;
using shared::LogLine;

namespace {

// Counted in characters, not bytes, and applied to the logged copy only; callers still get the
// full text.
constexpr std::size_t kLogClip = 65536;

// Both ends count: 200 and 299 pass, 300 does not, so a redirect status that gets this far is
// reported as an error.
bool is_success(long status) { return status >= 200 && status <= 299; }

// What a request is sent with, worked out once for a call.
struct Prepared {
  std::string url;
  std::string log_url;
  // Kept as one string so that the size in the log and in the statistics is the size of what is
  // sent.
  std::string bytes;
  shared::PickedClient picked;
  llm_parse::BodyFacts facts;
};

// Bytes and facts are both taken from `body` as it stands now, so every change to the body has to
// come before this call. Picking the client is the step whose failure is passed on.
Result<Prepared> prepare(const std::string& base_url, const json::Value& body,
                         const std::optional<std::string>& feature) {
  std::string url = llm_parse::chat_completions_url(base_url);
  std::string bytes = llm_parse::request_body_bytes(body);
  auto picked = shared::pick_client(feature);
  if (!picked) return picked.take_error();
  // The fields are initialised left to right, so moving `url` into the first one would hand
  // loggable_url a moved-from string; it has to be copied.
  return Prepared{url, http::loggable_url(url), std::move(bytes), std::move(picked).value(),
                  llm_parse::body_facts(body)};
}

// The pointer leads into `delta` and is good only while the parsed event lives. A missing key, a
// JSON null or a delta that is no object gives null, but an empty string gives a real pointer.
const std::string* delta_string(const json::Value& delta, std::string_view key) {
  const json::Value* v = delta.is_object() ? delta.find(key) : nullptr;
  return v && v->is_string() ? &v->as_string() : nullptr;
}

// What one streamed call keeps between lines.
struct StreamState {
  // The channel and the model are borrowed, so both must outlive the state; the streaming call
  // holds them until it returns.
  const app::Channel& on_chunk;
  std::chrono::steady_clock::time_point start;
  const std::string& model;
  bool first_event_logged = false;
  bool first_content_logged = false;
};

// Done stands for "[DONE]" alone. Skipped and forwarded lines both give Continue, and a failed
// channel send is the error side of the result.
enum class LineOutcome { Continue, Done };

Result<LineOutcome> handle_line(std::string_view line, StreamState& st) {
  if (!line.starts_with("data: ")) return LineOutcome::Continue;
  // Cutting five characters leaves the blank after the colon for the trim: "data: [DONE]" becomes
  // " [DONE]" and then "[DONE]".
  std::string_view payload = platform::text::trim(line.substr(5));
  if (payload == "[DONE]") return LineOutcome::Done;
  auto event = json::parse(payload);
  // A payload that does not parse costs only its own event; the stream goes on.
  if (!event) return LineOutcome::Continue;
  // Stands in when an event has no usable delta, so that such an event still reaches the
  // first-event log line, with both flags false.
  static const json::Value kNone;
  const json::Value* delta = &kNone;
  if (event->is_object()) {
    const json::Value* choices = event->find("choices");
    if (choices && choices->is_array() && !choices->as_array().empty()) {
      const json::Value& first = choices->as_array()[0];
      if (const json::Value* d = first.is_object() ? first.find("delta") : nullptr) delta = d;
    }
  }
  const std::string* content = delta_string(*delta, "content");
  const std::string* reasoning = delta_string(*delta, "reasoning_content");
  // The second key is consulted only when the first holds no string. An empty `reasoning_content`
  // counts as a string, so `reasoning` is then not read.
  if (!reasoning) reasoning = delta_string(*delta, "reasoning");
  bool has_content = content && !content->empty();
  bool has_reasoning = reasoning && !reasoning->empty();
  // Any payload that parses counts here, even one without text, which is why the first content has
  // a latch of its own.
  if (!st.first_event_logged) {
    st.first_event_logged = true;
    LogLine("SSE first_event")
        .since("elapsed_ms", st.start)
        .flag("has_content", has_content)
        .flag("has_reasoning", has_reasoning)
        .text("model", st.model)
        .write();
  }
  // An event with both kinds of text gives two messages, reasoning first. Each reasoning message
  // carries the marker itself, so the receiver can tell it apart without remembering earlier ones.
  if (has_reasoning) {
    if (auto sent = st.on_chunk.send(std::string(kReasoningMarker) + *reasoning); !sent)
      return err("Channel send failed: " + sent.error());
  }
  if (has_content) {
    if (!st.first_content_logged) {
      st.first_content_logged = true;
      // `chars` is the byte length of the piece, so "é" in UTF-8 counts as 2.
      LogLine("SSE first_content")
          .since("elapsed_ms", st.start)
          .number("chars", static_cast<std::int64_t>(content->size()))
          .text("model", st.model)
          .write();
    }
    if (auto sent = st.on_chunk.send(*content); !sent) return err("Channel send failed: " + sent.error());
  }
  return LineOutcome::Continue;
}

}  // namespace

std::string EventStreamLines::decode_line(std::string_view bytes) {
  // The trimmed view must not outlive the decoded text it points into, so it is copied into a
  // string within the same statement.
  return std::string(platform::text::trim(platform::text::utf8_lossy(bytes)));
}

// The unnamed pointer only selects this overload by its type; its value is not used. The numbers
// below are positions in the key list, so the list, the alias and the reads have to change
// together.
Result<LlmOpenaiChatArgs> decode_json(const json::Value& v, LlmOpenaiChatArgs*) {
  json::RecordReader r("struct LlmOpenaiChatArgs", {"baseUrl", "body", "requestId", "clientLocale", "vorelleFeature"});
  r.alias("vorelle_feature", 4);
  VORELLE_TRY(r.read(v));
  LlmOpenaiChatArgs a;
  VORELLE_TRY(r.required(0, a.base_url));
  VORELLE_TRY(r.required(1, a.body));
  VORELLE_TRY(r.optional(2, a.request_id));
  VORELLE_TRY(r.optional(3, a.client_locale));
  VORELLE_TRY(r.optional(4, a.vorelle_feature));
  return a;
}

Result<std::string> llm_openai_chat_request(const std::string& base_url, const json::Value& body,
                                            const std::optional<std::string>& request_id,
                                            const std::optional<std::string>& client_locale,
                                            const std::optional<std::string>& feature) {
  // Registered before the client is built, so an abort during the preparation already finds the
  // flag. The local must live until the return, since its destructor takes the entry out of the
  // registry.
  auto cancel = shared::register_llm_cancel_flag(request_id);
  auto prepared = prepare(base_url, body, feature);
  if (!prepared) return prepared.take_error();
  const Prepared& p = *prepared;
  const std::string& model = p.facts.model;

  auto start = std::chrono::steady_clock::now();
  LogLine("POST start")
      .text("url", p.log_url)
      .text("model", model)
      .text("thinking", p.facts.thinking)
      .flag("stream", p.facts.stream)
      .flag("pooled", p.picked.pooled)
      .number("body_bytes", static_cast<std::int64_t>(p.bytes.size()))
      .text("locale", llm_parse::optional_field(client_locale))
      .text("feature", llm_parse::optional_field(feature))
      .write();

  shared::PostRequest post{client_locale, feature, p.url, base_url, p.bytes, p.picked.client, false,
                           shared::transport_settings().max_chat_answer_bytes};
  auto exchange = shared::send_vorelle_post(post, cancel.flag);
  // An abort before the headers also comes through here: it is logged as a failed send and
  // returned with its own error text.
  if (!exchange) {
    LogLine("POST send_failed")
        .text("url", p.log_url)
        .text("model", model)
        .since("elapsed_ms", start)
        .text("err", exchange.error())
        .write();
    return exchange.take_error();
  }
  // Measured from before the first attempt, so a retry and its pause are included.
  std::int64_t headers_ms = shared::ms_since(start);
  long status = exchange->status();
  LogLine("POST headers")
      .text("url", p.log_url)
      .text("model", model)
      .number("status", status)
      .number("elapsed_ms", headers_ms)
      .text("server", llm_parse::header_field(exchange->header("server")))
      .text("cf_ray", llm_parse::header_field(exchange->header("cf-ray")))
      .write();

  // Runs before the status is judged, because the error text and the statistics need the body too.
  auto text = shared::response_body_text_cancellable(*exchange, *cancel.flag);
  if (!text) {
    LogLine("POST body_read_failed")
        .text("url", p.log_url)
        .text("model", model)
        .number("status", status)
        .since("elapsed_ms", start)
        .text("err", text.error())
        .write();
    return text.take_error();
  }
  std::int64_t elapsed_ms = shared::ms_since(start);
  LogLine("POST response")
      .text("url", p.log_url)
      .text("model", model)
      .number("status", status)
      .number("headers_ms", headers_ms)
      .number("body_ms", std::max<std::int64_t>(0, elapsed_ms - headers_ms))
      .number("elapsed_ms", elapsed_ms)
      .number("len", static_cast<std::int64_t>(text->size()))
      .text("body", llm_parse::clip_payload_for_app_log(*text, kLogClip))
      .write();

  // Reached by every answer whose body was read whole, error statuses included; the early returns
  // above are not recorded. It has to stay before the return below, which moves the text away.
  llm::stats::record_llm_http_call(exchange->headers(), static_cast<std::uint16_t>(status), model, feature, *text,
                                  p.bytes.size());
  if (is_success(status)) return std::move(text).value();
  return err(llm_parse::http_error_message(static_cast<std::uint16_t>(status), *text));
}

Result<std::string> llm_openai_chat(LlmOpenaiChatArgs args) {
  return llm_openai_chat_request(args.base_url, args.body, args.request_id, args.client_locale,
                                 args.vorelle_feature);
}

Result<void> llm_openai_chat_stream(std::string base_url, json::Value body, app::Channel on_chunk,
                                    std::optional<std::string> request_id, std::optional<std::string> client_locale,
                                    std::optional<std::string> vorelle_feature) {
  // Must come before prepare, or the bytes sent and the logged `stream` field would carry the
  // caller's value. A body that is no object is sent unchanged.
  if (body.is_object()) body.set("stream", true);
  auto cancel = shared::register_llm_cancel_flag(request_id);
  const auto& flag = *cancel.flag;
  auto prepared = prepare(base_url, body, vorelle_feature);
  if (!prepared) return prepared.take_error();
  const Prepared& p = *prepared;
  const std::string& model = p.facts.model;

  auto start = std::chrono::steady_clock::now();
  LogLine("SSE start")
      .text("url", p.log_url)
      .text("model", model)
      .text("thinking", p.facts.thinking)
      .flag("pooled", p.picked.pooled)
      .number("body_bytes", static_cast<std::int64_t>(p.bytes.size()))
      .text("locale", llm_parse::optional_field(client_locale))
      .text("feature", llm_parse::optional_field(vorelle_feature))
      .write();

  shared::PostRequest post{client_locale, vorelle_feature, p.url, base_url, p.bytes, p.picked.client, true,
                           shared::transport_settings().max_stream_bytes};
  auto exchange = shared::send_vorelle_post(post, cancel.flag);
  // An abort is no error for the stream, whenever it comes.
  if (!exchange) {
    // The flag decides, not the error text, so any failure seen after an abort ends quietly.
    if (flag.is_set()) return {};
    return exchange.take_error();
  }
  long status = exchange->status();
  LogLine("SSE headers")
      .since("elapsed_ms", start)
      .number("status", status)
      .text("transfer_encoding", llm_parse::header_field(exchange->header("transfer-encoding")))
      .text("content_encoding", llm_parse::header_field(exchange->header("content-encoding")))
      .text("content_length", llm_parse::header_field(exchange->header("content-length")))
      .text("cache_control", llm_parse::header_field(exchange->header("cache-control")))
      .text("server", llm_parse::header_field(exchange->header("server")))
      .write();

  if (!is_success(status)) {
    auto raw = exchange->read_to_end();
    if (!raw && flag.is_set()) return {};
    // A body that cannot be read becomes empty text and malformed bytes are replaced, so the
    // caller still learns the status.
    std::string text = raw ? llm_parse::body_text_lossy(*raw, exchange->header("content-type")) : std::string();
    LogLine("SSE http_error")
        .text("url", p.log_url)
        .text("model", model)
        .number("status", status)
        .since("elapsed_ms", start)
        .text("body", llm_parse::clip_payload_for_app_log(text, kLogClip))
        .write();
    return err(llm_parse::http_error_message(static_cast<std::uint16_t>(status), text));
  }

  StreamState state{on_chunk, start, model};
  EventStreamLines lines;
  for (;;) {
    // Three results are possible: a failure, an empty optional at the end of the body, or bytes.
    auto piece = exchange->next_piece();
    // The end of the body: a last line without a line feed is dropped.
    if (piece && !*piece) return {};
    // Tested before the failure, since an abort can itself make the read fail and must not show up
    // as a read error.
    if (flag.is_set()) return {};
    if (!piece) return err("Stream read error: " + piece.failure().text());
    Result<void> failure;
    bool ended = false;
    // One piece may complete several lines or none. feed only tells that it was stopped, so
    // `failure` and `ended` carry the reason out of the callback.
    lines.feed(**piece, [&](const std::string& line) {
      auto outcome = handle_line(line, state);
      if (!outcome) {
        failure = outcome.take_error();
        return false;
      }
      // Looking at the flag after each line lets an abort stop in the middle of a piece that holds
      // many events.
      ended = *outcome == LineOutcome::Done || flag.is_set();
      return !ended;
    });
    // A failed send leaves `ended` false, so without this test the loop would go on reading.
    if (!failure) return failure;
    if (ended) return {};
  }
}

Result<void> llm_openai_chat_stream_abort(std::optional<std::string> request_id) {
  // Returns once the flags are set, without waiting for the calls to end.
  shared::abort_llm_calls(request_id);
  return {};
}

}  // namespace llm::openai_compat::llm_stream
