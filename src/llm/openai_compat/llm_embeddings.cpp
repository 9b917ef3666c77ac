/*
 * Sends one embeddings request and returns the answer's text. The body is serialised once, posted
 * through the shared transport, and the answer is read to its end, decoded, counted in the
 * statistics and then judged by its status. Failures before the body is complete return early and
 * leave no trace in the statistics.
 */
#include "llm/openai_compat/llm_embeddings.h"

#include "llm/openai_compat/llm_parse.h"
#include "llm/openai_compat/shared.h"
#include "llm/llm_stats.h"

namespace llm::openai_compat::llm_embeddings {

namespace json = platform::json;
using platform::err;
using platform::Result;

Result<LlmOpenaiEmbeddingsArgs> decode_json(const json::Value& v, LlmOpenaiEmbeddingsArgs*) {
  json::RecordReader r("struct LlmOpenaiEmbeddingsArgs", {"baseUrl", "body", "clientLocale"});
  VORELLE_TRY(r.read(v));
  LlmOpenaiEmbeddingsArgs a;
  VORELLE_TRY(r.required(0, a.base_url));
  VORELLE_TRY(r.required(1, a.body));
  VORELLE_TRY(r.optional(2, a.client_locale));
  return a;
}

Result<std::string> llm_openai_embeddings(LlmOpenaiEmbeddingsArgs args) {
  auto client = shared::http_client();
  if (!client) return client.take_error();
  // Kept in a local because its size is needed again for the statistics after the post.
  std::string bytes = llm_parse::request_body_bytes(args.body);
  shared::PostRequest post{args.client_locale, std::nullopt, llm_parse::embeddings_url(args.base_url),
                           args.base_url,      bytes,        std::move(client).value(),
                           false,              shared::transport_settings().max_embeddings_answer_bytes};
  auto exchange = shared::send_vorelle_post(post, nullptr);
  if (!exchange) return exchange.take_error();
  auto status = static_cast<std::uint16_t>(exchange->status());
  std::string model = llm_parse::body_facts(args.body).model;
  auto raw = exchange->read_to_end();
  // A body that broke off has no reliable usage to count, so the call ends here with the
  // transport's own text.
  if (!raw) return err(raw.failure().text());
  std::string text = llm_parse::body_text_lossy(*raw, exchange->header("content-type"));
  // Comes before the status check, so refused requests are counted too. With no feature given, the
  // call enters the totals and the recent list but no feature bucket.
  llm::stats::record_llm_http_call(exchange->headers(), status, model, std::nullopt, text, bytes.size());
  if (status >= 200 && status <= 299) return text;
  return err(llm_parse::http_error_message(status, text));
}

}  // namespace llm::openai_compat::llm_embeddings
